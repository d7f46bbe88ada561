// One shrink pass of the hull band and the clearance grid it reads.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <unordered_set>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include "geo/algo/hull/band.hpp"
#include "geo/algo/hull/diagnostics.hpp"
#include "geo/vec.hpp"

namespace kelvane::geo::algo::hull {

using vec::length;

// Buffers kept between passes to save allocations. Each pass resets what it reads, so no result
// carries over, but two passes must not use the same workspace at once.
struct ShrinkWorkspace {
    std::vector<Point2> normals, normals_scratch, q, q_scratch, snapped;
    std::vector<std::uint8_t> anchors;
    std::vector<double> reach, d, back, fwd, gap;
    CellTable table;
    std::vector<std::pair<std::size_t, std::size_t>> pinches;
    std::unordered_set<std::uint64_t> pinch_set;
};

// Defined here because deleting needs the complete type, which lets other code hold the pointer
// with only a declaration.
void ShrinkWorkspaceDeleter::operator()(ShrinkWorkspace* w) const { delete w; }

std::unique_ptr<ShrinkWorkspace, ShrinkWorkspaceDeleter> make_shrink_workspace() {
    return std::unique_ptr<ShrinkWorkspace, ShrinkWorkspaceDeleter>(new ShrinkWorkspace());
}

namespace {

inline std::size_t prev_index(std::size_t i, std::size_t n) { return i == 0 ? n - 1 : i - 1; }
inline std::size_t next_index(std::size_t i, std::size_t n) { return i + 1 == n ? 0 : i + 1; }
inline std::size_t cyclic_distance(std::size_t i, std::size_t j, std::size_t n) {
    const std::size_t d = i > j ? i - j : j - i;
    return std::min(d, n - d);
}

// Twice q'[i] = (q[i-1] + 2 q[i] + q[i+1]) / 4.
void smooth_twice(std::vector<Point2>& q, std::vector<Point2>& scratch) {
    const std::size_t n = q.size();
    scratch.resize(n);
    // Each round reads one buffer and writes the other, so no point is averaged with a neighbour
    // that has already moved. The x values 0, 4, 0 give 2 in the middle after one round.
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < n; ++i) {
            const Point2 a = q[prev_index(i, n)], b = q[i], c = q[next_index(i, n)];
            scratch[i] = {(a.x + 2.0 * b.x + c.x) / 4.0, (a.y + 2.0 * b.y + c.y) / 4.0};
        }
        q.swap(scratch);
    }
}

bool rounds_to_content(Point2 p, const Mask& mask) {
    const std::int64_t x = round_coordinate(p.x), y = round_coordinate(p.y);
    // The order matters: the content is read only once the pixel is known to lie inside the image.
    return mask.inside(x, y) && mask.content(x, y);
}

// q = p + normal d; without self-intersections smoothed twice, points on content put back.
void pull(std::span<const Point2> p, ShrinkWorkspace& w, const Mask& mask, bool smooth) {
    const std::size_t n = p.size();
    w.q.resize(n);
    for (std::size_t i = 0; i < n; ++i) w.q[i] = p[i] + w.normals[i] * w.d[i];
    if (!smooth) return;
    smooth_twice(w.q, w.q_scratch);
    // Averaging can carry a point onto content. Such a point goes back to its own pull, whose
    // depth was limited by its reach.
    for (std::size_t i = 0; i < n; ++i)
        if (rounds_to_content(w.q[i], mask)) w.q[i] = p[i] + w.normals[i] * w.d[i];
}

// The pull with each depth multiplied by `scale` and no smoothing: 0 gives the band itself and 1
// the full depth. Because positions change linearly with the scale, the bisection can search over
// it.
void pulled_band(std::span<const Point2> p, std::span<const Point2> normals, std::span<const double> d,
                 double scale, std::vector<Point2>& out) {
    out.resize(p.size());
    for (std::size_t i = 0; i < p.size(); ++i) out[i] = p[i] + normals[i] * (d[i] * scale);
}

