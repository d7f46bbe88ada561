#pragma once
// Strict NumPy polygon arrays: exactly 2 dimensions of native 64-bit floats, nothing converted.  Row i is
// the vertex (row[0], row[1]); further columns are ignored.  A C-contiguous N×2 array is read in place,
// any other strides are copied once.  Results go back as new C-ordered (n, 2) arrays, (0, 0) when empty.
#include <cstring>

#include "python/bind/convert.hpp"
#include "python/bind/numpy.hpp"

namespace kelvane::python::bind {

inline constexpr const char* k_xy_array_type = "ndarray[float64, ndim=2]";

struct XyArray {};
template <>
struct Converter<XyArray> {
    using value_type = PointsView;
    static PointsView convert(PyObject* o) {
        if (!PyArray_Check(o)) raise_not_instance(o, k_xy_array_type);
        auto* arr = reinterpret_cast<PyArrayObject*>(o);
        if (PyArray_TYPE(arr) != NPY_DOUBLE || PyArray_NDIM(arr) != 2 || !PyArray_ISNOTSWAPPED(arr))
            raise_not_instance(o, k_xy_array_type);
        const npy_intp rows = PyArray_DIM(arr, 0), cols = PyArray_DIM(arr, 1);
        if (rows == 0) return {};
        // A narrower array has no y to read.
        if (cols < 2)
            raise_format(PyExc_TypeError, "expected an array of at least 2 columns, got shape (%zd, %zd)",
                         static_cast<Py_ssize_t>(rows), static_cast<Py_ssize_t>(cols));
        return read_xy_columns(o);
    }
};

// A sequence (not a str) of XyArray polygons, copied into polygons.
struct XyArrays {};
template <>
struct Converter<XyArrays> {
    using value_type = std::vector<::kelvane::geo::Polygon>;
    static value_type convert(PyObject* o) {
        check_sequence(o);
        Ref fast = own(PySequence_Fast(o, "expected a sequence"));
        value_type out;
        out.reserve(static_cast<std::size_t>(PySequence_Fast_GET_SIZE(fast.get())));
        for_each_item(fast.get(), [&](PyObject* item) {
            PointsView p = Converter<XyArray>::convert(item);
            out.emplace_back(p.view.begin(), p.view.end());
        });
        return out;
    }
};

// An actual list object, borrowed.
struct ListObject {};
template <>
struct Converter<ListObject> {
    using value_type = PyObject*;
    static PyObject* convert(PyObject* o) {
        if (!PyList_Check(o)) raise_not_instance(o, "list");
        return o;
    }
};

// A new (n, 2) float64 array of the points; (0, 0) for none.
inline Ref xy_array(std::span<const ::kelvane::geo::Point2> points) {
    double* data = nullptr;
    if (points.empty()) return new_array<double>({0, 0}, &data);
    Ref a = new_array<double>({static_cast<npy_intp>(points.size()), 2}, &data);
    std::memcpy(data, points.data(), points.size() * sizeof(::kelvane::geo::Point2));
    return a;
}

inline Ref xy_array_list(const std::vector<::kelvane::geo::Polygon>& polygons) {
    Ref list = own(PyList_New(static_cast<Py_ssize_t>(polygons.size())));
    for (std::size_t i = 0; i < polygons.size(); ++i)
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), xy_array(polygons[i]).release());
    return list;
}

}  // namespace kelvane::python::bind
