#pragma once
// Registrations of the submodules of kelvane.ops.part: each creates its module, attaches it to the parent
// and enters it in sys.modules.
#include "python/bind/module.hpp"

namespace kelvane::python::ops::part {

void register_cleared_area(bind::Module& parent);
void register_crescent(bind::Module& parent);
void register_image_source(bind::Module& parent);

}  // namespace kelvane::python::ops::part
