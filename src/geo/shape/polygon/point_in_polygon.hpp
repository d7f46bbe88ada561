#pragma once
// Point containment in one implicitly closed polygon.
#include <algorithm>
#include <cmath>
#include <span>

#include "geo/types.hpp"

namespace kelvane::geo::shape::polygon {

enum class PointLocation { Outside, OnEdge, Inside };

// The on-edge rule of the containment tests: (x, y) inside the edge p → r's bounding rectangle and
// |edge x (q - p)| < 1e-9.
inline bool is_point_on_edge(Point2 p, Point2 r, double x, double y) {
    if (!(x >= std::min(p.x, r.x) && x <= std::max(p.x, r.x) && y >= std::min(p.y, r.y) && y <= std::max(p.y, r.y)))
        return false;
    const double cross = (r.y - p.y) * (x - p.x) - (r.x - p.x) * (y - p.y);
    return std::abs(cross) < k_area_tolerance;
}

// The x at which the edge p → r meets the horizontal line at y, as the ray test computes it (p.y != r.y).
inline double edge_x_at(Point2 p, Point2 r, double y) { return p.x + (r.x - p.x) * (y - p.y) / (r.y - p.y); }

// Outside for fewer than 3 points or a point outside the polygon's bounding rectangle; OnEdge for a point
// within an edge's bounding rectangle with |edge x (q - edge start)| < 1e-9; otherwise the even-odd rule
// with a ray towards +x decides.
PointLocation locate_point_in_polygon(std::span<const Point2> polygon, double x, double y);

// Inside or on an edge.
inline bool is_point_in_polygon(std::span<const Point2> polygon, double x, double y) {
    return locate_point_in_polygon(polygon, x, y) != PointLocation::Outside;
}

// Whether every probe lies in (or on) at least one of the polygons; false for no polygons.
bool are_points_in_any_polygon(std::span<const Polygon> polygons, std::span<const Point2> probes);

}  // namespace kelvane::geo::shape::polygon
