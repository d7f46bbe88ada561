// kelvane.ops.part.image_source: WholeImageSource and VipsChunkSource.
#include "python/ops/part/image_source.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "lib/memory.hpp"

namespace kelvane::python::ops::part {

// ---- deferred releases -------------------------------------------------------------------------

namespace {

// References dropped on threads that did not hold the interpreter lock, waiting for a thread that
// does. `lock` guards both other fields and is held only to change or read them, not while a
// Python object is released.
struct DeferredRefs {
    std::mutex lock;
    std::vector<PyObject*> refs;
    bool scheduled = false;  // a pending call is queued with the interpreter
};

// The static is initialised once even when several threads arrive here together, so they all share
// one queue.
DeferredRefs& deferred() {
    static DeferredRefs* d = new DeferredRefs;  // never destroyed: workers may drop sources at exit
    return *d;
}

// Has the signature Py_AddPendingCall asks for. The interpreter runs it with its lock held, as the
// release needs, and reads a nonzero result as a raised exception, hence the 0.
int release_pending(void*) {
    release_deferred_host_refs();
    return 0;
}

}  // namespace

// borrow() takes the new reference and release() hands it over to p_, which owns it until reset().
HostRef::HostRef(PyObject* o) : p_(bind::Ref::borrow(o).release()) {}

HostRef::HostRef(const HostRef& o) : p_(bind::Ref::borrow(o.p_).release()) {}

// p_ is emptied before anything else, so a second reset, or the destructor after an explicit one,
// finds null and does nothing.
void HostRef::reset() noexcept {
    PyObject* o = std::exchange(p_, nullptr);
    // Without an interpreter (a source outliving it at exit) the reference can only be left.
    if (!o || !Py_IsInitialized()) return;
    if (PyGILState_Check()) {
        // The temporary Ref takes over the reference and drops it at the end of this statement.
        bind::Ref::steal(o);
        return;
    }
    DeferredRefs& d = deferred();
    bool schedule = false;
    {
        const std::lock_guard<std::mutex> hold(d.lock);
        d.refs.push_back(o);
        // The exchange returns the old flag, so only the first drop since the queue was last
        // emptied sees false and asks for a pending call. A second drop finds true and just adds
        // its reference to the same batch.
        schedule = !std::exchange(d.scheduled, true);
    }
    // The interpreter runs pending calls on its main thread at its next check; without one queued, the
    // next source read releases the queue.
    if (schedule && Py_AddPendingCall(&release_pending, nullptr) != 0) {
        // The interpreter's table of pending calls can be full. The reference stays queued, and
        // clearing the flag lets the next drop ask again.
        const std::lock_guard<std::mutex> hold(d.lock);
        d.scheduled = false;
    }
}

// Takes the whole queue in one swap under the mutex and releases it with the mutex free. Releasing
// an object can run Python code that reads a source and so comes back here, and a std::mutex must
// not be locked twice by one thread.
void release_deferred_host_refs() {
    std::vector<PyObject*> refs;
    {
        DeferredRefs& d = deferred();
        const std::lock_guard<std::mutex> hold(d.lock);
        refs.swap(d.refs);
        // Cleared together with the swap, so a reference queued from now on asks for a pending
        // call of its own. A call that is still outstanding then finds an empty queue or a newer
        // batch, and both work.
        d.scheduled = false;
    }
    for (PyObject* o : refs) bind::Ref::steal(o);
}

// The number is a snapshot: another thread may queue a reference as soon as the mutex is free
// again.
std::size_t deferred_host_ref_count() {
    DeferredRefs& d = deferred();
    const std::lock_guard<std::mutex> hold(d.lock);
    return d.refs.size();
}

// ---- VipsChunkSource ---------------------------------------------------------------------------

namespace {

// The lock for one call into the host, with the queued releases run first.
class HostCall {
public:
    // The member gil_ is constructed before this body runs, so the interpreter lock is already
    // held when the queue is released.
    HostCall() { release_deferred_host_refs(); }

private:
    // Held until the HostCall is destroyed. A function must declare its HostCall before its Refs
    // and buffer views, so that those are destroyed first, while the lock is still held.
    bind::AcquireGil gil_;
};

// A read-only view of a reply's bytes; false with the buffer error pending when it has none.
class ReplyBytes {
public:
    // PyBUF_SIMPLE asks for one contiguous run of bytes, so `len` is the byte count and no strides
    // have to be followed.
    explicit ReplyBytes(PyObject* reply) : ok_(PyObject_GetBuffer(reply, &view_, PyBUF_SIMPLE) == 0) {}
    ~ReplyBytes() {
        if (ok_) PyBuffer_Release(&view_);
    }
    // A copied view would release the same buffer twice.
    ReplyBytes(const ReplyBytes&) = delete;
    ReplyBytes& operator=(const ReplyBytes&) = delete;
    bool ok() const { return ok_; }
    std::uint64_t size() const { return static_cast<std::uint64_t>(view_.len); }
    const void* data() const { return view_.buf; }

private:
    // Must stay declared before ok_: members are initialised in this order, and ok_'s initialiser
    // fills the view. The other way round, the zeroing would wipe a filled view.
    Py_buffer view_{};
    bool ok_;
};

std::uint32_t read_dimension(PyObject* image, const char* name) {
    const bind::Ref v = bind::own(PyObject_GetAttrString(image, name));
    return bind::Converter<std::uint32_t>::convert(v.get());
}

// The host's write_to_memory() of the whole image, or null with its exception pending.
bind::Ref fetch_all(PyObject* image) { return bind::Ref::steal(PyObject_CallMethod(image, "write_to_memory", nullptr)); }

// "VipsChunkSource: slab read failed for rows {y_start}–{y1}", the text of Python's read_slab failure.
std::string slab_failure_text(std::uint32_t y_start, std::uint32_t y1) {
    // y1 is the row after the last, so 50 rows from row 100 read as 100–150. The core error and
    // the Python exception both take their text from here.
    return "VipsChunkSource: slab read failed for rows " + std::to_string(y_start) + "\u2013" + std::to_string(y1);
}

// The pending host exception as "Type: text" (the type alone for an empty text), cleared.  Never throws:
// the engine reads slabs on threads no Python frame waits on.
std::string take_host_error() {
    PyObject *t = nullptr, *v = nullptr, *tb = nullptr;
    // Takes the three parts out of the interpreter and passes on their ownership; the Refs below
    // release them.
    PyErr_Fetch(&t, &v, &tb);
    // An exception may be pending as a class with bare arguments. Normalising makes the value an
    // instance, so that its str() is the message.
    PyErr_NormalizeException(&t, &v, &tb);
    const bind::Ref type = bind::Ref::steal(t), value = bind::Ref::steal(v), trace = bind::Ref::steal(tb);
    // With no exception pending, both type and value are null, and the result is just "unknown
    // error".
    std::string out = type && PyType_Check(type.get()) ? reinterpret_cast<PyTypeObject*>(type.get())->tp_name
                                                       : "unknown error";
    const bind::Ref str = value ? bind::Ref::steal(PyObject_Str(value.get())) : bind::Ref();
    Py_ssize_t n = 0;
    const char* text = str ? PyUnicode_AsUTF8AndSize(str.get(), &n) : nullptr;
    if (text && n > 0) out += ": " + std::string(text, static_cast<std::size_t>(n));
    // str() of the exception or its conversion to UTF-8 can fail and leave an error of its own,
    // which would otherwise surface in a later, unrelated call. The text is then the type name
    // alone.
    PyErr_Clear();
    return out;
}

// Copies `n` bytes, in 2 MiB pieces over the pool when there are several: the pages of a fresh destination
// are then faulted in (and cleared by the kernel) on several cores at once.  The bytes are those of one
// memcpy.
void copy_in_pieces(std::uint8_t* dst, const std::uint8_t* src, std::uint64_t n) {
    constexpr std::uint64_t k_piece = std::uint64_t{1} << 21;
    // Rounds up: 5 MiB make three pieces (2, 2 and 1 MiB), exactly 4 MiB make two. Anything up to
    // 2 MiB, zero bytes included, takes the plain memcpy below.
    const std::uint64_t pieces = (n + k_piece - 1) / k_piece;
    if (pieces < 2) {
        std::memcpy(dst, src, n);
        return;
    }
    // A grain of 1 lets the pool split down to single pieces. The pieces do not overlap, so the
    // tasks need no synchronisation.
    tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, pieces, 1), [&](const tbb::blocked_range<std::uint64_t>& r) {
        for (std::uint64_t i = r.begin(); i != r.end(); ++i) {
            const std::uint64_t at = i * k_piece;
            // The last piece may be short: with 5 MiB, piece 2 starts at 4 MiB and min() cuts it
            // to the 1 MiB that is left.
            std::memcpy(dst + at, src + at, std::min(k_piece, n - at));
        }
    });
}

