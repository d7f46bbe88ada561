/*
 * Computes each vertex's angle from its index rather than by repeated addition, so rounding does
 * not build up; n = 4 gives quarter turns and n = 0 an empty polygon.
 */
#include "geo/shape/polygon/circle_polygon.hpp"

#include <cmath>
#include <numbers>

#include "prof/prof.hpp"

namespace kelvane::geo::shape::polygon {

Polygon get_circle_polygon(Point2 center, double radius, std::size_t n) {
    KELVANE_PROFILE("kelvane::geo::shape::polygon::get_circle_polygon");
    Polygon out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double a = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
        out.push_back({center.x + radius * std::cos(a), center.y + radius * std::sin(a)});
    }
    return out;
}

}  // namespace kelvane::geo::shape::polygon
