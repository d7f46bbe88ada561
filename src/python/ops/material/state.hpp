#pragma once
// kelvane.ops.material.state: MaterialState over a core state (used by fold_effects and by the execution
// layer's completed-node converter).
#include "ops/material/state.hpp"
#include "python/bind/bind.hpp"

namespace kelvane::python::ops::material {

// A new MaterialState object owning the state.
bind::Ref wrap_state(::kelvane::ops::material::MaterialState state);

}  // namespace kelvane::python::ops::material
