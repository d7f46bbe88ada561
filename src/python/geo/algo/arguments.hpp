#pragma once
// Argument readers shared by the curve modules of kelvane.geo.algo: every refusal names its parameter.
#include <cstddef>

#include "python/bind/bind.hpp"

namespace kelvane::python::geo::algo {

// A float argument that sets a tolerance, step or resolution: zero, negative and NaN are refused with
// ValueError "<name> must be a positive number" (they would ask for unbounded work); +inf passes.
inline double positive_arg(const bind::Call& a, std::size_t i) {
    const double v = a.get<double>(i);
    if (!(v > 0)) bind::raise_format(PyExc_ValueError, "%s must be a positive number", a.signature().cnames[i]);
    return v;
}

// A point index: a non-negative integer (OverflowError below zero) below `size`, else IndexError.
inline std::size_t index_arg(const bind::Call& a, std::size_t i, std::size_t size) {
    const std::size_t v = a.get<std::size_t>(i);
    if (v >= size)
        bind::raise_format(PyExc_IndexError, "%s %zu is out of range for %zu points", a.signature().cnames[i], v,
                           size);
    return v;
}

}  // namespace kelvane::python::geo::algo
