// kelvane.geo.shape.rect: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/geo/shape/register.hpp"

namespace kelvane::python::geo::shape {

void register_rect(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.geo.shape.rect", "Rectangle intersection and containment tests.\n"
    "\n"
    "Provides functions to test whether two axis-aligned rectangles intersect,\n"
    "whether one rectangle fully contains another, and utilities for computing\n"
    "the union bounding rectangle of multiple geometries.\n");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::geo::shape
