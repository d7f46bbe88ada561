#pragma once
// Stand-ins for the polygon layer's point-in-polygon test and polygon cleaning, with their contracts,
// until the polygon module provides them.  The cleaning here works on the 1e-7 mm grid and removes
// duplicate, collinear and near-collinear vertices; it does not resolve self-intersections.
#include <optional>
#include <span>

#include "geo/types.hpp"

namespace kelvane::geo::pending {

// Boundary counts as inside; fewer than 3 points is never inside.
bool is_point_in_polygon(std::span<const Point2> polygon, double x, double y);
// The cleaned polygon; else the points themselves when there are at least 3; else none.
std::optional<Polygon> get_polygon_from_points(std::span<const Point2> points, double tolerance);

}  // namespace kelvane::geo::pending
