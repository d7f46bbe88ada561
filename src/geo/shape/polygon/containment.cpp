#include "geo/shape/polygon/containment.hpp"

#include <algorithm>
#include <cmath>

#include "geo/shape/polygon/boolean.hpp"
#include "geo/shape/polygon/grid.hpp"
#include "geo/shape/polygon/measures.hpp"

namespace kelvane::geo::shape::polygon {

bool is_point_strictly_inside_polygon(std::span<const Point2> poly, double x, double y) {
    const std::size_t m = poly.size();
    if (m < 3) return false;

    double x_min = poly[0].x, x_max = poly[0].x, y_min = poly[0].y, y_max = poly[0].y;
    for (const Point2& p : poly.subspan(1)) {
        x_min = std::min(x_min, p.x);
        x_max = std::max(x_max, p.x);
        y_min = std::min(y_min, p.y);
        y_max = std::max(y_max, p.y);
    }
    if (x < x_min || x > x_max || y < y_min || y > y_max) return false;

    for (std::size_t k = 0; k < m; ++k) {
        const Point2 p = poly[k == 0 ? m - 1 : k - 1];
        const Point2 r = poly[k];
        if (x < std::min(p.x, r.x) || x > std::max(p.x, r.x)) continue;
        if (y < std::min(p.y, r.y) || y > std::max(p.y, r.y)) continue;
        const double cross = (r.y - p.y) * (x - p.x) - (r.x - p.x) * (y - p.y);
        if (std::abs(cross) < 1e-9) return false;
    }

    bool inside = false;
    for (std::size_t k = 0; k < m; ++k) {
        const Point2 p = poly[k == 0 ? m - 1 : k - 1];
        const Point2 r = poly[k];
        if ((p.y > y) != (r.y > y) && p.x + (r.x - p.x) * (y - p.y) / (r.y - p.y) > x) inside = !inside;
    }
    return inside;
}

bool do_polygons_intersect(std::span<const Point2> p1, std::span<const Point2> p2, double min_area) {
    if (p1.size() < 3 || p2.size() < 3) return false;
    const PolygonGroup pieces = get_polygons_intersection(p1, p2);
    if (min_area <= 0.0) return !pieces.empty();
    const double threshold = min_area / 1e14;
    for (const Polygon& piece : pieces)
        if (get_polygon_area(piece) > threshold) return true;
    return false;
}

}  // namespace kelvane::geo::shape::polygon
