#include "geo/shape/polygon/ring_chunks.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <limits>
#include <type_traits>
#include <utility>

#include "geo/shape/line.hpp"
#include "geo/shape/polygon/cell_shells.hpp"
#include "geo/shape/polygon/point_in_polygon.hpp"
#include "geo/shape/polygon/ring_bits.hpp"

namespace kelvane::geo::shape::polygon {

namespace {

// A vertex starts a chunk when the low bits of its hash are zero: about one in this many.
constexpr std::uint64_t k_chunk_rate = 64;
// Longer runs between two such vertices are split evenly into runs of at most this many edges.
constexpr std::size_t k_chunk_max_edges = 256;
// About this many edges to a grid cell; an edge over more cells than this is tested by every search.
constexpr double k_chunk_edges_per_cell = 2.0;
constexpr std::size_t k_chunk_max_cells_per_edge = 64;

std::uint64_t vertex_hash(Point2 p) {
    std::uint64_t h = std::bit_cast<std::uint64_t>(p.x) * 0x9e3779b97f4a7c15ULL;
    h ^= std::bit_cast<std::uint64_t>(p.y) + 0x632be59bd9b4e019ULL + (h << 6) + (h >> 2);
    h ^= h >> 31;
    h *= 0xd6e8feb86659fd93ULL;
    h ^= h >> 32;
    return h;
}

// Monotone in v and clamped to [0, count - 1], so every point of a range falls between the cells of its ends.
std::size_t cell_of(double v, double origin, double inverse, std::size_t count) {
    const double t = (v - origin) * inverse;
    if (!(t >= 1.0)) return 0;
    if (t >= static_cast<double>(count - 1)) return count - 1;
    return static_cast<std::size_t>(t);
}

}  // namespace

RingChunk::RingChunk(std::span<const Point2> points) {
    box_ = {points[0].x, points[0].y, points[0].x, points[0].y};
    for (const Point2& p : points)
        box_ = {std::min(box_.x_min, p.x), std::min(box_.y_min, p.y), std::max(box_.x_max, p.x), std::max(box_.y_max, p.y)};
    const std::size_t n = points.size() - 1;

    // The grid, as the boundary index makes its own: two passes over the edges, counts then lists.
    const double w = box_.x_max - box_.x_min, h = box_.y_max - box_.y_min;
    const double cells = std::max(1.0, static_cast<double>(n) / k_chunk_edges_per_cell);
    const double side = w > 0 && h > 0 ? std::sqrt(w * h / cells) : std::max(w, h) / cells;
    const auto count = [&](double extent) {
        if (!(side > 0) || !(extent > 0)) return std::size_t{1};
        return static_cast<std::size_t>(std::clamp(std::ceil(extent / side), 1.0, cells));
    };
    nx_ = count(w);
    ny_ = count(h);
    cw_ = w > 0 ? w / static_cast<double>(nx_) : 1.0;
    ch_ = h > 0 ? h / static_cast<double>(ny_) : 1.0;
    inv_cw_ = 1.0 / cw_;
    inv_ch_ = 1.0 / ch_;
    const std::size_t n_cells = nx_ * ny_;
    struct Span {
        std::uint32_t c0, c1, r0, r1;
    };
    std::vector<Span> spans(n);
    std::vector<std::uint32_t> cell_start(n_cells + 1, 0);
    std::vector<std::uint16_t> always;
    for (std::size_t j = 0; j < n; ++j) {
        const Point2 a = points[j], b = points[j + 1];
        Span& s = spans[j];
        s = {static_cast<std::uint32_t>(column(std::min(a.x, b.x))), static_cast<std::uint32_t>(column(std::max(a.x, b.x))),
             static_cast<std::uint32_t>(row(std::min(a.y, b.y))), static_cast<std::uint32_t>(row(std::max(a.y, b.y)))};
        if (std::size_t{s.c1 - s.c0 + 1} * (s.r1 - s.r0 + 1) > k_chunk_max_cells_per_edge) {
            always.push_back(static_cast<std::uint16_t>(j));
            s.c0 = 1, s.c1 = 0;  // listed in no cell
            continue;
        }
        for (std::uint32_t r = s.r0; r <= s.r1; ++r)
            for (std::uint32_t c = s.c0; c <= s.c1; ++c) ++cell_start[r * nx_ + c + 1];
    }
    for (std::size_t c = 0; c < n_cells; ++c) cell_start[c + 1] += cell_start[c];
    std::vector<std::uint16_t> cell_edges(cell_start[n_cells]);
    {
        std::vector<std::uint32_t> fill(cell_start.begin(), cell_start.end() - 1);
        for (std::size_t j = 0; j < n; ++j) {
            const Span& s = spans[j];
            for (std::uint32_t r = s.r0; r <= s.r1 && s.c0 <= s.c1; ++r)
                for (std::uint32_t c = s.c0; c <= s.c1; ++c) cell_edges[fill[r * nx_ + c]++] = static_cast<std::uint16_t>(j);
        }
    }

    // The y-buckets: one per edge, fewer while the lists would hold more than 8 entries per edge.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> rows(n);
    std::size_t want = h > 0 ? n : 1;
    for (;; want /= 4) {
        buckets_ = std::max<std::size_t>(want, 1);
        bucket_scale_ = buckets_ > 1 ? static_cast<double>(buckets_) / h : 0.0;
        std::size_t total = 0;
        for (std::size_t j = 0; j < n; ++j) {
            const double a = points[j].y, b = points[j + 1].y;
            rows[j] = {static_cast<std::uint32_t>(bucket(std::min(a, b))), static_cast<std::uint32_t>(bucket(std::max(a, b)))};
            total += rows[j].second - rows[j].first + 1;
        }
        if (buckets_ == 1 || total <= 8 * n) break;
    }
    std::vector<std::uint32_t> bucket_start(buckets_ + 1, 0);
    for (const auto& [lo, hi] : rows)
        for (std::uint32_t b = lo; b <= hi; ++b) ++bucket_start[b + 1];
    for (std::size_t b = 0; b < buckets_; ++b) bucket_start[b + 1] += bucket_start[b];
    std::vector<std::uint16_t> bucket_edges(bucket_start[buckets_]);
    std::vector<std::uint32_t> next(bucket_start.begin(), bucket_start.end() - 1);
    for (std::size_t j = 0; j < n; ++j)
        for (std::uint32_t b = rows[j].first; b <= rows[j].second; ++b) bucket_edges[next[b]++] = static_cast<std::uint16_t>(j);

    // One block: the points, the two start lists, then the three edge lists.
    const std::size_t bytes = points.size() * sizeof(Point2) + (cell_start.size() + bucket_start.size()) * 4 +
                              (cell_edges.size() + always.size() + bucket_edges.size()) * 2;
    block_ = std::make_unique_for_overwrite<std::byte[]>(bytes);
    std::byte* at = block_.get();
    const auto put = [&](const auto& v) {
        using T = typename std::decay_t<decltype(v)>::value_type;
        T* out = reinterpret_cast<T*>(at);
        std::copy(v.begin(), v.end(), out);
        at += v.size() * sizeof(T);
        return out;
    };
    points_ = {put(points), points.size()};
    cell_start_ = put(cell_start);
    bucket_start_ = put(bucket_start);
    cell_edges_ = put(cell_edges);
    always_ = {put(always), always.size()};
    bucket_edges_ = put(bucket_edges);
}

std::size_t RingChunk::column(double x) const { return cell_of(x, box_.x_min, inv_cw_, nx_); }
std::size_t RingChunk::row(double y) const { return cell_of(y, box_.y_min, inv_ch_, ny_); }
std::size_t RingChunk::bucket(double y) const { return buckets_ <= 1 ? 0 : cell_of(y, box_.y_min, bucket_scale_, buckets_); }

RingChunk::Crossings RingChunk::crossings(Point2 q, std::size_t* tested) const {
    // An edge whose y-range holds q.y is listed in q.y's bucket; the others listed there neither hold q nor
    // cross the ray.
    Crossings out;
    const std::size_t b = bucket(q.y);
    if (tested) *tested += bucket_start_[b + 1] - bucket_start_[b];
    for (std::uint32_t e = bucket_start_[b]; e < bucket_start_[b + 1]; ++e) {
        const std::size_t j = bucket_edges_[e];
        const Point2 p = points_[j], r = points_[j + 1];
        if (is_point_on_edge(p, r, q.x, q.y)) {
            out.on_edge = true;
            return out;
        }
        if ((p.y > q.y) != (r.y > q.y) && edge_x_at(p, r, q.y) > q.x) out.odd = !out.odd;
    }
    return out;
}

bool RingChunk::has_edge_within(Point2 q, double d_sq, double reach) const {
    const std::size_t b0 = bucket(q.y - reach), b1 = bucket(q.y + reach);
    for (std::size_t b = b0; b <= b1; ++b)
        for (std::uint32_t e = bucket_start_[b]; e < bucket_start_[b + 1]; ++e) {
            const std::size_t j = bucket_edges_[e];
            if (line::get_line_segment_closest_point(points_[j], points_[j + 1], q).distance_sq <= d_sq) return true;
        }
    return false;
}

void RingChunk::nearest(Point2 q, std::uint32_t ring, std::uint32_t first, std::uint32_t size, double margin,
                        NearestEdge& best, std::size_t& tested) const {
    const auto test = [&](std::size_t j) {
        ++tested;
        std::uint32_t e = first + static_cast<std::uint32_t>(j);
        if (e >= size) e -= size;
        best.offer(points_[j], points_[j + 1], q, ring, e);
    };
    for (const std::uint16_t j : always_) test(j);
    const auto visit = [&](std::size_t i, std::size_t j) {
        const std::size_t c = j * nx_ + i;
        for (std::uint32_t k = cell_start_[c]; k < cell_start_[c + 1]; ++k) test(cell_edges_[k]);
    };
    // Covers the rounding of the cell arithmetic (relative 1e-12 of a cell) besides the caller's margin.
    const double reach = margin + 1e-6 * (cw_ + ch_);
    visit_cell_shells(nx_, ny_, column(q.x), row(q.y), box_.x_min, box_.y_min, cw_, ch_, q, visit, [&](double gap_sq) {
        if (!best.found) return false;
        const double within = std::sqrt(best.point.distance_sq) + reach;
        return gap_sq > within * within;
    });
}

std::shared_ptr<const RingChunk> RingChunkStore::prepare(std::span<const Point2> points, std::uint64_t hash) {
    if (points.size() > capacity_) return std::make_shared<const RingChunk>(points);
    if (const Entry* kept = kept_.find(hash, [&](const Entry& e) { return same_ring_bits(e.chunk->points(), points); })) {
        ++reused_;
        return kept->chunk;
    }
    std::shared_ptr<const RingChunk> made = kept_.add(Entry{hash, std::make_shared<const RingChunk>(points)}).chunk;
    points_ += points.size();
    ++built_;
    kept_.forget_while([&] { return points_ > capacity_; }, [&](const Entry& e) { points_ -= e.chunk->points().size(); });
    return made;
}

void RingChunkStore::clear() {
    kept_.clear();
    points_ = 0;
}

namespace {

// The chunks' first vertices as positions from the first cut on, each below the next, the last below the
// first plus the ring's size.
std::vector<std::size_t> chunk_starts(std::span<const Point2> ring) {
    const std::size_t n = ring.size();
    std::vector<std::size_t> anchors;
    for (std::size_t k = 0; k < n; ++k)
        if ((vertex_hash(ring[k]) & (k_chunk_rate - 1)) == 0) anchors.push_back(k);
    if (anchors.empty()) anchors.push_back(0);
    std::vector<std::size_t> out;
    out.reserve(anchors.size() + n / k_chunk_max_edges + 1);
    for (std::size_t i = 0; i < anchors.size(); ++i) {
        const std::size_t a = anchors[i], b = i + 1 < anchors.size() ? anchors[i + 1] : anchors[0] + n;
        const std::size_t length = b - a, pieces = (length + k_chunk_max_edges - 1) / k_chunk_max_edges;
        for (std::size_t p = 0; p < pieces; ++p) out.push_back(a + p * length / pieces);
    }
    return out;
}

}  // namespace

std::vector<std::uint32_t> ChunkedRing::cuts(std::span<const Point2> ring) {
    std::vector<std::uint32_t> out;
    for (const std::size_t s : chunk_starts(ring)) out.push_back(static_cast<std::uint32_t>(s % ring.size()));
    std::sort(out.begin(), out.end());
    return out;
}

ChunkedRing::ChunkedRing(std::span<const Point2> ring, RingChunkStore* store) : size_(static_cast<std::uint32_t>(ring.size())) {
    const std::size_t n = ring.size();
    const std::vector<std::size_t> starts = chunk_starts(ring);
    pieces_.reserve(starts.size());
    std::vector<Point2> wrapped;
    constexpr double inf = std::numeric_limits<double>::infinity();
    box_ = {inf, inf, -inf, -inf};
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::size_t a = starts[i], b = i + 1 < starts.size() ? starts[i + 1] : starts[0] + n;
        std::span<const Point2> points;
        if (b < n) {
            points = ring.subspan(a, b - a + 1);
        } else {
            wrapped.clear();
            for (std::size_t k = a; k <= b; ++k) wrapped.push_back(ring[k % n]);
            points = wrapped;
        }
        auto chunk = store ? store->prepare(points, ring_hash(points)) : std::make_shared<const RingChunk>(points);
        const Rect& c = chunk->box();
        box_ = {std::min(box_.x_min, c.x_min), std::min(box_.y_min, c.y_min), std::max(box_.x_max, c.x_max),
                std::max(box_.y_max, c.y_max)};
        pieces_.push_back({std::move(chunk), static_cast<std::uint32_t>(a % n)});
    }
    scale_ = std::max({std::fabs(box_.x_min), std::fabs(box_.x_max), std::fabs(box_.y_min), std::fabs(box_.y_max)});
}

