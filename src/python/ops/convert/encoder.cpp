// kelvane.ops.convert: EncodeOutput, Encoder, GcodeSpec and PythonEncoder.
#include "python/ops/convert/encoder.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <atomic>
#include <cstdint>
#include <cstring>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "lib/memory.hpp"
#include "lib/quote.hpp"
#include "python/ops/convert/scene.hpp"
#include "python/ops/convert/view.hpp"
#include "python/ops/ops.hpp"

namespace kelvane::python::ops::convert {
namespace {

// Carries encode results and encoder specs across the border between Python and the engine. An
// Encoder object holds any spec object, and into_core picks the matching core encoder by the
// spec's type. For large G-code, new_output_room allocates the Python str and the bytearray of
// ranges beforehand, so that the engine writes straight into them, and machine_code_dict then
// finishes those objects or, where the room was not used, packs the maps and text from the
// MachineCode. A PythonEncoder runs the other way: its encode calls a Python callable under the
// interpreter lock and copies the EncodeOutput it returns. Long byte work runs on the thread pool
// with the lock released, so that work touches raw buffers only and never a reference count.
constexpr const char* k_overflow = "G-code line maps exceed the signed 32-bit range";
// The name of each variant, by its payload's type.
struct VariantName {
    // std::visit needs a call for every alternative, so a new variant of EncodeOutput does not
    // compile until it has a name here. The names are visible to Python through `variant` and the
    // repr.
    const char* operator()(const core::MachineCode&) const { return "MachineCode"; }
    const char* operator()(const core::VertexArrays&) const { return "VertexArrays"; }
    const char* operator()(const core::Texture&) const { return "Texture"; }
    const char* operator()(const core::RenderResult&) const { return "View"; }
    const char* operator()(const core::Scene&) const { return "Scene"; }
};
const char* variant_name(const PyEncodeOutput& o) { return std::visit(VariantName{}, *o.value); }

// Null when the output holds another variant; the getters turn that null into None.
const core::MachineCode* machine_code(const PyEncodeOutput& o) { return std::get_if<core::MachineCode>(o.value.get()); }

// A bytearray of n bytes, left for the caller to write in full.
bind::Ref new_bytearray(std::size_t n, std::uint8_t** data) {
    // With a null source the bytes are left unset, so a caller that skips some would hand stale
    // memory to Python. The pointer stays good only while the bytearray lives and keeps its size.
    bind::Ref b = bind::own(PyByteArray_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(n)));
    *data = reinterpret_cast<std::uint8_t*>(PyByteArray_AS_STRING(b.get()));
    // The caller must keep this reference for as long as it writes through `*data`.
    return b;
}

// Runs f(begin, end) over [0, n) in pieces of `k_piece` (2^20 by default) on the pool, with the lock
// released.
template <class F>
void over_pieces_without_gil(std::size_t n, F&& f, std::size_t k_piece = std::size_t{1} << 20) {
    // f runs without the lock and on several threads at once, so it must not call the Python API,
    // and its pieces must write to separate places.
    bind::without_gil([&] {
        // Isolation keeps this thread, while it waits for the pieces, from picking up unrelated
        // tasks of an outer parallel loop.
        tbb::this_task_arena::isolate([&] {
            // The count rounds up and the last piece is cut at n: with pieces of 2^20, n = 2^20 +
            // 1 gives two, the second holding a single byte, and n = 0 gives none.
            tbb::parallel_for(std::size_t{0}, (n + k_piece - 1) / k_piece,
                              [&](std::size_t k) { f(k * k_piece, std::min(n, (k + 1) * k_piece)); });
        });
    });
}

// The text as a str.  A long ASCII text (what the encoders write) is checked and copied into a new str
// piece by piece over the pool with the lock released (each piece read from memory once, then copied
// from the cache); any other text is decoded as UTF-8, and the unfinished str is dropped unread.
constexpr std::size_t k_text_room_from = std::size_t{1} << 22;
bind::Ref text_str(const std::string& s) {
    const std::size_t n = s.size();
    // Below 4 MiB the plain conversion is used, without the pool.
    if (n < k_text_room_from) return bind::to_py(s);
    // A maximum character of 127 makes a compact ASCII str with one byte a character, so its data
    // can be filled with memcpy. That is allowed only while nobody else has seen the str.
    bind::Ref str = bind::own(PyUnicode_New(static_cast<Py_ssize_t>(n), 127));
    char* data = static_cast<char*>(PyUnicode_DATA(str.get()));
    advise_huge_pages(data, n);
    std::atomic<bool> ascii{true};
    over_pieces_without_gil(n, [&](std::size_t from, std::size_t to) {
        // The flag only ever goes from true to false, and the end of the parallel loop orders
        // these stores before the load below, so relaxed order is enough. The other pieces still
        // run after one has failed.
        if (!core::is_ascii(s.data() + from, to - from)) ascii.store(false, std::memory_order_relaxed);
        else std::memcpy(data + from, s.data() + from, to - from);
    });
    // A str made for ASCII must not hold other bytes, so the partly filled one is dropped and the
    // whole text is decoded from `s` instead.
    if (!ascii.load()) return bind::to_py(s);
    return str;
}

// The first `used` bytes written into a str of new_output_room, as a str: checked over the pool with the
// lock released (unless the encoder knows them ASCII), then the str cut to them in place when they are
// ASCII; else decoded as UTF-8 and the room dropped unread.
bind::Ref room_text(bind::Ref room_str, std::size_t used, bool known_ascii) {
    // Points into room_str, so it is good only until the str is resized or dropped.
    const char* data = static_cast<const char*>(PyUnicode_DATA(room_str.get()));
    std::atomic<bool> ascii{true};
    if (!known_ascii) over_pieces_without_gil(used, [&](std::size_t from, std::size_t to) {
        if (!core::is_ascii(data + from, to - from)) ascii.store(false, std::memory_order_relaxed);
    });
    // Here `room_str` still owns the bytes being decoded; it goes when the function returns.
    if (!ascii.load()) return bind::to_py(std::string_view(data, used));
    // Resizing may move the str and store a new pointer in `s`, so ownership leaves the Ref first;
    // otherwise the Ref could release an address that no longer holds the str. `data` must not be
    // used from here on.
    PyObject* s = room_str.release();
    const int status = PyUnicode_Resize(&s, static_cast<Py_ssize_t>(used));
    bind::Ref text = bind::Ref::steal(s);  // the str itself when cutting it fails
    // Checked only after `text` owns the str again, so that an error raised here does not leak it.
    bind::check_status(status);
    return text;
}

// The packed maps store lines and commands as int32, so this check has to come before any packing;
// it raises OverflowError.
void check_fits(const core::MachineCode& code) {
    if (!core::line_maps_fit_int32(code.machine_code_to_op.size(), code.op_to_machine_code.size()))
        bind::raise(PyExc_OverflowError, k_overflow);
}

// Long maps are packed in pieces of 2^16 entries over the pool with the lock released.
constexpr std::size_t k_pool_pack_from = std::size_t{1} << 17, k_pack_piece = std::size_t{1} << 16;

// A map packed `entry_bytes` a map entry into a new bytearray; pack(p) packs all of it at p, pack(p, from,
// to) the entries from..to, each piece over the pool.
template <class Pack>
bind::Ref packed_map(const core::MachineCode& code, std::size_t n, std::size_t entry_bytes, Pack pack) {
    // Checked before the allocation, so a map too long to pack costs no memory.
    check_fits(code);
    std::uint8_t* p = nullptr;
    bind::Ref b = new_bytearray(entry_bytes * n, &p);
    // A map of 2^17 entries is the first to use the pool, as two pieces of 2^16. Each piece is
    // handed the start of the whole buffer, not of its own part, along with its entry range.
    if (n < k_pool_pack_from) pack(p);
    else over_pieces_without_gil(n, [&](std::size_t from, std::size_t to) { pack(p, from, to); }, k_pack_piece);
    return b;
}

bind::Ref ranges_bytes(const core::MachineCode& code) {
    // 8 bytes an entry: start and count, 4 bytes each. The `range` pack is empty for a whole map
    // and holds from and to for a piece, so one lambda serves both calls in packed_map.
    return packed_map(code, code.op_to_machine_code.size(), 8, [&](std::uint8_t* p, auto... range) {
        core::pack_op_to_machine_code(code.op_to_machine_code, range..., p);
    });
}

bind::Ref owners_bytes(const core::MachineCode& code) {
    // 4 bytes an entry: the index of the command that owns the line.
    return packed_map(code, code.machine_code_to_op.size(), 4, [&](std::uint8_t* p, auto... range) {
        core::pack_machine_code_to_op(code.machine_code_to_op, range..., p);
    });
}

std::int32_t get_i32(const unsigned char* p) {
    // Built byte by byte, so neither the alignment of p nor the byte order of the machine matters;
    // the bytes FF FF FF FF give -1. Widening to unsigned first keeps the shift by 24 out of the
    // sign bit of an int.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                     static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}

// ---- EncodeOutput ---------------------------------------------------------------------------------

bind::Out machine_code_ctor(const bind::Call& a) {
    // Both maps are copied out of the arguments, so changing a bytearray afterwards does not alter
    // the output. Each map may come in either form, independently of the other.
    core::MachineCode code;
    code.text = a.get<std::string>(0);
    PyObject* ranges = a.raw(1);
    if (PyByteArray_Check(ranges)) {
        const std::size_t n = static_cast<std::size_t>(PyByteArray_GET_SIZE(ranges));
        // This also keeps the loop inside the buffer, since every step reads 8 bytes: 16 bytes
        // give two ranges, 12 raise ValueError.
        if (n % 8 != 0) bind::raise(PyExc_ValueError, "op_to_machine_code bytearray length must be a multiple of 8");
        const auto* p = reinterpret_cast<const unsigned char*>(PyByteArray_AS_STRING(ranges));
        code.op_to_machine_code.reserve(n / 8);
        // The first int32 of each 8 bytes is the start, the second the count.
        for (std::size_t k = 0; k < n; k += 8) code.op_to_machine_code.push_back({get_i32(p + k), get_i32(p + k + 4)});
    } else {
        for (const auto& pair : a.get<bind::Seq<bind::Seq<std::int32_t>>>(1)) {
            // Inner sequences can have any length, so the size is checked before pair[0] and
            // pair[1] are read.
            if (pair.size() != 2) bind::raise(PyExc_ValueError, "op_to_machine_code entries must be (start, count) pairs");
            code.op_to_machine_code.push_back({pair[0], pair[1]});
        }
    }
    PyObject* owners = a.raw(2);
    if (PyByteArray_Check(owners)) {
        const std::size_t n = static_cast<std::size_t>(PyByteArray_GET_SIZE(owners));
        // As above, with steps of 4 bytes: a length of 6 would make the last read run past the
        // end.
        if (n % 4 != 0) bind::raise(PyExc_ValueError, "machine_code_to_op bytearray length must be a multiple of 4");
        const auto* p = reinterpret_cast<const unsigned char*>(PyByteArray_AS_STRING(owners));
        code.machine_code_to_op.reserve(n / 4);
        for (std::size_t k = 0; k < n; k += 4) code.machine_code_to_op.push_back(get_i32(p + k));
    } else {
        for (const std::int32_t v : a.get<bind::Seq<std::int32_t>>(2)) code.machine_code_to_op.push_back(v);
    }
    // Runs for both input forms, so that -1 is the one value for a line without an owner: -7
    // becomes -1, while 0 stays as the first command.
    for (auto& v : code.machine_code_to_op)
        if (v < 0) v = -1;
    // Index 0 has to stay the position of MachineCode in the variant. The value is const from here
    // on, which lets wrappers share it.
    return wrap_output(std::make_shared<const core::EncodeOutput>(std::in_place_index<0>, std::move(code)));
}

template <class F>
PyObject* output_getter(PyObject* self, F&& f) {
    // The frame shared by the getters and the repr: the guard turns a C++ exception into a Python
    // one with a null result, and release() passes the new reference to the interpreter.
    return bind::guard([&]() -> PyObject* {
        const bind::Shared<PyEncodeOutput> g(self);
        return f(*g).release();
    }, static_cast<PyObject*>(nullptr));
}

PyObject* get_variant(PyObject* self, void*) {
    return output_getter(self, [](const PyEncodeOutput& o) { return bind::to_py(variant_name(o)); });
}
PyObject* get_text(PyObject* self, void*) {
    return output_getter(self, [](const PyEncodeOutput& o) {
        const auto* mc = machine_code(o);
        // A new str is made at every read, so a caller that needs a long text repeatedly should
        // keep the first one.
        return mc ? text_str(mc->text) : bind::none();
    });
}
PyObject* get_ranges(PyObject* self, void*) {
    return output_getter(self, [](const PyEncodeOutput& o) {
        const auto* mc = machine_code(o);
        // Packed afresh at each read; writing to the bytearray does not reach the output.
        return mc ? ranges_bytes(*mc) : bind::none();
    });
}
PyObject* get_owners(PyObject* self, void*) {
    return output_getter(self, [](const PyEncodeOutput& o) {
        const auto* mc = machine_code(o);
        return mc ? owners_bytes(*mc) : bind::none();
    });
}
PyObject* get_repr_text(PyObject* self, void*) {
    return output_getter(self, [](const PyEncodeOutput& o) {
        // Only these two variants have such a text. The scene's is built from its sizes, for
        // instance "groups=2, layers=5".
        if (std::holds_alternative<core::VertexArrays>(*o.value)) return bind::to_py("<VertexArrays>");
        if (const auto* scene = std::get_if<core::Scene>(o.value.get()))
            return bind::to_py("groups=" + std::to_string(scene->groups.size()) +
                               ", layers=" + std::to_string(scene->layer_infos.size()));
        return bind::none();
    });
}
PyObject* get_power_texture(PyObject* self, void*) {
    return output_getter(self, [](const PyEncodeOutput& o) {
        const auto* t = std::get_if<core::Texture>(o.value.get());
        if (!t) return bind::none();
        return bind::own(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(t->power_texture.data()),
                                                   static_cast<Py_ssize_t>(t->power_texture.size())));
    });
}
PyObject* get_width(PyObject* self, void*) {
    return output_getter(self, [](const PyEncodeOutput& o) {
        const auto* t = std::get_if<core::Texture>(o.value.get());
        return t ? bind::to_py(t->width_px) : bind::none();
    });
}
PyObject* get_height(PyObject* self, void*) {
    return output_getter(self, [](const PyEncodeOutput& o) {
        const auto* t = std::get_if<core::Texture>(o.value.get());
        return t ? bind::to_py(t->height_px) : bind::none();
    });
}

PyObject* output_repr(PyObject* self) {
    return output_getter(self, [](const PyEncodeOutput& o) {
        // Textures and views add their size, as in "EncodeOutput.Texture(640x480)"; the other
        // variants show the name alone.
        std::string out = std::string("EncodeOutput.") + variant_name(o);
        if (const auto* t = std::get_if<core::Texture>(o.value.get()))
            out += "(" + std::to_string(t->width_px) + "x" + std::to_string(t->height_px) + ")";
        if (const auto* view = std::get_if<core::RenderResult>(o.value.get()))
            out += "(" + std::to_string(view->width) + "x" + std::to_string(view->height) + ")";
        return bind::to_py(out);
    });
}

// ---- Encoder, GcodeSpec, PythonEncoder ------------------------------------------------------------

PyEncoder make_encoder(PyTypeObject*, const bind::Call& a) { return PyEncoder{bind::Ref::borrow(a.raw(0))}; }

PyObject* encoder_repr(PyObject* self) {
    return bind::guard([&]() -> PyObject* {
        const bind::Shared<PyEncoder> g(self);
        // str() may run Python code of the spec, which can be any object, because the constructor
        // does not check its type; into_core does.
        bind::Ref s = bind::own(PyObject_Str(g->spec.get()));
        Py_ssize_t n = 0;
        // The UTF-8 bytes belong to `s` and are copied below while it is alive. The result is null
        // for text that UTF-8 cannot hold, such as a lone surrogate.
        const char* u = PyUnicode_AsUTF8AndSize(s.get(), &n);
        if (!u) bind::throw_error();
        return bind::to_py("Encoder(" + std::string(u, static_cast<std::size_t>(n)) + ")").release();
    }, static_cast<PyObject*>(nullptr));
}

PyGcodeSpec make_gcode_spec(PyTypeObject*, const bind::Call& a) {
    // The dialect is kept as a reference to the Python object, not as a value; into_core reads it
    // when an encoder is made, so what counts is its state at that time.
    const auto dialect = a.get<bind::Shared<core::GcodeDialectSpec>>(0);
    std::string json = a.get<std::string>(1);
    return PyGcodeSpec{bind::Ref::borrow(dialect.object()), std::move(json)};
}

PyPythonEncoderSpec make_python_encoder(PyTypeObject*, const bind::Call& a) {
    // Kept without a test that it can be called; an object that cannot be called shows up as the
    // error text of PythonEncoder::encode.
    bind::Ref callable = bind::Ref::borrow(a.raw(0));
    std::string name = a.get<std::string>(1);
    return PyPythonEncoderSpec{std::move(callable), std::move(name)};
}

PyObject* python_encoder_repr(PyObject* self) {
    return bind::guard([&]() -> PyObject* {
        const bind::Shared<PyPythonEncoderSpec> g(self);
        std::string out = "PythonEncoder(";
        // Quoting goes through append_quoted rather than plain quotation marks, since the name is
        // free text from the caller.
        append_quoted(out, g->name);
        out += ')';
        return bind::to_py(out).release();
    }, static_cast<PyObject*>(nullptr));
}

template <class T, bind::Ref T::*Member>
int visit_ref(const T& v, visitproc visit, void* arg) {
    // Reports the held reference to the cycle collector, which otherwise could not free a loop
    // such as a callable whose closure holds its own PythonEncoder. The reference is null after
    // clear_ref, and a nonzero result of visit must be passed on unchanged.
    PyObject* o = (v.*Member).get();
    return o ? visit(o, arg) : 0;
}
template <class T, bind::Ref T::*Member>
void clear_ref(T& v) {
    // Breaks such a loop by dropping the reference; visit_ref copes with the empty member that is
    // left.
    v.*Member = bind::Ref();
}

// str() of the type's __qualname__ ("Foreign", "Outer.Inner": no module), or nothing when reading or
// converting it fails, as the assembler and transformer errors name a type.
std::string qualified_type_name(PyObject* o) {
    // A failed step gives a null reference that the next step tests, so all failures meet in the
    // single check of `utf8`.
    const bind::Ref qual = bind::Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(o)), "__qualname__"));
    const bind::Ref text = bind::Ref::steal(qual ? PyObject_Str(qual.get()) : nullptr);
    Py_ssize_t n = 0;
    const char* utf8 = text ? PyUnicode_AsUTF8AndSize(text.get(), &n) : nullptr;
    if (!utf8) {
        // The caller is about to raise its own error, so one left pending by the lookup must not
        // survive.
        PyErr_Clear();
        return {};
    }
    return std::string(utf8, static_cast<std::size_t>(n));
}

