// kelvane.geo.algo.nest2d
#include "python/bind/bind.hpp"
#include "python/geo/algo/register.hpp"
#include "python/geo/algo/nest2d/register.hpp"

namespace kelvane::python::geo::algo {

// Fills one nest2d module from six registration functions, attaches it to the parent, and calls
// enter on it last, once its contents and its place are settled.
void register_nest2d(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.geo.algo.nest2d", "2D Nesting algorithms (NFP, IFP, placement).");
    nest2d::register_nfp(m);
    nest2d::register_ifp(m);
    nest2d::register_placement(m);
    nest2d::register_gravity(m);
    nest2d::register_genetic(m);
    nest2d::register_collision(m);
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::geo::algo
