// kelvane.geo.shape.bezier: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/geo/shape/register.hpp"

namespace kelvane::python::geo::shape {

void register_bezier(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.geo.shape.bezier", "Cubic bezier curve queries and conversions.\n"
    "\n"
    "Provides point evaluation at a parameter t, splitting into two halves,\n"
    "bounding rectangle computation, flattening to line segments (both\n"
    "fixed-step and adaptive subdivision), rectangle clipping, flatness\n"
    "testing, perpendicular distance measurement, and conversion from\n"
    "cubic to quadratic form.\n");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::geo::shape
