/*
 * Routes between two points by A* over a grid of square cells, moving to any of the eight
 * neighbours. The grid is sized from the free-space box, cells are marked blocked by testing their
 * centres, and both end points snap to free cells before the search starts. Cells are passed
 * around as row-major indices, which address the parallel arrays of blocked flags, closed flags,
 * costs and predecessors. The route is read backwards from the goal through the predecessors.
 */
#include "geo/algo/astar.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <queue>

#include "geo/shape/polygon/bounds.hpp"
#include "geo/shape/polygon/offset.hpp"
#include "geo/shape/polygon/point_in_polygon.hpp"
#include "lib/memory.hpp"
#include "lib/numeric.hpp"
#include "prof/prof.hpp"

namespace kelvane::geo::algo::astar {
namespace {

namespace poly = ::kelvane::geo::shape::polygon;

constexpr double k_sqrt2 = 1.4142135623730951;
// Ring 9 is the outermost one tried, so a snap looks at no more than 19 x 19 = 361 cells.
constexpr int k_snap_rings = 9;
// Bytes held per cell: blocked and closed flags, g, predecessor.
constexpr std::uint64_t k_bytes_per_cell = 2 + sizeof(double) + sizeof(std::int64_t);

struct Step {
    int dc, dr;
    double factor;
};
constexpr Step k_neighbours[8] = {{-1, -1, k_sqrt2}, {0, -1, 1.0}, {1, -1, k_sqrt2}, {-1, 0, 1.0},
                                  {1, 0, 1.0},       {-1, 1, k_sqrt2}, {0, 1, 1.0},  {1, 1, k_sqrt2}};

// IEEE 754 totalOrder of doubles as a signed integer key.
std::int64_t total_order_key(double v) {
    auto k = std::bit_cast<std::int64_t>(v);
    // For a negative value the shift gives all ones, so every bit but the sign is flipped and
    // larger magnitudes sort lower: -2.0 comes before -1.0. Non-negative values keep their bits,
    // which already sort correctly as integers.
    return k ^ ((k >> 63) & std::numeric_limits<std::int64_t>::max());
}

struct Grid {
    Point2 origin;
    double cell = 1;
    std::int64_t nx = 0, ny = 0;

