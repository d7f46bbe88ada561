// kelvane.ops.feature.narrow: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/ops/feature/register.hpp"

namespace kelvane::python::ops::feature {

void register_narrow(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.ops.feature.narrow", "Narrow-passage classification for machining analysis.");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::ops::feature
