#pragma once
// Gravity compaction of a finished sheet layout: each part group slides down (smaller y), then left,
// as far as a halving trial schedule finds it free of the other groups and inside the sheet outline.
// A positive spacing is kept from the sheet's minimum edges and between groups: the other groups are
// obstacles grown by the spacing (add_grown), so a slide stops where the gap closes to the spacing.
#include <span>
#include <string_view>
#include <vector>

#include "geo/types.hpp"

namespace kelvane::geo::algo::nest2d::gravity {

// Whether a spacing is kept between parts: positive and finite.
bool keeps_spacing(double spacing);
// The region another part must not enter to stay `spacing` from polygon p (at least 3 points): p grown
// by the spacing with miter joins (which hold the round offset, so every point outside lies at least
// the spacing from p), taken counter-clockwise whatever p's orientation, as the overlap tests take every
// ring as a region.  Appended to `out`.
void add_grown(const Polygon& p, double spacing, PolygonGroup& out);

// The distance d >= 0 by which `polys` can move by (-d, 0) (axis "x") or (0, -d) (any other axis text):
// the full limit (the group's minimum minus spacing and the sheet minimum) is tried first, then the
// step halves on every refusal until it is 0.1 or less.  A trial is refused when a moved polygon
// overlaps an obstacle (grown by a positive spacing) by more than 1 grid area unit or the moved group
// leaves sheet_poly.  0 for a
// limit not above 0.1 or not finite; otherwise 0 or more than 0.1, never above the limit.
double find_max_slide(std::span<const Polygon> polys, std::span<const PolygonGroup> other_polys_list,
                      const Rect& sheet_bounds, std::span<const Point2> sheet_poly, std::string_view axis,
                      double spacing);
// One offset per group, in order: up to 10 cycles of a down pass then a left pass, each pass visiting the
// groups by ascending minimum (stable) and sliding each against the others at their current positions.
// Slides of 0.01 or less are not applied; all zeros for fewer than 2 groups.
std::vector<Point2> apply_gravity(std::span<const PolygonGroup> groups, std::span<const Point2> sheet_poly,
                                  double spacing);

}  // namespace kelvane::geo::algo::nest2d::gravity
