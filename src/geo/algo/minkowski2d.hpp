#pragma once
// Minkowski-sum primitives of part nesting: the convex sum, the no-fit polygon of a moving polygon
// against a fixed one, the inner-fit rectangle, and the edge-pair convolution of two point sequences.
// Nothing here fails: too few points give an empty polygon list.
#include <cstdint>
#include <span>
#include <vector>

#include "geo/shape/polygon/transform.hpp"
#include "geo/types.hpp"

namespace kelvane::geo::algo::minkowski2d {

// The convex hull of every sum a[i] + b[j]; empty when either is empty or the hull has under 3 points.
PolygonGroup get_polygon_minkowski_sum_convex(std::span<const Point2> a, std::span<const Point2> b);
// The convex sum of a and -b moved by b[0]: positions of b's first vertex where b touches a.  Empty
// when either has fewer than 3 points.
PolygonGroup get_no_fit_polygon(std::span<const Point2> a, std::span<const Point2> b);
// The counter-clockwise rectangle of translations that keep the inner box inside the container box
// (a segment or a point when it fits exactly); empty when either is empty or the inner box is larger.
PolygonGroup get_inner_fit_polygon(std::span<const Point2> container, std::span<const Point2> inner);
// |a|·|b| quadrilaterals a[i-1] + b[j], a[i-1] + b[j-1], a[i] + b[j-1], a[i] + b[j] (i outer, both
// sequences closed); empty when either has fewer than 2 points.
PolygonGroup convolve_point_sequences(std::span<const Point2> a, std::span<const Point2> b);
// The quadrilateral a1 + b2, a1 + b1, a2 + b1, a2 + b2.
Polygon convolve_two_segments(Point2 a1, Point2 a2, Point2 b1, Point2 b2);
Polygon negate_points(std::span<const Point2> points);
// Every point moved by (dx, dy): the polygon layer's translation.
using shape::polygon::translate_polygon;
// max_int * 0.1 / max(1, the largest |x| or |y|), NaN coordinates ignored.
double calculate_input_scale(std::span<const Polygon> polygons, std::int64_t max_int);

}  // namespace kelvane::geo::algo::minkowski2d
