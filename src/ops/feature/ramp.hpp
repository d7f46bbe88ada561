#pragma once
// Ramp carrier: the longest straight segment on which the tool centre can ramp down into a pocket, in
// the tool-centre region (the boundary shrunk by the tool radius, minus the islands grown by it).
#include <cstddef>
#include <optional>
#include <span>
#include <utility>

#include "geo/types.hpp"

namespace kelvane::ops::feature {

using geo::Point2;
using geo::Polygon;
using geo::Rect;

enum class SweepDirection { Horizontal, Vertical };

// The longest piece, at least `min_length` long, of ceil(span / 2r) parallel sample lines (1 to 32)
// across the box, spread evenly over its range in the sweep coordinate (y for horizontal lines).  A
// piece counts when its midpoint lies in the region under NonZero: inside an outer ring and outside the
// hole rings, so no piece crosses a hole.  The first of equally long pieces wins; each piece runs in
// the line's direction (increasing x or y).
std::optional<std::pair<Point2, Point2>> sweep_axis(const Rect& bounds, SweepDirection direction,
                                                    std::span<const Polygon> region, double min_length,
                                                    double tool_radius);

// The carrier (start, end), at least max(r, r / tan angle) long: the longer of the best horizontal and
// vertical pieces (on equal lengths the horizontal one when the region's box is at least as tall as it
// is wide), starting at its lower end when the box is wider than tall and at its left end otherwise.
// Nothing when the region is empty, no piece is long enough, or the tool radius is not finite.  A
// simple boundary whose box, shrunk by r on every side, is shorter than a carrier both ways keeps none, and
// its region is not computed.
std::optional<std::pair<Point2, Point2>> find_ramp_carrier(std::span<const Point2> boundary,
                                                           std::span<const Polygon> islands, double tool_radius,
                                                           double max_ramp_angle_deg);

namespace detail {
// find_ramp_carrier with the region always computed (tests compare the two).
std::optional<std::pair<Point2, Point2>> find_ramp_carrier_in_full(std::span<const Point2> boundary,
                                                                   std::span<const Polygon> islands,
                                                                   double tool_radius, double max_ramp_angle_deg);
// How many carriers the box has ruled out without their region, over the process.
std::size_t carriers_ruled_out();
}  // namespace detail

}  // namespace kelvane::ops::feature
