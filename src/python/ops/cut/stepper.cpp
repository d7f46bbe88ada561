// kelvane.ops.cut.stepper: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/ops/cut/register.hpp"

namespace kelvane::python::ops::cut {

void register_stepper(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.ops.cut.stepper", nullptr);
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::ops::cut
