#include "geo/algo/segment_index.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <utility>

#include "geo/rtree.hpp"

namespace kelvane::geo::algo {

namespace bgi = rtree::bgi;
using SegValue = std::pair<rtree::BSegment, std::size_t>;
using PointValue = std::pair<rtree::BPoint, std::size_t>;

struct SegmentIndex::Trees {
    rtree::Tree<SegValue> pieces;
    rtree::Tree<PointValue> firsts;
};

namespace {

double edge_length(Point2 a, Point2 b) { return std::hypot(b.x - a.x, b.y - a.y); }

// Sorted, each once.
template <class T>
void unique_sorted(std::vector<T>& v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

}  // namespace

bool SegmentIndex::usable(std::span<const Polygon> rings) {
    if (rings.size() >= std::numeric_limits<std::uint32_t>::max()) return false;
    for (const Polygon& r : rings) {
        if (r.size() >= std::numeric_limits<std::uint32_t>::max()) return false;
        for (const Point2& p : r)
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    }
    return true;
}

SegmentIndex::SegmentIndex(std::span<const Polygon> rings, double piece) : rings_(rings), trees_(new Trees) {
    if (!usable(rings)) return;
    double total = 0.0;
    std::size_t edges = 0;
    for (const Polygon& r : rings) {
        if (r.size() < 2) continue;
        for (std::size_t k = 0; k < r.size(); ++k) total += edge_length(r[k], r[(k + 1) % r.size()]);
        edges += r.size();
    }
    if (edges == 0) return;
    // At most 64 pieces an edge on average, whatever the pocket's size.
    const double floor = total / (64.0 * static_cast<double>(edges));
    const double h = std::isfinite(total) ? std::max(piece > 0.0 ? piece : floor, floor) : 0.0;
    std::vector<SegValue> values;
    values.reserve(edges);
    std::vector<PointValue> firsts;
    firsts.reserve(rings.size());
    for (std::size_t ri = 0; ri < rings.size(); ++ri) {
        const Polygon& r = rings[ri];
        if (r.size() < 2) continue;
        firsts.emplace_back(rtree::BPoint(r[0].x, r[0].y), ri);
        const std::size_t n = r.size();
        for (std::size_t k = 0; k < n; ++k) {
            const Point2 a = r[k], b = r[(k + 1) % n];
            const double len = edge_length(a, b);
            std::size_t m = 1;
            if (h > 0.0 && len > h) m = static_cast<std::size_t>(std::ceil(len / h));
            Point2 prev = a;
            for (std::size_t j = 1; j <= m; ++j) {
                const double t = static_cast<double>(j) / static_cast<double>(m);
                const Point2 next = j == m ? b : Point2{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
                values.emplace_back(rtree::BSegment(rtree::BPoint(prev.x, prev.y), rtree::BPoint(next.x, next.y)),
                                    owners_.size());
                owners_.push_back({static_cast<std::uint32_t>(ri), static_cast<std::uint32_t>(k)});
                prev = next;
            }
        }
    }
    trees_->pieces = rtree::Tree<SegValue>(values.begin(), values.end());
    trees_->firsts = rtree::Tree<PointValue>(firsts.begin(), firsts.end());
}

SegmentIndex::~SegmentIndex() = default;

void SegmentIndex::meeting(Point2 a, Point2 b, std::vector<RingEdge>& out) const {
    out.clear();
    thread_local std::vector<SegValue> hits;
    hits.clear();
    const rtree::BSegment s(rtree::BPoint(a.x, a.y), rtree::BPoint(b.x, b.y));
    trees_->pieces.query(bgi::intersects(s), std::back_inserter(hits));
    for (const SegValue& v : hits) out.push_back(owners_[v.second]);
    unique_sorted(out);
}

void SegmentIndex::meeting(const Rect& box, std::vector<RingEdge>& out) const {
    out.clear();
    thread_local std::vector<SegValue> hits;
    hits.clear();
    trees_->pieces.query(bgi::intersects(rtree::box_of(box)), std::back_inserter(hits));
    for (const SegValue& v : hits) out.push_back(owners_[v.second]);
    unique_sorted(out);
}

void SegmentIndex::first_vertices_in(const Rect& box, std::vector<std::uint32_t>& out) const {
    out.clear();
    thread_local std::vector<PointValue> hits;
    hits.clear();
    trees_->firsts.query(bgi::intersects(rtree::box_of(box)), std::back_inserter(hits));
    for (const PointValue& v : hits) out.push_back(static_cast<std::uint32_t>(v.second));
    unique_sorted(out);
}

}  // namespace kelvane::geo::algo
