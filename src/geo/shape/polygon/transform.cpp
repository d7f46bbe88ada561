/*
 * Builds changed copies of polygons and answers questions about their edges and corners. A polygon
 * is an open vertex list whose last vertex joins back to the first, so the edge walks below index
 * modulo the size. The coordinate transforms hand a point functor to two shared mapping helpers,
 * which keep vertex count and order, so index i still means the same vertex afterwards. Resampling
 * sizes its output with the same per-edge count that it then fills.
 */
#include "geo/shape/polygon/transform.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "geo/shape/line.hpp"
#include "geo/shape/polygon/area.hpp"
#include "geo/shape/polygon/measures.hpp"
#include "geo/vec.hpp"
#include "lib/numeric.hpp"

namespace kelvane::geo::shape::polygon {

using vec::dist_sq;
namespace {

template <class F>
Polygon map_points(std::span<const Point2> polygon, F&& f) {
    Polygon out;
    out.reserve(polygon.size());
    for (const Point2& p : polygon) out.push_back(f(p));
    return out;
}

// The one functor is passed on to each polygon, so a rotation computes its sine and cosine once
// per call rather than once per polygon.
template <class F>
std::vector<Polygon> map_polygons(std::span<const Polygon> polygons, F&& f) {
    std::vector<Polygon> out;
    out.reserve(polygons.size());
    for (const Polygon& p : polygons) out.push_back(map_points(p, f));
    return out;
}

// Vertex order is kept, so flipping one axis reverses the winding, while flipping both is a half
// turn and preserves it.
struct Flip {
    bool h, v;
    Point2 operator()(Point2 p) const { return {h ? -p.x : p.x, v ? -p.y : p.y}; }
};

struct Translate {
    double dx, dy;
    Point2 operator()(Point2 p) const { return {p.x + dx, p.y + dy}; }
};


}  // namespace

Polygon flip_polygon(std::span<const Point2> polygon, bool flip_h, bool flip_v) {
    return map_points(polygon, Flip{flip_h, flip_v});
}

std::vector<Polygon> flip_polygons(std::span<const Polygon> polygons, bool flip_h, bool flip_v) {
    return map_polygons(polygons, Flip{flip_h, flip_v});
}

PointRotation::PointRotation(double angle_deg) {
    const double a = angle_deg * 0.017453292519943295;
    c = std::cos(a);
    s = std::sin(a);
}

Polygon rotate_polygon(std::span<const Point2> polygon, double angle_deg) {
    return map_points(polygon, PointRotation(angle_deg));
}

std::vector<Polygon> rotate_polygons(std::span<const Polygon> polygons, double angle_deg) {
    return map_polygons(polygons, PointRotation(angle_deg));
}

Polygon scale_polygon(std::span<const Point2> polygon, double scale_x, double scale_y) {
    return map_points(polygon, [=](Point2 p) { return Point2{p.x * scale_x, p.y * scale_y}; });
}

Polygon translate_polygon(std::span<const Point2> polygon, double dx, double dy) {
    return map_points(polygon, Translate{dx, dy});
}

std::vector<Polygon> translate_polygons(std::span<const Polygon> polygons, double dx, double dy) {
    return map_polygons(polygons, Translate{dx, dy});
}

std::vector<Polygon> transform_polygons(std::span<const Polygon> polygons, const Matrix& matrix) {
    return map_polygons(polygons, [&matrix](Point2 p) { return transform_point(matrix, p); });
}

// One shared minimum moves the whole group, so the polygons keep their relative positions. The
// second result is the offset to add to get back: with minimum (3, -2), point (5, 1) becomes (2,
// 3) and (3, -2) is returned.
std::pair<std::vector<Polygon>, Point2> normalize_polygons(std::span<const Polygon> polygons) {
    constexpr double big = std::numeric_limits<double>::max();
    double min_x = big, min_y = big;
    bool seen = false;
    for (const Polygon& poly : polygons)
        for (const Point2& p : poly) {
            seen = true;
            min_x = std::min(min_x, p.x);
            min_y = std::min(min_y, p.y);
        }
    // Without a point the minimums would still hold the largest double, so the input is copied
    // with a zero offset; empty polygons stay in the list.
    if (!seen) return {std::vector<Polygon>(polygons.begin(), polygons.end()), {0.0, 0.0}};
    return {translate_polygons(polygons, -min_x, -min_y), {min_x, min_y}};
}

namespace {

// Samples of the edge from a to b: its start alone when degenerate, else ceil(L / spacing) saturated
// (negative and NaN give 0).
std::size_t edge_samples(Point2 a, Point2 b, double spacing) {
    const double len = std::sqrt(dist_sq(a, b));
    // A zero length would round up to 0 samples and lose the vertex.
    if (len < k_parameter_tolerance) return 1;
    // Rounding up keeps the step at or below the spacing: length 10 at spacing 3 gives 4 samples,
    // 2.5 apart.
    return saturating_cast<std::size_t>(std::ceil(len / spacing));
}

}  // namespace

std::size_t resample_polygon_size(std::span<const Point2> polygon, double spacing) {
    const std::size_t n = polygon.size();
    std::size_t total = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t m = edge_samples(polygon[i], polygon[(i + 1) % n], spacing);
        // Comparing against the remaining room keeps the sum from wrapping; it sticks at the
        // maximum instead.
        total = m > std::numeric_limits<std::size_t>::max() - total ? std::numeric_limits<std::size_t>::max() : total + m;
    }
    return total;
}

