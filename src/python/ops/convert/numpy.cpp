// The array form of kelvane.ops.Ops (to_numpy_arrays, from_numpy_arrays).
//
// Both directions make one pass over the commands through NumPy's C API.  Arrays of the expected kinds
// (integer dtypes for codes, maps and index rows, integer or floating dtypes for float data, one-byte
// dtypes for power bytes) are read in place through their strides; any other input takes the general
// road of item access, `tolist` and `tobytes`, so both roads accept and refuse the same inputs with the
// same exception classes.  Every float value passes through a 32-bit float, as the arrays hold.
#include "python/ops/convert/numpy.hpp"

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "python/bind/numpy.hpp"
#include "python/bind/registry.hpp"
#include "python/ops/convert/dict.hpp"
#include "python/ops/ops.hpp"

namespace kelvane::python::ops {
namespace {

using bind::Ref;
using core::CommandType;
using core::OpTag;

// The ceiling for each position, row number and byte offset of the array form, since the maps and
// index rows are signed 32-bit arrays.
constexpr std::int64_t k_int32_max = std::numeric_limits<std::int32_t>::max();

[[noreturn]] void raise_missing(const char* key) { bind::raise(PyExc_KeyError, std::string("missing '") + key + "'"); }

// Used by the in-place readers, which have to do the bounds check that item access on the array
// would do itself. With 5 rows, index 5 is the first refused.
[[noreturn]] void raise_out_of_bounds(std::int64_t index, std::int64_t size) {
    bind::raise(PyExc_IndexError, "index " + std::to_string(index) + " is out of bounds for axis 0 with size " +
                                      std::to_string(size));
}

// Shared by checked_int32 and read_int, so a value too wide for either target raises one and the
// same OverflowError.
[[noreturn]] void raise_int_range() {
    bind::raise(PyExc_OverflowError, "out of range integral type conversion attempted");
}

// The range is tested before the cast because narrowing would wrap: 4294967296 would turn into 0
// and quietly select row 0.
std::int32_t checked_int32(std::int64_t v) {
    if (v < std::numeric_limits<std::int32_t>::min() || v > k_int32_max) raise_int_range();
    return static_cast<std::int32_t>(v);
}

// o.name() for a value of the array form read under `key`.  A value without the method is no array: a
// TypeError naming the argument and the key, not the AttributeError of the lookup.
Ref call_method(PyObject* o, const char* name, const char* key) {
    // Only a failed attribute lookup is turned into the TypeError; an exception of another class,
    // such as one raised inside a property, goes on to the caller unchanged.
    PyObject* method = PyObject_GetAttr(o, bind::Registry::name(name));
    if (!method) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw bind::Error{};
        PyErr_Clear();
        bind::raise_format(PyExc_TypeError, "argument 'arrays': '%s' must be a numpy array, not '%s'", key,
                           Py_TYPE(o)->tp_name);
    }
    const Ref bound = Ref::steal(method);
    return bind::own(PyObject_CallNoArgs(bound.get()));
}

// ---- writing ------------------------------------------------------------------------------------

// A read-only uint8 array over the UTF-8 bytes of json.dumps(obj).
Ref json_bytes(PyObject* dumps, PyObject* obj) {
    // The array does not copy the bytes object but keeps a reference to it as its base, so the
    // local Ref may go at return. It is read-only because bytes are immutable, and the -1 takes
    // the whole buffer.
    const Ref text = bind::own(PyObject_CallOneArg(dumps, obj));
    const Ref bytes = bind::own(PyUnicode_AsUTF8String(text.get()));
    return bind::own(PyArray_FromBuffer(bytes.get(), PyArray_DescrFromType(NPY_UINT8), -1, 0));
}

// Position m in decimal without leading zeros, so 12 gives "12". This is the one spelling
// json_entries accepts when the entry is read back.
Ref index_key(std::size_t m) { return bind::own(PyUnicode_FromFormat("%zu", m)); }

// ---- reading ------------------------------------------------------------------------------------

bool is_integer_type(int t) {
    // LONG and LONGLONG are separate type numbers even where both are 64 bits wide, so both are
    // listed. Bool is not, which sends a bool map down the general road.
    switch (t) {
        case NPY_BYTE: case NPY_UBYTE: case NPY_SHORT: case NPY_USHORT: case NPY_INT: case NPY_UINT:
        case NPY_LONG: case NPY_ULONG: case NPY_LONGLONG: case NPY_ULONGLONG: return true;
        default: return false;
    }
}
// Half and long double arrays are not listed either; their rows are read through `tolist`.
bool is_float_type(int t) { return t == NPY_FLOAT || t == NPY_DOUBLE; }

// f(T{}) with the element type of an integer or float type number.
template <class F>
decltype(auto) dispatch(int t, F&& f) {
    // The argument passed to f carries only its type. The caller must have checked `t` with
    // is_integer_type or is_float_type first, because any number not listed here is treated as
    // double.
    switch (t) {
        case NPY_BYTE: return f(npy_byte{});
        case NPY_UBYTE: return f(npy_ubyte{});
        case NPY_SHORT: return f(npy_short{});
        case NPY_USHORT: return f(npy_ushort{});
        case NPY_INT: return f(npy_int{});
        case NPY_UINT: return f(npy_uint{});
        case NPY_LONG: return f(npy_long{});
        case NPY_ULONG: return f(npy_ulong{});
        case NPY_LONGLONG: return f(npy_longlong{});
        case NPY_ULONGLONG: return f(npy_ulonglong{});
        case NPY_FLOAT: return f(npy_float{});
        default: return f(npy_double{});
    }
}

// An integer element as int64; an unsigned value above the int64 range raises as the general road does.
std::int64_t read_int(int t, const char* p) {
    // Called only with type numbers that passed is_integer_type. The element is copied out with
    // memcpy because a strided array may hold it at an unaligned address.
    return dispatch(t, [&](auto tag) -> std::int64_t {
        using T = decltype(tag);
        T v;
        std::memcpy(&v, p, sizeof v);
        // Narrower unsigned types fit in int64 whatever their value, so the test exists only for
        // 8-byte ones. There 9223372036854775808 would otherwise come out negative.
        if constexpr (std::is_unsigned_v<T> && sizeof(T) == 8) {
            if (v > static_cast<T>(std::numeric_limits<std::int64_t>::max())) raise_int_range();
        }
        return static_cast<std::int64_t>(v);
    });
}

// The general road's counterpart of the cast in Table::floats: 0.1 comes out as about 0.100000001,
// just as if a float32 array had held it.
double py_f32(PyObject* o) { return static_cast<double>(static_cast<float>(bind::to_double(o))); }

// The values of one row, read through `tolist`: a sequence of at least `need` items.
Ref row_list(PyObject* table, std::int64_t k, const char* key, std::size_t need) {
    // Values past `need` are ignored, so a wider row is accepted. The items are borrowed from the
    // returned sequence, and the caller has to keep the Ref while it reads them.
    const Ref index = bind::own(PyLong_FromLongLong(k));
    const Ref item = bind::own(PyObject_GetItem(table, index.get()));
    const Ref list = call_method(item.get(), "tolist", key);
    bind::check_sequence(list.get());
    Ref fast = bind::own(PySequence_Fast(list.get(), "expected a sequence"));
    const auto got = static_cast<std::size_t>(PySequence_Fast_GET_SIZE(fast.get()));
    if (got < need)
        bind::raise(PyExc_ValueError, "'" + std::string(key) + "' row " + std::to_string(k) + " has " +
                                          std::to_string(got) + " values, needs " + std::to_string(need));
    return fast;
}

// One array of the form, read in place when it has the expected kind.
class Table {
public:
    // Ints serves the maps and the scan index rows, Numbers the endpoints and curve data, Bytes
    // the scan power values.
    enum class Kind { Ints, Numbers, Bytes };

