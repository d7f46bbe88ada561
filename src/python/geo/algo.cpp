// kelvane.geo.algo
#include "python/bind/bind.hpp"
#include "python/geo/register.hpp"
#include "python/geo/algo/register.hpp"

namespace kelvane::python::geo {

// Creates the module, passes it as parent to each algorithm's register function, and only then
// attaches it to its own parent.
void register_algo(bind::Module& parent) {
    // The second argument is one docstring: the compiler joins the adjacent literals, so each line
    // needs its own \n and a comma between them would change the argument list.
    bind::Module m = bind::Module::create("kelvane.geo.algo", "Geometric algorithms for path processing.\n"
    "\n"
    "This module provides algorithms that operate on geometry paths and point\n"
    "sequences. It covers several categories of geometric processing:\n"
    "\n"
    "Clipping — intersect and clip line segments against rectangles and\n"
    "polygon regions. Also includes coordinate conversion between floating\n"
    "point and Clipper's integer grid system for boolean-accuracy clipping.\n"
    "\n"
    "Fitting — reconstruct curves (arcs, lines, beziers) from unordered\n"
    "point sequences. Includes recursive primitive fitting, circle fitting,\n"
    "polyline linearization, and deviation analysis to evaluate fit quality.\n"
    "\n"
    "Minkowski sums — compute Minkowski sums, convolutions, and no-fit\n"
    "polygons for 2D toolpath generation, nesting, and packing algorithms.\n"
    "\n"
    "Nesting — 2D packing algorithms for sheet/plate layout (NFP, IFP,\n"
    "placement, gravity, genetic optimization).\n"
    "\n"
    "Simplification — reduce the number of points in a polyline while\n"
    "preserving shape within a tolerance (Ramer-Douglas-Peucker).\n"
    "\n"
    "Smoothing — apply Gaussian kernel smoothing to polylines with\n"
    "configurable corner-angle thresholds to preserve sharp features.\n");
    // Each call gets m, not parent, so m must exist before the first of them. They run strictly in
    // the order written.
    algo::register_analysis(m);
    algo::register_astar(m);
    algo::register_clipping(m);
    algo::register_cylindrical(m);
    algo::register_engagement(m);
    algo::register_fillet(m);
    algo::register_fitting(m);
    algo::register_helix(m);
    algo::register_hull(m);
    // The one entry out of alphabetical order, placed ahead of interp and intersect.
    algo::register_medial_axis(m);
    algo::register_interp(m);
    algo::register_intersect(m);
    algo::register_minkowski2d(m);
    algo::register_narrow(m);
    algo::register_nest2d(m);
    algo::register_offset(m);
    algo::register_ordering(m);
    algo::register_overcut(m);
    algo::register_polylabel(m);
    algo::register_ramp(m);
    algo::register_rootfind(m);
    algo::register_simplify(m);
    algo::register_smooth(m);
    algo::register_spatial_grid2d(m);
    algo::register_spiral(m);
    algo::register_trace(m);
    algo::register_trochoid(m);
    // Attached last, so an exception from a call above leaves the function before parent has been
    // changed.
    parent.add_module(m);
    // Import looks a dotted name up in sys.modules before it searches for a file, so a module
    // built in code has to be entered there to be importable by its full name. register_fstring
    // ends with the same two steps.
    m.enter();
}

}  // namespace kelvane::python::geo
