#pragma once
// Registrations of the submodules of kelvane.ops: each creates its module, attaches it to the parent
// and enters it in sys.modules.
#include "python/bind/module.hpp"

namespace kelvane::python::ops {

void register_types(bind::Module& parent);
void register_axis(bind::Module& parent);
void register_state(bind::Module& parent);
void register_cut(bind::Module& parent);
void register_part(bind::Module& parent);
void register_transform(bind::Module& parent);
void register_assembly(bind::Module& parent);
void register_material(bind::Module& parent);
void register_convert(bind::Module& parent);
void register_feature(bind::Module& parent);

}  // namespace kelvane::python::ops
