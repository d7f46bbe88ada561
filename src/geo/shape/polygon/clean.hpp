#pragma once
// Cleaning a point list into one simple outline.
#include <optional>
#include <span>

#include "geo/types.hpp"

namespace kelvane::geo::shape::polygon {

// Simplifies on the grid (first exact collinear and repeated points, then within `tolerance` mm), keeping
// the first and last vertex, then drops a last vertex that repeats the first.  Nothing below 3 vertices
// before or after, and nothing for three points on one line.
std::optional<Polygon> clean_polygon(std::span<const Point2> polygon, double tolerance);
// The cleaned polygon; failing that the points themselves when there are at least 3; else nothing.
std::optional<Polygon> get_polygon_from_points(std::span<const Point2> points, double tolerance);

}  // namespace kelvane::geo::shape::polygon
