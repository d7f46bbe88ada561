#pragma once
// Registrations of the submodules of kelvane.ops.cut: each creates its module, attaches it to the parent
// and enters it in sys.modules.
#include "python/bind/module.hpp"

namespace kelvane::python::ops::cut {

void register_interp(bind::Module& parent);
void register_search(bind::Module& parent);
void register_stepper(bind::Module& parent);

}  // namespace kelvane::python::ops::cut
