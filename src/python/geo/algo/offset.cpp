// kelvane.geo.algo.offset: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/geo/algo/register.hpp"

namespace kelvane::python::geo::algo {

void register_offset(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.geo.algo.offset", "Polygon offsetting operations for geometry data.\n"
    "\n"
    "Provides concentric inward offset generation for adaptive clearing\n"
    "and pocketing toolpath generation.\n");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::geo::algo