// The start value of every cell. It leaves room below 2^15 for the added costs, which the signed
// lanes need.
constexpr std::uint16_t k_unreachable = 30000;

// min(v, other + cost) in the grid's 16-bit cells (other + cost stays below 2^16).
inline std::uint16_t relaxed(std::uint16_t v, std::uint16_t other, int cost) {
    const int c = other + cost;
    return c < v ? static_cast<std::uint16_t>(c) : v;
}

inline std::uint64_t load_word(const std::uint8_t* p) {
    std::uint64_t w;
    // Copied because a pixel row may start at any address, and a direct 8-byte read would require
    // alignment.
    std::memcpy(&w, p, 8);
    return w;
}

// Cell row cy: 0 where any of its 4 x 4 pixels is content.  Its pixel rows are or-ed 8 bytes at a time
// (a missing last row repeats the first), and each half word holds the 4 bytes of one cell.
void mark_content_row(const Mask& mask, std::int64_t cy, std::uint16_t* cells) {
    const std::int64_t w = mask.width;
    // For a height of 10, cell row 2 starts at pixel row 8 and has 2 rows, so the third and fourth
    // pointers repeat row 8. Repeating a row does not change the result of the or.
    const std::int64_t y0 = cy * 4, rows = std::min<std::int64_t>(4, mask.height - y0);
    const std::uint8_t* r[4];
    for (std::int64_t k = 0; k < 4; ++k) r[k] = mask.bytes.data() + (y0 + (k < rows ? k : 0)) * w;
    std::int64_t x = 0;
    for (; x + 8 <= w; x += 8) {
        const std::uint64_t a =
            load_word(r[0] + x) | load_word(r[1] + x) | load_word(r[2] + x) | load_word(r[3] + x);
        if (!a) continue;
        // The copy keeps memory order, so half[0] is the left cell whatever the byte order of the
        // machine. x is a multiple of 8 here, so x / 4 is that cell's index.
        std::uint32_t half[2];
        std::memcpy(half, &a, 8);
        if (half[0]) cells[x / 4] = 0;
        if (half[1]) cells[x / 4 + 1] = 0;
    }
    // The last pixels, fewer than 8, including a final cell narrower than 4.
    for (; x < w; ++x)
        if (r[0][x] | r[1][x] | r[2][x] | r[3][x]) cells[x / 4] = 0;
}

// Eight cells as signed 16-bit lanes: every value stays below 2^15, and signed lanes have a
// minimum instruction on every SSE2 machine.
using I16x8 = std::int16_t __attribute__((vector_size(16)));

