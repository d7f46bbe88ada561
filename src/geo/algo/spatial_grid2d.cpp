/*
 * Buckets item indices by the grid cells their boxes cover and answers box queries with
 * candidates. A box is first turned into a span of cells, and the size of that span decides where
 * the index is kept: nowhere when the box is reversed, in the cells, in the large list, or in the
 * overflow list. Removal works out the place again from the box it is given, so it must get the
 * box used for insertion. Queries gather from all three stores and differ in how they drop
 * duplicates and order the result.
 */
#include "geo/algo/spatial_grid2d.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "lib/numeric.hpp"

namespace kelvane::geo::algo::spatial_grid2d {
namespace {

// Both halves pass through uint32 so that a negative iy does not sign-extend over ix: (1, -1)
// packs to 0x00000001FFFFFFFF, and ix_of and iy_of give back 1 and -1.
std::uint64_t key_of(std::int32_t ix, std::int32_t iy) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(ix)) << 32) | static_cast<std::uint32_t>(iy);
}
std::int32_t ix_of(std::uint64_t key) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(key >> 32)); }
std::int32_t iy_of(std::uint64_t key) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(key)); }

// Keeps the order of the remaining entries, on which the order of query() depends.
void erase_all(std::vector<std::uint64_t>& list, std::uint64_t index) {
    list.erase(std::remove(list.begin(), list.end(), index), list.end());
}

// Both ends are inclusive, so spans 0..2 and 2..5 meet in cell 2.
template <class S>
bool spans_meet(const S& a, const S& b) {
    return a.ix0 <= b.ix1 && b.ix0 <= a.ix1 && a.iy0 <= b.iy1 && b.iy0 <= a.iy1;
}

}  // namespace

// Floor rather than truncation keeps cells equally wide around zero: with cell size 10, -0.5 falls
// in cell -1 and 0.5 in cell 0.
std::int32_t SpatialGrid::cell_of(double v) const { return saturating_cast<std::int32_t>(std::floor(v / cell_size_)); }

SpatialGrid::Span SpatialGrid::span_of(const Rect& box) const {
    Span s{cell_of(box.x_min), cell_of(box.y_min), cell_of(box.x_max), cell_of(box.y_max), 0};
    if (s.ix0 > s.ix1 || s.iy0 > s.iy1) return s;  // reversed: covers nothing
    // Each side is at most 2^32 cells: the product is taken only when both fit under the cap.
    const std::uint64_t nx = static_cast<std::uint64_t>(static_cast<std::int64_t>(s.ix1) - s.ix0 + 1);
    const std::uint64_t ny = static_cast<std::uint64_t>(static_cast<std::int64_t>(s.iy1) - s.iy0 + 1);
    // With both sides at most 2^20 the product cannot overflow. 1024 by 1024 cells is exactly the
    // cap and still countable; 1025 by 1024 saturates to cap + 1.
    s.count = nx > k_max_box_cells || ny > k_max_box_cells ? k_max_box_cells + 1
                                                           : std::min(nx * ny, k_max_box_cells + 1);
    return s;
}

template <bool ordered, class F>
void SpatialGrid::for_each_existing(const Span& s, F&& f) const {
    if (s.count == 0) return;
    // A span of 3 by 4 cells costs 12 lookups in a grid of 500 cells; in a grid of 5 cells, those
    // 5 are walked instead.
    if (s.count <= cells_.size()) {
        // The counters are 64-bit because a span may end at the largest int32, where a 32-bit
        // counter would overflow before the loop could stop.
        for (std::int64_t ix = s.ix0; ix <= s.ix1; ++ix)
            for (std::int64_t iy = s.iy0; iy <= s.iy1; ++iy) {
                const auto it = cells_.find(key_of(static_cast<std::int32_t>(ix), static_cast<std::int32_t>(iy)));
                if (it != cells_.end()) f(it->second);
            }
        return;
    }
    // More covered cells than the grid holds: walk the cells that exist inside the span, sorted into
    // the same (ix, iy) order when the order counts.
    if constexpr (!ordered) {
        for (const auto& [key, list] : cells_) {
            const std::int32_t ix = ix_of(key), iy = iy_of(key);
            if (ix >= s.ix0 && ix <= s.ix1 && iy >= s.iy0 && iy <= s.iy1) f(list);
        }
        return;
    }
    std::vector<std::pair<std::pair<std::int32_t, std::int32_t>, const std::vector<std::uint64_t>*>> inside;
    for (const auto& [key, list] : cells_) {
        const std::int32_t ix = ix_of(key), iy = iy_of(key);
        if (ix >= s.ix0 && ix <= s.ix1 && iy >= s.iy0 && iy <= s.iy1) inside.push_back({{ix, iy}, &list});
    }
    // Sorts decoded signed coordinates, not keys: as an unsigned key, a negative ix would come
    // after the positive ones.
    std::sort(inside.begin(), inside.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& entry : inside) f(*entry.second);
}

