#include "ops/transform/merge_lines.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "ops/container/structure.hpp"

namespace kelvane::ops::transform {
namespace {

using container::structure::IndexList;

constexpr double k_zero_length = 1e-9;
constexpr double k_zero_length2 = 1e-12;
constexpr double k_parallel_cos = 0.9999;
constexpr double k_t_epsilon = 1e-6;
constexpr double k_pen_distance = 1e-5;
// Cells examined together as one task of the pool, and the least number of segments measured as one.
constexpr std::size_t k_cells_per_block = 4096;
constexpr std::size_t k_segments_per_block = 4096;

struct LineSegment {
    Point3 start, end;
    double dx = 0, dy = 0, len2 = 0, len = 0, ux = 0, uy = 0;
    double min_x = 0, max_x = 0, min_y = 0, max_y = 0;
    bool finite = false;
};

struct Covered {
    std::size_t seg;
    double t0, t1;
};

struct Cell {
    std::int64_t i, j;
    std::size_t seg;
};

struct CellRange {
    std::int64_t lo_i = 0, hi_i = 0, lo_j = 0, hi_j = 0;
};

LineSegment make_segment(Point3 a, Point3 b) {
    LineSegment s;
    s.start = a;
    s.end = b;
    s.dx = b.x - a.x;
    s.dy = b.y - a.y;
    s.len2 = s.dx * s.dx + s.dy * s.dy;
    s.len = std::sqrt(s.len2);
    if (s.len > k_zero_length) {
        s.ux = s.dx / s.len;
        s.uy = s.dy / s.len;
    }
    s.min_x = std::min(a.x, b.x);
    s.max_x = std::max(a.x, b.x);
    s.min_y = std::min(a.y, b.y);
    s.max_y = std::max(a.y, b.y);
    s.finite = std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z) && std::isfinite(b.x) &&
               std::isfinite(b.y) && std::isfinite(b.z);
    return s;
}

bool line_only(std::span<const OpNode> cmds, const IndexList& g) {
    if (g.size() < 2 || cmds[g[0]].tag() != OpTag::MoveTo) return false;
    for (std::size_t k = 1; k < g.size(); ++k)
        if (cmds[g[k]].tag() != OpTag::LineTo) return false;
    return true;
}

double distance_3d(Point3 a, Point3 b) {
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The four overlap tests in order: z ranges (skipped when everything lies at z 0), boxes within tol,
// parallel directions, and B's ends within tol of A's line.
bool overlaps(const LineSegment& a, const LineSegment& b, double tol) {
    if (a.start.z != 0 || a.end.z != 0 || b.start.z != 0 || b.end.z != 0) {
        const double a_lo = std::min(a.start.z, a.end.z), a_hi = std::max(a.start.z, a.end.z);
        const double b_lo = std::min(b.start.z, b.end.z), b_hi = std::max(b.start.z, b.end.z);
        if (!(std::max(a_lo, b_lo) <= std::min(a_hi, b_hi))) return false;
    }
    if (!(b.min_x - tol <= a.max_x && a.min_x - tol <= b.max_x && b.min_y - tol <= a.max_y &&
          a.min_y - tol <= b.max_y))
        return false;
    if (!(std::abs(a.ux * b.ux + a.uy * b.uy) > k_parallel_cos)) return false;
    auto close = [&](Point3 p) {
        const double px = p.x - a.start.x, py = p.y - a.start.y;
        if (a.len2 >= k_zero_length2) return std::abs(a.dx * py - a.dy * px) / a.len <= tol;
        return std::sqrt(px * px + py * py) <= tol;
    };
    return close(b.start) && close(b.end);
}

// The coverer's stretch on the covered segment, widened by tol at both ends and clamped to [0, 1].
void record_cover(const LineSegment& covered, const LineSegment& coverer, std::size_t covered_no, double tol,
                  std::vector<Covered>& out) {
    if (covered.len2 < k_zero_length2) return;
    auto param = [&](Point3 p) {
        return ((p.x - covered.start.x) * covered.dx + (p.y - covered.start.y) * covered.dy) / covered.len2;
    };
    const double t_a = param(coverer.start), t_b = param(coverer.end);
    const double widen = tol / covered.len;
    const double lo = std::clamp(std::min(t_a, t_b) - widen, 0.0, 1.0);
    const double hi = std::clamp(std::max(t_a, t_b) + widen, 0.0, 1.0);
    if (lo < hi - k_t_epsilon) out.push_back({covered_no, lo, hi});
}

// Cell index of a coordinate: floor(v / c), computed as v / c − t / c when v − t leaves the doubles.
std::int64_t cell_of(double v, double t, double c) {
    double q = (v + t) / c;
    if (!std::isfinite(q)) q = v / c + t / c;
    return static_cast<std::int64_t>(std::floor(q));
}

CellRange cell_range(const LineSegment& s, double tol, double c) {
    if (!std::isfinite(c)) return {};
    return {cell_of(s.min_x, -tol, c), cell_of(s.max_x, tol, c), cell_of(s.min_y, -tol, c),
            cell_of(s.max_y, tol, c)};
}

// The cell size: at least max(10 tol, 1) mm, and large enough that cell numbers stay far inside 64 bits
// and that the segments register in no more than about 16 cells each on average.  Any size finds the
// same pairs: segments whose boxes lie within tol of each other share a cell in every grid.
double choose_cell_size(const std::vector<LineSegment>& segs, const std::vector<std::size_t>& live, double tol) {
    double c = std::max(10.0 * tol, 1.0);
    double max_abs = 0;
    for (std::size_t k : live) {
        const LineSegment& s = segs[k];
        max_abs = std::max({max_abs, std::abs(s.min_x), std::abs(s.max_x), std::abs(s.min_y), std::abs(s.max_y)});
    }
    c = std::max(c, max_abs * 0x1p-50);
    const double budget = 16.0 * static_cast<double>(live.size()) + 64.0;
    // Each segment's cell count on the pool, summed in segment order.
    std::vector<double> counts(live.size());
    while (std::isfinite(c)) {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, live.size(), k_segments_per_block),
                          [&](const tbb::blocked_range<std::size_t>& r) {
                              for (std::size_t n = r.begin(); n != r.end(); ++n) {
                                  const CellRange cr = cell_range(segs[live[n]], tol, c);
                                  counts[n] = (static_cast<double>(cr.hi_i - cr.lo_i) + 1.0) *
                                              (static_cast<double>(cr.hi_j - cr.lo_j) + 1.0);
                              }
                          });
        double total = 0;
        for (double n : counts) total += n;
        if (total <= budget) break;
        c *= 2.0;
    }
    return c;
}

