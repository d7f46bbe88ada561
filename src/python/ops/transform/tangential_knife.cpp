// kelvane.ops.transform.tangential_knife: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/ops/transform/register.hpp"

namespace kelvane::python::ops::transform {

void register_tangential_knife(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.ops.transform.tangential_knife", nullptr);
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::ops::transform