    // An object of another kind is not refused here. The constructor returns with `direct_` null,
    // and each reader then goes through Python item access, where any error is raised at the first
    // read that needs the value.
    Table(Ref obj, const char* key, Kind kind, int ndim) : obj_(std::move(obj)), key_(key) {
        if (!PyArray_Check(obj_.get())) return;
        auto* a = reinterpret_cast<PyArrayObject*>(obj_.get());
        const int t = PyArray_TYPE(a);
        const bool ok = kind == Kind::Ints      ? is_integer_type(t)
                        : kind == Kind::Numbers ? is_integer_type(t) || is_float_type(t)
                                                : t == NPY_UBYTE || t == NPY_BYTE || t == NPY_BOOL;
        // The readers copy elements as native values, so an array in foreign byte order has to be
        // excluded along with a wrong dtype or dimension count.
        if (!ok || PyArray_NDIM(a) != ndim || !PyArray_ISNOTSWAPPED(a)) return;
        // Reading another array's items can run Python code; this one must not be resized meanwhile.
        pin_ = bind::pin_buffer(obj_.get());
        direct_ = a;
        type_ = t;
        rows_ = PyArray_DIM(a, 0);
        // A one-dimensional array counts as one column with a zero column stride, which lets at(i,
        // 0) serve both shapes.
        cols_ = ndim == 2 ? PyArray_DIM(a, 1) : 1;
        stride0_ = PyArray_STRIDE(a, 0);
        stride1_ = ndim == 2 ? PyArray_STRIDE(a, 1) : 0;
    }