// The interpreter's one-line display of the pending exception: "ValueError: bad".
std::string fetch_exception_text() {
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    // Fetching clears the pending exception and hands over three references, which the Refs below
    // take. Normalizing comes first, as the value may not yet be an exception instance and its
    // str() would then differ.
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    bind::Ref t = bind::Ref::steal(type), v = bind::Ref::steal(value), b = bind::Ref::steal(tb);
    std::string name = "Exception";
    if (t && PyType_Check(t.get())) {
        const char* n = reinterpret_cast<PyTypeObject*>(t.get())->tp_name;
        // tp_name may carry the module: "pkg.mod.Bad" is shown as "Bad", while "ValueError" has no
        // dot and is used whole.
        const char* dot = std::strrchr(n, '.');
        name = dot ? dot + 1 : n;
    }
    std::string msg;
    if (v) {
        // str() of an exception can itself fail. The text then stays empty, the second error is
        // cleared below, and only the type's name is returned.
        if (PyObject* s = PyObject_Str(v.get())) {
            bind::Ref sr = bind::Ref::steal(s);
            Py_ssize_t n = 0;
            if (const char* u = PyUnicode_AsUTF8AndSize(s, &n)) msg.assign(u, static_cast<std::size_t>(n));
        }
        PyErr_Clear();
    }
    // An exception without text gives "ValueError", with no trailing colon.
    return msg.empty() ? name : name + ": " + msg;
}

}  // namespace

