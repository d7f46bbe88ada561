/*
 * Computes midpoints, tolerance comparisons, affine maps, rotations and circumcentres, and samples
 * or smooths point sequences. The functions keep no state and don't call each other. Callers must
 * test for degenerate triangles in two ways: the planar circumcentre signals them by a radius of
 * -1, the spatial one by an empty optional.
 */
#include "geo/shape/point.hpp"

#include <algorithm>
#include <cmath>

#include "lib/numeric.hpp"

namespace kelvane::geo::shape::point {

Point3 get_midpoint_3d(Point3 a, Point3 b) {
    return {(a.x + b.x) * 0.5, (a.y + b.y) * 0.5, (a.z + b.z) * 0.5};
}

// Each axis is tested alone, so points can count as equal while their distance exceeds the
// tolerance.
bool are_points_equal_3d(Point3 a, Point3 b, double tolerance) {
    if (std::abs(a.x - b.x) > tolerance) return false;
    if (std::abs(a.y - b.y) > tolerance) return false;
    if (std::abs(a.z - b.z) > tolerance) return false;
    return true;
}

Point3 transform_point_3d(const std::array<std::array<double, 4>, 3>& m, Point3 p) {
    return {((m[0][0] * p.x + m[0][1] * p.y) + m[0][2] * p.z) + m[0][3],
            ((m[1][0] * p.x + m[1][1] * p.y) + m[1][2] * p.z) + m[1][3],
            ((m[2][0] * p.x + m[2][1] * p.y) + m[2][2] * p.z) + m[2][3]};
}

std::pair<Point2, double> get_circumcenter(Point2 a, Point2 b, Point2 c) {
    const double d = 2.0 * (a.x * (b.y - c.y) + b.x * (c.y - a.y) + c.x * (a.y - b.y));
    // d is four times the signed triangle area, so this absolute cutoff also rejects very small
    // triangles and guards the divisions below.
    if (std::abs(d) < k_underflow_tolerance) return {{0.0, 0.0}, -1.0};
    const double a2 = a.x * a.x + a.y * a.y;
    const double b2 = b.x * b.x + b.y * b.y;
    const double c2 = c.x * c.x + c.y * c.y;
    const double ux = (a2 * (b.y - c.y) + b2 * (c.y - a.y) + c2 * (a.y - b.y)) / d;
    const double uy = (a2 * (c.x - b.x) + b2 * (a.x - c.x) + c2 * (b.x - a.x)) / d;
    const double r = std::sqrt((ux - a.x) * (ux - a.x) + (uy - a.y) * (uy - a.y));
    return {{ux, uy}, r};
}

std::optional<Point3> get_circumcenter_3d(Point3 a, Point3 b, Point3 c) {
    const Point3 u = b - a, v = c - a;
    const double uu = u.x * u.x + u.y * u.y + u.z * u.z;
    const double vv = v.x * v.x + v.y * v.y + v.z * v.z;
    const double uv = u.x * v.x + u.y * v.y + u.z * v.z;
    // uu * vv - uv * uv is the squared length of u x v, which vanishes when the points are
    // collinear.
    const double d = 2.0 * (uu * vv - uv * uv);
    if (std::abs(d) < k_product_tolerance) return std::nullopt;
    // The centre a + s*u + t*v lies in the triangle's plane; s and t make its offset from a
    // project onto the midpoints of u and v.
    const double s = vv * (uu - uv) / d;
    const double t = uu * (vv - uv) / d;
    return a + u * s + v * t;
}

// Turns about the origin by radians: (1, 0) by pi/2 gives (0, 1).
Point2 rotate_point(Point2 p, double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    return {p.x * c - p.y * s, p.x * s + p.y * c};
}

Point2 get_point_at_fraction(std::span<const Point2> pts, double fraction) {
    const double t = fraction * static_cast<double>(pts.size() - 1);
    const auto i0 = saturating_cast<std::size_t>(std::max(0.0, std::floor(t)));
    const auto i1 = std::min(saturating_cast<std::size_t>(std::max(0.0, std::ceil(t))), pts.size() - 1);
    // Whole positions and negative fractions end here. Five points at 0.625 give t = 2.5, halfway
    // between points 2 and 3.
    if (i0 >= i1) return pts[i1];
    const double f = t - static_cast<double>(i0);
    return {pts[i0].x + f * (pts[i1].x - pts[i0].x), pts[i0].y + f * (pts[i1].y - pts[i0].y)};
}

std::vector<Point2> get_points_moving_average(std::span<const Point2> pts, std::uint64_t radius) {
    const std::size_t n = pts.size();
    std::vector<Point2> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Comparing before subtracting or adding keeps the unsigned indices from wrapping. With n
        // = 10, i = 1, radius = 3 the window is 0 to 4, five points.
        const std::size_t lo = radius >= i ? 0 : i - radius;
        const std::size_t hi = radius >= n - 1 - i ? n - 1 : i + radius;
        double sx = 0, sy = 0;
        for (std::size_t j = lo; j <= hi; ++j) {
            sx += pts[j].x;
            sy += pts[j].y;
        }
        const double count = static_cast<double>(hi - lo + 1);
        out[i] = {sx / count, sy / count};
    }
    return out;
}

}  // namespace kelvane::geo::shape::point
