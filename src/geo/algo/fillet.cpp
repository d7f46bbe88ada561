/*
 * Adds arcs to the ends of a polyline while keeping them a given clearance from a boundary ring
 * and a set of obstacles. The clearance tests and the joining code build their arcs with the same
 * function, so an arc is tested in the shape in which it is later attached. A span search moves
 * each end inward until a quarter-turn arc fits, the caller cuts the polyline there, and the arcs
 * are appended without a further test. Some entry points fall back to a single end or to smaller
 * radii.
 */
#include "geo/algo/fillet.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "geo/shape/arc.hpp"
#include "geo/shape/line.hpp"
#include "geo/shape/polygon/bounds.hpp"
#include "geo/shape/polygon/sweep.hpp"
#include "geo/shape/polyline.hpp"
#include "prof/prof.hpp"

namespace kelvane::geo::algo::fillet {
namespace {

using shape::polygon::SweepObstacles;

constexpr double k_quarter = std::numbers::pi / 2.0;
constexpr int k_min_segments = 4;
constexpr int k_max_segments = 64;
// 24 halvings narrow a cut point to 1/16777216 of its segment, about 0.000006 on a length of 100.
constexpr int k_bisection_steps = 24;
// The distance below which trim_polyline_at merges consecutive points.
constexpr double k_merge_distance = 1e-6;
// The least radius get_descending_radius_fillet halves down to.
constexpr double k_min_radius = 0.1;

// The fillet clearance test: obstacles first, then every boundary edge by distance.
bool is_clear(std::span<const Point2> f, std::span<const Point2> boundary, const SweepObstacles& obstacles,
              double clearance) {
    if (!obstacles.empty() && obstacles.hits(f, clearance)) return false;
    if (boundary.size() < 3) return true;
    for (std::size_t s = 0; s + 1 < f.size(); ++s)
        for (std::size_t k = 0; k < boundary.size(); ++k) {
            const Point2 c = boundary[k], d = boundary[k + 1 == boundary.size() ? 0 : k + 1];
            if (shape::line::get_segment_segment_distance(f[s], f[s + 1], c, d) < clearance) return false;
        }
    return true;
}

// Whether the quarter-turn start (reversed) or end fillet at p along dir is clear.
bool fillet_clear(bool reverse, Point2 p, Point2 dir, double radius, double side, std::span<const Point2> boundary,
                  const SweepObstacles& obstacles, double clearance) {
    const Fillet f = create_fillet_polyline(reverse, p, dir, radius, k_quarter, side);
    return is_clear(f.vertices, boundary, obstacles, clearance);
}

// Tries the start first and the end only if the start is blocked, so at most one fillet is added.
// When neither is clear the input comes back as it was; a fillet adds at least four points, and
// get_descending_radius_fillet relies on that difference in size to tell success from failure.
std::vector<Point2> one_end(std::span<const Point2> a, std::span<const Point2> boundary,
                            const SweepObstacles& obstacles, double r, double margin, double start_side,
                            double end_side) {
    const std::size_t n = a.size();
    std::vector<Point2> out(a.begin(), a.end());
    if (n < 2) return out;
    const double clearance = r + margin;
    const Fillet f = create_fillet_polyline(true, a[0], a[1] - a[0], r, k_quarter, start_side);
    if (is_clear(f.vertices, boundary, obstacles, clearance)) {
        out.assign(f.vertices.rbegin(), f.vertices.rend());
        out.insert(out.end(), a.begin() + 1, a.end());
        return out;
    }
    const Fillet g = create_fillet_polyline(false, a[n - 1], a[n - 1] - a[n - 2], r, k_quarter, end_side);
    if (is_clear(g.vertices, boundary, obstacles, clearance)) out.insert(out.end(), g.vertices.begin() + 1, g.vertices.end());
    return out;
}

// Keeps an end whose own fillet is clear. Otherwise a walk inward finds the nearest vertex where
// the fillet fits, and bisection on the segment between it and the blocked vertex moves the cut
// back toward the original end. Gives nothing if a walk runs out of vertices, or if r is zero,
// negative or NaN.
std::optional<SafeSpan> safe_span(std::span<const Point2> p, std::span<const Point2> boundary,
                                  const SweepObstacles& obstacles, double r, double margin, double start_side,
                                  double end_side) {
    const std::size_t n = p.size();
    if (n < 3 || !(r > 0.0)) return std::nullopt;
    const double clearance = r + margin;
    auto start_clear = [&](Point2 q, Point2 dir) {
        return fillet_clear(true, q, dir, r, start_side, boundary, obstacles, clearance);
    };
    auto end_clear = [&](Point2 q, Point2 dir) {
        return fillet_clear(false, q, dir, r, end_side, boundary, obstacles, clearance);
    };
    auto lerp = [](Point2 a, Point2 b, double t) { return a + (b - a) * t; };

    Point2 enter = p[0];
    if (!start_clear(p[0], p[1] - p[0])) {
        std::size_t h = 1;
        while (h + 1 < n && !start_clear(p[h], p[h + 1] - p[h])) ++h;
        if (h + 1 >= n) return std::nullopt;
        // hi always holds a clear position and lo a blocked one, p[h] and p[h - 1] to begin with;
        // taking hi at the end therefore gives a point that passed the test.
        double lo = 0.0, hi = 1.0;
        for (int step = 0; step < k_bisection_steps; ++step) {
            const double t = 0.5 * (lo + hi);
            const Point2 q = lerp(p[h - 1], p[h], t);
            (start_clear(q, p[h] - q) ? hi : lo) = t;
        }
        enter = lerp(p[h - 1], p[h], hi);
    }

    Point2 exit = p[n - 1];
    if (!end_clear(p[n - 1], p[n - 1] - p[n - 2])) {
        std::size_t k = n - 2;
        while (k >= 1 && !end_clear(p[k], p[k] - p[k - 1])) --k;
        if (k == 0) return std::nullopt;
        // The roles are swapped here: lo is the clear side, starting at p[k], and hi the blocked
        // side, starting at p[k + 1], so the result is taken from lo.
        double lo = 0.0, hi = 1.0;
        for (int step = 0; step < k_bisection_steps; ++step) {
            const double t = 0.5 * (lo + hi);
            const Point2 q = lerp(p[k], p[k + 1], t);
            // The fillet append_end_fillets hooks onto the cut polyline (…, P[k], Q) leaves along
            // Q - P[k]; where the cut merges Q into P[k] it leaves along P[k] - P[k-1].
            const Point2 along = q - p[k];
            const Point2 dir = std::hypot(along.x, along.y) < k_merge_distance ? p[k] - p[k - 1] : along;
            (end_clear(q, dir) ? lo : hi) = t;
        }
        exit = lerp(p[k], p[k + 1], lo);
    }

    const Point2 d = exit - enter;
    // Measured straight between the two points, so a path whose ends curl back close together is
    // refused as well as a short one.
    if (std::hypot(d.x, d.y) < r) return std::nullopt;
    return SafeSpan{enter, exit};
}

}  // namespace

// Walks away from p on a circle of radius r that touches dir at p; side 1 puts the centre on the
// left, -1 on the right. With p (0, 0), dir (1, 0), r 1 and side 1 the centre is (0, 1) and a
// quarter sweep ends at (1, 1). With reverse it ends at (-1, 1), and callers flip the vertices so
// that the path arrives at p heading along dir.
Fillet create_fillet_polyline(bool reverse, Point2 p, Point2 dir, double r, double sweep, double side) {
    const double len = std::hypot(dir.x, dir.y);
    const Point2 u = len == 0.0 ? Point2{1.0, 0.0} : Point2{dir.x / len, dir.y / len};
    const Point2 normal{-u.y, u.x};
    Fillet f;
    f.center = p + normal * (side * r);
    const double theta0 = std::atan2(p.y - f.center.y, p.x - f.center.x);
    double delta = sweep * side;
    if (reverse) delta = -delta;
    // Saturating count: NaN and anything below the minimum give 4, anything above the maximum 64.
    const double want = std::ceil(std::fabs(delta) * 4.0 / k_quarter);
    // Four segments per quarter turn: a sweep of pi / 2 gives 4 steps of 22.5 degrees, pi gives 8.
    // The negated comparison is what sends NaN to the minimum.
    const int m = !(want >= k_min_segments) ? k_min_segments
                  : want > k_max_segments   ? k_max_segments
                                            : static_cast<int>(want);
    f.vertices.reserve(static_cast<std::size_t>(m) + 1);
    f.vertices.push_back(p);
    for (int i = 1; i <= m; ++i) {
        const double theta = theta0 + (static_cast<double>(i) / m) * delta;
        f.vertices.push_back({f.center.x + r * std::cos(theta), f.center.y + r * std::sin(theta)});
    }
    return f;
}

// The start fillet is generated outward from p[0], so it goes in backwards and ends on p[0]; the
// end fillet begins on p[n - 1]. Each shared point is skipped in one of the two lists, so neither
// is doubled.
std::vector<Point2> append_end_fillets(std::span<const Point2> p, double r, double sweep, double start_side,
                                       double end_side) {
    const std::size_t n = p.size();
    if (n < 2) return {p.begin(), p.end()};
    const Fillet s = create_fillet_polyline(true, p[0], p[1] - p[0], r, sweep, start_side);
    const Fillet e = create_fillet_polyline(false, p[n - 1], p[n - 1] - p[n - 2], r, sweep, end_side);
    std::vector<Point2> out;
    out.reserve(s.vertices.size() + n - 1 + e.vertices.size() - 1);
    out.assign(s.vertices.rbegin(), s.vertices.rend());
    out.insert(out.end(), p.begin() + 1, p.end());
    out.insert(out.end(), e.vertices.begin() + 1, e.vertices.end());
    return out;
}

std::vector<Point2> try_fillet_one_end(std::span<const Point2> arc, std::span<const Point2> boundary,
                                       std::span<const Polygon> obstacles, std::span<const Rect> bounds,
                                       double r, double margin, double start_side, double end_side) {
    const SweepObstacles set(obstacles, bounds);
    return one_end(arc, boundary, set, r, margin, start_side, end_side);
}

std::optional<SafeSpan> trim_to_safe_fillet_span(std::span<const Point2> polyline, std::span<const Point2> boundary,
                                                 std::span<const Polygon> obstacles, std::span<const Rect> bounds,
                                                 double r, double margin, double start_side, double end_side) {
    const SweepObstacles set(obstacles, bounds);
    return safe_span(polyline, boundary, set, r, margin, start_side, end_side);
}

std::vector<Point2> get_descending_radius_fillet(std::span<const Point2> arc, std::span<const Point2> boundary,
                                                 std::span<const Polygon> obstacles, double r0, double margin,
                                                 double start_side, double end_side) {
    KELVANE_PROFILE("kelvane::geo::algo::fillet::get_descending_radius_fillet");
    const std::vector<Rect> bounds = shape::polygon::compute_polygon_bounds(obstacles);
    // Halving an infinite radius never ends; a radius that is not a number fits nowhere.
    if (!std::isfinite(r0)) return {};
    const SweepObstacles set(obstacles, bounds);
    // The clearance stays that of the starting radius while r halves: with r0 4 and margin 0.5,
    // the pass at r 2 hands on a margin of 2.5, and 2 + 2.5 is again 4.5.
    const double clearance = r0 + margin;
    double r = r0;
    // At each radius both ends are tried before one. The loop condition comes last, so a finite r0
    // is tried even below 0.1; from 1 the radii are 1, 0.5, 0.25 and 0.125.
    do {
        if (const auto span = safe_span(arc, boundary, set, r, clearance - r, start_side, end_side)) {
            const std::vector<Point2> cut = shape::polyline::trim_polyline_at(arc, span->first, span->second);
            if (cut.size() >= 3) return append_end_fillets(cut, r, k_quarter, start_side, end_side);
        }
        std::vector<Point2> one = one_end(arc, boundary, set, r, clearance - r, start_side, end_side);
        if (one.size() != arc.size()) return one;
        r /= 2.0;
    } while (r >= k_min_radius);
    return {};
}

// Works at one radius and fillets both ends or neither: on failure the arc comes back unchanged,
// where get_descending_radius_fillet returns an empty list. Both fillets take the arc's own turn
// sign as their side.
std::vector<Point2> fillet_arc_ends(std::span<const Point2> arc, std::span<const Point2> boundary,
                                    std::span<const Polygon> islands, std::span<const Rect> bounds,
                                    double tool_radius, double wall_margin) {
    const double side = shape::arc::get_polyline_turn_sign(arc);
    const SweepObstacles set(islands, bounds);
    if (const auto span = safe_span(arc, boundary, set, tool_radius, wall_margin, side, side)) {
        const std::vector<Point2> cut = shape::polyline::trim_polyline_at(arc, span->first, span->second);
        if (cut.size() >= 3) return append_end_fillets(cut, tool_radius, k_quarter, side, side);
    }
    return {arc.begin(), arc.end()};
}

}  // namespace kelvane::geo::algo::fillet
