// kelvane.ops.material.spec: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/ops/material/register.hpp"

namespace kelvane::python::ops::material {

void register_spec(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.ops.material.spec", "Fold input types: the stock, the entries, and the grid budget.\n");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::ops::material
