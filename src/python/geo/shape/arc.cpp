// kelvane.geo.shape.arc: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/geo/shape/register.hpp"

namespace kelvane::python::geo::shape {

void register_arc(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.geo.shape.arc", "Arc geometry queries and conversions.\n"
    "\n"
    "Provides bounding rectangle computation, intersection tests (arc-rect,\n"
    "arc-circle, arc-polygons), arc linearization into line segments for\n"
    "rendering or further processing, angle utilities (normalize, direction,\n"
    "containment), and arc midpoint / closest-point lookups.\n");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::geo::shape
