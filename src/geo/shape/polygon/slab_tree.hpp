#pragma once
// A ring's edges in a tree of y-slabs, for containment queries that answer exactly as
// is_point_in_polygon in about log n steps on rings whose edges y-buckets cannot split (the long radial
// edges of a star lie in every bucket their height crosses, so a query there scans half the ring).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "geo/types.hpp"

namespace kelvane::geo::shape::polygon {

// The slabs lie between the ring's distinct vertex y; an edge crosses a horizontal ray at y (y within
// [its lower y, its upper y)) exactly when it spans the slab of y, and it is listed in the O(log n) nodes
// of a segment tree whose slabs together are those it spans.  In a node every edge spans the node's
// band, so edges that do not cross one another keep one order across it: they are sorted by their x at
// the band's ends, and the order's worst inversion there, with the rounding of the ray test, bounds how
// far it can be wrong at any y.  A query finds its x in each node's order by bisection; the edges whose
// x lies within that bound (and the on-edge rule's reach) of the query's are tested as the plain scan
// tests them, those beyond it cross the ray or do not, by their side.  Crossing edges make the bound, and
// the run of edges tested, wider: the answers stay exact.
class SlabTree {
public:
    SlabTree() = default;
    // The ring has at least 3 vertices, fewer than 2^32, every coordinate finite.  Borrows nothing.
    explicit SlabTree(std::span<const Point2> ring);

    // is_point_in_polygon(ring, q.x, q.y) for the ring it was built from, q inside the ring's box.  With
    // `tested`, the count of edges tested one by one is added to it (a measure of the work).
    bool contains(std::span<const Point2> ring, Point2 q, std::size_t* tested = nullptr) const;

private:
    struct Entry {
        double a, b;         // the ray test's x of the edge at the lower and the upper end of the band
        std::uint32_t edge;  // edge k runs from vertex k - 1 to vertex k
    };
    struct Node {
        double y0 = 0.0, y1 = 0.0;  // the band
        double slack = 0.0;  // entries i < j: x of i at most x of j plus this, at every y of the band
        double reach = 0.0;  // how far an entry's interpolated x lies from its ray test's, the on-edge
                             // rule's reach included; not finite: every entry is tested
    };
    struct Top {
        double x_min, prefix_x_max;  // the edge's x-range; the largest x_max of the entries up to it
        std::uint32_t edge;
    };
    std::vector<double> ys_;  // the distinct vertex y, ascending: slab j is [ys_[j], ys_[j + 1])
    std::size_t leaves_ = 0;  // a power of two, at least the slab count; leaf j is node leaves_ + j
    std::vector<std::uint32_t> node_start_;  // node v lists entries_[node_start_[v] .. node_start_[v + 1])
    std::vector<Node> nodes_;
    std::vector<Entry> entries_;
    Rect box_{1.0, 1.0, 0.0, 0.0};
    std::vector<std::uint32_t> top_start_;  // the edges whose upper y is ys_[j]: tops_[top_start_[j] ..)
    std::vector<Top> tops_;
};

}  // namespace kelvane::geo::shape::polygon
