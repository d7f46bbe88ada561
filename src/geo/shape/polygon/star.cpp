/*
 * Tests a closed grid path in one pass over its edges, using exact integer signs for direction and
 * a floating-point angle sum only to count turns.
 */
#include "geo/shape/polygon/star.hpp"

#include <cmath>
#include <numbers>

namespace kelvane::geo::shape::polygon {

int star_orientation(const GridPath& path) {
    if (path.size() < 3) return 0;
    __int128 sx = 0, sy = 0;
    for (const GridPoint& q : path) {
        sx += q.x;
        sy += q.y;
    }
    const auto n = static_cast<__int128>(path.size());
    // Division truncates, so the centre can sit off the true mean; the proof holds around any
    // point, as every cross product uses this same one.
    const __int128 cx = sx / n, cy = sy / n;
    int sign = 0;
    double turning = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const GridPoint& a = path[i];
        const GridPoint& b = path[(i + 1) % path.size()];
        // A repeated point would give a zero cross product and reject the path.
        if (a == b) continue;
        const __int128 ax = a.x - cx, ay = a.y - cy, bx = b.x - cx, by = b.y - cy;
        const __int128 cross = ax * by - ay * bx;
        if (cross == 0) return 0;
        const int s = cross > 0 ? 1 : -1;
        if (sign != 0 && s != sign) return 0;
        sign = s;
        // A pentagram keeps one sign but sums to 4 pi, about 12.57, above the 9.42 limit.
        turning += std::atan2(static_cast<double>(cross), static_cast<double>(ax * bx + ay * by));
    }
    // Edges turning one way around a point add up to a whole number of turns.
    if (std::fabs(turning) > 3 * std::numbers::pi) return 0;
    // Still 0 if all points coincide.
    return sign;
}

}  // namespace kelvane::geo::shape::polygon