// A slab the image could not supply: an image error naming the rows and why.
KelvaneError slab_failure(std::uint32_t y_start, std::uint32_t rows, const std::string& why) {
    // Takes a row count, where slab_failure_text wants the end row, so the sum is made here.
    return KelvaneError::image_error(slab_failure_text(y_start, y_start + rows) + ": " + why);
}

}  // namespace

// The dimensions are read once and kept. Later slab ranges and byte counts are worked out from
// these stored values, not by asking the image again.
VipsChunkSource VipsChunkSource::from_host(PyObject* image, std::uint64_t threshold_mb) {
    const std::uint32_t bands = read_dimension(image, "bands");
    // All sizes in this class count one byte per pixel, which more bands would break.
    if (bands != 1)
        bind::raise(PyExc_ValueError, "VipsChunkSource expects a single-band image, got " + std::to_string(bands) +
                                          " bands \u2014 convert with image.colourspace(\"b-w\").cast(\"uchar\")");
    const std::uint32_t width = read_dimension(image, "width");
    const std::uint32_t height = read_dimension(image, "height");
    if (width == 0 || height == 0) bind::raise(PyExc_ValueError, "VipsChunkSource: image has zero dimension");
    // Saturated, not wrapped: a wrapped threshold would refuse small images.
    constexpr std::uint64_t k_max = std::numeric_limits<std::uint64_t>::max();
    // k_max >> 20 is 2^44 - 1, the largest count of mebibytes that shifts without losing bits. 256
    // becomes 268435456 bytes, while 2^44 would wrap to 0 and is set to k_max instead.
    const std::uint64_t threshold = threshold_mb > (k_max >> 20) ? k_max : threshold_mb << 20;
    return VipsChunkSource(HostRef(image), threshold, width, height);
}

