// kelvane.ops.assembly
#include "python/bind/bind.hpp"
#include "python/ops/register.hpp"
#include "python/ops/assembly/register.hpp"

namespace kelvane::python::ops {

void register_assembly(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.ops.assembly", "Motion-path assembly: turning raw geometry primitives into Ops.");
    assembly::register_adaptive(m);
    assembly::register_contour(m);
    assembly::register_custom(m);
    assembly::register_frame(m);
    assembly::register_helix(m);
    assembly::register_material_test_grid(m);
    assembly::register_raster(m);
    assembly::register_shrinkwrap(m);
    assembly::register_profile(m);
    assembly::register_ramp(m);
    assembly::register_slot(m);
    assembly::register_spiral(m);
    assembly::register_toroid(m);
    assembly::register_wavefront(m);
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::ops
