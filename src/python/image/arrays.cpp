/*
 * Moves pixel and number data between Python arrays and C++ buffers. The readers first try to take
 * a plain NumPy array straight from memory and fall back to its tolist() values, with the same
 * error texts for bad elements. A Bytes result is a view either into memory kept alive by its pin
 * or into its own vector. In the other direction vectors become shaped arrays, and large outputs
 * are built on mapped pages that return to one shared cache when the array is freed. The code
 * calls the Python API throughout, so the caller must hold the GIL.
 */
#include "python/image/arrays.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

namespace kelvane::python::image {
namespace {

// Arrays from this size on come from the page cache.
constexpr std::size_t k_reused_from = std::size_t{4} << 20;

// Mappings of freed large outputs, kept for the next: a fresh mapping is zeroed by the system page by
// page as it is first written, a kept one is not.  A few are kept, bounded in total; a mapping is
// handed out for a request of at least half its size.
class PageCache {
public:
    // Picks the smallest kept mapping that fits. bytes goes in as the size wanted and comes out as
    // the mapping's real size, which the later give or munmap needs; on null it is unchanged. A
    // request for 10 MiB prefers a 12 MiB mapping to a 16 MiB one and refuses one of 24 MiB, as
    // half of that is more than 10.
    void* take(std::size_t& bytes) {
        std::lock_guard lock(mutex_);
        int best = -1;
        for (int i = 0; i < count_; ++i)
            if (slots_[i].bytes >= bytes && slots_[i].bytes / 2 <= bytes &&
                (best < 0 || slots_[i].bytes < slots_[best].bytes))
                best = i;
        if (best < 0) return nullptr;
        void* p = slots_[best].p;
        bytes = slots_[best].bytes;
        total_ -= bytes;
        // The last slot fills the gap, so slots 0 to count_ - 1 stay packed; their order has no
        // meaning.
        slots_[best] = slots_[--count_];
        return p;
    }
    // Takes over the mapping, whose contents stay as they are: the next taker sees old data. bytes
    // must be the full mapped length, because munmap may be called with it.
    void give(void* p, std::size_t bytes) noexcept {
        {
            // The inner block releases the lock before munmap, so other threads do not wait on the
            // system call.
            std::lock_guard lock(mutex_);
            if (count_ < k_slots && total_ + bytes <= k_total_bytes) {
                slots_[count_++] = {p, bytes};
                total_ += bytes;
                return;
            }
        }
        // Reached when the slots are full or the total would pass the limit: with 300 MiB kept,
        // another 100 MiB is unmapped at once.
        munmap(p, bytes);
    }

private:
    static constexpr int k_slots = 6;
    static constexpr std::size_t k_total_bytes = std::size_t{384} << 20;
    struct Slot {
        void* p;
        std::size_t bytes;
    };
    // Guards count_, total_ and slots_.
    std::mutex mutex_;
    int count_ = 0;
    // Sum of the sizes of the idle mappings; one handed out by take no longer counts towards the
    // limit.
    std::size_t total_ = 0;
    Slot slots_[k_slots]{};
};

// Never destroyed: arrays may be freed during interpreter shutdown.
PageCache& page_cache() {
    // The static is set up once, on the first call, even when threads race for it. Only the
    // pointer is static, so no destructor runs at exit.
    static PageCache* cache = new PageCache;
    return *cache;
}

// The record behind a capsule. bytes is the length of the whole mapping, which can exceed the
// array's data.
struct Pages {
    void* p;
    std::size_t bytes;
};
// The capsule stores this pointer, not a copy, and PyCapsule_GetPointer compares the name, so
// creation and release must use the same string.
constexpr const char* k_pages_name = "kelvane.image.pages";

// Capsule destructor, run when the array that has the capsule as its base lets go of it. Views of
// that array keep it alive, so the pages are not reused under them.
void give_back_pages(PyObject* capsule) {
    auto* pages = static_cast<Pages*>(PyCapsule_GetPointer(capsule, k_pages_name));
    page_cache().give(pages->p, pages->bytes);
    delete pages;
}

// The messages of the list path's element conversion, so both paths raise alike.
constexpr const char* k_negative = "can't convert negative int to unsigned";
constexpr const char* k_too_large = "out of range integral type conversion attempted";

// The null format calls the method without arguments.
bind::Ref call_method(PyObject* o, const char* name) { return bind::own(PyObject_CallMethod(o, name, nullptr)); }

bind::Ref numpy_function(const char* name) {
    bind::Ref numpy = bind::own(PyImport_ImportModule("numpy"));
    return bind::own(PyObject_GetAttrString(numpy.get(), name));
}

// Calls f(element pointer) for every element of `a` in C order, through its strides.
template <class F>
void for_each_element(PyArrayObject* a, F&& f) {
    // Must come first: for shape (0, 3) the loop below would visit a row of three elements that do
    // not exist.
    if (PyArray_SIZE(a) == 0) return;
    const int nd = PyArray_NDIM(a);
    const char* base = PyArray_BYTES(a);
    // A zero-dimensional array holds one element and has no last axis, so dims[nd - 1] below would
    // be out of bounds.
    if (nd == 0) {
        f(base);
        return;
    }
    const npy_intp* dims = PyArray_DIMS(a);
    const npy_intp* strides = PyArray_STRIDES(a);
    // The last axis runs as a tight loop of its own; index counts only the axes before it, and its
    // last entry stays 0.
    const npy_intp inner = dims[nd - 1], inner_stride = strides[nd - 1];
    std::vector<npy_intp> index(static_cast<std::size_t>(nd), 0);
    for (;;) {
        const char* row = base;
        // Strides are in bytes and may be negative, so each row is located afresh from base.
        for (int d = 0; d + 1 < nd; ++d) row += index[static_cast<std::size_t>(d)] * strides[d];
        for (npy_intp i = 0; i < inner; ++i) f(row + i * inner_stride);
        // Counts up like an odometer: the last outer axis advances, and one that reaches its end
        // returns to 0 and carries to the left. Shape (2, 3, 4) gives index pairs (0,0), (0,1),
        // (0,2), (1,0) and so on, six rows of four. With one dimension d starts at -1, and the
        // walk ends after its single row.
        int d = nd - 2;
        for (; d >= 0; --d) {
            if (++index[static_cast<std::size_t>(d)] < dims[d]) break;
            index[static_cast<std::size_t>(d)] = 0;
        }
        if (d < 0) return;
    }
}

// The low byte of each of n elements, in one branch-free pass (vectorised); false when an element lies
// outside 0..255, a negative one included, and the ordered walk must name the first of them.
template <class T>
__attribute__((optimize("vect-cost-model=dynamic"))) bool narrow_to_bytes(const T* __restrict src,
                                                                           std::uint8_t* __restrict out,
                                                                           std::size_t n) {
    using U = std::make_unsigned_t<T>;
    // Collects the bits that do not fit in a byte, over all elements. 300 is 0x12C and leaves 1
    // after the shift; a negative value turns into a large unsigned one and leaves high bits too.
    U high = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const U v = static_cast<U>(src[i]);
        // In one-byte types only a signed element can be out of range, and its top bit shows that.
        if constexpr (sizeof(T) > 1) high |= static_cast<U>(v >> 8);
        else if constexpr (std::is_signed_v<T>) high |= static_cast<U>(v & 0x80u);
        // Stored before the range is known, so after a false result the output holds truncated
        // values and must be dropped.
        out[i] = static_cast<std::uint8_t>(v);
    }
    return high == 0;
}

// True when each of n bytes is 0 or 1.
__attribute__((optimize("vect-cost-model=dynamic"))) bool all_zero_or_one(const std::uint8_t* p, std::size_t n) {
    // The mask clears the lowest bit, so 0 and 1 add nothing while 2 or 255 leave a bit set. Zero
    // bytes give true.
    std::uint8_t high = 0;
    for (std::size_t i = 0; i < n; ++i) high |= p[i] & 0xFE;
    return high == 0;
}

// The elements of `a` as bytes into out.view: a contiguous array in one pass into a fresh array's
// memory (not zero-filled first), any other through its strides into out.owned.
template <class T>
void read_integers(PyArrayObject* a, Bytes& bytes) {
    const auto n = static_cast<std::size_t>(PyArray_SIZE(a));
    // The fast pass reads through a T pointer, which needs aligned, gapless elements.
    if (PyArray_IS_C_CONTIGUOUS(a) && PyArray_ISALIGNED(a) && n > 0) {
        FlatArray<std::uint8_t> flat = new_flat_array<std::uint8_t>(n);
        // On failure the fresh array is dropped and the walk below starts again from the first
        // element, so the error fits the first bad value: [300, -1] reports 300 as too large, [-1,
        // 300] reports the negative.
        if (narrow_to_bytes(reinterpret_cast<const T*>(PyArray_BYTES(a)), flat.data.data(), n)) {
            bytes.view = flat.data;
            bytes.pin = std::move(flat.array);
            return;
        }
    }
    std::vector<std::uint8_t>& out = bytes.owned;
    // Sized in full beforehand, because the lambda writes through a raw pointer.
    out.resize(n);
    std::uint8_t* o = out.data();
    for_each_element(a, [&](const char* p) {
        // Copied bytewise, since this path also takes arrays whose elements are unaligned.
        T v;
        std::memcpy(&v, p, sizeof v);
        if constexpr (std::is_signed_v<T>)
            if (v < 0) bind::raise(PyExc_OverflowError, k_negative);
        if constexpr (sizeof(T) > 1)
            if (v > 255) bind::raise(PyExc_OverflowError, k_too_large);
        *o++ = static_cast<std::uint8_t>(v);
    });
    // Set only after the resize, which may move the buffer. Moving the vector later keeps the same
    // buffer, so the view stays valid.
    bytes.view = out;
}

// Reads a plain NumPy array of a bool, integer or float dtype straight from its memory; false for
// the arrays that the list path must read (subclasses, other dtypes, non-native byte order).
bool read_array_bytes(PyObject* o, Bytes& out) {
    // Subclasses are left out because they can override tolist() and so mean other values than
    // their raw memory.
    if (!PyArray_CheckExact(o)) return false;
    auto* a = reinterpret_cast<PyArrayObject*>(o);
    if (!PyArray_ISNOTSWAPPED(a)) return false;
    const auto n = static_cast<std::size_t>(PyArray_SIZE(a));
    switch (PyArray_TYPE(a)) {
        case NPY_UBYTE:
            if (PyArray_IS_C_CONTIGUOUS(a)) {
                // No copy: the view is the caller's own memory, so later writes to the array show
                // through it.
                out.view = {reinterpret_cast<const std::uint8_t*>(PyArray_BYTES(a)), n};
                out.pin = bind::pin_buffer(o);
                return true;
            }
            read_integers<unsigned char>(a, out);
            return true;
        case NPY_BOOL: {
            if (PyArray_IS_C_CONTIGUOUS(a)) {
                // In place when every byte is 0 or 1, as NumPy writes them; another byte (a reinterpreted
                // buffer) reads as 1 like True, so that array is copied.
                const auto* p = reinterpret_cast<const std::uint8_t*>(PyArray_BYTES(a));
                if (all_zero_or_one(p, n)) {
                    out.view = {p, n};
                    out.pin = bind::pin_buffer(o);
                    return true;
                }
            }
            // Copies with any nonzero byte turned into 1, for strided arrays and those that failed
            // the check above.
            out.owned.resize(n);
            std::uint8_t* p = out.owned.data();
            for_each_element(a, [&](const char* e) { *p++ = *e != 0; });
            break;
        }
        case NPY_BYTE: read_integers<signed char>(a, out); return true;
        case NPY_SHORT: read_integers<short>(a, out); return true;
        case NPY_USHORT: read_integers<unsigned short>(a, out); return true;
        case NPY_INT: read_integers<int>(a, out); return true;
        case NPY_UINT: read_integers<unsigned int>(a, out); return true;
        // NumPy gives long and long long separate type codes even where both have 64 bits, so both
        // need a case.
        case NPY_LONG: read_integers<long>(a, out); return true;
        case NPY_ULONG: read_integers<unsigned long>(a, out); return true;
        case NPY_LONGLONG: read_integers<long long>(a, out); return true;
        case NPY_ULONGLONG: read_integers<unsigned long long>(a, out); return true;
        case NPY_HALF:
        case NPY_FLOAT:
        case NPY_DOUBLE:
        case NPY_LONGDOUBLE:
            // An empty float array has no element to refuse and passes as zero bytes, just as its
            // empty list would.
            if (n > 0) bind::raise(PyExc_TypeError, "'float' object cannot be interpreted as an integer");
            break;
        // out is still untouched here, so the caller can fill it by the list path.
        default: return false;
    }
    // Shared end of the copied bool and empty float cases. The integer cases return earlier
    // because read_integers sets the view itself, perhaps to memory other than owned.
    out.view = out.owned;
    return true;
}

std::vector<std::uint8_t> list_to_bytes(PyObject* list) {
    return bind::Converter<bind::Seq<std::uint8_t>>::convert(list);
}

template <class T>
void read_as_doubles(PyArrayObject* a, std::vector<double>& out) {
    // Elements are converted in C order. A 64-bit integer beyond 2^53 may be rounded: 2^53 + 1 has
    // no exact double.
    out.resize(static_cast<std::size_t>(PyArray_SIZE(a)));
    double* o = out.data();
    for_each_element(a, [&](const char* p) {
        T v;
        std::memcpy(&v, p, sizeof v);
        *o++ = static_cast<double>(v);
    });
}

// A plain one-dimensional NumPy array of a bool, integer or (single, double, extended) float dtype
// read as doubles, as its tolist() values convert; false for the others.
bool read_array_doubles(PyObject* o, std::vector<double>& out) {
    if (!PyArray_CheckExact(o)) return false;
    auto* a = reinterpret_cast<PyArrayObject*>(o);
    // With more dimensions tolist() gives nested lists, not numbers, so those arrays are left to
    // the list path.
    if (PyArray_NDIM(a) != 1 || !PyArray_ISNOTSWAPPED(a)) return false;
    switch (PyArray_TYPE(a)) {
        case NPY_BOOL: read_as_doubles<npy_bool>(a, out); break;
        case NPY_BYTE: read_as_doubles<signed char>(a, out); break;
        case NPY_UBYTE: read_as_doubles<unsigned char>(a, out); break;
        case NPY_SHORT: read_as_doubles<short>(a, out); break;
        case NPY_USHORT: read_as_doubles<unsigned short>(a, out); break;
        case NPY_INT: read_as_doubles<int>(a, out); break;
        case NPY_UINT: read_as_doubles<unsigned int>(a, out); break;
        case NPY_LONG: read_as_doubles<long>(a, out); break;
        case NPY_ULONG: read_as_doubles<unsigned long>(a, out); break;
        case NPY_LONGLONG: read_as_doubles<long long>(a, out); break;
        case NPY_ULONGLONG: read_as_doubles<unsigned long long>(a, out); break;
        case NPY_FLOAT: read_as_doubles<float>(a, out); break;
        case NPY_DOUBLE: read_as_doubles<double>(a, out); break;
        case NPY_LONGDOUBLE: read_as_doubles<long double>(a, out); break;
        // Half floats end up here as well and are read through tolist().
        default: return false;
    }
    return true;
}

}  // namespace

