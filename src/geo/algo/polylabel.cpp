#include "geo/algo/polylabel.hpp"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <limits>
#include <new>
#include <queue>
#include <vector>

#include "geo/shape/polygon/bounds.hpp"
#include "geo/shape/polygon/measures.hpp"
#include "geo/shape/polygon/point_in_polygon.hpp"
#include "geo/shape/polygon/prepared_ring.hpp"
#include "lib/numeric.hpp"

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

// One ring of the shape prepared for many queries with the same answers as the plain scans:
// - containment: PreparedRing (the ring's box, then only the edges whose y-range holds the query's y);
// - edge distance: boxes over runs of consecutive edges, in levels of four; a box farther than the
//   best distance so far (with a slack far above the rounding of the edge projection) holds no edge
//   that could be nearer, so the minimum is that of the full scan.
// A ring with a non-finite coordinate keeps the plain scans.
class IndexedRing {
public:
    explicit IndexedRing(std::span<const Point2> ring) : ring_(ring), inside_(ring, k_edges_per_bucket) {
        const std::size_t m = ring.size();
        for (const Point2& p : ring) {
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
            scale_ = std::max({scale_, std::abs(p.x), std::abs(p.y)});
        }
        indexed_ = true;
        if (m == 0) return;
        // Distance boxes: level 0 over runs of k_fan edges, each further level over k_fan boxes below.
        std::vector<Rect> level;
        level.reserve((m + k_fan - 1) / k_fan);
        for (std::size_t i = 0; i < m; i += k_fan) {
            Rect r{ring[i].x, ring[i].y, ring[i].x, ring[i].y};
            for (std::size_t k = i; k < std::min(m, i + k_fan); ++k) grow(r, ring[k + 1 == m ? 0 : k + 1]), grow(r, ring[k]);
            level.push_back(r);
        }
        box_ = level.front();
        for (const Rect& r : level) grow(box_, r);
        levels_.push_back(std::move(level));
        while (levels_.back().size() > k_fan) {  // the top level holds at most k_fan boxes
            const std::vector<Rect>& below = levels_.back();
            std::vector<Rect> up;
            for (std::size_t i = 0; i < below.size(); i += k_fan) {
                Rect r = below[i];
                for (std::size_t k = i + 1; k < std::min(below.size(), i + k_fan); ++k) grow(r, below[k]);
                up.push_back(r);
            }
            levels_.push_back(std::move(up));
        }
    }

    bool contains(Point2 q) const { return inside_.contains(q); }

    // The least squared edge distance below `best` (which it lowers), else `best` unchanged.
    void nearest(Point2 q, double& best) const {
        if (ring_.empty()) return;
        if (!indexed_) {
            best = std::min(best, ring_distance_sq(q, ring_));
            return;
        }
        const double slack = 1e-12 * std::max({scale_, std::abs(q.x), std::abs(q.y), 1.0});
        // A ring whose box lies beyond reach holds no box within it (each lies inside the ring's box, so
        // no nearer): the search below would open none.
        const double reach = std::sqrt(best) + slack;
        if (gap_sq(box_, q) > reach * reach) return;
        visit(q, levels_.size() - 1, 0, best, slack);
    }

private:
    static constexpr std::size_t k_fan = 4;
    // A search asks few containment questions (hundreds of cells), so the ring's y-buckets are coarse.
    static constexpr std::size_t k_edges_per_bucket = 8;

