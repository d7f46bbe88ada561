#pragma once
// Pieces shared by the two levels of travel optimisation: the point index and the 2-opt refinement.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "geo/types.hpp"
#include "ops/callbacks.hpp"
#include "ops/types.hpp"

namespace kelvane::ops::transform::optimize_detail {

// An item of the index: an entry or exit point of item `index`, or a candidate start vertex of a closed
// segment.
struct SegmentPoint {
    geo::Point2 position;
    std::size_t index = 0;
    bool is_exit = false;
    std::optional<std::size_t> vertex;
};

// The free points of an ordering, nearest first: a 2-d tree over the points, built once (median splits
// across the wider side of each box, leaves of up to 32), that knows which nodes still hold a point, so
// removed points are skipped and emptied nodes pruned.  nearest() gives the present point
// of smallest squared XY distance and, among equally near points, the one listed first: the lowest item
// index, an entry before its exit, vertices in command order.  The tree's layout decides only how fast
// a point is found, never which.  Points must be finite.
class PointIndex {
public:
    explicit PointIndex(std::span<const geo::Point2> points);
    explicit PointIndex(const std::vector<SegmentPoint>& points);
    // The nearest present point, as its position in the list the index was built from.
    std::optional<std::size_t> nearest(geo::Point2 q);
    // Takes the point listed at `id` out of the index (again: nothing).
    void remove(std::size_t id) {
        if (slots_[id].at != gone) (void)take(id);
    }
    // Takes the present point listed at `id` out of the index and gives its position.
    geo::Point2 take(std::size_t id);

private:
    static constexpr std::size_t gone = static_cast<std::size_t>(-1);
    // An inner node holds the boxes of its two children, so a visit reads one line of boxes; the rest
    // of the tree's bookkeeping lies in short arrays by node.
    struct Boxes {
        double x0[2], y0[2], x1[2], y1[2];  // left and right child
    };
    struct Item {
        double x, y;
        std::size_t id;  // position in the list
    };
    // Builds the node over tree positions [lo, hi) and below; gives its index.
    std::size_t build(std::size_t lo, std::size_t hi, std::size_t parent);

    // The points by tree position: a leaf's are one run, which keeps its removed points too.
    std::vector<Item> items_;
    struct Slot {
        std::size_t at, leaf;  // tree position of a listed point (or none once removed), and its leaf
    };
    std::vector<Slot> slots_;       // by list position
    // By node (the left child follows its parent):
    std::vector<Boxes> boxes_;         // an inner node's children's boxes
    std::vector<std::size_t> right_;   // right child; 0 for a leaf
    std::vector<std::size_t> parent_;
    std::vector<std::uint8_t> live_;    // an inner node: bit 0 its left child holds a point, bit 1 its right
    // A leaf's points start at tree position lo, bit k of `present` for the one at lo + k (a removal
    // touches no other point); under every node the lowest list position still present (`gone` once
    // emptied).  A node no nearer than the best point so far whose lowest position comes after the
    // best one's holds no better point: among many equally near points only the subtrees that may
    // hold an earlier one are entered.
    struct Span {
        std::size_t lo, first;
        std::uint32_t present;
    };
    std::vector<Span> spans_;
    double root_box_[4] = {0, 0, 0, 0};  // x0, y0, x1, y1
    bool root_live_ = false;
    std::vector<std::pair<std::size_t, double>> stack_;  // nodes to visit, with their box distances
};

inline SegmentPoint make_point(Point3 at, std::size_t index, bool is_exit, std::optional<std::size_t> vertex = {}) {
    return {geo::Point2{at.x, at.y}, index, is_exit, vertex};
}
inline geo::Point2 xy(Point3 p) { return {p.x, p.y}; }
inline double xy_distance(Point3 a, Point3 b) { return std::hypot(a.x - b.x, a.y - b.y); }
inline bool finite_xy(Point3 p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// At most 10 passes over an order of n > 2 items, each preceded by the cancellation question; a pass
// that changes nothing ends it.  reverse(i, j) reverses items i..j (inclusive) as the caller defines.
template <class Entry, class Exit, class Reverse>
void two_opt(std::size_t n, Entry entry, Exit exit, Reverse reverse, const callbacks::Callbacks& callbacks) {
    if (n <= 2) return;
    for (int pass = 0; pass < 10; ++pass) {
        if (callbacks.is_cancelled()) return;
        bool changed = false;
        for (std::size_t i = 0; i + 3 <= n; ++i) {
            for (std::size_t j = i + 2; j < n; ++j) {
                const Point3 a = exit(i), b = entry(i + 1), c = exit(j);
                double before, after;
                if (j < n - 1) {
                    const Point3 d = entry(j + 1);
                    before = xy_distance(a, b) + xy_distance(c, d);
                    after = xy_distance(a, c) + xy_distance(b, d);
                } else {
                    before = xy_distance(a, b);
                    after = xy_distance(a, c);
                }
                if (after < before) {
                    reverse(i + 1, j);
                    changed = true;
                }
            }
        }
        if (!changed) return;
    }
}

// DWELL and CUSTOM: the state commands that keep their places through the rewrite.
inline bool is_kept_state(const OpNode& n) {
    if (n.tag() != OpTag::State) return false;
    const auto kind = std::get<StateCommand>(n.category).kind;
    return kind == StateKind::Dwell || kind == StateKind::Custom;
}

}  // namespace kelvane::ops::transform::optimize_detail
