#pragma once
// Point containment in one implicitly closed polygon.
#include <span>

#include "geo/types.hpp"

namespace kelvane::geo::shape::polygon {

// False for fewer than 3 points or a point outside the polygon's bounding rectangle; true for a point on an
// edge (within the edge's bounding rectangle and |edge x (q - edge start)| < 1e-9); otherwise the even-odd
// rule with a ray towards +x.
bool is_point_in_polygon(std::span<const Point2> polygon, double x, double y);

}  // namespace kelvane::geo::shape::polygon