bind::Ref wrap_output(std::shared_ptr<const core::EncodeOutput> value) {
    // Shares the value with the new Python object instead of copying texts and maps.
    return bind::wrap(PyEncodeOutput{std::move(value)});
}

OutputRoom new_output_room(std::size_t commands) {
    OutputRoom out;
    const std::size_t bytes = core::gcode_text_room(commands);
    // Outside these limits the room stays as default-made, and machine_code_dict takes the text
    // and maps from the MachineCode. The lower limit is the one from which text_str uses the pool.
    if (bytes < k_text_room_from || bytes > static_cast<std::size_t>(PY_SSIZE_T_MAX) / 2) return out;
    out.text = bind::own(PyUnicode_New(static_cast<Py_ssize_t>(bytes), 127));
    // The room holds bare pointers into out.text and out.ranges, so the OutputRoom must outlive
    // the encoder's writing.
    out.room.data = static_cast<char*>(PyUnicode_DATA(out.text.get()));
    out.room.size = bytes;
    advise_huge_pages(out.room.data, bytes);
    // Packed, a range is its two little-endian int32 in order: the layout of OpLineRange here.
    if constexpr (std::endian::native == std::endian::little && sizeof(core::OpLineRange) == 8 &&
                  offsetof(core::OpLineRange, count) == 4) {
        // Keeps every command index within int32, as the owner map requires. Without this
        // bytearray the ranges are packed from the MachineCode later.
        if (commands < (std::size_t{1} << 31)) {
            std::uint8_t* p = nullptr;
            out.ranges = new_bytearray(8 * commands, &p);
            // The encoder writes OpLineRange objects straight into the bytearray, which needs
            // their alignment. If the address does not fit, the bytearray is dropped and only the
            // text room is offered.
            if (reinterpret_cast<std::uintptr_t>(p) % alignof(core::OpLineRange) == 0)
                out.room.ranges = reinterpret_cast<core::OpLineRange*>(p);
            else
                out.ranges = bind::Ref();
        }
    }
    return out;
}

