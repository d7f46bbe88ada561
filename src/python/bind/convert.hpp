#pragma once
// Argument converters (Python -> engine values) and result conversions (engine values -> Python).
// A converter raises a Python exception and throws `Error`; the argument parser prefixes a TypeError
// with the argument's name.
#include <array>
#include <span>
#include <tuple>

#include "geo/types.hpp"
#include "python/bind/error.hpp"

namespace kelvane::python::bind {

template <class T>
struct Converter;  // static value_type convert(PyObject*)

// "'list' object is not an instance of 'tuple'"
[[noreturn]] void raise_not_instance(PyObject* o, const char* expected);

// ---- numbers -------------------------------------------------------------------------------

inline double to_double(PyObject* o) {
    if (PyFloat_CheckExact(o)) return PyFloat_AS_DOUBLE(o);
    double v = PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) throw Error{};
    return v;
}

template <>
struct Converter<double> {
    using value_type = double;
    static double convert(PyObject* o) { return to_double(o); }
};

template <>
struct Converter<float> {
    using value_type = float;
    static float convert(PyObject* o) { return static_cast<float>(to_double(o)); }
};

// Strict: only True/False (and NumPy booleans) are flags.
template <>
struct Converter<bool> {
    using value_type = bool;
    static bool convert(PyObject* o);
};

unsigned long long to_unsigned(PyObject* o, unsigned long long max);
long long to_signed(PyObject* o, long long min, long long max);

