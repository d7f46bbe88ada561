#pragma once
// Registrations of the submodules of kelvane.geo: each creates its module, attaches it to the parent
// and enters it in sys.modules.
#include "python/bind/module.hpp"

namespace kelvane::python::geo {

void register_shape(bind::Module& parent);
void register_algo(bind::Module& parent);

}  // namespace kelvane::python::geo
