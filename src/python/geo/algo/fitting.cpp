// kelvane.geo.algo.fitting: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/geo/algo/register.hpp"

namespace kelvane::python::geo::algo {

void register_fitting(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.geo.algo.fitting", "Curve and primitive fitting algorithms.\n"
    "\n"
    "Provides functions for fitting arcs, lines, circles, and beziers to\n"
    "point sequences. Includes recursive fitting with primitives, polyline\n"
    "linearization, and evaluating fitting quality (line and arc deviation).\n");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::geo::algo
