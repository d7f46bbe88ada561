#include "python/ops/transform/optimize.hpp"

#include <string>
#include <utility>
#include <vector>

#include "ops/transform/optimize/optimize.hpp"
#include "python/ops/ops.hpp"
#include "python/ops/transform/callbacks.hpp"

namespace kelvane::python::ops::transform {

bind::Out optimize_travel_call(PyObject* ops, const bind::Call& a, std::size_t first) {
    const bool allow_flip = a.get<bool>(first, true);
    const bool preserve_first = a.get<bool>(first + 1, false);
    std::vector<std::string> preserve_order = a.get<bind::Seq<std::string>>(first + 2, std::vector<std::string>{});
    const bool best_start_point = a.get<bool>(first + 4, false);
    const bool prefer_corners = a.get<bool>(first + 5, false);
    PyObject* cb = a.raw(first + 3);
    const PyCallableCallbacks progress(cb == Py_None ? nullptr : cb);
    {
        const OpsWrite self(ops);
        ::kelvane::ops::transform::optimize_travel(*self, allow_flip, preserve_first, std::move(preserve_order),
                                                   progress, best_start_point, prefer_corners);
    }
    progress.restore_interrupt();
    return bind::none();
}

}  // namespace kelvane::python::ops::transform
