#pragma once
// One polygon prepared for many containment queries, answering exactly as is_point_in_polygon.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "geo/shape/polygon/ring_chunks.hpp"
#include "geo/shape/polygon/slab_tree.hpp"
#include "geo/types.hpp"
#include "lib/hashed_lru.hpp"

namespace kelvane::geo::shape::polygon {

// A ring's edges listed by y-bucket: edge k (from vertex k - 1 to vertex k) is listed, in ascending k,
// in every bucket its y-range touches.  About `want` buckets over [y_min, y_max], fewer when edges span
// many of them (tall teeth of a comb), so the lists stay within 8 edges per edge.
struct EdgeBuckets {
    std::size_t count = 1;
    double y_min = 0.0;
    double scale = 0.0;
    std::vector<std::uint32_t> start;  // bucket b lists edges[start[b] .. start[b + 1])
    std::vector<std::uint32_t> edges;

    EdgeBuckets() = default;
    // The ring has at least 3 finite vertices, fewer than 2^32, all with y in [low, high].
    EdgeBuckets(std::span<const Point2> ring, double low, double high, std::size_t want);

    // Monotone in y, so an edge whose y-range holds y is listed in the bucket of y.
    std::size_t bucket_of(double y) const {
        if (count <= 1) return 0;
        // floor(t) is positive from t = 1 and reaches the last bucket with t; in between, truncation is floor.
        const double t = (y - y_min) * scale;
        if (!(t >= 1.0)) return 0;
        if (t >= static_cast<double>(count - 1)) return count - 1;
        return static_cast<std::size_t>(t);
    }
};

// The ring's box first, then only the edges whose y-range holds the query's y (the on-edge test and the
// even-odd count of is_point_in_polygon see no other edge), found through y-buckets.  Where the buckets
// cannot split the edges (their lists would hold more than 64 edges on average even at the coarsest
// density, as on a star's long radial edges), or where every horizontal line crosses many edges (their
// lists hold more than 16 edges on average: a row of rooms along x, whose walls all cross each line,
// while the same row along y crosses two), through a SlabTree instead, in about log n steps.  A ring
// with a non-finite coordinate keeps the plain scan.  Borrows the ring: it must outlive this value.
class PreparedRing {
public:
    // About `edges_per_bucket` edges to a y-bucket (at least one bucket): fewer buckets are quicker to
    // make and slower to query, with the same answers.
    explicit PreparedRing(std::span<const Point2> ring, std::size_t edges_per_bucket = 1);
    // `ring` prepared as `same` was: the two rings hold the same points bit for bit (same's ring need not
    // be alive any more).  Shares same's buckets and tree, so it answers exactly as same does.
    PreparedRing(std::span<const Point2> ring, const PreparedRing& same);
    // `ring` answered through its chunks (which `chunked` was made from, with the same points).
    PreparedRing(std::span<const Point2> ring, std::shared_ptr<const ChunkedRing> chunked);
    // Whether the queries go through a SlabTree / through chunks.
    bool slabs() const { return slabs_; }
    bool chunked() const { return chunked_ != nullptr; }
    // The chunks it answers through, or null.
    const std::shared_ptr<const ChunkedRing>& chunked_ring() const { return chunked_; }
    // is_point_in_polygon(ring, p.x, p.y): a point on the boundary is inside.  With `tested`, the count of
    // edges tested one by one is added to it (a measure of the work).
    bool contains(Point2 p, std::size_t* tested = nullptr) const;
    // Whether some edge of the ring (the closing one included) comes within `d` of p (distance at most
    // d, as get_line_segment_closest_point measures it): only the edges whose y-range meets [y - d, y + d]
    // are measured.  False below 3 vertices.
    bool has_edge_within(Point2 p, double d) const;
    // Whether p lies inside the ring's box (false below 3 vertices): a cheap test before contains.
    bool in_box(Point2 p) const { return p.x >= box_.x_min && p.x <= box_.x_max && p.y >= box_.y_min && p.y <= box_.y_max; }
    // The ring's box (infinite for a non-finite coordinate; x_min > x_max below 3 vertices).
    const Rect& box() const { return box_; }

private:
    // What the preparation made from the points alone, shared by the rings prepared alike.
    struct Index {
        EdgeBuckets buckets;
        SlabTree tree;
    };
    std::span<const Point2> ring_;
    bool indexed_ = false;
    Rect box_{1.0, 1.0, 0.0, 0.0};  // empty until the ring has 3 vertices
    bool slabs_ = false;
    std::shared_ptr<const Index> index_;  // set when indexed_
    std::shared_ptr<const ChunkedRing> chunked_;  // set instead of index_ for a long ring from a store
};

// Prepared rings kept by their points, so that a set of rings that changed in a few places is prepared
// again only there: prepare answers a ring of the same points (bit for bit) and bucket density as a kept
// one from that one's buckets and tree, and prepares (and keeps) any other.  Rings of fewer than 16
// vertices, or with a coordinate that is not finite, are prepared afresh every time.  Rings of 512 or more
// vertices are prepared in chunks (ChunkedRing) kept in the store's chunk store, so that a long ring
// changed in one place is prepared again only there.  The least recently asked are forgotten once more
// than `capacity` points are kept.  One store serves one thread.
class PreparedRingStore {
public:
    // The chunks of the long rings are kept up to twice `capacity` points.
    explicit PreparedRingStore(std::size_t capacity = std::size_t{1} << 16) : capacity_(capacity), chunks_(2 * capacity) {}
    PreparedRingStore(const PreparedRingStore&) = delete;
    PreparedRingStore& operator=(const PreparedRingStore&) = delete;

    // PreparedRing(ring, edges_per_bucket), borrowing `ring` as that does.
    PreparedRing prepare(std::span<const Point2> ring, std::size_t edges_per_bucket = 1);
    // The chunks of the long rings.
    RingChunkStore& chunks() { return chunks_; }
    // Rings prepared and kept / answered from a kept preparation, since the store was made.
    std::size_t built() const { return built_; }
    std::size_t reused() const { return reused_; }
    // Points kept now.
    std::size_t kept_points() const { return points_; }
    void clear();

private:
    struct Entry {
        std::vector<Point2> points;  // the key, compared in full; `prepared` borrows it
        std::size_t edges_per_bucket = 1;
        std::uint64_t hash = 0;
        PreparedRing prepared;
        // With `chunks`, the ring is prepared in chunks kept there.
        Entry(std::span<const Point2> ring, std::size_t per, std::uint64_t h, RingChunkStore* chunks)
            : points(ring.begin(), ring.end()), edges_per_bucket(per), hash(h),
              prepared(chunks ? PreparedRing(points, std::make_shared<const ChunkedRing>(points, chunks)) : PreparedRing(points, per)) {}
    };
    std::size_t capacity_;
    RingChunkStore chunks_;
    lib::HashedLru<Entry> kept_;  // list nodes keep `points` in place
    std::size_t points_ = 0, built_ = 0, reused_ = 0;
};

// The calling thread's store.
PreparedRingStore& thread_prepared_rings();

}  // namespace kelvane::geo::shape::polygon
