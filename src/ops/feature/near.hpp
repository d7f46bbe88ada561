#pragma once
// Plunge point: a spot inside the cleared area where the tool can plunge vertically, fully inside the
// pocket boundary and clear of the islands, as close as possible to a wanted point.
#include <optional>
#include <span>

#include "geo/types.hpp"

namespace kelvane::ops::feature {

using geo::Point2;
using geo::Polygon;

// The safe region is the cleared set (read under NonZero) shrunk by the tool radius as a whole: its
// outer rings shrunk, minus its hole rings grown, so that uncut stock inside a hole stays out.  It is
// restricted to the boundary shrunk by the radius (a boundary of fewer than 3 points does not restrict
// it; one too narrow for the tool leaves nothing) and cut by each island grown by the radius.  Returns
// `near` when it lies strictly inside the safe region, otherwise the nearest safe boundary point if it
// lies within `search_radius`.  Nothing for an empty cleared list, an empty safe region, or a tool or
// search radius that is not a finite number.
std::optional<Point2> find_plunge_point(Point2 near, std::span<const Polygon> cleared_polygons,
                                        std::span<const Point2> boundary, std::span<const Polygon> islands,
                                        double tool_radius, double search_radius);

// The plunge point of a cut that runs straight on from it to `near`: find_plunge_point's point when that
// cut's centre line keeps `clearance` from the boundary and every island (or comes no closer than `near`
// does); otherwise the safe point nearest to `near` from which it does, sought on the safe region's
// boundary within `search_radius` (every tool radius / 32 along it, or every search radius / 1024 when
// that is longer).  Nothing when find_plunge_point
// finds nothing, no safe point within reach sees `near`, or `clearance` is not a finite number.
std::optional<Point2> find_plunge_point_in_sight(Point2 near, std::span<const Polygon> cleared_polygons,
                                                 std::span<const Point2> boundary, std::span<const Polygon> islands,
                                                 double tool_radius, double search_radius, double clearance);

}  // namespace kelvane::ops::feature
