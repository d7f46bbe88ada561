// kelvane.geo.algo.fillet: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/geo/algo/register.hpp"

namespace kelvane::python::geo::algo {

void register_fillet(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.geo.algo.fillet", "Pure-geometry fillet operations.\n"
    "\n"
    "Domain-neutral utilities for creating circular fillet arcs,\n"
    "appending them to polylines, and trimming to safe spans.");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::geo::algo
