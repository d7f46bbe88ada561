/*
 * Builds on adding every point of one polygon to every point of another. The no-fit polygon reuses
 * the convex sum: it negates b, takes the hull of all sums, then shifts the result. The inner fit
 * compares bounding boxes alone, and the convolutions emit raw quadrilaterals without merging
 * them. The functions share no state.
 */
#include "geo/algo/minkowski2d.hpp"

#include <algorithm>
#include <cmath>

#include "geo/shape/polygon/measures.hpp"

namespace kelvane::geo::algo::minkowski2d {
namespace {

struct Box {
    double x_min, y_min, x_max, y_max;
};

// Needs at least one point, since the first seeds all four bounds; the caller rejects empty input
// beforehand.
Box box_of(std::span<const Point2> points) {
    Box b{points[0].x, points[0].y, points[0].x, points[0].y};
    for (const Point2& p : points) {
        b.x_min = std::min(b.x_min, p.x);
        b.y_min = std::min(b.y_min, p.y);
        b.x_max = std::max(b.x_max, p.x);
        b.y_max = std::max(b.y_max, p.y);
    }
    return b;
}

}  // namespace

PolygonGroup get_polygon_minkowski_sum_convex(std::span<const Point2> a, std::span<const Point2> b) {
    if (a.empty() || b.empty()) return {};
    std::vector<Point2> sums;
    sums.reserve(a.size() * b.size());
    for (const Point2& p : a)
        for (const Point2& q : b) sums.push_back(p + q);
    Polygon hull = shape::polygon::get_polygon_convex_hull(sums);
    if (hull.size() <= 2) return {};
    PolygonGroup out;
    out.push_back(std::move(hull));
    return out;
}

PolygonGroup get_no_fit_polygon(std::span<const Point2> a, std::span<const Point2> b) {
    if (a.size() < 3 || b.size() < 3) return {};
    PolygonGroup out = get_polygon_minkowski_sum_convex(a, negate_points(b));
    // The sum with -b holds translations of b; adding b[0] turns them into positions of its first
    // vertex. With b[0] = (2, 1), translation (5, 5) becomes (7, 6).
    for (Polygon& p : out)
        if (p.size() > 2) p = translate_polygon(p, b[0].x, b[0].y);
    return out;
}

PolygonGroup get_inner_fit_polygon(std::span<const Point2> container, std::span<const Point2> inner) {
    if (container.empty() || inner.empty()) return {};
    const Box c = box_of(container), i = box_of(inner);
    if (c.x_max - c.x_min + k_length_tolerance < i.x_max - i.x_min || c.y_max - c.y_min + k_length_tolerance < i.y_max - i.y_min)
        return {};
    // A container spanning 0 to 10 in x and an inner box spanning 2 to 5 give translations from -2
    // to 5.
    const double lo_x = c.x_min - i.x_min, lo_y = c.y_min - i.y_min;
    const double hi_x = c.x_max - i.x_max, hi_y = c.y_max - i.y_max;
    if (lo_x > hi_x || lo_y > hi_y) return {};
    return {Polygon{{lo_x, lo_y}, {hi_x, lo_y}, {hi_x, hi_y}, {lo_x, hi_y}}};
}

PolygonGroup convolve_point_sequences(std::span<const Point2> a, std::span<const Point2> b) {
    if (a.size() < 2 || b.size() < 2) return {};
    PolygonGroup out;
    out.reserve(a.size() * b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        // At index 0 the previous point is the last one, which closes the sequence.
        const Point2 a_prev = a[i == 0 ? a.size() - 1 : i - 1], a_cur = a[i];
        for (std::size_t j = 0; j < b.size(); ++j) {
            const Point2 b_prev = b[j == 0 ? b.size() - 1 : j - 1], b_cur = b[j];
            out.push_back(Polygon{a_prev + b_cur, a_prev + b_prev, a_cur + b_prev, a_cur + b_cur});
        }
    }
    return out;
}

Polygon convolve_two_segments(Point2 a1, Point2 a2, Point2 b1, Point2 b2) {
    return {a1 + b2, a1 + b1, a2 + b1, a2 + b2};
}

Polygon negate_points(std::span<const Point2> points) {
    Polygon out;
    out.reserve(points.size());
    for (const Point2& p : points) out.push_back({-p.x, -p.y});
    return out;
}

double calculate_input_scale(std::span<const Polygon> polygons, std::int64_t max_int) {
    double m = 0.0;
    for (const Polygon& poly : polygons)
        for (const Point2& p : poly) {
            if (std::abs(p.x) > m) m = std::abs(p.x);  // NaN never compares greater
            if (std::abs(p.y) > m) m = std::abs(p.y);
        }
    // With max_int 1000 and a largest coordinate of 50 the scale is 2, so 50 maps to 100, a tenth
    // of max_int. The floor of 1 avoids dividing by zero for empty or all-zero input.
    return static_cast<double>(max_int) * 0.1 / std::max(1.0, m);
}

}  // namespace kelvane::geo::algo::minkowski2d
