/*
 * Intersects circles with circles, segments and rectangles, and finds circles of a given radius
 * that touch a segment or polyline and pass through a point. The functions keep no state and
 * report geometry without an answer as an empty list, false or an empty optional.
 * nearest_tangent_circle_on_polyline walks the segments from the chosen end, takes candidates from
 * find_tangent_circle_centers, drops those centred outside the containment polygon and keeps the
 * one whose tangent point is nearest to that end. SmallList::push checks no bound, so a change
 * that adds results must also raise the list's capacity.
 */
#include "geo/shape/circle.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "geo/shape/line.hpp"
#include "geo/shape/polygon/point_in_polygon.hpp"
#include "geo/vec.hpp"

namespace kelvane::geo::shape::circle {

using vec::dot;
using vec::length_sq;
namespace {


}  // namespace

SmallList<Point2, 2> get_circle_circle_intersections(Point2 c1, double r1, Point2 c2, double r2) {
    SmallList<Point2, 2> out;
    const Point2 v = c2 - c1;
    const double d = std::sqrt(length_sq(v));
    // d divides below, so coinciding centres must leave here; identical circles therefore give no
    // points either.
    if (d < k_length_tolerance) return out;
    if (d > r1 + r2 || d < std::abs(r1 - r2)) return out;
    // Signed distance from c1 towards c2 of the line through both crossings; h is half their
    // chord. Radii 5 and 5 with centres (0, 0) and (8, 0) give a = 4 and h = 3, hence (4, -3) and
    // then (4, 3).
    const double a = (r1 * r1 - r2 * r2 + d * d) / (2.0 * d);
    // Rounding can make the difference slightly negative for touching circles; the floor at 0
    // keeps the root from being NaN.
    const double h = std::sqrt(std::max(r1 * r1 - a * a, 0.0));
    const Point2 mid = c1 + v * (a / d);
    if (h < k_length_tolerance) {
        out.push(mid);
        return out;
    }
    const Point2 w = Point2{v.y, -v.x} * (h / d);
    out.push(mid + w);
    out.push(mid - w);
    return out;
}

SmallList<TangentCandidate, 4> find_tangent_circle_centers(Point2 pass_through, Point2 seg_a, Point2 seg_b,
                                                           double radius) {
    SmallList<TangentCandidate, 4> out;
    if (!(radius > 0.0)) return out;
    const Point2 d = seg_b - seg_a;
    const double len = std::sqrt(length_sq(d));
    if (len < k_parameter_tolerance) return out;
    const Point2 u{d.x / len, d.y / len};
    const Point2 n{-u.y, u.x};
    for (const double side : {1.0, -1.0}) {
        // The centres lie on the line parallel to the segment at one radius on this side.
        const Point2 o = seg_a + n * (side * radius);
        const Point2 w = o - pass_through;
        const double b = dot(u, w);
        // A centre o + u * s must be one radius from pass_through, which gives s^2 + 2bs + |w|^2 -
        // radius^2 = 0. For the segment (0, 0)-(10, 0), point (5, 1) and radius 1, the left side
        // has b = -5 and disc = 1, so s is 4 and 6; the right side has disc = -3 and no centre.
        const double disc = b * b - length_sq(w) + radius * radius;
        if (disc < 0.0) continue;
        const double root = std::sqrt(disc);
        // A zero disc yields the same candidate twice. Two roots on each of two sides fill the
        // list's four places at most.
        for (const double s : {-b - root, -b + root})
            if (s >= 0.0 && s <= len) out.push({o + u * s, seg_a + u * s});
    }
    return out;
}

SmallList<Point2, 2> get_line_circle_intersections(Point2 p1, Point2 p2, Point2 center, double radius) {
    SmallList<Point2, 2> out;
    const Point2 d = p2 - p1;
    const double a = length_sq(d);
    if (a < 1e-20) return out;
    const Point2 f = p1 - center;
    const double b = 2.0 * dot(d, f);
    const double c = length_sq(f) - radius * radius;
    const double disc = b * b - 4.0 * a * c;
    if (disc < 0.0) return out;
    const double s = std::sqrt(disc);
    // As a is positive, t1 is the smaller root and the entry point. From (0, 0) to (10, 0) with
    // centre (5, 0) and radius 3, t is 0.2 and 0.8. A segment wholly inside the circle has both
    // roots outside [0, 1] and gives nothing.
    const double t1 = (-b - s) / (2.0 * a);
    if (s < 1e-10) {
        if (t1 >= 0.0 && t1 <= 1.0) out.push(p1 + d * t1);
        return out;
    }
    if (t1 >= 0.0 && t1 <= 1.0) out.push(p1 + d * t1);
    const double t2 = (s - b) / (2.0 * a);
    if (t2 >= 0.0 && t2 <= 1.0) out.push(p1 + d * t2);
    return out;
}

bool is_circle_inside_rect(Point2 c, double r, const Rect& rect) {
    return rect.x_min <= c.x - r && rect.y_min <= c.y - r && c.x + r <= rect.x_max && c.y + r <= rect.y_max;
}

bool does_circle_intersect_rect(Point2 c, double r, const Rect& rect) {
    if (is_circle_inside_rect(c, r, rect)) return false;
    const Point2 q{std::clamp(c.x, rect.x_min, rect.x_max), std::clamp(c.y, rect.y_min, rect.y_max)};
    if (length_sq(q - c) > r * r) return false;
    // Offsets to the corner farthest from the centre. A radius reaching beyond it encloses the
    // whole rectangle, so the outlines cannot meet.
    const Point2 far{std::max(std::abs(rect.x_max - c.x), std::abs(rect.x_min - c.x)),
                     std::max(std::abs(rect.y_max - c.y), std::abs(rect.y_min - c.y))};
    if (r * r > length_sq(far)) return false;
    return true;
}

bool line_segment_intersects_circle(Point2 p1, Point2 p2, Point2 center, double radius) {
    // Measures distance to the segment, so one lying wholly inside the circle also counts, unlike
    // in get_line_circle_intersections.
    return line::does_line_segment_intersect_circle(p1, p2, center, radius);
}

std::optional<Point2> project_point_onto_circle(Point2 point, Point2 center, double radius) {
    const Point2 v = point - center;
    const double len = std::sqrt(length_sq(v));
    if (len < k_length_tolerance) return std::nullopt;
    return center + v * (radius / len);
}

std::optional<TangentCircle> nearest_tangent_circle_on_polyline(Point2 point, std::span<const Point2> pl,
                                                                double radius, bool from_end,
                                                                std::span<const Point2> containment) {
    if (!(radius > 0.0) || pl.size() < 2) return std::nullopt;
    const std::size_t n = pl.size();
    const Point2 anchor = from_end ? pl[n - 1] : pl[0];
    // Without a containment polygon no candidate is tried and the result stays empty.
    const bool examine = containment.size() >= 3;
    double best = std::numeric_limits<double>::max();
    std::optional<TangentCircle> found;
    for (std::size_t step = 0; step + 1 < n; ++step) {
        const std::size_t i = from_end ? n - 2 - step : step;
        if (examine) {
            for (const TangentCandidate& c : find_tangent_circle_centers(point, pl[i], pl[i + 1], radius)) {
                if (!polygon::is_point_in_polygon(containment, c.center.x, c.center.y)) continue;
                const double dist = length_sq(c.tangent - anchor);
                // The strict comparison keeps the first candidate met in walking order when
                // distances tie.
                if (dist < best) {
                    best = dist;
                    found = TangentCircle{c.center, c.tangent, i};
                }
            }
        }
        // Segments farther from the anchor than the best tangent point (plus one radius) cannot do better.
        if (found) {
            const Point2 far_end = from_end ? pl[i] : pl[i + 1];
            if (length_sq(far_end - anchor) > radius * radius + best) break;
        }
    }
    return found;
}

}  // namespace kelvane::geo::shape::circle
