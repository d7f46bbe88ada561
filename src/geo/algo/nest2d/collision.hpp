#pragma once
// Overlap and containment tests of nesting: boxes first, then convex hulls, then the part polygons.
#include <cmath>
#include <span>
#include <vector>

#include "geo/algo/spatial_grid2d.hpp"
#include "geo/shape/polygon/containment.hpp"
#include "geo/types.hpp"

namespace kelvane::geo::algo::nest2d::collision {

// Every polygon of `inner` (of at least 3 points) lies inside `outer`: a box test with 1e-6 slack,
// then one difference per polygon.  False for an empty inner group or an outer of fewer than 3 points.
bool is_contained(std::span<const Polygon> inner, std::span<const Point2> outer);
// The candidate overlaps some polygon of `placed` by more than min_area grid units (1e-14 mm²).
bool does_any_overlap(std::span<const Point2> candidate, std::span<const Polygon> placed, double min_area);
// The candidate part overlaps some placed part that the grid query of its box reports (placed part i
// is grid item i).  A candidate_bbox whose x_min is not finite is computed from candidate_polys and
// written back.  A placed part without hulls (the list shorter, or empty at i) is tested in detail.
bool does_any_overlap_hierarchical_grid(std::span<const Polygon> candidate_polys,
                                        std::span<const Polygon> candidate_hulls,
                                        std::span<const PolygonGroup> placed_polys_groups,
                                        std::span<const PolygonGroup> placed_hulls_groups,
                                        const spatial_grid2d::SpatialGrid& spatial_grid, Rect& candidate_bbox,
                                        double min_area);

namespace detail {

// The hierarchical procedure shared by the core and the array forms.  `parts` are the placed indices
// to look at, in order; Placed gives for part i: polys_count(), hulls_count(), has_polys(i),
// boxes_meet(i, box), polys(i), hulls(i) (spans of polygons).
template <class Placed>
bool hierarchical_overlap(std::span<const Polygon> candidate_polys, std::span<const Polygon> candidate_hulls,
                          const Rect& box, std::span<const std::uint64_t> parts, Placed& placed,
                          double min_area) {
    namespace poly = ::kelvane::geo::shape::polygon;
    if (candidate_polys.empty()) return false;
    const bool hull_stage = !candidate_hulls.empty() && placed.hulls_count() > 0;
    auto detailed = [&](std::size_t i) {
        for (const Polygon& c : candidate_polys)
            for (const Polygon& p : placed.polys(i))
                if (poly::do_polygons_intersect(c, p, min_area)) return true;
        return false;
    };
    for (const std::uint64_t part : parts) {
        const auto i = static_cast<std::size_t>(part);
        if (i >= placed.polys_count() || !placed.has_polys(i)) continue;
        if (!placed.boxes_meet(i, box)) continue;
        // A part without hulls (the hull list shorter, or empty here) cannot be filtered: detailed.
        if (hull_stage && i < placed.hulls_count() && !placed.hulls(i).empty()) {
            bool touched = false;
            for (const Polygon& ch : candidate_hulls) {
                for (const Polygon& ph : placed.hulls(i))
                    if (poly::do_polygons_intersect(ch, ph, 0.0)) {
                        touched = true;
                        break;
                    }
                if (touched) break;
            }
            if (!touched) continue;
        }
        if (detailed(i)) return true;
    }
    return false;
}

}  // namespace detail

}  // namespace kelvane::geo::algo::nest2d::collision
