// kelvane.geo.algo.narrow: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/geo/algo/register.hpp"

namespace kelvane::python::geo::algo {

void register_narrow(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.geo.algo.narrow", "Narrow-passage detection via per-edge distance evaluation.");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::geo::algo
