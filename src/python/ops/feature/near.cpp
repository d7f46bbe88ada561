// kelvane.ops.feature.near
#include "ops/feature/near.hpp"

#include "python/ops/feature/arguments.hpp"

namespace kelvane::python::ops::feature {
namespace {

namespace core = ::kelvane::ops::feature;

bind::Out find_plunge_point(const bind::Call& a) {
    const Point2 near = arg<bind::PyPoint2D>(a, 0);
    const std::vector<Polygon> cleared = arg<PolygonList>(a, 1);
    const std::vector<Point2> boundary = arg<Points>(a, 2);
    const std::vector<Polygon> islands = polygons_or_empty(a, 3);
    const double tool_radius = arg<double>(a, 4, 3.0);
    const double search_radius = arg<double>(a, 5, 10.0);
    return released_if_large(total_points(cleared) + boundary.size() + total_points(islands), [&] {
        return core::find_plunge_point(near, cleared, boundary, islands, tool_radius, search_radius);
    });
}

}  // namespace

void fill_near(bind::Module& m) {
    m.def<find_plunge_point>(
        "find_plunge_point(near, cleared_polygons, boundary, islands=None, tool_radius=3.0, search_radius=10.0)"
        "\n--\n\n");
}

}  // namespace kelvane::python::ops::feature
