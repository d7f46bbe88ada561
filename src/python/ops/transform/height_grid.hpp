#pragma once
// The height map of mesh correction as it crosses the boundary: a 2-D float64 array of shape (ny, nx),
// in any memory layout, copied into a row-major list (row j, along Y, outer); and back as a new array.
#include <cstddef>
#include <vector>

#include "python/bind/bind.hpp"

namespace kelvane::python::ops::transform {

struct HeightGrid {
    std::vector<double> values;  // values[i + nx·j] = array[j, i]
    std::size_t nx = 0, ny = 0;
};
struct HeightGridArg {};

// A new C-ordered (ny, nx) float64 array holding `values`.
bind::Ref heights_array(const std::vector<double>& values, std::size_t nx, std::size_t ny);

}  // namespace kelvane::python::ops::transform

namespace kelvane::python::bind {

// TypeError "expected a 2-D float64 numpy.ndarray, got …" for anything else (the caller names the
// argument).  The values are copied at conversion, so later Python code cannot change them.
template <>
struct Converter<ops::transform::HeightGridArg> {
    using value_type = ops::transform::HeightGrid;
    static value_type convert(PyObject* o);
};

}  // namespace kelvane::python::bind