// Both the core read and the Python method go through here and differ only in how they report a
// null result.
bind::Ref VipsChunkSource::fetch_rows(std::uint32_t y_start, std::uint32_t rows) const {
    // The Python method arrives without a HostCall, so the queue has to be emptied here as well.
    release_deferred_host_refs();
    // True once drop_host_image() has run. A Python exception is set, so that callers handle this
    // like any failure raised by the image itself.
    if (!image_.get()) {
        PyErr_SetString(PyExc_RuntimeError, "VipsChunkSource: the image was released");
        return {};
    }
    // "I" reads an unsigned int from the variable arguments, where nothing converts the types,
    // hence 0u and not 0. The crop spans the full width, so its rows follow each other without
    // gaps and rows * width_ bytes are expected.
    const bind::Ref crop = bind::Ref::steal(PyObject_CallMethod(image_.get(), "crop", "IIII", 0u, y_start, width_, rows));
    if (!crop) return {};
    return bind::Ref::steal(PyObject_CallMethod(crop.get(), "write_to_memory", nullptr));
}

Result<std::uint32_t> VipsChunkSource::read_slab(std::uint32_t y_start, std::uint32_t y_end,
                                                 std::span<std::uint8_t> dst) const {
    const std::uint32_t rows = core::slab_rows(y_start, y_end, height_);
    if (rows == 0) return 0u;
    // Widened before multiplying: 70000 rows of 70000 pixels are 4.9 billion bytes, more than 32
    // bits hold.
    const std::uint64_t need = std::uint64_t{rows} * width_;
    // This test and the one for zero rows come before the HostCall, so neither case waits for the
    // interpreter lock.
    if (dst.size() < need) return 0u;
    // Declared before `reply` and `bytes`, so it is destroyed after them on every return path, and
    // they let go of their Python objects with the lock still held.
    const HostCall call;
    const bind::Ref reply = fetch_rows(y_start, rows);
    if (!reply) return fail(slab_failure(y_start, rows, take_host_error()));
    const ReplyBytes bytes(reply.get());
    if (!bytes.ok()) return fail(slab_failure(y_start, rows, take_host_error()));
    // A longer reply is accepted, and only its first `need` bytes are copied.
    if (bytes.size() < need)
        return fail(slab_failure(y_start, rows, "the image gave " + std::to_string(bytes.size()) + " of " +
                                                    std::to_string(need) + " bytes"));
    // The reply stays referenced and its buffer held while the lock is released for the copy.
    const auto* from = static_cast<const std::uint8_t*>(bytes.data());
    // The copy touches no Python object, only the held buffer and the caller's memory, so other
    // threads can call into the host meanwhile.
    bind::without_gil([&] { copy_in_pieces(dst.data(), from, need); });
    return rows;
}

