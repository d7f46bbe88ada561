#pragma once
// Registrations of the submodules of kelvane.cnc.plan: each creates its module, attaches it to the parent
// and enters it in sys.modules.
#include "python/bind/module.hpp"

namespace kelvane::python::cnc::plan {

void register_clearing(bind::Module& parent);

}  // namespace kelvane::python::cnc::plan
