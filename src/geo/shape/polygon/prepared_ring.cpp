/*
 * Answers containment and edge-distance queries on one ring by testing only the edges near the
 * query's y. Construction settles the route: y-buckets, with a slab tree beside them when the
 * buckets come out too full, chunks for a ring handed over in that form, or a plain scan. The
 * queries then follow the flags set there. The store finds kept rings by hash and full point
 * comparison, and hands out values that share the kept tables but read the caller's own points,
 * which must stay alive and unchanged.
 */
#include "geo/shape/polygon/prepared_ring.hpp"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <limits>
#include <utility>

#include "geo/shape/line.hpp"
#include "geo/shape/polygon/point_in_polygon.hpp"
#include "geo/shape/polygon/ring_bits.hpp"

namespace kelvane::geo::shape::polygon {

namespace {

// Edges per bucket on average beyond which the buckets give way to a SlabTree: a query scans its whole
// bucket, and a ring that many edges cross at every y (wide rather than tall) fills each bucket whatever
// their number.
constexpr std::size_t k_wide_ring_edges = 16;

}  // namespace

PreparedRing::PreparedRing(std::span<const Point2> ring, std::size_t edges_per_bucket) : ring_(ring) {
    const std::size_t m = ring.size();
    // Every early return leaves indexed_ false, which sends the queries to the plain scan.
    if (m < 3) return;
    box_ = {ring[0].x, ring[0].y, ring[0].x, ring[0].y};
    for (const Point2& p : ring) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
            // An infinite box keeps in_box from turning away a point that the plain scan would
            // accept.
            box_ = {-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                    std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
            return;
        }
        box_.x_min = std::min(box_.x_min, p.x);
        box_.y_min = std::min(box_.y_min, p.y);
        box_.x_max = std::max(box_.x_max, p.x);
        box_.y_max = std::max(box_.y_max, p.y);
    }
    // Edge indices are 32-bit; a larger ring keeps the plain scan.
    if (m >= std::numeric_limits<std::uint32_t>::max()) return;
    indexed_ = true;
    auto index = std::make_shared<Index>();
    const std::size_t want = std::max<std::size_t>(m / std::max<std::size_t>(edges_per_bucket, 1), 1);
    EdgeBuckets& buckets = index->buckets;
    buckets = EdgeBuckets(ring, box_.y_min, box_.y_max, want);
    const std::size_t listed = buckets.edges.size();
    // For example, 40 edges that all span the full height settle at 2 buckets listing 80 entries;
    // 80 is more than 16 * 2, so the tree is built.
    if ((buckets.count < want && listed > 64 * buckets.count) || listed > k_wide_ring_edges * buckets.count) {
        // The buckets stay for has_edge_within, which reads a band of them.
        index->tree = SlabTree(ring);
        slabs_ = true;
    }
    index_ = std::move(index);
}

PreparedRing::PreparedRing(std::span<const Point2> ring, const PreparedRing& same) : PreparedRing(same) {
    // The copied tables hold edge numbers, not points, so they fit any ring with the same points
    // in the same order.
    ring_ = ring;
}

PreparedRing::PreparedRing(std::span<const Point2> ring, std::shared_ptr<const ChunkedRing> chunked)
    : ring_(ring), box_(chunked->box()), chunked_(std::move(chunked)) {}

EdgeBuckets::EdgeBuckets(std::span<const Point2> ring, double low, double high, std::size_t want) : y_min(low) {
    const std::size_t m = ring.size();
    const double h = high - low;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> spans(m);
    // Each turn redoes the spans, since bucket_of depends on the count and scale just set. With
    // 100 edges of full height, 100 buckets give 10000 entries and 25 give 2500; 6 give 600,
    // within the limit of 800. Division reaches one bucket at the latest, so the loop ends. A flat
    // ring starts there, which avoids dividing by zero.
    for (want = h > 0.0 ? want : 1;; want /= 4) {
        count = std::max<std::size_t>(want, 1);
        scale = count > 1 ? static_cast<double>(count) / h : 0.0;
        std::size_t total = 0;
        for (std::size_t k = 0; k < m; ++k) {
            const double a = ring[k == 0 ? m - 1 : k - 1].y, b = ring[k].y;
            spans[k] = {static_cast<std::uint32_t>(bucket_of(std::min(a, b))),
                        static_cast<std::uint32_t>(bucket_of(std::max(a, b)))};
            total += spans[k].second - spans[k].first + 1;
        }
        if (count == 1 || total <= 8 * m) break;
    }
    // Counted and filled through local pointers: the lists cannot alias the spans, and the compiler is
    // told so.
    start.assign(count + 1, 0);
    std::uint32_t* const counts = start.data();
    // Counts go one slot up so that the running sum turns them into start offsets: spans 0..1 and
    // 1..1 give 0, 1, 2 and then 0, 1, 3.
    for (const auto& [lo, hi] : spans)
        for (std::uint32_t b = lo; b <= hi; ++b) ++counts[b + 1];
    for (std::size_t b = 0; b < count; ++b) counts[b + 1] += counts[b];
    edges.resize(start[count]);
    // The write positions advance in a copy because start must keep the offsets for the queries.
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    std::uint32_t* const next = fill.data();
    std::uint32_t* const listed = edges.data();
    for (std::size_t k = 0; k < m; ++k) {
        const std::uint32_t lo = spans[k].first, hi = spans[k].second;
        for (std::uint32_t b = lo; b <= hi; ++b) listed[next[b]++] = static_cast<std::uint32_t>(k);
    }
}