    // Entry p of a one-dimensional map as a signed 32-bit integer (p >= 0).
    std::int32_t map_entry(std::int64_t p) const {
        // Callers pass the command's position, so a map shorter than `types` raises IndexError
        // here instead of reading past its end.
        if (direct_) {
            if (p >= rows_) raise_out_of_bounds(p, rows_);
            return checked_int32(read_int(type_, at(p, 0)));
        }
        const Ref index = bind::own(PyLong_FromLongLong(p));
        const Ref item = bind::own(PyObject_GetItem(obj_.get(), index.get()));
        return bind::Converter<std::int32_t>::convert(item.get());
    }

    // The first `need` values of row k (k >= 0) through 32-bit floats.
    template <std::size_t need>
    std::array<double, need> floats(std::int64_t k) const {
        // Both roads fill the same fixed-size array, and columns past `need` are left unread. That
        // lets a quadratic curve take three values from a six-column row.
        std::array<double, need> out{};
        if (direct_) {
            // The row and column check has to come before any address is formed, as the loop below
            // does no checking of its own.
            check_row(k, need);
            const char* row = at(k, 0);
            dispatch(type_, [&](auto tag) {
                using T = decltype(tag);
                for (std::size_t j = 0; j < need; ++j) {
                    T v;
                    std::memcpy(&v, row + static_cast<npy_intp>(j) * stride1_, sizeof v);
                    // Going through double first matches the general road, where the value is a
                    // Python float before it is narrowed. An integer 16777217 becomes 16777216,
                    // the nearest 32-bit float.
                    out[j] = static_cast<double>(static_cast<float>(static_cast<double>(v)));
                }
            });
            return out;
        }
        const Ref fast = row_list(obj_.get(), k, key_, need);
        for (std::size_t j = 0; j < need; ++j) out[j] = py_f32(PySequence_Fast_GET_ITEM(fast.get(), j));
        return out;
    }

    // The first two values of row k as integers.
    std::array<std::int64_t, 2> offsets(std::int64_t k) const {
        // The values stay 64-bit here; the caller checks their sign and order before using them as
        // a byte range.
        if (direct_) {
            check_row(k, 2);
            return {read_int(type_, at(k, 0)), read_int(type_, at(k, 1))};
        }
        const Ref fast = row_list(obj_.get(), k, key_, 2);
        return {bind::Converter<std::int64_t>::convert(PySequence_Fast_GET_ITEM(fast.get(), 0)),
                bind::Converter<std::int64_t>::convert(PySequence_Fast_GET_ITEM(fast.get(), 1))};
    }

    // tobytes of the array indexed by the positions [start, end) (0 <= start <= end).
    core::PowerValues bytes(std::int64_t start, std::int64_t end) const {
        if (direct_) {
            // The error names the first position that does not exist: with 10 bytes, [8, 12)
            // reports index 10 and [15, 20) reports 15. Testing before the allocation also keeps
            // an absurd end offset from requesting that much memory.
            if (end > rows_) raise_out_of_bounds(std::max(start, static_cast<std::int64_t>(rows_)), rows_);
            std::vector<std::uint8_t> out(static_cast<std::size_t>(end - start));
            // The byte is copied as a bit pattern, not converted: a signed -1 arrives as 255 and a
            // bool True as 1.
            for (std::int64_t i = start; i < end; ++i) std::memcpy(&out[static_cast<std::size_t>(i - start)], at(i, 0), 1);
            return core::PowerValues::copy_of(out);
        }
        // A list of positions is used instead of a slice because NumPy cuts a slice short at the
        // end of the array, while an index list with a position past the end raises IndexError.
        const Ref positions = bind::own(PyList_New(end - start));
        // PyList_SET_ITEM takes over the reference, hence the release().
        for (std::int64_t i = start; i < end; ++i)
            PyList_SET_ITEM(positions.get(), i - start, bind::own(PyLong_FromLongLong(i)).release());
        const Ref picked = bind::own(PyObject_GetItem(obj_.get(), positions.get()));
        const Ref raw = call_method(picked.get(), "tobytes", key_);
        char* data = nullptr;
        Py_ssize_t size = 0;
        bind::check_status(PyBytes_AsStringAndSize(raw.get(), &data, &size));
        // `data` points into the bytes object held by `raw`, so the copy must be made before this
        // function returns.
        return core::PowerValues::copy_of({reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size)});
    }