std::optional<core::Pixels> VipsChunkSource::read_all() const {
    const std::uint64_t n = std::uint64_t{width_} * height_;
    // An image of exactly the threshold is still read. The test comes before the HostCall, so a
    // refused image costs no wait for the lock.
    if (n > threshold_) return std::nullopt;
    const HostCall call;
    const bind::Ref reply = image_.get() ? fetch_all(image_.get()) : bind::Ref();
    if (reply) {
        const ReplyBytes bytes(reply.get());
        // A longer reply passes and is cut to n bytes. The result is built before `bytes` goes out
        // of scope, so the buffer stays held during the copy.
        if (bytes.ok() && bytes.size() >= n)
            return core::Pixels::filled(n, [&](std::span<std::uint8_t> out) { std::memcpy(out.data(), bytes.data(), n); });
    }
    // Reached when the call raised, the reply had no buffer or was short, or the image was
    // dropped. The caller learns only that there are no pixels, and no exception may stay pending
    // on this thread.
    PyErr_Clear();
    return std::nullopt;
}

// ---- arrays ------------------------------------------------------------------------------------

namespace {

// Copies a 2-D byte buffer in logical order (row by row through its strides).
void copy_strided(const Py_buffer& v, std::uint8_t* out, std::uint32_t height, std::uint32_t width) {
    const auto* base = static_cast<const std::uint8_t*>(v.buf);
    // In the buffer protocol null strides mean plain C order: rows lie `width` bytes apart and
    // pixels one byte apart.
    const Py_ssize_t s0 = v.strides ? v.strides[0] : static_cast<Py_ssize_t>(width);
    const Py_ssize_t s1 = v.strides ? v.strides[1] : 1;
    // Without gaps between rows the whole image is one block.
    if (s1 == 1 && s0 == static_cast<Py_ssize_t>(width)) {
        std::memcpy(out, base, std::size_t{height} * width);
        return;
    }
    for (std::uint32_t y = 0; y < height; ++y) {
        // Signed arithmetic, because a flipped array has a negative stride and `buf` points at its
        // logical first element: with s0 = -4, row 2 starts at base - 8.
        const std::uint8_t* row = base + static_cast<Py_ssize_t>(y) * s0;
        // Rows cut out of a wider image have adjacent pixels and can be copied whole. A transposed
        // array, or one taking every second column (s1 = 2), has to be gathered pixel by pixel.
        if (s1 == 1) {
            std::memcpy(out, row, width);
        } else {
            for (std::uint32_t x = 0; x < width; ++x) out[x] = row[static_cast<Py_ssize_t>(x) * s1];
        }
        out += width;
    }
}

// A strided view for copy_strided. PyBUF_RECORDS_RO asks for shape and strides but not for write
// access, so read-only and non-contiguous arrays are accepted too. When the constructor throws,
// the destructor does not run, so it releases only a view that was filled.
class ArrayView {
public:
    explicit ArrayView(PyObject* a) { bind::check_status(PyObject_GetBuffer(a, &view_, PyBUF_RECORDS_RO)); }
    ~ArrayView() { PyBuffer_Release(&view_); }
    ArrayView(const ArrayView&) = delete;
    ArrayView& operator=(const ArrayView&) = delete;
    const Py_buffer& operator*() const { return view_; }

private:
    Py_buffer view_{};
};

// Copies of this many bytes or more run with the interpreter lock released.
constexpr std::uint64_t k_long_copy_bytes = std::uint64_t{1} << 20;

}  // namespace

