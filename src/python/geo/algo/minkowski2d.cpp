// kelvane.geo.algo.minkowski2d: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/geo/algo/register.hpp"

namespace kelvane::python::geo::algo {

void register_minkowski2d(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.geo.algo.minkowski2d", "Minkowski sum operations for 2D polygon toolpath generation.\n"
    "\n"
    "Provides convolution of point sequences and segments, Minkowski sums\n"
    "for convex polygons, and no-fit polygon / inner fit polygon calculations\n"
    "used in nesting and packing algorithms.\n");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::geo::algo
