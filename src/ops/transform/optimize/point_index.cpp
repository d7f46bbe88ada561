// The point index of travel optimisation.
#include <algorithm>
#include <limits>

#include "ops/transform/optimize/detail.hpp"

namespace kelvane::ops::transform::optimize_detail {
namespace {

constexpr std::size_t k_leaf = 8;

}  // namespace

PointIndex::PointIndex(const std::vector<SegmentPoint>& points) {
    const std::size_t n = points.size();
    points_.reserve(n);
    for (std::size_t i = 0; i < n; ++i) points_.push_back({points[i].position.x, points[i].position.y, i});
    if (n == 0) return;
    nodes_.reserve(2 * (n / k_leaf) + 2);
    build(0, n, 0);
    slots_.resize(n);
    for (std::size_t k = 0; k < nodes_.size(); ++k)
        if (nodes_[k].right == 0)
            for (std::size_t t = nodes_[k].lo; t < nodes_[k].hi; ++t) slots_[points_[t].id] = {t, k};
    present_.assign(n, 1);
}

// The node over tree positions [lo, hi) and, below it, its children (depth about log2 of n / 8).
std::size_t PointIndex::build(std::size_t lo, std::size_t hi, std::size_t parent) {
    const std::size_t self = nodes_.size();
    Node node{points_[lo].x, points_[lo].y, points_[lo].x, points_[lo].y, lo, hi, 0, parent, hi - lo};
    for (std::size_t t = lo + 1; t < hi; ++t) {
        node.x0 = std::min(node.x0, points_[t].x);
        node.y0 = std::min(node.y0, points_[t].y);
        node.x1 = std::max(node.x1, points_[t].x);
        node.y1 = std::max(node.y1, points_[t].y);
    }
    nodes_.push_back(node);
    if (hi - lo <= k_leaf) return self;
    const std::size_t mid = lo + (hi - lo) / 2;
    const auto at = [&](std::size_t t) { return points_.begin() + static_cast<std::ptrdiff_t>(t); };
    if (node.x1 - node.x0 >= node.y1 - node.y0)
        std::nth_element(at(lo), at(mid), at(hi), [](const Point& a, const Point& b) { return a.x < b.x; });
    else
        std::nth_element(at(lo), at(mid), at(hi), [](const Point& a, const Point& b) { return a.y < b.y; });
    build(lo, mid, self);
    const std::size_t right = build(mid, hi, self);
    nodes_[self].right = right;
    nodes_[self].present = 2;
    return self;
}

void PointIndex::remove(std::size_t id) {
    const Slot slot = slots_[id];
    if (!present_[slot.at]) return;
    present_[slot.at] = 0;
    // An emptied node takes one child from its parent's count, up to the first node still holding one.
    for (std::size_t n = slot.leaf; --nodes_[n].present == 0 && n != 0;) n = nodes_[n].parent;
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
    constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    std::size_t best = none;
    double best_d = std::numeric_limits<double>::infinity();
    // A node is entered unless it lies strictly farther than the best point so far: one at the same
    // distance may hold an equally near point listed earlier.
    const auto beaten = [&](double d) { return best != none && d > best_d; };
    stack_.clear();
    stack_.emplace_back(0, box_distance_sq(nodes_[0]));
    while (!stack_.empty()) {
        const auto [n, d] = stack_.back();
        stack_.pop_back();
        if (beaten(d)) continue;
        const Node& node = nodes_[n];
        if (node.right == 0) {
            for (std::size_t t = node.lo; t < node.hi; ++t) {
                if (!present_[t]) continue;
                const double dx = points_[t].x - q.x, dy = points_[t].y - q.y;
                const double dt = dx * dx + dy * dy;
                if (best == none || dt < best_d || (dt == best_d && points_[t].id < best)) {
                    best = points_[t].id;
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
            if (dc >= 0 && !beaten(dc)) stack_.emplace_back(c, dc);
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