// Needs the interpreter lock. The returned source owns a copy of the pixels, so later writes to
// the array do not reach it.
core::WholeImageSource whole_image_from_array(PyObject* image, const char* zero_message) {
    const bind::Ref numpy = bind::own(PyImport_ImportModule("numpy"));
    const bind::Ref array = bind::own(PyObject_CallMethod(numpy.get(), "asarray", "O", image));
    const bind::Ref shape = bind::own(PyObject_GetAttrString(array.get(), "shape"));
    // Has to come before the two PyTuple_GET_ITEM calls, which check neither the type nor the
    // length.
    bind::check_tuple_length(shape.get(), 2);
    const bind::Ref h_item = bind::Ref::borrow(PyTuple_GET_ITEM(shape.get(), 0));
    const bind::Ref w_item = bind::Ref::borrow(PyTuple_GET_ITEM(shape.get(), 1));
    const auto height = bind::Converter<std::uint32_t>::convert(h_item.get());
    const auto width = bind::Converter<std::uint32_t>::convert(w_item.get());
    // A broadcast view holds few bytes for many pixels: an image memory cannot hold is refused before the
    // cast of an array of another type or the copy asks for it.
    if (!can_afford(std::uint64_t{height} * width))
        throw OutOfMemory("an image of " + std::to_string(width) + " x " + std::to_string(height) +
                          " pixels is more than memory holds");
    // NumPy's own cast rules; an array that already holds bytes is read in place.
    const bind::Ref astype = bind::own(PyObject_GetAttrString(array.get(), "astype"));
    const bind::Ref args = bind::own(Py_BuildValue("(s)", "uint8"));
    // With copy=False NumPy may return the very same array when it already holds uint8, so `bytes`
    // can be the caller's own memory.
    const bind::Ref kwargs = bind::own(Py_BuildValue("{s:O}", "copy", Py_False));
    const bind::Ref bytes = bind::own(PyObject_Call(astype.get(), args.get(), kwargs.get()));
    // Tested after the cast, so an error from astype wins over zero_message when both would apply.
    if (height == 0 || width == 0) bind::raise(PyExc_ValueError, zero_message);
    const ArrayView view(bytes.get());
    // copy_strided trusts height and width and would read outside the buffer if the view had
    // another shape or wider items.
    if ((*view).ndim != 2 || (*view).itemsize != 1 || (*view).shape[0] != static_cast<Py_ssize_t>(height) ||
        (*view).shape[1] != static_cast<Py_ssize_t>(width))
        bind::raise(PyExc_TypeError, "image: astype(\"uint8\") did not give a 2-D byte array of its shape");
    const std::uint64_t n = std::uint64_t{height} * width;
    core::Pixels pixels = core::Pixels::filled(n, [&](std::span<std::uint8_t> out) {
        // A 1024 x 1024 image is exactly 2^20 bytes and is already copied without the lock. `view`
        // keeps the buffer held until the copy is done.
        if (n >= k_long_copy_bytes) bind::without_gil([&] { copy_strided(*view, out.data(), height, width); });
        else copy_strided(*view, out.data(), height, width);
    });
    return core::WholeImageSource(std::move(pixels), width, height);
}

