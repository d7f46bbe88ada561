// kelvane.geo.algo.trochoid: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/geo/algo/register.hpp"

namespace kelvane::python::geo::algo {

void register_trochoid(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.geo.algo.trochoid", "Trochoidal path generation along a carrier polyline.\n"
    "\n"
    "Provides generation of trochoidal paths with configurable diameter,\n"
    "engagement angle, and step-over ratio.\n");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::geo::algo