// An ndarray comes back as the same object, while a list or tuple is copied into a new one.
bind::Ref asarray(PyObject* o) {
    bind::Ref fn = numpy_function("asarray");
    return bind::own(PyObject_CallOneArg(fn.get(), o));
}

// Accepts only arrays through which writes reach the caller's data: o itself, or a view such as
// the base-class view NumPy makes of a subclass instance. A fresh copy is refused, because results
// written to it would be lost, and so is a read-only array.
bind::Ref asarray_writable(PyObject* o, const char* message) {
    bind::Ref array = asarray(o);
    bool writable = false;
    if (PyArray_Check(array.get())) {
        auto* a = reinterpret_cast<PyArrayObject*>(array.get());
        // An array that owns its data and is not o is a copy numpy.asarray made (from a list or tuple).
        const bool own_memory = array.get() == o || !PyArray_CHKFLAGS(a, NPY_ARRAY_OWNDATA);
        writable = own_memory && PyArray_ISWRITEABLE(a);
    }
    if (!writable) bind::raise(PyExc_TypeError, message);
    return array;
}

std::size_t element_count(PyObject* array) {
    if (PyArray_Check(array)) return static_cast<std::size_t>(PyArray_SIZE(reinterpret_cast<PyArrayObject*>(array)));
    bind::Ref size = bind::own(PyObject_GetAttrString(array, "size"));
    return bind::Converter<std::size_t>::convert(size.get());
}