// ---- the Python classes ------------------------------------------------------------------------

namespace {

using Whole = core::WholeImageSource;

bind::Ref empty_bytes() { return bind::own(PyBytes_FromStringAndSize(nullptr, 0)); }

// New bytes holding a copy of `n` bytes (the lock released for long copies).
bind::Ref bytes_of(const void* data, std::uint64_t n) {
    // Creates the bytes object with its contents unset and fills it in place. That is allowed only
    // while nobody else has a reference to it, which also makes it possible to fill it without the
    // lock.
    bind::Ref out = bind::own(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(n)));
    auto* dst = PyBytes_AS_STRING(out.get());
    if (n >= k_long_copy_bytes) bind::without_gil([&] { std::memcpy(dst, data, n); });
    else if (n) std::memcpy(dst, data, n);
    return out;
}

// The reply itself when it is bytes of exactly `n`; else a copy of its first `n` bytes; null with the
// buffer error pending when it is not bytes-like, or without an error when it is short.
bind::Ref reply_prefix(bind::Ref reply, std::uint64_t n) {
    // Hands the host's object on, which saves a copy of the whole slab or image. CheckExact leaves
    // out subclasses of bytes, and these are copied below like any other buffer.
    if (PyBytes_CheckExact(reply.get()) && static_cast<std::uint64_t>(PyBytes_GET_SIZE(reply.get())) == n)
        return reply;
    const ReplyBytes b(reply.get());
    // Both failures give null, and the caller tells them apart by whether a Python error is
    // pending.
    if (!b.ok() || b.size() < n) return {};
    return bytes_of(b.data(), n);
}

Whole make_whole(PyTypeObject*, const bind::Call& a) {
    return whole_image_from_array(a.get<bind::Object>(0), "WholeImageSource: image has zero dimension");
}

VipsChunkSource make_vips(PyTypeObject*, const bind::Call& a) {
    PyObject* image = a.get<bind::Object>(0);
    const auto mb = a.get<std::uint64_t>(1, VipsChunkSource::k_default_threshold_mb);
    return VipsChunkSource::from_host(image, mb);
}

// These free functions turn the sources' member functions into template arguments, so that
// add_common can register the same getters for both classes.
template <class S>
std::pair<std::uint32_t, std::uint32_t> dimensions_of(const S& s) {
    const auto d = s.dimensions();
    return {d.width, d.height};
}
template <class S>
std::uint32_t width_of(const S& s) {
    return s.dimensions().width;
}
template <class S>
std::uint32_t height_of(const S& s) {
    return s.dimensions().height;
}
template <class S>
bool is_cancelled_of(const S& s) {
    return s.is_cancelled();
}

bind::Out read_slab_whole(const bind::Call& a) {
    const auto [y_start, y_end] = a.get_all<std::uint32_t, std::uint32_t>();
    const bind::Shared<Whole> s(a.self);
    const std::uint32_t rows = core::slab_rows(y_start, y_end, s->height());
    if (rows == 0) return empty_bytes();
    const std::uint64_t need = std::uint64_t{rows} * s->width();
    // The row offset is computed in 64 bits, as row times width can pass 32 bits in a large image.
    // The shared borrow `s` lasts until the bytes are copied, even when bytes_of releases the
    // lock.
    return bytes_of(s->pixels().data() + std::uint64_t{y_start} * s->width(), need);
}

