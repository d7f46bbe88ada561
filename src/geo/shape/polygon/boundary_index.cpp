/*
 * Answers nearest-edge and signed-distance queries over a group of rings from structures built
 * once: prepared rings, the chunks of the long rings and a uniform grid of the short rings' edges.
 * The constructor sets indexed_ only after every ring has passed its size and coordinate checks;
 * otherwise queries fall back to the plain scans. closest_point feeds chunks and grid into one
 * running best, so an edge found in one narrows the search in the next. signed_boundary_distance
 * takes its size from closest_point and its sign from the prepared rings.
 */
#include "geo/shape/polygon/boundary_index.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "geo/shape/line.hpp"
#include "geo/shape/polygon/area.hpp"
#include "geo/shape/polygon/cell_shells.hpp"
#include "geo/shape/polygon/measures.hpp"

namespace kelvane::geo::shape::polygon {
namespace {

// Beyond this magnitude a squared distance may overflow: such rings keep the scans.
constexpr double k_max_indexed_coord = 1e100;
// About this many edges to a cell; an edge over more cells than this is tested by every query.
constexpr double k_edges_per_cell = 2.0;
constexpr std::size_t k_max_cells_per_edge = 64;
// Caps thin boxes: one 1e6 by 1 with 200 edges gets cells of side 100, which would ask for 10000
// columns although only 100 cells are wanted.
constexpr std::size_t k_max_cells_per_axis = 4096;

}  // namespace

// Each early return before indexed_ is set leaves it false, so one coordinate out of range
// anywhere sends the whole group to the scans.
BoundaryIndex::BoundaryIndex(std::span<const Polygon> rings, PreparedRingStore* store) : rings_(rings) {
    if (rings.size() >= std::numeric_limits<std::uint32_t>::max()) return;
    double x_min = std::numeric_limits<double>::infinity(), y_min = x_min, x_max = -x_min, y_max = -x_min;
    std::size_t edges = 0, all_edges = 0;
    std::vector<bool> chunked(rings.size(), false);
    for (std::size_t i = 0; i < rings.size(); ++i) {
        const Polygon& r = rings[i];
        if (r.size() >= std::numeric_limits<std::uint32_t>::max()) return;
        if (r.size() < 2) continue;
        for (const Point2& p : r)
            if (!(std::fabs(p.x) <= k_max_indexed_coord && std::fabs(p.y) <= k_max_indexed_coord)) return;  // NaN too
        all_edges += r.size();
        // Long rings stay out of the box, so that they do not stretch the cells that the short
        // rings' edges are sorted into.
        if (r.size() >= k_chunked_ring_vertices) {
            chunked[i] = true;
            continue;
        }
        for (const Point2& p : r) {
            x_min = std::min(x_min, p.x);
            x_max = std::max(x_max, p.x);
            y_min = std::min(y_min, p.y);
            y_max = std::max(y_max, p.y);
        }
        edges += r.size();
    }
    if (all_edges == 0) return;

    prepared_of_.assign(rings.size(), std::numeric_limits<std::uint32_t>::max());
    sign_.assign(rings.size(), -1);
    prepared_.reserve(rings.size());
    for (std::size_t i = 0; i < rings.size(); ++i) {
        if (rings[i].size() < 3) continue;
        prepared_of_[i] = static_cast<std::uint32_t>(prepared_.size());
        const auto in_chunks = [&] {
            return PreparedRing(rings[i], std::make_shared<const ChunkedRing>(rings[i], store ? &store->chunks() : nullptr));
        };
        // Through the store, a long ring asked before is answered with the chunks it had then.
        PreparedRing& prepared = prepared_.emplace_back(store ? store->prepare(rings[i]) : chunked[i] ? in_chunks() : PreparedRing(rings[i]));
        if (chunked[i]) {
            // A store may answer with a ring that has no chunks; it is replaced, because pieces_
            // is filled from them.
            if (!prepared.chunked()) prepared = in_chunks();
            const ChunkedRing& c = *prepared.chunked_ring();
            for (const ChunkedRing::Piece& piece : c.pieces())
                pieces_.push_back({piece.chunk.get(), static_cast<std::uint32_t>(i), piece.first,
                                   static_cast<std::uint32_t>(c.size())});
            scale_ = std::max(scale_, c.scale());
        }
        sign_[i] = signed_area(rings[i]) > 0.0 ? 1 : -1;
    }
    indexed_ = true;
    // With long rings only, the box is still infinite and no grid can be laid; the chunks answer
    // alone.
    if (edges == 0) return;

    grid_ = true;
    const double w = x_max - x_min, h = y_max - y_min;
    const double cells = std::max(1.0, static_cast<double>(edges) / k_edges_per_cell);
    // Square cells are the aim: a 100 by 25 box with 200 edges wants 100 cells, so side is
    // sqrt(2500 / 100) = 5, giving 20 columns and 5 rows. A box flat in one axis is cut along the
    // other only.
    double side = 0;
    if (w > 0 && h > 0) side = std::sqrt(w * h / cells);
    else side = std::max(w, h) / cells;
    const auto count = [&](double extent) {
        if (!(side > 0) || !(extent > 0)) return std::size_t{1};
        return static_cast<std::size_t>(std::clamp(std::ceil(extent / side), 1.0, static_cast<double>(k_max_cells_per_axis)));
    };
    nx_ = count(w);
    ny_ = count(h);
    x0_ = x_min;
    y0_ = y_min;
    // Worked out again from the whole counts so that the cells fill the box; a flat axis gets
    // width 1 to keep its inverse finite.
    cw_ = w > 0 ? w / static_cast<double>(nx_) : 1.0;
    ch_ = h > 0 ? h / static_cast<double>(ny_) : 1.0;
    inv_cw_ = 1.0 / cw_;
    inv_ch_ = 1.0 / ch_;
    scale_ = std::max({scale_, std::fabs(x_min), std::fabs(x_max), std::fabs(y_min), std::fabs(y_max)});
    // Covers the rounding of the cell arithmetic (relative 1e-12 of a cell).
    cell_margin_ = 1e-6 * (cw_ + ch_);

    // Two passes over the edges: counts per cell, then the lists, in (ring, edge) order.
    const std::size_t n_cells = nx_ * ny_;
    // Counts go one slot late so that the running sum turns them into starts: cells holding 2, 0
    // and 1 edges give 0, 2, 0, 1 and then 0, 2, 2, 3, the middle cell's range being empty.
    cell_start_.assign(n_cells + 1, 0);
    const auto for_edges = [&](auto&& f) {
        for (std::size_t i = 0; i < rings.size(); ++i) {
            const Polygon& r = rings[i];
            const std::size_t n = r.size();
            if (n < 2 || chunked[i]) continue;
            for (std::size_t k = 0; k < n; ++k) {
                const Point2 a = r[k], b = r[(k + 1) % n];
                const std::size_t c0 = column(std::min(a.x, b.x)), c1 = column(std::max(a.x, b.x));
                const std::size_t r0 = row(std::min(a.y, b.y)), r1 = row(std::max(a.y, b.y));
                f(Edge{static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(k)}, c0, c1, r0, r1);
            }
        }
    };
    for_edges([&](Edge e, std::size_t c0, std::size_t c1, std::size_t r0, std::size_t r1) {
        if ((c1 - c0 + 1) * (r1 - r0 + 1) > k_max_cells_per_edge) {
            always_.push_back(e);
            return;
        }
        for (std::size_t j = r0; j <= r1; ++j)
            for (std::size_t i = c0; i <= c1; ++i) ++cell_start_[j * nx_ + i + 1];
    });
    for (std::size_t c = 0; c < n_cells; ++c) cell_start_[c + 1] += cell_start_[c];
    cell_edges_.resize(cell_start_[n_cells]);
    std::vector<std::uint32_t> fill(cell_start_.begin(), cell_start_.end() - 1);
    for_edges([&](Edge e, std::size_t c0, std::size_t c1, std::size_t r0, std::size_t r1) {
        // Must match the first pass: these edges were not counted, so writing them would overrun
        // their cells' ranges.
        if ((c1 - c0 + 1) * (r1 - r0 + 1) > k_max_cells_per_edge) return;
        for (std::size_t j = r0; j <= r1; ++j)
            for (std::size_t i = c0; i <= c1; ++i) cell_edges_[fill[j * nx_ + i]++] = e;
    });
}

// Monotone in the coordinate and clamped to the grid, so every point of an edge's box falls in its cells.
std::size_t BoundaryIndex::column(double x) const {
    const double t = (x - x0_) * inv_cw_;
    // The negated test also sends NaN to cell 0, and both ends are settled before the cast, which
    // is undefined for a double outside the integer's range. With x0_ = 0 and 20 columns 5 wide, x
    // = 37 gives 7.4 and column 7, while x = 100 gives 20 and column 19.
    if (!(t >= 1.0)) return 0;
    if (t >= static_cast<double>(nx_ - 1)) return nx_ - 1;
    return static_cast<std::size_t>(t);
}

std::size_t BoundaryIndex::row(double y) const {
    const double t = (y - y0_) * inv_ch_;
    if (!(t >= 1.0)) return 0;
    if (t >= static_cast<double>(ny_ - 1)) return ny_ - 1;
    return static_cast<std::size_t>(t);
}

std::optional<GroupClosestPoint> BoundaryIndex::closest_point(Point2 p, std::size_t* tested) const {
    if (!indexed_ || !(std::fabs(p.x) <= k_max_indexed_coord && std::fabs(p.y) <= k_max_indexed_coord)) {
        if (tested) {
            *tested = 0;
            for (const Polygon& r : rings_) *tested += r.size() < 2 ? 0 : r.size();
        }
        return get_polygons_closest_point(rings_, p.x, p.y);
    }
    std::size_t count = 0;
    // Covers the rounding of the squared distances (relative 1e-15 of the coordinates and the query's).
    const double margin = 1e-9 * (1 + scale_ + std::fabs(p.x) + std::fabs(p.y));
    NearestEdge best;
    // The chunks and the grid (numbered after them) by the squared distance to their boxes: the nearest
    // first, then the others within reach of the best found, nearest first.
    const std::size_t grid = pieces_.size(), n = grid + (grid_ ? 1 : 0);
    const auto to_box = [&](double bx0, double by0, double bx1, double by1) {
        const double dx = std::max({0.0, bx0 - p.x, p.x - bx1}), dy = std::max({0.0, by0 - p.y, p.y - by1});
        return dx * dx + dy * dy;
    };
    const auto gap_of = [&](std::size_t i) {
        if (i == grid)
            return to_box(x0_, y0_, x0_ + static_cast<double>(nx_) * cw_, y0_ + static_cast<double>(ny_) * ch_);
        const Rect& b = pieces_[i].chunk->box();
        return to_box(b.x_min, b.y_min, b.x_max, b.y_max);
    };
    const auto search = [&](std::size_t i) {
        if (i == grid) {
            grid_nearest(p, margin + cell_margin_, best, count);
        } else {
            const Piece& piece = pieces_[i];
            piece.chunk->nearest(p, piece.ring, piece.first, piece.size, margin, best, count);
        }
    };
    // Scratch kept per thread to spare an allocation on each query; the entries in use are
    // rewritten below, so nothing carries over.
    thread_local std::vector<std::pair<double, std::uint32_t>> order;
    order.resize(n);
    std::size_t first = 0;
    for (std::size_t i = 0; i < n; ++i) {
        order[i] = {gap_of(i), static_cast<std::uint32_t>(i)};
        if (order[i].first < order[first].first) first = i;
    }
    search(first);
    // Every box farther than this (squared) holds no edge that could come first.
    const auto reach = [&] {
        const double r = std::sqrt(best.point.distance_sq) + margin;
        return r * r;
    };
    std::size_t kept = 0;
    const double within = reach();
    for (std::size_t i = 0; i < n; ++i)
        if (i != first && order[i].first <= within) order[kept++] = order[i];
    order.resize(kept);
    std::sort(order.begin(), order.end());
    for (const auto& [gap, i] : order) {
        // reach() shrinks as best improves and the gaps are sorted, so the first box too far ends
        // the search. Margin aside, a best distance of 5 keeps squared gaps 4 and 16 and drops 30;
        // if the box at 4 then yields distance 3, 16 exceeds 9 and the loop stops.
        if (gap > reach()) break;
        search(i);
    }
    if (tested) *tested = count;
    if (!best.found) return std::nullopt;
    return GroupClosestPoint{best.point.point, best.point.t, best.point.distance_sq, best.ring};
}

void BoundaryIndex::grid_nearest(Point2 p, double margin, NearestEdge& best, std::size_t& count) const {
    const auto test = [&](Edge e) {
        ++count;
        const Polygon& r = rings_[e.ring];
        best.offer(r[e.edge], r[(e.edge + 1) % r.size()], p, e.ring, e.edge);
    };
    // These edges are in no cell, so the shells would miss them. An edge listed in several cells
    // is counted again in each one visited, so count can exceed the number of edges.
    for (const Edge e : always_) test(e);
    const std::size_t cx = column(p.x), cy = row(p.y);
    const auto visit = [&](std::size_t i, std::size_t j) {
        const std::size_t c = j * nx_ + i;
        for (std::uint32_t k = cell_start_[c]; k < cell_start_[c + 1]; ++k) test(cell_edges_[k]);
    };
    visit_cell_shells(nx_, ny_, cx, cy, x0_, y0_, cw_, ch_, p, visit, [&](double gap_sq) {
        // Empty cells give no ground to stop: until an edge is found, the shells keep widening.
        if (!best.found) return false;
        const double within = std::sqrt(best.point.distance_sq) + margin;
        return gap_sq > within * within;
    });
}

// The sign comes from summing sign_ over the rings that contain p: inside one positive ring the
// sum is 1 and the distance negative; inside a negative ring nested in it the sum is 0 and the
// distance positive. Rings of two points add nothing to the sum, yet their edges still count for
// the distance.
double BoundaryIndex::signed_boundary_distance(Point2 p) const {
    if (!indexed_) return get_signed_boundary_distance(p, rings_);
    long long winding = 0;
    for (std::size_t i = 0; i < rings_.size(); ++i) {
        const std::uint32_t k = prepared_of_[i];
        if (k == std::numeric_limits<std::uint32_t>::max() || !prepared_[k].contains(p)) continue;
        winding += sign_[i];
    }
    const auto c = closest_point(p);
    const double d = c ? std::sqrt(c->distance_sq) : std::numeric_limits<double>::max();
    return winding > 0 ? -d : d;
}

}  // namespace kelvane::geo::shape::polygon
