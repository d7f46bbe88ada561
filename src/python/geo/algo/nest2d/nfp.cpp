// kelvane.geo.algo.nest2d.nfp: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/geo/algo/nest2d/register.hpp"

namespace kelvane::python::geo::algo::nest2d {

void register_nfp(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.geo.algo.nest2d.nfp", "No-Fit Polygon calculation for nesting algorithms.\n"
    "\n"
    "Provides functions for computing No-Fit Polygons (NFP) using Minkowski\n"
    "sums, both for convex and general polygon pairs.\n");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::geo::algo::nest2d
