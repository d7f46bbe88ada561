// The point index of travel optimisation.
#include <algorithm>
#include <bit>
#include <limits>

#include "ops/transform/optimize/detail.hpp"

namespace kelvane::ops::transform::optimize_detail {
namespace {

constexpr std::size_t k_leaf = 32;  // a leaf's points are the bits of one 32-bit word

}  // namespace

PointIndex::PointIndex(std::span<const geo::Point2> points) {
    const std::size_t n = points.size();
    if (n == 0) return;
    items_.reserve(n);
    for (std::size_t i = 0; i < n; ++i) items_.push_back({points[i].x, points[i].y, i});
    const std::size_t nodes = 2 * (n / (k_leaf / 2)) + 2;
    for (auto* v : {&right_, &parent_}) v->reserve(nodes);
    boxes_.reserve(nodes);
    live_.reserve(nodes);
    spans_.reserve(nodes);
    slots_.resize(n);
    build(0, n, 0);
}

PointIndex::PointIndex(const std::vector<SegmentPoint>& points)
    : PointIndex([&] {
          std::vector<geo::Point2> at;
          at.reserve(points.size());
          for (const SegmentPoint& p : points) at.push_back(p.position);
          return at;
      }()) {}

// The node over tree positions [lo, hi) and, below it, its children (depth about log2 of n / 32).  A leaf
// lays its items out by tree position.  Gives the node's box through `box`.
std::size_t PointIndex::build(std::size_t lo, std::size_t hi, std::size_t parent) {
    std::vector<Item>& items = items_;
    const std::size_t self = right_.size();
    double x0 = items[lo].x, y0 = items[lo].y, x1 = items[lo].x, y1 = items[lo].y;
    for (std::size_t t = lo + 1; t < hi; ++t) {
        x0 = std::min(x0, items[t].x);
        y0 = std::min(y0, items[t].y);
        x1 = std::max(x1, items[t].x);
        y1 = std::max(y1, items[t].y);
    }
    right_.push_back(0);
    parent_.push_back(parent);
    boxes_.emplace_back();
    live_.push_back(0);
    spans_.push_back({lo, gone, 0});
    if (self == 0) {
        root_box_[0] = x0, root_box_[1] = y0, root_box_[2] = x1, root_box_[3] = y1;
        root_live_ = true;
    } else {
        // The parent's slot for this child: left when the parent is the node just before.
        const int side = self == parent + 1 ? 0 : 1;
        Boxes& b = boxes_[parent];
        b.x0[side] = x0, b.y0[side] = y0, b.x1[side] = x1, b.y1[side] = y1;
    }
    if (hi - lo <= k_leaf) {
        for (std::size_t t = lo; t < hi; ++t) {
            slots_[items[t].id] = {t, self};
            spans_[self].first = std::min(spans_[self].first, items[t].id);
            spans_[self].present |= std::uint32_t{1} << (t - lo);
        }
        return self;
    }
    const std::size_t mid = lo + (hi - lo) / 2;
    const auto at = [&](std::size_t t) { return items.begin() + static_cast<std::ptrdiff_t>(t); };
    if (x1 - x0 >= y1 - y0)
        std::nth_element(at(lo), at(mid), at(hi), [](const Item& a, const Item& b) { return a.x < b.x; });
    else
        std::nth_element(at(lo), at(mid), at(hi), [](const Item& a, const Item& b) { return a.y < b.y; });
    build(lo, mid, self);
    const std::size_t right = build(mid, hi, self);
    right_[self] = right;
    live_[self] = 3;
    spans_[self].first = std::min(spans_[self + 1].first, spans_[right].first);
    return self;
}

geo::Point2 PointIndex::take(std::size_t id) {
    const auto [t, leaf] = slots_[id];
    const geo::Point2 at{items_[t].x, items_[t].y};
    slots_[id].at = gone;
    Span& span = spans_[leaf];
    span.present &= ~(std::uint32_t{1} << (t - span.lo));
    if (span.first == id) {
        // It was the leaf's lowest: the new lowest goes up as far as it lowers a node's.
        std::size_t first = gone;
        for (std::uint32_t m = span.present; m; m &= m - 1)
            first = std::min(first, items_[span.lo + static_cast<std::size_t>(std::countr_zero(m))].id);
        span.first = first;
        for (std::size_t n = leaf; n != 0;) {
            const std::size_t p = parent_[n];
            const std::size_t up = std::min(spans_[p + 1].first, spans_[right_[p]].first);
            if (up == spans_[p].first) break;
            spans_[p].first = up;
            n = p;
        }
    }
    if (span.present) return at;
    // An emptied node clears its bit in its parent, up to the first node still holding a point.
    for (std::size_t n = leaf;;) {
        if (n == 0) {
            root_live_ = false;
            return at;
        }
        const std::size_t p = parent_[n];
        live_[p] &= static_cast<std::uint8_t>(n == p + 1 ? 2 : 1);
        if (live_[p]) return at;
        n = p;
    }
}

std::optional<std::size_t> PointIndex::nearest(geo::Point2 q) {
    if (!root_live_) return std::nullopt;
    // No greater than the squared distance from q to any point of the box as computed below: the
    // rounded differences and their squares only grow with the true ones.
    const auto box_distance_sq = [q](double x0, double y0, double x1, double y1) {
        const double dx = std::max({x0 - q.x, 0.0, q.x - x1});
        const double dy = std::max({y0 - q.y, 0.0, q.y - y1});
        return dx * dx + dy * dy;
    };
    // No point yet: an id above every id and an infinite distance, which the first point measured
    // beats or, overflowing to infinity itself, ties with a lower id.
    std::size_t best = gone;
    double best_d = std::numeric_limits<double>::infinity();
    // A node is entered unless it lies strictly farther than the best point so far, or as far with
    // nothing listed before the best point: one at the same distance may hold an earlier one.
    const auto beaten = [&](double d, std::size_t node) {
        return d > best_d || (d == best_d && spans_[node].first >= best);
    };
    stack_.clear();
    stack_.emplace_back(0, box_distance_sq(root_box_[0], root_box_[1], root_box_[2], root_box_[3]));
    while (!stack_.empty()) {
        const auto [n, d] = stack_.back();
        stack_.pop_back();
        if (beaten(d, n)) continue;
        if (right_[n] == 0) {
            const Span& span = spans_[n];
            for (std::uint32_t m = span.present; m; m &= m - 1) {
                const Item& p = items_[span.lo + static_cast<std::size_t>(std::countr_zero(m))];
                const double dx = p.x - q.x, dy = p.y - q.y;
                const double dt = dx * dx + dy * dy;
                if (dt < best_d || (dt == best_d && p.id < best)) {
                    best = p.id;
                    best_d = dt;
                }
            }
            continue;
        }
        // The nearer child is searched first: pushed last.
        const Boxes& b = boxes_[n];
        const std::uint8_t live = live_[n];
        const double da = (live & 1) ? box_distance_sq(b.x0[0], b.y0[0], b.x1[0], b.y1[0]) : -1;
        const double db = (live & 2) ? box_distance_sq(b.x0[1], b.y0[1], b.x1[1], b.y1[1]) : -1;
        const auto push = [&](std::size_t c, double dc) {
            if (dc >= 0 && !beaten(dc, c)) stack_.emplace_back(c, dc);
        };
        if (da <= db) {
            push(right_[n], db);
            push(n + 1, da);
        } else {
            push(n + 1, da);
            push(right_[n], db);
        }
    }
    if (best == gone) return std::nullopt;  // not reached: a present point is always measured
    return best;
}

}  // namespace kelvane::ops::transform::optimize_detail
