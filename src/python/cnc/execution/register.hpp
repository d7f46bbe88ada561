#pragma once
// Registrations of the submodules of kelvane.cnc.execution: each creates its module, attaches it to the parent
// and enters it in sys.modules.
#include "python/bind/module.hpp"

namespace kelvane::python::cnc::execution {

void register_intent(bind::Module& parent);
void register_specs(bind::Module& parent);

}  // namespace kelvane::python::cnc::execution
