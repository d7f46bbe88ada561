// kelvane.ops.material.state: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/ops/material/register.hpp"

namespace kelvane::python::ops::material {

void register_state(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.ops.material.state", "The folded state of one stock: an immutable snapshot.\n");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::ops::material
