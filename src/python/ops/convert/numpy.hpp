#pragma once
// The array form of an Ops: fixed-width NumPy arrays for the end points and curve data of moving commands,
// index maps into side tables, and JSON text (as read-only uint8 arrays) for state and marker commands
// and for extra axes.
#include "ops/container/ops.hpp"
#include "python/bind/bind.hpp"

namespace kelvane::python::ops {

// The dict of the eleven arrays ("extra_axes_json" only when some moving command has extra axes).
bind::Ref ops_to_numpy_arrays(const ::kelvane::ops::Ops& ops);
// A new sequence read from `arrays` (a dict); raises at the first fault, and nothing is kept.
::kelvane::ops::Ops ops_from_numpy_arrays(PyObject* arrays);

}  // namespace kelvane::python::ops
