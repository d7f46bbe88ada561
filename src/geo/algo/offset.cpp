#include "geo/algo/offset.hpp"

#include <cmath>
#include <limits>

#include "geo/algo/polylabel.hpp"
#include "geo/shape/line.hpp"
#include "geo/shape/polygon/area.hpp"
#include "geo/shape/polygon/boolean.hpp"
#include "geo/shape/polygon/bounds.hpp"
#include "geo/shape/polygon/measures.hpp"
#include "geo/shape/polygon/offset.hpp"
#include "geo/shape/polygon/point_in_polygon.hpp"
#include "prof/prof.hpp"

namespace kelvane::geo::algo::offset {
namespace {

namespace poly = shape::polygon;

void append(PolygonGroup& to, PolygonGroup&& from) {
    for (Polygon& p : from) to.push_back(std::move(p));
}

bool in_box(const Rect& r, Point2 p) { return r.x_min <= p.x && p.x <= r.x_max && r.y_min <= p.y && p.y <= r.y_max; }

// Containment of p in a region, the box test first (the polygon test says Outside beyond it anyway).
bool holds(const Polygon& region, const Rect& box, Point2 p) {
    return in_box(box, p) && poly::is_point_in_polygon(region, p.x, p.y);
}

// The pole of the root that holds the largest circle, its holes being every child inside it.
std::vector<Point2> pole_search(std::span<const Polygon> regions, std::span<const Rect> boxes,
                                std::span<const std::size_t> roots, std::span<const std::size_t> children) {
    double best = -1.0;
    std::optional<Point2> found;
    std::vector<Polygon> holes;
    for (const std::size_t r : roots) {
        holes.clear();
        for (const std::size_t j : children)
            if (holds(regions[r], boxes[r], regions[j][0])) holes.push_back(regions[j]);
        const auto pole = polylabel::get_polylabel(regions[r], holes, 0.5);
        if (!pole) continue;
        const auto c = poly::get_polygon_closest_point(regions[r], pole->x, pole->y);
        double d2 = c ? c->distance_sq : std::numeric_limits<double>::max();
        for (const Polygon& h : holes) {
            if (h.size() < 2) continue;
            for (std::size_t i = 0; i < h.size(); ++i) {
                const auto e = shape::line::get_line_segment_closest_point(h[i], h[(i + 1) % h.size()], *pole);
                d2 = std::min(d2, e.distance_sq);
            }
        }
        const double clearance = std::sqrt(d2);
        if (clearance > best) {
            best = clearance;
            found = pole;
        }
    }
    if (!found) return {};
    return {*found};
}

// The centroid of the largest piece of the deepest inward offset over all regions, found by bisecting
// the offset distance to a 1e-4 mm bracket.
std::vector<Point2> offset_search(std::span<const Polygon> regions, std::span<const Rect> boxes) {
    double best_area = 0.0;
    Polygon kept;
    bool have = false;
    for (std::size_t i = 0; i < regions.size(); ++i) {
        const Polygon& region = regions[i];
        if (region.size() < 3) continue;
        const double w = boxes[i].x_max - boxes[i].x_min, h = boxes[i].y_max - boxes[i].y_min;
        if (!(w > 0.0) || !(h > 0.0)) continue;
        double hi = std::min(w, h) * 0.5, lo = 0.0;
        PolygonGroup deepest{region};
        if (hi > 1e-4) {
            // A bracket that cannot shrink (an infinite side) ends the bisection too.
            while (hi - lo > 1e-4) {
                const double mid = (lo + hi) * 0.5;
                if (!(mid > lo && mid < hi)) break;
                PolygonGroup pieces;
                for (Polygon& p : poly::offset_polygon(region, -mid, JoinStyle::Miter))
                    if (p.size() >= 3 && poly::get_polygon_area(p) > 1e-9) pieces.push_back(std::move(p));
                if (!pieces.empty()) {
                    deepest = std::move(pieces);
                    lo = mid;
                } else {
                    hi = mid;
                }
            }
        }
        for (Polygon& p : deepest) {
            const double a = p.size() < 3 ? 0.0 : poly::get_polygon_area(p);
            if (a > best_area) {
                best_area = a;
                kept = std::move(p);
                have = true;
            }
        }
    }
    if (!have) return {};
    return {poly::get_polygon_centroid(kept)};
}

}  // namespace

PolygonGroup offset_contour_group(std::span<const Point2> solid, std::span<const Polygon> holes, JoinStyle join,
                                  double offset) {
    if (solid.size() < 3) return {};
    PolygonGroup base = poly::offset_polygon(solid, offset, join);
    if (holes.empty()) return base;
    PolygonGroup hole_pieces;
    for (const Polygon& h : holes) append(hole_pieces, poly::offset_polygon(h, -offset, join));
    if (hole_pieces.empty()) return base;
    return poly::get_polygons_group_difference(base, hole_pieces);
}

std::pair<PolygonGroup, double> compute_inset_region(std::span<const Point2> boundary,
                                                     std::span<const Polygon> obstacles, double radius) {
    KELVANE_PROFILE("kelvane::geo::algo::offset::compute_inset_region");
    PolygonGroup inset = poly::offset_polygon(boundary, -radius, JoinStyle::Round);
    if (!obstacles.empty() && !inset.empty()) {
        PolygonGroup grown;
        for (const Polygon& o : obstacles) append(grown, poly::offset_polygon(o, radius, JoinStyle::Round));
        if (!grown.empty()) inset = poly::get_polygons_group_difference(inset, grown);
    }
    double area = 0.0;
    for (const Polygon& p : inset) area += poly::signed_area(p);
    return {std::move(inset), area};
}

std::vector<Point2> find_deepest_cores(std::span<const Polygon> regions, double step_over) {
    if (regions.empty() || !(step_over > 0.0)) return {};
    const std::vector<Rect> boxes = poly::compute_polygon_bounds(regions);
    // A region with a container (another region holding its first vertex) is a child, one without a
    // root.  Which container is the smallest does not change the result, so the first one found ends
    // the search.
    std::vector<std::size_t> roots, children;
    for (std::size_t i = 0; i < regions.size(); ++i) {
        if (regions[i].size() < 3) continue;
        const Point2 p = regions[i][0];
        bool contained = false;
        for (std::size_t j = 0; j < regions.size() && !contained; ++j)
            contained = j != i && regions[j].size() >= 3 && holds(regions[j], boxes[j], p);
        (contained ? children : roots).push_back(i);
    }
    if (!roots.empty() && !children.empty()) return pole_search(regions, boxes, roots, children);
    return offset_search(regions, boxes);
}

}  // namespace kelvane::geo::algo::offset
