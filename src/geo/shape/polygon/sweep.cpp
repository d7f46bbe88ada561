#include "geo/shape/polygon/sweep.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "geo/shape/line.hpp"
#include "geo/shape/polygon/bounds.hpp"
#include "geo/shape/polygon/circle_polygon.hpp"
#include "geo/shape/polygon/point_in_polygon.hpp"
#include "geo/vec.hpp"
#include "prof/prof.hpp"
#include "lib/numbers.hpp"

namespace kelvane::geo::shape::polygon {

using vec::cross;
namespace {

// Points of the tool circle used for a degenerate sweep.
constexpr std::size_t k_disk_points = 64;
// Half-circle caps take 32 steps.
constexpr int k_cap_steps = 32;
// Turns beyond these count as corners (outer join) or as straight on (no intersection).
constexpr double k_turn_eps = 1e-6;
constexpr double k_straight_eps = 1e-9;
// A join turning by at most this many radians gets no interior points.
constexpr double k_min_join_angle = 0.02;

inline Point2 add(Point2 a, Point2 b) { return {a.x + b.x, a.y + b.y}; }
inline Point2 sub(Point2 a, Point2 b) { return {a.x - b.x, a.y - b.y}; }
inline Point2 mul(Point2 a, double s) { return {a.x * s, a.y * s}; }

// The interior points of the arc of radius r around v from offset F to offset G: the short way round,
// or counter-clockwise when `ccw` (the half turn around a reversal).
void round_join(Polygon& out, Point2 v, Point2 f, Point2 g, double r, bool ccw = false) {
    const double a0 = std::atan2(f.y, f.x);
    const double a1 = std::atan2(g.y, g.x);
    double u = std::fmod(a1 - a0, 2.0 * k_pi);
    if (u >= k_pi) u -= 2.0 * k_pi;
    if (u < -k_pi) u += 2.0 * k_pi;
    if (ccw && u < 0.0) u += 2.0 * k_pi;
    if (!(std::fabs(u) > k_min_join_angle)) return;
    // |u| <= pi, so at most 32 steps.
    const int m = std::max(4, static_cast<int>(std::ceil(std::fabs(u) * 32.0 / k_pi)));
    for (int k = 1; k < m; ++k) {
        const double a = a0 + k * u / m;
        out.push_back({v.x + r * std::cos(a), v.y + r * std::sin(a)});
    }
}

// The half circle of radius r around c from angle a (exclusive) over pi (exclusive).
void cap(Polygon& out, Point2 c, double a, double r) {
    for (int k = 1; k < k_cap_steps; ++k) {
        const double t = a + k * k_pi / k_cap_steps;
        out.push_back({c.x + r * std::cos(t), c.y + r * std::sin(t)});
    }
}

bool finite(Point2 p) { return std::isfinite(p.x) && std::isfinite(p.y); }

bool box_contains(const Rect& b, Point2 p) {
    return b.x_min <= p.x && p.x <= b.x_max && b.y_min <= p.y && p.y <= b.y_max;
}

}  // namespace

PolygonGroup get_segment_swept_polygon(Point2 a, Point2 b, double radius) {
    KELVANE_PROFILE("kelvane::geo::shape::polygon::get_segment_swept_polygon");
    PolygonGroup out;
    const Point2 d = sub(b, a);
    const double len = std::hypot(d.x, d.y);
    if (len < k_parameter_tolerance) {
        out.push_back(get_circle_polygon(a, radius, k_disk_points));
        return out;
    }
    const Point2 n{-d.y * radius / len, d.x * radius / len};
    out.reserve(3);
    out.push_back({sub(a, n), sub(b, n), add(b, n), add(a, n)});
    out.push_back(get_circle_polygon(a, radius, k_disk_points));
    out.push_back(get_circle_polygon(b, radius, k_disk_points));
    return out;
}

PolygonGroup get_polyline_swept_polygon(std::span<const Point2> input, double r) {
    KELVANE_PROFILE("kelvane::geo::shape::polygon::get_polyline_swept_polygon");
    PolygonGroup group;
    if (input.size() < 2 || !std::isfinite(r)) return group;
    for (const Point2& p : input)
        if (!finite(p)) return group;

    // Zero-length steps have no direction: keep only points that move away from the previous kept one.
    std::vector<Point2> p;
    p.reserve(input.size());
    p.push_back(input[0]);
    for (std::size_t i = 1; i < input.size(); ++i) {
        const Point2 d = sub(input[i], p.back());
        if (std::hypot(d.x, d.y) >= k_sweep_min_step) p.push_back(input[i]);
    }
    if (p.size() < 2) {
        group.push_back(get_circle_polygon(p[0], r, k_disk_points));
        return group;
    }

    const std::size_t n = p.size();
    const std::size_t segs = n - 1;
    std::vector<Point2> u(segs), right(segs), left(segs);
    std::vector<double> len(segs);
    for (std::size_t i = 0; i < segs; ++i) {
        const Point2 d = sub(p[i + 1], p[i]);
        len[i] = std::hypot(d.x, d.y);
        u[i] = {d.x / len[i], d.y / len[i]};
        right[i] = {r * u[i].y, -r * u[i].x};
        left[i] = {-r * u[i].y, r * u[i].x};
    }
    // Turn at interior vertex p_{i+1}, between segments i and i+1.
    auto turn = [&](std::size_t i) { return cross(u[i], u[i + 1]); };

    // Why the outline covers the swept area.  As a sum of closed chains, an outline that went through
    // the path vertex at every inner corner (v + S_i, v, v + S_{i+1}) is the sum of the counter-clockwise
    // segment rectangles, outer join sectors and end caps, and each point of the swept area lies in one of
    // those (in the rectangle of its nearest segment, or the sector or cap of its nearest vertex).  Its
    // NonZero region is the swept area, however short the segments.  Meeting the inner offset lines at X
    // instead takes away the kite (v, v + S_i, X, v + S_{i+1}) once; where the kite lies in both
    // rectangles of its corner, its points keep a winding of at least 1 (a point in k kites lies in at
    // least k + 1 rectangles).  The kite's far points sit r * tan(phi / 2) = r * |c| / (1 + d) and
    // r * sin(phi) = r * |c| back along each segment, so a corner whose segments are shorter than that
    // goes through its vertex; otherwise the offset lines would loop there, dropping swept area and
    // sticking out of it.  A reversal too sharp for an outer join gets a half turn ahead of its vertex on
    // one side and goes through the vertex on the other.  (For r <= 0 the outline is built as is.)
    const bool mend = r > 0.0;
    auto reversal = [&](std::size_t i) {
        return mend && u[i].x * u[i + 1].x + u[i].y * u[i + 1].y < 0.0 && std::fabs(turn(i)) <= k_turn_eps;
    };
    auto kite_fits = [&](std::size_t i) {
        if (!mend) return true;
        const double c = std::fabs(turn(i));
        const double d = u[i].x * u[i + 1].x + u[i].y * u[i + 1].y;
        const double reach = r * std::max(c, c / (1.0 + d));
        return reach <= len[i] && reach <= len[i + 1];
    };

    Polygon out;
    // Each vertex gives at most a join of 32 steps plus two points; the caps 32 points each.
    out.reserve(n * 36 + 2 * k_cap_steps + 4);

    // Right side, forward.
    out.push_back(add(p[0], right[0]));
    for (std::size_t i = 0; i + 2 < n; ++i) {
        const Point2 v = p[i + 1];
        const double c = turn(i);
        if (reversal(i) && c >= 0.0) {
            out.push_back(add(v, right[i]));
            round_join(out, v, right[i], right[i + 1], r, true);
            out.push_back(add(v, right[i + 1]));
        } else if (reversal(i) || (c < -k_straight_eps && !kite_fits(i))) {
            out.push_back(add(v, right[i]));
            out.push_back(v);
            out.push_back(add(v, right[i + 1]));
        } else if (c > k_turn_eps) {
            out.push_back(add(v, right[i]));
            round_join(out, v, right[i], right[i + 1], r);
            if (i + 1 == segs - 1 || turn(i + 1) > k_turn_eps) out.push_back(add(v, right[i + 1]));
        } else if (std::fabs(c) < k_straight_eps) {
            out.push_back(add(v, right[i]));
        } else {
            const double t = cross(sub(right[i + 1], right[i]), u[i + 1]) / c;
            out.push_back(add(add(v, right[i]), mul(u[i], t)));
        }
    }
    out.push_back(add(p[n - 1], right[segs - 1]));

    // End cap.
    cap(out, p[n - 1], std::atan2(right[segs - 1].y, right[segs - 1].x), r);
    out.push_back(add(p[n - 1], left[segs - 1]));

    // Left side, backward.
    for (std::size_t k = n - 1; k >= 1; --k) {
        if (k < n - 1) {
            const Point2 v = p[k];
            const double c = turn(k - 1);
            if (reversal(k - 1) && c < 0.0) {
                out.push_back(add(v, left[k]));
                round_join(out, v, left[k], left[k - 1], r, true);
                out.push_back(add(v, left[k - 1]));
            } else if (reversal(k - 1) || (c > k_straight_eps && !kite_fits(k - 1))) {
                out.push_back(add(v, left[k]));
                out.push_back(v);
                out.push_back(add(v, left[k - 1]));
            } else if (c < -k_turn_eps) {
                out.push_back(add(v, left[k]));
                round_join(out, v, left[k], left[k - 1], r);
                out.push_back(add(v, left[k - 1]));
            } else if (std::fabs(c) < k_straight_eps) {
                out.push_back(add(v, left[k]));
            } else {
                const double t = cross(sub(left[k], left[k - 1]), u[k - 1]) / c;
                out.push_back(add(add(v, left[k]), mul(u[k], t)));
            }
        }
        const std::size_t j = k - 1;
        if (j == 0)
            out.push_back(add(p[0], left[0]));
        else if (turn(j - 1) <= -k_turn_eps)
            out.push_back(add(p[j], left[j]));
    }

    // Start cap; the outline closes onto its first point.
    cap(out, p[0], std::atan2(right[0].y, right[0].x) + k_pi, r);
    group.push_back(std::move(out));
    return group;
}

namespace {

// Obstacles below this count are scanned; from it on they are looked up through the grid.
constexpr std::size_t k_grid_min_obstacles = 8;
// Cells per axis at most, and the most cells one obstacle is entered in before it is tested always.
constexpr std::size_t k_grid_max_axis = 1024;
constexpr std::size_t k_grid_max_cells_per_item = 256;
// Obstacles of this many vertices or more get an edge grid.
constexpr std::size_t k_edge_grid_min_vertices = 32;

// The strip of a segment's line: an edge with both ends more than `reach` to one side of the line lies
// farther than that from the segment.  Two dot products, against a distance of four projections.
struct SegmentStrip {
    Point2 a;
    double nx = 0, ny = 0, reach = 0;
    bool usable = false;
    SegmentStrip(Point2 from, Point2 to, double reach_) : a(from), reach(reach_) {
        // The square root of the squares where they stay far inside the range (the strip's normal is then
        // off unit length by a rounding step, far below `reach`'s margin), hypot otherwise.
        const double dx = to.x - from.x, dy = to.y - from.y, sq = dx * dx + dy * dy;
        const double len = sq > 1e-200 && sq < 1e200 ? std::sqrt(sq) : std::hypot(dx, dy);
        usable = len > 1e-200 && std::isfinite(len) && std::isfinite(reach);
        if (usable) nx = -dy / len, ny = dx / len;
    }
    bool clears(Point2 c, Point2 d) const {
        if (!usable) return false;
        const double pc = (c.x - a.x) * nx + (c.y - a.y) * ny, pd = (d.x - a.x) * nx + (d.y - a.y) * ny;
        return (pc > reach && pd > reach) || (pc < -reach && pd < -reach);
    }
};

// A uniform grid over a finite box with about one cell per item, its cells as square as the box allows.
struct GridShape {
    std::size_t nx = 1, ny = 1;
    double cw = 1, ch = 1;
};
GridShape grid_shape(const Rect& box, std::size_t items) {
    const double w = box.x_max - box.x_min, h = box.y_max - box.y_min;
    const double side = std::sqrt(static_cast<double>(items));
    const double aspect = w > 0 && h > 0 ? std::sqrt(w / h) : 1.0;
    auto axis = [&](double extent, double share) {
        if (!(extent > 0)) return std::size_t{1};
        return static_cast<std::size_t>(std::clamp(std::ceil(side * share), 1.0, double(k_grid_max_axis)));
    };
    GridShape g;
    g.nx = axis(w, std::clamp(aspect, 1.0 / side, side));
    g.ny = axis(h, std::clamp(1.0 / aspect, 1.0 / side, side));
    g.cw = w > 0 ? w / static_cast<double>(g.nx) : 1.0;
    g.ch = h > 0 ? h / static_cast<double>(g.ny) : 1.0;
    return g;
}

// The cell of v along an axis of `count` cells of the size from the origin, clamped to the grid.
// Monotone in v, so a point inside a box always falls in one of the box's cells.
std::size_t grid_cell(double v, double origin, double size, std::size_t count) {
    const double c = std::floor((v - origin) / size);
    return c <= 0 ? 0 : c >= static_cast<double>(count - 1) ? count - 1 : static_cast<std::size_t>(c);
}

bool finite_rect(const Rect& b) {
    return std::isfinite(b.x_min) && std::isfinite(b.y_min) && std::isfinite(b.x_max) && std::isfinite(b.y_max);
}

}  // namespace

SweepObstacles::SweepObstacles(std::span<const Polygon> obstacles, std::span<const Rect> given_boxes, bool indexed,
                               PreparedRingStore* store)
    : obstacles_(obstacles), boxes_(given_boxes.first(std::min(given_boxes.size(), obstacles.size()))) {
    keep_ = indexed;
    // A skipped obstacle would be a missed collision: compute the boxes the caller did not give.
    if (boxes_.size() < obstacles.size()) {
        own_boxes_.reserve(obstacles.size());
        own_boxes_.assign(boxes_.begin(), boxes_.end());
        for (std::size_t i = boxes_.size(); i < obstacles.size(); ++i)
            own_boxes_.push_back(get_polygon_bounds(obstacles[i]));
        boxes_ = own_boxes_;
    }
    // NonZero winding contribution of each obstacle.
    sign_.resize(obstacles.size());
    scale_.resize(obstacles.size());
    std::size_t solid = 0;
    for (std::size_t i = 0; i < obstacles.size(); ++i) {
        const Polygon& o = obstacles[i];
        double s = 0.0;
        double scale = 0;
        if (o.size() >= 3) {
            any_ = true;
            ++solid;
            for (std::size_t k = 0; k < o.size(); ++k) {
                s += cross(o[k], o[(k + 1) % o.size()]);
                scale = std::max({scale, std::abs(o[k].x), std::abs(o[k].y)});
            }
        }
        // NaN coordinates leave the scale NaN: such an obstacle's edges are never skipped by box.
        for (const Point2& q : o)
            if (std::isnan(q.x) || std::isnan(q.y)) scale = NAN;
        scale_[i] = scale;
        if (o.size() >= 3) max_scale_ = std::isnan(scale) || std::isnan(max_scale_) ? NAN : std::max(max_scale_, scale);
        sign_[i] = 0.5 * s > 0.0 ? 1 : -1;
    }
    if (indexed && obstacles.size() < UINT32_MAX) build_edge_grids(store);
    if (!indexed || solid < k_grid_min_obstacles || obstacles.size() > UINT32_MAX) return;

    // The grid spans the finite boxes, with about one cell per obstacle.
    Rect all{};
    bool first = true;
    for (std::size_t i = 0; i < obstacles.size(); ++i) {
        if (obstacles[i].size() < 3 || !finite_rect(boxes_[i])) continue;
        const Rect& b = boxes_[i];
        if (first) {
            all = b;
            first = false;
        }
        all = {std::min(all.x_min, b.x_min), std::min(all.y_min, b.y_min), std::max(all.x_max, b.x_max),
               std::max(all.y_max, b.y_max)};
    }
    const double w = all.x_max - all.x_min, h = all.y_max - all.y_min;
    if (first || !std::isfinite(w) || !std::isfinite(h)) return;
    const GridShape shape = grid_shape(all, solid);
    nx_ = shape.nx, ny_ = shape.ny, cw_ = shape.cw, ch_ = shape.ch;
    gx0_ = all.x_min;
    gy0_ = all.y_min;

    // Two passes over the obstacles: count per cell, then fill (compressed rows).
    cell_start_.assign(nx_ * ny_ + 1, 0);
    auto for_cells = [&](std::size_t i, auto&& f) {
        const Rect& b = boxes_[i];
        for (std::size_t y = cell_y(b.y_min), y1 = cell_y(b.y_max); y <= y1; ++y)
            for (std::size_t x = cell_x(b.x_min), x1 = cell_x(b.x_max); x <= x1; ++x) f(y * nx_ + x);
    };
    auto in_grid = [&](std::size_t i) {
        if (!finite_rect(boxes_[i])) return false;
        const Rect& b = boxes_[i];
        const std::size_t cells = (cell_x(b.x_max) - cell_x(b.x_min) + 1) * (cell_y(b.y_max) - cell_y(b.y_min) + 1);
        return cells <= k_grid_max_cells_per_item;
    };
    for (std::size_t i = 0; i < obstacles.size(); ++i) {
        if (obstacles[i].size() < 3) continue;
        if (!in_grid(i)) {
            always_.push_back(static_cast<std::uint32_t>(i));
            continue;
        }
        for_cells(i, [&](std::size_t c) { ++cell_start_[c + 1]; });
    }
    for (std::size_t c = 0; c < nx_ * ny_; ++c) cell_start_[c + 1] += cell_start_[c];
    cell_items_.resize(cell_start_.back());
    std::vector<std::uint32_t> fill(cell_start_.begin(), cell_start_.end() - 1);
    for (std::size_t i = 0; i < obstacles.size(); ++i) {
        if (obstacles[i].size() < 3 || !in_grid(i)) continue;
        for_cells(i, [&](std::size_t c) { cell_items_[fill[c]++] = static_cast<std::uint32_t>(i); });
    }
    seen_.assign(obstacles.size(), 0);
    grid_ = true;
}

void SweepObstacles::build_edge_grids(PreparedRingStore* store) {
    edge_slot_.assign(obstacles_.size(), UINT32_MAX);
    for (std::size_t i = 0; i < obstacles_.size(); ++i) {
        const Polygon& o = obstacles_[i];
        const std::size_t n = o.size();
        if (n < k_edge_grid_min_vertices || n >= UINT32_MAX) continue;
        const Rect& b = boxes_[i];
        if (!std::isfinite(scale_[i]) || !finite_rect(b)) continue;
        EdgeGrid g(store ? store->prepare(o) : PreparedRing(o));
        const GridShape shape = grid_shape(b, n);
        g.nx = shape.nx, g.ny = shape.ny, g.cw = shape.cw, g.ch = shape.ch;
        g.x0 = b.x_min;
        g.y0 = b.y_min;
        // An edge crossing more cells than a row and a column holds is tested by every query instead.
        const std::size_t max_cells = std::max<std::size_t>(16, 2 * (g.nx + g.ny));
        g.start.assign(g.nx * g.ny + 1, 0);
        auto for_cells = [&](std::size_t k, auto&& f) {
            const Point2 c = o[k], d = o[k + 1 == n ? 0 : k + 1];
            const std::size_t x0 = g.cx(std::min(c.x, d.x)), x1 = g.cx(std::max(c.x, d.x));
            const std::size_t y0 = g.cy(std::min(c.y, d.y)), y1 = g.cy(std::max(c.y, d.y));
            if ((x1 - x0 + 1) * (y1 - y0 + 1) > max_cells) return false;
            for (std::size_t y = y0; y <= y1; ++y)
                for (std::size_t x = x0; x <= x1; ++x) f(y * g.nx + x);
            return true;
        };
        for (std::size_t k = 0; k < n; ++k)
            if (!for_cells(k, [&](std::size_t c) { ++g.start[c + 1]; })) g.always.push_back(static_cast<std::uint32_t>(k));
        for (std::size_t c = 0; c < g.nx * g.ny; ++c) g.start[c + 1] += g.start[c];
        g.items.resize(g.start.back());
        std::vector<std::uint32_t> fill(g.start.begin(), g.start.end() - 1);
        for (std::size_t k = 0; k < n; ++k)
            (void)for_cells(k, [&](std::size_t c) { g.items[fill[c]++] = static_cast<std::uint32_t>(k); });
        edge_slot_[i] = static_cast<std::uint32_t>(edge_grids_.size());
        edge_grids_.push_back(std::move(g));
    }
}

const SweepObstacles::EdgeGrid* SweepObstacles::edge_grid(std::size_t i) const {
    if (i >= edge_slot_.size() || edge_slot_[i] == UINT32_MAX) return nullptr;
    return &edge_grids_[edge_slot_[i]];
}

std::size_t SweepObstacles::EdgeGrid::cx(double x) const { return grid_cell(x, x0, cw, nx); }
std::size_t SweepObstacles::EdgeGrid::cy(double y) const { return grid_cell(y, y0, ch, ny); }
std::size_t SweepObstacles::cell_x(double x) const { return grid_cell(x, gx0_, cw_, nx_); }
std::size_t SweepObstacles::cell_y(double y) const { return grid_cell(y, gy0_, ch_, ny_); }

template <class F>
bool SweepObstacles::any_candidate(const Rect& q, F&& f) const {
    if (!grid_ || !finite_rect(q)) {
        for (std::size_t i = 0; i < obstacles_.size(); ++i)
            if (obstacles_[i].size() >= 3 && f(i)) return true;
        return false;
    }
    for (std::uint32_t i : always_)
        if (f(i)) return true;
    if (++stamp_ == 0) {  // the stamp wrapped: forget every earlier visit
        std::fill(seen_.begin(), seen_.end(), 0);
        stamp_ = 1;
    }
    for (std::size_t y = cell_y(q.y_min), y1 = cell_y(q.y_max); y <= y1; ++y)
        for (std::size_t x = cell_x(q.x_min), x1 = cell_x(q.x_max); x <= x1; ++x) {
            const std::size_t c = y * nx_ + x;
            for (std::uint32_t k = cell_start_[c]; k < cell_start_[c + 1]; ++k) {
                const std::uint32_t i = cell_items_[k];
                if (seen_[i] == stamp_) continue;
                seen_[i] = stamp_;
                if (f(i)) return true;
            }
        }
    return false;
}

bool SweepObstacles::solid_at_fresh(Point2 q) const {
    int sum = 0;
    auto add = [&](std::size_t i) {
        if (obstacles_[i].size() < 3 || !box_contains(boxes_[i], q)) return;
        const EdgeGrid* g = edge_grid(i);
        if (g ? g->ring.contains(q) : is_point_in_polygon(obstacles_[i], q.x, q.y)) sum += sign_[i];
    };
    if (!grid_ || !std::isfinite(q.x) || !std::isfinite(q.y)) {
        for (std::size_t i = 0; i < obstacles_.size(); ++i) add(i);
        return sum > 0;
    }
    // Every gridded box that contains q lists q's cell, once; the stamps of a running query stay as they are.
    for (std::uint32_t i : always_) add(i);
    const std::size_t c = cell_y(q.y) * nx_ + cell_x(q.x);
    for (std::uint32_t k = cell_start_[c]; k < cell_start_[c + 1]; ++k) add(cell_items_[k]);
    return sum > 0;
}

template <class F>
bool SweepObstacles::any_edge(std::size_t n, const EdgeGrid* g, const Rect& q, F&& f) {
    if (!g) {
        for (std::size_t k = 0; k < n; ++k)
            if (f(k)) return true;
        return false;
    }
    for (std::uint32_t k : g->always)
        if (f(k)) return true;
    for (std::size_t y = g->cy(q.y_min), y1 = g->cy(q.y_max); y <= y1; ++y)
        for (std::size_t x = g->cx(q.x_min), x1 = g->cx(q.x_max); x <= x1; ++x) {
            const std::size_t c = y * g->nx + x;
            for (std::uint32_t k = g->start[c]; k < g->start[c + 1]; ++k)
                if (f(g->items[k])) return true;
        }
    return false;
}

bool SweepObstacles::hits_obstacle(std::size_t i, std::span<const Point2> path, const Rect& pb, double r,
                                   std::uint8_t* solid, bool check_solid, SweepWitness* witness) const {
    const Polygon& o = obstacles_[i];
    const Rect& b = boxes_[i];
    if (b.x_min > pb.x_max + r || pb.x_min - r > b.x_max || b.y_min > pb.y_max + r || pb.y_min - r > b.y_max)
        return false;
    // solid_at of path point k, once per query when the caller keeps the answers (0 unknown, 1 no, 2 yes).
    const auto solid_point = [&](std::size_t k) {
        if (!solid) return solid_at(path[k]);
        if (solid[k] == 0) solid[k] = solid_at(path[k]) ? 2 : 1;
        return solid[k] == 2;
    };
    const EdgeGrid* g = edge_grid(i);
    for (std::size_t s = 0; s + 1 < path.size(); ++s) {
        const Point2 a = path[s], e = path[s + 1];
        if (b.x_min > std::max(a.x, e.x) + r || std::min(a.x, e.x) - r > b.x_max ||
            b.y_min > std::max(a.y, e.y) + r || std::min(a.y, e.y) - r > b.y_max)
            continue;
        if (check_solid && (solid_point(s) || solid_point(s + 1))) return true;
        // No edge is nearer than 0, so a radius that is not positive (or NaN) hits no edge.
        if (!(r > 0)) continue;
        // Edges whose boxes stay off the segment's box widened by r and a margin far above the rounding of
        // the distance lie farther than r: they are skipped without their distance.
        const double m =
            1e-9 * (1 + r + std::max({scale_[i], std::abs(a.x), std::abs(a.y), std::abs(e.x), std::abs(e.y)}));
        const Rect q{std::min(a.x, e.x) - r - m, std::min(a.y, e.y) - r - m, std::max(a.x, e.x) + r + m,
                     std::max(a.y, e.y) + r + m};
        const bool boxed = finite_rect(q);
        // The same margin holds for the distance from the segment's line (its rounding is as small).
        const SegmentStrip strip(a, e, r + m);
        const auto edge_hit = [&](std::size_t k) {
            const Point2 c = o[k], d = o[k + 1 == o.size() ? 0 : k + 1];
            if (boxed && (std::min(c.x, d.x) > q.x_max || std::max(c.x, d.x) < q.x_min ||
                          std::min(c.y, d.y) > q.y_max || std::max(c.y, d.y) < q.y_min))
                return false;
            if (boxed && strip.clears(c, d)) return false;
            if (!(r > line::get_segment_segment_distance(a, e, c, d))) return false;
            if (witness) *witness = {static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(k)};
            return true;
        };
        if (any_edge(o.size(), boxed ? g : nullptr, q, edge_hit)) return true;
    }
    return false;
}

bool SweepObstacles::hits(std::span<const Point2> path, double r, SweepWitness* witness) const {
    if (witness) *witness = {};
    if (path.size() < 2 || !any_) return false;
    Rect pb{path[0].x, path[0].y, path[0].x, path[0].y};
    for (const Point2& q : path.subspan(1)) {
        pb.x_min = std::min(pb.x_min, q.x);
        pb.y_min = std::min(pb.y_min, q.y);
        pb.x_max = std::max(pb.x_max, q.x);
        pb.y_max = std::max(pb.y_max, q.y);
    }
    // Candidates: every obstacle whose box meets the path's box widened by r (r < 0 widens by nothing,
    // a superset; NaN or an unbounded widening scans them all).
    const double grow = r > 0 ? r : 0.0;
    const Rect query = std::isnan(r) ? Rect{NAN, NAN, NAN, NAN}
                                     : Rect{pb.x_min - grow, pb.y_min - grow, pb.x_max + grow, pb.y_max + grow};
    // With finite coordinates and a radius far above their rounding, a path that no edge comes within r of
    // crosses no edge, so every point of it lies in the same obstacles as its first: the test is then the
    // edges' and the first point's solid_at.  (A solid first point lies in an obstacle whose box passes
    // every filter, so the full test would report it too.)
    double scale = max_scale_;
    for (const Point2& q : path) scale = std::max({scale, std::abs(q.x), std::abs(q.y)});
    const bool edges_decide = r > 1e-9 * (1 + scale) && std::isfinite(scale) && std::isfinite(pb.x_min) &&
                              std::isfinite(pb.y_min) && std::isfinite(pb.x_max) && std::isfinite(pb.y_max);
    if (edges_decide && solid_at(path[0])) return true;
    // Otherwise short paths keep each point's solid_at answer for the whole query.
    constexpr std::size_t k_memo_points = 32;
    std::uint8_t solid[k_memo_points] = {};
    std::uint8_t* memo = path.size() <= k_memo_points ? solid : nullptr;
    return any_candidate(query, [&](std::size_t i) {
        // The box test of hits_obstacle, ahead of the call: most candidates end here.
        const Rect& b = boxes_[i];
        if (b.x_min > pb.x_max + r || pb.x_min - r > b.x_max || b.y_min > pb.y_max + r || pb.y_min - r > b.y_max)
            return false;
        return hits_obstacle(i, path, pb, r, memo, !edges_decide, witness);
    });
}

bool SweepObstacles::witness_hits(const SweepWitness& w, std::span<const Point2> path, double r) const {
    if (w.obstacle >= obstacles_.size() || path.size() < 2 || !(r > 0) || !std::isfinite(r)) return false;
    const Polygon& o = obstacles_[w.obstacle];
    if (w.edge >= o.size() || !std::isfinite(scale_[w.obstacle])) return false;
    const Point2 c = o[w.edge], d = o[w.edge + 1 == o.size() ? 0 : w.edge + 1];
    double scale = scale_[w.obstacle];
    for (const Point2& q : path) scale = std::max({scale, std::abs(q.x), std::abs(q.y)});
    if (!std::isfinite(scale)) return false;
    // Within r less a margin far above rounding, the edge's obstacle passes every box filter of hits for
    // that segment, and its distance is below r there too.
    const double mu = 4e-9 * (1 + r + scale);
    // First a cheaper sufficient test: the distance from path[1], an end of the first segment, to the edge,
    // as the segment distance measures it among its candidates (an edge shorter than the parameter
    // tolerance measured from its start; a first segment too short for its direction is measured from
    // path[0], less than 1e-12 away).  The segment distance is at most that candidate, and the slack
    // dwarfs the rounding of both, so a point this near means the test below answers true too.
    const double near = r - mu - 1e-10 * (1 + scale);
    if (near > 0) {
        const Point2 p = path[1], e{d.x - c.x, d.y - c.y};
        const double l2 = e.x * e.x + e.y * e.y;
        const double t = l2 < k_parameter_tolerance ? 0.0 : std::clamp(((p.x - c.x) * e.x + (p.y - c.y) * e.y) / l2, 0.0, 1.0);
        const double qx = p.x - (c.x + e.x * t), qy = p.y - (c.y + e.y * t);
        if (qx * qx + qy * qy < near * near) return true;
    }
    for (std::size_t s = 0; s + 1 < path.size(); ++s)
        if (line::get_segment_segment_distance(path[s], path[s + 1], c, d) < r - mu) return true;
    return false;
}

std::optional<double> SweepObstacles::clear_margin(std::span<const Point2> path, double r, double cap) const {
    if (path.size() < 2 || !any_) return std::numeric_limits<double>::infinity();
    if (!(cap > 0) || !std::isfinite(cap)) return std::nullopt;
    Rect pb{path[0].x, path[0].y, path[0].x, path[0].y};
    double scale = max_scale_;
    for (const Point2& q : path) {
        pb = {std::min(pb.x_min, q.x), std::min(pb.y_min, q.y), std::max(pb.x_max, q.x), std::max(pb.y_max, q.y)};
        scale = std::max({scale, std::abs(q.x), std::abs(q.y)});
    }
    // The conditions under which the edges and one point decide hits (see there).
    if (!(r > 1e-9 * (1 + scale)) || !std::isfinite(scale + r) || !finite_rect(pb)) return std::nullopt;
    if (solid_at(path[0])) return std::nullopt;
    // mu bounds the rounding of every distance here and in hits many times over.
    const double mu = 4e-9 * (1 + r + cap + scale);
    const double reach = r + cap + mu;
    const Rect query{pb.x_min - reach, pb.y_min - reach, pb.x_max + reach, pb.y_max + reach};
    double least = r + cap;
    const bool near = any_candidate(query, [&](std::size_t i) {
        const Rect& b = boxes_[i];
        if (b.x_min > query.x_max || query.x_min > b.x_max || b.y_min > query.y_max || query.y_min > b.y_max) return false;
        const Polygon& o = obstacles_[i];
        const EdgeGrid* g = edge_grid(i);
        for (std::size_t s = 0; s + 1 < path.size(); ++s) {
            const Point2 a = path[s], e = path[s + 1];
            // Only an edge nearer than the least distance so far can lower it: one whose box or strip stays
            // beyond least + mu has a computed distance above it (mu dwarfs the rounding), so it is passed
            // over, and the filters tighten as the least distance falls.
            double near_reach = least + mu;
            const double sx0 = std::min(a.x, e.x), sy0 = std::min(a.y, e.y), sx1 = std::max(a.x, e.x),
                         sy1 = std::max(a.y, e.y);
            Rect q{sx0 - near_reach, sy0 - near_reach, sx1 + near_reach, sy1 + near_reach};
            SegmentStrip strip(a, e, near_reach);
            const auto edge_near = [&](std::size_t k) {
                const Point2 c = o[k], d = o[k + 1 == o.size() ? 0 : k + 1];
                if (std::min(c.x, d.x) > q.x_max || std::max(c.x, d.x) < q.x_min || std::min(c.y, d.y) > q.y_max ||
                    std::max(c.y, d.y) < q.y_min || strip.clears(c, d))
                    return false;
                const double dist = line::get_segment_segment_distance(a, e, c, d);
                if (dist < least) {
                    least = dist;
                    near_reach = least + mu;
                    q = {sx0 - near_reach, sy0 - near_reach, sx1 + near_reach, sy1 + near_reach};
                    strip.reach = near_reach;
                }
                return !(least > r + 2 * mu);
            };
            // The cells are those of the segment's first box; the box itself narrows as the edges come.
            const Rect cells = q;
            if (any_edge(o.size(), g, cells, edge_near)) return true;
        }
        return false;
    });
    if (near) return std::nullopt;
    return least - r - mu;
}

void SweepObstacles::keep_answers(bool on) {
    keep_ = on;
    kept_points_.clear();
}

bool SweepObstacles::solid_at(Point2 q) const {
    if (!keep_) return solid_at_fresh(q);
    // Direct mapped by a hash of the bits: a search asks again about the points it keeps.
    constexpr std::size_t k_slots = 256;
    if (kept_points_.empty()) kept_points_.resize(k_slots);
    const std::uint64_t x = std::bit_cast<std::uint64_t>(q.x), y = std::bit_cast<std::uint64_t>(q.y);
    const std::uint64_t h = ((x * 0x9E3779B97F4A7C15ull) ^ y) * 0xC2B2AE3D27D4EB4Full;
    KeptPoint& slot = kept_points_[(h >> 56) & (k_slots - 1)];
    if (!slot.known || slot.x != x || slot.y != y) slot = {x, y, true, solid_at_fresh(q)};
    return slot.solid;
}

bool does_path_sweep_intersect_polygon(std::span<const Point2> path, std::span<const Polygon> obstacles,
                                       std::span<const Rect> given_boxes, double r) {
    if (path.size() < 2 || obstacles.empty()) return false;
    const SweepObstacles set(obstacles, given_boxes, false);
    auto solid_at = [&](Point2 q) { return set.solid_at(q); };
    std::span<const Rect> boxes = set.boxes();

    // Boxes of runs of segments, so an obstacle far from a stretch of the path skips it whole.
    constexpr std::size_t k_run = 32;
    const std::size_t n_seg = path.size() - 1;
    std::vector<Rect> runs((n_seg + k_run - 1) / k_run);
    for (std::size_t j = 0; j < runs.size(); ++j) {
        Rect& rb = runs[j];
        const std::size_t first = j * k_run, last = std::min(n_seg, first + k_run);  // points first..last
        rb = {path[first].x, path[first].y, path[first].x, path[first].y};
        for (std::size_t q = first + 1; q <= last; ++q) {
            rb.x_min = std::min(rb.x_min, path[q].x);
            rb.y_min = std::min(rb.y_min, path[q].y);
            rb.x_max = std::max(rb.x_max, path[q].x);
            rb.y_max = std::max(rb.y_max, path[q].y);
        }
    }

    for (std::size_t i = 0; i < obstacles.size(); ++i) {
        const Polygon& o = obstacles[i];
        if (o.size() < 3) continue;
        const Rect& b = boxes[i];
        for (std::size_t s = 0; s < n_seg; ++s) {
            if (s % k_run == 0) {
                const Rect& rb = runs[s / k_run];
                if (b.x_min > rb.x_max + r || rb.x_min - r > b.x_max || b.y_min > rb.y_max + r ||
                    rb.y_min - r > b.y_max) {
                    s += k_run - 1;  // the whole run misses this obstacle's box
                    continue;
                }
            }
            const Point2 a = path[s], e = path[s + 1];
            if (b.x_min > std::max(a.x, e.x) + r || std::min(a.x, e.x) - r > b.x_max ||
                b.y_min > std::max(a.y, e.y) + r || std::min(a.y, e.y) - r > b.y_max)
                continue;
            if (solid_at(a) || solid_at(e)) return true;
            for (std::size_t k = 0; k < o.size(); ++k) {
                const Point2 c = o[k], d = o[k + 1 == o.size() ? 0 : k + 1];
                if (r > line::get_segment_segment_distance(a, e, c, d)) return true;
            }
        }
    }
    return false;
}

bool is_path_confined_to_boundary(std::span<const Point2> path, std::span<const Point2> boundary,
                                  double clearance) {
    if (boundary.size() < 3 || path.empty()) return true;
    for (const Point2& q : path)
        if (!is_point_in_polygon(boundary, q.x, q.y)) return false;
    if (path.size() == 1) return true;
    // An edge whose box lies farther from the segment's box than the clearance, by a margin far above
    // the rounding of the distance, cannot be within the clearance: it is passed over untested.  With
    // a coordinate or the clearance not finite, nothing is passed over.
    double scale = std::abs(clearance);
    bool finite = std::isfinite(clearance);
    const auto widen = [&](std::span<const Point2> pts) {
        for (const Point2& q : pts) {
            finite = finite && std::isfinite(q.x) && std::isfinite(q.y);
            scale = std::max({scale, std::abs(q.x), std::abs(q.y)});
        }
    };
    widen(path);
    widen(boundary);
    const double reach = finite ? clearance + 1e-9 * (1 + scale) : std::numeric_limits<double>::infinity();
    for (std::size_t s = 0; s + 1 < path.size(); ++s) {
        const Point2 a = path[s], b = path[s + 1];
        const double ax0 = std::min(a.x, b.x), ax1 = std::max(a.x, b.x);
        const double ay0 = std::min(a.y, b.y), ay1 = std::max(a.y, b.y);
        for (std::size_t k = 0; k < boundary.size(); ++k) {
            const Point2 c = boundary[k], d = boundary[k + 1 == boundary.size() ? 0 : k + 1];
            const double gap_x = std::max(std::min(c.x, d.x) - ax1, ax0 - std::max(c.x, d.x));
            const double gap_y = std::max(std::min(c.y, d.y) - ay1, ay0 - std::max(c.y, d.y));
            if (gap_x > reach || gap_y > reach) continue;
            if (clearance > line::get_segment_segment_distance(a, b, c, d)) return false;
        }
    }
    return true;
}

bool does_polygon_enclose_circle_impl(std::span<const Point2> polygon, const std::optional<Rect>& given_box,
                                      Point2 c, double r) {
    if (polygon.size() < 3) return false;
    const Rect box = given_box ? *given_box : get_polygon_bounds(polygon);
    if (!(box.x_min <= c.x - r && box.y_min <= c.y - r && c.x + r <= box.x_max && c.y + r <= box.y_max))
        return false;
    if (!is_point_in_polygon(polygon, c.x, c.y)) return false;
    for (std::size_t k = 0; k < polygon.size(); ++k) {
        const Point2 v = polygon[k], w = polygon[k + 1 == polygon.size() ? 0 : k + 1];
        // An edge whose box is farther than r from c along x or y cannot come closer than r. The slack
        // covers the rounding of the projected point below, so skipping such an edge never changes the
        // answer; non-finite coordinates make the slack infinite or NaN and skip nothing.
        const double gap = std::max(std::max(std::min(v.x, w.x) - c.x, c.x - std::max(v.x, w.x)),
                                    std::max(std::min(v.y, w.y) - c.y, c.y - std::max(v.y, w.y)));
        const double slack = 1e-9 * (r + std::abs(c.x) + std::abs(c.y) + std::abs(v.x) + std::abs(v.y) +
                                     std::abs(w.x) + std::abs(w.y));
        if (gap > r + slack) continue;
        const Point2 d = sub(w, v);
        const double len = std::hypot(d.x, d.y);
        Point2 q = v;
        if (!(len < k_point_tolerance)) {
            double s = ((c.x - v.x) * d.x + (c.y - v.y) * d.y) / len;
            if (!(s >= 0.0)) s = 0.0;
            if (s > len) s = len;
            q = add(v, mul(d, s / len));
        }
        if (r > std::hypot(c.x - q.x, c.y - q.y)) return false;
    }
    return true;
}

}  // namespace kelvane::geo::shape::polygon
