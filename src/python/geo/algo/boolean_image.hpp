#pragma once
// The boolean image argument of kelvane.geo.algo.hull and .trace.
#include <cstdint>
#include <span>

#include "python/bind/bind.hpp"
#include "python/bind/record.hpp"

namespace kelvane::python::geo::algo {

// The bytes of a two-dimensional image, read in place from the uint8 array they live in.
struct BooleanImage {
    bind::Ref array;  // the C-contiguous uint8 array
    bind::Ref pin;    // keeps its buffer from being resized while later arguments convert
    std::span<const std::uint8_t> bytes;
    std::size_t width = 0, height = 0;
};

// numpy.asarray(o); its shape must be a pair (ValueError "expected tuple of length 2, but got tuple of
// length N") of sides within the border follower's 32-bit coordinates (ValueError).  Arrays of bool or integer
// dtype become numpy.not_equal(array, 0), so every non-zero value is content; then
// numpy.ascontiguousarray(array, "uint8").  NumPy's own errors pass unchanged.
BooleanImage read_boolean_image(PyObject* o);

// The parameter of the functions that take one.
inline constexpr bind::Param k_boolean_image_param{"boolean_image", nullptr,
                                                  "Boolean image as a 2D NumPy array (nonzero pixels are inside)."};

}  // namespace kelvane::python::geo::algo
