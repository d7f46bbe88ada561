// kelvane.ops.transform
#include "python/bind/bind.hpp"
#include "python/ops/register.hpp"
#include "python/ops/transform/register.hpp"

namespace kelvane::python::ops {

// The submodules are registered on m before m joins its parent, so the transform tree is already
// filled when kelvane.ops receives it.
void register_transform(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.ops.transform", nullptr);
    transform::register_bidir_scan_offset(m);
    transform::register_clip(m);
    transform::register_drag_knife(m);
    transform::register_lead_in_out(m);
    transform::register_link(m);
    transform::register_merge_lines(m);
    transform::register_merge_scanlines(m);
    transform::register_mesh_correction(m);
    transform::register_multipass(m);
    transform::register_optimize(m);
    transform::register_overscan(m);
    transform::register_smooth(m);
    transform::register_tabs(m);
    transform::register_tangential_knife(m);
    parent.add_module(m);
    // Entered last, after both the children and the link to the parent are in place.
    m.enter();
}

}  // namespace kelvane::python::ops
