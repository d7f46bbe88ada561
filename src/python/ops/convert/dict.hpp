#pragma once
// The dictionary form of an Ops (plain dicts, lists, tuples, strings and numbers, ready for a JSON
// writer) and the two conversions between a Python mapping of machine axes and a command's extra-axis
// list, which the builders, the extra_axes query and the array form share.
#include <cstddef>
#include <span>
#include <vector>

#include "ops/container/ops.hpp"
#include "ops/types.hpp"
#include "python/bind/bind.hpp"

namespace kelvane::python::ops {

// The pairs of a dict in its iteration order.  Per entry the value is converted to a float first (a
// non-number raises the float conversion's TypeError); the key is an Axis holding exactly one axis
// (ValueError "extra axis key must be a single axis: {repr}" for none or several) or one of the texts
// "X", "Y", "Z", "A", "B", "C", "U" (ValueError "unknown axis label: {key}" for any other text, TypeError
// for a key of another type).  `dict` must be a dict.
std::vector<::kelvane::ops::AxisValue> axis_map_from_py(PyObject* dict);

// A new dict mapping a new Axis object of each pair's bits to its value, in list order (a later pair
// with the same bits replaces the earlier value).
bind::Ref axis_map_to_py(std::span<const ::kelvane::ops::AxisValue> values);

// {"commands": [one dict per command], "last_move_to": (x, y, z)}.
bind::Ref ops_to_dict(const ::kelvane::ops::Ops& ops);
// The dict of command `index` (below ops.size()): "type" first, then the keys of its type.
bind::Ref cmd_to_dict(const ::kelvane::ops::Ops& ops, std::size_t index);
// A new sequence read from `data` (a dict); raises at the first fault, and nothing is kept.
::kelvane::ops::Ops ops_from_dict(PyObject* data);
// Reads one command dict (a dict) and appends its command to `ops`; on an error nothing is appended.
void create_and_append_command(PyObject* command, ::kelvane::ops::Ops& ops);

}  // namespace kelvane::python::ops
