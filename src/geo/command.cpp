/*
 * Evaluates one path command (move, line, arc or cubic Bezier) as geometry: length, point and
 * tangent at a parameter, split, bounds, closest point and flattening to segments. A command holds
 * no start point, so a caller walking a path passes in the position where the previous command
 * ended. Each query switches on the kind. Point, tangent and split share one plane frame for arcs,
 * while bounds, closest point and flattening hand curves to the shape kernels. A move yields an
 * empty optional or no segments, except in the length, where it counts like a line.
 */
#include "geo/command.hpp"

#include <algorithm>
#include <cmath>

#include "geo/shape/arc.hpp"
#include "geo/shape/bezier.hpp"
#include "geo/shape/line.hpp"
#include "geo/vec.hpp"
#include "lib/numeric.hpp"
#include "lib/numbers.hpp"

namespace kelvane::geo {

using vec::dot;
using vec::cross;

// These two bounds restate the kernel's own. The build stops if either side changes alone, so the
// counts chosen below stay within what the kernel expects.
static_assert(k_max_linearize_steps == shape::bezier::k_max_linearize_steps,
              "a command's Bezier step bound is the kernel's");
static_assert(k_max_length_chords == shape::bezier::k_max_length_chords,
              "a command's Bezier length chord bound is the kernel's");

namespace {


Point3 lerp(Point3 a, Point3 b, double t) { return a + (b - a) * t; }

// One coordinate of a cubic at t. At t = 0 and t = 1 the other weights vanish, so finite input
// gives exactly a and d.
double bernstein(double a, double b, double c, double d, double t) {
    const double mt = 1 - t;
    return mt * mt * mt * a + 3 * mt * mt * t * b + 3 * mt * t * t * c + t * t * t * d;
}

// The plane frame of an arc as its point and tangent evaluation sees it.
struct ArcFrame {
    // Centre, unit normal, and the in-plane unit axes: u along the start radial, v a quarter turn
    // from it about n. When planeless or degenerate is set, u, v and theta are not filled in, so
    // test the flags first.
    Point3 c, n, u, v;
    double rs = 0, re = 0, theta = 0;
    bool planeless = false;  // zero normal: handled as the straight chord
    bool degenerate = false;  // both radii vanish
};

// The end radial's angle in the (u, v) basis, normalised to (0, 2π].
double sweep_in(Point3 b, Point3 u, Point3 v) {
    // With normal (0, 0, -1) and u = +x, v is -y. An end radial along +y then gives atan2(-1, 0) =
    // -π/2, which becomes 3π/2: clockwise from +x to +y is three quarters of a turn.
    double th = std::atan2(dot(b, v), dot(b, u));
    // An end in the start's direction means a full circle, not an empty arc. The tolerance also
    // catches tiny angles of either sign left by rounding.
    if (std::fabs(th) < k_angle_tolerance) return k_two_pi;
    if (th < 0) th += k_two_pi;
    return th;
}

ArcFrame arc_frame(const Command& cmd, Point3 s) {
    ArcFrame f;
    const double nl = vec::length(cmd.normal());
    // Written as a negated comparison so that a NaN length also takes the chord path.
    if (!(nl >= k_underflow_tolerance)) {
        f.planeless = true;
        return f;
    }
    f.n = cmd.normal() * (1.0 / nl);
    f.c = s + cmd.center_offset();
    const Point3 sc = s - f.c, ec = cmd.end - f.c;
    // Dropping the part along the normal leaves flat radials, so a start and end at different
    // heights still give true in-plane radii.
    const Point3 a = sc - f.n * dot(sc, f.n);
    const Point3 b = ec - f.n * dot(ec, f.n);
    f.rs = vec::length(a);
    f.re = vec::length(b);
    if (f.rs < k_length_tolerance && f.re < k_length_tolerance) {
        f.degenerate = true;
        return f;
    }
    if (f.rs < k_length_tolerance) {
        // An arc starting at its centre has no start direction, so an axis is projected into the
        // plane instead. Switching to y once the normal is nearly along x keeps that projection
        // from vanishing.
        Point3 axis = std::fabs(f.n.x) < 0.9 ? Point3{1, 0, 0} : Point3{0, 1, 0};
        axis = axis - f.n * dot(axis, f.n);
        f.u = axis * (1.0 / vec::length(axis));
        f.rs = 0;
    } else {
        f.u = a * (1.0 / f.rs);
    }
    const Point3 v = cross(f.n, f.u);
    f.v = v * (1.0 / vec::length(v));
    f.theta = sweep_in(b, f.u, f.v);
    return f;
}

// Radial vector at t (from the centre), in the arc's plane.
Point3 arc_radial(const ArcFrame& f, double t) {
    // The radius runs linearly from start to end, so unequal radii make a spiral that still meets
    // the end: radii 1 and 3 give 2 at t = 0.5, at half the sweep.
    const double r = f.rs + (f.re - f.rs) * t;
    const double phi = f.theta * t;
    return f.u * (r * std::cos(phi)) + f.v * (r * std::sin(phi));
}

bool coords_equal(Point3 a, Point3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

}  // namespace

// Coordinates are compared exactly, without tolerance. Moves and lines do not use p1 and p2, so
// differences there are ignored.
bool Command::operator==(const Command& o) const {
    if (kind != o.kind || !coords_equal(end, o.end)) return false;
    if (kind == Kind::Move || kind == Kind::Line) return true;
    return coords_equal(p1, o.p1) && coords_equal(p2, o.p2);
}

// Lines, moves and Beziers are measured in XY and arcs in their own plane, so a line from (0, 0,
// 0) to (3, 4, 12) has length 5.
double Command::length(Point3 s) const {
    switch (kind) {
        case Kind::Move:
        case Kind::Line: {
            const double dx = end.x - s.x, dy = end.y - s.y;
            return std::sqrt(dx * dx + dy * dy);
        }
        case Kind::Arc: {
            const double nl = vec::length(normal());
            if (!(nl >= k_underflow_tolerance)) return std::hypot(end.x - s.x, end.y - s.y);
            const Point3 n = normal() * (1.0 / nl);
            const Point3 c = s + center_offset();
            const Point3 sc = s - c, ec = end - c;
            const Point3 a = sc - n * dot(sc, n);
            const double rs = vec::length(a);
            // Without a start radial there is no axis to measure the sweep from, and dividing by
            // the radius would blow up.
            if (!(rs >= k_length_tolerance)) return 0.0;
            const Point3 u = a * (1.0 / rs);
            Point3 v = cross(n, u);
            v = v * (1.0 / vec::length(v));
            const double th = sweep_in(ec - n * dot(ec, n), u, v);
            return std::fabs(rs * th);
        }
        case Kind::Bezier: {
            const Point2 p0 = s.xy(), p1c = p1.xy(), p2c = p2.xy(), p3 = end.xy();
            auto d = [](Point2 a, Point2 b) { return std::hypot(b.x - a.x, b.y - a.y); };
            const double poly = d(p0, p1c) + d(p1c, p2c) + d(p2c, p3);
            // The control polygon is never shorter than the curve, so it gives a generous chord
            // count at about 0.1 units each: a polygon of length 5 asks for about 50.
            const std::size_t n = bounded_count(poly / 0.1, 2, k_max_length_chords);
            double total = 0;
            Point2 prev = p0;
            for (std::size_t i = 1; i <= n; ++i) {
                const double t = static_cast<double>(i) / static_cast<double>(n);
                const Point2 q{bernstein(p0.x, p1c.x, p2c.x, p3.x, t), bernstein(p0.y, p1c.y, p2c.y, p3.y, t)};
                total += d(prev, q);
                prev = q;
            }
            return total;
        }
    }
    return 0.0;
}

std::optional<Point3> Command::point_at(Point3 s, double t) const {
    switch (kind) {
        case Kind::Move:
            return std::nullopt;
        case Kind::Line:
            return lerp(s, end, t);
        case Kind::Bezier:
            return Point3{bernstein(s.x, p1.x, p2.x, end.x, t), bernstein(s.y, p1.y, p2.y, end.y, t),
                          s.z + t * (end.z - s.z)};
        case Kind::Arc: {
            // Height is interpolated separately and replaces the frame's z, so an arc whose ends
            // differ in z climbs evenly as a helix.
            const double z = s.z + t * (end.z - s.z);
            const ArcFrame f = arc_frame(*this, s);
            if (f.planeless) return lerp(s, end, t);
            if (f.degenerate) return Point3{s.x, s.y, z};
            const Point3 p = f.c + arc_radial(f, t);
            return Point3{p.x, p.y, z};
        }
    }
    return std::nullopt;
}

std::optional<Point2> Command::tangent_at(Point3 s, double t) const {
    Point2 d;
    switch (kind) {
        case Kind::Move:
            return std::nullopt;
        case Kind::Line:
            d = (end - s).xy();
            break;
        case Kind::Bezier: {
            const double mt = 1 - t;
            auto der = [&](double a, double b, double c, double e) {
                return 3 * mt * mt * (b - a) + 6 * mt * t * (c - b) + 3 * t * t * (e - c);
            };
            d = {der(s.x, p1.x, p2.x, end.x), der(s.y, p1.y, p2.y, end.y)};
            break;
        }
        case Kind::Arc: {
            const ArcFrame f = arc_frame(*this, s);
            if (f.planeless) {
                d = (end - s).xy();
                break;
            }
            if (f.degenerate) return Point2{1, 0};
            // The normal crossed with the radial points along the travel direction: for radial +x
            // it is +y with normal +z, and -y with normal -z.
            d = cross(f.n, arc_radial(f, t)).xy();
            break;
        }
    }
    const double l = std::hypot(d.x, d.y);
    // A vanishing or NaN derivative, as at the start of a Bezier whose p1 equals s, has no
    // direction; +x is returned so the result is still a unit vector.
    if (!(l >= k_length_tolerance)) return Point2{1, 0};
    return Point2{d.x / l, d.y / l};
}

// Returns only the leading piece, from s to the point at t.
std::optional<Command> Command::split_at_t(Point3 s, double t) const {
    switch (kind) {
        case Kind::Move:
            return std::nullopt;
        case Kind::Line:
            return Command::line(lerp(s, end, t));
        case Kind::Arc: {
            const double z = s.z + t * (end.z - s.z);
            const ArcFrame f = arc_frame(*this, s);
            Point3 e;
            // The radius test also covers the degenerate frame, whose axes are unset.
            if (f.planeless || f.rs < k_length_tolerance)
                e = lerp(s, end, t);
            else
                e = f.c + arc_radial(f, t);
            // The piece keeps the same start, so the centre offset and normal carry over
            // unchanged; its sweep follows from the new end.
            return Command::arc({e.x, e.y, z}, center_offset(), normal());
        }
        case Kind::Bezier: {
            const double mt = 1 - t;
            // De Casteljau's construction. For coordinates 0, 1, 2, 3 at t = 0.5 the new controls
            // are 0.5 and 1, and the end is 1.5.
            const Point3 c1 = s + (p1 - s) * t;
            const Point3 c2 = s * (mt * mt) + p1 * (2 * mt * t) + p2 * (t * t);
            const Point3 e{bernstein(s.x, p1.x, p2.x, end.x, t), bernstein(s.y, p1.y, p2.y, end.y, t),
                           bernstein(s.z, p1.z, p2.z, end.z, t)};
            return Command::bezier(e, c1, c2);
        }
    }
    return std::nullopt;
}

std::optional<Rect> Command::bounding_box(Point2 s) const {
    switch (kind) {
        case Kind::Move:
            return std::nullopt;
        case Kind::Line:
            return Rect{std::fmin(s.x, end.x), std::fmin(s.y, end.y), std::fmax(s.x, end.x), std::fmax(s.y, end.y)};
        case Kind::Arc:
            return shape::arc::get_arc_bounds(clockwise(), s, end.xy(), center_offset().xy());
        case Kind::Bezier:
            return shape::bezier::get_bezier_bounds(s, p1.xy(), p2.xy(), end.xy());
    }
    return std::nullopt;
}

std::optional<ClosestPoint> Command::closest_point_to(Point3 s, Point2 q) const {
    switch (kind) {
        case Kind::Move:
            return std::nullopt;
        case Kind::Line:
            return shape::line::get_line_segment_closest_point(s.xy(), end.xy(), q);
        case Kind::Arc:
            return shape::arc::get_arc_closest_point(end, center_offset(), normal(), s, q.x, q.y);
        case Kind::Bezier:
            return shape::bezier::get_bezier_closest_point(s.xy(), p1.xy(), p2.xy(), end.xy(), q.x, q.y);
    }
    return std::nullopt;
}

void Command::linearize(Point3& s, double tolerance, std::vector<Segment3>& out) const {
    // Earlier contents are discarded for every kind, so a move leaves the list empty.
    out.clear();
    switch (kind) {
        case Kind::Move:
            return;
        case Kind::Line:
            out.emplace_back(s, end);
            return;
        case Kind::Arc:
            shape::arc::linearize_arc(end, center_offset(), normal(), s, out, tolerance);
            return;
        case Kind::Bezier: {
            // Controls at one third and two thirds of the height make the cubic's z linear in t,
            // matching point_at: from 0 to 3 they sit at 1 and 2.
            const Point3 c1{p1.x, p1.y, (2 * s.z + end.z) / 3};
            const Point3 c2{p2.x, p2.y, (s.z + 2 * end.z) / 3};
            const double poly = vec::length(c1 - s) + vec::length(c2 - c1) + vec::length(end - c2);
            // Here the tolerance acts as a target step along the control polygon, not as a
            // permitted deviation: length 2 at 0.1 asks for about 20 steps.
            const std::size_t n = bounded_count(poly / tolerance, 2, k_max_linearize_steps);
            shape::bezier::linearize_bezier(s, c1, c2, end, n, out);
            return;
        }
    }
}

}  // namespace kelvane::geo
