// kelvane.geo.algo.cylindrical: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/geo/algo/register.hpp"

namespace kelvane::python::geo::algo {

void register_cylindrical(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.geo.algo.cylindrical", "Cylindrical coordinate transformation utilities.");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::geo::algo