std::pair<std::size_t, std::size_t> shape_2d(PyObject* array) {
    bind::Ref shape = bind::own(PyObject_GetAttrString(array, "shape"));
    // Has to precede the item reads, as PyTuple_GET_ITEM checks neither type nor bounds.
    bind::check_tuple_length(shape.get(), 2);
    return {bind::Converter<std::size_t>::convert(PyTuple_GET_ITEM(shape.get(), 0)),
            bind::Converter<std::size_t>::convert(PyTuple_GET_ITEM(shape.get(), 1))};
}

// Gives the elements in C order whatever the number of dimensions; flatten makes the fallback
// match the strided walk.
Bytes read_bytes(PyObject* array) {
    Bytes out;
    if (read_array_bytes(array, out)) return out;
    bind::Ref flat = call_method(array, "flatten");
    bind::Ref list = call_method(flat.get(), "tolist");
    out.owned = list_to_bytes(list.get());
    out.view = out.owned;
    return out;
}

ByteImage read_byte_image(PyObject* o) {
    bind::Ref array = asarray(o);
    // Asked for before the pixels are read, so an array that is not two-dimensional costs no
    // conversion.
    const auto [h, w] = shape_2d(array.get());
    Bytes bytes = read_bytes(array.get());
    return {h, w, std::move(bytes), std::move(array)};
}

