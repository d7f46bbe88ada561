#include "geo/shape/polygon/point_in_polygon.hpp"

#include <algorithm>
#include <cmath>

namespace kelvane::geo::shape::polygon {

PointLocation locate_point_in_polygon(std::span<const Point2> poly, double x, double y) {
    const std::size_t m = poly.size();
    if (m < 3) return PointLocation::Outside;

    double x_min = poly[0].x, x_max = poly[0].x, y_min = poly[0].y, y_max = poly[0].y;
    for (const Point2& p : poly.subspan(1)) {
        x_min = std::min(x_min, p.x);
        x_max = std::max(x_max, p.x);
        y_min = std::min(y_min, p.y);
        y_max = std::max(y_max, p.y);
    }
    if (x < x_min || x > x_max || y < y_min || y > y_max) return PointLocation::Outside;

    // One pass: a point on an edge (inside the edge's own bounding rectangle and nearly collinear with it)
    // wins wherever that edge comes; otherwise the even-odd count of edges crossed by a ray towards +x.
    bool inside = false;
    for (std::size_t k = 0; k < m; ++k) {
        const Point2 p = poly[k == 0 ? m - 1 : k - 1];
        const Point2 r = poly[k];
        if (is_point_on_edge(p, r, x, y)) return PointLocation::OnEdge;
        if ((p.y > y) != (r.y > y) && edge_x_at(p, r, y) > x) inside = !inside;
    }
    return inside ? PointLocation::Inside : PointLocation::Outside;
}

bool are_points_in_any_polygon(std::span<const Polygon> polygons, std::span<const Point2> probes) {
    if (polygons.empty()) return false;
    for (const Point2& p : probes) {
        const bool held = std::any_of(polygons.begin(), polygons.end(),
                                      [&](const Polygon& poly) { return is_point_in_polygon(poly, p.x, p.y); });
        if (!held) return false;
    }
    return true;
}

}  // namespace kelvane::geo::shape::polygon
