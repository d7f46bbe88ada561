#pragma once
// Kernels on one circular arc each: bounds, closest point, linearisation, containment and intersection
// tests, a sampled arc through three points, and the angle utilities they share.
//
// Two arc forms are used:
// - planar arc: 2D start, end, centre (absolute or as an offset from the start, as each function says) and
//   a clockwise flag (y up);
// - command arc: the start point (3D), `end`, `center_offset` (centre minus start) and `normal` (any
//   length); it turns counter-clockwise about the normalised normal, so a normal with negative z is
//   clockwise in XY.  Start and end radii may differ (a spiral) and so may start and end z (a helix).
//
// Nothing here keeps state or fails: degenerate input gives a degenerate but well-defined result.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "geo/types.hpp"
#include "lib/numbers.hpp"

namespace kelvane::geo::shape::arc {


// Upper bound of the segment count of one linearised arc.  A resolution far below the arc's length (or
// zero) would otherwise ask for an unbounded number of segments; such arcs get this many.
inline constexpr std::uint64_t k_max_arc_segments = std::uint64_t{1} << 20;

// ---- angles -------------------------------------------------------------------------------

// Into [0, 2*pi).
double normalize_angle(double angle);
// Into [-pi, pi); pi maps to -pi.
double normalize_angle_signed(double angle);
// The sweep rule on a raw angle difference end - start (angles not normalised first): a difference
// below 1e-9 is a full turn, -2*pi clockwise and 2*pi otherwise; clockwise sweeps are negative.
double get_arc_sweep(double start_angle, double end_angle, bool clockwise);
// The sweep of a planar arc from the atan2 angles of its end points about the absolute centre.
double get_planar_arc_sweep(Point2 start, Point2 end, Point2 center, bool clockwise);
// Whether `angle` lies on the arc from start to end in the given direction (normalised, bounds inclusive).
bool is_angle_between(double angle, double start, double end, bool clockwise);

// ---- command arcs -------------------------------------------------------------------------

// The points of a linearised command arc, produced one by one without a buffer: point(0) is the start and
// point(count) the last emitted point.  `single` arcs (zero normal, start on the centre) are the one
// segment start-end.  linearize_arc and every per-command caller share this arithmetic.  A caller that
// consumes the points one by one (and stores none) may allow more than k_max_arc_segments of them.
class ArcSampler {
public:
    ArcSampler(Point3 start, Point3 end, Point3 center_offset, Point3 normal, double resolution,
               std::uint64_t max_count = k_max_arc_segments);
    std::uint64_t count() const { return count_; }
    bool single() const { return single_; }
    Point3 point(std::uint64_t i) const;

private:
    Point3 start_, end_, center_, u_, v_;
    double rs_ = 0, re_ = 0, theta_ = 0;
    std::uint64_t count_ = 1;
    bool single_ = true;
};

// Empties `segments` (its storage is reused) and fills it with the arc from `current` to `end`; `current`
// becomes the last emitted point (left unchanged for a single-segment degenerate arc).  The segment count is
// max(ceil(0.5 * (rs + re) * sweep / resolution), 2), at most k_max_arc_segments; a NaN count gives 2.
void linearize_arc(Point3 end, Point3 center_offset, Point3 normal, Point3& current,
                   std::vector<Segment3>& segments, double resolution);

// Closest point in XY (z ignored).  Spirals are searched on their linearisation at resolution 0.1.  An
// end on the start ray is a full turn, so every point of the circle is on the arc.
std::optional<ClosestPoint> get_arc_closest_point(Point3 end, Point3 center_offset, Point3 normal,
                                                     Point3 start, double x, double y);

// ---- planar arcs --------------------------------------------------------------------------

// Rectangle of the end points extended by the axis extremes the swept interval contains; the radius is
// the offset's length.  An end on the start ray is a full turn: the circle's box (with the end point).
Rect get_arc_bounds(bool clockwise, Point2 start, Point2 end, Point2 center_offset);

// Start, inner points on the circle of the given radius, end; the through point selects the side.
// `out` is cleared and refilled (at most 27 points).
void get_arc_through_point(Point2 start, Point2 end, Point2 through, Point2 center, double radius,
                           std::vector<Point2>& out);

// Seven probe points (bounding corners, start, end, middle) each inside some polygon; false for no polygons.
bool is_arc_inside_polygons(bool clockwise, std::span<const Polygon> polygons, Point2 start, Point2 end,
                            Point2 center_offset);

bool does_arc_intersect_rect(bool clockwise, const Rect& rect, Point2 start, Point2 end, Point2 center);

// The circle is a closed disc.
bool does_arc_intersect_circle(bool clockwise, Point2 start, Point2 end, Point2 center, Point2 circle_center,
                               double circle_radius);

// Sum of the cross products of consecutive radials < 0.  No points or one point: false.
bool is_arc_clockwise(std::span<const Point2> points, Point2 center);

// True (clockwise) when the turn from start to mouse about the centre is negative.
bool get_arc_direction(Point2 center, Point2 start, Point2 mouse);
// Point halfway along the sweep (opposite the start for a full circle).
Point2 get_arc_midpoint(Point2 start, Point2 end, Point2 center, bool clockwise);

struct ArcAngles {
    double start_angle = 0;  // atan2, in (-pi, pi]
    double end_angle = 0;
    double sweep = 0;
    bool operator==(const ArcAngles&) const = default;
};
ArcAngles get_arc_angles(Point2 start, Point2 end, Point2 center, bool clockwise);

// radius * |sweep|; 0 for a radius below 1e-9; a start equal to the end is a full circle.
double get_arc_length(Point2 start, Point2 end, Point2 center_offset, bool clockwise);

// Sign of the turn at the middle vertex: -1 for a right turn (or NaN), 1 otherwise and below 3 points.
double get_polyline_turn_sign(std::span<const Point2> polyline);

}  // namespace kelvane::geo::shape::arc
