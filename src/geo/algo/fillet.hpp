#pragma once
// Circular fillets hooked tangentially onto the ends of open 2D polylines, and the search for the
// longest span whose quarter-turn end fillets keep a tool clear of a pocket's outer boundary and its
// islands.  A side of +1 puts a fillet's centre left of its direction, -1 right.  A fillet is clear
// when its vertex list keeps `radius + margin` from the obstacles (sweep test against their boxes) and
// from every edge of the outer boundary (ignored below 3 vertices).  Nothing here fails.
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "geo/types.hpp"

namespace kelvane::geo::algo::fillet {

struct Fillet {
    Point2 center;
    std::vector<Point2> vertices;  // begins at the point where the fillet touches the polyline
    bool operator==(const Fillet&) const = default;
};

// (enter, exit): where the polyline may be cut.
using SafeSpan = std::pair<Point2, Point2>;

// The arc of `radius` from p, tangent to dir (a zero dir counts as (1, 0)), centre p + side * radius *
// left normal, sweeping sweep_angle * side (negated when reversed, so that it leaves p against dir).
// ceil(4 |sweep| / (pi / 2)) segments clamped to [4, 64] (NaN gives 4); p then one vertex per segment.
Fillet create_fillet_polyline(bool reverse, Point2 p, Point2 dir, double radius, double sweep_angle, double side);

// The start fillet reversed (ending at P[0]), P[1] … P[n-1], the end fillet after its first vertex.
// Empty for no point, a copy for one.
std::vector<Point2> append_end_fillets(std::span<const Point2> polyline, double radius, double sweep_angle,
                                       double start_side, double end_side);

// The arc with a clear quarter-turn fillet at its start, else at its end, else unchanged (also below 2
// points).
std::vector<Point2> try_fillet_one_end(std::span<const Point2> arc, std::span<const Point2> outer_boundary,
                                       std::span<const Polygon> obstacles, std::span<const Rect> obstacle_bounds,
                                       double radius, double margin, double start_side, double end_side);

// Shortens the polyline from each end, independently, to the first point (refined by 24 bisection
// steps on the segment before it) where a quarter-turn fillet is clear; the end fillet at a refined
// exit Q on P[k] → P[k+1] is tested along Q - P[k], the direction append_end_fillets gives it on the
// cut polyline.  None below 3 points, for a radius that is not > 0, when an end finds no clear point,
// or when exit and enter lie closer than the radius.
std::optional<SafeSpan> trim_to_safe_fillet_span(std::span<const Point2> polyline,
                                                 std::span<const Point2> outer_boundary,
                                                 std::span<const Polygon> obstacles,
                                                 std::span<const Rect> obstacle_bounds, double radius,
                                                 double margin, double start_side, double end_side);

// Tries the safe span, then one end, at radius r0, r0 / 2, … while r >= 0.1 (r0 itself always), the
// clearance r0 + margin staying fixed; empty when nothing fits or r0 is not finite.
std::vector<Point2> get_descending_radius_fillet(std::span<const Point2> arc, std::span<const Point2> outer_boundary,
                                                 std::span<const Polygon> obstacles, double radius, double margin,
                                                 double start_side, double end_side);

// Quarter-turn fillets of the tool radius at both ends of the safe span of the arc (the arc's turn
// sign for both sides); the arc unchanged when there is no span or the cut has fewer than 3 points.
std::vector<Point2> fillet_arc_ends(std::span<const Point2> arc, std::span<const Point2> pocket_boundary,
                                    std::span<const Polygon> islands, std::span<const Rect> island_bounds,
                                    double tool_radius, double wall_margin);

}  // namespace kelvane::geo::algo::fillet
