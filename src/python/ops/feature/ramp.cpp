// kelvane.ops.feature.ramp: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/ops/feature/register.hpp"

namespace kelvane::python::ops::feature {

void register_ramp(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.ops.feature.ramp", "Ramp carrier finder for adaptive clearing entry.");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::ops::feature
