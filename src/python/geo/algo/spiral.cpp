// kelvane.geo.algo.spiral: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/geo/algo/register.hpp"

namespace kelvane::python::geo::algo {

void register_spiral(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.geo.algo.spiral", "Flat Archimedean spiral path generation.\n"
    "\n"
    "Produces a constant-Z spiral from a start radius to an end radius with\n"
    "configurable direction, revolutions, and angular resolution. Used for\n"
    "widening after a helical entry (EntryStrategy.Helix expand_to_diameter).\n");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::geo::algo
