// kelvane.geo.algo.overcut: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/geo/algo/register.hpp"

namespace kelvane::python::geo::algo {

void register_overcut(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.geo.algo.overcut", "Overcut operations for closed contours.\n"
    "\n"
    "Extends closed contours past their start point to ensure complete\n"
    "cuts through the material, particularly useful in cutting applications\n"
    "where the tool may not fully penetrate at the start/end point.\n");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::geo::algo
