#pragma once
// The edges of a group of rings in an R-tree of segments, for queries that must see only the edges
// near a query: a segment's own line (not its box) or a small box.  A long edge is entered as pieces of
// bounded length, so the tree's boxes stay small on pockets of long thin edges (the spikes of a star);
// every answer names whole edges, each once.  Pieces are cut by interpolation, off their edge's line by
// a rounding: a query that only grazes an edge may miss it.
//
// Segment queries read trees of the pieces turned to their direction: the pieces of edges within one
// sector of directions, in a frame whose x axis runs along the sector.  There a piece's box is thin
// whatever its slope, so a query running beside many nearly parallel edges (the spikes of a star) meets
// only the boxes of the pieces near its own line; each piece found is then tested as it is, untouched.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "geo/types.hpp"

namespace kelvane::geo::algo {

struct RingEdge {
    std::uint32_t ring = 0, edge = 0;  // edge k of a ring runs from vertex k to vertex (k + 1) mod n
    bool operator==(const RingEdge&) const = default;
    auto operator<=>(const RingEdge&) const = default;
};

class SegmentIndex {
public:
    // Which queries the index is built for: either kind answers the other too, more slowly.
    enum class Use : std::uint8_t { Segments, Boxes };

    // Rings of at least 2 vertices take part; every coordinate must be finite (see `usable`).  Pieces are
    // at most `piece` long, and longer where the edges would otherwise make more than 64 pieces each on
    // average.  Borrows the rings: they must outlive this value.
    SegmentIndex(std::span<const Polygon> rings, double piece, Use use = Use::Segments);
    ~SegmentIndex();
    SegmentIndex(const SegmentIndex&) = delete;
    SegmentIndex& operator=(const SegmentIndex&) = delete;

    // Whether every coordinate of the rings is finite and the rings are few enough to be numbered; the
    // queries answer nothing otherwise.
    static bool usable(std::span<const Polygon> rings);

    // `out` becomes the edges whose segment meets the segment a-b (touching counts), ascending.  Returns
    // the number of pieces tested against a-b.
    std::size_t meeting(Point2 a, Point2 b, std::vector<RingEdge>& out) const;
    // The same answer from a test of every piece: what the trees must reproduce.
    void meeting_by_scan(Point2 a, Point2 b, std::vector<RingEdge>& out) const;
    // `out` becomes the edges whose segment meets the box (borders included), ascending.  The plain tree
    // (the build for boxes, or coordinates too large to turn) may miss a piece that touches the box
    // within a rounding; the turned trees answer as the scan below.
    void meeting(const Rect& box, std::vector<RingEdge>& out) const;
    void meeting_by_scan(const Rect& box, std::vector<RingEdge>& out) const;
    // `out` becomes the rings whose first vertex lies in the box (borders included), ascending.
    void first_vertices_in(const Rect& box, std::vector<std::uint32_t>& out) const;

    std::span<const Polygon> rings() const { return rings_; }
    Point2 start(RingEdge e) const { return rings_[e.ring][e.edge]; }
    Point2 end(RingEdge e) const {
        const Polygon& r = rings_[e.ring];
        return r[(e.edge + 1) % r.size()];
    }

private:
    struct Trees;
    std::span<const Polygon> rings_;
    std::vector<RingEdge> owners_;  // per piece
    std::unique_ptr<Trees> trees_;
};

}  // namespace kelvane::geo::algo