inline I16x8 load_lanes(const std::uint16_t* p) {
    I16x8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
// Lane-wise minimum.
inline I16x8 min_lanes(I16x8 a, I16x8 b) { return a < b ? a : b; }

// row[x] = min(row[x], other[x] + 3, other[x - 1] + 4, other[x + 1] + 4) over the neighbours inside the
// row, for a finished neighbouring row `other` (the two never overlap).  The interior runs 8 cells at a
// time; the values stay below 30005, so the 16-bit sums cannot wrap.
void relax_from_row(std::uint16_t* row, const std::uint16_t* other, std::int64_t n) {
    if (n <= 0) return;
    if (n == 1) {
        row[0] = relaxed(row[0], other[0], 3);
        return;
    }
    // The first and last cells have only one diagonal neighbour, so they are handled outside the
    // block loop.
    row[0] = relaxed(relaxed(row[0], other[0], 3), other[1], 4);
    std::int64_t x = 1;
    const I16x8 three = I16x8{} + 3, four = I16x8{} + 4;
    // The right diagonal load reads up to other[x + 8], so that index must still be in the row.
    // With n = 10 one block covers cells 1 to 8, and cell 9 is left for the end.
    for (; x + 9 <= n; x += 8) {
        const I16x8 straight = load_lanes(other + x) + three;
        // Both diagonals cost the same, so their minimum is taken first and the cost added once.
        const I16x8 diagonal = min_lanes(load_lanes(other + x - 1), load_lanes(other + x + 1)) + four;
        const I16x8 v = min_lanes(load_lanes(row + x), min_lanes(straight, diagonal));
        std::memcpy(row + x, &v, sizeof v);
    }
    for (; x + 1 < n; ++x)
        row[x] = relaxed(relaxed(relaxed(row[x], other[x], 3), other[x - 1], 4), other[x + 1], 4);
    row[n - 1] = relaxed(relaxed(row[n - 1], other[n - 1], 3), other[n - 2], 4);
}

// Lanes moved up (toward higher indices) or down by S, the lanes left empty holding k_fill.  k_fill
// lies above every cell value and stays below 2^16 with the costs of one block added.
constexpr std::uint16_t k_fill = 32000;
template <int S>
inline I16x8 lanes_up(I16x8 v) {
    // Index 8 picks the first lane of the fill vector, and 0 to 7 pick lanes of v. For S = 1 the
    // indices are 8, 0, 1, 2, 3, 4, 5, 6.
    constexpr I16x8 mask = {0 < S ? 8 : 0 - S, 1 < S ? 8 : 1 - S, 2 < S ? 8 : 2 - S, 3 < S ? 8 : 3 - S,
                            4 < S ? 8 : 4 - S, 5 < S ? 8 : 5 - S, 6 < S ? 8 : 6 - S, 7 < S ? 8 : 7 - S};
    return __builtin_shuffle(v, I16x8{} + k_fill, mask);
}
template <int S>
inline I16x8 lanes_down(I16x8 v) {
    // The mirror image: for S = 1 the indices are 1, 2, 3, 4, 5, 6, 7, 8.
    constexpr I16x8 mask = {0 + S > 7 ? 8 : 0 + S, 1 + S > 7 ? 8 : 1 + S, 2 + S > 7 ? 8 : 2 + S,
                            3 + S > 7 ? 8 : 3 + S, 4 + S > 7 ? 8 : 4 + S, 5 + S > 7 ? 8 : 5 + S,
                            6 + S > 7 ? 8 : 6 + S, 7 + S > 7 ? 8 : 7 + S};
    return __builtin_shuffle(v, I16x8{} + k_fill, mask);
}

// row[x] = min(row[x], row[x - 1] + 3) from left to right.  Each block of 8 cells takes the minimum of
// v[k] + 3 (x - k) over its lanes k <= x in three doubling steps, then the finished cell before it plus
// 3 per step: the same minimum of the same sums as the cell-by-cell walk.
void sweep_from_left(std::uint16_t* row, std::int64_t n) {
    // Lane k lies k + 1 steps after the finished cell before the block, hence 3 to 24.
    constexpr I16x8 ramp = {3, 6, 9, 12, 15, 18, 21, 24};
    // The first block has no cell before it. This value plus 24 is 32024, which still fits a
    // signed lane and is too large to win over any cell.
    std::uint16_t carry = k_fill;
    std::int64_t x = 0;
    for (; x + 8 <= n; x += 8) {
        I16x8 v = load_lanes(row + x);
        // For a block with 0 in lane 0 and large values elsewhere, the first step fills lane 1
        // with 3, the second lanes 2 and 3 with 6 and 9, and the third lanes 4 to 7 with 12 to 21.
        v = min_lanes(v, lanes_up<1>(v) + 3);
        v = min_lanes(v, lanes_up<2>(v) + 6);
        v = min_lanes(v, lanes_up<4>(v) + 12);
        v = min_lanes(v, (I16x8{} + carry) + ramp);
        std::memcpy(row + x, &v, sizeof v);
        carry = v[7];
    }
    // Finishes the cells after the last full block. In a row shorter than 8 it starts at 1, since
    // cell 0 has no left neighbour.
    for (x = std::max<std::int64_t>(x, 1); x < n; ++x) row[x] = relaxed(row[x], row[x - 1], 3);
}

// row[x] = min(row[x], row[x + 1] + 3) from right to left, by blocks of 8 as above.
void sweep_from_right(std::uint16_t* row, std::int64_t n) {
    // Here the finished cell lies to the right, so lane 7 is one step from it and lane 0 eight.
    constexpr I16x8 ramp = {24, 21, 18, 15, 12, 9, 6, 3};
    std::uint16_t carry = k_fill;
    std::int64_t end = n;  // the cells from `end` on are finished
    for (; end >= 8; end -= 8) {
        I16x8 v = load_lanes(row + end - 8);
        v = min_lanes(v, lanes_down<1>(v) + 3);
        v = min_lanes(v, lanes_down<2>(v) + 6);
        v = min_lanes(v, lanes_down<4>(v) + 12);
        v = min_lanes(v, (I16x8{} + carry) + ramp);
        std::memcpy(row + end - 8, &v, sizeof v);
        carry = v[0];
    }
    // Starts just left of the finished cells. With n = 10 one block leaves end = 2, so cells 1 and
    // 0 follow; with n = 5 no block ran, and the walk starts at 3 because the last cell has no
    // right neighbour.
    for (std::int64_t x = std::min(end, n - 1) - 1; x >= 0; --x) row[x] = relaxed(row[x], row[x + 1], 3);
}

}  // namespace

