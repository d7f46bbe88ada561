#pragma once
// A list of 2D points given as any sequence (not a str) of PyPoint2D points, with a fast path for a
// float64 N x k NumPy array (k >= 2): its rows are read straight from the buffer through its strides,
// giving the same points the row-by-row conversion would, without a Python call per row.
#include <cstring>

#include "python/bind/convert.hpp"

namespace kelvane::python::bind {

struct FlexPoints {};
template <>
struct Converter<FlexPoints> {
    using value_type = std::vector<geo::Point2>;
    static value_type convert(PyObject* o) {
        if (PyArray_Check(o)) {
            auto* arr = reinterpret_cast<PyArrayObject*>(o);
            if (PyArray_TYPE(arr) == NPY_DOUBLE && PyArray_NDIM(arr) == 2 && PyArray_DIM(arr, 1) >= 2) {
                const npy_intp rows = PyArray_DIM(arr, 0);
                const char* base = static_cast<const char*>(PyArray_DATA(arr));
                const npy_intp rs = PyArray_STRIDE(arr, 0), cs = PyArray_STRIDE(arr, 1);
                value_type out(static_cast<std::size_t>(rows));
                for (npy_intp r = 0; r < rows; ++r) {
                    const char* row = base + r * rs;
                    double x, y;
                    std::memcpy(&x, row, sizeof x);
                    std::memcpy(&y, row + cs, sizeof y);
                    out[static_cast<std::size_t>(r)] = {x, y};
                }
                return out;
            }
        }
        // Other arrays (one column, other dtypes) keep the row-by-row conversion and its errors.
        return Converter<Seq<PyPoint2D>>::convert(o);
    }
};

}  // namespace kelvane::python::bind
