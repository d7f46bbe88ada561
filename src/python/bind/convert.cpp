#include "python/bind/convert.hpp"

#include "python/bind/numpy.hpp"
#include "python/bind/point_tuples.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "lib/memory.hpp"

namespace kelvane::python::bind {

void raise_not_instance(PyObject* o, const char* expected) {
    std::string msg = "'" + type_name(o) + "' object is not an instance of '" + expected + "'";
    raise(PyExc_TypeError, msg);
}

bool Converter<bool>::convert(PyObject* o) {
    if (o == Py_True) return true;
    if (o == Py_False) return false;
    const char* tn = Py_TYPE(o)->tp_name;
    if (std::strcmp(tn, "numpy.bool") == 0 || std::strcmp(tn, "numpy.bool_") == 0) {
        int r = PyObject_IsTrue(o);
        if (r < 0) throw Error{};
        return r != 0;
    }
    raise_not_instance(o, "bool");
}

unsigned long long to_unsigned(PyObject* o, unsigned long long max) {
    Ref idx = own(PyNumber_Index(o));
    if (_PyLong_Sign(idx.get()) < 0) raise(PyExc_OverflowError, "can't convert negative int to unsigned");
    unsigned long long v = PyLong_AsUnsignedLongLong(idx.get());
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw Error{};
    if (v > max) raise(PyExc_OverflowError, "out of range integral type conversion attempted");
    return v;
}

long long to_signed(PyObject* o, long long min, long long max) {
    Ref idx = own(PyNumber_Index(o));
    long long v = PyLong_AsLongLong(idx.get());
    if (v == -1 && PyErr_Occurred()) throw Error{};
    if (v < min || v > max) raise(PyExc_OverflowError, "out of range integral type conversion attempted");
    return v;
}

std::string Converter<std::string>::convert(PyObject* o) {
    if (!PyUnicode_Check(o)) raise_not_instance(o, "str");
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(o, &n);
    if (!s) throw Error{};
    return std::string(s, static_cast<std::size_t>(n));
}

void check_tuple_length(PyObject* o, std::size_t n) {
    if (!PyTuple_Check(o)) raise_not_instance(o, "tuple");
    auto got = static_cast<std::size_t>(PyTuple_GET_SIZE(o));
    if (got != n)
        raise_format(PyExc_ValueError, "expected tuple of length %zu, but got tuple of length %zu", n, got);
}

namespace {

// Reads a tuple of exactly two or three numbers; false when the object is not such a tuple.
// A tuple of the right size holding a non-number raises the interpreter's float error.
bool read_number_tuple(PyObject* o, double* out, Py_ssize_t& n) {
    if (!PyTuple_Check(o)) return false;
    n = PyTuple_GET_SIZE(o);
    if (n != 2 && n != 3) return false;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PyTuple_GET_ITEM(o, i);
        if (PyFloat_CheckExact(item)) {
            out[i] = PyFloat_AS_DOUBLE(item);
            continue;
        }
        double v = PyFloat_AsDouble(item);
        if (v == -1.0 && PyErr_Occurred()) {
            // Not a tuple of numbers: let the caller try the next form.
            PyErr_Clear();
            return false;
        }
        out[i] = v;
    }
    return true;
}

// Iterates at most three items as floats; returns how many were read.
Py_ssize_t read_iterable_point(PyObject* o, double* out) {
    Ref it = own(PyObject_GetIter(o));
    Py_ssize_t n = 0;
    while (n < 3) {
        PyObject* raw = PyIter_Next(it.get());
        if (!raw) {
            if (PyErr_Occurred()) throw Error{};
            break;
        }
        Ref item = Ref::steal(raw);
        out[n++] = to_double(item.get());
    }
    if (n < 2) raise(PyExc_ValueError, "expected a sequence of 2 or 3 floats");
    return n;
}

}  // namespace

geo::Point2 Converter<PyPoint2D>::convert(PyObject* o) {
    double v[3];
    Py_ssize_t n = 0;
    if (read_number_tuple(o, v, n)) return {v[0], v[1]};
    read_iterable_point(o, v);
    return {v[0], v[1]};
}

