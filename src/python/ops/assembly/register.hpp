#pragma once
// Registrations of the submodules of kelvane.ops.assembly: each creates its module, attaches it to the parent
// and enters it in sys.modules.
#include "python/bind/module.hpp"

namespace kelvane::python::ops::assembly {

void register_adaptive(bind::Module& parent);
void register_contour(bind::Module& parent);
void register_custom(bind::Module& parent);
void register_frame(bind::Module& parent);
void register_helix(bind::Module& parent);
void register_material_test_grid(bind::Module& parent);
void register_raster(bind::Module& parent);
void register_shrinkwrap(bind::Module& parent);
void register_profile(bind::Module& parent);
void register_ramp(bind::Module& parent);
void register_slot(bind::Module& parent);
void register_spiral(bind::Module& parent);
void register_toroid(bind::Module& parent);
void register_wavefront(bind::Module& parent);

}  // namespace kelvane::python::ops::assembly
