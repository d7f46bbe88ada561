#include "geo/algo/nest2d/gravity.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "geo/algo/nest2d/collision.hpp"
#include "geo/shape/polygon/bounds.hpp"
#include "geo/shape/polygon/containment.hpp"

namespace kelvane::geo::algo::nest2d::gravity {

namespace poly = ::kelvane::geo::shape::polygon;

namespace {

constexpr int k_max_cycles = 10;

// An obstacle polygon (at least 3 points) with its box.
struct Obstacle {
    const Polygon* polygon;
    Rect box;
};

void add_obstacles(std::vector<Obstacle>& out, std::span<const Polygon> group) {
    for (const Polygon& p : group)
        if (p.size() >= 3) out.push_back({&p, poly::get_polygon_bounds(p)});
}

bool boxes_apart(const Rect& a, const Rect& b) {
    return a.x_min > b.x_max || b.x_min > a.x_max || a.y_min > b.y_max || b.y_min > a.y_max;
}

// The slide search against a flattened obstacle list; `moved` is scratch space for the trials.
double max_slide(std::span<const Polygon> polys, std::span<const Obstacle> obstacles, const Rect& sheet_bounds,
                 std::span<const Point2> sheet_poly, bool axis_x, double spacing, PolygonGroup& moved) {
    const Rect own = poly::get_polygon_group_bounds(polys);
    const double limit = axis_x ? own.x_min - (spacing + sheet_bounds.x_min) : own.y_min - (spacing + sheet_bounds.y_min);
    if (limit < 0.01) return 0.0;
    // A limit that is not finite would halve forever (inf) or never compare (NaN): no trial.
    if (!(limit > 0.1) || !std::isfinite(limit)) return 0.0;
    moved.assign(polys.begin(), polys.end());
    std::vector<Rect> boxes(polys.size());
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

}  // namespace

double find_max_slide(std::span<const Polygon> polys, std::span<const PolygonGroup> other_polys_list,
                      const Rect& sheet_bounds, std::span<const Point2> sheet_poly, std::string_view axis,
                      double spacing) {
    std::vector<Obstacle> obstacles;
    for (const PolygonGroup& g : other_polys_list) add_obstacles(obstacles, g);
    PolygonGroup moved;
    return max_slide(polys, obstacles, sheet_bounds, sheet_poly, axis == "x", spacing, moved);
}

std::vector<Point2> apply_gravity(std::span<const PolygonGroup> groups, std::span<const Point2> sheet_poly,
                                  double spacing) {
    const std::size_t n = groups.size();
    std::vector<Point2> offsets(n);
    if (n <= 1) return offsets;
    const Rect sheet_bounds = poly::get_polygon_bounds(sheet_poly);
    std::vector<PolygonGroup> work(groups.begin(), groups.end());
    std::vector<std::size_t> order(n);
    std::vector<double> keys(n);
    std::vector<Obstacle> obstacles;
    PolygonGroup moved;
    auto pass = [&](bool axis_x) {
        bool moved_any = false;
        for (std::size_t i = 0; i < n; ++i) {
            const Rect b = poly::get_polygon_group_bounds(work[i]);
            keys[i] = axis_x ? b.x_min : b.y_min;
        }
        std::iota(order.begin(), order.end(), std::size_t{0});
        // Ascending, equal keys in index order; a NaN key sorts last (a total order for the sort).
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            if (std::isnan(keys[b])) return !std::isnan(keys[a]);
            return keys[a] < keys[b];
        });
        for (const std::size_t i : order) {
            obstacles.clear();
            for (std::size_t j = 0; j < n; ++j)
                if (j != i) add_obstacles(obstacles, work[j]);
            const double s = max_slide(work[i], obstacles, sheet_bounds, sheet_poly, axis_x, spacing, moved);
            if (s > 0.01) {
                for (Polygon& p : work[i])
                    for (Point2& q : p) (axis_x ? q.x : q.y) -= s;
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
