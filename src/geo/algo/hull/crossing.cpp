// Band self-crossing detection: the segment scan over 8-pixel cells and the vertex crossings.
#include <algorithm>
#include <bit>
#include <cmath>

#include "geo/algo/hull/band.hpp"
#include "geo/vec.hpp"

namespace kelvane::geo::algo::hull {

using vec::cross;
using vec::dist_sq;
namespace {

constexpr double k_cell = 8.0;
// A segment spanning more cells than this (possible only for absurd coordinates) is not entered.
constexpr std::uint64_t k_max_cells_per_segment = std::uint64_t{1} << 22;


// The floor of v / 8, saturated to the 64-bit range. The cast truncates towards zero, so a
// negative fraction is stepped down: -3 gives q = -0.375, t = 0 and cell -1, while 20 gives cell
// 2.
std::int64_t cell_of(double v) {
    const double q = v * (1.0 / k_cell);  // exact: a power of two
    if (q > -4503599627370496.0 && q < 4503599627370496.0) {
        const auto t = static_cast<std::int64_t>(q);
        return static_cast<double>(t) > q ? t - 1 : t;
    }
    const double f = std::floor(q);
    // Casting a double outside the 64-bit range is undefined, so the ends are cut off just inside
    // it first.
    if (f >= 9.2e18) return INT64_MAX;
    if (f <= -9.2e18) return INT64_MIN;
    return static_cast<std::int64_t>(f);
}

// The crossing point of segments P-R and Q-S, if any (parallel below |d| 1e-9).
std::optional<Point2> segment_crossing(Point2 p, Point2 r, Point2 q, Point2 s) {
    // Solves p + t pr = q + v qs with cross products, t and v being the positions along the two
    // segments. For (0, 0)-(2, 2) and (0, 2)-(2, 0) both come out as 0.5 and the point is (1, 1).
    const Point2 pr = r - p, qs = s - q, pq = q - p;
    const double d = cross(pr, qs);
    // d grows with both lengths as well as with the angle, so very short segments count as
    // parallel too; overlapping collinear ones give no point.
    if (std::abs(d) < k_area_tolerance) return std::nullopt;
    const double t = cross(pq, qs) / d;
    const double v = cross(pq, pr) / d;
    // Written as a negated test so that a NaN in t or v also gives no crossing.
    if (!(t >= 0.0 && t <= 1.0 && v >= 0.0 && v <= 1.0)) return std::nullopt;
    return Point2{p.x + t * pr.x, p.y + t * pr.y};
}

struct Entry {
    std::int64_t cx, cy;
    std::uint32_t segment;
};

// The cell map: the (cell, segment) entries grouped by cell through a counting sort on the cell hash,
// each bucket keeping insertion order (segments ascending within a cell).
struct CellMap {
    std::vector<Entry> entries, sorted;
    // Bucket b occupies sorted from starts[b] up to but excluding starts[b + 1]; fill holds the
    // next free slot of each bucket during the sort.
    std::vector<std::uint32_t> starts, fill;

    void clear() { entries.clear(); }

    // Enters the segment in the cells its bounding box covers, so two crossing segments share at
    // least the cell of their crossing point. (6, 1)-(17, 1) goes into columns 0 to 2 of row 0.
    void add(std::uint32_t segment, Point2 a, Point2 b) {
        const double min_x = std::min(a.x, b.x), max_x = std::max(a.x, b.x);
        const double min_y = std::min(a.y, b.y), max_y = std::max(a.y, b.y);
        if (!std::isfinite(min_x + max_x + min_y + max_y)) return;
        const std::int64_t x0 = cell_of(min_x), x1 = cell_of(max_x), y0 = cell_of(min_y), y1 = cell_of(max_y);
        // Spans less one: a span of all 2^64 cells would wrap to 0 with the one added.
        const auto sx = static_cast<std::uint64_t>(x1) - static_cast<std::uint64_t>(x0);
        const auto sy = static_cast<std::uint64_t>(y1) - static_cast<std::uint64_t>(y0);
        // Checking each span first keeps the product at or below 2^44, so it cannot wrap.
        if (sx >= k_max_cells_per_segment || sy >= k_max_cells_per_segment ||
            (sx + 1) * (sy + 1) > k_max_cells_per_segment)
            return;
        // The loops leave on equality after the body, since x1 or y1 may be INT64_MAX, which a <=
        // test would step past and overflow.
        for (std::int64_t cy = y0;; ++cy) {
            for (std::int64_t cx = x0;; ++cx) {
                entries.push_back({cx, cy, segment});
                if (cx == x1) break;
            }
            if (cy == y1) break;
        }
    }

