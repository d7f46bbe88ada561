// kelvane.geo.algo.minkowski2d
#include "geo/algo/minkowski2d.hpp"

#include "python/bind/bind.hpp"

namespace kelvane::python::geo::algo {
namespace {

namespace minkowski2d_core = ::kelvane::geo::algo::minkowski2d;
using bind::PyPoint2D;  // a point: any 2- or 3-sequence (z dropped)
// Sequences of (x, y) tuples; the polygons of the fit functions also take points of two or three
// numbers (z dropped) as tuples or any iterable.
using Pairs = bind::Seq<PyPoint2D>;
using Points = bind::Seq<bind::PyPoint2D>;

// Needs a wrapper, unlike the other functions of this module, because its second argument has a
// default.
bind::Out calculate_input_scale(const bind::Call& a) {
    const auto polygons = a.get<bind::Unnamed<bind::PolygonsArg>>(0);
    // The default is 2**31 - 1, the largest signed 32-bit integer, and it is repeated in the
    // signature text below. Reading the argument as 64 bits lets a caller ask for a larger integer
    // range.
    return minkowski2d_core::calculate_input_scale(polygons, a.get<std::int64_t>(1, std::int64_t{2147483647}));
}

}  // namespace

void fill_minkowski2d(bind::Module& m) {
    // The template arguments after the core function are its converters in argument order. Pairs
    // and Points name the same type, so these bindings accept the same inputs whichever alias they
    // use.
    m.def<bind::pure<minkowski2d_core::get_polygon_minkowski_sum_convex, Pairs, Pairs>>(
        "get_polygon_minkowski_sum_convex(poly_a, poly_b)\n--\n\n"
        "Minkowski sum of two convex polygons.\n\n"
        ":param poly_a: First convex polygon.\n"
        ":param poly_b: Second convex polygon.\n"
        ":returns: A list of zero or one polygons of ``(x, y)`` tuples.");
    // The container comes first and the moving polygon second. Both convert alike, so exchanged
    // arguments raise no type error and simply pose a different question.
    m.def<bind::pure<minkowski2d_core::get_inner_fit_polygon, Points, Points>>("get_inner_fit_polygon(outer, inner)\n--\n\n"
        "Positions of a moving polygon's reference point that keep it inside a container (its box here).\n\n"
        ":param outer: Container polygon as ``(x, y)`` points.\n"
        ":param inner: Moving polygon.\n"
        ":returns: A list of zero or one rectangle polygons.");
    // Here the fixed polygon comes first. As with the inner fit, the roles depend on position
    // alone.
    m.def<bind::pure<minkowski2d_core::get_no_fit_polygon, Points, Points>>("get_no_fit_polygon(subject, tool)\n--\n\n"
        "No-fit polygon: the positions of the moving polygon's reference point where it overlaps the fixed one.\n\n"
        ":param subject: Fixed polygon as ``(x, y)`` points.\n"
        ":param tool: Moving polygon.\n"
        ":returns: A list of zero or one polygons.");
    m.def<calculate_input_scale>("calculate_input_scale(polygons, max_int=2147483647)\n--\n\n"
        "Scale that maps the polygons' largest coordinate onto max_int, for integer Minkowski work.\n\n"
        ":param polygons: List of polygons, each a list of ``(x, y)`` points in mm.\n"
        ":param max_int: Largest integer coordinate wanted.\n"
        ":returns: The scale factor.");
    // Takes four separate points instead of two sequences; the first two form one segment and the
    // last two the other.
    m.def<bind::pure<minkowski2d_core::convolve_two_segments, PyPoint2D, PyPoint2D, PyPoint2D, PyPoint2D>>(
        "convolve_two_segments(a1, a2, b1, b2)\n--\n\n"
        "Minkowski sum of two segments, a parallelogram.\n\n"
        ":param a1: First segment start ``(x, y)``.\n"
        ":param a2: First segment end.\n"
        ":param b1: Second segment start.\n"
        ":param b2: Second segment end.\n"
        ":returns: A list of four ``(x, y)`` tuples.");
    // One quadrilateral per pair of edges means the output grows with the product of the two
    // lengths: open sequences of 4 and 3 points have 3 and 2 edges, hence 6 pairs.
    m.def<bind::pure<minkowski2d_core::convolve_point_sequences, Pairs, Pairs>>("convolve_point_sequences(seq_a, seq_b)\n--\n\n"
        "Convolution of two point sequences: one quadrilateral per pair of their edges.\n\n"
        ":param seq_a: First point sequence.\n"
        ":param seq_b: Second point sequence.\n"
        ":returns: A list of polygons.");
}

}  // namespace kelvane::python::geo::algo
