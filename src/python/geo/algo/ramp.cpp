// kelvane.geo.algo.ramp: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/geo/algo/register.hpp"

namespace kelvane::python::geo::algo {

void register_ramp(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.geo.algo.ramp", "Ramp entry path generation for milling.\n"
    "\n"
    "Provides linear and zig-zag ramp generation for tool entry into material,\n"
    "with automatic extension when the ramp angle exceeds the maximum.\n");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::geo::algo
