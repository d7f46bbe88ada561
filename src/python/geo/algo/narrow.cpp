// kelvane.geo.algo.narrow
#include "geo/algo/narrow.hpp"

#include "python/bind/bind.hpp"

namespace kelvane::python::geo::algo {
namespace {

using ::kelvane::geo::Point2;
using ::kelvane::geo::Polygon;
using Points = bind::Seq<bind::PyPoint2D>;

bind::Out find_narrow_passages(const bind::Call& a) {
    const std::vector<Point2> polygon = a.get<Points>(0);
    const std::vector<Polygon> holes = a.get_optional<bind::Seq<Points>>(1).value_or(std::vector<Polygon>{});
    return bind::unwrap(::kelvane::geo::algo::narrow::find_narrow_passages(polygon, holes, a.get<double>(2, 10.0)));
}

}  // namespace

void fill_narrow(bind::Module& m) {
    m.def<find_narrow_passages>("find_narrow_passages(polygon, holes=None, max_width=10.0)\n--\n\n"
        "Find the parts of a pocket narrower than max_width, from per-edge distances to the opposite walls.\n\n"
        ":param polygon: Polygon as a list of ``(x, y)`` points in mm.\n"
        ":param holes: Optional hole polygons (None: none).\n"
        ":param max_width: Widest passage width in mm.\n"
        ":returns: A list of passages, each a list of ``(x, y)`` tuples.");
}

}  // namespace kelvane::python::geo::algo