template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct Converter<T> {
    using value_type = T;
    static T convert(PyObject* o) {
        if constexpr (std::is_unsigned_v<T>)
            return static_cast<T>(to_unsigned(o, std::numeric_limits<T>::max()));
        else
            return static_cast<T>(to_signed(o, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
    }
};

template <>
struct Converter<std::string> {
    using value_type = std::string;
    static std::string convert(PyObject* o);
};

// Any object, borrowed for the call.
struct Object {};
template <>
struct Converter<Object> {
    using value_type = PyObject*;
    static PyObject* convert(PyObject* o) { return o; }
};

// A dict or dict subclass, borrowed for the call.
struct DictObject {};
template <>
struct Converter<DictObject> {
    using value_type = PyObject*;
    static PyObject* convert(PyObject* o) {
        if (!PyDict_Check(o)) raise_not_instance(o, "dict");
        return o;
    }
};

// ---- tuples and points ---------------------------------------------------------------------

// A Python tuple of exactly N numbers (a list is refused).
template <std::size_t N>
struct Tuple {};
void check_tuple_length(PyObject* o, std::size_t n);
template <std::size_t N>
struct Converter<Tuple<N>> {
    using value_type = std::array<double, N>;
    static value_type convert(PyObject* o) {
        check_tuple_length(o, N);
        value_type out;
        for (std::size_t i = 0; i < N; ++i) out[i] = to_double(PyTuple_GET_ITEM(o, static_cast<Py_ssize_t>(i)));
        return out;
    }
};

// The numbers that the converter Numbers reads (an array) as the aggregate T of them, in order.
template <class T, class Numbers>
struct ConvertedAs {
    using value_type = T;
    static T convert(PyObject* o) {
        return std::apply([](auto... v) { return T{v...}; }, Converter<Numbers>::convert(o));
    }
};

// A plain pair: a tuple of exactly two numbers.
struct Pair {};
template <>
struct Converter<Pair> : ConvertedAs<::kelvane::geo::Point2, Tuple<2>> {};
// A strict rectangle: a tuple of exactly four numbers.
struct RectArg {};
template <>
struct Converter<RectArg> : ConvertedAs<::kelvane::geo::Rect, Tuple<4>> {};

// A tuple of two or three numbers, or any iterable of which the first two (of at most three) are used.
struct PyPoint2D {};
template <>
struct Converter<PyPoint2D> {
    using value_type = ::kelvane::geo::Point2;
    static ::kelvane::geo::Point2 convert(PyObject* o);
};

// As PyPoint2D with z kept (0 when only two values are given).
struct PyPoint3D {};
template <>
struct Converter<PyPoint3D> {
    using value_type = ::kelvane::geo::Point3;
    static ::kelvane::geo::Point3 convert(PyObject* o);
};

// A point as PyPoint3D reads it, held as three doubles (for code that keeps points as arrays).
struct PointArray3 {};
template <>
struct Converter<PointArray3> {
    using value_type = std::array<double, 3>;
    static value_type convert(PyObject* o) {
        const ::kelvane::geo::Point3 p = Converter<PyPoint3D>::convert(o);
        return {p.x, p.y, p.z};
    }
};

// ---- sequences -----------------------------------------------------------------------------

// Refuses a str (a text is not a sequence of points); requires a sequence.
void check_sequence(PyObject* o);

// Calls f(item) on the items of `fast`, a list or tuple (what PySequence_Fast gives).  Converting an
// item can run Python code (__float__, __index__, __iter__) that empties or grows a list under the walk,
// so each item is held while f runs and the size is read again at every step: a list that shrinks ends
// the walk early, and items appended during the walk are not read.  Returns the size at the start.
template <class F>
Py_ssize_t for_each_item(PyObject* fast, F&& f) {
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(fast);
    for (Py_ssize_t i = 0; i < n && i < PySequence_Fast_GET_SIZE(fast); ++i) {
        Ref item = Ref::borrow(PySequence_Fast_GET_ITEM(fast, i));
        f(item.get());
    }
    return n;
}

// Calls f(item) on each item of any iterable (the iterator protocol), each held while f runs; the
// iterator's own error is raised.
template <class F>
void for_each_iterated(PyObject* o, F&& f) {
    Ref it = own(PyObject_GetIter(o));
    while (Ref item = Ref::steal(PyIter_Next(it.get()))) f(item.get());
    if (PyErr_Occurred()) throw Error{};
}

// Refuses (out of memory, naming the size) a copy of `items` elements of `item_bytes` each that memory
// cannot hold: a NumPy view with zero strides can stand for far more elements than it has bytes.
void check_copy_affordable(std::size_t items, std::size_t item_bytes);

// Refuses (out of memory, naming the length) a sequence other than a list or tuple whose listing by
// PySequence_Fast, `item_bytes` more for each converted item, memory cannot hold (a zero-stride NumPy
// view again).  Objects without a length pass.
void check_listing_affordable(PyObject* o, std::size_t item_bytes);

// A sequence (not a str) whose items go through Converter<Item>.
template <class Item>
struct Seq {};
template <class Item>
struct Converter<Seq<Item>> {
    using value_type = std::vector<typename Converter<Item>::value_type>;
    static value_type convert(PyObject* o) {
        check_sequence(o);
        check_listing_affordable(o, sizeof(typename value_type::value_type));
        Ref fast = own(PySequence_Fast(o, "expected a sequence"));
        value_type out;
        out.reserve(static_cast<std::size_t>(PySequence_Fast_GET_SIZE(fast.get())));
        for_each_item(fast.get(), [&](PyObject* item) { out.push_back(Converter<Item>::convert(item)); });
        return out;
    }
};

// Any iterable (the iterator protocol) whose items go through Converter<Item>; the object's length
// hint, bounded, reserves the result.
template <class Item>
struct Iterated {};
std::size_t bounded_length_hint(PyObject* o);
template <class Item>
struct Converter<Iterated<Item>> {
    using value_type = std::vector<typename Converter<Item>::value_type>;
    static value_type convert(PyObject* o) {
        value_type out;
        out.reserve(bounded_length_hint(o));
        for_each_iterated(o, [&](PyObject* item) { out.push_back(Converter<Item>::convert(item)); });
        return out;
    }
};

// ValueError "expected a sequence of length N (got n)".
[[noreturn]] void raise_sequence_length(std::size_t expected, std::size_t got);

// A sequence (not a str) of exactly N items, each through Converter<Item>; a list that a conversion
// shortens under the walk is refused with the length it reached.
template <std::size_t N, class Item = double>
struct FixedSeq {};
template <std::size_t N, class Item>
struct Converter<FixedSeq<N, Item>> {
    using value_type = std::array<typename Converter<Item>::value_type, N>;
    static value_type convert(PyObject* o) {
        check_sequence(o);
        check_listing_affordable(o, 0);
        Ref fast = own(PySequence_Fast(o, "expected a sequence"));
        const auto n = static_cast<std::size_t>(PySequence_Fast_GET_SIZE(fast.get()));
        if (n != N) raise_sequence_length(N, n);
        value_type out{};
        std::size_t k = 0;
        for_each_item(fast.get(), [&](PyObject* item) { out[k++] = Converter<Item>::convert(item); });
        if (k != N) raise_sequence_length(N, k);
        return out;
    }
};

// A point list read with PyPoint2D; a 2-D float64 array is read in place (same result, no per-row objects).
template <>
struct Converter<Seq<PyPoint2D>> {
    using value_type = std::vector<::kelvane::geo::Point2>;
    static value_type convert(PyObject* o);
};

// A point list read with PyPoint3D; a 2-D float64 array is read in one pass through its strides (same
// result: two columns give z = 0, more give their first three, fewer raise PyPoint3D's error).
template <>
struct Converter<Seq<PyPoint3D>> {
    using value_type = std::vector<::kelvane::geo::Point3>;
    static value_type convert(PyObject* o);
};

// A point list as above, read in place when it is a C-contiguous float64 N×2 array (no copy); other inputs
// are converted into an owned vector.  Valid while the call holds the GIL and the argument.
struct PointListView {};
struct PointsView {
    std::vector<::kelvane::geo::Point2> owned;
    std::span<const ::kelvane::geo::Point2> view;
    Ref pin;  // keeps a borrowed array's buffer from being resized away (numpy.hpp pin_buffer)
    operator std::span<const ::kelvane::geo::Point2>() const { return view; }
    std::size_t size() const { return view.size(); }
};
template <>
struct Converter<PointListView> {
    using value_type = PointsView;
    static PointsView convert(PyObject* o);
};

// The one strided N×k reader: the first two columns of a native float64 NumPy array of 2 dimensions, at
// least one row and at least 2 columns (the caller checks all this).  Read in place when the array is an
// aligned N×2 block of rows, otherwise copied once through its strides.
PointsView read_xy_columns(PyObject* array);

// A polygon: a 2-D float64 NumPy array (x, y from the first two columns) or an iterable of points.
struct PolygonArg {};
template <>
struct Converter<PolygonArg> {
    using value_type = ::kelvane::geo::Polygon;
    static ::kelvane::geo::Polygon convert(PyObject* o);
};

// An iterable of polygons; the first failing polygon's error passes unchanged.
struct PolygonsArg {};
template <>
struct Converter<PolygonsArg> {
    using value_type = std::vector<::kelvane::geo::Polygon>;
    static value_type convert(PyObject* o);
};

// Converts as T, but the argument parser passes T's errors unchanged instead of naming the argument.
template <class T>
struct Unnamed {};
template <class T>
struct Converter<Unnamed<T>> : Converter<T> {
    static constexpr bool names_argument = false;
};

// ---- results -------------------------------------------------------------------------------

// A null reference (an absent optional object) is None.
inline Ref to_py(Ref r) { return r ? r : Ref::borrow(Py_None); }
inline Ref to_py(double v) { return own(PyFloat_FromDouble(v)); }
inline Ref to_py(bool v) { return Ref::borrow(v ? Py_True : Py_False); }
template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
Ref to_py(T v) {
    if constexpr (std::is_unsigned_v<T>)
        return own(PyLong_FromUnsignedLongLong(v));
    else
        return own(PyLong_FromLongLong(v));
}
inline Ref to_py(const std::string& s) {
    return own(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}
inline Ref to_py(std::string_view s) {
    return own(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}
inline Ref to_py(const char* s) { return own(PyUnicode_FromString(s)); }
inline Ref none() { return Ref::borrow(Py_None); }

Ref to_py(const ::kelvane::geo::Point2& p);
Ref to_py(const ::kelvane::geo::Point3& p);
// The cyclic collector paused (when `pause` and it was running) while a long result is built of
// objects that cannot form a cycle; its state is restored whatever happens.  No Python code may run
// meanwhile.
class CollectorPause {
public:
    explicit CollectorPause(bool pause) : resume_(pause && PyGC_Disable() == 1) {}
    ~CollectorPause() {
        if (resume_) PyGC_Enable();
    }
    CollectorPause(const CollectorPause&) = delete;
    CollectorPause& operator=(const CollectorPause&) = delete;

private:
    bool resume_;
};

// Lists of point tuples (the collector paused for long ones): a coordinate equal in every bit to the same coordinate of the point before
// shares its float object (floats are immutable), so flat or axis-aligned paths allocate less.
Ref to_py(const std::vector<::kelvane::geo::Point2>& points);
Ref to_py(const std::vector<::kelvane::geo::Point3>& points);
Ref to_py(const ::kelvane::geo::Rect& r);

// Container overloads are declared first so that nested containers (a pair of arrays, an optional
// vector, ...) resolve whatever their order of definition.
template <class T>
Ref to_py(const std::optional<T>& v);
template <class A, class B>
Ref to_py(const std::pair<A, B>& p);
template <class... T>
Ref to_py(const std::tuple<T...>& t);
template <class T, std::size_t N>
Ref to_py(const std::array<T, N>& a);
template <class T>
Ref to_py(const std::vector<T>& v);

template <class T>
Ref to_py(const std::optional<T>& v) {
    return v ? to_py(*v) : none();
}

// The one builder of result lists: a new list of `to_py(item(x))` for each x of `items`, in order (x
// itself without `item`; a null reference is None).  `item` may move out of a range it is handed.
template <class R, class F>
Ref list_of(R&& items, F&& item) {
    Ref list = own(PyList_New(static_cast<Py_ssize_t>(items.size())));
    Py_ssize_t i = 0;
    for (auto&& x : items) PyList_SET_ITEM(list.get(), i++, to_py(item(x)).release());
    return list;
}
template <class R>
Ref list_of(const R& items) {
    return list_of(items, [](const auto& x) -> const auto& { return x; });
}

template <class... T>
Ref tuple_of(T&&... items) {
    Ref parts[] = {to_py(std::forward<T>(items))...};
    Ref t = own(PyTuple_New(sizeof...(T)));
    for (std::size_t i = 0; i < sizeof...(T); ++i) PyTuple_SET_ITEM(t.get(), static_cast<Py_ssize_t>(i), parts[i].release());
    return t;
}

template <class A, class B>
Ref to_py(const std::pair<A, B>& p) {
    return tuple_of(p.first, p.second);
}

template <class... T>
Ref to_py(const std::tuple<T...>& t) {
    return std::apply([](const auto&... x) { return tuple_of(x...); }, t);
}

template <class T, std::size_t N>
Ref to_py(const std::array<T, N>& a) {
    Ref t = own(PyTuple_New(static_cast<Py_ssize_t>(N)));
    for (std::size_t i = 0; i < N; ++i) PyTuple_SET_ITEM(t.get(), static_cast<Py_ssize_t>(i), to_py(a[i]).release());
    return t;
}

template <class T>
Ref to_py(const std::vector<T>& v) {
    return list_of(v);
}

// Python list of lists of (x, y) tuples.
inline Ref points_to_tuples(const std::vector<::kelvane::geo::Polygon>& polys) { return to_py(polys); }

}  // namespace kelvane::python::bind