bool ChunkedRing::contains(Point2 q, std::size_t* tested) const {
    if (!(q.x >= box_.x_min && q.x <= box_.x_max && q.y >= box_.y_min && q.y <= box_.y_max)) return false;
    // Crossings add up over the chunks.  A chunk beyond q.y's reach has none and holds no q; one wholly left
    // of q (by more than the rounding of a crossing's x) crosses nothing; one wholly right crosses the ray
    // once for every edge that straddles q.y, which makes an odd count exactly when its ends lie on either
    // side of the line.  Only the chunks about q are tested edge by edge.
    const double m = 1e-12 * (1.0 + std::fabs(q.x) + scale_);
    bool inside = false;
    for (const Piece& piece : pieces_) {
        const RingChunk& chunk = *piece.chunk;
        const Rect& b = chunk.box();
        if (q.y < b.y_min || q.y > b.y_max || b.x_max < q.x - m) continue;
        if (b.x_min > q.x + m) {
            const auto points = chunk.points();
            if ((points.front().y > q.y) != (points.back().y > q.y)) inside = !inside;
            continue;
        }
        const RingChunk::Crossings c = chunk.crossings(q, tested);
        if (c.on_edge) return true;
        if (c.odd) inside = !inside;
    }
    return inside;
}

bool ChunkedRing::has_edge_within(Point2 q, double d) const {
    // An edge within d lies in a chunk whose box comes within d, with a y-range that meets [y - d, y + d]:
    // both by a margin far above the rounding of the distances.
    const double reach = d + 1e-9 * (1.0 + scale_ + std::fabs(q.x) + std::fabs(q.y)), d_sq = d * d;
    for (const Piece& piece : pieces_) {
        const Rect& b = piece.chunk->box();
        const double dx = std::max({0.0, b.x_min - q.x, q.x - b.x_max}), dy = std::max({0.0, b.y_min - q.y, q.y - b.y_max});
        if (dx > reach || dy > reach) continue;
        if (piece.chunk->has_edge_within(q, d_sq, reach)) return true;
    }
    return false;
}

}  // namespace kelvane::geo::shape::polygon
