#pragma once
// Axis-aligned rectangle tests (closed bounds; corners are used as given, never reordered).
#include <span>

#include "geo/types.hpp"

namespace kelvane::geo::shape::rect {

bool is_point_inside_rect(Point2 p, const Rect& r);
bool does_rect_contain_rect(const Rect& outer, const Rect& inner);
// Touching rectangles intersect; a NaN coordinate never separates.
bool do_rects_intersect(const Rect& a, const Rect& b);
// The union of the rectangles, NaN bounds ignored; (0, 0, 0, 0) when none gives a usable x_min.
Rect get_combined_rect(std::span<const Rect> rects);

}  // namespace kelvane::geo::shape::rect