    Point2 centre(std::int64_t col, std::int64_t row) const {
        return {origin.x + (static_cast<double>(col) + 0.5) * cell, origin.y + (static_cast<double>(row) + 0.5) * cell};
    }
    std::uint64_t index(std::int64_t col, std::int64_t row) const {
        // With nx = 10, column 3 of row 2 is 2 * 10 + 3 = 23; find_path recovers the pair as 23 %
        // 10 and 23 / 10.
        return static_cast<std::uint64_t>(row) * static_cast<std::uint64_t>(nx) + static_cast<std::uint64_t>(col);
    }
    bool inside(std::int64_t col, std::int64_t row) const { return col >= 0 && row >= 0 && col < nx && row < ny; }
    // Columns (or rows) whose centres can fall in [lo, hi] along one axis, clamped to the grid; the
    // containment test on each centre decides, so the range only has to be wide enough.
    std::pair<std::int64_t, std::int64_t> span(double lo, double hi, double o, std::int64_t n) const {
        // Inverts the centre formula and widens by one cell at each end against rounding. With o =
        // 0, cell = 1, lo = 2.2 and hi = 4.7 this gives 0 to 6, while only the centres of 2, 3 and
        // 4 lie in the range.
        const auto first = saturating_cast<std::int64_t>(std::floor((lo - o) / cell - 0.5)) - 1;
        const auto last = saturating_cast<std::int64_t>(std::ceil((hi - o) / cell - 0.5)) + 1;
        // An interval wholly off the grid leaves first above last, so the caller's loop does not
        // run.
        return {std::max<std::int64_t>(first, 0), std::min<std::int64_t>(last, n - 1)};
    }
};

// Calls f(col, row) for every cell whose centre a polygon's box can hold.
template <class F>
void for_cells_in_box(const Grid& g, std::span<const Point2> polygon, F&& f) {
    if (polygon.size() < 3) return;
    const Rect b = poly::get_polygon_bounds(polygon);
    const auto [c0, c1] = g.span(b.x_min, b.x_max, g.origin.x, g.nx);
    const auto [r0, r1] = g.span(b.y_min, b.y_max, g.origin.y, g.ny);
    for (std::int64_t r = r0; r <= r1; ++r)
        for (std::int64_t c = c0; c <= c1; ++c) f(c, r);
}

// The first free cell in ring order around the point's own cell, or -1.
std::int64_t snap(const Grid& g, const std::vector<std::uint8_t>& blocked, Point2 p) {
    // Clamped well inside the 64-bit range so that the ring arithmetic cannot overflow.
    constexpr std::int64_t far = std::int64_t{1} << 62;
    const auto col0 = std::clamp(saturating_cast<std::int64_t>((p.x - g.origin.x) / g.cell), -far, far);
    const auto row0 = std::clamp(saturating_cast<std::int64_t>((p.y - g.origin.y) / g.cell), -far, far);
    auto free_at = [&](std::int64_t c, std::int64_t r) { return g.inside(c, r) && !blocked[g.index(c, r)]; };
    for (std::int64_t k = 0; k <= k_snap_rings; ++k) {
        for (std::int64_t r = row0 - k; r <= row0 + k; ++r) {
            // The ring's first and last rows are scanned in full and the rows between only at
            // their two end columns, so ring 1 tests 3 + 2 + 3 = 8 cells. Within a ring the lowest
            // row wins, then the lowest column, not the cell nearest to the point.
            if (r == row0 - k || r == row0 + k) {
                for (std::int64_t c = col0 - k; c <= col0 + k; ++c)
                    if (free_at(c, r)) return static_cast<std::int64_t>(g.index(c, r));
            } else {
                if (free_at(col0 - k, r)) return static_cast<std::int64_t>(g.index(col0 - k, r));
                if (free_at(col0 + k, r)) return static_cast<std::int64_t>(g.index(col0 + k, r));
            }
        }
    }
    return -1;
}

double distance(Point2 a, Point2 b) {
    const double dx = a.x - b.x, dy = a.y - b.y;
    return std::sqrt(dx * dx + dy * dy);
}

}  // namespace

// Starts with every cell blocked, lets the free-space polygons clear cells, then lets the
// obstacles block them again. The order of the two passes matters: an obstacle must win wherever
// it overlaps free space.
std::vector<std::uint8_t> rasterize_blocked(std::span<const Polygon> free_space, std::span<const Polygon> obstacles,
                                            Point2 origin, double cell, std::int64_t nx, std::int64_t ny) {
    Grid g;
    g.origin = origin;
    g.cell = cell;
    g.nx = nx;
    g.ny = ny;
    std::vector<std::uint8_t> blocked(static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny), 1);
    for (const Polygon& p : free_space)
        for_cells_in_box(g, p, [&](std::int64_t c, std::int64_t r) {
            auto& b = blocked[g.index(c, r)];
            // A cell already cleared by an earlier polygon skips the costlier containment test;
            // overlapping polygons therefore act as a union.
            if (b) {
                const Point2 q = g.centre(c, r);
                if (poly::is_point_in_polygon(p, q.x, q.y)) b = 0;
            }
        });
    for (const Polygon& p : obstacles)
        for_cells_in_box(g, p, [&](std::int64_t c, std::int64_t r) {
            auto& b = blocked[g.index(c, r)];
            if (!b) {
                const Point2 q = g.centre(c, r);
                if (poly::is_point_in_polygon(p, q.x, q.y)) b = 1;
            }
        });
    return blocked;
}