::kelvane::geo::Point2 checked_pixels_per_mm(::kelvane::geo::Point2 density) {
    // The shortest round-trip text of a number, with at least one digit after the point (0 as 0.0).
    const auto text = [](double v) {
        // The shortest text of a double has at most 24 characters, so the buffer always suffices
        // and r.ec needs no check.
        char buf[64];
        const auto r = std::to_chars(buf, buf + sizeof buf, v);
        std::string s(buf, r.ptr);
        // Besides the point, the set finds an exponent and the letters of inf and nan, which must
        // not gain a suffix. 5 becomes 5.0, while 1e+30 stays as it is.
        if (s.find_first_of(".enia") == std::string::npos) s += ".0";
        return s;
    };
    // Written as a negated comparison so that NaN is refused too; density.x <= 0 would let it
    // through. A density of (0, 5) reports "got (0.0, 5.0)".
    if (!(density.x > 0) || !(density.y > 0))
        bind::raise(PyExc_ValueError,
                    "pixels_per_mm must be positive, got (" + text(density.x) + ", " + text(density.y) + ")");
    return density;
}

std::vector<float> read_floats(PyObject* array) {
    bind::Ref converted = bind::own(PyObject_CallMethod(array, "astype", "s", "float32"));
    std::vector<float> out;
    if (PyArray_CheckExact(converted.get())) {
        auto* a = reinterpret_cast<PyArrayObject*>(converted.get());
        if (PyArray_TYPE(a) == NPY_FLOAT && PyArray_ISNOTSWAPPED(a)) {
            out.resize(static_cast<std::size_t>(PyArray_SIZE(a)));
            float* o = out.data();
            // astype keeps the memory layout by default, so a Fortran-ordered input stays so;
            // walking the strides puts it in C order, where a block copy would not.
            for_each_element(a, [&](const char* p) { std::memcpy(o++, p, sizeof(float)); });
            return out;
        }
    }
    bind::Ref flat = call_method(converted.get(), "flatten");
    bind::Ref list = call_method(flat.get(), "tolist");
    return bind::Converter<bind::Seq<float>>::convert(list.get());
}