// Merged covered intervals of one segment turned into the stretches still to cut (longer than tol / 2).
// `merged` is scratch, reused from call to call.
void uncovered(std::span<Covered> intervals, double len, double tol, std::vector<std::pair<double, double>>& gaps,
               std::vector<std::pair<double, double>>& merged) {
    gaps.clear();
    std::sort(intervals.begin(), intervals.end(), [](const Covered& a, const Covered& b) { return a.t0 < b.t0; });
    merged.clear();
    for (const Covered& c : intervals) {
        if (!merged.empty() && c.t0 <= merged.back().second + k_t_epsilon)
            merged.back().second = std::max(merged.back().second, c.t1);
        else
            merged.emplace_back(c.t0, c.t1);
    }
    double cursor = 0;
    auto keep = [&](double t0, double t1) {
        if ((t1 - t0) * len > tol / 2) gaps.emplace_back(t0, t1);
    };
    for (const auto& [s, e] : merged) {
        if (cursor + k_t_epsilon < s) keep(cursor, s);
        cursor = std::max(cursor, e);
    }
    if (cursor < 1.0 - k_t_epsilon) keep(cursor, 1.0);
}

Point3 at(const LineSegment& s, double t) {
    return {s.start.x + (s.end.x - s.start.x) * t, s.start.y + (s.end.y - s.start.y) * t,
            s.start.z + (s.end.z - s.start.z) * t};
}

}  // namespace

void MergeLinesSpec::apply(TransformContext& context) const { merge_overlapping_lines(context.ops, *this); }