// Each cell stands for 4 x 4 pixels and gets its chamfer distance to the nearest cell with
// content: 0 on content, 3 for a straight step and 4 for a diagonal one, so a cell 2 across and 1
// down from it gets 7. Values are capped at k_unreachable, which fills the whole grid when there
// is no content.
ClearanceGrid build_clearance_grid(const Mask& mask) {
    ClearanceGrid g;
    // Rounded up so that leftover pixels get a cell too: a width of 10 gives 3 cells.
    g.width = (mask.width + 3) / 4;
    g.height = (mask.height + 3) / 4;
    g.cells.assign(static_cast<std::size_t>(g.width * g.height), k_unreachable);
    const std::int64_t gw = g.width, gh = g.height;
    // Every cell row is marked from its own pixel rows: bands of cell rows on the pool give the grid of
    // one thread.
    const std::int64_t band =
        std::max<std::int64_t>(1, (std::int64_t{1} << 18) / std::max<std::int64_t>(mask.width * 4, 1));
    // A task covers about 2^18 pixels: at a width of 4096 a cell row is 16384 pixels, so a band is
    // 16 rows. Tasks write separate cell rows and only read the mask, so they need no lock.
    tbb::parallel_for(
        tbb::blocked_range<std::int64_t>(0, gh, band),
        [&](const tbb::blocked_range<std::int64_t>& r) {
            for (std::int64_t cy = r.begin(); cy != r.end(); ++cy)
                mark_content_row(mask, cy, g.cells.data() + cy * gw);
        },
        tbb::simple_partitioner());
    // The 3-4 chamfer passes.  Within a row, the neighbours of the finished row before it are taken
    // first (independent across the row), then the running one along the row: min() does not depend
    // on the order in which a cell's neighbours are visited.
    for (std::int64_t y = 0; y < gh; ++y) {
        std::uint16_t* row = g.cells.data() + y * gw;
        if (y > 0) relax_from_row(row, row - gw, gw);
        sweep_from_left(row, gw);
    }
    // The upward pass adds what comes from below and from the right. It must start from the
    // finished downward pass.
    for (std::int64_t y = gh - 1; y >= 0; --y) {
        std::uint16_t* row = g.cells.data() + y * gw;
        if (y + 1 < gh) relax_from_row(row, row + gw, gw);
        sweep_from_right(row, gw);
    }
    return g;
}