// Unlike read_bytes it does not flatten: only a one-dimensional array takes the direct path, and
// any other reaches the converter as tolist() returns it. The exact type check must stay ahead of
// the cast in PyArray_NDIM.
Bytes read_list_bytes(PyObject* values) {
    Bytes out;
    if (PyArray_CheckExact(values) && PyArray_NDIM(reinterpret_cast<PyArrayObject*>(values)) == 1 &&
        read_array_bytes(values, out))
        return out;
    bind::Ref list = call_method(values, "tolist");
    out.owned = list_to_bytes(list.get());
    out.view = out.owned;
    return out;
}

std::vector<double> read_list_doubles(PyObject* values) {
    std::vector<double> out;
    if (read_array_doubles(values, out)) return out;
    bind::Ref list = call_method(values, "tolist");
    return bind::Converter<bind::Seq<double>>::convert(list.get());
}

// The sizes in shape must multiply to the length of flat, or NumPy raises.
bind::Ref reshape(const bind::Ref& flat, PyObject* shape) {
    bind::Ref name = bind::own(PyUnicode_InternFromString("reshape"));
    return bind::own(PyObject_CallMethodOneArg(flat.get(), name.get(), shape));
}

bind::Ref reshape_2d(const bind::Ref& flat, std::size_t rows, std::size_t cols) {
    bind::Ref shape = bind::tuple_of(rows, cols);
    return reshape(flat, shape.get());
}