// Raises RuntimeError with the shared slab text. `chain` says that an exception is pending: it is
// taken out first, since a new exception must not be built while another is set, and then becomes
// the cause.
[[noreturn]] void raise_slab_failure(std::uint32_t y_start, std::uint32_t y1, bool chain) {
    bind::Ref cause;
    if (chain) {
        PyObject *t, *v, *tb;
        PyErr_Fetch(&t, &v, &tb);
        PyErr_NormalizeException(&t, &v, &tb);
        // PyErr_Fetch returns the traceback apart from the exception. Unless it is attached here,
        // the cause would be shown without it.
        if (tb && v) PyException_SetTraceback(v, tb);
        bind::Ref type = bind::Ref::steal(t), trace = bind::Ref::steal(tb);
        cause = bind::Ref::steal(v);
    }
    const std::string text = slab_failure_text(y_start, y1);
    const bind::Ref error = bind::own(PyObject_CallFunction(PyExc_RuntimeError, "s", text.c_str()));
    // PyException_SetCause takes over the reference, hence release().
    if (cause) PyException_SetCause(error.get(), cause.release());
    PyErr_SetObject(PyExc_RuntimeError, error.get());
    throw bind::Error{};
}

// Unlike the core read, a slab the host cannot fill raises, with the host's exception as the cause.
bind::Out read_slab_vips(const bind::Call& a) {
    const auto [y_start, y_end] = a.get_all<std::uint32_t, std::uint32_t>();
    const bind::Shared<VipsChunkSource> s(a.self);
    const auto [width, height] = s->dimensions();
    const std::uint32_t rows = core::slab_rows(y_start, y_end, height);
    if (rows == 0) return empty_bytes();
    // Cannot overflow for a range clamped to the image height; it is the exclusive end row that
    // the error text shows.
    const std::uint32_t y1 = y_start + rows;
    bind::Ref reply = s->fetch_rows(y_start, rows);
    // fetch_rows returns null only with an exception pending, so there is always a cause to chain.
    if (!reply) raise_slab_failure(y_start, y1, true);
    bind::Ref out = reply_prefix(std::move(reply), std::uint64_t{rows} * width);
    // A reply that is not bytes-like left a buffer error to chain, while a short one left none.
    // Only the pending error tells which it was.
    if (!out) raise_slab_failure(y_start, y1, PyErr_Occurred() != nullptr);
    return out;
}

bind::Out read_all_whole(const bind::Call& a) {
    const bind::Shared<Whole> s(a.self);
    return bytes_of(s->pixels().data(), s->pixels().size());
}

bind::Out read_all_vips(const bind::Call& a) {
    const bind::Shared<VipsChunkSource> s(a.self);
    return read_all_bytes(*s);
}

// The interpreter calls this slot directly and cannot take a C++ exception, so the body runs in
// guard with null as the value for failure.
template <class S>
PyObject* source_repr_slot(PyObject* self) {
    return bind::guard([&]() -> PyObject* {
        const bind::Shared<S> s(self);
        const auto d = s->dimensions();
        const char* name = std::is_same_v<S, Whole> ? "WholeImageSource" : "VipsChunkSource";
        const std::string text =
            std::string(name) + "(width=" + std::to_string(d.width) + ", height=" + std::to_string(d.height) + ")";
        return bind::to_py(text).release();
    }, static_cast<PyObject*>(nullptr));
}

// Reports the one reference that the HostRef owns. Without it the collector could not recognise a
// cycle running from the image back to this source.
int visit_vips(const VipsChunkSource& s, visitproc visit, void* arg) {
    Py_VISIT(s.host_image());
    return 0;
}
// The source object stays usable afterwards: fetch_rows reports the image as released, and reading
// the whole image gives None.
void clear_vips(VipsChunkSource& s) { s.drop_host_image(); }

template <class S>
void add_common(bind::Class<S>& c) {
    // The `template` keyword is required because the type of `c` depends on S.
    c.template readonly<&dimensions_of<S>>("dimensions", "Pixel dimensions as ``(width, height)``.")
        .template readonly<&width_of<S>>("width", "Pixel width.")
        .template readonly<&height_of<S>>("height", "Pixel height.")
        .template method<&is_cancelled_of<S>>("is_cancelled($self)\n--\n\nAlways False: assemblers poll their own "
                                              "cancellation callbacks.")
        .slot(Py_tp_repr, reinterpret_cast<void*>(&source_repr_slot<S>))
        .unhashable();
}

}  // namespace

