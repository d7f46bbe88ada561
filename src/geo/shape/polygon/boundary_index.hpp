#pragma once
// A group of rings prepared for many nearest-boundary and signed-distance queries, answering exactly as
// get_polygons_closest_point and get_signed_boundary_distance over the same rings.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "geo/shape/polygon/prepared_ring.hpp"
#include "geo/shape/polygon/ring_chunks.hpp"
#include "geo/types.hpp"

namespace kelvane::geo::shape::polygon {

// Rings of 512 or more vertices as ChunkedRings (chunks kept by their points, so a long ring changed in
// one place is prepared again only there); the edges of the other rings in a uniform grid over their
// common box (an edge spanning many cells is tested by every query), each of 3 or more vertices prepared
// for containment.  A nearest-point query searches the chunks and the grid nearest by their boxes first,
// then those whose boxes come near enough; in each it visits the cells in square shells round the query's
// cell until the nearest edge found lies closer than every cell left.  Both prunings keep a margin far
// above the rounding of the distances; the nearest is the least (squared distance, ring, edge) of the
// scans, so ties go as they do there.  Rings with a coordinate that is not finite or beyond 1e100,
// and queries beyond 1e100, keep the plain scans.  Borrows the rings: they must outlive this value.  With a
// store, the rings and chunks are prepared through it (the answers are the same).
class BoundaryIndex {
public:
    explicit BoundaryIndex(std::span<const Polygon> rings, PreparedRingStore* store = nullptr);
    // get_polygons_closest_point(rings, p.x, p.y); `tested`, when given, receives the number of edges measured.
    std::optional<GroupClosestPoint> closest_point(Point2 p, std::size_t* tested = nullptr) const;
    // get_signed_boundary_distance(p, rings).
    double signed_boundary_distance(Point2 p) const;
    // Whether the grid serves the queries (false: the plain scans answer).
    bool indexed() const { return indexed_; }

private:
    struct Edge {
        std::uint32_t ring = 0, edge = 0;
    };
    std::size_t column(double x) const;
    // Offers best the short rings' edges that may come within sqrt(best's distance) + margin of p.
    void grid_nearest(Point2 p, double margin, NearestEdge& best, std::size_t& count) const;
    std::size_t row(double y) const;

    std::span<const Polygon> rings_;
    bool indexed_ = false;
    std::vector<PreparedRing> prepared_;  // per ring of 3 or more vertices, in ring order; long ones chunked
    std::vector<std::uint32_t> prepared_of_;  // per ring: its index in prepared_, or UINT32_MAX
    struct Piece {
        const RingChunk* chunk;  // kept alive by its ring's preparation
        std::uint32_t ring, first, size;
    };
    std::vector<Piece> pieces_;  // every chunk of the long rings
    double scale_ = 0;  // the largest magnitude of a coordinate
    std::vector<signed char> sign_;  // per ring: +1 for a positive signed area, else -1
    // The grid of the short rings' edges (none: grid_ is false).
    bool grid_ = false;
    double x0_ = 0, y0_ = 0, cw_ = 1, ch_ = 1, inv_cw_ = 1, inv_ch_ = 1, cell_margin_ = 0;
    std::size_t nx_ = 1, ny_ = 1;
    std::vector<std::uint32_t> cell_start_;  // cell (i, j) = j * nx_ + i lists cell_edges_[start[c] .. start[c + 1])
    std::vector<Edge> cell_edges_;
    std::vector<Edge> always_;
};

}  // namespace kelvane::geo::shape::polygon
