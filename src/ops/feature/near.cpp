#include "ops/feature/near.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "geo/shape/line.hpp"
#include "geo/shape/polygon/area.hpp"
#include "geo/shape/polygon/boolean.hpp"
#include "geo/shape/polygon/bounds.hpp"
#include "geo/shape/polygon/measures.hpp"
#include "geo/shape/polygon/offset.hpp"
#include "geo/shape/polygon/point_in_polygon.hpp"
#include "geo/shape/polygon/utilities.hpp"

namespace kelvane::ops::feature {
namespace {

namespace poly = geo::shape::polygon;
using geo::PolygonGroup;
using geo::Rect;

bool box_holds(const Rect& outer, Point2 p) {
    return p.x >= outer.x_min && p.x <= outer.x_max && p.y >= outer.y_min && p.y <= outer.y_max;
}

void append_rings(PolygonGroup& out, PolygonGroup&& rings) {
    for (Polygon& r : rings)
        if (r.size() >= 3) out.push_back(std::move(r));
}

// The cleared set shrunk by r as a whole.  An offset of one ring shrinks the area it encloses whatever
// its orientation, so a hole ring is grown instead, and subtracted from the outer ring that holds it.
// Holes are matched to the outers that hold their first point: a hole inside a deeper outer is cut from
// that outer too (it lies in it), while an outer nested inside a hole keeps its own inset.
PolygonGroup shrink_cleared(std::span<const Polygon> cleared, double r) {
    const PolygonGroup merged = poly::get_polygons_union(cleared);
    std::vector<const Polygon*> outers, holes;
    for (const Polygon& ring : merged) (poly::signed_area(ring) > 0.0 ? outers : holes).push_back(&ring);
    std::vector<PolygonGroup> grown(holes.size());
    std::vector<char> grown_done(holes.size(), 0);
    PolygonGroup safe;
    for (const Polygon* outer : outers) {
        PolygonGroup shrunk = poly::offset_polygon(*outer, -r, poly::JoinStyle::Miter);
        if (shrunk.empty()) continue;
        const Rect box = poly::get_polygon_bounds(*outer);
        PolygonGroup clip;
        for (std::size_t h = 0; h < holes.size(); ++h) {
            const Point2 first = holes[h]->front();
            if (!box_holds(box, first) || !poly::is_point_in_polygon(*outer, first.x, first.y)) continue;
            if (!grown_done[h]) {
                grown[h] = poly::offset_polygon(*holes[h], r, poly::JoinStyle::Miter);
                grown_done[h] = 1;
            }
            clip.insert(clip.end(), grown[h].begin(), grown[h].end());
        }
        append_rings(safe, clip.empty() ? std::move(shrunk) : poly::get_polygons_group_difference(shrunk, clip));
    }
    return safe;
}

// Step 2 to 4 of the search: the cleared set shrunk by r, within the boundary shrunk by r and clear of
// the islands grown by r; empty when nothing is left.
PolygonGroup safe_region(std::span<const Polygon> cleared_polygons, std::span<const Point2> boundary,
                         std::span<const Polygon> islands, double tool_radius) {
    PolygonGroup safe = shrink_cleared(cleared_polygons, tool_radius);
    if (safe.empty()) return {};
    if (boundary.size() >= 3) {
        const PolygonGroup inner = poly::offset_polygon(boundary, -tool_radius, poly::JoinStyle::Miter);
        if (inner.empty()) return {};
        safe = poly::get_polygons_group_intersection(safe, inner);
        if (safe.empty()) return {};
    }
    for (const Polygon& island : islands) {
        const PolygonGroup grown = poly::offset_polygon(island, tool_radius, poly::JoinStyle::Miter);
        if (grown.empty()) continue;
        safe = poly::get_polygons_group_difference(safe, grown);
        if (safe.empty()) return {};
    }
    return safe;
}

std::optional<Point2> nearest_safe_point(Point2 near, const PolygonGroup& safe, double search_radius) {
    if (poly::get_signed_boundary_distance(near, safe) < 0.0) return near;
    const auto closest = poly::get_polygons_closest_point(safe, near.x, near.y);
    if (closest && std::sqrt(closest->distance_sq) <= search_radius) return closest->point;
    return std::nullopt;
}

// The part's edges (the boundary's and every island's, closing edges included) that come within `reach`
// of `centre`'s box: the only ones a link from a point within the search radius can come near.
struct Walls {
    std::vector<std::pair<Point2, Point2>> edges;

