// kelvane.ops.feature.slot_path: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/ops/feature/register.hpp"

namespace kelvane::python::ops::feature {

void register_slot_path(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.ops.feature.slot_path", "Slot carrier finder for adaptive clearing.");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::ops::feature
