// kelvane.geo.algo.rootfind: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/geo/algo/register.hpp"

namespace kelvane::python::geo::algo {

void register_rootfind(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.geo.algo.rootfind", "1D root-finding methods: bisection, solve_secant, Illinois.");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::geo::algo
