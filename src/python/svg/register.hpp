#pragma once
// Registrations of the submodules of kelvane.svg: each creates its module, attaches it to the parent
// and enters it in sys.modules.
#include "python/bind/module.hpp"

namespace kelvane::python::svg {

void register_length(bind::Module& parent);
void register_metadata(bind::Module& parent);
void register_transform(bind::Module& parent);
void register_color(bind::Module& parent);

}  // namespace kelvane::python::svg
