// kelvane.geo.algo.nest2d.ifp: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/geo/algo/nest2d/register.hpp"

namespace kelvane::python::geo::algo::nest2d {

void register_ifp(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.geo.algo.nest2d.ifp", "Inner-Fit Polygon (IFP) calculation for nesting algorithms.\n"
    "\n"
    "Provides functions for computing Inner-Fit Polygons, which define the valid\n"
    "placement region for a part inside a bin.\n");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::geo::algo::nest2d
