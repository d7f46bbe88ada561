#pragma once
// Axis-aligned bounding boxes of polygons and polygon groups.
#include <span>
#include <vector>

#include "geo/types.hpp"

namespace kelvane::geo::shape::polygon {

// Min and max of the vertex coordinates; (0, 0, 0, 0) for no vertex.
Rect get_polygon_bounds(std::span<const Point2> polygon);
// One box per polygon, in order.
std::vector<Rect> compute_polygon_bounds(std::span<const Polygon> polygons);
// The box of every point of the group (empty polygons contribute nothing); all zero without a point.
Rect get_polygon_group_bounds(std::span<const Polygon> polygons);

}  // namespace kelvane::geo::shape::polygon
