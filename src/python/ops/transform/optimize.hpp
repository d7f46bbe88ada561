#pragma once
// Travel optimisation from Python: the module function and the Ops method share this body.
#include <cstddef>

#include "python/bind/bind.hpp"

namespace kelvane::python::ops::transform {

// Reads (allow_flip, preserve_first, preserve_order, progress_cb, best_start_point, prefer_corners) from
// arguments first … first + 5, then runs the optimisation on `ops` (already type-checked) under an
// exclusive borrow, keeping the interpreter lock.  A kept KeyboardInterrupt is raised afterwards.
bind::Out optimize_travel_call(PyObject* ops, const bind::Call& a, std::size_t first);

}  // namespace kelvane::python::ops::transform
