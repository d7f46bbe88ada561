// kelvane.geo.algo.clipping: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/geo/algo/register.hpp"

namespace kelvane::python::geo::algo {

void register_clipping(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.geo.algo.clipping", "Line and polygon clipping operations.\n"
    "\n"
    "Provides functions for clipping line segments against rectangles and\n"
    "polygon regions, as well as converting between float and Clipper\n"
    "integer coordinate systems.\n");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::geo::algo
