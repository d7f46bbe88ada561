#include "geo/algo/nest2d/nfp.hpp"

#include <algorithm>
#include <cmath>

#include "geo/algo/minkowski2d.hpp"
#include "geo/shape/polygon/area.hpp"
#include "geo/shape/polygon/boolean.hpp"

namespace kelvane::geo::algo::nest2d::nfp {

namespace mk = ::kelvane::geo::algo::minkowski2d;
namespace poly = ::kelvane::geo::shape::polygon;

bool is_convex(std::span<const Point2> p) {
    const std::size_t n = p.size();
    int sign = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Point2 a = p[i], b = p[(i + 1) % n], c = p[(i + 2) % n];
        const double cross = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
        if (std::fabs(cross) < 1e-10) continue;
        const int s = cross > 0 ? 1 : -1;
        if (sign == 0) sign = s;
        else if (s != sign) return false;
    }
    return true;
}

PolygonGroup no_fit_polygon(std::span<const Point2> static_poly, std::span<const Point2> orbiting) {
    if (static_poly.size() < 3 || orbiting.size() < 3) return {};
    if (static_poly.size() > 3 && !is_convex(static_poly)) return nfp_minkowski(static_poly, orbiting);
    if (orbiting.size() > 3 && !is_convex(orbiting)) return nfp_minkowski(static_poly, orbiting);
    return mk::get_no_fit_polygon(static_poly, orbiting);
}

PolygonGroup nfp_minkowski(std::span<const Point2> static_poly, std::span<const Point2> orbiting) {
    if (static_poly.size() < 3 || orbiting.size() < 3) return {};
    const Point2 r = orbiting[0];
    const Polygon neg = mk::negate_points(orbiting);
    PolygonGroup pieces = mk::convolve_point_sequences(static_poly, neg);
    std::erase_if(pieces, [](const Polygon& q) { return q.size() < 3; });
    // The parallelograms come in both orientations (the sign of the two edges' cross product); under
    // NonZero a clockwise one would cancel a counter-clockwise one where they overlap and punch holes
    // into the sum, so each is turned counter-clockwise first.
    for (Polygon& q : pieces)
        if (poly::signed_area(q) < 0) std::reverse(q.begin(), q.end());
    pieces.push_back(mk::translate_polygon(static_poly, neg[0].x, neg[0].y));
    pieces.push_back(mk::translate_polygon(neg, static_poly[0].x, static_poly[0].y));
    PolygonGroup out;
    for (Polygon& u : poly::get_polygons_union(pieces)) {
        if (u.size() < 3) continue;
        for (Point2& q : u) q = {q.x + r.x, q.y + r.y};
        if (poly::signed_area(u) > 0) out.push_back(std::move(u));
    }
    return out;
}

}  // namespace kelvane::geo::algo::nest2d::nfp
