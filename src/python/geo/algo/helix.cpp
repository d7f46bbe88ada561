// kelvane.geo.algo.helix: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/geo/algo/register.hpp"

namespace kelvane::python::geo::algo {

void register_helix(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.geo.algo.helix", "Helical and conical helical path generation.\n"
    "\n"
    "Provides generation of 3D helical polylines (cylindrical or conical)\n"
    "with configurable direction (CW/CCW), pitch, and expansion/reduction.\n");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::geo::algo
