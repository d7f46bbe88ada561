#pragma once
// Registrations of the submodules of kelvane.ops.transform: each creates its module, attaches it to the parent
// and enters it in sys.modules.
#include "python/bind/module.hpp"

namespace kelvane::python::ops::transform {

void register_bidir_scan_offset(bind::Module& parent);
void register_clip(bind::Module& parent);
void register_drag_knife(bind::Module& parent);
void register_lead_in_out(bind::Module& parent);
void register_link(bind::Module& parent);
void register_merge_lines(bind::Module& parent);
void register_merge_scanlines(bind::Module& parent);
void register_mesh_correction(bind::Module& parent);
void register_multipass(bind::Module& parent);
void register_optimize(bind::Module& parent);
void register_overscan(bind::Module& parent);
void register_smooth(bind::Module& parent);
void register_tabs(bind::Module& parent);
void register_tangential_knife(bind::Module& parent);

}  // namespace kelvane::python::ops::transform
