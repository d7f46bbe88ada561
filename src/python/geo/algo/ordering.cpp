// kelvane.geo.algo.ordering: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/geo/algo/register.hpp"

namespace kelvane::python::geo::algo {

void register_ordering(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.geo.algo.ordering", "Path ordering algorithms.\n"
    "\n"
    "Provides pure-geometry combinatorial optimizations for sequencing\n"
    "paths (polylines, arcs) with no machining or CNC concepts.\n");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::geo::algo
