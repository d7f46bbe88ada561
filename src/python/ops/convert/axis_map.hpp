#pragma once
// The two conversions between a Python mapping of machine axes and a command's extra-axis list.
#include <span>
#include <vector>

#include "ops/types.hpp"
#include "python/bind/bind.hpp"

namespace kelvane::python::ops {

// The pairs of a dict in its iteration order.  Per entry the value is converted to a float first (a
// non-number raises the float conversion's TypeError); the key is an Axis (its bits taken as they are,
// several included) or one of the texts "X", "Y", "Z", "A", "B", "C", "U" (ValueError "unknown axis
// label: {key}" for any other text, TypeError for a key of another type).  `dict` must be a dict.
std::vector<::kelvane::ops::AxisValue> py_to_axis_map_helper(PyObject* dict);

// A new dict mapping a new Axis object of each pair's bits to its value, in list order (a later pair
// with the same bits replaces the earlier value).
bind::Ref axis_map_to_py_helper(std::span<const ::kelvane::ops::AxisValue> values);

}  // namespace kelvane::python::ops
