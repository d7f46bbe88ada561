#pragma once
// Registrations of the submodules of kelvane.ops.feature: each creates its module, attaches it to the parent
// and enters it in sys.modules.
#include "python/bind/module.hpp"

namespace kelvane::python::ops::feature {

void register_narrow(bind::Module& parent);
void register_near(bind::Module& parent);
void register_ramp(bind::Module& parent);
void register_region(bind::Module& parent);
void register_slot_path(bind::Module& parent);

}  // namespace kelvane::python::ops::feature
