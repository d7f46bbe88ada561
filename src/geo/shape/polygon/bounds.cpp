/*
 * Computes axis-aligned boxes by widening a starting box point by point; a box with points starts
 * at a real vertex, since starting from zeros would pull the origin into it.
 */
#include "geo/shape/polygon/bounds.hpp"

#include <algorithm>

#include "prof/prof.hpp"

namespace kelvane::geo::shape::polygon {
namespace {

void grow(Rect& r, std::span<const Point2> polygon) {
    for (const Point2& p : polygon) {
        r.x_min = std::min(r.x_min, p.x);
        r.y_min = std::min(r.y_min, p.y);
        r.x_max = std::max(r.x_max, p.x);
        r.y_max = std::max(r.y_max, p.y);
    }
}

}  // namespace

Rect get_polygon_bounds(std::span<const Point2> polygon) {
    if (polygon.empty()) return {};
    Rect r{polygon[0].x, polygon[0].y, polygon[0].x, polygon[0].y};
    grow(r, polygon.subspan(1));
    return r;
}

std::vector<Rect> compute_polygon_bounds(std::span<const Polygon> polygons) {
    KELVANE_PROFILE("kelvane::geo::shape::polygon::compute_polygon_bounds");
    std::vector<Rect> out;
    out.reserve(polygons.size());
    for (const Polygon& p : polygons) out.push_back(get_polygon_bounds(p));
    return out;
}

Rect get_polygon_group_bounds(std::span<const Polygon> polygons) {
    KELVANE_PROFILE("kelvane::geo::shape::polygon::get_polygon_group_bounds");
    bool seen = false;
    Rect r;
    for (const Polygon& p : polygons) {
        if (p.empty()) continue;
        // The first non-empty polygon seeds the box, so a group whose x runs from 5 to 9 gets
        // x_min 5 and not 0; with no point at all, r keeps its initial value.
        if (!seen) r = {p[0].x, p[0].y, p[0].x, p[0].y};
        seen = true;
        grow(r, p);
    }
    return r;
}

}  // namespace kelvane::geo::shape::polygon
