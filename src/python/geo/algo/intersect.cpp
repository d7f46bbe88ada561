// kelvane.geo.algo.intersect
#include "geo/algo/intersect.hpp"

#include "python/bind/bind.hpp"

namespace kelvane::python::geo::algo {
namespace {

namespace intersect_core = ::kelvane::geo::algo::intersect;
using bind::PyPoint2D;  // a point: any 2- or 3-sequence (z dropped)

bind::Out get_ray_polygon_intersection(const bind::Call& a) {
    // Read in the Python order of origin, direction, polygon, while the core wants the polygon
    // first. That difference is why this function has a hand-written wrapper.
    const auto [origin, direction, polygon] = a.get_all<PyPoint2D, PyPoint2D, bind::Seq<PyPoint2D>>();
    return intersect_core::get_ray_polygon_intersection(polygon, origin, direction);
}

}  // namespace

void fill_intersect(bind::Module& m) {
    // The Python and core argument orders agree here, so bind::pure adapts the core function
    // directly, with one converter listed for each of the four points. A change to the core's
    // parameter order would not show up as a type error, as all four have the same type.
    m.def<bind::pure<intersect_core::get_ray_line_intersection, PyPoint2D, PyPoint2D, PyPoint2D, PyPoint2D>>("get_ray_line_intersection(origin, direction, a, b)\n--\n\n"
        "First point where a ray meets a segment.\n\n"
        ":param origin: Ray origin ``(x, y)``.\n"
        ":param direction: Ray direction ``(dx, dy)``.\n"
        ":param a: Segment start ``(x, y)``.\n"
        ":param b: Segment end ``(x, y)``.\n"
        ":returns: An ``(x, y)`` tuple, or None when they do not meet.");
    m.def<get_ray_polygon_intersection>("get_ray_polygon_intersection(origin, direction, polygon)\n--\n\n"
        "Nearest point where a ray meets a polygon's boundary.\n\n"
        ":param origin: Ray origin ``(x, y)``.\n"
        ":param direction: Ray direction ``(dx, dy)``.\n"
        ":param polygon: Polygon as a list of ``(x, y)`` points in mm.\n"
        ":returns: An ``(x, y)`` tuple, or None when they do not meet.");
}

}  // namespace kelvane::python::geo::algo
