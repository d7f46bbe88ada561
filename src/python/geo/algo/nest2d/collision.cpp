// kelvane.geo.algo.nest2d.collision: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/geo/algo/nest2d/register.hpp"

namespace kelvane::python::geo::algo::nest2d {

void register_collision(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.geo.algo.nest2d.collision", "Collision detection for nesting algorithms.\n"
    "\n"
    "Provides overlap checks with bounding-box, convex hull, and detailed\n"
    "polygon intersection, including hierarchical variants for performance.\n");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::geo::algo::nest2d
