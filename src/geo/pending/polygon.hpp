#pragma once
// Stand-in for the polygon layer's cleaning of a point list into a polygon, with its contract, until the
// polygon module provides it.  The cleaning here works on the 1e-7 mm grid and removes
// duplicate, collinear and near-collinear vertices; it does not resolve self-intersections.
#include <optional>
#include <span>

#include "geo/types.hpp"

namespace kelvane::geo::pending {

// The cleaned polygon; else the points themselves when there are at least 3; else none.
std::optional<Polygon> get_polygon_from_points(std::span<const Point2> points, double tolerance);

}  // namespace kelvane::geo::pending
