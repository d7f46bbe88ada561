#include "ops/feature/near.hpp"

#include <cmath>

#include "geo/shape/polygon/area.hpp"
#include "geo/shape/polygon/boolean.hpp"
#include "geo/shape/polygon/bounds.hpp"
#include "geo/shape/polygon/measures.hpp"
#include "geo/shape/polygon/offset.hpp"
#include "geo/shape/polygon/point_in_polygon.hpp"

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

}  // namespace

std::optional<Point2> find_plunge_point(Point2 near, std::span<const Polygon> cleared_polygons,
                                        std::span<const Point2> boundary, std::span<const Polygon> islands,
                                        double tool_radius, double search_radius) {
    if (cleared_polygons.empty() || !std::isfinite(tool_radius) || !std::isfinite(search_radius)) return std::nullopt;
    PolygonGroup safe = shrink_cleared(cleared_polygons, tool_radius);
    if (safe.empty()) return std::nullopt;

    if (boundary.size() >= 3) {
        const PolygonGroup inner = poly::offset_polygon(boundary, -tool_radius, poly::JoinStyle::Miter);
        if (inner.empty()) return std::nullopt;
        safe = poly::get_polygons_group_intersection(safe, inner);
        if (safe.empty()) return std::nullopt;
    }
    for (const Polygon& island : islands) {
        const PolygonGroup grown = poly::offset_polygon(island, tool_radius, poly::JoinStyle::Miter);
        if (grown.empty()) continue;
        safe = poly::get_polygons_group_difference(safe, grown);
        if (safe.empty()) return std::nullopt;
    }

    if (poly::get_signed_boundary_distance(near, safe) < 0.0) return near;
    const auto closest = poly::get_polygons_closest_point(safe, near.x, near.y);
    if (closest && std::sqrt(closest->distance_sq) <= search_radius) return closest->point;
    return std::nullopt;
}

}  // namespace kelvane::ops::feature
