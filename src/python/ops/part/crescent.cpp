// kelvane.ops.part.crescent: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/ops/part/register.hpp"

namespace kelvane::python::ops::part {

void register_crescent(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.ops.part.crescent", nullptr);
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::ops::part
