#pragma once
// A list of 2D points given as any sequence (not a str) of PyPoint2D points; a native float64 N x k
// NumPy array (k >= 2) is read straight from its buffer through its strides (see Seq<PyPoint2D>).
#include "python/bind/convert.hpp"

namespace kelvane::python::bind {

struct FlexPoints {};
template <>
struct Converter<FlexPoints> : Converter<Seq<PyPoint2D>> {};

}  // namespace kelvane::python::bind
