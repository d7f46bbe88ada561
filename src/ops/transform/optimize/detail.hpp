#pragma once
// Pieces shared by the two levels of travel optimisation: the point index and the 2-opt refinement.
#include <cmath>
#include <cstddef>
#include <optional>
#include <vector>

#include "geo/rtree.hpp"
#include "geo/types.hpp"
#include "ops/callbacks.hpp"
#include "ops/types.hpp"

namespace kelvane::ops::transform::optimize_detail {

namespace bg = geo::rtree::bg;
namespace bgi = geo::rtree::bgi;
using geo::rtree::BPoint;

// An item of the index: an entry or exit point of item `index`, or a candidate start vertex of a closed
// segment.  Equal when every field is (the vertex compared only when present).
struct SegmentPoint {
    BPoint position;
    std::size_t index = 0;
    bool is_exit = false;
    std::optional<std::size_t> vertex;
};

struct PointIndexable {
    using result_type = BPoint;
    const BPoint& operator()(const SegmentPoint& p) const { return p.position; }
};
struct PointEqual {
    bool operator()(const SegmentPoint& a, const SegmentPoint& b) const {
        return a.is_exit == b.is_exit && bg::get<0>(a.position) == bg::get<0>(b.position) &&
               bg::get<1>(a.position) == bg::get<1>(b.position) && a.index == b.index && a.vertex == b.vertex;
    }
};

// Bulk-loaded once, shrunk by removal; nearest by squared XY distance.  Points must be finite.
class PointIndex {
public:
    explicit PointIndex(const std::vector<SegmentPoint>& points)
        : tree_(points.begin(), points.end(), bgi::quadratic<16>(), PointIndexable{}, PointEqual{}) {}
    std::optional<SegmentPoint> nearest(geo::Point2 p) const {
        std::optional<SegmentPoint> out;
        for (auto it = tree_.qbegin(bgi::nearest(BPoint(p.x, p.y), 1)); it != tree_.qend(); ++it) out = *it;
        return out;
    }
    void remove(const SegmentPoint& p) { tree_.remove(p); }

private:
    // Quadratic nodes, not the kernels' R* (geo::rtree::Tree): this tree shrinks by removal as the tour
    // grows, and nearest-point ties follow its layout.
    bgi::rtree<SegmentPoint, bgi::quadratic<16>, PointIndexable, PointEqual> tree_;
};

inline SegmentPoint make_point(Point3 at, std::size_t index, bool is_exit, std::optional<std::size_t> vertex = {}) {
    return {BPoint(at.x, at.y), index, is_exit, vertex};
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
