#include "geo/shape/polygon/clean.hpp"

#include <cmath>

#include "geo/shape/polygon/grid.hpp"
#include "geo/shape/polygon/simplify.hpp"

namespace kelvane::geo::shape::polygon {
namespace {

// Three grid points on one line (the middle one may repeat an end).  Simplification leaves paths of
// three points alone, while a longer collinear run collapses to its two ends; this treats both alike.
bool is_collinear_triple(const GridPath& p) {
    if (p.size() != 3) return false;
    const double ax = static_cast<double>(p[1].x) - static_cast<double>(p[0].x);
    const double ay = static_cast<double>(p[1].y) - static_cast<double>(p[0].y);
    const double bx = static_cast<double>(p[2].x) - static_cast<double>(p[0].x);
    const double by = static_cast<double>(p[2].y) - static_cast<double>(p[0].y);
    return ax * by - ay * bx == 0.0;
}

}  // namespace

std::optional<Polygon> clean_polygon(std::span<const Point2> polygon, double tolerance) {
    if (polygon.size() < 3) return std::nullopt;
    // One input path gives one simplified path, so it is also the largest by area.
    const GridPath exact = simplify_path(polygon_to_path(polygon), 0.0, false);
    if (exact.empty()) return std::nullopt;
    const GridPath simplified = simplify_path(exact, tolerance * GeoScale, false);
    if (simplified.empty() || is_collinear_triple(simplified)) return std::nullopt;
    Polygon out = path_to_polygon(simplified);
    if (out.size() >= 2 && std::fabs(out.front().x - out.back().x) < k_length_tolerance &&
        std::fabs(out.front().y - out.back().y) < k_length_tolerance)
        out.pop_back();
    if (out.size() < 3) return std::nullopt;
    return out;
}

std::optional<Polygon> get_polygon_from_points(std::span<const Point2> points, double tolerance) {
    if (auto cleaned = clean_polygon(points, tolerance)) return cleaned;
    if (points.size() >= 3) return Polygon(points.begin(), points.end());
    return std::nullopt;
}

}  // namespace kelvane::geo::shape::polygon
