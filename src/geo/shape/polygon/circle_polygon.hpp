#pragma once
// Regular polygons inscribed in a circle.
#include <cstddef>

#include "geo/types.hpp"

namespace kelvane::geo::shape::polygon {

// n vertices, vertex i at center + radius · (cos 2πi/n, sin 2πi/n): counter-clockwise from +x.
Polygon get_circle_polygon(Point2 center, double radius, std::size_t n);

}  // namespace kelvane::geo::shape::polygon
