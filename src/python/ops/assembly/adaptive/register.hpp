#pragma once
// Registrations of the submodules of kelvane.ops.assembly.adaptive: each creates its module, attaches it to the parent
// and enters it in sys.modules.
#include "python/bind/module.hpp"

namespace kelvane::python::ops::assembly::adaptive {

void register_tool(bind::Module& parent);
void register_resume(bind::Module& parent);
void register_routing(bind::Module& parent);

}  // namespace kelvane::python::ops::assembly::adaptive
