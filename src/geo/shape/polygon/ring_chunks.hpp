#pragma once
// A long ring cut into runs of consecutive edges at vertices its own coordinates choose, each run prepared
// for nearest-edge and containment queries on its own, so that a ring changed in one place (a stretch
// replaced, its start moved) is prepared again only there.  The answers are exactly those of the plain
// scans over the whole ring.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "geo/shape/line.hpp"
#include "geo/types.hpp"
#include "lib/hashed_lru.hpp"

namespace kelvane::geo::shape::polygon {

// Rings of this many vertices or more are prepared in chunks (the boundary index and the ring store).
inline constexpr std::size_t k_chunked_ring_vertices = 512;

// The least (squared distance, ring, edge) offered so far, as get_polygons_closest_point chooses: it keeps
// the first of equally near rings and, in a ring, the first of equally near edges.
struct NearestEdge {
    bool found = false;
    std::uint32_t ring = 0, edge = 0;
    ClosestPoint point{};
    // Measures the edge a → b (edge `edge` of ring `ring`) from q and keeps it if it comes first.
    void offer(Point2 a, Point2 b, Point2 q, std::uint32_t r, std::uint32_t e) {
        const ClosestPoint c = line::get_line_segment_closest_point(a, b, q);
        if (!found || c.distance_sq < point.distance_sq ||
            (c.distance_sq == point.distance_sq && (r < ring || (r == ring && e < edge)))) {
            found = true;
            point = c;
            ring = r;
            edge = e;
        }
    }
};

// A run of consecutive edges (points[j] → points[j + 1]), with its box, a uniform grid of its edges for
// nearest-edge searches and y-buckets of its edges for the ray test.  Owns its points.  The points are
// finite, at least 2 and fewer than 2^16.
class RingChunk {
public:
    explicit RingChunk(std::span<const Point2> points);
    RingChunk(const RingChunk&) = delete;
    RingChunk& operator=(const RingChunk&) = delete;
    std::span<const Point2> points() const { return points_; }
    std::size_t edges() const { return points_.size() - 1; }
    const Rect& box() const { return box_; }

    // Over the edges whose y-range holds q.y, in the terms of is_point_in_polygon: whether q lies on one
    // (its on-edge rule), else whether the ray towards +x crosses an odd number of them.
    struct Crossings {
        bool on_edge = false, odd = false;
    };
    Crossings crossings(Point2 q, std::size_t* tested = nullptr) const;

    // Whether an edge comes within d of q (d_sq = d * d, as get_line_segment_closest_point measures it),
    // measuring only the edges listed in the buckets of [q.y - reach, q.y + reach] (reach at least d).
    bool has_edge_within(Point2 q, double d_sq, double reach) const;

    // Offers best every edge that may come within sqrt(best's distance) + margin of q, edge j as edge
    // (first + j) mod size of ring `ring` (first < size), and counts them in `tested`.
    void nearest(Point2 q, std::uint32_t ring, std::uint32_t first, std::uint32_t size, double margin, NearestEdge& best,
                 std::size_t& tested) const;

private:
    std::size_t column(double x) const;
    std::size_t row(double y) const;
    std::size_t bucket(double y) const;

    // The points and every list below in one block (a store keeps many chunks: few blocks to allocate).
    std::unique_ptr<std::byte[]> block_;
    std::span<const Point2> points_;
    Rect box_;
    // The grid: cell (i, j) = j * nx_ + i lists cell_edges_[cell_start_[c] .. cell_start_[c + 1]); edges
    // spanning too many cells are in always_.
    double cw_ = 1, ch_ = 1, inv_cw_ = 1, inv_ch_ = 1;
    std::size_t nx_ = 1, ny_ = 1;
    const std::uint32_t* cell_start_ = nullptr;
    const std::uint16_t* cell_edges_ = nullptr;
    std::span<const std::uint16_t> always_;
    // The y-buckets: bucket b lists bucket_edges_[bucket_start_[b] .. bucket_start_[b + 1]).
    std::size_t buckets_ = 1;
    double bucket_scale_ = 0;
    const std::uint32_t* bucket_start_ = nullptr;
    const std::uint16_t* bucket_edges_ = nullptr;
};

// Prepared chunks kept by their points (hashed, then compared in full, bit for bit), least recently asked
// forgotten once more than `capacity` points are kept.  One store serves one thread (each
// PreparedRingStore holds one).
class RingChunkStore {
public:
    explicit RingChunkStore(std::size_t capacity = std::size_t{1} << 17) : capacity_(capacity) {}
    RingChunkStore(const RingChunkStore&) = delete;
    RingChunkStore& operator=(const RingChunkStore&) = delete;

    // RingChunk(points), from a kept one of the same points when there is one.  `hash` is
    // ring_hash(points).
    std::shared_ptr<const RingChunk> prepare(std::span<const Point2> points, std::uint64_t hash);
    // Chunks prepared and kept / answered from a kept one, since the store was made.
    std::size_t built() const { return built_; }
    std::size_t reused() const { return reused_; }
    std::size_t kept_points() const { return points_; }
    void clear();

private:
    struct Entry {
        std::uint64_t hash;
        std::shared_ptr<const RingChunk> chunk;
    };
    std::size_t capacity_;
    lib::HashedLru<Entry> kept_;
    std::size_t points_ = 0, built_ = 0, reused_ = 0;
};

// One ring as chunks.  A vertex starts a chunk when a hash of its coordinate bits is 0 mod 64; a run of
// more than 256 edges between two such vertices is split evenly.  A ring with no such vertex is cut from
// its first.  Chunks thus hold the same points, bit for bit, wherever the ring did not change, whatever
// vertex it starts at.  The ring has at least 3 finite vertices, fewer than 2^32.
class ChunkedRing {
public:
    // With a store, the chunks are prepared through it (the answers are the same).
    ChunkedRing(std::span<const Point2> ring, RingChunkStore* store = nullptr);
    // is_point_in_polygon(ring, q.x, q.y).
    bool contains(Point2 q, std::size_t* tested = nullptr) const;
    // Whether some edge comes within d of q (d finite and not negative), as get_line_segment_closest_point
    // measures it.
    bool has_edge_within(Point2 q, double d) const;
    std::size_t size() const { return size_; }
    const Rect& box() const { return box_; }
    // The largest magnitude of a coordinate.
    double scale() const { return scale_; }

    struct Piece {
        std::shared_ptr<const RingChunk> chunk;
        std::uint32_t first;  // the ring's vertex that is the chunk's first point
    };
    // The chunks in ring order, from the first cut.
    std::span<const Piece> pieces() const { return pieces_; }

    // The vertices that start the chunks of `ring`, ascending (for tests).
    static std::vector<std::uint32_t> cuts(std::span<const Point2> ring);

private:
    std::vector<Piece> pieces_;
    std::uint32_t size_ = 0;
    Rect box_;
    double scale_ = 0;
};

}  // namespace kelvane::geo::shape::polygon
