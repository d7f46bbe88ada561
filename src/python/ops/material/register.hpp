#pragma once
// Registrations of the submodules of kelvane.ops.material: each creates its module, attaches it to the parent
// and enters it in sys.modules.
#include "python/bind/module.hpp"

namespace kelvane::python::ops::material {

void register_spec(bind::Module& parent);
void register_state(bind::Module& parent);
void register_fold(bind::Module& parent);
void register_grid(bind::Module& parent);

}  // namespace kelvane::python::ops::material
