// kelvane.geo.algo.astar: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/geo/algo/register.hpp"

namespace kelvane::python::geo::algo {

void register_astar(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.geo.algo.astar", "A* pathfinding on a rasterised grid.");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::geo::algo