bool PreparedRing::contains(Point2 q, std::size_t* tested) const {
    // Chunks come first: a chunked ring has indexed_ false and would otherwise be scanned whole.
    if (chunked_) return chunked_->contains(q, tested);
    if (!indexed_) {
        if (tested) *tested += ring_.size();
        return is_point_in_polygon(ring_, q.x, q.y);
    }
    if (!in_box(q)) return false;
    if (slabs_) return index_->tree.contains(ring_, q, tested);
    const EdgeBuckets& buckets = index_->buckets;
    const std::size_t m = ring_.size();
    const double x = q.x, y = q.y;
    bool inside = false;
    const std::size_t b = buckets.bucket_of(y);
    if (tested) *tested += buckets.start[b + 1] - buckets.start[b];
    for (std::size_t e = buckets.start[b]; e < buckets.start[b + 1]; ++e) {
        const std::size_t k = buckets.edges[e];
        const Point2 p = ring_[k == 0 ? m - 1 : k - 1];
        const Point2 r = ring_[k];
        if (is_point_on_edge(p, r, x, y)) return true;
        // The strict comparison on both ends counts a vertex at the ray's height once: for y = 5,
        // the edge from 2 to 5 does not cross and the edge from 5 to 8 does. It also rules out
        // horizontal edges, so edge_x_at never divides by zero.
        if ((p.y > y) != (r.y > y) && edge_x_at(p, r, y) > x) inside = !inside;
    }
    return inside;
}

bool PreparedRing::has_edge_within(Point2 q, double d) const {
    const std::size_t m = ring_.size();
    if (m < 3) return false;
    if (chunked_ && d >= 0 && std::isfinite(d)) return chunked_->has_edge_within(q, d);
    const double d_sq = d * d;
    const auto near = [&](std::size_t k) {
        return line::get_line_segment_closest_point(ring_[k == 0 ? m - 1 : k - 1], ring_[k], q).distance_sq <= d_sq;
    };
    // A negative or non-finite d gives no usable bucket range, so each edge is measured against
    // d_sq instead.
    if (!indexed_ || !(d >= 0) || !std::isfinite(d)) {
        for (std::size_t k = 0; k < m; ++k)
            if (near(k)) return true;
        return false;
    }
    // An edge within d of q has a y-range meeting [y - d, y + d], so it is listed in a bucket from that of
    // y - d to that of y + d (bucket_of is monotone).
    const EdgeBuckets& buckets = index_->buckets;
    const std::size_t b0 = buckets.bucket_of(q.y - d), b1 = buckets.bucket_of(q.y + d);
    for (std::size_t b = b0; b <= b1; ++b)
        for (std::size_t e = buckets.start[b]; e < buckets.start[b + 1]; ++e)
            if (near(buckets.edges[e])) return true;
    return false;
}

namespace {

// Rings below this many vertices are quicker to prepare than to look up.
constexpr std::size_t k_store_min_vertices = 16;

}  // namespace

PreparedRing PreparedRingStore::prepare(std::span<const Point2> ring, std::size_t edges_per_bucket) {
    // A ring larger than the capacity could not be kept without exceeding it, so it bypasses the
    // store.
    if (ring.size() < k_store_min_vertices || ring.size() >= std::numeric_limits<std::uint32_t>::max() ||
        ring.size() > capacity_)
        return PreparedRing(ring, edges_per_bucket);
    for (const Point2& p : ring)
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return PreparedRing(ring, edges_per_bucket);
    const std::uint64_t h = ring_hash(ring, 0xcbf29ce484222325ULL ^ edges_per_bucket);
    // The hash only narrows the search; density and points are compared in full, so a collision
    // cannot return another ring's tables.
    if (const Entry* kept = kept_.find(h, [&](const Entry& e) {
            return e.edges_per_bucket == edges_per_bucket && same_ring_bits(e.points, ring);
        })) {
        ++reused_;
        return PreparedRing(ring, kept->prepared);
    }
    const Entry& made = kept_.add(ring, edges_per_bucket, h, ring.size() >= k_chunked_ring_vertices ? &chunks_ : nullptr);
    // Taken before anything is forgotten: out holds its own share of the tables and borrows the
    // caller's ring, so it does not depend on the entry staying in the store.
    PreparedRing out(ring, made.prepared);
    points_ += ring.size();
    ++built_;
    kept_.forget_while([&] { return points_ > capacity_; }, [&](const Entry& e) { points_ -= e.points.size(); });
    return out;
}

void PreparedRingStore::clear() {
    // Rings already handed out stay usable, as they share ownership of their tables.
    kept_.clear();
    points_ = 0;
    chunks_.clear();
}

PreparedRingStore& thread_prepared_rings() {
    thread_local PreparedRingStore store;
    return store;
}

}  // namespace kelvane::geo::shape::polygon
