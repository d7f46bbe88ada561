/*
 * These are independent measures and small conversions that share no state; every input comes in
 * by value or as a read-only view. Where an outline's edges or turns matter, the index wraps past
 * the last vertex, so the outline closes without a repeated first point. The vector form of the
 * vertex walk only collects what the header's visitor form hands it, so index arithmetic and
 * stopping rules live there alone.
 */
#include "geo/shape/polygon/utilities.hpp"

#include <cmath>
#include <limits>

#include "geo/shape/polygon/area.hpp"
#include "geo/shape/polygon/grid.hpp"
#include "prof/prof.hpp"

namespace kelvane::geo::shape::polygon {

bool is_polygon_clockwise(std::span<const Point2> polygon) {
    return polygon.size() >= 3 && signed_area(polygon) < 0.0;
}

double get_polygon_perimeter(std::span<const Point2> polygon) {
    const std::size_t n = polygon.size();
    if (n < 2) return 0.0;
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        // The wrap adds the closing edge, so two vertices count their segment twice: (0,0) and
        // (3,4) give 10.
        const Point2 a = polygon[i], b = polygon[i + 1 == n ? 0 : i + 1];
        sum += std::hypot(b.x - a.x, b.y - a.y);
    }
    return sum;
}

bool is_polygon_convex(std::span<const Point2> polygon) {
    const std::size_t n = polygon.size();
    if (n < 3) return false;
    if (n == 3) return true;
    int sign = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Point2 p = polygon[i], q = polygon[(i + 1) % n], s = polygon[(i + 2) % n];
        // Twice the signed area of triangle p, q, s, positive for a left turn. Near-zero turns
        // leave `sign` untouched, so collinear vertices do not count against convexity.
        const double c = (q.x - p.x) * (s.y - p.y) - (q.y - p.y) * (s.x - p.x);
        if (std::fabs(c) < k_turn_tolerance) continue;
        const int here = c > 0.0 ? 1 : -1;
        if (sign == 0)
            sign = here;
        else if (here != sign)
            return false;
    }
    return true;
}

Point2 get_polygon_vertex_centroid(std::span<const Point2> polygon) {
    KELVANE_PROFILE("kelvane::geo::shape::polygon::get_polygon_vertex_centroid");
    if (polygon.empty()) return {0.0, 0.0};
    double sx = 0.0, sy = 0.0;
    for (const Point2& p : polygon) {
        sx += p.x;
        sy += p.y;
    }
    const double n = static_cast<double>(polygon.size());
    return {sx / n, sy / n};
}

Rect translate_bounds(const Rect& b, double dx, double dy) {
    return {b.x_min + dx, b.y_min + dy, b.x_max + dx, b.y_max + dy};
}

double get_point_segment_distance(Point2 p, Point2 a, Point2 b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len = std::hypot(dx, dy);
    if (len < k_point_tolerance) return std::hypot(p.x - a.x, p.y - a.y);
    const double ux = dx * (1.0 / len), uy = dy * (1.0 / len);
    // t is a length along the segment, not a fraction, hence the clamp to len. For a = (0,0), b =
    // (10,0), p = (13,4), t goes from 13 to 10 and the distance is 5.
    double t = (p.x - a.x) * ux + (p.y - a.y) * uy;
    // The negated test also turns a NaN t into 0.
    if (!(t >= 0.0)) t = 0.0;
    if (t > len) t = len;
    return std::hypot(p.x - (a.x + t * ux), p.y - (a.y + t * uy));
}

Point2 get_miter_offset_intersection(Point2 v, Point2 off_a, Point2 dir_a, Point2 off_b, Point2 dir_b) {
    const Point2 a{v.x + off_a.x, v.y + off_a.y};
    // The determinant of the two directions, near zero when they are parallel. With v at the
    // origin, off_a = (0,-1), dir_a = (1,0), off_b = (1,0) and dir_b = (0,1), den is -1, s is 1
    // and the corner is (1,-1).
    const double den = dir_a.y * dir_b.x - dir_a.x * dir_b.y;
    if (std::fabs(den) < 1e-9) return a;
    const double wx = off_b.x - off_a.x, wy = off_b.y - off_a.y;
    const double s = (wy * dir_b.x - wx * dir_b.y) / den;
    return {a.x + s * dir_a.x, a.y + s * dir_a.y};
}

bool is_almost_equal(double a, double b, double tolerance) { return tolerance > std::fabs(a - b); }

std::vector<WalkEntry> walk_polygon_vertices(std::span<const Point2> polygon, std::uint64_t start, bool forward,
                                             std::uint64_t stride) {
    std::vector<WalkEntry> out;
    const std::uint64_t n = polygon.size();
    if (n < 3 || stride == 0) return out;
    // Rounded-up division: 10 vertices at stride 3 visit offsets 0, 3, 6 and 9, so 4 entries.
    out.reserve(static_cast<std::size_t>((n + stride - 1) / stride));
    walk_polygon_vertices(polygon, start, forward, stride, [&](WalkEntry e) {
        out.push_back(e);
        // A true answer would end the walk early.
        return false;
    });
    return out;
}

std::vector<WalkEntry> walk_polygon_from_point(std::span<const Point2> polygon, Point2 q) {
    std::vector<WalkEntry> out;
    const std::size_t n = polygon.size();
    if (n < 3) return out;
    auto dist_sq = [&](std::size_t i) {
        const double dx = polygon[i].x - q.x, dy = polygon[i].y - q.y;
        return dx * dx + dy * dy;
    };
    std::size_t best = 0;
    double best_d = dist_sq(0);
    for (std::size_t i = 1; i < n; ++i) {
        const double d = dist_sq(i);
        // Squared distances order the same as distances, and the strict comparison keeps the
        // lowest index on a tie.
        if (d < best_d) {
            best_d = d;
            best = i;
        }
    }
    out.reserve(n);
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t idx = (best + j) % n;
        out.push_back({idx, polygon[idx]});
    }
    return out;
}

std::int64_t to_grid_truncated(double v) {
    const double s = v * GeoScale;
    // NaN and out-of-range values must be caught before the cast, which is undefined for them.
    if (std::isnan(s)) return 0;
    // 2^63 is exactly representable; anything at or beyond it saturates.
    if (s >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (s <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(s);
}

}  // namespace kelvane::geo::shape::polygon
