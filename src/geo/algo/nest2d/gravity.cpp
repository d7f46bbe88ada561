#include "geo/algo/nest2d/gravity.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "geo/algo/nest2d/collision.hpp"
#include "geo/algo/spatial_grid2d.hpp"
#include "geo/shape/polygon/bounds.hpp"
#include "geo/shape/polygon/area.hpp"
#include "geo/shape/polygon/containment.hpp"
#include "geo/shape/polygon/offset.hpp"

namespace kelvane::geo::algo::nest2d::gravity {

namespace poly = ::kelvane::geo::shape::polygon;

namespace {

constexpr int k_max_cycles = 10;

// An obstacle polygon (at least 3 points) with its box.
struct Obstacle {
    const Polygon* polygon;
    Rect box;
};

bool boxes_apart(const Rect& a, const Rect& b) {
    return a.x_min > b.x_max || b.x_min > a.x_max || a.y_min > b.y_max || b.y_min > a.y_max;
}

bool finite_box(const Rect& r) {
    return std::isfinite(r.x_min) && std::isfinite(r.y_min) && std::isfinite(r.x_max) && std::isfinite(r.y_max);
}

Rect merged(const Rect& a, const Rect& b) {
    return {std::min(a.x_min, b.x_min), std::min(a.y_min, b.y_min), std::max(a.x_max, b.x_max),
            std::max(a.y_max, b.y_max)};
}

// The slide search.  `near(swept, out)` fills `out` with the obstacles whose boxes are not apart from
// the swept box: the box of every trial position (the moving polygons' box stretched by the limit), so
// that the obstacles left out are exactly those every trial's box test would skip.
template <class Near>
double max_slide(std::span<const Polygon> polys, Near&& near, const Rect& sheet_bounds,
                 std::span<const Point2> sheet_poly, bool axis_x, double spacing, PolygonGroup& moved,
                 std::vector<Obstacle>& obstacles) {
    const Rect own = poly::get_polygon_group_bounds(polys);
    const double limit = axis_x ? own.x_min - (spacing + sheet_bounds.x_min) : own.y_min - (spacing + sheet_bounds.y_min);
    if (limit < 0.01) return 0.0;
    // A limit that is not finite would halve forever (inf) or never compare (NaN): no trial.
    if (!(limit > 0.1) || !std::isfinite(limit)) return 0.0;

    std::vector<Rect> boxes(polys.size());
    bool any = false;
    Rect swept;
    for (std::size_t i = 0; i < polys.size(); ++i) {
        if (polys[i].size() < 3) continue;
        const Rect b = poly::get_polygon_bounds(polys[i]);
        swept = any ? merged(swept, b) : b;
        any = true;
    }
    obstacles.clear();
    if (any) {
        // Trials move by at most the limit; rounding is monotonic, so no trial box leaves this one.
        (axis_x ? swept.x_min : swept.y_min) -= limit;
        near(swept, obstacles);  // the obstacles as `near` gives them: grown by spacing when it is kept
    }

    moved.assign(polys.begin(), polys.end());
    double best = 0.0, step = limit;
    while (true) {
        const double candidate = best + step;
        bool accept = false;
        if (!(candidate > limit)) {
            const double dx = axis_x ? -candidate : 0.0, dy = axis_x ? 0.0 : -candidate;
            for (std::size_t i = 0; i < polys.size(); ++i) {
                for (std::size_t k = 0; k < polys[i].size(); ++k)
                    moved[i][k] = {polys[i][k].x + dx, polys[i][k].y + dy};
                if (moved[i].size() >= 3) boxes[i] = poly::get_polygon_bounds(moved[i]);
            }
            bool collision = false;
            for (std::size_t i = 0; i < moved.size() && !collision; ++i) {
                if (moved[i].size() < 3) continue;
                for (const Obstacle& o : obstacles) {
                    if (boxes_apart(boxes[i], o.box)) continue;
                    if (poly::do_polygons_intersect(moved[i], *o.polygon, 1.0)) {
                        collision = true;
                        break;
                    }
                }
            }
            accept = !collision && collision::is_contained(moved, sheet_poly);
            if (accept) best = candidate;
        }
        if (!accept) {
            step *= 0.5;
            if (step <= 0.1) break;
        }
    }
    return best;
}

// A group at its working position: the boxes of its polygons of at least 3 points and their union,
// and the obstacle it makes for the others (its polygons grown by spacing when spacing is kept) with
// their boxes.  `box` bounds the obstacle too: it is the union of the grown boxes then.
struct Work {
    PolygonGroup polys;
    std::vector<Rect> boxes;
    PolygonGroup grown;
    std::vector<Rect> grown_boxes;
    Rect box;
    bool solid = false;  // has a polygon of at least 3 points

