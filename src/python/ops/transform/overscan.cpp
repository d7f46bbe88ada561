// kelvane.ops.transform.overscan: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/ops/transform/register.hpp"

namespace kelvane::python::ops::transform {

void register_overscan(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.ops.transform.overscan", nullptr);
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::ops::transform
