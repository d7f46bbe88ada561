// kelvane.geo.algo.intersect: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/geo/algo/register.hpp"

namespace kelvane::python::geo::algo {

void register_intersect(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.geo.algo.intersect", "Geometry intersection utilities.\n"
    "\n"
    "Low-level intersection primitives for ray-segment and segment-segment\n"
    "tests, plus higher-level self-intersection and cross-intersection checks\n"
    "on geometry command arrays.\n");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::geo::algo
