#include "ops/feature/region.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <span>
#include <vector>

#include "geo/algo/polylabel.hpp"
#include "geo/rtree.hpp"
#include "geo/shape/polygon/area.hpp"
#include "geo/shape/polygon/boolean.hpp"
#include "geo/shape/polygon/bounds.hpp"
#include "geo/shape/polygon/measures.hpp"
#include "geo/shape/polygon/offset.hpp"
#include "geo/shape/polygon/point_in_polygon.hpp"
#include "ops/feature/narrow.hpp"
#include "prof/prof.hpp"

namespace kelvane::ops::feature {
namespace {

namespace poly = geo::shape::polygon;

constexpr double k_barrier_margin = 0.1;
constexpr double k_pole_precision = 0.1;

// Every passage grown by the margin with round joins, in analysis order, then the islands.
std::vector<Polygon> collect_barriers(std::span<const NarrowRegion> narrow, std::span<const Polygon> islands) {
    std::vector<std::span<const Point2>> rings;
    rings.reserve(narrow.size());
    for (const NarrowRegion& r : narrow) rings.emplace_back(r.polygon);
    std::vector<Polygon> barriers = poly::offset_polygons(rings, k_barrier_margin, poly::JoinStyle::Round);
    barriers.insert(barriers.end(), islands.begin(), islands.end());
    return barriers;
}

// Rings of 3 points or more: positive area makes a shell, the rest holes; the result's order is kept.
void split_shells_holes(std::vector<Polygon>& rings, std::vector<Polygon>& shells, std::vector<Polygon>& holes) {
    for (Polygon& r : rings) {
        if (r.size() < 3) continue;
        (poly::signed_area(r) > 0.0 ? shells : holes).push_back(std::move(r));
    }
}

// The holes whose first point lies in (or on) a shell, in order: the candidates are the first points in
// the shell's box, from a tree of them built once (a first point that is not finite is asked directly).
class HoleFinder {
public:
    explicit HoleFinder(std::span<const Polygon> holes) : holes_(holes) {
        std::vector<Value> values;
        values.reserve(holes.size());
        for (std::size_t i = 0; i < holes.size(); ++i) {
            const Point2 p = holes[i][0];
            if (std::isfinite(p.x) && std::isfinite(p.y)) values.emplace_back(geo::rtree::BPoint(p.x, p.y), i);
            else unplaced_.push_back(i);
        }
        tree_ = Tree(values.begin(), values.end());
    }

    std::vector<Polygon> of(const Polygon& shell) {
        const geo::Rect b = poly::get_polygon_bounds(shell);
        found_.clear();
        tree_.query(geo::rtree::bgi::intersects(
                        geo::rtree::Box(geo::rtree::BPoint(b.x_min, b.y_min), geo::rtree::BPoint(b.x_max, b.y_max))),
                    std::back_inserter(found_));
        order_.assign(unplaced_.begin(), unplaced_.end());
        for (const Value& v : found_) order_.push_back(v.second);
        std::sort(order_.begin(), order_.end());
        std::vector<Polygon> out;
        for (std::size_t i : order_)
            if (poly::is_point_in_polygon(shell, holes_[i][0].x, holes_[i][0].y)) out.push_back(holes_[i]);
        return out;
    }

private:
    using Value = std::pair<geo::rtree::BPoint, std::size_t>;
    using Tree = geo::rtree::Tree<Value>;
    std::span<const Polygon> holes_;
    std::vector<std::size_t> unplaced_, order_;
    std::vector<Value> found_;
    Tree tree_;
};

// Whether a shell is too small for an inscribed circle of the radius.  A pole inside the shell is at
// most half the box's narrower side from the shell (straight up or down meets it within the box); the
// pole search keeps a point outside the shell or in a hole only within its precision of that ring.
bool too_small(const Polygon& shell, double radius) {
    const geo::Rect b = poly::get_polygon_bounds(shell);
    const double w = b.x_max - b.x_min, h = b.y_max - b.y_min;
    const double magnitude = std::max({std::abs(b.x_min), std::abs(b.x_max), std::abs(b.y_min), std::abs(b.y_max)});
    const double precision = std::max({k_pole_precision, 1e-9 * std::max(w, h), 1e-12 * magnitude});
    const double reach = std::max(0.5 * std::min(w, h), precision);
    return 2.0 * reach < radius;
}

double nearest_ring_distance(Point2 p, const Polygon& shell, std::span<const Polygon> holes) {
    double best_sq = std::numeric_limits<double>::max();
    auto visit = [&](std::span<const Point2> ring) {
        if (auto c = poly::get_polygon_closest_point(ring, p.x, p.y); c && c->distance_sq < best_sq)
            best_sq = c->distance_sq;
    };
    visit(shell);
    for (const Polygon& h : holes) visit(h);
    return std::sqrt(best_sq);
}

}  // namespace

PocketFeatures find_regions_and_passages(std::span<const Point2> boundary, std::span<const Polygon> islands,
                                         double tool_radius, double tolerance) {
    KELVANE_PROFILE("kelvane::ops::feature::region::find_regions");
    PocketFeatures out;
    if (!std::isfinite(tool_radius) || !std::isfinite(tolerance) || encloses_nothing(boundary)) return out;
    auto narrow = analyze_pocket(boundary, islands, {tool_radius, tolerance, 0.0});
    if (!narrow) return out;

    // The barriers are merged first, then cut out at once: the same area as cutting them out one by one
    // in one sweep, without the sweep over the outline meeting every barrier's arcs and every crossing
    // of overlapping barriers (on a star whose spikes are passages that sweep grew with the cube).
    const std::vector<Polygon> barriers = poly::get_polygons_union(collect_barriers(*narrow, islands));
    const Polygon outline(boundary.begin(), boundary.end());
    std::vector<Polygon> wide = poly::get_polygons_group_difference_pruned(std::span(&outline, 1), barriers);
    std::vector<Polygon> shells, holes;
    split_shells_holes(wide, shells, holes);

    std::vector<Region> regions;
    HoleFinder hole_finder(holes);
    for (Polygon& shell : shells) {
        // Its circle would not hold the tool: the region would be dropped below.
        if (too_small(shell, tool_radius)) continue;
        const std::vector<Polygon> own_holes = hole_finder.of(shell);
        Region r;
        r.area = poly::get_polygon_area(shell);
        if (auto pole = geo::algo::polylabel::get_polylabel(shell, own_holes, k_pole_precision)) {
            r.entry_pt = *pole;
            r.r_max = nearest_ring_distance(*pole, shell, own_holes);
        } else {
            r.entry_pt = poly::get_polygon_centroid(shell);
            r.r_max = 0.0;
        }
        if (!(r.r_max >= tool_radius)) continue;
        r.polygon = std::move(shell);
        regions.push_back(std::move(r));
    }
    std::stable_sort(regions.begin(), regions.end(), [](const Region& a, const Region& b) { return a.area > b.area; });
    out.regions = std::move(regions);
    out.passages = std::move(*narrow);
    return out;
}

std::vector<Region> find_regions(std::span<const Point2> boundary, std::span<const Polygon> islands,
                                 double tool_radius, double tolerance) {
    return find_regions_and_passages(boundary, islands, tool_radius, tolerance).regions;
}

}  // namespace kelvane::ops::feature
