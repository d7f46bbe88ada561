// The point index of travel optimisation.
#include <algorithm>
#include <limits>

#include "ops/transform/optimize/detail.hpp"

namespace kelvane::ops::transform::optimize_detail {
namespace {

constexpr std::size_t k_leaf = 32;
constexpr std::size_t gone = std::numeric_limits<std::size_t>::max();

}  // namespace

PointIndex::PointIndex(std::span<const geo::Point2> points) {
    const std::size_t n = points.size();
    if (n == 0) return;
    std::vector<Item> items;
    items.reserve(n);
    for (std::size_t i = 0; i < n; ++i) items.push_back({points[i].x, points[i].y, i});
    nodes_.reserve(2 * (n / (k_leaf / 2)) + 2);
    xs_.resize(n);
    ys_.resize(n);
    ids_.resize(n);
    slots_.resize(n);
    build(items, 0, n, 0);
}

PointIndex::PointIndex(const std::vector<SegmentPoint>& points)
    : PointIndex([&] {
          std::vector<geo::Point2> at;
          at.reserve(points.size());
          for (const SegmentPoint& p : points) at.push_back(p.position);
          return at;
      }()) {}

// The node over tree positions [lo, hi) and, below it, its children (depth about log2 of n / 32).  A leaf
// lays its items out by tree position.
std::size_t PointIndex::build(std::vector<Item>& items, std::size_t lo, std::size_t hi, std::size_t parent) {
    const std::size_t self = nodes_.size();
    Node node{items[lo].x, items[lo].y, items[lo].x, items[lo].y, lo, hi, 0, parent, 1};
    for (std::size_t t = lo + 1; t < hi; ++t) {
        node.x0 = std::min(node.x0, items[t].x);
        node.y0 = std::min(node.y0, items[t].y);
        node.x1 = std::max(node.x1, items[t].x);
        node.y1 = std::max(node.y1, items[t].y);
    }
    nodes_.push_back(node);
    if (hi - lo <= k_leaf) {
        for (std::size_t t = lo; t < hi; ++t) {
            xs_[t] = items[t].x;
            ys_[t] = items[t].y;
            ids_[t] = items[t].id;
            slots_[items[t].id] = {t, self};
        }
        return self;
    }
    const std::size_t mid = lo + (hi - lo) / 2;
    const auto at = [&](std::size_t t) { return items.begin() + static_cast<std::ptrdiff_t>(t); };
    if (node.x1 - node.x0 >= node.y1 - node.y0)
        std::nth_element(at(lo), at(mid), at(hi), [](const Item& a, const Item& b) { return a.x < b.x; });
    else
        std::nth_element(at(lo), at(mid), at(hi), [](const Item& a, const Item& b) { return a.y < b.y; });
    build(items, lo, mid, self);
    const std::size_t right = build(items, mid, hi, self);
    nodes_[self].right = right;
    nodes_[self].present = 2;
    return self;
}

void PointIndex::remove(std::size_t id) {
    const auto [t, leaf] = slots_[id];
    if (t == gone) return;
    slots_[id].at = gone;
    // The leaf's last present point fills the place.
    const std::size_t last = --nodes_[leaf].hi;
    if (t != last) {
        xs_[t] = xs_[last];
        ys_[t] = ys_[last];
        ids_[t] = ids_[last];
        slots_[ids_[t]].at = t;
    }
    if (last > nodes_[leaf].lo) return;
    // An emptied node takes one child from its parent's count, up to the first node still holding one.
    for (std::size_t n = leaf; --nodes_[n].present == 0 && n != 0;) n = nodes_[n].parent;
}

std::optional<std::size_t> PointIndex::nearest(geo::Point2 q) {
    if (nodes_.empty() || nodes_[0].present == 0) return std::nullopt;
    // No greater than the squared distance from q to any point of the box as computed below: the
    // rounded differences and their squares only grow with the true ones.
    const auto box_distance_sq = [q](const Node& b) {
        const double dx = std::max({b.x0 - q.x, 0.0, q.x - b.x1});
        const double dy = std::max({b.y0 - q.y, 0.0, q.y - b.y1});
        return dx * dx + dy * dy;
    };
    // No point yet: an id above every id and an infinite distance, which the first point measured
    // beats or, overflowing to infinity itself, ties with a lower id.
    std::size_t best = gone;
    double best_d = std::numeric_limits<double>::infinity();
    // A node is entered unless it lies strictly farther than the best point so far: one at the same
    // distance may hold an equally near point listed earlier.
    stack_.clear();
    stack_.emplace_back(0, box_distance_sq(nodes_[0]));
    while (!stack_.empty()) {
        const auto [n, d] = stack_.back();
        stack_.pop_back();
        if (d > best_d) continue;
        const Node& node = nodes_[n];
        if (node.right == 0) {
            for (std::size_t t = node.lo; t < node.hi; ++t) {
                const double dx = xs_[t] - q.x, dy = ys_[t] - q.y;
                const double dt = dx * dx + dy * dy;
                if (dt < best_d || (dt == best_d && ids_[t] < best)) {
                    best = ids_[t];
                    best_d = dt;
                }
            }
            continue;
        }
        // The nearer child is searched first: pushed last.
        const std::size_t a = n + 1, b = node.right;
        const double da = nodes_[a].present ? box_distance_sq(nodes_[a]) : -1;
        const double db = nodes_[b].present ? box_distance_sq(nodes_[b]) : -1;
        const auto push = [&](std::size_t c, double dc) {
            if (dc >= 0 && !(dc > best_d)) stack_.emplace_back(c, dc);
        };
        if (da <= db) {
            push(b, db);
            push(a, da);
        } else {
            push(a, da);
            push(b, db);
        }
    }
    return best;
}

}  // namespace kelvane::ops::transform::optimize_detail
