// kelvane.geo.algo.simplify
#include "geo/algo/curves/simplify.hpp"

#include "python/bind/bind.hpp"
#include "python/geo/algo/arguments.hpp"

namespace kelvane::python::geo::algo {
namespace {

namespace core = ::kelvane::geo::algo::curves;

bind::Out simplify_polyline(const bind::Call& a) {
    const auto points = a.get<bind::Seq<bind::PyPoint2D>>(0);
    return core::simplify_polyline(points, a.get<double>(1));
}

bind::Out simplify_polyline_3d(const bind::Call& a) {
    const auto points = a.get<bind::Seq<bind::PyPoint3D>>(0);
    return core::simplify_polyline_3d(points, a.get<double>(1));
}

}  // namespace

void fill_simplify(bind::Module& m) {
    m.def<simplify_polyline>("simplify_polyline(points, tolerance)\n--\n\n"
                             "Simplify a 2D polyline using the Ramer-Douglas-Peucker algorithm."
        "\n\n:param points: Points as ``(x, y)`` tuples in mm.\n"
        ":param tolerance: Largest distance in mm of a dropped point from the kept segment.");
    m.def<simplify_polyline_3d>("simplify_polyline_3d(points, tolerance)\n--\n\n"
                                "Simplify a 3D polyline using the Ramer-Douglas-Peucker algorithm.\n\n"
                                "    The simplification uses XY distance, but preserves Z coordinates\n"
                                "    of kept points.");
}

}  // namespace kelvane::python::geo::algo
