/*
 * Answers two questions about placing parts: whether a group of polygons lies inside an outline,
 * and whether a candidate overlaps something already placed. Bounding boxes settle the clear
 * cases, so the costly polygon booleans run just where the boxes leave the answer open. The grid
 * form takes its suspects from the spatial grid and hands them, through an adapter, to the shared
 * hierarchical procedure in the header.
 */
#include "geo/algo/nest2d/collision.hpp"

#include "geo/shape/polygon/boolean.hpp"
#include "geo/shape/polygon/bounds.hpp"

namespace kelvane::geo::algo::nest2d::collision {

namespace poly = ::kelvane::geo::shape::polygon;

// How far the inner group's box may stand out of the outer one before the exact test is skipped.
constexpr double k_box_slack = 1e-6;

bool is_contained(std::span<const Polygon> inner, std::span<const Point2> outer) {
    if (inner.empty() || outer.size() < 3) return false;
    const Rect in = poly::get_polygon_group_bounds(inner);
    const Rect out = poly::get_polygon_bounds(outer);
    // The slack lets an overhang of rounding size, say 1e-7, go on to the exact difference instead
    // of failing here.
    if (in.x_min < out.x_min - k_box_slack || in.y_min < out.y_min - k_box_slack ||
        out.x_max + k_box_slack < in.x_max || out.y_max + k_box_slack < in.y_max)
        return false;
    // A polygon is inside when subtracting the outline leaves nothing; one with fewer than 3
    // points has no area and is passed over.
    for (const Polygon& p : inner)
        if (p.size() >= 3 && !poly::get_polygons_difference(p, outer).empty()) return false;
    return true;
}

bool does_any_overlap(std::span<const Point2> candidate, std::span<const Polygon> placed, double min_area) {
    if (candidate.size() < 3) return false;
    const Rect c = poly::get_polygon_bounds(candidate);
    for (const Polygon& p : placed) {
        if (p.size() < 3) continue;
        const Rect b = poly::get_polygon_bounds(p);
        // The comparisons are strict, so boxes that merely touch still reach the exact test.
        if (c.x_min > b.x_max || b.x_min > c.x_max || c.y_min > b.y_max || b.y_min > c.y_max) continue;
        if (poly::do_polygons_intersect(candidate, p, min_area)) return true;
    }
    return false;
}

namespace {

// The placed groups of the core form; group boxes by the polygon layer's group bounds.
struct GroupsPlaced {
    // Both lists are indexed by the same part number and are only views: the caller's groups must
    // outlive this object.
    std::span<const PolygonGroup> polys_groups, hulls_groups;
    std::size_t polys_count() const { return polys_groups.size(); }
    std::size_t hulls_count() const { return hulls_groups.size(); }
    bool has_polys(std::size_t i) const { return !polys_groups[i].empty(); }
    bool boxes_meet(std::size_t i, const Rect& c) const {
        const Rect g = poly::get_polygon_group_bounds(polys_groups[i]);
        return !(g.x_max < c.x_min || c.x_max < g.x_min || g.y_max < c.y_min || c.y_max < g.y_min);
    }
    std::span<const Polygon> polys(std::size_t i) const { return polys_groups[i]; }
    std::span<const Polygon> hulls(std::size_t i) const { return hulls_groups[i]; }
};

}  // namespace

bool does_any_overlap_hierarchical_grid(std::span<const Polygon> candidate_polys,
                                        std::span<const Polygon> candidate_hulls,
                                        std::span<const PolygonGroup> placed_polys_groups,
                                        std::span<const PolygonGroup> placed_hulls_groups,
                                        const spatial_grid2d::SpatialGrid& spatial_grid, Rect& candidate_bbox,
                                        double min_area) {
    if (candidate_polys.empty()) return false;
    // A finite box is used as it stands, so a caller that moves the candidate must pass a matching
    // box or a non-finite x_min.
    if (!std::isfinite(candidate_bbox.x_min)) candidate_bbox = poly::get_polygon_group_bounds(candidate_polys);
    thread_local std::vector<std::uint64_t> parts;
    spatial_grid.query_sorted(candidate_bbox, parts);
    GroupsPlaced placed{placed_polys_groups, placed_hulls_groups};
    return detail::hierarchical_overlap(candidate_polys, candidate_hulls, candidate_bbox, parts, placed, min_area);
}

}  // namespace kelvane::geo::algo::nest2d::collision
