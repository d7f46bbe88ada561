// kelvane.geo.algo.trace: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/geo/algo/register.hpp"

namespace kelvane::python::geo::algo {

void register_trace(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.geo.algo.trace", "Contour extraction from binary images.\n"
    "\n"
    "Provides boundary tracing of foreground regions in a boolean image,\n"
    "returning ordered point loops around each component in pixel\n"
    "coordinates (y increases downward).");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::geo::algo
