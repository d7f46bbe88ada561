/*
 * Measures polygons given as vertex rings whose last vertex joins the first, so edge loops wrap
 * their index instead of expecting a repeated vertex. The nearest-point queries build on each
 * other, from segment to polygon to group, and the signed distance adds a winding test for its
 * sign. Distances stay squared while they are compared and get one square root at the end.
 */
#include "geo/shape/polygon/measures.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "geo/shape/line.hpp"
#include "geo/shape/polygon/area.hpp"
#include "geo/shape/polygon/point_in_polygon.hpp"
#include "geo/vec.hpp"
#include "prof/prof.hpp"

namespace kelvane::geo::shape::polygon {

using vec::cross;
namespace {

constexpr double k_max_double = std::numeric_limits<double>::max();


// Squared distance from q to the nearest edge of the polygon (closing edge included); at least 2 vertices.
double nearest_edge_distance_sq(Point2 q, std::span<const Point2> poly) {
    double best = k_max_double;
    const std::size_t n = poly.size();
    for (std::size_t i = 0; i < n; ++i) {
        const double d = line::get_line_segment_closest_point(poly[i], poly[(i + 1) % n], q).distance_sq;
        if (d < best) best = d;
    }
    return best;
}

}  // namespace

double get_polygon_area(std::span<const Point2> polygon) {
    KELVANE_PROFILE("kelvane::geo::shape::polygon::get_polygon_area");
    return std::fabs(signed_area(polygon));
}

Point2 get_polygon_centroid(std::span<const Point2> polygon) {
    KELVANE_PROFILE("kelvane::geo::shape::polygon::get_polygon_centroid");
    const std::size_t n = polygon.size();
    if (n == 0) return {0.0, 0.0};
    double a = 0.0, sx = 0.0, sy = 0.0;
    for (std::size_t i = 1; i <= n; ++i) {
        const Point2 p = polygon[i - 1], q = polygon[i % n];
        const double c = p.x * q.y - p.y * q.x;
        a += c;
        sx += (p.x + q.x) * c;
        sy += (p.y + q.y) * c;
    }
    a *= 0.5;
    // Single points, pairs and collinear vertices enclose no area to divide by, so the vertex mean
    // stands in.
    if (std::fabs(a) < k_area_tolerance) {
        double mx = 0.0, my = 0.0;
        for (const Point2& p : polygon) {
            mx += p.x;
            my += p.y;
        }
        return {mx / static_cast<double>(n), my / static_cast<double>(n)};
    }
    // The area keeps its sign: a clockwise ring flips a, sx and sy together, leaving the quotient
    // unchanged. For the unit square at the origin sx = 3 and a = 1, so x = 3 / 6 = 0.5.
    return {sx / (6.0 * a), sy / (6.0 * a)};
}

Polygon get_polygon_convex_hull(std::span<const Point2> points) {
    if (points.size() <= 2) return Polygon(points.begin(), points.end());
    Polygon sorted(points.begin(), points.end());
    // Incomparable (NaN) values count as equal, which keeps this a strict weak order for sorting.
    std::stable_sort(sorted.begin(), sorted.end(), [](Point2 a, Point2 b) {
        if (a.x < b.x) return true;
        if (b.x < a.x) return false;
        return a.y < b.y;
    });
    Polygon lower, upper;
    lower.reserve(sorted.size());
    upper.reserve(sorted.size());
    // Drops the chain's last point while the turn to p is not strictly left: for (0, 0), (1, 0),
    // (2, 0) the cross product is 0 and (1, 0) goes.
    for (const Point2& p : sorted) {
        while (lower.size() >= 2 && cross(lower[lower.size() - 2], lower.back(), p) <= 0) lower.pop_back();
        lower.push_back(p);
    }
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
        while (upper.size() >= 2 && cross(upper[upper.size() - 2], upper.back(), *it) <= 0) upper.pop_back();
        upper.push_back(*it);
    }
    // Each chain ends at the point where the other begins, so both last points go before the
    // chains are joined.
    lower.pop_back();
    upper.pop_back();
    lower.insert(lower.end(), upper.begin(), upper.end());
    return lower;
}