// For output made without a room: text and both maps come from `code`.
bind::Ref machine_code_dict(const core::MachineCode& code) { return machine_code_dict(code, OutputRoom{}); }

bind::Ref machine_code_dict(const core::MachineCode& code, OutputRoom out) {
    bind::Ref ranges, owners;
    // The ranges and the text are settled separately: either can come from the room while the
    // other comes from `code`.
    if (out.room.ranges) {
        // The length of the bytearray gives the command count: 80 bytes are 10 commands.
        const std::size_t n = static_cast<std::size_t>(PyByteArray_GET_SIZE(out.ranges.get())) / 8;
        if (!core::line_maps_fit_int32(out.room.lines, n)) bind::raise(PyExc_OverflowError, k_overflow);
        const std::span<const core::OpLineRange> spans(out.room.ranges, n);
        const std::size_t lines = out.room.lines;
        std::uint8_t* p = nullptr;
        // The owners are derived from the ranges rather than read from `code`. The buffer starts
        // unset, so the pieces together have to fill all 4 * lines bytes.
        owners = new_bytearray(4 * lines, &p);
        // The choice goes by the number of commands, not lines, because the pieces split the
        // ranges; each piece writes into the one owner buffer starting at p.
        if (n < k_pool_pack_from) core::pack_owners_of_ranges(spans, 0, n, lines, p);
        else over_pieces_without_gil(n, [&](std::size_t from, std::size_t to) {
            core::pack_owners_of_ranges(spans, from, to, lines, p);
        }, k_pack_piece);
        // The bytearray that the encoder filled becomes the dict's value as it is, without a copy.
        ranges = std::move(out.ranges);
    } else {
        check_fits(code);
    }
    bind::Ref d = bind::own(PyDict_New());
    // `used` is set when the text was written into the room, and only then is code.text passed
    // over.
    bind::Ref text = out.room.used ? room_text(std::move(out.text), *out.room.used, out.room.ascii) : text_str(code.text);
    // Frees a room that was not used before the maps below are allocated, so that the large
    // buffers do not exist together.
    out.text = bind::Ref();
    if (!ranges) ranges = ranges_bytes(code);
    if (!owners) owners = owners_bytes(code);
    // The dict takes its own reference to each value; the local Refs give theirs up on return.
    bind::check_status(PyDict_SetItemString(d.get(), "text", text.get()));
    bind::check_status(PyDict_SetItemString(d.get(), "op_to_machine_code", ranges.get()));
    bind::check_status(PyDict_SetItemString(d.get(), "machine_code_to_op", owners.get()));
    return d;
}

