#pragma once
// Registrations of the submodules of kelvane.cnc: each creates its module, attaches it to the parent
// and enters it in sys.modules.
#include "python/bind/module.hpp"

namespace kelvane::python::cnc {

void register_execution(bind::Module& parent);
void register_plan(bind::Module& parent);
void register_tool(bind::Module& parent);

}  // namespace kelvane::python::cnc
