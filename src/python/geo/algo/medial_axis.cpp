// kelvane.geo.algo.medial_axis: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/geo/algo/register.hpp"

namespace kelvane::python::geo::algo {

void register_medial_axis(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.geo.algo.medial_axis", "Medial Axis Transform (MAT) computation.\n"
    "\n"
    "The MAT is the skeleton of a 2D domain — the set of points equidistant\n"
    "to two or more boundary features.  It is computed via Delaunay-get_circumcenter\n"
    "extraction from a constrained triangulation of the domain boundary.\n"
    "\n"
    "* ``MedialAxis.compute`` — compute the MAT of a domain (with optional holes).\n"
    "* ``MedialAxis.path_between`` — find a path between two points along the skeleton.\n"
    "* ``MedialAxis.trim_to_polygons`` — filter nodes to those inside given polygons.\n");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::geo::algo
