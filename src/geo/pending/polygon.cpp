/*
 * Cleans a point list by rounding it to a grid, dropping redundant vertices in two passes and
 * removing a repeated closing point. Rounding comes first so that nearly equal points become exact
 * duplicates, which `simplify_open` detects by equality.
 */
#include "geo/pending/polygon.hpp"

#include <cmath>

namespace kelvane::geo::pending {

namespace {

constexpr double k_grid = 1e7;

// Removes interior vertices of an open path lying within `eps` of the line through their neighbours
// (and exact duplicates).
void simplify_open(Polygon& pts, double eps) {
    if (pts.size() < 3) return;
    Polygon out;
    out.reserve(pts.size());
    out.push_back(pts[0]);
    for (std::size_t i = 1; i + 1 < pts.size(); ++i) {
        // The left neighbour is the last vertex kept, not the previous input point, so removals
        // affect later tests.
        const Point2 a = out.back(), p = pts[i], b = pts[i + 1];
        if (p == a) continue;
        const double dx = b.x - a.x, dy = b.y - a.y;
        const double l = std::hypot(dx, dy);
        // When a and b coincide there is no line, and the distance to a decides instead.
        const double dist = l > 0 ? std::fabs(dx * (p.y - a.y) - dy * (p.x - a.x)) / l : std::hypot(p.x - a.x, p.y - a.y);
        if (dist <= eps) continue;
        out.push_back(p);
    }
    if (!(pts.back() == out.back()) || out.size() == 1) out.push_back(pts.back());
    pts.swap(out);
}

}  // namespace

std::optional<Polygon> get_polygon_from_points(std::span<const Point2> points, double tolerance) {
    if (points.size() < 3) return std::nullopt;
    Polygon p;
    p.reserve(points.size());
    for (const Point2& q : points) p.push_back({std::round(q.x * k_grid) / k_grid, std::round(q.y * k_grid) / k_grid});
    simplify_open(p, 0.0);
    // `fmax` turns a negative or NaN tolerance into 0.
    simplify_open(p, std::fmax(tolerance, 0.0));
    if (p.size() >= 2 && std::fabs(p.front().x - p.back().x) < 1e-9 && std::fabs(p.front().y - p.back().y) < 1e-9)
        p.pop_back();
    if (p.size() >= 3) return p;
    // The fallback returns the input unrounded.
    return Polygon(points.begin(), points.end());
}

}  // namespace kelvane::geo::pending
