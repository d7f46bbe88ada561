#pragma once
// Kernels on straight lines and segments in the plane.  A segment p1-p2 has the parameter t running from
// 0 at p1 to 1 at p2.  Degenerate input gives the trivial results documented per function; nothing fails.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "geo/types.hpp"

namespace kelvane::geo::shape::line {

// Largest point count interpolated_segment_3d produces; larger counts are cut to it.
inline constexpr std::uint64_t k_max_interpolated_points = std::uint64_t{1} << 24;

// ---- kernels shared with the polygon, region and curve layers -------------------------------

// n points from just after `from` to `to` (inclusive) at height z: t = (i + 1) / n.
std::vector<Point3> interpolated_segment_3d(Point2 from, Point2 to, double z, std::uint64_t n);

// Least distance between the closed segments a-b and c-d; a segment shorter than 1e-12 counts as its point.
double get_segment_segment_distance(Point2 a, Point2 b, Point2 c, Point2 d);

// Whether the segment touches the rectangle (bounds inclusive).
bool does_line_segment_intersect_rect(Point2 p1, Point2 p2, const Rect& rect);

// Cut parameters of the segment p1-p2 against every edge of every ring (closing edge included): `out` is
// cleared, receives 0 and 1 and every crossing parameter not already present, and ends sorted ascending.
void get_line_segment_polygon_intersections_into(Point2 p1, Point2 p2, std::span<const Polygon> rings,
                                                  std::vector<double>& out);
// Appends the crossing parameters of one ring not already in `out`, unsorted (the step of the two
// functions above; a caller may skip rings it knows the segment cannot reach, then sort).
void append_line_segment_ring_crossings(Point2 p1, Point2 p2, std::span<const Point2> ring, std::vector<double>& out);
// The same for the one edge p3-p4 (the ring scan runs it for every edge in order).
void append_line_segment_edge_crossing(Point2 p1, Point2 p2, Point2 p3, Point2 p4, std::vector<double>& out);
// The same for one ring.
void get_line_segment_ring_intersections_into(Point2 p1, Point2 p2, std::span<const Point2> ring,
                                              std::vector<double>& out);

// ---- line queries -------------------------------------------------------------------------

// Intersection of the infinite lines p1-p2 and p3-p4; none when exactly parallel.
std::optional<Point2> get_line_line_intersection(Point2 p1, Point2 p2, Point2 p3, Point2 p4);
// Intersection of the segments p1-p2 and p3-p4 (end points count); none when parallel (|den| < 1e-9).
std::optional<Point2> get_line_segment_intersection(Point2 p1, Point2 p2, Point2 p3, Point2 p4);
// Foot of q on the infinite line; line_p1 when the line is degenerate.
Point2 get_line_closest_point(Point2 line_p1, Point2 line_p2, Point2 q);
// The point of the segment nearest to q, t clamped to [0, 1] (0 for a segment shorter than 1e-6).
// The one segment kernel of the line, polygon and command layers.
inline ClosestPoint get_line_segment_closest_point(Point2 seg_p1, Point2 seg_p2, Point2 q) {
    const double dx = seg_p2.x - seg_p1.x, dy = seg_p2.y - seg_p1.y;
    const double len_sq = dx * dx + dy * dy;
    double t = 0.0;
    if (!(len_sq < k_parameter_tolerance)) {
        t = ((q.x - seg_p1.x) * dx + (q.y - seg_p1.y) * dy) / len_sq;
        t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
    }
    const Point2 p{seg_p1.x + t * dx, seg_p1.y + t * dy};
    const double ex = q.x - p.x, ey = q.y - p.y;
    return {p, t, ex * ex + ey * ey};
}
// Distance from a point to the segment (not the infinite line).
double get_point_line_distance(Point2 point, Point2 line_p1, Point2 line_p2);
// End points count as on the segment.  A zero-length segment holds only its own point.
bool is_point_on_line_segment(Point2 point, Point2 seg_p1, Point2 seg_p2);
// True when the segment comes within the radius of the centre (a tangent segment counts).
bool does_line_segment_intersect_circle(Point2 p1, Point2 p2, Point2 center, double radius);
// Whether the segment crosses the ring strictly between its own end points.
bool does_line_cross_polygon(Point2 a, Point2 b, std::span<const Point2> ring);
// Angle at p1 between the legs to p0 and p2, in [0, pi]; pi when a leg has (nearly) no length.
double get_angle_at_vertex(Point2 p0, Point2 p1, Point2 p2);
// As get_angle_at_vertex, but 0 when a leg has (nearly) no length.
double get_interior_angle(Point2 p0, Point2 p1, Point2 p2);
double get_line_segment_length(Point2 p1, Point2 p2);
// The horizontal (ties included) or vertical line through pt across the longer side of the box.
std::pair<Point2, Point2> longest_line_through_point(Point2 pt, const Rect& bbox);

}  // namespace kelvane::geo::shape::line
