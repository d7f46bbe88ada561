// kelvane.geo.algo.minkowski2d
#include "geo/algo/minkowski2d.hpp"

#include "python/bind/bind.hpp"

namespace kelvane::python::geo::algo {
namespace {

namespace core = ::kelvane::geo::algo::minkowski2d;
using bind::PyPoint2D;  // a point: any 2- or 3-sequence (z dropped)
// Sequences of (x, y) tuples; the polygons of the fit functions also take points of two or three
// numbers (z dropped) as tuples or any iterable.
using Pairs = bind::Seq<PyPoint2D>;
using Points = bind::Seq<bind::PyPoint2D>;

bind::Out calculate_input_scale(const bind::Call& a) {
    const auto polygons = a.get<bind::Unnamed<bind::PolygonsArg>>(0);
    return core::calculate_input_scale(polygons, a.get<std::int64_t>(1, std::int64_t{2147483647}));
}

}  // namespace

void fill_minkowski2d(bind::Module& m) {
    m.def<bind::pure<core::get_polygon_minkowski_sum_convex, Pairs, Pairs>>(
        "get_polygon_minkowski_sum_convex(poly_a, poly_b)\n--\n\n");
    m.def<bind::pure<core::get_inner_fit_polygon, Points, Points>>("get_inner_fit_polygon(outer, inner)\n--\n\n");
    m.def<bind::pure<core::get_no_fit_polygon, Points, Points>>("get_no_fit_polygon(subject, tool)\n--\n\n");
    m.def<calculate_input_scale>("calculate_input_scale(polygons, max_int=2147483647)\n--\n\n");
    m.def<bind::pure<core::convolve_two_segments, PyPoint2D, PyPoint2D, PyPoint2D, PyPoint2D>>(
        "convolve_two_segments(a1, a2, b1, b2)\n--\n\n");
    m.def<bind::pure<core::convolve_point_sequences, Pairs, Pairs>>("convolve_point_sequences(seq_a, seq_b)\n--\n\n");
}

}  // namespace kelvane::python::geo::algo
