#include "geo/algo/polylabel.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <queue>
#include <vector>

#include "geo/shape/polygon/bounds.hpp"
#include "geo/shape/polygon/measures.hpp"
#include "geo/shape/polygon/point_in_polygon.hpp"

namespace kelvane::geo::algo::polylabel {
namespace {

namespace poly = shape::polygon;

// Distance from p to the segment a-b; a segment shorter than 1e-6 counts as its start point.
double edge_distance_sq(Point2 p, Point2 a, Point2 b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len_sq = dx * dx + dy * dy;
    double qx = a.x, qy = a.y;
    if (!(len_sq < k_point_tolerance * k_point_tolerance)) {
        const double t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len_sq, 0.0, 1.0);
        qx = a.x + t * dx;
        qy = a.y + t * dy;
    }
    const double ex = p.x - qx, ey = p.y - qy;
    return ex * ex + ey * ey;
}

double ring_distance_sq(Point2 p, std::span<const Point2> ring) {
    double best = std::numeric_limits<double>::infinity();
    const std::size_t n = ring.size();
    for (std::size_t i = 0; i < n; ++i) best = std::min(best, edge_distance_sq(p, ring[i], ring[i + 1 == n ? 0 : i + 1]));
    return best;
}

struct Cell {
    double x, y, radius, distance;
    double priority() const { return distance + radius; }
};

struct ByPriority {
    // The total order of doubles (priorities are never NaN: such cells are not queued).
    bool operator()(const Cell& a, const Cell& b) const { return a.priority() < b.priority(); }
};

// Cells per axis of the starting grid: the larger side holds 16, so 17 steps always leave the box even
// when adding the step no longer moves a large coordinate.
constexpr int k_max_grid_steps = 17;
// The queue never holds more cells than this (2 GiB of cells): a precision far below the shape's
// features along a long ridge of equal clearance would otherwise fill memory.
constexpr std::size_t k_max_cells = std::size_t{1} << 26;

}  // namespace

double signed_distance(std::span<const Point2> shell, std::span<const Polygon> holes, Point2 p) {
    if (!poly::is_point_in_polygon(shell, p.x, p.y)) {
        const double d = shell.size() >= 2 ? std::sqrt(edge_distance_sq(p, shell[0], shell[1])) : 0.0;
        return -std::max(d, 1.0);
    }
    for (const Polygon& h : holes)
        if (poly::is_point_in_polygon(h, p.x, p.y)) return -std::sqrt(ring_distance_sq(p, h));
    double best = ring_distance_sq(p, shell);
    for (const Polygon& h : holes)
        if (!h.empty()) best = std::min(best, ring_distance_sq(p, h));
    return std::sqrt(best);
}

std::optional<Point2> get_polylabel(std::span<const Point2> shell, std::span<const Polygon> holes, double precision) {
    if (shell.size() < 3) return std::nullopt;
    const Rect box = poly::get_polygon_bounds(shell);
    const double width = box.x_max - box.x_min, height = box.y_max - box.y_min;
    if (!(width > 0.0) || !(height > 0.0) || !std::isfinite(width) || !std::isfinite(height)) return std::nullopt;
    const double g = 0.0625 * std::max(width, height);
    const double r0 = g / std::sqrt(2.0);
    // Refinement ends once a cell's radius falls below the precision: a floor keeps that reachable and
    // keeps child centres apart in the coordinates' own resolution (4500 ulps and more).
    const double magnitude = std::max({std::abs(box.x_min), std::abs(box.x_max), std::abs(box.y_min), std::abs(box.y_max)});
    const double floor = std::max(1e-9 * std::max(width, height), 1e-12 * magnitude);
    if (!(precision > floor)) precision = floor;

    // Row and column centres; a side at most g/2 long has none, and then its middle stands in.
    auto centres = [g](double lo, double hi) {
        std::vector<double> out;
        double v = lo + g / 2;
        for (int k = 0; k < k_max_grid_steps && v < hi; ++k, v += g) out.push_back(v);
        if (out.empty()) out.push_back((lo + hi) / 2);
        return out;
    };
    const std::vector<double> ys = centres(box.y_min, box.y_max), xs = centres(box.x_min, box.x_max);

    std::priority_queue<Cell, std::vector<Cell>, ByPriority> queue;
    for (const double y : ys)
        for (const double x : xs) {
            const double d = signed_distance(shell, holes, {x, y});
            if (d >= 0.0) queue.push({x, y, r0, d});
        }
    while (!queue.empty()) {
        const Cell cell = queue.top();
        queue.pop();
        if (precision > cell.radius) return Point2{cell.x, cell.y};
        const double u = cell.radius / 2, c = u / std::sqrt(2.0);
        const Point2 kids[4] = {{cell.x - c, cell.y - c}, {cell.x - c, cell.y + c}, {cell.x + c, cell.y - c},
                                {cell.x + c, cell.y + c}};
        for (const Point2 k : kids) {
            const double d = signed_distance(shell, holes, k);
            if (!(u + d >= 0.0)) continue;
            if (queue.size() >= k_max_cells) throw std::bad_alloc();
            queue.push({k.x, k.y, u, d});
        }
    }
    return std::nullopt;
}

std::optional<std::pair<Point2, double>> find_largest_circle(std::span<const Point2> shell,
                                                             std::span<const Polygon> holes, double precision) {
    const auto centre = get_polylabel(shell, holes, precision);
    if (!centre) return std::nullopt;
    double d2 = std::numeric_limits<double>::max();
    if (const auto c = poly::get_polygon_closest_point(shell, centre->x, centre->y)) d2 = std::min(d2, c->distance_sq);
    for (const Polygon& h : holes)
        if (const auto c = poly::get_polygon_closest_point(h, centre->x, centre->y)) d2 = std::min(d2, c->distance_sq);
    return std::pair{*centre, std::sqrt(d2)};
}

}  // namespace kelvane::geo::algo::polylabel
