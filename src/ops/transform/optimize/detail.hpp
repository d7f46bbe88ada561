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

// The free points of an ordering, nearest first: a 2-d tree over the points, built once, that knows
// which nodes still hold a point, so removed points are skipped and emptied nodes pruned.  nearest()
// gives the present point of smallest squared XY distance and, among equally near points, the one listed
// first: the lowest item index, an entry before its exit, vertices in command order.  The tree's layout
// decides only how fast a point is found, never which.  Points must be finite.
//
// The points are sorted by a Morton key of their position (a radix sort, linear in their number) and
// the tree halves a node's key range at its highest differing bit, down to leaves of up to 32 points
// (a run of equal keys is halved by count): the build touches each point a fixed number of times.  A
// leaf reached by key bits alone holds every point of its key cell, so a search from a point of the leaf
// ends there when every point as near as the best one found in it lies in the cell, and otherwise goes
// on from the lowest node whose cell holds them all.
class PointIndex {
public:
    // With `twins`, points 2k and 2k + 1 are the two ends of one item.
    explicit PointIndex(std::span<const geo::Point2> points, bool twins = false);
    explicit PointIndex(const std::vector<SegmentPoint>& points, bool twins = false);
    // The nearest present point, as its position in the list the index was built from.
    std::optional<std::size_t> nearest(geo::Point2 q) { return search(q, gone); }
    // The same, where q is the position of listed point `from`: when that is the point the last search
    // gave or (with twins) the other end of its item, the search starts in its leaf.
    std::optional<std::size_t> nearest(geo::Point2 q, std::size_t from) {
        if (from == last_id_) return search(q, last_leaf_);
        if (twins_ && from == (last_id_ ^ 1)) return search(q, last_twin_leaf_);
        return search(q, gone);
    }
    // Where listed point `id` lies, when it is the point the last search gave or (with twins) the other
    // end of its item: read from the index, whose search already fetched it.
    std::optional<geo::Point2> where(std::size_t id) const {
        if (id == last_id_) return geo::Point2{items_[last_at_].x, items_[last_at_].y};
        if (twins_ && id == (last_id_ ^ 1) && id < items_.size()) {
            const Item& twin = items_[items_[last_at_].twin_at];
            return geo::Point2{twin.x, twin.y};
        }
        return std::nullopt;
    }
    // Takes the point listed at `id` out of the index (again: nothing).  The point the last search gave
    // leaves its leaf at once (the search left that leaf in cache); any other is only marked, and leaves
    // its leaf when a search would take it, so removing the far end of a segment touches one bit.
    void remove(std::size_t id) {
        std::uint64_t& word = dead_[id >> 6];
        const std::uint64_t bit = std::uint64_t{1} << (id & 63);
        if (word & bit) return;
        word |= bit;
        if (id == found_id_) unlink(found_at_, found_leaf_);
    }

private:
    static constexpr std::size_t gone = static_cast<std::size_t>(-1);
    // A reference to a node: an inner node's index, or a leaf's with the top bit set.
    static constexpr std::size_t leaf_bit = std::size_t{1} << (sizeof(std::size_t) * 8 - 1);
    // An inner node holds what a visit reads in one 128-byte block: both children's boxes, the lowest
    // list position still present under each child (`gone` once emptied) and the children's references.
    // A child no nearer than the best point so far whose lowest position comes after the best one's
    // holds no better point: among many equally near points only the subtrees that may hold an earlier
    // one are entered.
    struct alignas(128) Inner {
        double x0[2], y0[2], x1[2], y1[2];  // left and right child
        std::size_t first[2];
        std::size_t child[2];
        std::size_t up;  // parent index * 2 + this node's side in it; `gone` for the root
        std::uint16_t cell[4];  // as a leaf's
    };
    // A leaf's points lie at tree positions lo .. lo + 31 at most, bit k of `present` for the one at
    // lo + k (a removal touches no other point).  `cell`: the key cell (x0, y0, x1, y1 in 16-bit cells)
    // all of whose points the leaf holds; x0 > x1 for a leaf cut from a run of equal keys.
    struct Leaf {
        std::size_t lo;
        std::size_t up;
        std::uint32_t present;
        std::uint16_t cell[4];
    };
    struct Item {
        double x, y;
        std::size_t id;  // position in the list
        // With twins: the tree position and the leaf of the item's other end.
        std::uint32_t twin_at, twin_leaf;
    };
    struct Pending {
        std::size_t ref;
        double d;            // squared distance to its box
        std::size_t first;   // the lowest list position under it when pushed (it only grows)
    };
    // The nearest present point, scanning leaf `seed` first (`gone`: none).  Any leaf gives the same
    // point: the scan only ends the search early when the leaf's cell holds every candidate.
    std::optional<std::size_t> search(geo::Point2 q, std::size_t seed);
    // Whether every point whose squared distance to q, as the search measures it, is at most d lies in
    // `cell`.
    bool holds_disc(const std::uint16_t cell[4], geo::Point2 q, double d) const;
    // The key cell holding every point that shares the common prefix of the keys at tree positions
    // [lo, hi) (sorted), or an empty one when `exact` is false.
    void key_cell(std::size_t lo, std::size_t hi, bool exact, std::uint16_t cell[4]) const;
    // Builds the node over tree positions [lo, hi), whose keys agree above bit `bit`; gives its reference
    // and box (x0, y0, x1, y1).
    std::size_t build(std::size_t lo, std::size_t hi, int bit, std::size_t up, double box[4]);
    // Writes `first` as the lowest list position under the node linked by `up`, and up the tree as far as
    // it changes a node's.
    void set_first(std::size_t up, std::size_t first);
    // Takes the point at tree position t out of leaf `leaf`.
    void unlink(std::size_t t, std::size_t leaf);
    std::size_t first_under(std::size_t up) const { return up == gone ? root_first_ : inner_[up >> 1].first[up & 1]; }
    bool dead(std::size_t id) const { return (dead_[id >> 6] >> (id & 63)) & 1; }

    std::vector<std::uint32_t> keys_;  // Morton keys by tree position (only while building)
    std::vector<Item> items_;           // the points by tree position: a leaf's points are one run
    std::vector<Inner> inner_;
    std::vector<Leaf> leaves_;
    std::vector<std::uint64_t> dead_;   // removed list positions, a bit each
    std::size_t root_ = 0, root_first_ = gone;
    double root_box_[4] = {0, 0, 0, 0};
    double key_x0_ = 0, key_y0_ = 0, key_hx_ = 0, key_hy_ = 0;  // the key cells: origin and half extent
    bool twins_ = false;
    // The point the last search gave until removed: its list and tree positions and its leaf.
    std::size_t found_id_ = gone, found_at_ = 0, found_leaf_ = 0;
    // The point the last search gave, its tree position, its leaf and its twin's leaf.
    std::size_t last_id_ = gone, last_at_ = 0, last_leaf_ = 0, last_twin_leaf_ = 0;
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
