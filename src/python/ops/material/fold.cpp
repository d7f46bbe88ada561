// kelvane.ops.material.fold: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/ops/material/register.hpp"

namespace kelvane::python::ops::material {

void register_fold(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.ops.material.fold", "The fold kernel: aggregate material effects against one stock.\n");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::ops::material