void band_normals(std::span<const Point2> p, std::vector<Point2>& normals, std::vector<Point2>& scratch) {
    const std::size_t n = p.size();
    normals.resize(n);
    if (n == 0) return;
    double area2 = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Point2 a = p[i], b = p[next_index(i, n)];
        area2 += a.x * b.y - b.x * a.y;
    }
    // The sign of the area tells which way the band runs, so that the normals point inward either
    // way. For the square (0,0), (1,0), (1,1), (0,1) the area is positive, and the edge from (0,0)
    // to (1,0) gets the normal (0, 1), toward the square's inside.
    const bool positive = area2 * 0.5 >= 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const Point2 e = p[next_index(i, n)] - p[i];
        const double len = length(e);
        // An edge this short has no reliable direction, so it takes the normal before it, or a
        // fixed one at index 0.
        if (len < k_length_tolerance) {
            normals[i] = i == 0 ? Point2{1.0, 0.0} : normals[i - 1];
            continue;
        }
        normals[i] = positive ? Point2{-e.y / len, e.x / len} : Point2{e.y / len, -e.x / len};
    }
    scratch.resize(n);
    const auto sn = static_cast<std::int64_t>(n);
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < n; ++i) {
            // The point's own normal counts twice, here and at offset 0. The later factor of 1/9
            // does not affect the direction, since the result is brought back to length 1.
            Point2 sum = normals[i];
            for (std::int64_t o = -4; o <= 4; ++o) {
                // One wrap at most once the band has 5 points; shorter bands wrap several times.
                std::int64_t j = static_cast<std::int64_t>(i) + o;
                if (sn >= 5) j = j < 0 ? j + sn : j >= sn ? j - sn : j;
                else j = (j % sn + sn) % sn;
                sum = sum + normals[static_cast<std::size_t>(j)];
            }
            // Opposite normals can cancel out; the old normal is kept because the sum could not be
            // normalised.
            if (length(sum) < 1e-9) {
                scratch[i] = normals[i];
                continue;
            }
            const Point2 v = sum * (1.0 / 9.0);
            const double len = length(v);
            scratch[i] = {v.x / len, v.y / len};
        }
        normals.swap(scratch);
    }
}

// Walks from p along v until it meets content and returns the distance less one pixel, or infinity
// when the walk leaves the image first. The grid permits long steps far from content. v is
// expected to have length 1, since s is counted in pixels.
double band_reach(Point2 p, Point2 v, const Mask& mask, const ClearanceGrid& grid, double cap) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(v.x) || !std::isfinite(v.y)) return inf;
    double s = 0;
    for (;;) {
        // The reach is at least s - 1 from here on.
        if (s - 1.0 >= cap) return s - 1.0;
        const Point2 q{p.x + s * v.x, p.y + s * v.y};
        const std::int64_t x = round_coordinate(q.x), y = round_coordinate(q.y);
        if (!mask.inside(x, y)) return inf;
        const std::int64_t cx = round_coordinate(q.x / 4.0), cy = round_coordinate(q.y / 4.0);
        if (cx >= 0 && cy >= 0 && cx < grid.width && cy < grid.height) {
            const double value = grid.cells[static_cast<std::size_t>(cy * grid.width + cx)];
            // Three grid units are one cell of 4 pixels, so value * 4 / 3 is a distance in pixels,
            // and 12 of them are held back because the grid is coarse. A value of 15 allows a step
            // of 20 - 12 = 8, and 9 gives the minimum step of 1. Values up to 6 go on to the pixel
            // test.
            if (value * 4.0 > 24.0) {
                s += std::max(value * 4.0 / 3.0 - 12.0, 1.0);
                continue;
            }
        }
        // Content under the starting point gives 0, not a negative reach.
        if (mask.content(x, y)) return std::max(s - 1.0, 0.0);
        s += 1.0;
    }
}

