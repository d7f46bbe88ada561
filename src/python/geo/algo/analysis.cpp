// kelvane.geo.algo.analysis: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/geo/algo/register.hpp"

namespace kelvane::python::geo::algo {

void register_analysis(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.geo.algo.analysis", "Path analysis utilities for inspecting and cleaning geometry data.\n"
    "\n"
    "Provides functions for removing duplicate points from point sequences,\n"
    "extracting subpath vertices, computing subpath/geometry area, and\n"
    "determining path winding order.\n");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::geo::algo
