// kelvane.ops.material.grid: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/ops/material/register.hpp"

namespace kelvane::python::ops::material {

void register_grid(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.ops.material.grid", "Burn-grid helpers: per-vertex power UVs for a stock mesh.\n");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::ops::material