std::unique_ptr<core::Encoder> PyEncoder::into_core() const {
    // Needs the interpreter lock, since it reads Python objects. The spec's type is tested here
    // for the first time, and the chosen core encoder is built from the spec's present values.
    PyObject* s = spec.get();
    if (bind::is_instance<PyGcodeSpec>(s)) {
        const PyGcodeSpec& g = bind::value_of<PyGcodeSpec>(s);
        // The shared hold lasts until the GcodeSpec has been built from the dialect.
        const bind::Shared<core::GcodeDialectSpec> dialect(g.dialect.get());
        return std::make_unique<core::GcodeSpecEncoder>(core::GcodeSpec{*dialect, g.context_json});
    }
    if (bind::is_instance<core::VertexSpec>(s))
        return std::make_unique<core::VertexSpecEncoder>(bind::value_of<core::VertexSpec>(s));
    if (bind::is_instance<PySceneSpec>(s))
        return std::make_unique<core::SceneSpecEncoder>(core_scene_spec(bind::value_of<PySceneSpec>(s)));
    if (bind::is_instance<core::TextureSpec>(s))
        return std::make_unique<core::TextureSpecEncoder>(bind::value_of<core::TextureSpec>(s));
    if (bind::is_instance<core::ViewSpec>(s))  // immutable: the LUTs were checked when it was made
        return std::make_unique<core::ViewSpecEncoder>(bind::value_of<core::ViewSpec>(s));
    if (bind::is_instance<PyPythonEncoderSpec>(s)) {
        const PyPythonEncoderSpec& p = bind::value_of<PyPythonEncoderSpec>(s);
        // The callable is passed on as a counted reference, so the encoder can outlive the spec
        // object.
        return std::make_unique<PythonEncoder>(p.callable, p.name);
    }
    // Reached only when no spec class matched; the message names the type by its __qualname__.
    bind::raise(PyExc_TypeError, "Unknown encoder spec type: " + qualified_type_name(s));
}