void SpatialGrid::insert(std::uint64_t index, const Rect& box) {
    const Span s = span_of(box);
    if (s.count == 0) return;
    if (s.count > k_max_box_cells) {
        overflow_.push_back(index);
        return;
    }
    // With the default threshold, equal to the cap, this never holds. With a threshold of 100, a
    // 10 by 10 span goes to the cells and an 11 by 10 span here.
    if (is_large(s)) {
        large_.push_back({index, s});
        return;
    }
    for (std::int64_t ix = s.ix0; ix <= s.ix1; ++ix)
        for (std::int64_t iy = s.iy0; iy <= s.iy1; ++iy)
            cells_[key_of(static_cast<std::int32_t>(ix), static_cast<std::int32_t>(iy))].push_back(index);
}

void SpatialGrid::remove(std::uint64_t index, const Rect& box) {
    const Span s = span_of(box);
    if (s.count == 0) return;
    if (is_large(s)) {
        // Removed with the box it was inserted with, the index is in the large list only.
        large_.erase(std::remove_if(large_.begin(), large_.end(), [&](const Large& l) { return l.index == index; }),
                     large_.end());
        return;
    }
    // Emptied lists stay in the map, so they still count in this comparison and in cell_count().
    if (s.count > cells_.size()) {
        // Order does not matter for a removal: every existing cell inside the span.
        for (auto& [key, list] : cells_) {
            const std::int32_t ix = ix_of(key), iy = iy_of(key);
            if (ix >= s.ix0 && ix <= s.ix1 && iy >= s.iy0 && iy <= s.iy1) erase_all(list, index);
        }
    } else {
        for (std::int64_t ix = s.ix0; ix <= s.ix1; ++ix)
            for (std::int64_t iy = s.iy0; iy <= s.iy1; ++iy) {
                const auto it = cells_.find(key_of(static_cast<std::int32_t>(ix), static_cast<std::int32_t>(iy)));
                if (it != cells_.end()) erase_all(it->second, index);
            }
    }
    if (s.count > k_max_box_cells) erase_all(overflow_, index);
}

std::vector<std::uint64_t> SpatialGrid::query(const Rect& box) const {
    std::vector<std::uint64_t> out;
    std::unordered_set<std::uint64_t> seen;
    auto take = [&](std::uint64_t index) {
        if (seen.insert(index).second) out.push_back(index);
    };
    const Span s = span_of(box);
    if (s.count == 0) return out;  // reversed: covers nothing, not even the overflow items
    // The ordered walk is needed because the first appearance of an index fixes its place in the
    // result.
    for_each_existing<true>(s, [&](const std::vector<std::uint64_t>& list) {
        for (const std::uint64_t index : list) take(index);
    });
    for (const Large& l : large_)
        if (spans_meet(l.span, s)) take(l.index);
    for (const std::uint64_t index : overflow_) take(index);
    return out;
}

void SpatialGrid::query_sorted(const Rect& box, std::vector<std::uint64_t>& out) const {
    // Every entry gathered, then sorted and made unique: the set of query() in ascending order.
    out.clear();
    const Span s = span_of(box);
    if (s.count == 0) return;
    for_each_existing<false>(s, [&](const std::vector<std::uint64_t>& list) {
        out.insert(out.end(), list.begin(), list.end());
    });
    for (const Large& l : large_)
        if (spans_meet(l.span, s)) out.push_back(l.index);
    out.insert(out.end(), overflow_.begin(), overflow_.end());
    std::sort(out.begin(), out.end());
    // unique drops only adjacent repeats, so the sort must come first.
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

std::vector<std::uint64_t> SpatialGrid::query_sorted(const Rect& box) const {
    std::vector<std::uint64_t> out;
    query_sorted(box, out);
    return out;
}

void SpatialGrid::clear() {
    cells_.clear();
    large_.clear();
    overflow_.clear();
}

}  // namespace kelvane::geo::algo::spatial_grid2d
