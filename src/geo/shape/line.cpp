/*
 * Measures distances, closest points and angles for segments and lines, and finds where segments
 * cross each other, rectangles and polygon rings. Ring crossings are reported as parameters t
 * along p1-p2: append_line_segment_edge_crossing adds one cut per edge, append_ring_crossings runs
 * it round a ring, and the functions ending in _into seed the list with 0 and 1 and sort it at the
 * end. The append functions neither clear nor sort, so cuts from several rings can gather in one
 * vector. Parallel pairs, even overlapping ones, count as not crossing.
 */
#include "geo/shape/line.hpp"
#include "lib/numbers.hpp"

#include <algorithm>
#include <cmath>

#include "geo/vec.hpp"

namespace kelvane::geo::shape::line {

using vec::dot;
using vec::cross;
using vec::length_sq;
namespace {


// Squared distance from p to the segment s + t*d (t clamped to [0, 1]) of squared length len_sq.
inline double point_segment_dist_sq(Point2 p, Point2 s, Point2 d, double len_sq) {
    // A segment too short to divide by is treated as the point s.
    double t = len_sq < k_parameter_tolerance ? 0.0 : dot(p - s, d) / len_sq;
    t = std::clamp(t, 0.0, 1.0);
    return length_sq(p - (s + d * t));
}

// Keeps the least candidate; a NaN never wins over a number.
inline void keep_least(double& best, double candidate) {
    // A NaN candidate fails the comparison, while a NaN already held in best gives way to whatever
    // comes next.
    if (std::isnan(best) || candidate < best) best = candidate;
}

// Segment-segment parameters with the determinant form shared by the segment and polygon tests.
// Returns false when |den| < 1e-9 or either parameter leaves [0, 1].
inline bool segment_crossing(Point2 p1, Point2 p2, Point2 p3, Point2 p4, double& t_out) {
    // Cross product of the two directions, near zero when they are parallel or the segments are
    // tiny. For (0, 0)-(4, 0) and (1, -1)-(1, 1) it is 8, giving t = 0.25 and u = 0.5.
    const double den = (p1.x - p2.x) * (p3.y - p4.y) - (p1.y - p2.y) * (p3.x - p4.x);
    if (std::abs(den) < k_area_tolerance) return false;
    const double t = ((p1.x - p3.x) * (p3.y - p4.y) - (p1.y - p3.y) * (p3.x - p4.x)) / den;
    // Written as a negated range test so that a NaN parameter is rejected too.
    if (!(t >= 0.0 && t <= 1.0)) return false;
    const double u = -((p1.x - p2.x) * (p1.y - p3.y) - (p1.y - p2.y) * (p1.x - p3.x)) / den;
    if (!(u >= 0.0 && u <= 1.0)) return false;
    t_out = t;
    return true;
}

inline bool in_rect(Point2 p, const Rect& r) {
    return r.x_min <= p.x && p.x <= r.x_max && r.y_min <= p.y && p.y <= r.y_max;
}

// Appends the cut parameters of p1-p2 against the edges of one ring, unsorted.
void append_ring_crossings(Point2 p1, Point2 p2, std::span<const Point2> ring, std::vector<double>& out) {
    const std::size_t m = ring.size();
    // The last point pairs with the first, so rings need not repeat it. One that does only adds a
    // zero-length edge, which yields no cut.
    for (std::size_t k = 0; k < m; ++k) append_line_segment_edge_crossing(p1, p2, ring[k], ring[k + 1 == m ? 0 : k + 1], out);
}

}  // namespace

std::vector<Point3> interpolated_segment_3d(Point2 from, Point2 to, double z, std::uint64_t n) {
    // The cap comes before the reserve to bound the memory asked for. A count of 0 skips the loop
    // and returns an empty list.
    n = std::min(n, k_max_interpolated_points);
    std::vector<Point3> out;
    out.reserve(static_cast<std::size_t>(n));
    const double nd = static_cast<double>(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        // Starting at i + 1 leaves out `from` and ends on `to`: going from x = 0 to 8 with n = 4
        // gives 2, 4, 6, 8.
        const double t = static_cast<double>(i + 1) / nd;
        out.push_back({from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t, z});
    }
    return out;
}

double get_segment_segment_distance(Point2 a, Point2 b, Point2 c, Point2 d) {
    const Point2 d1 = b - a, d2 = d - c;
    const double l1 = length_sq(d1), l2 = length_sq(d2);
    // A segment shrunk to a point is measured against the other one; if both are points, the
    // helper falls back to plain point distance.
    if (l1 < k_product_tolerance) return std::sqrt(point_segment_dist_sq(a, c, d2, l2));
    if (l2 < k_product_tolerance) return std::sqrt(point_segment_dist_sq(c, a, d1, l1));

    // Segments that do not cross are closest at an end of one of them, so these four distances
    // settle every case but a true crossing.
    double best = point_segment_dist_sq(c, a, d1, l1);
    keep_least(best, point_segment_dist_sq(d, a, d1, l1));
    keep_least(best, point_segment_dist_sq(a, c, d2, l2));
    keep_least(best, point_segment_dist_sq(b, c, d2, l2));
    const double k = cross(d1, d2);
    if (!(k * k < k_product_tolerance)) {
        const Point2 ca = c - a;
        // Clamping keeps both points on their segments, so this candidate cannot undercut the true
        // distance. For (0, 0)-(4, 0) and (1, -1)-(1, 1), s = 0.25 and u = 0.5 both give (1, 0),
        // so the result is 0 although the nearest end is 1 away.
        const double s = std::clamp(cross(ca, d2) / k, 0.0, 1.0);
        const double u = std::clamp(cross(ca, d1) / k, 0.0, 1.0);
        keep_least(best, length_sq((a + d1 * s) - (c + d2 * u)));
    }
    return std::sqrt(best);
}

bool does_line_segment_intersect_rect(Point2 p1, Point2 p2, const Rect& r) {
    // Needed for a segment wholly inside, which crosses no side.
    if (in_rect(p1, r) || in_rect(p2, r)) return true;
    const Point2 corners[5] = {
        {r.x_min, r.y_min}, {r.x_max, r.y_min}, {r.x_max, r.y_max}, {r.x_min, r.y_max}, {r.x_min, r.y_min}};
    double t;
    // A segment running along a side is parallel to it, but is still caught where it meets the two
    // adjoining sides.
    for (int e = 0; e < 4; ++e)
        if (segment_crossing(p1, p2, corners[e], corners[e + 1], t)) return true;
    return false;
}

void append_line_segment_edge_crossing(Point2 p1, Point2 p2, Point2 p3, Point2 p4, std::vector<double>& out) {
    const double dx = p2.x - p1.x, dy = p2.y - p1.y;
    // The longer axis is the divisor below; it cannot be zero once den has passed its test.
    const bool along_x = std::abs(dx) > std::abs(dy);
    const double ax = p1.x - p2.x, ay = p1.y - p2.y;
    const double ex = p3.x - p4.x, ey = p3.y - p4.y;
    const double den = ax * ey - ay * ex;
    if (std::abs(den) < k_area_tolerance) return;
    const double t = ((p1.x - p3.x) * ey - (p1.y - p3.y) * ex) / den;
    if (!(t >= 0.0 && t <= 1.0)) return;
    const double u = -(ax * (p1.y - p3.y) - ay * (p1.x - p3.x)) / den;
    if (!(u >= 0.0 && u <= 1.0)) return;
    // Re-derive t from the crossing point on the dominant axis so that crossings found on different
    // edges through one vertex compare as equal as often as the arithmetic allows.
    double v;
    if (along_x) v = dx == 0.0 ? 0.0 : ((p1.x + t * dx) - p1.x) / dx;
    else v = dy == 0.0 ? 0.0 : ((p1.y + t * dy) - p1.y) / dy;
    // Rounding in the step above may land just outside the segment.
    v = std::clamp(v, 0.0, 1.0);
    // Exact comparison, so only identical values merge. With 0 and 1 already in the list, a
    // crossing exactly at an end adds nothing.
    if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
}

void append_line_segment_ring_crossings(Point2 p1, Point2 p2, std::span<const Point2> ring, std::vector<double>& out) {
    append_ring_crossings(p1, p2, ring, out);
}

void get_line_segment_ring_intersections_into(Point2 p1, Point2 p2, std::span<const Point2> ring,
                                              std::vector<double>& out) {
    out.clear();
    // With the ends present, neighbouring values in the sorted list bound the pieces of the
    // segment. For (0, 0)-(4, 0) and a ring spanning x from 1 to 3 across it, the list is 0, 0.25,
    // 0.75, 1.
    out.push_back(0.0);
    out.push_back(1.0);
    append_ring_crossings(p1, p2, ring, out);
    std::sort(out.begin(), out.end());
}

void get_line_segment_polygon_intersections_into(Point2 p1, Point2 p2, std::span<const Polygon> rings,
                                                  std::vector<double>& out) {
    out.clear();
    out.push_back(0.0);
    out.push_back(1.0);
    // Cuts of the different rings merge into one list that does not tell which ring made them.
    for (const Polygon& ring : rings) append_ring_crossings(p1, p2, ring, out);
    std::sort(out.begin(), out.end());
}

std::optional<Point2> get_line_line_intersection(Point2 p1, Point2 p2, Point2 p3, Point2 p4) {
    const Point2 d1 = p2 - p1, d2 = p4 - p3;
    const double k = cross(d1, d2);
    // Only an exact zero counts as parallel, so nearly parallel lines can meet very far away. t is
    // not limited, as both lines are unbounded.
    if (k == 0.0) return std::nullopt;
    const double t = cross(p3 - p1, d2) / k;
    return p1 + d1 * t;
}

std::optional<Point2> get_line_segment_intersection(Point2 p1, Point2 p2, Point2 p3, Point2 p4) {
    double t;
    if (!segment_crossing(p1, p2, p3, p4, t)) return std::nullopt;
    return p1 + (p2 - p1) * t;
}

Point2 get_line_closest_point(Point2 line_p1, Point2 line_p2, Point2 q) {
    const Point2 d = line_p2 - line_p1;
    const double l = length_sq(d);
    if (l < k_parameter_tolerance) return line_p1;
    // Not clamped: the foot may lie beyond either point, unlike in get_point_line_distance.
    const double t = dot(q - line_p1, d) / l;
    return line_p1 + d * t;
}


double get_point_line_distance(Point2 point, Point2 line_p1, Point2 line_p2) {
    const Point2 d = line_p2 - line_p1;
    const double len = std::sqrt(length_sq(d));
    if (len < k_point_tolerance) return std::sqrt(length_sq(point - line_p1));
    const Point2 e{d.x / len, d.y / len};
    // The clamp makes this a distance to the segment, not the endless line. For (0, 0)-(10, 0) and
    // the point (13, 4), s is cut from 13 to 10 and the distance is 5.
    const double s = std::clamp(dot(point - line_p1, e), 0.0, len);
    return std::sqrt(length_sq(point - (line_p1 + e * s)));
}

bool is_point_on_line_segment(Point2 point, Point2 seg_p1, Point2 seg_p2) {
    const Point2 d = seg_p2 - seg_p1;
    const double l = length_sq(d);
    // A zero-length segment would pass the three tests below for every point: it holds only its own point,
    // within the same 1e-9 that the collinearity test allows.
    if (l == 0.0) return length_sq(point - seg_p1) <= k_length_sq_tolerance;
    // The cross product is the offset from the line times the segment's length, so the limit
    // scales with l, but never drops below 1e-9 for short segments.
    if (std::abs(cross(point - seg_p1, d)) > 1e-9 * std::max(l, 1.0)) return false;
    // These two signs reject points before the start and past the end; the ends themselves belong
    // to the segment.
    if (dot(point - seg_p1, d) < 0.0) return false;
    if (dot(point - seg_p2, d) > 0.0) return false;
    return true;
}

bool does_line_segment_intersect_circle(Point2 p1, Point2 p2, Point2 center, double radius) {
    const ClosestPoint c = get_line_segment_closest_point(p1, p2, center);
    // Compares squares to avoid a root; equality, a tangent segment, counts.
    return radius * radius >= c.distance_sq;
}

bool does_line_cross_polygon(Point2 a, Point2 b, std::span<const Point2> ring) {
    // Cuts at the segment's own ends (0 and 1, and crossings rounding to them) do not count.
    std::vector<double> cuts;
    // Only crossings matter here, so a segment wholly inside the ring answers false.
    get_line_segment_ring_intersections_into(a, b, ring, cuts);
    return std::any_of(cuts.begin(), cuts.end(), [](double v) { return v > k_parameter_tolerance && v < 0.999999999999; });
}

double get_angle_at_vertex(Point2 p0, Point2 p1, Point2 p2) {
    const Point2 u = p0 - p1, v = p2 - p1;
    const double g = std::sqrt(length_sq(u)) * std::sqrt(length_sq(v));
    // A missing leg counts as a straight line, whereas get_interior_angle returns 0 for it.
    if (g < 1e-9) return k_pi;
    return std::acos(std::clamp(dot(u, v) / g, -1.0, 1.0));
}

double get_interior_angle(Point2 p0, Point2 p1, Point2 p2) {
    const Point2 u = p0 - p1, v = p2 - p1;
    const double h = length_sq(u) * length_sq(v);
    if (h < k_angle_legs_tolerance) return 0.0;
    // h multiplies squared lengths, hence the root. The clamp stops rounding from pushing the
    // cosine outside acos's domain. The result lies in [0, pi], so a reflex corner yields its
    // smaller angle.
    return std::acos(std::clamp(dot(u, v) / std::sqrt(h), -1.0, 1.0));
}

double get_line_segment_length(Point2 p1, Point2 p2) { return std::sqrt(length_sq(p2 - p1)); }

std::pair<Point2, Point2> longest_line_through_point(Point2 pt, const Rect& b) {
    // Considers just the two axis directions, and equal sides choose the horizontal. pt is not
    // checked against the box, so the line lies outside it when pt does.
    if (b.x_max - b.x_min >= b.y_max - b.y_min) return {{b.x_min, pt.y}, {b.x_max, pt.y}};
    return {{pt.x, b.y_min}, {pt.x, b.y_max}};
}

}  // namespace kelvane::geo::shape::line