PythonEncoder::~PythonEncoder() {
    // The last reference to the callable may go on a worker thread.
    if (!callable_ || !Py_IsInitialized()) {
        (void)callable_.release();
        return;
    }
    bind::AcquireGil gil;
    // Emptied here, while `gil` is held. Left to the member's own destructor it would go after the
    // body, when the lock has already been given back.
    callable_ = bind::Ref();
}

std::expected<core::EncodeOutput, std::string> PythonEncoder::encode(
    const ::kelvane::ops::Ops& ops, const ::kelvane::ops::callbacks::Callbacks& callbacks) const {
    // The order of the locals matters: `result` is declared after `gil`, so it is destroyed first,
    // with the lock still held.
    const std::string name = name_;
    bind::AcquireGil gil;
    // Asked once, after the possible wait for the lock and before the callable starts; nothing in
    // this function interrupts a callable that is running.
    if (callbacks.is_cancelled()) return std::unexpected(std::string("cancelled"));
    callbacks.report_progress(0.0, name + ": encode");
    bind::Ref result;
    try {
        bind::Ref py_ops = ops::new_ops(ops);  // shares the command buffer
        PyObject* r = PyObject_CallOneArg(callable_.get(), py_ops.get());
        // Errors of the callable become the error text and do not stay pending on this worker
        // thread.
        if (!r) return std::unexpected(fetch_exception_text());
        result = bind::Ref::steal(r);
    } catch (const bind::Error&) {
        // A bind::Error means that a Python exception is pending, for instance from making the Ops
        // object; it is reported in the same way.
        return std::unexpected(fetch_exception_text());
    }
    if (!bind::is_instance<PyEncodeOutput>(result.get()))
        return std::unexpected(std::string("Python encoder callable must return an EncodeOutput instance"));
    // Copied because the Python object, and with it the shared const value, may still be in use
    // elsewhere, while the caller receives a value of its own.
    core::EncodeOutput copy = *bind::value_of<PyEncodeOutput>(result.get()).value;
    callbacks.report_progress(1.0, name + ": done");
    return copy;
}