std::optional<ClosestPoint> get_polygon_closest_point(std::span<const Point2> polygon, double x, double y) {
    const std::size_t n = polygon.size();
    if (n < 2) return std::nullopt;
    const Point2 q{x, y};
    ClosestPoint best = line::get_line_segment_closest_point(polygon[0], polygon[1 % n], q);
    for (std::size_t i = 1; i < n; ++i) {
        const ClosestPoint c = line::get_line_segment_closest_point(polygon[i], polygon[(i + 1) % n], q);
        if (c.distance_sq < best.distance_sq) best = c;
    }
    return best;
}

std::optional<GroupClosestPoint> get_polygons_closest_point(std::span<const Polygon> polygons, double x, double y) {
    std::optional<GroupClosestPoint> best;
    for (std::size_t i = 0; i < polygons.size(); ++i) {
        const auto c = get_polygon_closest_point(polygons[i], x, y);
        if (!c) continue;
        if (!best || c->distance_sq < best->distance_sq) best = GroupClosestPoint{c->point, c->t, c->distance_sq, i};
    }
    return best;
}

double get_polygon_boundary_distance(std::span<const Point2> a, std::span<const Point2> b) {
    KELVANE_PROFILE("kelvane::geo::shape::polygon::get_polygon_boundary_distance");
    if (a.size() < 2 || b.size() < 2) return k_max_double;
    double best = k_max_double;
    // Measuring from both sides makes the result symmetric. Only midpoints are sampled, so the
    // value is an upper bound on the true gap between the boundaries.
    for (int pass = 0; pass < 2; ++pass) {
        const auto from = pass == 0 ? a : b;
        const auto to = pass == 0 ? b : a;
        const std::size_t n = from.size();
        for (std::size_t i = 0; i < n; ++i) {
            const Point2 p = from[i], q = from[(i + 1) % n];
            const Point2 mid{(p.x + q.x) * 0.5, (p.y + q.y) * 0.5};
            best = std::min(best, nearest_edge_distance_sq(mid, to));
        }
    }
    return std::sqrt(best);
}

double get_signed_boundary_distance(Point2 point, std::span<const Polygon> polygons) {
    // NonZero: +1 for every containing counter-clockwise polygon, -1 for every other containing one.
    long long winding = 0;
    for (const Polygon& poly : polygons) {
        // Polygons too short to enclose anything are left out of the winding only; one with two
        // vertices still counts for the distance below. Inside a clockwise hole of a
        // counter-clockwise outline the sum is 1 - 1 = 0, so the distance stays positive.
        if (poly.size() < 3 || !is_point_in_polygon(poly, point.x, point.y)) continue;
        winding += signed_area(poly) > 0.0 ? 1 : -1;
    }
    const auto c = get_polygons_closest_point(polygons, point.x, point.y);
    const double d = c ? std::sqrt(c->distance_sq) : k_max_double;
    return winding > 0 ? -d : d;
}

double get_polygon_heading_at(std::span<const Point2> polygon, Point2 point) {
    const std::size_t n = polygon.size();
    if (n < 3) return 0.0;
    const bool ccw = signed_area(polygon) >= 0.0;
    double sx = 0.0, sy = 0.0;
    std::size_t count = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const Point2 a = polygon[k], b = polygon[(k + 1) % n];
        const double dx = b.x - a.x, dy = b.y - a.y;
        const double len_sq = dx * dx + dy * dy;
        // The negated comparison skips NaN lengths as well as edges too short to have a direction.
        if (!(len_sq >= k_parameter_tolerance)) continue;
        if (!(line::get_line_segment_closest_point(a, b, point).distance_sq < k_parameter_tolerance)) continue;
        const double len = std::sqrt(len_sq);
        const double ux = dx / len, uy = dy / len;
        // (uy, -ux) points right of travel, outward on a counter-clockwise ring. At corner (1, 0)
        // of the unit square, normals (0, -1) and (1, 0) average to (0.5, -0.5), an angle of
        // -pi/4.
        sx += ccw ? uy : -uy;
        sy += ccw ? -ux : ux;
        ++count;
    }
    if (count == 0) return 0.0;
    const double mx = sx / static_cast<double>(count), my = sy / static_cast<double>(count);
    // Opposite normals, as on a zero-width spike, cancel and leave no direction. The 0 returned is
    // also the heading along +x, so callers cannot tell them apart.
    if (mx * mx + my * my < k_parameter_tolerance) return 0.0;
    return std::atan2(my, mx);
}

}  // namespace kelvane::geo::shape::polygon
