#pragma once
// Point containment in one implicitly closed polygon.
#include <span>

#include "geo/types.hpp"

namespace kelvane::geo::shape::polygon {

enum class PointLocation { Outside, OnEdge, Inside };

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
