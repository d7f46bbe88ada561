#pragma once
// Shoelace measures of a polygon (closed implicitly).
#include <span>

#include "geo/types.hpp"

namespace kelvane::geo::shape::polygon {

// Half the sum of cross(p_i, p_{i+1}) in vertex order, closing term last; counter-clockwise is positive.
// Fewer than 3 vertices give 0.
double signed_area(std::span<const Point2> poly);

}  // namespace kelvane::geo::shape::polygon
