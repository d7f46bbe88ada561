// kelvane.ops.material.fold: fold_effects.
#include "ops/material/fold.hpp"

#include "python/ops/material/spec.hpp"
#include "python/ops/material/state.hpp"

namespace kelvane::python::ops::material {
namespace {

namespace core = ::kelvane::ops::material;

// Converts under the lock, then folds without it; the spec stays borrowed for reading throughout, so a
// setter from another thread meanwhile gets the borrow error.
bind::Out fold_effects(const bind::Call& a) {
    const auto spec = a.get<bind::Shared<PyMaterialFoldSpec>>(0);
    const core::MaterialFoldSpec converted = spec->to_core();
    return wrap_state(bind::unwrap(bind::without_gil([&] { return core::fold_effects(converted); })));
}

}  // namespace

void fill_fold(bind::Module& m) {
    m.def<fold_effects>(
        "fold_effects(spec)\n--\n\n"
        "Fold the spec's entries against the stock into a snapshot.\n\n"
        ":param spec: A MaterialFoldSpec.\n"
        ":returns: A MaterialState.\n"
        ":raises TypeError: When an entry holds an object that is not an effect.\n"
        ":raises ValueError: When the stock or the grid budget is invalid, or the\n"
        "    surface map would exceed 2**30 pixels.");
}

}  // namespace kelvane::python::ops::material