// Gives each point a depth that is 0 at the anchors and follows a sine arch between them, scaled
// by the length of the gap. `back` and `fwd` receive the number of steps to the previous and next
// anchor. Returns how many points were held at their reach.
std::size_t band_displacement(std::span<const std::uint8_t> anchors, std::span<const double> reach, double step,
                              std::vector<double>& d, std::vector<double>& back, std::vector<double>& fwd) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const std::size_t n = anchors.size();
    d.resize(n);
    back.assign(n, inf);
    fwd.assign(n, inf);
    double count = inf;
    // Two rounds let the count run over the end of the band, so points before the first anchor
    // also find the last one behind them. The minimum discards the larger first-round value.
    for (std::size_t k = 0; k < 2 * n; ++k) {
        const std::size_t i = k % n;
        count = anchors[i] ? 0.0 : count + 1.0;
        back[i] = std::min(back[i], count);
    }
    count = inf;
    for (std::size_t k = 2 * n; k-- > 0;) {
        const std::size_t i = k % n;
        count = anchors[i] ? 0.0 : count + 1.0;
        fwd[i] = std::min(fwd[i], count);
    }
    std::size_t clamped = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // The length of the gap in steps, zero only at an anchor. For a gap of 10 and a step of
        // 0.1, the middle gets 0.1 * 10 * sin(pi / 2) = 1 and a point next to an anchor about
        // 0.31.
        const double L = back[i] + fwd[i];
        if (L > 0) {
            double v = step * L * std::sin(std::numbers::pi * std::min(back[i], fwd[i]) / L);
            if (v > reach[i]) {
                v = reach[i];
                ++clamped;
            }
            d[i] = v;
        } else {
            d[i] = 0.0;
        }
    }
    return clamped;
}

namespace {

// Joins stretches of the band that have come within a pixel of each other: each point moves
// exactly onto the nearest earlier point found in the 3 x 3 pixels around it, provided that one is
// at least 5 steps away along the band. Larger jumps are then smoothed.
void align_pinched_pairs(std::vector<Point2>& q, const Mask& mask, CellTable& table, std::vector<double>& gap,
                         std::vector<Point2>& snapped, std::vector<Point2>& scratch) {
    const std::size_t n = q.size();
    table.reset(n);
    gap.assign(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t x = neighbourhood_coordinate(q[i].x), y = neighbourhood_coordinate(q[i].y);
        std::uint32_t partner = CellTable::k_empty;
        double best = 0;
        for (std::int64_t yy = y - 1; yy <= y + 1; ++yy)
            for (std::int64_t xx = x - 1; xx <= x + 1; ++xx) {
                if (!mask.inside(xx, yy)) continue;
                // The table holds only points before i, so a later point moves onto an earlier one
                // and not the other way round.
                const std::uint32_t j = table.find(pixel_key(xx, yy, mask.width));
                if (j == CellTable::k_empty || cyclic_distance(i, j, n) < 5) continue;
                const double dist = length(q[i] - q[j]);
                if (partner == CellTable::k_empty || dist < best) {
                    partner = j;
                    best = dist;
                }
            }
        if (partner != CellTable::k_empty) {
            gap[i] = length(q[i] - q[partner]);
            q[i] = q[partner];
        }
        // Entered at its new position and after its own search, so later points can gather at the
        // same place and i cannot find itself.
        const std::int64_t nx = round_coordinate(q[i].x), ny = round_coordinate(q[i].y);
        if (mask.inside(nx, ny)) table.insert(pixel_key(nx, ny, mask.width), static_cast<std::uint32_t>(i));
    }
    snapped = q;
    bool wide = false;
    // Moves of at most 0.1 pixel leave no visible step, and without a larger one the snapped band
    // is final.
    for (double g : gap) wide = wide || g > 0.1;
    if (!wide) return;
    scratch.resize(n);
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t a = prev_index(i, n), c = next_index(i, n);
            // Only the moved points and their direct neighbours are averaged; the rest of the band
            // stays where it is.
            if (gap[i] > 0.1 || gap[a] > 0.1 || gap[c] > 0.1)
                scratch[i] = {(q[a].x + 2.0 * q[i].x + q[c].x) / 4.0, (q[a].y + 2.0 * q[i].y + q[c].y) / 4.0};
            else
                scratch[i] = q[i];
        }
        q.swap(scratch);
    }
    // Smoothing can push neighbouring stretches across each other, in which case the snapped
    // positions are used.
    if (first_band_crossing(q)) q = snapped;
}

}  // namespace