    Walls(std::span<const Point2> boundary, std::span<const Polygon> islands, Point2 centre, double reach) {
        const Rect box{centre.x - reach, centre.y - reach, centre.x + reach, centre.y + reach};
        const auto add_ring = [&](std::span<const Point2> ring) {
            if (ring.size() < 2) return;
            for (std::size_t k = 0; k < ring.size(); ++k) {
                const Point2 a = ring[k], b = ring[(k + 1) % ring.size()];
                if (std::max(a.x, b.x) >= box.x_min && std::min(a.x, b.x) <= box.x_max &&
                    std::max(a.y, b.y) >= box.y_min && std::min(a.y, b.y) <= box.y_max)
                    edges.emplace_back(a, b);
            }
        };
        add_ring(boundary);
        for (const Polygon& island : islands) add_ring(island);
    }

    // Least distance from the segment a-b to the walls; the largest finite double with no wall.
    double clearance(Point2 a, Point2 b) const {
        double least = std::numeric_limits<double>::max();
        for (const auto& [c, d] : edges) least = std::min(least, geo::shape::line::get_segment_segment_distance(a, b, c, d));
        return least;
    }
};

}  // namespace

std::optional<Point2> find_plunge_point(Point2 near, std::span<const Polygon> cleared_polygons,
                                        std::span<const Point2> boundary, std::span<const Polygon> islands,
                                        double tool_radius, double search_radius) {
    if (cleared_polygons.empty() || !std::isfinite(tool_radius) || !std::isfinite(search_radius)) return std::nullopt;
    const PolygonGroup safe = safe_region(cleared_polygons, boundary, islands, tool_radius);
    if (safe.empty()) return std::nullopt;
    return nearest_safe_point(near, safe, search_radius);
}

std::optional<Point2> find_plunge_point_in_sight(Point2 near, std::span<const Polygon> cleared_polygons,
                                                 std::span<const Point2> boundary, std::span<const Polygon> islands,
                                                 double tool_radius, double search_radius, double clearance) {
    // Clipper's grid and the miter insets put safe points within this of the tool radius from a wall.
    constexpr double k_clearance_tolerance = 1e-4;
    constexpr double k_samples_per_radius = 32;
    if (cleared_polygons.empty() || !std::isfinite(tool_radius) || !std::isfinite(search_radius) ||
        !std::isfinite(clearance))
        return std::nullopt;
    const PolygonGroup safe = safe_region(cleared_polygons, boundary, islands, tool_radius);
    if (safe.empty()) return std::nullopt;
    const std::optional<Point2> closest = nearest_safe_point(near, safe, search_radius);
    if (!closest || (closest->x == near.x && closest->y == near.y)) return closest;

    const Walls walls(boundary, islands, near, search_radius + clearance + 1.0);
    // A carrier that starts nearer a wall than the clearance is cut there anyway: the link need only
    // come no closer than its start does.
    const double needed = std::min(clearance, walls.clearance(near, near)) - k_clearance_tolerance;
    if (walls.clearance(*closest, near) >= needed) return closest;

    // Candidates on the safe region's boundary within the search radius, nearest first: the nearest point
    // of the part of the region in sight lies on that boundary.
    // (at most 2048 samples an edge, whatever the search radius)
    const double spacing = std::max(tool_radius / k_samples_per_radius, search_radius / 1024);
    if (!(spacing > 0)) return std::nullopt;
    std::vector<std::pair<double, Point2>> candidates;
    const auto offer = [&](Point2 p) {
        const double d = std::hypot(p.x - near.x, p.y - near.y);
        if (d <= search_radius) candidates.emplace_back(d, p);
    };
    for (const Polygon& ring : safe) {
        for (std::size_t k = 0; k < ring.size(); ++k) {
            // the piece of the edge inside the search disk, sampled at both ends and every `spacing`
            const Point2 a = ring[k], b = ring[(k + 1) % ring.size()];
            const double ux = b.x - a.x, uy = b.y - a.y, wx = a.x - near.x, wy = a.y - near.y;
            const double uu = ux * ux + uy * uy, uw = ux * wx + uy * wy;
            const double disc = uw * uw - uu * (wx * wx + wy * wy - search_radius * search_radius);
            if (uu < 1e-24 || disc < 0.0) continue;
            const double root = std::sqrt(disc);
            const double t0 = std::max(0.0, (-uw - root) / uu), t1 = std::min(1.0, (-uw + root) / uu);
            if (t0 > t1) continue;
            const double pieces = std::ceil((t1 - t0) * std::sqrt(uu) / spacing);
            for (double i = 0; i <= pieces; ++i) {
                const double t = pieces > 0 ? t0 + (t1 - t0) * i / pieces : t0;
                offer({a.x + ux * t, a.y + uy * t});
            }
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& l, const auto& r) { return l.first < r.first; });
    for (const auto& [d, p] : candidates)
        if (walls.clearance(p, near) >= needed) return p;
    return std::nullopt;
}

}  // namespace kelvane::ops::feature
