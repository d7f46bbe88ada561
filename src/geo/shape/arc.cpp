/*
 * Evaluates circular arcs in two forms. Planar queries turn the end points into atan2 angles about
 * the centre, derive a signed sweep or a wrapped interval in [0, 2*pi) from them, and test or
 * sample that. Command arcs go through ArcSampler, whose constructor fixes an in-plane frame, the
 * total turn and the step count once, so point(i) is a direct formula that can be called in any
 * order. linearize_arc, the spiral branch of the closest-point query and the rectangle test walk
 * those points in sequence.
 */
#include "geo/shape/arc.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "geo/shape/polygon/point_in_polygon.hpp"
#include "geo/vec.hpp"
#include "lib/numeric.hpp"
#include "lib/numbers.hpp"

namespace kelvane::geo::shape::arc {

using vec::dot;
using vec::cross;
using vec::length;
using vec::dist_sq;
namespace {

// Straight up and straight down as angles in [0, 2*pi), the range in which get_arc_bounds compares
// them with the normalised end angles.
constexpr double k_half_pi = 1.5707963267948966;
constexpr double k_three_half_pi = 4.71238898038469;

// In [-pi, pi]; a point equal to the centre gives 0, so an empty radial reads as the positive x
// axis.
double angle_about(Point2 p, Point2 c) { return std::atan2(p.y - c.y, p.x - c.x); }

// Closed on all four sides; a NaN coordinate fails its comparisons and counts as outside.
bool in_rect(Point2 p, const Rect& r) { return r.x_min <= p.x && p.x <= r.x_max && r.y_min <= p.y && p.y <= r.y_max; }

// Segment p1-p2 against segment p3-p4, end points included; parallel pairs (|den| < 1e-9) never meet.
bool segments_meet(Point2 p1, Point2 p2, Point2 p3, Point2 p4) {
    // Cross product of the two directions, so it grows with both lengths as well as with the
    // angle. For (0,0)-(2,0) against (1,-1)-(1,1) it is 4 and t = u = 0.5, the middle of both.
    const double den = (p1.x - p2.x) * (p3.y - p4.y) - (p1.y - p2.y) * (p3.x - p4.x);
    if (std::abs(den) < k_area_tolerance) return false;
    const double t = ((p1.x - p3.x) * (p3.y - p4.y) - (p1.y - p3.y) * (p3.x - p4.x)) / den;
    const double u = -((p1.x - p2.x) * (p1.y - p3.y) - (p1.y - p2.y) * (p1.x - p3.x)) / den;
    return t >= 0.0 && t <= 1.0 && u >= 0.0 && u <= 1.0;
}

// A segment touches a rectangle when an end lies inside it or the segment meets one of its sides
// (bottom, right, top, left).
bool segment_meets_rect(Point2 p1, Point2 p2, const Rect& r) {
    // The ends are tested first because a segment wholly inside crosses no side. One that runs
    // along a side is parallel to it, but then an end is inside or it meets a neighbouring side at
    // a corner.
    if (in_rect(p1, r) || in_rect(p2, r)) return true;
    const Point2 a{r.x_min, r.y_min}, b{r.x_max, r.y_min}, c{r.x_max, r.y_max}, d{r.x_min, r.y_max};
    return segments_meet(p1, p2, a, b) || segments_meet(p1, p2, b, c) || segments_meet(p1, p2, c, d) ||
           segments_meet(p1, p2, d, a);
}

// Crossings of two circles: none for concentric, separate or nested circles, one when tangent.
std::size_t circle_crossings(Point2 c1, double r1, Point2 c2, double r2, std::array<Point2, 2>& out) {
    const Point2 v = c2 - c1;
    const double d = length(v);
    // Besides rejecting concentric circles, this keeps the divisions by d below away from zero.
    if (d < k_length_tolerance) return 0;
    if (d > r1 + r2 || d < std::abs(r1 - r2)) return 0;
    // Signed distance from c1 along the centre line to the common chord; h is half that chord.
    // Radii 5 and 5 at distance 6 give a = 3 and h = 4. The max absorbs a slightly negative value
    // that rounding can leave near tangency.
    const double a = (r1 * r1 - r2 * r2 + d * d) / (2.0 * d);
    const double h = std::sqrt(std::max(r1 * r1 - a * a, 0.0));
    const Point2 m = c1 + v * (a / d);
    if (h < k_length_tolerance) {
        out[0] = m;
        return 1;
    }
    // v turned by a quarter has length d, so h / d scales it to half the chord. With centres (0,0)
    // and (6,0) in the example above, the crossings are (3,-4) and (3,4).
    const Point2 w = Point2{v.y, -v.x} * (h / d);
    out[0] = m + w;
    out[1] = m - w;
    return 2;
}

// Whether the end radial lies on the start radial (|angle between them| < 1e-9): such an arc is a full
// turn, as its length and linearisation take it.  Measured between the radials rather than as a
// difference of atan2 angles, so an end just across the negative x axis from the start counts too.
bool is_full_turn(Point2 start, Point2 end, Point2 c) {
    // The cross and dot products carry the same factor |a||b|, which atan2 cancels, so the radials
    // need no normalising and may differ in length.
    const Point2 a = start - c, b = end - c;
    return std::abs(std::atan2(a.x * b.y - a.y * b.x, a.x * b.x + a.y * b.y)) < k_angle_tolerance;
}

Point2 point_at_angle(Point2 c, double r, double a) { return {c.x + r * std::cos(a), c.y + r * std::sin(a)}; }

// The middle of a planar arc by the sweep rule (a start equal to the end is a full circle).
Point2 planar_midpoint(Point2 start, Point2 end, Point2 center, bool clockwise) {
    // The radius comes from the start alone, so with unequal radii the result lies on the start's
    // circle. From (1,0) to (0,1) about the origin, the middle is at 45 degrees counter-clockwise
    // and at -135 degrees clockwise.
    const double a_s = angle_about(start, center);
    const double sweep = get_arc_sweep(a_s, angle_about(end, center), clockwise);
    return point_at_angle(center, length(start - center), a_s + sweep / 2.0);
}

}  // namespace

// ---- angles -------------------------------------------------------------------------------

double normalize_angle(double angle) { return std::fmod(std::fmod(angle, k_two_pi) + k_two_pi, k_two_pi); }

// fmod keeps the sign and leaves x inside (-2*pi, 2*pi), so one turn of correction is enough:
// 3*pi/2 becomes -pi/2.
double normalize_angle_signed(double angle) {
    double x = std::fmod(angle, k_two_pi);
    if (x >= k_pi) x -= k_two_pi;
    if (x < -k_pi) x += k_two_pi;
    return x;
}

// The ends are expected as atan2 angles: these differ by at most 2*pi, so a single added or
// removed turn suffices. From 3*pi/4 to -3*pi/4 the difference is -3*pi/2: clockwise keeps it,
// counter-clockwise makes it pi/2.
double get_arc_sweep(double start_angle, double end_angle, bool clockwise) {
    const double d = end_angle - start_angle;
    if (std::abs(d) < k_angle_tolerance) return clockwise ? -k_two_pi : k_two_pi;
    if (clockwise && d > k_angle_tolerance) return d - k_two_pi;
    if (!clockwise && d < -k_angle_tolerance) return d + k_two_pi;
    return d;
}

double get_planar_arc_sweep(Point2 start, Point2 end, Point2 center, bool clockwise) {
    return get_arc_sweep(angle_about(start, center), angle_about(end, center), clockwise);
}

// An interval that passes through angle 0 is tested as two open-ended pieces. Counter-clockwise
// from 3*pi/2 to pi/2, angle 0 passes through a <= e. Equal ends describe one single angle here,
// so a caller that means a full turn has to handle it first.
bool is_angle_between(double angle, double start, double end, bool clockwise) {
    const double a = normalize_angle(angle), s = normalize_angle(start), e = normalize_angle(end);
    if (clockwise) return e > s ? (a <= s || a >= e) : (e <= a && a <= s);
    return e < s ? (a >= s || a <= e) : (s <= a && a <= e);
}

// ---- command arcs -------------------------------------------------------------------------

ArcSampler::ArcSampler(Point3 start, Point3 end, Point3 center_offset, Point3 normal, double resolution,
                       std::uint64_t max_count)
    : start_(start), end_(end) {
    // Both early returns keep the member defaults, count_ = 1 and single_ = true, which make
    // point(1) the end.
    const double n_len = length(normal);
    if (n_len < k_underflow_tolerance) return;
    const Point3 n = normal * (1.0 / n_len);
    center_ = start + center_offset;
    // Only the part of the start radial perpendicular to the normal is used: its length is the
    // start radius and its direction the zero angle. Without such a part there is no reference
    // direction, hence the return.
    const Point3 sc = start - center_;
    const Point3 a = sc - n * dot(sc, n);
    rs_ = length(a);
    if (rs_ < k_length_tolerance) return;
    u_ = a * (1.0 / rs_);
    // n x u_ makes growing angles turn counter-clockwise about n. With n = (0,0,-1) and u_ =
    // (1,0,0), v_ is (0,-1,0), which is clockwise in XY.
    const Point3 v = cross(n, u_);
    v_ = v * (1.0 / length(v));
    const Point3 ec = end - center_;
    const Point3 b = ec - n * dot(ec, n);
    re_ = length(b);
    // atan2 gives a signed angle; the steps below move it into the positive range up to 2*pi,
    // since the arc turns one way about n. An end at -pi/2 becomes 3*pi/2.
    theta_ = std::atan2(dot(b, v_), dot(b, u_));
    if (std::abs(theta_) < k_angle_tolerance)
        theta_ = k_two_pi;  // an end on the start ray is a full turn
    else if (theta_ < k_angle_tolerance)
        theta_ += k_two_pi;
    // Mean radius times turn approximates the length, also for a spiral. Radii of 10, a quarter
    // turn and resolution 1 give 15.7, hence 16 segments.
    count_ = bounded_count(0.5 * (rs_ + re_) * theta_ / resolution, 2, max_count);
    single_ = false;
}

// Radius and angle both change linearly with t. The start is returned as stored, but for a
// non-single arc the last point is computed from the final radius and angle, so it can differ
// slightly from end_.
Point3 ArcSampler::point(std::uint64_t i) const {
    if (i == 0) return start_;
    if (single_) return end_;
    const double t = static_cast<double>(i) / static_cast<double>(count_);
    const double r = rs_ + (re_ - rs_) * t;
    const double phi = theta_ * t;
    const double rc = r * std::cos(phi), rsn = r * std::sin(phi);
    // Only the in-plane rotation is used for x and y; z follows the straight interpolation (a helix).
    return {center_.x + rc * u_.x + rsn * v_.x, center_.y + rc * u_.y + rsn * v_.y,
            start_.z + (end_.z - start_.z) * t};
}

void linearize_arc(Point3 end, Point3 center_offset, Point3 normal, Point3& current,
                   std::vector<Segment3>& segments, double resolution) {
    segments.clear();
    // The sampler holds its own copy of the start, so `current` can be replaced once the points
    // have been emitted.
    const ArcSampler arc(current, end, center_offset, normal, resolution);
    if (arc.single()) {
        segments.emplace_back(current, end);
        return;
    }
    const std::uint64_t k = arc.count();
    segments.reserve(static_cast<std::size_t>(k));
    Point3 prev = current;
    for (std::uint64_t i = 1; i <= k; ++i) {
        const Point3 p = arc.point(i);
        segments.emplace_back(prev, p);
        prev = p;
    }
    // The last computed point is handed on rather than `end`, so a following command starts
    // exactly where this polyline stops.
    current = prev;
}

std::optional<ClosestPoint> get_arc_closest_point(Point3 end, Point3 center_offset, Point3 normal,
                                                     Point3 start, double x, double y) {
    const Point2 q{x, y};
    const Point2 s2 = start.xy(), e2 = end.xy();
    const Point2 c{s2.x + center_offset.x, s2.y + center_offset.y};
    // Equal radii allow the direct solution further down; unequal ones have no single circle to
    // project onto.
    const double rs = length(s2 - c), re = length(e2 - c);

    if (std::abs(rs - re) > k_length_tolerance) {  // spiral: search the linearisation
        const ArcSampler arc(start, end, center_offset, normal, 0.1);
        // A single arc also works here: k is 1 and point(1) is the end, so the one chord is
        // searched.
        const std::uint64_t k = arc.count();
        double best = std::numeric_limits<double>::infinity();
        std::optional<ClosestPoint> found;
        Point2 from = start.xy();
        for (std::uint64_t i = 0; i < k; ++i) {
            const Point2 to = arc.point(i + 1).xy();
            const Point2 d = to - from;
            const double dd = d.x * d.x + d.y * d.y;
            double local = 0.0;
            // Projects the query onto the chord, limited to its ends; a chord of almost no length
            // uses its start, which avoids dividing by zero.
            if (dd >= k_parameter_tolerance) local = std::clamp(((q.x - from.x) * d.x + (q.y - from.y) * d.y) / dd, 0.0, 1.0);
            const Point2 cand = from + d * local;
            const double ds = dist_sq(q, cand);
            // The strict comparison keeps the earliest of equal distances. With a NaN query
            // nothing compares as smaller and the result stays empty.
            if (ds < best) {
                best = ds;
                // The parameter counts chords: halfway along the fourth of ten is (3 + 0.5) / 10 =
                // 0.35.
                found = ClosestPoint{cand, (static_cast<double>(i) + local) / static_cast<double>(k), ds};
            }
            from = to;
        }
        return found;
    }
    if (rs < k_length_tolerance) return ClosestPoint{s2, 0.0, dist_sq(q, s2)};

    const double qc = length(q - c);
    // The query is pushed radially onto the circle. At the centre every point is equally far and
    // there is no direction to follow, so the start is taken.
    const Point2 cand = qc < k_length_tolerance ? s2 : Point2{c.x + (q.x - c.x) * rs / qc, c.y + (q.y - c.y) * rs / qc};
    const double a_s = angle_about(s2, c);
    // sigma is the sweep to the end and alpha the turn to the candidate, both measured from the
    // start and both moved by a turn into the arc's direction. Counter-clockwise from 170 to -170
    // degrees, sigma goes from -340 to 20; a candidate at 180 has alpha 10, so t is 0.5.
    double sigma = angle_about(e2, c) - a_s;
    double alpha = angle_about(cand, c) - a_s;
    if (is_full_turn(s2, e2, c)) sigma = normal.z < 0.0 ? -k_two_pi : k_two_pi;
    bool on_arc;
    if (normal.z < 0.0) {
        if (sigma > k_angle_tolerance) sigma -= k_two_pi;
        if (alpha > k_angle_tolerance) alpha -= k_two_pi;
        // The tolerance on both sides accepts a candidate that rounding puts just past an end; the
        // final clamp brings its t back into [0, 1].
        on_arc = sigma - k_angle_tolerance <= alpha && alpha <= k_angle_tolerance;
    } else {
        if (sigma < -k_angle_tolerance) sigma += k_two_pi;
        if (alpha < -k_angle_tolerance) alpha += k_two_pi;
        on_arc = -k_angle_tolerance <= alpha && alpha <= sigma + k_angle_tolerance;
    }
    Point2 point;
    double t;
    if (on_arc) {
        point = cand;
        t = std::abs(sigma) <= k_angle_tolerance ? 0.0 : alpha / sigma;
    } else if (dist_sq(q, e2) < dist_sq(q, s2)) {
        // Off the arc the nearest point is one of its ends; a tie goes to the start.
        point = e2;
        t = 1.0;
    } else {
        point = s2;
        t = 0.0;
    }
    return ClosestPoint{point, std::clamp(t, 0.0, 1.0), dist_sq(q, point)};
}

// ---- planar arcs --------------------------------------------------------------------------

Rect get_arc_bounds(bool clockwise, Point2 start, Point2 end, Point2 off) {
    const Point2 c{start.x + off.x, start.y + off.y};
    const double r = std::sqrt(off.x * off.x + off.y * off.y);
    const double s = normalize_angle(angle_about(start, c));
    const double e = normalize_angle(angle_about(end, c));
    Rect b{std::fmin(start.x, end.x), std::fmin(start.y, end.y), std::fmax(start.x, end.x),
           std::fmax(start.y, end.y)};
    // This has to come before the interval test, where equal angles would contain only one
    // direction instead of the whole circle.
    if (is_full_turn(start, end, c))
        return {std::fmin(b.x_min, c.x - r), std::fmin(b.y_min, c.y - r), std::fmax(b.x_max, c.x + r),
                std::fmax(b.y_max, c.y + r)};
    // Swept interval, both ends inclusive; a wrapping interval passes through angle 0.
    auto swept = [&](double a) {
        if (clockwise) return e <= s ? (e <= a && a <= s) : (a <= s || a >= e);
        return s <= e ? (s <= a && a <= e) : (a >= s || a <= e);
    };
    // Each axis direction inside the interval pushes one side out to the circle. From (1,0) to
    // (0,1) about the origin, counter-clockwise gives the box 0..1 on both axes, while clockwise
    // contains all four directions and gives -1..1.
    if (swept(0.0)) b.x_max = std::fmax(b.x_max, c.x + r);
    if (swept(k_half_pi)) b.y_max = std::fmax(b.y_max, c.y + r);
    if (swept(k_pi)) b.x_min = std::fmin(b.x_min, c.x - r);
    if (swept(k_three_half_pi)) b.y_min = std::fmin(b.y_min, c.y - r);
    return b;
}

void get_arc_through_point(Point2 start, Point2 end, Point2 through, Point2 center, double radius,
                           std::vector<Point2>& out) {
    out.clear();
    const double a0 = angle_about(start, center);
    // Turns from the start to the end and to the through point, counter-clockwise in [0, 2*pi). If
    // the through point comes first the arc goes that way, otherwise it takes the rest of the
    // circle clockwise. End at 90 and through at 180 degrees give a sweep of -270.
    const double d_e = std::fmod(angle_about(end, center) - a0 + k_two_pi, k_two_pi);
    const double d_m = std::fmod(angle_about(through, center) - a0 + k_two_pi, k_two_pi);
    const double sweep = d_m <= d_e ? d_e : -(k_two_pi - d_e);
    // Four segments per radian, and at least 4: a sweep of 3*pi/2 gives ceil(18.85) = 19.
    const double want = std::ceil(std::abs(sweep) * 4.0);
    // |sweep| <= 2*pi bounds the count by 26; NaN gives no inner points.
    const std::uint64_t n = std::isnan(want) ? 0 : std::min<std::uint64_t>(saturating_cast<std::uint64_t>(std::max(want, 4.0)), 26);
    // The two ends are copied as given; only the inner points are placed with `radius`.
    out.push_back(start);
    if (n >= 2) {
        for (std::uint64_t i = 1; i < n; ++i) {
            const double a = a0 + sweep * static_cast<double>(i) / static_cast<double>(n);
            out.push_back(point_at_angle(center, radius, a));
        }
    }
    out.push_back(end);
}

bool is_arc_inside_polygons(bool clockwise, std::span<const Polygon> polygons, Point2 start, Point2 end,
                            Point2 center_offset) {
    if (polygons.empty()) return false;
    const Rect b = get_arc_bounds(clockwise, start, end, center_offset);
    const Point2 c{start.x + center_offset.x, start.y + center_offset.y};
    // The answer rests on seven probes alone, so a box corner outside the polygons gives false
    // even where the arc itself is inside.
    const Point2 m = planar_midpoint(start, end, c, clockwise);
    return polygon::are_points_in_any_polygon(polygons, std::array<Point2, 7>{{{b.x_min, b.y_min}, {b.x_max, b.y_min}, {b.x_max, b.y_max},
                                     {b.x_min, b.y_max}, start, end, m}});
}

bool does_arc_intersect_rect(bool clockwise, const Rect& rect, Point2 start, Point2 end, Point2 center) {
    const Point2 off = center - start;
    const Rect b = get_arc_bounds(clockwise, start, end, off);
    // Disjoint boxes settle the question without sampling; boxes that merely touch go on to the
    // chord test.
    if (rect.x_min > b.x_max || b.x_min > rect.x_max || rect.y_min > b.y_max || b.y_min > rect.y_max) return false;
    // A tenth of the radius as resolution makes the chord count depend on the turn only: 16 for a
    // quarter, 63 for a full circle. With a zero radius the sampler is single and the segment
    // start-end is tested.
    const ArcSampler arc({start.x, start.y, 0.0}, {end.x, end.y, 0.0}, {off.x, off.y, 0.0},
                         {0.0, 0.0, clockwise ? -1.0 : 1.0}, length(start - center) * 0.1);
    Point2 from = start;
    for (std::uint64_t i = 1; i <= arc.count(); ++i) {
        const Point2 to = arc.point(i).xy();
        if (segment_meets_rect(from, to, rect)) return true;
        from = to;
    }
    return false;
}

bool does_arc_intersect_circle(bool clockwise, Point2 start, Point2 end, Point2 center, Point2 circle_center,
                               double circle_radius) {
    const double r = length(start - center);
    const double to_start = length(start - circle_center);
    // An arc of almost no radius is treated as its start point.
    if (r < k_length_tolerance) return circle_radius >= to_start;
    // After this both ends lie outside the disc, so the arc can reach it only by crossing its rim.
    if (circle_radius >= to_start || circle_radius >= length(end - circle_center)) return true;
    std::array<Point2, 2> hits;
    const std::size_t n = circle_crossings(center, r, circle_center, circle_radius, hits);
    if (n > 0) {
        // A crossing of the full circles counts only if its angle lies on the arc, by the same
        // wrapped, inclusive test as is_angle_between.
        const double s = normalize_angle(angle_about(start, center));
        const double e = normalize_angle(angle_about(end, center));
        for (std::size_t i = 0; i < n; ++i) {
            const double k = normalize_angle(angle_about(hits[i], center));
            bool on;
            if (clockwise)
                on = e > s ? (k <= s || k >= e) : (e <= k && k <= s);
            else
                on = e < s ? (k >= s || k <= e) : (s <= k && k <= e);
            if (on) return true;
        }
    }
    return circle_radius >= length(planar_midpoint(start, end, center, clockwise) - circle_center);
}

bool is_arc_clockwise(std::span<const Point2> points, Point2 center) {
    if (points.size() < 2) return false;
    double sum = 0.0;
    for (std::size_t k = 0; k + 1 < points.size(); ++k) {
        const Point2 a = points[k] - center, b = points[k + 1] - center;
        // Twice the signed area of the triangle formed by the centre and two consecutive points.
        // From (0,1) to (1,0) about the origin it is -1, clockwise. A sum of zero counts as not
        // clockwise.
        sum += a.x * b.y - a.y * b.x;
    }
    return sum < 0.0;
}

bool get_arc_direction(Point2 center, Point2 start, Point2 mouse) {
    const Point2 s = start - center, m = mouse - center;
    return s.x * m.y - s.y * m.x < 0.0;
}

Point2 get_arc_midpoint(Point2 start, Point2 end, Point2 center, bool clockwise) {
    return planar_midpoint(start, end, center, clockwise);
}

// The two angles stay raw atan2 values, so start_angle + sweep can differ from end_angle by a full
// turn.
ArcAngles get_arc_angles(Point2 start, Point2 end, Point2 center, bool clockwise) {
    const double a_s = angle_about(start, center), a_e = angle_about(end, center);
    return {a_s, a_e, get_arc_sweep(a_s, a_e, clockwise)};
}

double get_arc_length(Point2 start, Point2 end, Point2 center_offset, bool clockwise) {
    const Point2 c{start.x + center_offset.x, start.y + center_offset.y};
    const double r = length(start - c);
    if (r < k_length_tolerance) return 0.0;
    return r * std::abs(get_planar_arc_sweep(start, end, c, clockwise));
}

double get_polyline_turn_sign(std::span<const Point2> p) {
    const std::size_t n = p.size();
    if (n < 3) return 1.0;
    // With at least three points, m has a neighbour on both sides; for three points the indices
    // are 0, 1 and 2.
    const std::size_t m = n / 2, prev = m - 1, next = std::min(m + 1, n - 1);
    const Point2 a = p[m] - p[prev], b = p[next] - p[m];
    const double cross = a.x * b.y - a.y * b.x;
    // NaN needs its own test because cross < 0.0 is false for it. The points (0,0), (1,0), (1,1)
    // give a cross product of 1, a left turn.
    return (cross < 0.0 || std::isnan(cross)) ? -1.0 : 1.0;
}

}  // namespace kelvane::geo::shape::arc
