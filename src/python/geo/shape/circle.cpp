// kelvane.geo.shape.circle: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/geo/shape/register.hpp"

namespace kelvane::python::geo::shape {

void register_circle(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.geo.shape.circle", "Circle geometry queries.\n"
    "\n"
    "Provides circle-circle and circle-rectangle intersection detection,\n"
    "line-segment-vs-circle intersection points, circle-rectangle full-containment\n"
    "checks, line-segment-vs-circle intersection, and point projection onto a\n"
    "circle's circumference.\n");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::geo::shape