Polygon resample_polygon(std::span<const Point2> polygon, double spacing) {
    const std::size_t n = polygon.size();
    Polygon out;
    out.reserve(resample_polygon_size(polygon, spacing));
    for (std::size_t i = 0; i < n; ++i) {
        const Point2 a = polygon[i], b = polygon[(i + 1) % n];
        const std::size_t m = edge_samples(a, b, spacing);
        const double inv = 1.0 / static_cast<double>(m);
        if (std::sqrt(dist_sq(a, b)) < k_parameter_tolerance) {
            out.push_back(a);
            continue;
        }
        // Stops short of b, which the next edge emits as its own start, so no vertex is doubled.
        // From (0, 0) to (10, 0) at spacing 4, m is 3 and x takes 0, 3.33 and 6.67.
        for (std::size_t k = 0; k < m; ++k) {
            const double t = static_cast<double>(k) * inv;
            out.push_back({a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)});
        }
    }
    return out;
}

// Edge i starts at vertex i and the last one closes the ring. Two vertices give the same segment
// in both directions.
std::vector<std::pair<Point2, Point2>> get_polygon_edges(std::span<const Point2> polygon) {
    const std::size_t n = polygon.size();
    std::vector<std::pair<Point2, Point2>> out;
    if (n < 2) return out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.emplace_back(polygon[i], polygon[(i + 1) % n]);
    return out;
}

// Returns vertex indices with interior angles in degrees, so the threshold for concave corners is
// compared with values from 180 up to 360.
std::vector<std::pair<std::size_t, double>> find_polygon_corners(std::span<const Point2> polygon,
                                                                 CornerType corner_type, double threshold_deg) {
    std::vector<std::pair<std::size_t, double>> out;
    const std::size_t n = polygon.size();
    if (n < 3) return out;
    const double area = signed_area(polygon);
    for (std::size_t i = 0; i < n; ++i) {
        const Point2 prev = polygon[(i + n - 1) % n], cur = polygon[i], next = polygon[(i + 1) % n];
        const Point2 a = cur - prev, b = next - cur;
        const double u = a.x * b.y - a.y * b.x;
        // Straight runs, exact reversals and corners next to a repeated vertex have a zero cross
        // product and belong to neither type.
        if (u == 0.0) continue;
        // A corner is concave when it turns against the ring's orientation; a zero area is treated
        // like a negative one.
        const bool concave = (area > 0.0 && u < 0.0) || (area <= 0.0 && u > 0.0);
        if (concave != (corner_type == CornerType::Concave)) continue;
        const Point2 p = prev - cur, q = next - cur;
        const double w = (p.x * p.x + p.y * p.y) * (q.x * q.x + q.y * q.y);
        double angle = 0.0;
        // Clamping matters because rounding can push the cosine just past 1, where acos gives NaN.
        // Very short legs skip the division and keep angle 0.
        if (!(w < k_angle_legs_tolerance)) angle = std::acos(std::clamp((p.x * q.x + p.y * q.y) / std::sqrt(w), -1.0, 1.0)) * 57.29577951308232;
        // acos yields at most 180, the smaller angle between the legs; a right-angled notch
        // measures 90 and is reported as 270.
        if (concave) angle = 360.0 - angle;
        if (angle >= threshold_deg) out.emplace_back(i, angle);
    }
    return out;
}

// Returns the indices of edges whose midpoint is farther than dist_tol from every boundary
// outline. Only the midpoint is measured, so an edge with both ends on a boundary still counts
// when its middle is away from it. With no boundaries, all edges are returned.
std::vector<std::size_t> find_entry_edges(std::span<const Point2> polygon, std::span<const Polygon> boundaries,
                                          double dist_tol) {
    std::vector<std::size_t> out;
    const std::size_t n = polygon.size();
    if (n < 3) return out;
    for (std::size_t i = 0; i < n; ++i) {
        const Point2 a = polygon[i], b = polygon[(i + 1) % n];
        const Point2 mid{(a.x + b.x) * 0.5, (a.y + b.y) * 0.5};
        bool on_boundary = false;
        for (const Polygon& boundary : boundaries) {
            const std::size_t m = boundary.size();
            if (m < 2) continue;
            double best = std::numeric_limits<double>::max();
            // Squared distances suffice to find the nearest edge, leaving one square root per
            // boundary.
            for (std::size_t k = 0; k < m; ++k)
                best = std::min(best, line::get_line_segment_closest_point(boundary[k], boundary[(k + 1) % m], mid).distance_sq);
            if (dist_tol >= std::sqrt(best)) {
                on_boundary = true;
                break;
            }
        }
        if (!on_boundary) out.push_back(i);
    }
    return out;
}

}  // namespace kelvane::geo::shape::polygon