geo::Point3 Converter<PyPoint3D>::convert(PyObject* o) {
    double v[3];
    Py_ssize_t n = 0;
    if (read_number_tuple(o, v, n)) return n == 3 ? geo::Point3{v[0], v[1], v[2]} : geo::Point3{v[0], v[1], 0.0};
    n = read_iterable_point(o, v);
    return n == 3 ? geo::Point3{v[0], v[1], v[2]} : geo::Point3{v[0], v[1], 0.0};
}

void raise_sequence_length(std::size_t expected, std::size_t got) {
    raise_format(PyExc_ValueError, "expected a sequence of length %zu (got %zu)", expected, got);
}

void check_sequence(PyObject* o) {
    if (PyUnicode_Check(o)) raise(PyExc_TypeError, "expected a sequence, not str");
    if (!PySequence_Check(o)) raise_not_instance(o, "Sequence");
}

void check_copy_affordable(std::size_t items, std::size_t item_bytes) {
    if (item_bytes == 0 || (items <= SIZE_MAX / item_bytes && can_afford(items * item_bytes))) return;
    throw OutOfMemory("a copy of " + std::to_string(items) + " array elements of " + std::to_string(item_bytes) +
                      " bytes is more than memory holds");
}

// A hint is not a promise: the reservation stops at 2^20 items.
std::size_t bounded_length_hint(PyObject* o) {
    const Py_ssize_t hint = PyObject_LengthHint(o, 0);
    if (hint < 0) {
        PyErr_Clear();
        return 0;
    }
    return std::min(static_cast<std::size_t>(hint), std::size_t{1} << 20);
}

void check_listing_affordable(PyObject* o, std::size_t item_bytes) {
    if (PyList_Check(o) || PyTuple_Check(o)) return;
    const Py_ssize_t n = PyObject_Size(o);
    if (n < 0) {
        PyErr_Clear();
        return;
    }
    const std::size_t per_item = sizeof(PyObject*) + item_bytes;
    const auto items = static_cast<std::size_t>(n);
    if (items <= SIZE_MAX / per_item && can_afford(items * per_item)) return;
    throw OutOfMemory("a sequence of " + std::to_string(items) + " items is more than memory holds");
}

namespace {

// Reads the first two columns of a 2-D float64 array through its strides; false for other arrays.
bool read_xy_array(PyObject* o, std::vector<geo::Point2>& out, const char* narrow_message) {
    if (!PyArray_Check(o)) return false;
    auto* arr = reinterpret_cast<PyArrayObject*>(o);
    // Byte-swapped arrays take the element-wise path, which reads their values correctly.
    if (PyArray_TYPE(arr) != NPY_DOUBLE || PyArray_NDIM(arr) != 2 || !PyArray_ISNOTSWAPPED(arr)) return false;
    const npy_intp rows = PyArray_DIM(arr, 0);
    const npy_intp cols = PyArray_DIM(arr, 1);
    if (rows == 0) return true;
    if (cols < 2) raise(PyExc_ValueError, narrow_message);
    PointsView v = read_xy_columns(o);
    if (v.view.data() == v.owned.data())
        out = std::move(v.owned);
    else
        out.assign(v.view.begin(), v.view.end());  // one pass, no zero-fill
    return true;
}

}  // namespace

PointsView read_xy_columns(PyObject* array) {
    auto* arr = reinterpret_cast<PyArrayObject*>(array);
    PointsView v;
    const npy_intp rows = PyArray_DIM(arr, 0);
    const char* base = static_cast<const char*>(PyArray_DATA(arr));
    const npy_intp rs = PyArray_STRIDE(arr, 0), cs = PyArray_STRIDE(arr, 1);
    if (rs == 2 * static_cast<npy_intp>(sizeof(double)) && cs == static_cast<npy_intp>(sizeof(double)) &&
        PyArray_ISALIGNED(arr)) {
        v.view = {reinterpret_cast<const geo::Point2*>(base), static_cast<std::size_t>(rows)};
        v.pin = pin_buffer(array);
        return v;
    }
    check_copy_affordable(static_cast<std::size_t>(rows), sizeof(geo::Point2));
    v.owned.resize(static_cast<std::size_t>(rows));
    for (npy_intp r = 0; r < rows; ++r) {
        const char* row = base + r * rs;
        std::memcpy(&v.owned[static_cast<std::size_t>(r)].x, row, sizeof(double));
        std::memcpy(&v.owned[static_cast<std::size_t>(r)].y, row + cs, sizeof(double));
    }
    v.view = v.owned;
    return v;
}