void add_encode_output(bind::Module& m) {
    // No init is registered here: objects come from the MachineCode class method or from
    // wrap_output.
    bind::Class<PyEncodeOutput> c(
        "kelvane.ops.convert.EncodeOutput",
        "Result of an encoder: G-code with its line maps, vertex arrays, a power\n"
        "texture, a rendered view or a compiled 3D scene.\n\n"
        "Only the MachineCode variant can be made from Python, with the class\n"
        "method MachineCode(text, op_to_machine_code, machine_code_to_op).");
    c.class_method<machine_code_ctor>(
         "MachineCode($cls, text, op_to_machine_code, machine_code_to_op)\n--\n\n"
         "Build a MachineCode output.\n\n"
         ":param text: The G-code text.\n"
         ":param op_to_machine_code: A list of (start, count) int32 pairs, one per\n"
         "    command, or a bytearray of little-endian int32 pairs (8 bytes each).\n"
         ":param machine_code_to_op: A list of int32 owners, one per line, or a\n"
         "    bytearray of little-endian int32 values (4 bytes each); every\n"
         "    negative value becomes -1.")
        .property("variant", &get_variant, nullptr,
                  "The variant name: \"MachineCode\", \"VertexArrays\", \"Texture\", \"View\" or \"Scene\".")
        .property("text", &get_text, nullptr, "The G-code text (MachineCode), else None.")
        .property("op_to_machine_code", &get_ranges, nullptr,
                  "Per-command line ranges (MachineCode), else None.\n\n"
                  "A new bytearray, 8 bytes per command: start and count as little-endian\n"
                  "int32. Decode with ``np.frombuffer(ba, dtype=np.int32).reshape(-1, 2)``;\n"
                  "a bytearray avoids one Python object per entry.")
        .property("machine_code_to_op", &get_owners, nullptr,
                  "Per-line owning command (MachineCode), else None.\n\n"
                  "A new bytearray, 4 bytes per line: the command index as a little-endian\n"
                  "int32, -1 for none. Decode with ``np.frombuffer(ba, dtype=np.int32)``;\n"
                  "a bytearray avoids one Python object per entry.")
        .property("repr", &get_repr_text, nullptr,
                  "\"<VertexArrays>\" for vertex arrays, \"groups={}, layers={}\" for a scene,\n"
                  "else None.")
        .property("power_texture", &get_power_texture, nullptr,
                  "A copy of the power map as bytes (Texture), else None: one byte per\n"
                  "pixel, row-major, row 0 at the top.")
        .property("width_px", &get_width, nullptr, "Texture width in pixels (Texture), else None.")
        .property("height_px", &get_height, nullptr, "Texture height in pixels (Texture), else None.")
        .slot(Py_tp_repr, reinterpret_cast<void*>(&output_repr))
        .unhashable();
    // Comes last, after the methods, properties and slots have been added to the class.
    c.finish(m, "EncodeOutput");
}

