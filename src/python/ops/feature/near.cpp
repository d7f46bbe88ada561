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
        "\n--\n\n"
        "Find where a tool can plunge into already cleared material: ``near`` itself when the whole tool\n"
        "fits there inside the cleared area (shrunk by the tool radius, kept inside the boundary and\n"
        "away from the islands), otherwise the nearest such point within search_radius.\n"
        "Points are ``(x, y)`` pairs in mm; polygons are point lists or N×2 float64 arrays.\n\n"
        ":param near: Wanted ``(x, y)`` plunge point in mm.\n"
        ":param cleared_polygons: The cleared area as a list of rings (nonzero rule).\n"
        ":param boundary: Pocket outline the tool must stay inside (fewer than 3 points: no limit).\n"
        ":param islands: Optional island outlines the tool must keep out of.\n"
        ":param tool_radius: Tool radius in mm.\n"
        ":param search_radius: Largest distance in mm from ``near`` to the point returned.\n"
        ":returns: An ``(x, y)`` tuple, or None when no safe point lies within reach.");
}

}  // namespace kelvane::python::ops::feature