    const char* key() const { return key_; }

private:
    // Strides are signed byte counts, so reversed and sliced views work unchanged. In a packed
    // float32 table of three columns the strides are 12 and 4, and element (2, 1) lies at byte 28.
    const char* at(npy_intp i, npy_intp j) const {
        return PyArray_BYTES(direct_) + i * stride0_ + j * stride1_;
    }
    // A negative k is not caught here. Callers pass either a command position or a row that has
    // been through checked_row, and a new caller must do the same.
    void check_row(std::int64_t k, std::size_t need) const {
        if (k >= rows_) raise_out_of_bounds(k, rows_);
        if (static_cast<std::size_t>(cols_) < need)
            bind::raise(PyExc_ValueError, "'" + std::string(key_) + "' row " + std::to_string(k) + " has " +
                                              std::to_string(cols_) + " values, needs " + std::to_string(need));
    }

    Ref obj_;  // held: the general road runs Python code
    // Declared after `obj_` so that it is destroyed first: the pin is released while the array is
    // still referenced.
    Ref pin_;
    const char* key_;
    // Null means the general road. Otherwise it is a view of `obj_`, and the type, sizes and
    // strides below are valid.
    PyArrayObject* direct_ = nullptr;
    int type_ = 0;
    npy_intp rows_ = 0, cols_ = 0, stride0_ = 0, stride1_ = 0;
};

// A missing key gives a null Ref, told apart from a failed lookup by the pending exception. The
// borrowed result is turned into an owned one because later reads can run Python code that changes
// the dict.
Ref lookup(PyObject* d, const char* key) {
    PyObject* v = PyDict_GetItemWithError(d, bind::Registry::name(key));
    if (!v && PyErr_Occurred()) throw bind::Error{};
    return Ref::borrow(v);
}

Ref require(PyObject* d, const char* key) {
    Ref v = lookup(d, key);
    if (!v) raise_missing(key);
    return v;
}

// The number of codes decides how many commands are read. The codes are copied out whole, so
// Python code run by later reads cannot alter them. They are checked against int32 only; whether
// one names a command is tested in the main loop, since a position with a state entry never uses
// its code.
std::vector<std::int32_t> read_codes(PyObject* types) {
    if (PyArray_Check(types)) {
        auto* a = reinterpret_cast<PyArrayObject*>(types);
        if (PyArray_NDIM(a) == 1 && is_integer_type(PyArray_TYPE(a)) && PyArray_ISNOTSWAPPED(a)) {
            const npy_intp n = PyArray_DIM(a, 0), s = PyArray_STRIDE(a, 0);
            std::vector<std::int32_t> out(static_cast<std::size_t>(n));
            const char* p = PyArray_BYTES(a);
            for (npy_intp i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = checked_int32(read_int(PyArray_TYPE(a), p + i * s));
            return out;
        }
    }
    // Arrays of another dtype, shape or byte order come here, as does any other object with a
    // `tolist` method.
    const Ref list = call_method(types, "tolist", "types");
    return bind::Converter<bind::Seq<std::int32_t>>::convert(list.get());
}

// The entries of a JSON byte array by command position: a position's entry is the value whose name is
// the position in decimal (names of any other form, or at or past `n`, name no position).  The parsed
// object's items are kept in `holder`.  Empty when the key is missing or the bytes are empty.
std::vector<PyObject*> json_entries(PyObject* arrays, const char* key, std::size_t n, Ref& holder) {
    // The result is either empty or exactly `n` long, so callers must test empty() before indexing
    // it by position.
    const Ref array = lookup(arrays, key);
    if (!array) return {};
    const Ref raw = call_method(array.get(), "tobytes", key);
    char* data = nullptr;
    Py_ssize_t size = 0;
    bind::check_status(PyBytes_AsStringAndSize(raw.get(), &data, &size));
    if (size == 0) return {};
    // A null error mode means strict decoding: one malformed sequence fails the whole text.
    Ref text = Ref::steal(PyUnicode_DecodeUTF8(data, size, nullptr));
    if (!text) {
        // The decoder's own description, as a plain ValueError.
        PyObject *type, *value, *tb;
        PyErr_Fetch(&type, &value, &tb);
        const Ref t = Ref::steal(type), v = Ref::steal(value), b = Ref::steal(tb);
        const Ref message = v ? Ref::steal(PyObject_Str(v.get())) : Ref();
        if (!message) throw bind::Error{};
        PyErr_SetObject(PyExc_ValueError, message.get());
        throw bind::Error{};
    }
    const Ref json = bind::own(PyImport_ImportModule("json"));
    const Ref loads = bind::own(PyObject_GetAttrString(json.get(), "loads"));
    const Ref loaded = bind::own(PyObject_CallOneArg(loads.get(), text.get()));
    if (!PyDict_Check(loaded.get())) bind::raise_not_instance(loaded.get(), "dict");
    // The walk reads a snapshot of the items, which `holder` keeps (with every value) for the caller.
    holder = bind::own(PyDict_Items(loaded.get()));
    // The pointers are borrowed from `holder` and must not outlive it. Null marks a position
    // without an entry; a JSON null is a non-null pointer to None, which the caller then refuses
    // as not a dict.
    std::vector<PyObject*> out(n, nullptr);
    bind::for_each_item(holder.get(), [&](PyObject* pair) {
        PyObject* k = PyTuple_GET_ITEM(pair, 0);
        PyObject* v = PyTuple_GET_ITEM(pair, 1);
        if (!PyUnicode_Check(k)) return;
        Py_ssize_t len = 0;
        const char* s = PyUnicode_AsUTF8AndSize(k, &len);
        if (!s) throw bind::Error{};
        // At most 19 digits are taken because the largest such number, 9999999999999999999, still
        // fits in 64 unsigned bits, so the sum below cannot wrap into a valid position. Refusing
        // "07" while taking "0" leaves one spelling for each position.
        if (len == 0 || len > 19 || (len > 1 && s[0] == '0')) return;
        std::uint64_t index = 0;
        bool digits = true;
        for (Py_ssize_t i = 0; i < len && digits; ++i) {
            digits = s[i] >= '0' && s[i] <= '9';
            // For a character that is no digit this adds a meaningless amount, but `digits` is
            // then false, which ends the loop and discards the index.
            index = index * 10 + static_cast<std::uint64_t>(s[i] - '0');
        }
        if (digits && index < n) out[index] = v;
    });
    return out;
}

[[noreturn]] void raise_no_command_type(std::int32_t code) {
    bind::raise(PyExc_ValueError, "No discriminant in enum `CommandType` matches the value `" + std::to_string(code) + "`");
}

// The writer stores -1 for "no row", and Python item access would take -1 as the last row. A
// negative row therefore has to be stopped before it reaches a Table. The row is returned so that
// the call can wrap a map read.
std::int32_t checked_row(std::int32_t k, const char* map_key, std::size_t p) {
    if (k < 0)
        bind::raise(PyExc_IndexError, "negative row " + std::to_string(k) + " in '" + map_key + "' at position " +
                                          std::to_string(p));
    return k;
}

}  // namespace

