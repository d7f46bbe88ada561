/*
 * Optimises the travel of an Ops in place: arguments are read first, then the edit runs, then a
 * kept interrupt is raised.
 */
#include "python/ops/transform/optimize.hpp"

#include "ops/transform/optimize/optimize.hpp"
#include "python/ops/ops.hpp"
#include "python/ops/transform/callbacks.hpp"
#include "python/ops/transform/spec_args.hpp"

namespace kelvane::python::ops::transform {

bind::Out optimize_travel_call(PyObject* ops, const bind::Call& a) {
    const core::OptimizeSpec spec = bind::read_record(a, k_optimize_fields);
    PyObject* cb = a.raw("progress_cb");
    const PyCallableCallbacks progress(cb == Py_None ? nullptr : cb);
    {
        // The block ends the borrow before restore_interrupt can raise.
        const OpsWrite self(ops);
        (void)core::optimize_travel(*self, spec, progress);
    }
    progress.restore_interrupt();
    return bind::none();
}

}  // namespace kelvane::python::ops::transform
