#pragma once
// Containment without the boundary, and the overlap test of two polygons.
#include <span>

#include "geo/types.hpp"

namespace kelvane::geo::shape::polygon {

// As is_point_in_polygon, but a point on the boundary is not inside.
bool is_point_strictly_inside_polygon(std::span<const Point2> polygon, double x, double y);
// Whether the polygons' intersection is non-empty; for min_area > 0 (in squared grid units, 1.0 meaning
// 1e-14 mm²) whether one piece of it has a larger area.
bool do_polygons_intersect(std::span<const Point2> p1, std::span<const Point2> p2, double min_area);

}  // namespace kelvane::geo::shape::polygon