void add_encoder_classes(bind::Module& m) {
    // Passed to both the class and its init, so the two texts cannot drift apart.
    constexpr const char* encoder_doc =
        "Encoder(spec)\n--\n\n"
        "Python-visible wrapper around an encoder spec.\n\n"
        "`spec` is an instance of one of the encoder spec classes of this module\n"
        "(for example GcodeSpec); callers that drive the encoder interface hold an\n"
        "Encoder instance."
        "\n\n:param spec: An encoder spec (GcodeSpec, PythonEncoder, ...).";
    bind::Class<PyEncoder> enc("kelvane.ops.convert.Encoder", encoder_doc);
    // The gc pair is needed because the spec is an arbitrary Python object that may refer back to
    // this Encoder. The same holds for the dialect and the callable below.
    enc.init<make_encoder>(encoder_doc)
        .slot(Py_tp_repr, reinterpret_cast<void*>(&encoder_repr))
        .gc(&visit_ref<PyEncoder, &PyEncoder::spec>, &clear_ref<PyEncoder, &PyEncoder::spec>);
    enc.finish(m, "Encoder");

    constexpr const char* gcode_doc = "GcodeSpec(dialect, context_json)\n--\n\nParameters for the G-code encoder."
        "\n\n:param dialect: A GcodeDialectSpec.\n"
        ":param context_json: JSON text of the values the templates may read (machine, job, ...).";
    bind::Class<PyGcodeSpec> gcode("kelvane.ops.convert.GcodeSpec", gcode_doc, {.subclassable = true});
    gcode.init<make_gcode_spec>(gcode_doc)
        .gc(&visit_ref<PyGcodeSpec, &PyGcodeSpec::dialect>, &clear_ref<PyGcodeSpec, &PyGcodeSpec::dialect>);
    gcode.finish(m, "GcodeSpec");

    add_vertex_spec(m);
    add_scene_spec_classes(m);
    add_texture_spec(m);
    add_view_spec(m);

    constexpr const char* python_doc =
        "PythonEncoder(callable, name)\n--\n\n"
        "Python-side constructor of the engine's PythonEncoder.\n\n"
        "It wraps a Python callable that takes an Ops and returns an EncodeOutput,\n"
        "so that the callable can be driven through the engine's encoder stage; the\n"
        "callable runs under the interpreter lock on a worker thread."
        "\n\n:param callable: Python callable taking an Ops and returning an EncodeOutput.\n"
        ":param name: The encoder's name.";
    // Subclassable like GcodeSpec, while Encoder does not ask for it.
    bind::Class<PyPythonEncoderSpec> python("kelvane.ops.convert.PythonEncoder", python_doc, {.subclassable = true});
    python.init<make_python_encoder>(python_doc)
        .slot(Py_tp_repr, reinterpret_cast<void*>(&python_encoder_repr))
        .gc(&visit_ref<PyPythonEncoderSpec, &PyPythonEncoderSpec::callable>,
            &clear_ref<PyPythonEncoderSpec, &PyPythonEncoderSpec::callable>);
    python.finish(m, "PythonEncoder");
}

}  // namespace kelvane::python::ops::convert