template <class T>
bind::Ref new_array(std::vector<T>&& values, PyObject* shape) {
    // Read before the move, which may leave the vector empty.
    const auto n = static_cast<npy_intp>(values.size());
    return reshape(bind::array_from_vector(std::move(values), {n}), shape);
}

template <class T>
bind::Ref new_array_2d(std::vector<T>&& values, std::size_t rows, std::size_t cols) {
    bind::Ref shape = bind::tuple_of(rows, cols);
    return new_array(std::move(values), shape.get());
}

// Fills the existing array in place, so the caller's references see the result. copyto broadcasts
// the flat source to the destination's shape, so the two must be compatible.
void write_back(PyObject* destination, std::vector<std::uint8_t>&& data) {
    const auto n = static_cast<npy_intp>(data.size());
    bind::Ref source = bind::array_from_vector(std::move(data), {n});
    bind::Ref copyto = numpy_function("copyto");
    bind::own(PyObject_CallFunctionObjArgs(copyto.get(), destination, source.get(), nullptr));
}

// frombuffer shares the memory of bytes and keeps it referenced; over a Python bytes object the
// array is therefore read-only.
bind::Ref bytes_array(PyObject* bytes, PyObject* shape) {
    bind::Ref numpy = bind::own(PyImport_ImportModule("numpy"));
    bind::Ref frombuffer = bind::own(PyObject_GetAttrString(numpy.get(), "frombuffer"));
    bind::Ref uint8 = bind::own(PyObject_GetAttrString(numpy.get(), "uint8"));
    bind::Ref flat = bind::own(PyObject_CallFunctionObjArgs(frombuffer.get(), bytes, uint8.get(), nullptr));
    bind::Ref reshape = bind::own(PyUnicode_InternFromString("reshape"));
    return bind::own(PyObject_CallMethodOneArg(flat.get(), reshape.get(), shape));
}

