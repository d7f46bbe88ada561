// kelvane.geo.algo.nest2d.gravity: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/geo/algo/nest2d/register.hpp"

namespace kelvane::python::geo::algo::nest2d {

void register_gravity(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.geo.algo.nest2d.gravity", "Gravity optimization for nesting layouts.\n"
    "\n"
    "Provides binary-search gravity sliding to tighten packing by sliding\n"
    "parts down and left as far as possible without overlapping.\n");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::geo::algo::nest2d
