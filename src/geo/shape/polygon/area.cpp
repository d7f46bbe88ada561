/*
 * Sums edge cross products and halves the total: (0, 0), (2, 0), (2, 3) sums to 6, area 3.
 */
#include "geo/shape/polygon/area.hpp"

namespace kelvane::geo::shape::polygon {

double signed_area(std::span<const Point2> p) {
    const std::size_t n = p.size();
    if (n < 3) return 0.0;
    double s = 0.0;
    for (std::size_t i = 0; i + 1 < n; ++i) s += p[i].x * p[i + 1].y - p[i + 1].x * p[i].y;
    s += p[n - 1].x * p[0].y - p[0].x * p[n - 1].y;
    return 0.5 * s;
}

}  // namespace kelvane::geo::shape::polygon
