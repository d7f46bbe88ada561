// kelvane.geo.algo.simplify
#include "geo/algo/curves/simplify.hpp"

#include "python/bind/bind.hpp"

namespace kelvane::python::geo::algo {
namespace {

namespace simplify_core = ::kelvane::geo::algo::curves;
using Points2 = bind::Seq<bind::PyPoint2D>;
using Points3 = bind::Seq<bind::PyPoint3D>;

}  // namespace

void fill_simplify(bind::Module& m) {
    // Bound directly, with no default for the tolerance. For (0, 0), (5, 0.1), (10, 0), a
    // tolerance of 0.5 drops the middle point and 0.05 keeps it.
    m.def<bind::pure<simplify_core::simplify_polyline, Points2, double>>("simplify_polyline(points, tolerance)\n--\n\n"
        "Simplify a 2D polyline using the Ramer-Douglas-Peucker algorithm."
        "\n\n:param points: Points as ``(x, y)`` tuples in mm.\n"
        ":param tolerance: Largest distance in mm of a dropped point from the kept segment.");
    // Height alone does not save a point: in (0, 0, 0), (5, 0, 3), (10, 0, 0) the middle one lies
    // on the XY line, so a tolerance of 0.5 drops it along with its peak in z.
    m.def<bind::pure<simplify_core::simplify_polyline_3d, Points3, double>>("simplify_polyline_3d(points, tolerance)\n--\n\n"
        "Simplify a 3D polyline using the Ramer-Douglas-Peucker algorithm.\n\n"
        "    The simplification uses XY distance, but preserves Z coordinates\n"
        "    of kept points.");
}

}  // namespace kelvane::python::geo::algo
