// kelvane.geo.shape.line: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/geo/shape/register.hpp"

namespace kelvane::python::geo::shape {

void register_line(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.geo.shape.line", "Line segment geometry queries.\n"
    "\n"
    "Provides line-line intersection (infinite lines), line-segment intersection,\n"
    "closest point on a line or segment to a given point, line-segment-vs-polygon\n"
    "intersections, point-on-segment tests, point-in-rectangle tests, rectangle\n"
    "containment checks, and angle-at-vertex computation.\n");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::geo::shape
