#include "geo/shape/polygon/prepared_ring.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "geo/shape/polygon/point_in_polygon.hpp"

namespace kelvane::geo::shape::polygon {

PreparedRing::PreparedRing(std::span<const Point2> ring, std::size_t edges_per_bucket) : ring_(ring) {
    const std::size_t m = ring.size();
    if (m < 3) return;
    box_ = {ring[0].x, ring[0].y, ring[0].x, ring[0].y};
    for (const Point2& p : ring) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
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
    // Fewer buckets when edges span many of them (tall teeth of a comb), so the lists stay linear in size.
    const double h = box_.y_max - box_.y_min;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> spans(m);
    for (std::size_t want = h > 0.0 ? m / std::max<std::size_t>(edges_per_bucket, 1) : 1;; want /= 4) {
        buckets_ = std::max<std::size_t>(want, 1);
        bucket_scale_ = buckets_ > 1 ? static_cast<double>(buckets_) / h : 0.0;
        std::size_t total = 0;
        for (std::size_t k = 0; k < m; ++k) {
            const double a = ring[k == 0 ? m - 1 : k - 1].y, b = ring[k].y;
            spans[k] = {static_cast<std::uint32_t>(bucket_of(std::min(a, b))),
                        static_cast<std::uint32_t>(bucket_of(std::max(a, b)))};
            total += spans[k].second - spans[k].first + 1;
        }
        if (buckets_ == 1 || total <= 8 * m) break;
    }
    // Counted and filled through local pointers: the lists cannot alias the spans, and the compiler is
    // told so.
    start_.assign(buckets_ + 1, 0);
    std::uint32_t* const count = start_.data();
    for (const auto& [lo, hi] : spans)
        for (std::uint32_t b = lo; b <= hi; ++b) ++count[b + 1];
    for (std::size_t b = 0; b < buckets_; ++b) count[b + 1] += count[b];
    edges_.resize(start_[buckets_]);
    std::vector<std::uint32_t> fill(start_.begin(), start_.end() - 1);
    std::uint32_t* const next = fill.data();
    std::uint32_t* const edges = edges_.data();
    for (std::size_t k = 0; k < m; ++k) {
        const std::uint32_t lo = spans[k].first, hi = spans[k].second;
        for (std::uint32_t b = lo; b <= hi; ++b) edges[next[b]++] = static_cast<std::uint32_t>(k);
    }
}

// Monotone in y, so an edge whose y-range holds y is listed in the bucket of y.
std::size_t PreparedRing::bucket_of(double y) const {
    if (buckets_ <= 1) return 0;
    // floor(t) is positive from t = 1 and reaches the last bucket with t; in between, truncation is floor.
    const double t = (y - box_.y_min) * bucket_scale_;
    if (!(t >= 1.0)) return 0;
    if (t >= static_cast<double>(buckets_ - 1)) return buckets_ - 1;
    return static_cast<std::size_t>(t);
}

bool PreparedRing::contains(Point2 q) const {
    if (!indexed_) return is_point_in_polygon(ring_, q.x, q.y);
    if (!in_box(q)) return false;
    const std::size_t m = ring_.size();
    const double x = q.x, y = q.y;
    bool inside = false;
    const std::size_t b = bucket_of(y);
    for (std::size_t e = start_[b]; e < start_[b + 1]; ++e) {
        const std::size_t k = edges_[e];
        const Point2 p = ring_[k == 0 ? m - 1 : k - 1];
        const Point2 r = ring_[k];
        if (x >= std::min(p.x, r.x) && x <= std::max(p.x, r.x) && y >= std::min(p.y, r.y) &&
            y <= std::max(p.y, r.y)) {
            const double cross = (r.y - p.y) * (x - p.x) - (r.x - p.x) * (y - p.y);
            if (std::abs(cross) < k_area_tolerance) return true;
        }
        if ((p.y > y) != (r.y > y) && p.x + (r.x - p.x) * (y - p.y) / (r.y - p.y) > x) inside = !inside;
    }
    return inside;
}

}  // namespace kelvane::geo::shape::polygon
