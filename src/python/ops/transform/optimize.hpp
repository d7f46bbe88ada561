#pragma once
// Travel optimisation from Python: the module function and the Ops method share this body.
#include "python/bind/bind.hpp"

namespace kelvane::python::ops::transform {

// Reads the OptimizeSpec fields and progress_cb by name, then runs the optimisation on `ops` (already
// type-checked) under an exclusive borrow, keeping the interpreter lock.  A kept KeyboardInterrupt is
// raised afterwards.
bind::Out optimize_travel_call(PyObject* ops, const bind::Call& a);

}  // namespace kelvane::python::ops::transform
