// kelvane.ops.part
#include "python/bind/bind.hpp"
#include "python/ops/register.hpp"
#include "python/ops/part/register.hpp"

namespace kelvane::python::ops {

void register_part(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.ops.part", "Workpiece state: cleared-area tracker, stock region, and part descriptor.\n"
    "\n"
    "Maintains a union of swept-disk polygons and provides a spatial-indexed\n"
    "windowed query for efficient engagement computation.\n");
    part::register_cleared_area(m);
    part::register_crescent(m);
    part::register_image_source(m);
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::ops