    static void grow(Rect& r, Point2 p) {
        r.x_min = std::min(r.x_min, p.x);
        r.y_min = std::min(r.y_min, p.y);
        r.x_max = std::max(r.x_max, p.x);
        r.y_max = std::max(r.y_max, p.y);
    }
    static void grow(Rect& r, const Rect& o) {
        grow(r, Point2{o.x_min, o.y_min});
        grow(r, Point2{o.x_max, o.y_max});
    }
    static double gap_sq(const Rect& r, Point2 q) {
        const double dx = std::max({r.x_min - q.x, 0.0, q.x - r.x_max});
        const double dy = std::max({r.y_min - q.y, 0.0, q.y - r.y_max});
        return dx * dx + dy * dy;
    }
    // The boxes below box i of level L + 1 (all of the top level), nearest first, each skipped once
    // it lies beyond the best distance found so far.
    void visit(Point2 q, std::size_t level, std::size_t i, double& best, double slack) const {
        const std::vector<Rect>& boxes = levels_[level];
        const bool top = level + 1 == levels_.size();
        const std::size_t begin = top ? 0 : i * k_fan;
        const std::size_t end = top ? boxes.size() : std::min(boxes.size(), (i + 1) * k_fan);
        std::pair<double, std::size_t> order[k_fan];
        std::size_t n = 0;
        double seen = std::numeric_limits<double>::quiet_NaN(), reach_sq = 0.0;
        for (std::size_t j = begin; j < end; ++j) {
            // Insertion into the short sorted list.
            std::pair<double, std::size_t> item{gap_sq(boxes[j], q), j};
            std::size_t at = n++;
            for (; at > 0 && item < order[at - 1]; --at) order[at] = order[at - 1];
            order[at] = item;
        }
        for (std::size_t o = 0; o < n; ++o) {
            if (best != seen) {
                seen = best;
                const double reach = std::sqrt(best) + slack;
                reach_sq = reach * reach;
            }
            if (order[o].first > reach_sq) break;  // sorted: the rest lie farther still
            const std::size_t j = order[o].second;
            if (level > 0) {
                visit(q, level - 1, j, best, slack);
                continue;
            }
            const std::size_t m = ring_.size();
            for (std::size_t k = j * k_fan; k < std::min(m, (j + 1) * k_fan); ++k)
                best = std::min(best, edge_distance_sq(q, ring_[k], ring_[k + 1 == m ? 0 : k + 1]));
        }
    }

    std::span<const Point2> ring_;
    bool indexed_ = false;
    poly::PreparedRing inside_;
    double scale_ = 0.0;
    Rect box_{};  // of all edges (indexed rings)
    std::vector<std::vector<Rect>> levels_;
};

// The shell and holes prepared once for the many signed distances of one search.
class Shape {
public:
    Shape(std::span<const Point2> shell, std::span<const Polygon> holes) : shell_(shell), first_(shell) {
        holes_.reserve(holes.size());
        for (const Polygon& h : holes) holes_.emplace_back(h);
    }
    // signed_distance with the prepared rings.  `bound`, when given, is at least the distance to the
    // nearest edge for a point in the material: the edge boxes beyond it are not opened.
    double signed_distance(Point2 p, double bound = std::numeric_limits<double>::infinity()) const {
        if (!first_.contains(p)) {
            const double d = shell_.size() >= 2 ? std::sqrt(edge_distance_sq(p, shell_[0], shell_[1])) : 0.0;
            return -std::max(d, 1.0);
        }
        for (const IndexedRing& h : holes_)
            if (h.contains(p)) {
                double best = std::numeric_limits<double>::infinity();
                h.nearest(p, best);
                return -std::sqrt(best);
            }
        double best = bound * bound;
        first_.nearest(p, best);
        for (const IndexedRing& h : holes_) h.nearest(p, best);
        return std::sqrt(best);
    }

private:
    std::span<const Point2> shell_;
    IndexedRing first_;
    std::vector<IndexedRing> holes_;
};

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

    const Shape shape(shell, holes);
    std::priority_queue<Cell, std::vector<Cell>, ByPriority> queue;
    for (const double y : ys)
        for (const double x : xs) {
            const double d = shape.signed_distance({x, y});
            if (d >= 0.0) queue.push({x, y, r0, d});
        }
    while (!queue.empty()) {
        const Cell cell = queue.top();
        queue.pop();
        if (precision > cell.radius) return Point2{cell.x, cell.y};
        const double u = cell.radius / 2, c = u / std::sqrt(2.0);
        // A child lies u from the centre, so its clearance is at most the parent's plus u (the
        // parent's nearest boundary point is that close); the margin covers the rounding.  A parent
        // outside the material (a cheap negative value outside the shell) bounds nothing.
        const double bound = cell.distance >= 0.0 ? (cell.distance + u) * (1 + 1e-6) + 1e-9 * (1 + magnitude)
                                                  : std::numeric_limits<double>::infinity();
        const Point2 kids[4] = {{cell.x - c, cell.y - c}, {cell.x - c, cell.y + c}, {cell.x + c, cell.y - c},
                                {cell.x + c, cell.y + c}};
        for (const Point2 k : kids) {
            const double d = shape.signed_distance(k, bound);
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