    void measure(double spacing) {
        boxes.assign(polys.size(), Rect{});
        solid = false;
        for (std::size_t k = 0; k < polys.size(); ++k) {
            if (polys[k].size() < 3) continue;
            boxes[k] = poly::get_polygon_bounds(polys[k]);
            box = solid ? merged(box, boxes[k]) : boxes[k];
            solid = true;
        }
        grown.clear();
        grown_boxes.clear();
        if (!keeps_spacing(spacing)) return;
        for (const Polygon& p : polys)
            if (p.size() >= 3) add_grown(p, spacing, grown);
        for (const Polygon& g : grown) {
            grown_boxes.push_back(poly::get_polygon_bounds(g));
            box = merged(box, grown_boxes.back());
        }
    }
    void add_near(const Rect& swept, std::vector<Obstacle>& out, double spacing) const {
        if (keeps_spacing(spacing)) {
            for (std::size_t k = 0; k < grown.size(); ++k)
                if (!boxes_apart(swept, grown_boxes[k])) out.push_back({&grown[k], grown_boxes[k]});
            return;
        }
        for (std::size_t k = 0; k < polys.size(); ++k)
            if (polys[k].size() >= 3 && !boxes_apart(swept, boxes[k])) out.push_back({&polys[k], boxes[k]});
    }
};

}  // namespace

bool keeps_spacing(double spacing) { return spacing > 0 && std::isfinite(spacing); }

void add_grown(const Polygon& p, double spacing, PolygonGroup& out) {
    Polygon ccw = p;
    if (poly::signed_area(ccw) < 0) std::reverse(ccw.begin(), ccw.end());
    // Miter joins (squared off past the limit at the spacing from the corner) hold the whole disc
    // offset, so a part outside keeps at least the spacing; along edges the offset is exact.
    for (Polygon& g : poly::offset_polygon(ccw, spacing, poly::JoinStyle::Miter))
        if (g.size() >= 3) out.push_back(std::move(g));
}

double find_max_slide(std::span<const Polygon> polys, std::span<const PolygonGroup> other_polys_list,
                      const Rect& sheet_bounds, std::span<const Point2> sheet_poly, std::string_view axis,
                      double spacing) {
    PolygonGroup grown;  // the grown obstacles near the swept box, kept for the trials
    auto near = [&](const Rect& swept, std::vector<Obstacle>& out) {
        const bool grow = keeps_spacing(spacing);
        // A grown polygon lies within its polygon's box widened by the spacing.
        const double reach = grow ? spacing : 0.0;
        const Rect wide{swept.x_min - reach, swept.y_min - reach, swept.x_max + reach, swept.y_max + reach};
        for (const PolygonGroup& g : other_polys_list)
            for (const Polygon& p : g) {
                if (p.size() < 3) continue;
                const Rect b = poly::get_polygon_bounds(p);
                if (boxes_apart(wide, b)) continue;
                if (!grow) {
                    out.push_back({&p, b});
                    continue;
                }
                add_grown(p, spacing, grown);
            }
        if (!grow) return;
        for (const Polygon& q : grown) {
            const Rect b = poly::get_polygon_bounds(q);
            if (!boxes_apart(swept, b)) out.push_back({&q, b});
        }
    };
    PolygonGroup moved;
    std::vector<Obstacle> obstacles;
    return max_slide(polys, near, sheet_bounds, sheet_poly, axis == "x", spacing, moved, obstacles);
}

std::vector<Point2> apply_gravity(std::span<const PolygonGroup> groups, std::span<const Point2> sheet_poly,
                                  double spacing) {
    const std::size_t n = groups.size();
    std::vector<Point2> offsets(n);
    if (n <= 1) return offsets;
    const Rect sheet_bounds = poly::get_polygon_bounds(sheet_poly);
    std::vector<Work> work(n);
    for (std::size_t i = 0; i < n; ++i) {
        work[i].polys = groups[i];
        work[i].measure(spacing);
    }

    // The working groups indexed by box, so that a slide looks only at the groups its swept box meets
    // (any order of obstacles gives the same answer).  Groups with a box that is not finite are always
    // looked at.  The cell is the mean group extent.
    double extent = 0.0;
    std::size_t counted = 0;
    for (const Work& w : work)
        if (w.solid && finite_box(w.box)) {
            extent += std::max(w.box.x_max - w.box.x_min, w.box.y_max - w.box.y_min);
            ++counted;
        }
    const double cell = counted && std::isfinite(extent) && extent > 0 ? extent / static_cast<double>(counted) : 1.0;
    spatial_grid2d::SpatialGrid index(cell);
    std::vector<std::size_t> always;
    auto enter = [&](std::size_t j) {
        if (!work[j].solid) return;
        if (finite_box(work[j].box))
            index.insert(j, work[j].box);
        else
            always.push_back(j);
    };
    for (std::size_t j = 0; j < n; ++j) enter(j);

    std::vector<std::size_t> order(n);
    std::vector<double> keys(n);
    std::vector<Obstacle> obstacles;
    std::vector<std::uint64_t> found;
    PolygonGroup moved;
    auto pass = [&](bool axis_x) {
        bool moved_any = false;
        for (std::size_t i = 0; i < n; ++i) {
            const Rect b = poly::get_polygon_group_bounds(work[i].polys);
            keys[i] = axis_x ? b.x_min : b.y_min;
        }
        std::iota(order.begin(), order.end(), std::size_t{0});
        // Ascending, equal keys in index order; a NaN key sorts last (a total order for the sort).
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            if (std::isnan(keys[b])) return !std::isnan(keys[a]);
            return keys[a] < keys[b];
        });
        for (const std::size_t i : order) {
            auto near = [&](const Rect& swept, std::vector<Obstacle>& out) {
                if (!finite_box(swept)) {
                    for (std::size_t j = 0; j < n; ++j)
                        if (j != i) work[j].add_near(swept, out, spacing);
                    return;
                }
                index.query_sorted(swept, found);
                for (const std::uint64_t j : found)
                    if (j != i) work[j].add_near(swept, out, spacing);
                for (const std::size_t j : always)
                    if (j != i) work[j].add_near(swept, out, spacing);
            };
            const double s = max_slide(work[i].polys, near, sheet_bounds, sheet_poly, axis_x, spacing, moved, obstacles);
            if (s > 0.01) {
                if (work[i].solid && finite_box(work[i].box)) index.remove(i, work[i].box);
                std::erase(always, i);
                for (Polygon& p : work[i].polys)
                    for (Point2& q : p) (axis_x ? q.x : q.y) -= s;
                work[i].measure(spacing);
                enter(i);
                (axis_x ? offsets[i].x : offsets[i].y) -= s;
                moved_any = true;
            }
        }
        return moved_any;
    };
    for (int cycle = 1; cycle <= k_max_cycles; ++cycle) {
        const bool down = pass(false);
        const bool left = pass(true);
        if (!down && !left) break;
    }
    return offsets;
}

}  // namespace kelvane::geo::algo::nest2d::gravity