    static std::uint64_t hash(const Entry& e) {
        return (static_cast<std::uint64_t>(e.cx) * 0x9E3779B97F4A7C15ull) ^
               (static_cast<std::uint64_t>(e.cy) * 0xC2B2AE3D27D4EB4Full);
    }

    // Calls f(entries of one cell, segments ascending) for every cell of two or more segments; stops
    // when f returns true.
    template <class F>
    void for_each_cell(F&& f) {
        const std::size_t m = entries.size();
        if (m < 2) return;
        std::size_t buckets = 16;
        while (buckets < m) buckets <<= 1;
        // The bucket is the top log2(buckets) bits of the hash: 20 entries give 32 buckets and a
        // shift of 59. At least 16 buckets keep the shift below 64.
        const unsigned shift = 64 - static_cast<unsigned>(std::countr_zero(buckets));
        bucket_of.resize(m);
        starts.assign(buckets + 1, 0);
        for (std::size_t k = 0; k < m; ++k) {
            const auto b = static_cast<std::uint32_t>(hash(entries[k]) >> shift);
            bucket_of[k] = b;
            // Counting one place ahead lets the running sum turn counts into start offsets: counts
            // 2, 0, 3 become 0, 2, 2, 5.
            ++starts[b + 1];
        }
        for (std::size_t k = 0; k < buckets; ++k) starts[k + 1] += starts[k];
        fill.assign(starts.begin(), starts.end() - 1);
        sorted.resize(m);
        // Placing entries in their original order keeps the sort stable, which is what leaves
        // segments ascending within a cell.
        for (std::size_t k = 0; k < m; ++k) sorted[fill[bucket_of[k]]++] = entries[k];
        for (std::size_t b = 0; b < buckets; ++b) {
            const std::uint32_t lo = starts[b], hi = starts[b + 1];
            if (hi - lo < 2) continue;
            const Entry& first = sorted[lo];
            bool uniform = true;
            for (std::uint32_t i = lo + 1; i < hi && uniform; ++i) uniform = sorted[i].cx == first.cx && sorted[i].cy == first.cy;
            if (uniform) {
                if (f(std::span<const Entry>(sorted.data() + lo, hi - lo))) return;
                continue;
            }
            // Several cells share the bucket: each distinct cell in order of first appearance.
            for (std::uint32_t i = lo; i < hi; ++i) {
                const Entry& head = sorted[i];
                bool seen = false;
                for (std::uint32_t k = lo; k < i && !seen; ++k) seen = sorted[k].cx == head.cx && sorted[k].cy == head.cy;
                // The cell was dealt with when its first entry came up, so it must not be reported
                // again.
                if (seen) continue;
                cell.clear();
                for (std::uint32_t k = i; k < hi; ++k)
                    if (sorted[k].cx == head.cx && sorted[k].cy == head.cy) cell.push_back(sorted[k]);
                if (cell.size() >= 2 && f(std::span<const Entry>(cell))) return;
            }
        }
    }