std::optional<AStarPath> find_path(std::span<const Polygon> free_space, std::span<const Polygon> obstacles,
                                   Point2 from, Point2 to, double obstacle_margin, double cell_size) {
    KELVANE_PROFILE("kelvane::geo::algo::astar::find_path");
    if (free_space.empty() || cell_size <= 0) return std::nullopt;
    // The added half cell covers the middle of a straight step, which is half a cell from both
    // centres. A margin of 1 with cells of 0.5 gives a radius of 1.25.
    const double radius = obstacle_margin + 0.5 * cell_size;
    const Rect box = poly::get_polygon_group_bounds(free_space);

    Grid g;
    g.cell = cell_size;
    g.origin = {box.x_min - cell_size, box.y_min - cell_size};
    // The two extra cells match the origin's shift by one cell and leave a rim on each side. A box
    // from 0 to 10 with cells of 2 gives (10 + 4) / 2 = 7 columns centred at -1, 1, up to 11.
    const auto nx = saturating_cast<std::uint64_t>(std::ceil((box.x_max - box.x_min + 2 * cell_size) / cell_size));
    const auto ny = saturating_cast<std::uint64_t>(std::ceil((box.y_max - box.y_min + 2 * cell_size) / cell_size));
    if (nx < 2 || ny < 2) return std::nullopt;
    const auto cells = checked_mul(nx, ny);
    const auto bytes = cells ? checked_mul(*cells, k_bytes_per_cell) : std::nullopt;
    constexpr auto max_side = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Checked before anything is allocated. The sides must also fit a signed 64-bit integer,
    // because cell indices are signed and use -1 for "none".
    if (!bytes || nx > max_side || ny > max_side || !can_afford(*bytes)) throw GridTooLarge(nx, ny);
    g.nx = static_cast<std::int64_t>(nx);
    g.ny = static_cast<std::int64_t>(ny);

    PolygonGroup grown;
    for (const Polygon& o : obstacles)
        for (Polygon& piece : poly::offset_polygon(o, radius, poly::JoinStyle::Round)) grown.push_back(std::move(piece));

    std::vector<std::uint8_t> blocked, closed;
    std::vector<double> cost;
    std::vector<std::int64_t> pred;
    // The estimate above does not guarantee that the allocations succeed, so a failure here is
    // reported as the same exception, with the grid's size.
    try {
        closed.assign(*cells, 0);
        cost.assign(*cells, std::numeric_limits<double>::max());
        pred.assign(*cells, -1);
        blocked = rasterize_blocked(free_space, grown, g.origin, cell_size, g.nx, g.ny);
    } catch (const std::bad_alloc&) {
        throw GridTooLarge(nx, ny);
    }

    const std::int64_t start = snap(g, blocked, from);
    if (start < 0) return std::nullopt;
    const std::int64_t goal = snap(g, blocked, to);
    if (goal < 0) return std::nullopt;
    auto centre_of = [&](std::int64_t i) { return g.centre(i % g.nx, i / g.nx); };

    // Both points snapped to one cell: the route is that single centre, with one visited cell and
    // no length.
    if (start == goal) return AStarPath{{centre_of(start)}, 1, 0.0};

    using Entry = std::pair<std::int64_t, std::int64_t>;  // (totalOrder key of f, cell)
    // std::greater puts the smallest key on top; equal keys fall back to the lower cell index,
    // which keeps the search order repeatable.
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> open;
    cost[static_cast<std::size_t>(start)] = 0;
    open.emplace(total_order_key(distance(centre_of(start), to)), start);
    std::uint64_t visited = 0;
    bool reached = false;
    while (!open.empty()) {
        const std::int64_t cell = open.top().second;
        open.pop();
        // The queue cannot lower a key, so a cell is pushed again whenever its cost falls. Its
        // cheapest entry surfaces first and closes it; later ones are skipped.
        auto& done = closed[static_cast<std::size_t>(cell)];
        if (done) continue;  // a stale copy
        done = 1;
        ++visited;
        // The search stops when the goal is popped, not when it is first pushed, since a cheaper
        // way into it may still be found until then.
        if (cell == goal) {
            reached = true;
            break;
        }
        const std::int64_t col = cell % g.nx, row = cell / g.nx;
        const double here = cost[static_cast<std::size_t>(cell)];
        for (const Step& s : k_neighbours) {
            const std::int64_t c = col + s.dc, r = row + s.dr;
            if (!g.inside(c, r)) continue;
            const auto n = static_cast<std::int64_t>(g.index(c, r));
            const auto ni = static_cast<std::size_t>(n);
            if (blocked[ni] || closed[ni]) continue;
            const double tentative = here + s.factor * cell_size;
            // Strictly less: a route of equal cost neither replaces the predecessor nor adds
            // another queue entry.
            if (tentative < cost[ni]) {
                pred[ni] = cell;
                cost[ni] = tentative;
                // The estimate is the straight distance to the requested point, not to the goal
                // cell's centre. It still never falls by more than a step costs, so apart from
                // rounding a closed cell's cost is final.
                open.emplace(total_order_key(tentative + distance(g.centre(c, r), to)), n);
            }
        }
    }
    if (!reached) return std::nullopt;

    AStarPath path;
    path.visited = visited;
    // The start is closed before its neighbours are examined, so its predecessor stays -1 and ends
    // this walk.
    for (std::int64_t i = goal; i >= 0; i = pred[static_cast<std::size_t>(i)]) path.waypoints.push_back(centre_of(i));
    std::reverse(path.waypoints.begin(), path.waypoints.end());
    for (std::size_t i = 1; i < path.waypoints.size(); ++i)
        path.length += distance(path.waypoints[i - 1], path.waypoints[i]);
    return path;
}

}  // namespace kelvane::geo::algo::astar
