// kelvane.geo.algo.spatial_grid2d: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/geo/algo/register.hpp"

namespace kelvane::python::geo::algo {

void register_spatial_grid2d(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.geo.algo.spatial_grid2d", "Grid-based spatial index for fast overlap queries.\n"
    "\n"
    "Divides the 2D plane into fixed-size cells and associates each\n"
    "inserted item with the cells its bounding box touches.\n");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::geo::algo
