// kelvane.geo.algo.polylabel: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/geo/algo/register.hpp"

namespace kelvane::python::geo::algo {

void register_polylabel(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.geo.algo.polylabel", "Pole-of-inaccessibility computation via Polylabel.");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::geo::algo