void align_pinched_pairs(Band& q, const Mask& mask) {
    CellTable table;
    std::vector<double> gap;
    std::vector<Point2> snapped, scratch;
    align_pinched_pairs(q, mask, table, gap, snapped, scratch);
}

std::pair<Band, ShrinkStats> shrink_band(std::span<const Point2> band, const Mask& mask, const ClearanceGrid& grid,
                                         double step, bool allow_self_intersections) {
    auto w = make_shrink_workspace();
    return shrink_band(band, mask, grid, step, allow_self_intersections, *w);
}

// Finds normals and anchors, derives depths from the anchors and pulls the points inward. Unless
// self-intersections are allowed, crossings are then repaired by adding anchors or joining points,
// and by scaling the whole pull down if that does not succeed. Every attempt starts again from p,
// which is not modified.
std::pair<Band, ShrinkStats> shrink_band(std::span<const Point2> p, const Mask& mask, const ClearanceGrid& grid,
                                         double step, bool allow_si, ShrinkWorkspace& w) {
    const std::size_t n = p.size();
    ShrinkStats stats;
    band_normals(p, w.normals, w.normals_scratch);

    // Anchors: points with content in their 3 x 3 block, and both points where the band meets itself.
    w.anchors.assign(n, 0);
    if (!allow_si) w.table.reset(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t x = neighbourhood_coordinate(p[i].x), y = neighbourhood_coordinate(p[i].y);
        bool touching = false;
        for (std::int64_t yy = y - 1; yy <= y + 1 && !touching; ++yy)
            for (std::int64_t xx = x - 1; xx <= x + 1; ++xx)
                if (mask.inside(xx, yy) && mask.content(xx, yy)) {
                    touching = true;
                    break;
                }
        if (!allow_si && mask.inside(x, y)) {
            const std::uint64_t key = pixel_key(x, y, mask.width);
            const std::uint32_t j = w.table.find(key);
            // The neighbours of a point often share its pixel, so only a point at least 5 steps
            // away means the band meets itself. The earlier point j has already been visited, so
            // it is anchored here as well.
            if (j != CellTable::k_empty && cyclic_distance(i, j, n) >= 5) {
                w.anchors[j] = 1;
                touching = true;
            }
            w.table.insert(key, static_cast<std::uint32_t>(i));
        }
        if (touching) w.anchors[i] = 1;
    }

    // The sag only shrinks as the repair adds anchors, so a reach is needed only up to the first sag:
    // anchored points need none, and a march stops once it knows the reach is not the limit.
    w.reach.assign(n, std::numeric_limits<double>::infinity());
    band_displacement(w.anchors, w.reach, step, w.d, w.back, w.fwd);
    for (std::size_t i = 0; i < n; ++i)
        if (w.d[i] > 0) w.reach[i] = band_reach(p[i], w.normals[i], mask, grid, w.d[i]);
    stats.clamped = band_displacement(w.anchors, w.reach, step, w.d, w.back, w.fwd);
    pull(p, w, mask, !allow_si);

    if (!allow_si) {
        w.pinches.clear();
        w.pinch_set.clear();
        bool bisect = false;
        // Each round looks for crossings, adds fixes, and pulls again from p with the new anchors.
        // It ends when no crossing is found, when there is nothing new to fix, or after 8 rounds.
        for (int k = 0;;) {
            Window window{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
            double reach_max = 0;
            bool any = false;
            for (std::size_t i = 0; i < n; ++i) {
                // Only points that moved by more than half a pixel extend the search window.
                // Written as a negation so that a NaN depth is skipped too.
                if (!(w.d[i] > 0.5)) continue;
                for (const Point2 v : {p[prev_index(i, n)], p[i], p[next_index(i, n)]}) {
                    window.min_x = std::min(window.min_x, v.x);
                    window.min_y = std::min(window.min_y, v.y);
                    window.max_x = std::max(window.max_x, v.x);
                    window.max_y = std::max(window.max_y, v.y);
                }
                reach_max = any ? std::max(reach_max, w.d[i]) : w.d[i];
                any = true;
            }
            if (!any) break;
            // The window was built from positions before the pull, so it grows by the largest
            // depth, plus a margin of 16 pixels.
            const double grow = reach_max + 16.0;
            window.min_x -= grow;
            window.min_y -= grow;
            window.max_x += grow;
            window.max_y += grow;
            const std::vector<Crossing> records = find_window_crossings(w.q, window);
            if (records.empty()) break;
            std::size_t fixes = 0;
            for (const Crossing& r : records) {
                const std::size_t a = r.first, b = r.second;
                // Points less than 3 apart belong to sides that have just met, so they are joined
                // and may keep their depth. Sides that cross further apart are held back with
                // anchors.
                if (length(w.q[a] - w.q[b]) < 3.0) {
                    const std::size_t lo = std::min(a, b), hi = std::max(a, b);
                    // Both indices are packed into one key, smaller first, so that (5, 900) and
                    // (900, 5) count as the same pair and one found again is not a new fix. This
                    // needs indices below 2^32.
                    if (w.pinch_set.insert((std::uint64_t{lo} << 32) | hi).second) {
                        w.pinches.emplace_back(lo, hi);
                        ++fixes;
                    }
                } else {
                    // A crossing names the first points of two edges, so both ends of each edge
                    // are anchored.
                    for (const std::size_t i : {a, next_index(a, n), b, next_index(b, n)})
                        if (!w.anchors[i]) {
                            w.anchors[i] = 1;
                            ++fixes;
                        }
                }
            }
            ++k;
            if (diagnostics::tracing())
                diagnostics::write_line("[hull] fold round " + std::to_string(k) + ": " +
                                        std::to_string(records.size()) + " crossings, " + std::to_string(fixes) +
                                        " fixes\n");
            stats.anchored += fixes;
            // Without a new anchor or pair the next pull would give the same band again, so
            // repeating is pointless.
            if (fixes == 0) {
                bisect = true;
                break;
            }
            stats.clamped = band_displacement(w.anchors, w.reach, step, w.d, w.back, w.fwd);
            pull(p, w, mask, true);
            // The pull has just recomputed all positions, so the joins must be applied again each
            // round.
            for (const auto& [a, b] : w.pinches) w.q[b] = w.q[a];
            if (k >= 8) {
                bisect = true;
                break;
            }
        }
        if (bisect) {
            // lo holds the largest scale found without a crossing and hi the smallest with one. If
            // crossings begin at 0.3, the tries are 0.5, 0.25, 0.375 and so on; 12 halvings leave
            // a range of 1/4096. If every try crosses, lo stays 0 and the band does not move.
            double lo = 0, hi = 1;
            for (int it = 0; it < 12; ++it) {
                const double mid = (lo + hi) / 2;
                pulled_band(p, w.normals, w.d, mid, w.q_scratch);
                if (first_band_crossing(w.q_scratch)) hi = mid;
                else lo = mid;
            }
            // Built again from lo, because the scratch buffer holds the last scale tried, which
            // may have been one that crosses.
            pulled_band(p, w.normals, w.d, lo, w.q);
            stats.si_limited = true;
        }
        align_pinched_pairs(w.q, mask, w.table, w.gap, w.snapped, w.q_scratch);
    }

    double progress = 0;
    bool seen = false;
    for (std::size_t i = 0; i < n; ++i) {
        const double v = w.d[i];
        // Without any anchor the gap is infinite and the depth becomes NaN. Such values must not
        // enter the maximum, and they are not counted as free.
        if (std::isnan(v)) continue;
        progress = seen ? std::max(progress, v) : v;
        seen = true;
        if (v > 1e-9) ++stats.free;
    }
    stats.progress = stats.max_depth = progress;
    // Every point that did not move freely counts as touching, so the two counts add up to n.
    stats.touches = n - stats.free;
    // Copied out, because w.q stays in the workspace and the next pass overwrites it.
    return {Band(w.q.begin(), w.q.end()), stats};
}

}  // namespace kelvane::geo::algo::hull
