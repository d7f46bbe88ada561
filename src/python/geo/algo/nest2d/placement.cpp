// kelvane.geo.algo.nest2d.placement: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/geo/algo/nest2d/register.hpp"

namespace kelvane::python::geo::algo::nest2d {

void register_placement(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.geo.algo.nest2d.placement", "Placement search for nesting algorithms.\n"
    "\n"
    "Provides candidate generation strategies (bottom-left, grid, perimeter),\n"
    "position search, and high-level nesting orchestration.\n");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::geo::algo::nest2d
