// kelvane.ops.assembly.custom: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/ops/assembly/register.hpp"

namespace kelvane::python::ops::assembly {

void register_custom(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.ops.assembly.custom", nullptr);
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::ops::assembly