bind::Ref zeros(PyObject* shape, const char* dtype) {
    bind::Ref fn = numpy_function("zeros");
    bind::Ref type = bind::own(PyUnicode_FromString(dtype));
    return bind::own(PyObject_CallFunctionObjArgs(fn.get(), shape, type.get(), nullptr));
}

// The template bodies are in this source file, so code elsewhere can link only to the element
// types instantiated here; a new type needs its own lines.
template bind::Ref new_array(std::vector<std::uint8_t>&&, PyObject*);
template bind::Ref new_array(std::vector<float>&&, PyObject*);
template bind::Ref new_array(std::vector<double>&&, PyObject*);
template bind::Ref new_array_2d(std::vector<std::uint8_t>&&, std::size_t, std::size_t);
template bind::Ref new_array_2d(std::vector<float>&&, std::size_t, std::size_t);
template bind::Ref new_array_2d(std::vector<double>&&, std::size_t, std::size_t);

// The memory is not cleared and may hold an earlier image, so the caller must write every element
// through *data. item_size must be the size of npy_type, since the mapping is measured with one
// and the array with the other.
bind::Ref new_reused_array(std::size_t n, int npy_type, std::size_t item_size, void** data) {
    npy_intp dim = static_cast<npy_intp>(n);
    const std::size_t bytes = n * item_size;
    // The limit is 4,194,304 bytes: a 2000 x 2000 byte image (4,000,000) comes from NumPy, the
    // same image in 32-bit floats (16,000,000) from mapped pages.
    if (bytes < k_reused_from) {
        bind::Ref a = bind::own(PyArray_SimpleNew(1, &dim, npy_type));
        *data = PyArray_DATA(reinterpret_cast<PyArrayObject*>(a.get()));
        return a;
    }
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Rounded up to whole pages: with 4096-byte pages, 5,000,000 bytes become 1221 pages, or
    // 5,001,216 bytes.
    std::size_t mapped = (bytes + page - 1) / page * page;
    // May raise mapped to the size of the kept mapping; the capsule has to record that value, not
    // the rounded request.
    void* p = page_cache().take(mapped);
    if (!p) {
        p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // mmap reports failure as MAP_FAILED, which is not null.
        if (p == MAP_FAILED) throw std::bad_alloc();
        madvise(p, mapped, MADV_HUGEPAGE);  // advisory: fewer faults when the system allows it
    }
    // Does not throw, so a failed allocation still reaches the munmap below instead of leaking the
    // mapping.
    auto pages = std::unique_ptr<Pages>(new (std::nothrow) Pages{p, mapped});
    PyObject* capsule = pages ? PyCapsule_New(pages.get(), k_pages_name, give_back_pages) : nullptr;
    if (!capsule) {
        // Without a capsule no destructor will free the pages, so they are unmapped here, while
        // unique_ptr frees the record.
        munmap(p, mapped);
        if (!pages) throw std::bad_alloc();
        throw bind::Error{};
    }
    // The capsule owns the record from here on; keeping it in unique_ptr as well would delete it
    // twice.
    pages.release();
    // Held before the array is made: if that fails, dropping base runs give_back_pages and the
    // mapping returns to the cache.
    bind::Ref base = bind::Ref::steal(capsule);
    // NumPy does not take ownership of memory passed this way, so without the base object the
    // pages would never be released.
    bind::Ref a = bind::own(PyArray_SimpleNewFromData(1, &dim, npy_type, p));
    // The array owns the pages through its base (taken over even when this fails).
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(a.get()), base.release()) < 0) throw bind::Error{};
    *data = p;
    return a;
}

}  // namespace kelvane::python::image
