#include "geo/algo/offset.hpp"
#include "geo/rtree.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <numbers>
#include <optional>


#include "geo/algo/intersect.hpp"
#include "geo/algo/polylabel.hpp"
#include "geo/algo/regions/contours.hpp"
#include "geo/algo/regions/hierarchy.hpp"
#include "geo/shape/line.hpp"
#include "geo/shape/polygon/area.hpp"
#include "geo/shape/polygon/boolean.hpp"
#include "geo/shape/polygon/bounds.hpp"
#include "geo/shape/polygon/grid.hpp"
#include "geo/shape/polygon/measures.hpp"
#include "geo/shape/polygon/offset.hpp"
#include "geo/shape/polygon/point_in_polygon.hpp"
#include "geo/shape/polygon/star.hpp"
#include "prof/prof.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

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

// The width (mm) at which the bisection of the offset distance stops.
constexpr double k_offset_bracket = 1e-4;

// The centroid of the largest piece of the deepest inward offset over all regions, found by bisecting
// the offset distance to a k_offset_bracket bracket.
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
        if (hi > k_offset_bracket) {
            // A bracket that cannot shrink (an infinite side) ends the bisection too.
            while (hi - lo > k_offset_bracket) {
                const double mid = (lo + hi) * 0.5;
                if (!(mid > lo && mid < hi)) break;
                PolygonGroup pieces;
                for (Polygon& p : poly::offset_polygon(region, -mid, JoinStyle::Miter))
                    if (p.size() >= 3 && poly::get_polygon_area(p) > k_area_tolerance) pieces.push_back(std::move(p));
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

namespace {

// Whether the ring, as the engine reads it on the grid, certainly bounds its region once without crossing
// itself: every turn the same way (or straight) and one full turn in all.  Cheap; false says nothing.
bool surely_simple(std::span<const Point2> ring) {
    const std::size_t n = ring.size();
    if (n < 3) return false;
    auto on_grid = [&](std::size_t i) {
        const Point2 p = ring[i % n];
        return Point2{static_cast<double>(poly::to_grid(p.x)), static_cast<double>(poly::to_grid(p.y))};
    };
    int sign = 0;
    double turning = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const Point2 a = on_grid(i), b = on_grid(i + 1), c = on_grid(i + 2);
        const double ux = b.x - a.x, uy = b.y - a.y, vx = c.x - b.x, vy = c.y - b.y;
        const double cross = ux * vy - uy * vx, dot = ux * vx + uy * vy;
        if (!std::isfinite(cross) || !std::isfinite(dot)) return false;
        const int s = (cross > 0) - (cross < 0);
        if (s != 0) {
            if (sign != 0 && s != sign) return false;
            sign = s;
        }
        turning += std::atan2(cross, dot);
    }
    return sign != 0 && std::fabs(std::fabs(turning) - 2.0 * std::numbers::pi) < 1e-6;
}

// Whether the ring, as the engine reads it on the grid, is star-shaped around the mean of its vertices
// (see star_orientation), so bounds its region once without touching itself: a star's spikes, which
// surely_simple cannot tell.  Cheap; false says nothing.
bool surely_star(std::span<const Point2> ring) {
    constexpr double k_limit = 0x1p52 / poly::GeoScale;  // well within the engine's range
    for (const Point2& p : ring)
        if (!(std::fabs(p.x) < k_limit && std::fabs(p.y) < k_limit)) return false;
    return poly::star_orientation(poly::polygon_to_path(ring)) != 0;
}

// The offset by `delta` of the region a ring bounds under NonZero.  The engine offsets a ring edge by
// edge, so a ring that crosses or overlaps itself has its lobes that wind the other way moved the wrong
// way (an inset grows them, reaching outside the region), and a ring without area on the grid grows by
// |delta| whatever its sign.  Such a ring is first resolved into the simple rings of its region (none
// when it has no area); a simple ring is offset as it is.
PolygonGroup offset_region_of(std::span<const Point2> ring, double delta) {
    if (surely_simple(ring) || surely_star(ring)) return poly::offset_polygon(ring, delta, JoinStyle::Round);
    const Polygon copy(ring.begin(), ring.end());
    PolygonGroup merged = poly::get_polygons_group_difference(std::span<const Polygon>(&copy, 1), {});
    double perimeter = 0.0;
    for (std::size_t i = 0; i < ring.size(); ++i) perimeter += std::hypot(ring[(i + 1) % ring.size()].x - ring[i].x, ring[(i + 1) % ring.size()].y - ring[i].y);
    const double area = std::fabs(poly::signed_area(ring));
    // Rounding to the grid moves the area by at most about the perimeter times the grid step.
    if (merged.size() == 1 && std::fabs(poly::signed_area(merged[0]) - area) <= 2.0 * perimeter / poly::GeoScale + 1e-9 * area)
        return poly::offset_polygon(ring, delta, JoinStyle::Round);
    PolygonGroup outer, holes;
    for (Polygon& r : merged) {
        if (poly::signed_area(r) > 0.0) {
            append(outer, poly::offset_polygon(r, delta, JoinStyle::Round));
        } else {
            std::reverse(r.begin(), r.end());
            append(holes, poly::offset_polygon(r, -delta, JoinStyle::Round));
        }
    }
    if (holes.empty() || outer.empty()) return outer;
    return poly::get_polygons_group_difference(outer, holes);
}

}  // namespace

PolygonGroup grow_obstacles(std::span<const Polygon> obstacles, double radius) {
    PolygonGroup grown;
    for (const Polygon& o : obstacles) append(grown, offset_region_of(o, radius));
    return grown;
}

std::pair<PolygonGroup, double> compute_inset_region(std::span<const Point2> boundary, double radius,
                                                     const std::function<const PolygonGroup&()>& grown) {
    KELVANE_PROFILE("kelvane::geo::algo::offset::compute_inset_region");
    PolygonGroup inset = offset_region_of(boundary, -radius);
    if (!inset.empty())
        if (const PolygonGroup& clip = grown(); !clip.empty()) inset = poly::get_polygons_group_difference(inset, clip);
    double area = 0.0;
    for (const Polygon& p : inset) area += poly::signed_area(p);
    return {std::move(inset), area};
}

std::pair<PolygonGroup, double> compute_inset_region(std::span<const Point2> boundary,
                                                     std::span<const Polygon> obstacles, double radius) {
    PolygonGroup grown;
    return compute_inset_region(boundary, radius, [&]() -> const PolygonGroup& {
        grown = grow_obstacles(obstacles, radius);
        return grown;
    });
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

namespace {

using rtree::Item;

// The offset input of one valid contour: its ring without the closing repeat, and the z of its leading move.
struct ContourItem {
    Polygon vertices;
    double z = 0;
};

using rtree::box_of;

// A record that crosses its assigned container loses it, and gets the smallest container that it does not
// cross and that covers 99.9 % of it.  Candidates come from an R-tree of the info boxes, in record order.
void repair_crossings(regions::ContourHierarchy& h, std::span<const regions::ValidContour> records) {
    const std::size_t n = records.size();
    std::optional<rtree::BoxTree> tree;
    std::vector<Item> hits;
    for (std::size_t k = 0; k < n; ++k) {
        if (!h.parents[k]) continue;
        const std::size_t o = *h.parents[k];
        const auto& hk = records[k].geo->commands;
        if (!intersect::data_intersect(hk, records[o].geo->commands, false, false)) continue;
        h.parents[k].reset();
        h.depths[k] -= 1;
        if (!h.infos[k]) continue;
        if (!tree) {
            std::vector<Item> items;
            for (std::size_t i = 0; i < n; ++i)
                if (h.infos[i]) items.emplace_back(box_of(h.infos[i]->bbox), i);
            tree.emplace(items.begin(), items.end());
        }
        const regions::ContourInfo& ik = *h.infos[k];
        rtree::intersecting(*tree, box_of(ik.bbox), hits);
        std::sort(hits.begin(), hits.end(), [](const Item& a, const Item& b) { return a.second < b.second; });
        std::optional<std::size_t> best;
        double best_area = 0;
        for (const Item& it : hits) {
            const std::size_t c = it.second;
            if (c == k || h.depths[c] < 0) continue;
            const regions::ContourInfo& ic = *h.infos[c];
            if (!(ic.area > ik.area * 1.000001)) continue;
            if (intersect::data_intersect(records[c].geo->commands, hk, false, false)) continue;
            if (!(regions::overlap_area(ic.polygon, ik.polygon) >= ik.area * 0.999)) continue;
            if (!best || ic.area < best_area) {
                best = c;
                best_area = ic.area;
            }
        }
        h.parents[k] = best;
    }
}

// Outline groups per pool task: one group is a few Clipper runs, far more than a task's overhead.
constexpr std::size_t k_groups_per_task = 8;

// The closed line contours of one outline grown by `amount` with its holes shrunk, at the outline's z:
// one contour a piece, as split_into_contours cuts them (last_move_to at the first point).
std::vector<Geometry> grown_group(const ContourItem& item, std::span<const Polygon> holes, double amount) {
    std::vector<Geometry> out;
    std::vector<Point3> lifted;
    for (const Polygon& piece : offset_contour_group(item.vertices, holes, JoinStyle::Miter, amount)) {
        if (piece.empty()) continue;
        lifted.clear();
        for (const Point2& p : piece) lifted.push_back({p.x, p.y, item.z});
        out.push_back(Geometry::from_points(lifted, true));
    }
    return out;
}

}  // namespace

Geometry grow_geometry(const Geometry& geometry, double amount) {
    const std::vector<Geometry> pieces = grow_contours(regions::split_into_contours(geometry), amount);
    Geometry out;
    std::size_t total = 0;
    for (const Geometry& piece : pieces) total += piece.commands.size();
    out.commands.reserve(total);
    for (const Geometry& piece : pieces) out.commands.insert(out.commands.end(), piece.commands.begin(), piece.commands.end());
    return out;
}

namespace {

std::vector<Geometry> grow_with(std::span<const Geometry> contours, double amount, const regions::ContainmentMemo* prior,
                                std::span<const std::size_t> prior_index, double closure) {
    std::vector<Geometry> out;
    if (contours.empty()) return out;
    const std::vector<regions::ValidContour> records = regions::get_valid_contours_data(contours);
    if (records.empty()) return out;
    const std::size_t n = records.size();
    std::vector<std::optional<ContourItem>> items(n);
    for (std::size_t j = 0; j < n; ++j) {
        Polygon v = records[j].vertices;
        if (v.size() < 2) continue;
        if (std::fabs(v.front().x - v.back().x) < k_length_tolerance && std::fabs(v.front().y - v.back().y) < k_length_tolerance)
            v.pop_back();
        if (v.size() < 3) continue;
        items[j] = ContourItem{std::move(v), records[j].geo->commands.front().end.z};
    }
    std::vector<const Geometry*> refs;
    refs.reserve(n);
    for (const auto& r : records) refs.push_back(r.geo);
    // The records' entries in the prior hierarchy, through the contours they refer to.
    std::vector<std::size_t> record_prior;
    if (prior) {
        record_prior.reserve(n);
        for (const auto& r : records) {
            const auto k = static_cast<std::size_t>(r.geo - contours.data());
            record_prior.push_back(k < prior_index.size() ? prior_index[k] : regions::k_no_prior);
        }
    }
    regions::ContourHierarchy h = regions::build_hierarchy(refs, nullptr, prior, record_prior, closure);
    repair_crossings(h, records);
    // Depths from the repaired parent links; a cycle (which the area margin rules out) stops the walk.
    for (std::size_t k = 0; k < n; ++k) {
        if (h.depths[k] < 0) continue;
        std::size_t d = 0;
        std::optional<std::size_t> p = h.parents[k];
        while (p && d <= n) {
            ++d;
            p = h.parents[*p];
        }
        h.depths[k] = static_cast<std::int32_t>(p ? n + 1 : d);
    }
    // Outline -> its holes, in ascending outline order so that the output is the same in every run.
    std::map<std::size_t, std::vector<std::size_t>> by_outline;
    for (std::size_t k = 0; k < n; ++k) {
        if (h.depths[k] < 0) continue;
        if (h.depths[k] % 2 == 0) by_outline[k];
        else if (h.parents[k]) by_outline[*h.parents[k]].push_back(k);
    }
    std::vector<std::pair<std::size_t, std::vector<std::size_t>>> groups;
    groups.reserve(by_outline.size());
    for (auto& [outline, hole_ids] : by_outline)
        if (items[outline]) groups.emplace_back(outline, std::move(hole_ids));
    // Each group is grown on its own into its own slot; the slots are joined in group order, so the
    // contours are those of growing the groups one after the other.
    std::vector<std::vector<Geometry>> slots(groups.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, groups.size(), k_groups_per_task),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          std::vector<Polygon> holes;
                          for (std::size_t g = r.begin(); g < r.end(); ++g) {
                              holes.clear();
                              for (std::size_t hid : groups[g].second)
                                  if (items[hid]) holes.push_back(items[hid]->vertices);
                              slots[g] = grown_group(*items[groups[g].first], holes, amount);
                          }
                      });
    std::size_t total = 0;
    for (const std::vector<Geometry>& slot : slots) total += slot.size();
    out.reserve(total);
    for (std::vector<Geometry>& slot : slots) std::move(slot.begin(), slot.end(), std::back_inserter(out));
    return out;
}

}  // namespace

std::vector<Geometry> grow_contours(std::span<const Geometry> contours, double amount) {
    return grow_with(contours, amount, nullptr, {}, k_length_tolerance);
}

std::vector<Geometry> grow_contours(std::span<const Geometry> contours, double amount, const regions::ContainmentMemo& prior,
                                    std::span<const std::size_t> prior_index, double closure) {
    return grow_with(contours, amount, &prior, prior_index, closure);
}

std::vector<Geometry> concentric_offsets(const Geometry& geometry, std::size_t max_passes, double step,
                                         double min_area) {
    std::vector<Geometry> out;
    if (!(step > 0) || max_passes == 0) return out;
    Geometry current = geometry;
    for (std::size_t pass = 0; pass < max_passes; ++pass) {
        Geometry next = grow_geometry(current, -step);
        if (next.commands.empty()) break;
        if (regions::get_area_from_array(next.commands) < min_area) break;
        out.push_back(next);
        current = std::move(next);
    }
    return out;
}

}  // namespace kelvane::geo::algo::offset
