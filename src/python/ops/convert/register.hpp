#pragma once
// Registrations of the submodules of kelvane.ops.convert: each creates its module, attaches it to the parent
// and enters it in sys.modules.
#include "python/bind/module.hpp"

namespace kelvane::python::ops::convert {

void register_view(bind::Module& parent);

}  // namespace kelvane::python::ops::convert