bind::Ref read_all_bytes(const core::ImageSource& source) {
    // The two known sources are singled out to save a copy: the general path at the end first
    // builds Pixels and then copies them into bytes.
    if (const auto* whole = dynamic_cast<const Whole*>(&source))
        return bytes_of(whole->pixels().data(), whole->pixels().size());
    if (const auto* vips = dynamic_cast<const VipsChunkSource*>(&source)) {
        const auto [width, height] = vips->dimensions();
        const std::uint64_t n = std::uint64_t{width} * height;
        // The threshold is checked before the host is called, so a large image is never
        // materialised just to be refused.
        if (n > vips->threshold_bytes() || !vips->host_image()) return bind::none();
        release_deferred_host_refs();
        bind::Ref reply = fetch_all(vips->host_image());
        bind::Ref out = reply ? reply_prefix(std::move(reply), n) : bind::Ref();
        if (out) return out;
        // An image that cannot be read gives None and not an exception, so whatever the host
        // raised is discarded.
        PyErr_Clear();
        return bind::none();
    }
    const auto pixels = source.read_all();
    return pixels ? bytes_of(pixels->data(), pixels->size()) : bind::none();
}

// Joined to the neighbouring texts by literal concatenation, so it must remain a plain string
// literal.
#define SLAB_DOC                                                            \
    "Rows ``y_start <= y < min(y_end, height)`` as bytes, row-major.\n\n"    \
    ":param y_start: First row (an unsigned 32-bit int).\n"                  \
    ":param y_end: Row after the last (an unsigned 32-bit int).\n"           \
    ":returns: ``rows * width`` bytes; ``b\"\"`` for an empty range."

void fill_image_source(bind::Module& m) {
    bind::Class<Whole> whole("kelvane.ops.part.image_source.WholeImageSource",
                             "WholeImageSource(image)\n--\n\n"
                             "An in-memory 8-bit single-channel raster.\n\n"
                             ":param image: A NumPy-compatible 2-D array, cast to uint8 by NumPy's rules.");
    whole.init<make_whole>("WholeImageSource(image)")
        .method<read_slab_whole>("read_slab($self, y_start, y_end)\n--\n\n"
                                 SLAB_DOC)
        .method<read_all_whole>("read_all($self)\n--\n\nThe whole image as bytes, row-major.");
    add_common(whole);
    whole.finish(m, "WholeImageSource");

    bind::Class<VipsChunkSource> vips(
        "kelvane.ops.part.image_source.VipsChunkSource",
        "VipsChunkSource(vips_image, in_memory_threshold_mb=256)\n--\n\n"
        "A lazy source over a single-band 8-bit libvips image: only a reference to\n"
        "the image is kept, and each read materialises just the rows it asks for.\n"
        "Convert other images first with ``image.colourspace(\"b-w\").cast(\"uchar\")``.\n\n"
        ":param vips_image: A ``pyvips.Image`` (or any object with ``bands``, ``width``,\n"
        "    ``height``, ``crop`` and ``write_to_memory``).\n"
        ":param in_memory_threshold_mb: ``read_all`` materialises images of at most\n"
        "    this many MiB of pixels and returns None above it.");
    // Only this class registers collector hooks, because it holds a reference to a Python object;
    // WholeImageSource holds just pixels.
    vips.init<make_vips>("VipsChunkSource(vips_image, in_memory_threshold_mb=256)")
        .method<read_slab_vips>("read_slab($self, y_start, y_end)\n--\n\n"
                                SLAB_DOC "\n"
                                ":raises RuntimeError: when the image cannot supply the rows (its own\n"
                                "    exception, if it raised one, is the cause).")
        .method<read_all_vips>("read_all($self)\n--\n\n"
                               "The whole image as bytes, row-major, or None above the threshold or\n"
                               "when the image cannot be read.")
        .gc(&visit_vips, &clear_vips);
    add_common(vips);
    vips.finish(m, "VipsChunkSource");
}

}  // namespace kelvane::python::ops::part