std::vector<geo::Point2> Converter<Seq<PyPoint2D>>::convert(PyObject* o) {
    std::vector<geo::Point2> out;
    check_sequence(o);
    if (read_xy_array(o, out, "expected a sequence of 2 or 3 floats")) return out;
    check_listing_affordable(o, sizeof(geo::Point2));
    Ref fast = own(PySequence_Fast(o, "expected a sequence"));
    out.reserve(static_cast<std::size_t>(PySequence_Fast_GET_SIZE(fast.get())));
    for_each_item(fast.get(), [&](PyObject* item) { out.push_back(Converter<PyPoint2D>::convert(item)); });
    return out;
}

std::vector<geo::Point3> Converter<Seq<PyPoint3D>>::convert(PyObject* o) {
    std::vector<geo::Point3> out;
    check_sequence(o);
    if (PyArray_Check(o)) {
        auto* arr = reinterpret_cast<PyArrayObject*>(o);
        if (PyArray_TYPE(arr) == NPY_DOUBLE && PyArray_NDIM(arr) == 2 && PyArray_ISNOTSWAPPED(arr)) {
            const npy_intp rows = PyArray_DIM(arr, 0), cols = PyArray_DIM(arr, 1);
            if (rows == 0) return out;
            if (cols < 2) raise(PyExc_ValueError, "expected a sequence of 2 or 3 floats");
            const char* base = static_cast<const char*>(PyArray_DATA(arr));
            const npy_intp rs = PyArray_STRIDE(arr, 0), cs = PyArray_STRIDE(arr, 1);
            check_copy_affordable(static_cast<std::size_t>(rows), sizeof(geo::Point3));
            out.resize(static_cast<std::size_t>(rows));
            for (npy_intp r = 0; r < rows; ++r) {
                const char* row = base + r * rs;
                geo::Point3& p = out[static_cast<std::size_t>(r)];
                std::memcpy(&p.x, row, sizeof(double));
                std::memcpy(&p.y, row + cs, sizeof(double));
                if (cols >= 3) std::memcpy(&p.z, row + 2 * cs, sizeof(double));
            }
            return out;
        }
    }
    check_listing_affordable(o, sizeof(geo::Point3));
    Ref fast = own(PySequence_Fast(o, "expected a sequence"));
    out.reserve(static_cast<std::size_t>(PySequence_Fast_GET_SIZE(fast.get())));
    for_each_item(fast.get(), [&](PyObject* item) { out.push_back(Converter<PyPoint3D>::convert(item)); });
    return out;
}

PointsView Converter<PointListView>::convert(PyObject* o) {
    PointsView v;
    if (PyArray_Check(o)) {
        auto* arr = reinterpret_cast<PyArrayObject*>(o);
        if (PyArray_TYPE(arr) == NPY_DOUBLE && PyArray_NDIM(arr) == 2 && PyArray_DIM(arr, 1) == 2 &&
            PyArray_ISCARRAY_RO(arr) && PyArray_ISNOTSWAPPED(arr)) {
            v.view = {static_cast<const geo::Point2*>(PyArray_DATA(arr)), static_cast<std::size_t>(PyArray_DIM(arr, 0))};
            v.pin = pin_buffer(o);
            return v;
        }
    }
    v.owned = Converter<Seq<PyPoint2D>>::convert(o);
    v.view = v.owned;
    return v;
}

