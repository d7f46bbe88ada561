// kelvane.geo.algo.hull: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/geo/algo/register.hpp"

namespace kelvane::python::geo::algo {

void register_hull(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.geo.algo.hull", "Hull computation from binary images.\n"
    "\n"
    "Provides convex and concave (shrink-wrap) hull generation from boolean images, using contour tracing and a vacuum-like pull of the hull toward the content. Coordinates are returned in image pixel space (y increases downward).");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::geo::algo
