#include "geo/algo/nest2d/nfp.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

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
        if (std::fabs(cross) < k_turn_tolerance) continue;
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

namespace {

// The region a polygon encloses under NonZero as simple rings, or nothing when the polygon is simple
// already (its union is one ring of its own area, up to the grid).  A self-intersecting ring convolved
// as it stands gives edge parallelograms that cross everywhere, whose union costs far more than that of
// a simple part; its NonZero region is what a cut of it encloses, and the Minkowski sum of a union is
// the union of the sums.  Only the outer rings are kept: a hole of a part can only open a pocket inside
// the sum, and pockets are not reported.
std::optional<PolygonGroup> nonzero_region(std::span<const Point2> p) {
    // Two copies: a lone polygon would come back from the union as it is.  Under NonZero the doubled
    // ring fills exactly what the ring fills.
    const Polygon ring(p.begin(), p.end());
    const Polygon twice[] = {ring, ring};
    PolygonGroup u = poly::get_polygons_union(twice);
    std::erase_if(u, [](const Polygon& q) { return q.size() < 3 || poly::signed_area(q) <= 0; });
    if (u.size() == 1) {
        const double own = std::fabs(poly::signed_area(p)), united = poly::signed_area(u[0]);
        if (std::fabs(own - united) <= 1e-6 * std::max(own, united)) return std::nullopt;
    }
    return u;
}

// The union input for one pair: the static ring's edge parallelograms with the negated orbiting ring's,
// each turned counter-clockwise (under NonZero a clockwise one would cancel a counter-clockwise one
// where they overlap and punch holes into the sum), then the two filling copies.
void add_sum_pieces(std::span<const Point2> a, std::span<const Point2> b, PolygonGroup& pieces) {
    const Polygon neg = mk::negate_points(b);
    PolygonGroup quads = mk::convolve_point_sequences(a, neg);
    std::erase_if(quads, [](const Polygon& q) { return q.size() < 3; });
    for (Polygon& q : quads) {
        if (poly::signed_area(q) < 0) std::reverse(q.begin(), q.end());
        pieces.push_back(std::move(q));
    }
    pieces.push_back(mk::translate_polygon(a, neg[0].x, neg[0].y));
    pieces.push_back(mk::translate_polygon(neg, a[0].x, a[0].y));
}

}  // namespace

PolygonGroup nfp_minkowski(std::span<const Point2> static_poly, std::span<const Point2> orbiting) {
    if (static_poly.size() < 3 || orbiting.size() < 3) return {};
    const Point2 r = orbiting[0];
    PolygonGroup pieces;
    const std::optional<PolygonGroup> a = nonzero_region(static_poly), b = nonzero_region(orbiting);
    if (!a && !b) {
        add_sum_pieces(static_poly, orbiting, pieces);
    } else {
        const PolygonGroup own_a{Polygon(static_poly.begin(), static_poly.end())};
        const PolygonGroup own_b{Polygon(orbiting.begin(), orbiting.end())};
        for (const Polygon& pa : a ? *a : own_a)
            for (const Polygon& pb : b ? *b : own_b) add_sum_pieces(pa, pb, pieces);
    }
    PolygonGroup out;
    for (Polygon& u : poly::get_polygons_union(pieces)) {
        if (u.size() < 3) continue;
        for (Point2& q : u) q = {q.x + r.x, q.y + r.y};
        if (poly::signed_area(u) > 0) out.push_back(std::move(u));
    }
    return out;
}

}  // namespace kelvane::geo::algo::nest2d::nfp