namespace {

// The item k + 4 of `items` (of `size`) into the cache, and the first two members of item k + 2 when it
// is a tuple (its header was fetched two items earlier).  Reads only items the container holds now.
void prefetch_ahead(PyObject* const* items, Py_ssize_t k, Py_ssize_t size) {
    if (k + 4 < size) __builtin_prefetch(items[k + 4]);
    if (k + 2 < size) {
        PyObject* ahead = items[k + 2];
        if (PyTuple_CheckExact(ahead) && PyTuple_GET_SIZE(ahead) >= 2) {
            __builtin_prefetch(PyTuple_GET_ITEM(ahead, 0));
            __builtin_prefetch(PyTuple_GET_ITEM(ahead, 1));
        }
    }
}

// Calls f(item) on the items of an exact list or tuple as its iterator yields them: the size is read again
// before every item, so a list that a conversion shortens ends the walk and one that it grows is read on
// to its new end.  False (nothing called) for any other object, which takes the iterator protocol.
// Items a few places ahead are fetched into the cache early (a point tuple and its two floats lie apart
// in memory, and their loads would otherwise wait one after another).
template <class F>
bool for_each_listed(PyObject* o, F&& f) {
    PyObject** items;
    if (PyList_CheckExact(o))
        items = reinterpret_cast<PyListObject*>(o)->ob_item;
    else if (PyTuple_CheckExact(o))
        items = reinterpret_cast<PyTupleObject*>(o)->ob_item;
    else
        return false;
    const bool list = PyList_CheckExact(o);
    for (Py_ssize_t i = 0; i < Py_SIZE(o); ++i) {
        if (list) items = reinterpret_cast<PyListObject*>(o)->ob_item;  // a conversion may have moved them
        prefetch_ahead(items, i, Py_SIZE(o));
        Ref item = Ref::borrow(items[i]);
        f(item.get());
    }
    return true;
}

geo::Point2 polygon_point(PyObject* item) {
    try {
        return Converter<PyPoint2D>::convert(item);
    } catch (const Error&) {
        PyErr_Clear();
        raise(PyExc_TypeError, "polygon elements must be (x, y) tuples or numpy array");
    }
}

}  // namespace

geo::Polygon Converter<PolygonArg>::convert(PyObject* o) {
    geo::Polygon out;
    if (read_xy_array(o, out, "polygon array must have at least 2 columns")) return out;
    if (PyList_CheckExact(o) || PyTuple_CheckExact(o)) out.reserve(static_cast<std::size_t>(Py_SIZE(o)));
    if (for_each_listed(o, [&](PyObject* item) { out.push_back(polygon_point(item)); })) return out;
    Ref it = own(PyObject_GetIter(o));
    if (Py_ssize_t hint = PyObject_LengthHint(o, 0); hint > 0) out.reserve(static_cast<std::size_t>(hint));
    else if (hint < 0) PyErr_Clear();
    for_each_iterated(it.get(), [&](PyObject* item) { out.push_back(polygon_point(item)); });
    return out;
}

std::vector<geo::Polygon> Converter<PolygonsArg>::convert(PyObject* o) {
    std::vector<geo::Polygon> out;
    const auto add = [&](PyObject* item) { out.push_back(Converter<PolygonArg>::convert(item)); };
    if (!for_each_listed(o, add)) for_each_iterated(o, add);
    return out;
}

// A tuple of floats cannot be part of a cycle: it leaves the collector's lists at once (as the collector
// would itself on its first pass), so that long point lists do not make every young collection walk them.
template <std::size_t N>
Ref float_tuple(const double (&v)[N]) {
    Ref t = own(PyTuple_New(N));
    for (std::size_t i = 0; i < N; ++i) PyTuple_SET_ITEM(t.get(), static_cast<Py_ssize_t>(i), to_py(v[i]).release());
    PyObject_GC_UnTrack(t.get());
    return t;
}

Ref to_py(const geo::Point2& p) { return float_tuple({p.x, p.y}); }

Ref to_py(const geo::Point3& p) { return float_tuple({p.x, p.y, p.z}); }

namespace {

template <std::size_t N, class P>
Ref point_list(const std::vector<P>& points) {
    PointTupleList<N> list(points.size());
    for (const P& p : points) list.add(p);
    return list.take();
}

}  // namespace

Ref to_py(const std::vector<geo::Point2>& points) { return point_list<2>(points); }

Ref to_py(const std::vector<geo::Point3>& points) { return point_list<3>(points); }

Ref to_py(const geo::Rect& r) { return tuple_of(r.x_min, r.y_min, r.x_max, r.y_max); }

}  // namespace kelvane::python::bind
