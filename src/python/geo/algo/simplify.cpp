// kelvane.geo.algo.simplify: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/geo/algo/register.hpp"

namespace kelvane::python::geo::algo {

void register_simplify(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.geo.algo.simplify", "Polyline simplification using the Ramer-Douglas-Peucker algorithm.\n"
    "\n"
    "Reduces the number of points in a polyline while preserving the overall\n"
    "shape within a given tolerance.\n");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::geo::algo