void merge_overlapping_lines(Ops& ops, const MergeLinesSpec& spec) {
    const double tolerance = spec.tolerance;
    if (ops.empty()) return;
    ops.preload_state();
    const double tol = tolerance;
    // Every test compares a distance against tol: a negative or NaN tolerance never passes.
    if (!(tol >= 0)) return;

    const auto cmds = ops.commands();
    const std::vector<IndexList> groups = container::structure::segment_indices(ops);
    std::vector<char> group_is_lines(groups.size(), 0);
    std::size_t segment_count = 0;
    for (std::size_t g = 0; g < groups.size(); ++g)
        if (line_only(cmds, groups[g])) {
            group_is_lines[g] = 1;
            segment_count += groups[g].size() - 1;
        }
    // The segments in path order, each line path's from its place in that order, made on the pool.
    std::vector<std::size_t> seg_start(groups.size() + 1, 0);
    for (std::size_t g = 0; g < groups.size(); ++g)
        seg_start[g + 1] = seg_start[g] + (group_is_lines[g] ? groups[g].size() - 1 : 0);
    std::vector<LineSegment> segs(segment_count);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, groups.size()), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t g = r.begin(); g != r.end(); ++g) {
            if (!group_is_lines[g]) continue;
            for (std::size_t k = 1; k < groups[g].size(); ++k)
                segs[seg_start[g] + k - 1] = make_segment(cmds[groups[g][k - 1]].end, cmds[groups[g][k]].end);
        }
    });
    if (segs.empty()) return;

    // Segments with a non-finite coordinate can pass no test: they stay out of the grid.
    std::vector<std::size_t> live;
    live.reserve(segs.size());
    for (std::size_t k = 0; k < segs.size(); ++k)
        if (segs[k].finite) live.push_back(k);

    const double c = choose_cell_size(segs, live, tol);
    std::vector<CellRange> ranges(segs.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, live.size(), k_segments_per_block),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t n = r.begin(); n != r.end(); ++n)
                              ranges[live[n]] = cell_range(segs[live[n]], tol, c);
                      });
    std::size_t entries = 0;
    std::int64_t min_i = 0, max_i = 0, min_j = 0, max_j = 0;
    for (std::size_t n = 0; n < live.size(); ++n) {
        const CellRange r = ranges[live[n]];
        entries += static_cast<std::size_t>((r.hi_i - r.lo_i + 1) * (r.hi_j - r.lo_j + 1));
        min_i = n ? std::min(min_i, r.lo_i) : r.lo_i;
        max_i = n ? std::max(max_i, r.hi_i) : r.hi_i;
        min_j = n ? std::min(min_j, r.lo_j) : r.lo_j;
        max_j = n ? std::max(max_j, r.hi_j) : r.hi_j;
    }

    // Two segments meet in a rectangle of cells; the pair is examined only in its lowest corner, so once.
    std::vector<Covered> covered;
    auto examine = [&](std::int64_t i, std::int64_t j, const std::uint32_t* first_seg, const std::uint32_t* last_seg,
                       std::vector<Covered>& found) {
        for (const std::uint32_t* p = first_seg; p != last_seg; ++p) {
            const std::size_t a = *p;
            for (const std::uint32_t* q = p + 1; q != last_seg; ++q) {
                const std::size_t b = *q;
                if (std::max(ranges[a].lo_i, ranges[b].lo_i) != i || std::max(ranges[a].lo_j, ranges[b].lo_j) != j)
                    continue;
                const LineSegment& sa = segs[a];
                const LineSegment& sb = segs[b];
                if (!overlaps(sa, sb, tol)) continue;
                // A strict order: the shorter is covered; at exactly equal lengths the later one.
                if (sa.len < sb.len)
                    record_cover(sa, sb, a, tol, found);
                else
                    record_cover(sb, sa, b, tol, found);
            }
        }
    };
    // Each cell lists its segments in increasing number: a counting sort over a dense block of cells
    // when the block is small against the entries, a comparison sort otherwise.
    const double span_i = static_cast<double>(max_i) - static_cast<double>(min_i) + 1.0;
    const double span_j = static_cast<double>(max_j) - static_cast<double>(min_j) + 1.0;
    if (segs.size() >= std::numeric_limits<std::uint32_t>::max() || entries >= std::numeric_limits<std::uint32_t>::max())
        throw std::bad_alloc();
    if (!live.empty() && span_i * span_j <= 4.0 * static_cast<double>(entries) + 1024.0) {
        const auto nj = static_cast<std::size_t>(max_j - min_j + 1);
        const std::size_t cell_count = static_cast<std::size_t>(max_i - min_i + 1) * nj;
        auto key = [&](std::int64_t i, std::int64_t j) {
            return static_cast<std::size_t>(i - min_i) * nj + static_cast<std::size_t>(j - min_j);
        };
        // Counts, then end positions, then a fill in decreasing segment order that leaves offset[d] at
        // the start of cell d with its members ascending.
        std::vector<std::uint32_t> offset(cell_count + 1, 0);
        for (std::size_t k : live) {
            const CellRange& r = ranges[k];
            for (std::int64_t i = r.lo_i; i <= r.hi_i; ++i)
                for (std::int64_t j = r.lo_j; j <= r.hi_j; ++j) ++offset[key(i, j)];
        }
        for (std::size_t d = 0; d < cell_count; ++d) offset[d + 1] += offset[d];
        std::vector<std::uint32_t> members(entries);
        for (std::size_t n = live.size(); n-- > 0;) {
            const std::size_t k = live[n];
            const CellRange& r = ranges[k];
            for (std::int64_t i = r.lo_i; i <= r.hi_i; ++i)
                for (std::int64_t j = r.lo_j; j <= r.hi_j; ++j) members[--offset[key(i, j)]] = static_cast<std::uint32_t>(k);
        }
        // The cells in fixed blocks side by side, each block's covers kept apart and joined in block
        // order: the same list as one walk over the cells in order.
        const std::size_t blocks = (cell_count + k_cells_per_block - 1) / k_cells_per_block;
        std::vector<std::vector<Covered>> found(blocks);
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks), [&](const tbb::blocked_range<std::size_t>& r) {
            for (std::size_t b = r.begin(); b != r.end(); ++b) {
                const std::size_t last = std::min(cell_count, (b + 1) * k_cells_per_block);
                for (std::size_t d = b * k_cells_per_block; d < last; ++d)
                    if (offset[d + 1] - offset[d] >= 2)
                        examine(min_i + static_cast<std::int64_t>(d / nj), min_j + static_cast<std::int64_t>(d % nj),
                                members.data() + offset[d], members.data() + offset[d + 1], found[b]);
            }
        });
        std::size_t total = 0;
        for (const auto& f : found) total += f.size();
        covered.reserve(total);
        for (const auto& f : found) covered.insert(covered.end(), f.begin(), f.end());
    } else {
        std::vector<Cell> cells;
        cells.reserve(entries);
        for (std::size_t k : live) {
            const CellRange& r = ranges[k];
            for (std::int64_t i = r.lo_i; i <= r.hi_i; ++i)
                for (std::int64_t j = r.lo_j; j <= r.hi_j; ++j) cells.push_back({i, j, k});
        }
        std::sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) {
            if (a.i != b.i) return a.i < b.i;
            if (a.j != b.j) return a.j < b.j;
            return a.seg < b.seg;
        });
        std::vector<std::uint32_t> run;
        for (std::size_t r0 = 0; r0 < cells.size();) {
            std::size_t r1 = r0 + 1;
            while (r1 < cells.size() && cells[r1].i == cells[r0].i && cells[r1].j == cells[r0].j) ++r1;
            run.clear();
            for (std::size_t p = r0; p < r1; ++p) run.push_back(static_cast<std::uint32_t>(cells[p].seg));
            examine(cells[r0].i, cells[r0].j, run.data(), run.data() + run.size(), covered);
            r0 = r1;
        }
    }
    if (covered.empty()) return;

    // Intervals grouped per segment (counting sort on the segment number).
    std::vector<std::size_t> first(segs.size() + 1, 0);
    for (const Covered& cv : covered) ++first[cv.seg + 1];
    for (std::size_t k = 0; k < segs.size(); ++k) first[k + 1] += first[k];
    std::vector<Covered> by_seg(covered.size());
    {
        std::vector<std::size_t> fill(first.begin(), first.end() - 1);
        for (const Covered& cv : covered) by_seg[fill[cv.seg]++] = cv;
    }
    covered = {};

    Ops out;
    // Room for the commands as they are; the split segments grow it further.
    out.reserve(cmds.size());
    std::optional<Point3> pen;
    bool seen_moving = false;
    Point3 next_start{};
    std::size_t seg_no = 0;
    std::vector<std::pair<double, double>> gaps, merged;
    auto far = [&](Point3 p) { return !pen || distance_3d(*pen, p) > k_pen_distance; };
    for (std::size_t g = 0; g < groups.size(); ++g) {
        for (std::size_t k = 0; k < groups[g].size(); ++k) {
            const std::size_t idx = groups[g][k];
            const OpNode& node = cmds[idx];
            if (group_is_lines[g] && k >= 1) {
                const std::size_t s = seg_no++;
                const LineSegment& seg = segs[s];
                if (first[s] == first[s + 1]) {
                    if (far(seg.start)) out.move_to(seg.start.x, seg.start.y, seg.start.z);
                    (void)out.copy_command_from(ops, idx);
                    pen = seg.end;
                } else {
                    uncovered(std::span(by_seg).subspan(first[s], first[s + 1] - first[s]), seg.len, tol, gaps,
                              merged);
                    for (const auto& [t0, t1] : gaps) {
                        const Point3 p0 = at(seg, t0), p1 = at(seg, t1);
                        if (far(p0)) out.move_to(p0.x, p0.y, p0.z);
                        out.line_to(p1.x, p1.y, p1.z);
                        pen = p1;
                    }
                }
            } else {
                if (node.is_moving() && node.tag() != OpTag::MoveTo && seen_moving && far(next_start))
                    out.move_to(next_start.x, next_start.y, next_start.z);
                (void)out.copy_command_from(ops, idx);
                if (node.is_moving()) pen = node.end;
            }
            if (node.is_moving()) {
                next_start = node.end;
                seen_moving = true;
            }
        }
    }
    ops.replace_with(out);
}

}  // namespace kelvane::ops::transform