    std::vector<Entry> cell;
    std::vector<std::uint32_t> bucket_of;
};

// One map per thread, reused to save allocations. A second call on the thread empties the same
// map, so a caller must finish with it before another scan starts.
CellMap& scratch_cell_map() {
    thread_local CellMap map;
    map.clear();
    return map;
}

}  // namespace

std::int64_t round_coordinate_slow(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::round(v);
    // As a double this literal is 2^63, the first value that no longer fits, hence >=.
    if (r >= 9.223372036854775807e18) return INT64_MAX;
    if (r <= -9.223372036854775808e18) return INT64_MIN;
    return static_cast<std::int64_t>(r);
}

// Twice the entry count leaves at least half the slots empty, and find and insert rely on meeting
// an empty one to stop. n = 20 asks for 40 and gets 64.
void CellTable::reset(std::size_t n) {
    std::size_t slots = 16;
    const std::size_t want = 2 * std::max<std::size_t>(n, 8);
    while (slots < want) slots <<= 1;
    slots_.assign(slots, Slot{0, k_empty});
}

// Walks the band once, with the table holding the pixels of vertices already passed, so a pair is
// examined from its later vertex and a record has first > second. Vertices outside the window are
// neither tested nor entered.
std::vector<Crossing> find_point_crossings(std::span<const Point2> band, std::size_t budget, const Window& window) {
    std::vector<Crossing> out;
    const std::size_t n = band.size();
    if (n < 4) return out;
    const std::size_t cap = std::max<std::size_t>(budget, 1);
    thread_local CellTable table;
    table.reset(n);
    const auto cyclic = [n](std::size_t i, std::size_t j) {
        // The shorter way round the loop: with n = 100, vertices 98 and 1 are 97 apart by index
        // but 3 apart on the band.
        const std::size_t d = i > j ? i - j : j - i;
        return std::min(d, n - d);
    };
    for (std::size_t i = 0; i < n; ++i) {
        const Point2 p = band[i];
        if (p.x < window.min_x || p.x > window.max_x || p.y < window.min_y || p.y > window.max_y) continue;
        const std::int64_t x = neighbourhood_coordinate(p.x), y = neighbourhood_coordinate(p.y);
        std::uint32_t candidate = CellTable::k_empty;
        for (int dy = -1; dy <= 1 && candidate == CellTable::k_empty; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const std::uint32_t j = table.find(packed_pixel_key(x + dx, y + dy));
                if (j == CellTable::k_empty || cyclic(i, j) <= 4) continue;
                candidate = j;
                break;
            }
        if (candidate != CellTable::k_empty) {
            const std::size_t j = candidate;
            const Point2 v[4] = {p - band[i == 0 ? n - 1 : i - 1], band[i + 1 == n ? 0 : i + 1] - p,
                                 band[j] - band[j == 0 ? n - 1 : j - 1], band[j + 1 == n ? 0 : j + 1] - band[j]};
            bool short_vector = false;
            for (const Point2& e : v) short_vector = short_vector || std::hypot(e.x, e.y) < 0.5;
            if (!short_vector) {
                double angle[4];
                int label[4] = {0, 0, 1, 1};
                for (int k = 0; k < 4; ++k) angle[k] = std::atan2(v[k].y, v[k].x);
                for (int k = 1; k < 4; ++k)  // stable insertion sort by angle
                    for (int m = k; m > 0 && angle[m] < angle[m - 1]; --m) {
                        std::swap(angle[m], angle[m - 1]);
                        std::swap(label[m], label[m - 1]);
                    }
                if (label[0] == label[2] && label[1] == label[3] && label[0] != label[1]) {
                    out.push_back({i, j, p});
                    if (out.size() >= cap) return out;
                }
            }
        }
        // Entered after the lookup, so the search sees earlier vertices only; a pixel already
        // taken keeps its first vertex.
        table.insert(packed_pixel_key(x, y), static_cast<std::uint32_t>(i));
    }
    return out;
}

std::vector<Crossing> find_window_crossings(std::span<const Point2> band, const Window& window, std::size_t limit) {
    std::vector<Crossing> out;
    const std::size_t n = band.size();
    if (n < 2 || limit == 0) return out;
    CellMap& map = scratch_cell_map();
    for (std::size_t i = 0; i < n; ++i) {
        const Point2 a = band[i], b = band[i + 1 == n ? 0 : i + 1];
        const double min_x = std::min(a.x, b.x), max_x = std::max(a.x, b.x);
        const double min_y = std::min(a.y, b.y), max_y = std::max(a.y, b.y);
        // The test is on bounding boxes, so a segment that only passes near the window can be
        // entered and a crossing may lie outside it.
        if (min_y <= window.max_y && max_x >= window.min_x && min_x <= window.max_x && max_y >= window.min_y)
            map.add(static_cast<std::uint32_t>(i), a, b);
    }
    bool full = false;
    map.for_each_cell([&](std::span<const Entry> segs) {
        for (std::size_t u = 0; u < segs.size(); ++u)
            for (std::size_t w = u + 1; w < segs.size(); ++w) {
                const std::size_t i = segs[u].segment, j = segs[w].segment;
                // Neighbours share a vertex. The closing pair, segments 0 and n - 1, passes this
                // test when n > 2, and its shared vertex is weeded out by the end point distances
                // below.
                if ((i > j ? i - j : j - i) <= 1) continue;
                const Point2 p = band[i], r = band[i + 1 == n ? 0 : i + 1], q = band[j], s = band[j + 1 == n ? 0 : j + 1];
                const auto x = segment_crossing(p, r, q, s);
                if (!x) continue;
                if (dist_sq(*x, p) < k_parameter_tolerance || dist_sq(*x, r) < k_parameter_tolerance ||
                    dist_sq(*x, q) < k_parameter_tolerance || dist_sq(*x, s) < k_parameter_tolerance)
                    continue;
                out.push_back({i, j, *x});
                if (out.size() >= limit) {
                    full = true;
                    return true;
                }
            }
        return false;
    });
    if (full) return out;
    for (const Crossing& c : find_point_crossings(band, limit - out.size(), window)) {
        if (out.size() >= limit) break;
        out.push_back(c);
    }
    return out;
}

// The segment scan stops at the first hit in bucket order, which need not be the first along the
// band; get_concave_hull only asks whether there is one. Vertex crossings are looked for only when
// that scan finds none.
std::optional<Crossing> first_band_crossing(std::span<const Point2> band) {
    const std::size_t n = band.size();
    if (n < 2) return std::nullopt;
    CellMap& map = scratch_cell_map();
    for (std::size_t i = 0; i < n; ++i) map.add(static_cast<std::uint32_t>(i), band[i], band[i + 1 == n ? 0 : i + 1]);
    std::optional<Crossing> found;
    map.for_each_cell([&](std::span<const Entry> segs) {
        for (std::size_t u = 0; u < segs.size(); ++u)
            for (std::size_t w = u + 1; w < segs.size(); ++w) {
                const std::size_t o = std::min<std::size_t>(segs[u].segment, segs[w].segment);
                const std::size_t t = std::max<std::size_t>(segs[u].segment, segs[w].segment);
                const Point2 p = band[o], r = band[o + 1 == n ? 0 : o + 1], q = band[t], s = band[t + 1 == n ? 0 : t + 1];
                if (std::max(p.x, r.x) < std::min(q.x, s.x) || std::max(q.x, s.x) < std::min(p.x, r.x) ||
                    std::max(p.y, r.y) < std::min(q.y, s.y) || std::max(q.y, s.y) < std::min(p.y, r.y))
                    continue;
                const auto x = segment_crossing(p, r, q, s);
                if (!x) continue;
                // Consecutive segments are tested here too; r is their common vertex, so meeting
                // there does not count.
                if (t == o + 1) {
                    if (dist_sq(*x, r) < k_parameter_tolerance) continue;
                } else if (dist_sq(*x, p) < k_parameter_tolerance || dist_sq(*x, r) < k_parameter_tolerance ||
                           dist_sq(*x, q) < k_parameter_tolerance || dist_sq(*x, s) < k_parameter_tolerance) {
                    continue;
                }
                found = Crossing{o, t, *x};
                return true;
            }
        return false;
    });
    if (found) return found;
    std::vector<Crossing> v = find_point_crossings(band, 1);
    if (v.empty()) return std::nullopt;
    return v.front();
}

}  // namespace kelvane::geo::algo::hull