// The commands are walked first to count rows and power bytes, which fixes the array sizes, and
// then again to fill them. The two switches must agree on which command uses which table: a kind
// filled below but not counted here would write past the end of its array.
Ref ops_to_numpy_arrays(const core::Ops& ops) {
    const std::span<const core::OpNode> cmds = ops.commands();
    const std::size_t n = cmds.size();
    std::size_t arcs = 0, curves = 0, scans = 0, power_bytes = 0;
    for (const core::OpNode& c : cmds) {
        switch (c.tag()) {
            case OpTag::ArcTo: ++arcs; break;
            case OpTag::BezierTo:
            // Both curve kinds share one table, so they are counted together.
            case OpTag::QuadraticBezierTo: ++curves; break;
            case OpTag::ScanTo:
                ++scans;
                power_bytes += std::get<core::ScanTo>(c.category).power_values.size();
                break;
            default: break;
        }
    }
    // Arcs, curves and scans are each at most `n`, so bounding `n` bounds their row numbers as
    // well. Bounding the power bytes covers the offsets and makes the int32 cast of a single
    // scan's size exact.
    if (n > static_cast<std::size_t>(k_int32_max) || power_bytes > static_cast<std::size_t>(k_int32_max))
        bind::raise(PyExc_OverflowError, "too many commands or power bytes for 32-bit indices");
    const auto N = static_cast<npy_intp>(n);

    std::int32_t *types, *arc_map, *bezier_map, *scan_map, *scan_index;
    float *ends, *arc_data, *bezier_data;
    std::uint8_t* scan_data;
    // Each raw pointer looks into the array held by the Ref on its left and is usable only while
    // that Ref lives.
    Ref a_types = bind::new_array<std::int32_t>({N}, &types);
    Ref a_ends = bind::new_array<float>({N, 3}, &ends);
    Ref a_arc = bind::new_array<float>({static_cast<npy_intp>(arcs), 3}, &arc_data);
    Ref a_arc_map = bind::new_array<std::int32_t>({N}, &arc_map);
    Ref a_bezier = bind::new_array<float>({static_cast<npy_intp>(curves), 6}, &bezier_data);
    Ref a_bezier_map = bind::new_array<std::int32_t>({N}, &bezier_map);
    Ref a_scan = bind::new_array<std::uint8_t>({static_cast<npy_intp>(power_bytes)}, &scan_data);
    Ref a_scan_map = bind::new_array<std::int32_t>({N}, &scan_map);
    Ref a_scan_index = bind::new_array<std::int32_t>({static_cast<npy_intp>(scans), 2}, &scan_index);

    // Created even when nothing goes into it, so the state entry of the result is present in every
    // case, as "{}" if there are no such commands.
    Ref states = bind::own(PyDict_New());
    Ref extras;  // created at the first extra-axis list
    // The next free row of the arc, curve and scan tables, and the next free byte of the power
    // data.
    std::int32_t a = 0, b = 0, s = 0, off = 0;
    for (std::size_t m = 0; m < n; ++m) {
        const core::OpNode& c = cmds[m];
        types[m] = static_cast<std::int32_t>(c.command_type());
        // Each map starts at "no row"; a command that has a row in a table overwrites its own map
        // entry below.
        arc_map[m] = bezier_map[m] = scan_map[m] = -1;
        float* e = ends + 3 * m;
        // A command that does not move is stored whole as a dict under its position. Its endpoint
        // row is only zero filler that keeps the rows aligned with positions, and the `continue`
        // means it gets no extra-axes entry.
        if (!c.is_moving()) {
            e[0] = e[1] = e[2] = 0.0f;
            const Ref k = index_key(m);
            bind::check_status(PyDict_SetItem(states.get(), k.get(), cmd_to_dict(ops, m).get()));
            continue;
        }
        e[0] = static_cast<float>(c.end.x);
        e[1] = static_cast<float>(c.end.y);
        e[2] = static_cast<float>(c.end.z);
        switch (c.tag()) {
            case OpTag::ArcTo: {
                const core::ArcData& d = *std::get<core::ArcTo>(c.category).data;
                float* r = arc_data + 3 * a;
                r[0] = static_cast<float>(d.i);
                r[1] = static_cast<float>(d.j);
                r[2] = d.clockwise ? 1.0f : 0.0f;
                // The map receives the row just written and the counter moves on: the second arc
                // gets row 1, which is floats 3 to 5 of the arc data.
                arc_map[m] = a++;
                break;
            }
            case OpTag::BezierTo: {
                const core::BezierData& d = *std::get<core::BezierTo>(c.category).data;
                float* r = bezier_data + 6 * b;
                // The first control point fills columns 0 to 2 and the second columns 3 to 5, the
                // order in which the reader passes them to bezier_to.
                const geo::Point3 pts[2] = {d.control1, d.control2};
                for (int i = 0; i < 2; ++i) {
                    r[3 * i] = static_cast<float>(pts[i].x);
                    r[3 * i + 1] = static_cast<float>(pts[i].y);
                    r[3 * i + 2] = static_cast<float>(pts[i].z);
                }
                bezier_map[m] = b++;
                break;
            }
            case OpTag::QuadraticBezierTo: {
                const geo::Point3& q = std::get<core::QuadraticBezierTo>(c.category).control;
                float* r = bezier_data + 6 * b;
                r[0] = static_cast<float>(q.x);
                r[1] = static_cast<float>(q.y);
                r[2] = static_cast<float>(q.z);
                // Filler for the second control point. The command code, not these zeros, tells
                // the reader that the curve is quadratic.
                r[3] = r[4] = r[5] = 0.0f;
                bezier_map[m] = b++;
                break;
            }
            case OpTag::ScanTo: {
                const auto& bytes = std::get<core::ScanTo>(c.category).power_values;
                const auto k = static_cast<std::int32_t>(bytes.size());
                // An empty scan may have a null data pointer, which memcpy does not allow even for
                // zero bytes. The scan still gets an index row, with equal start and end.
                if (k) std::memcpy(scan_data + off, bytes.data(), bytes.size());
                // Rows are half-open byte ranges laid end to end: scans of 3 and 2 bytes give [0,
                // 3] and [3, 5].
                scan_index[2 * s] = off;
                scan_index[2 * s + 1] = off + k;
                scan_map[m] = s++;
                off += k;
                break;
            }
            default: break;
        }
        // The test is for null, not for emptiness, so a list that exists but has no axes still
        // gets an empty dict.
        if (!c.extra_axes.is_null()) {
            if (!extras) extras = bind::own(PyDict_New());
            Ref axes = bind::own(PyDict_New());
            for (const core::AxisValue& v : c.extra_axes.span()) {
                // Axis values go into the JSON as doubles; nothing here narrows them to 32 bits as
                // the array values are.
                const Ref value = bind::own(PyFloat_FromDouble(v.value));
                bind::check_status(PyDict_SetItem(axes.get(), bind::Registry::name(v.axis.label()), value.get()));
            }
            const Ref k = index_key(m);
            bind::check_status(PyDict_SetItem(extras.get(), k.get(), axes.get()));
        }
    }

    const Ref json = bind::own(PyImport_ImportModule("json"));
    const Ref dumps = bind::own(PyObject_GetAttrString(json.get(), "dumps"));
    Ref out = bind::own(PyDict_New());
    const std::pair<const char*, const Ref*> entries[] = {
        {"types", &a_types},         {"endpoints", &a_ends},           {"arc_data", &a_arc},
        {"arc_map", &a_arc_map},     {"bezier_data", &a_bezier},       {"bezier_map", &a_bezier_map},
        {"scanline_data", &a_scan},  {"scanline_indices", &a_scan_index}, {"scanline_map", &a_scan_map},
    };
    for (const auto& [k, v] : entries) bind::check_status(PyDict_SetItem(out.get(), bind::Registry::name(k), v->get()));
    const Ref state_bytes = json_bytes(dumps.get(), states.get());
    bind::check_status(PyDict_SetItem(out.get(), bind::Registry::name("state_marker_json_bytes"), state_bytes.get()));
    // Without extra axes the key is left out altogether, which json_entries reads as no entries.
    if (extras) {
        const Ref extra_bytes = json_bytes(dumps.get(), extras.get());
        bind::check_status(PyDict_SetItem(out.get(), bind::Registry::name("extra_axes_json"), extra_bytes.get()));
    }
    return out;
}

