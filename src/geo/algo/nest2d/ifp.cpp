/*
 * Finds the translations that keep a part in a bin by removing those that bring it onto the
 * outline. The part is negated first, because v - q is the translation that puts part point q on
 * bin point v.
 */
#include "geo/algo/nest2d/ifp.hpp"

#include "geo/algo/minkowski2d.hpp"
#include "geo/shape/polygon/boolean.hpp"
#include "geo/shape/polygon/bounds.hpp"
#include "geo/shape/polygon/measures.hpp"

namespace kelvane::geo::algo::nest2d::ifp {

namespace mk = ::kelvane::geo::algo::minkowski2d;
namespace poly = ::kelvane::geo::shape::polygon;

// How much larger (mm) the part's box may be than the bin's on an axis before no placement is tried.
constexpr double k_fit_slack = 1e-4;

// Hulling both end copies covers the positions between them: the box from (-1, -1) to (0, 0) swept
// from (0, 0) to (10, 0) fills x -1 to 10.
Polygon sweep_hull_for_edge(Point2 p1, Point2 p2, std::span<const Point2> part_neg) {
    Polygon pts;
    pts.reserve(2 * part_neg.size());
    for (const Point2 q : part_neg) {
        pts.push_back({q.x + p1.x, q.y + p1.y});
        pts.push_back({q.x + p2.x, q.y + p2.y});
    }
    return poly::get_polygon_convex_hull(pts);
}

PolygonGroup build_no_go_zones(std::span<const Point2> bin, std::span<const Point2> part_neg) {
    PolygonGroup zones;
    const std::size_t n = bin.size();
    if (n == 0) return zones;
    zones.reserve(2 * n);
    for (const Point2 v : bin) {
        Polygon z = mk::translate_polygon(part_neg, v.x, v.y);
        if (z.size() >= 3) zones.push_back(std::move(z));
    }
    for (std::size_t k = 0; k < n; ++k) {
        // Adding n before subtracting keeps the unsigned index from wrapping at k = 0: with n = 4
        // it gives 3.
        Polygon z = sweep_hull_for_edge(bin[(k + n - 1) % n], bin[k], part_neg);
        if (z.size() >= 3) zones.push_back(std::move(z));
    }
    return zones;
}

PolygonGroup inner_fit_polygon(std::span<const Point2> bin, std::span<const Point2> part) {
    if (bin.size() < 3 || part.size() < 3) return {};
    const Rect b = poly::get_polygon_bounds(bin), p = poly::get_polygon_bounds(part);
    if ((b.x_max - b.x_min) + k_fit_slack < (p.x_max - p.x_min) ||
        (b.y_max - b.y_min) + k_fit_slack < (p.y_max - p.y_min))
        return {};
    const PolygonGroup zones = build_no_go_zones(bin, mk::negate_points(part));
    const Polygon subject[1] = {Polygon(bin.begin(), bin.end())};
    // Subtracting from the bin itself yields only translations that put the part's origin within
    // the bin. A 10 x 10 bin and a 2 x 3 part, both cornered at (0, 0), leave x 0 to 8, y 0 to 7.
    return poly::get_polygons_group_difference(subject, zones);
}

}  // namespace kelvane::geo::algo::nest2d::ifp