// `types` sets the number of commands and everything else is looked up by position. The curve
// arrays and both JSON arrays may be missing; any other missing key raises KeyError before a
// command is built. If a later read fails, the exception discards the commands collected so far,
// so the caller never sees a partial result.
core::Ops ops_from_numpy_arrays(PyObject* arrays) {
    const Ref types = require(arrays, "types");
    const std::vector<std::int32_t> codes = read_codes(types.get());
    const std::size_t n = codes.size();
    core::Ops ops;

    // These keep the parsed JSON values alive. `states` and `extras` hold only borrowed pointers
    // into them, so the holders must last as long as the loop.
    Ref state_holder, extra_holder;
    const std::vector<PyObject*> states = json_entries(arrays, "state_marker_json_bytes", n, state_holder);
    const std::vector<PyObject*> extras = json_entries(arrays, "extra_axes_json", n, extra_holder);

    using Kind = Table::Kind;
    const Table endpoints(require(arrays, "endpoints"), "endpoints", Kind::Numbers, 2);
    const Table arc_data(require(arrays, "arc_data"), "arc_data", Kind::Numbers, 2);
    const Table arc_map(require(arrays, "arc_map"), "arc_map", Kind::Ints, 1);
    // Input without curve arrays is given empty ones. That is enough when no command is a curve; a
    // curve code then fails with IndexError at the map lookup.
    Ref bezier_data_obj = lookup(arrays, "bezier_data");
    if (!bezier_data_obj) {
        float* unused;
        bezier_data_obj = bind::new_array<float>({0, 6}, &unused);
    }
    Ref bezier_map_obj = lookup(arrays, "bezier_map");
    if (!bezier_map_obj) {
        std::int32_t* unused;
        bezier_map_obj = bind::new_array<std::int32_t>({0}, &unused);
    }
    const Table bezier_data(std::move(bezier_data_obj), "bezier_data", Kind::Numbers, 2);
    const Table bezier_map(std::move(bezier_map_obj), "bezier_map", Kind::Ints, 1);
    const Table scan_data(require(arrays, "scanline_data"), "scanline_data", Kind::Bytes, 1);
    const Table scan_index(require(arrays, "scanline_indices"), "scanline_indices", Kind::Ints, 2);
    const Table scan_map(require(arrays, "scanline_map"), "scanline_map", Kind::Ints, 1);

    for (std::size_t p = 0; p < n; ++p) {
        // A state entry wins over the code at the same position: the code is not even checked, and
        // the endpoint row is not read.
        if (!states.empty() && states[p]) {
            PyObject* entry = states[p];
            if (!PyDict_Check(entry)) bind::raise_not_instance(entry, "dict");
            create_and_append_command(entry, ops);
            continue;
        }
        const std::int32_t code = codes[p];
        // The range is tested before the cast to one byte, which would otherwise wrap 256 to 0 and
        // judge the wrong code.
        if (code < 0 || code > 255 || !core::is_command_code(static_cast<std::uint8_t>(code))) raise_no_command_type(code);
        const auto t = static_cast<CommandType>(code);
        // A valid code of a command that does not move says nothing without its state entry, so
        // the position is skipped and the result has fewer commands than `types` has codes.
        if (core::category(t) != core::CommandCategory::MOVING) continue;

        const auto pos = static_cast<std::int64_t>(p);
        const auto e = endpoints.floats<3>(pos);
        const geo::Point3 end{e[0], e[1], e[2]};
        // The command's values, read whole before its extra axes and before it is appended.
        std::array<double, 6> r{};
        bool clockwise = false;
        core::PowerValues powers;
        switch (t) {
            case CommandType::ARC_TO: {
                // The position selects the map entry and the map entry selects the row: the map is
                // indexed by command, the data table by arc.
                const auto row = arc_data.floats<3>(checked_row(arc_map.map_entry(pos), "arc_map", p));
                r = {row[0], row[1]};
                clockwise = row[2] != 0.0;
                break;
            }
            case CommandType::SCAN_LINE: {
                const std::int32_t k = checked_row(scan_map.map_entry(pos), "scanline_map", p);
                const auto [start, stop] = scan_index.offsets(k);
                // Table::bytes requires 0 <= start <= end, and this test and the next establish
                // it. On the general road a negative offset would count from the end of the array.
                // Equal offsets pass and give a scan without power values.
                if (start < 0 || stop < 0)
                    bind::raise(PyExc_IndexError, "negative offset " + std::to_string(std::min(start, stop)) +
                                                      " in 'scanline_indices' row " + std::to_string(k));
                if (stop < start)
                    bind::raise(PyExc_ValueError, "'scanline_indices' row " + std::to_string(k) + " ends at " +
                                                      std::to_string(stop) + " before its start " + std::to_string(start));
                powers = scan_data.bytes(start, stop);
                break;
            }
            case CommandType::BEZIER_TO:
                r = bezier_data.floats<6>(checked_row(bezier_map.map_entry(pos), "bezier_map", p));
                break;
            case CommandType::QUADRATIC_BEZIER_TO: {
                // Only three values are asked for, so a three-column table is enough for quadratic
                // curves, while the cubic case above needs six.
                const auto row = bezier_data.floats<3>(checked_row(bezier_map.map_entry(pos), "bezier_map", p));
                r = {row[0], row[1], row[2]};
                break;
            }
            default: break;
        }
        core::ExtraAxes extra;
        // `extras` is empty when the key is missing, so that test must come before the index.
        if (!extras.empty() && extras[p]) {
            PyObject* entry = extras[p];
            if (!PyDict_Check(entry)) bind::raise_not_instance(entry, "dict");
            extra = core::make_extra_axes(axis_map_from_py(entry));
        }
        switch (t) {
            case CommandType::MOVE_TO: ops.move_to(end.x, end.y, end.z, std::move(extra)); break;
            case CommandType::LINE_TO: ops.line_to(end.x, end.y, end.z, std::move(extra)); break;
            case CommandType::ARC_TO: ops.arc_to(end.x, end.y, r[0], r[1], clockwise, end.z, std::move(extra)); break;
            case CommandType::SCAN_LINE: ops.scan_to(end.x, end.y, end.z, std::move(powers), std::move(extra)); break;
            case CommandType::BEZIER_TO:
                ops.bezier_to({r[0], r[1], r[2]}, {r[3], r[4], r[5]}, end, std::move(extra));
                break;
            default: ops.quadratic_bezier_to({r[0], r[1], r[2]}, end, std::move(extra)); break;
        }
    }
    return ops;
}

namespace {

// The OpsRead temporary lives until the end of the full expression, so it covers the whole
// conversion, Python calls included.
bind::Out to_numpy_arrays(const bind::Call& a) { return ops_to_numpy_arrays(*OpsRead(a.self)); }
// The arrays are converted completely before new_ops is called, so a refused input creates no
// Python object.
bind::Out from_numpy_arrays(const bind::Call& a) { return new_ops(ops_from_numpy_arrays(a.get<bind::DictObject>(0))); }

}  // namespace

void add_array_form(OpsClass& c) {
    c.method<to_numpy_arrays>("to_numpy_arrays($self)\n--\n\nSerialize this Ops sequence to numpy arrays.")
        .class_method<from_numpy_arrays>(
            "from_numpy_arrays($cls, arrays)\n--\n\nCreate an Ops sequence from numpy arrays."
            "\n\n:param arrays: A dict of NumPy arrays as :meth:`to_numpy_arrays` makes.");
}

}  // namespace kelvane::python::ops
