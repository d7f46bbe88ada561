#include "geo/algo/nest2d/room.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "geo/shape/polygon/bounds.hpp"

namespace kelvane::geo::algo::nest2d::room {

namespace {

// Far above the rounding of any coordinate sum within k_room_range (about 1e-8).
constexpr double k_slack = 1e-6;
// Most rows or columns a part raster may span.
constexpr std::int64_t k_max_part_span = std::int64_t{1} << 20;

struct Crossing {
    double x;
    int dir;
};

bool finite_within(const Rect& b) {
    return std::fabs(b.x_min) <= k_room_range && std::fabs(b.y_min) <= k_room_range &&
           std::fabs(b.x_max) <= k_room_range && std::fabs(b.y_max) <= k_room_range;  // NaN fails
}

// The box of a ring whose coordinates `ring_within` admitted (finite, so min and max need no NaN rule).
Rect ring_box(std::span<const Point2> ring) { return shape::polygon::get_polygon_bounds(ring); }

bool ring_within(std::span<const Point2> ring) {
    for (const Point2& p : ring)
        if (!(std::fabs(p.x) <= k_room_range && std::fabs(p.y) <= k_room_range)) return false;
    return true;
}

// The lattice index v / step, clamped to [lo, hi] before it becomes an integer.
std::int64_t index_floor(double v, double step, std::int64_t lo, std::int64_t hi) {
    const double q = std::floor(v / step);
    if (!(q >= static_cast<double>(lo))) return lo;
    if (q >= static_cast<double>(hi)) return hi;
    return static_cast<std::int64_t>(q);
}

std::int64_t index_ceil(double v, double step, std::int64_t lo, std::int64_t hi) {
    const double q = std::ceil(v / step);
    if (!(q >= static_cast<double>(lo))) return lo;
    if (q >= static_cast<double>(hi)) return hi;
    return static_cast<std::int64_t>(q);
}

// Sorted, with overlapping and adjacent runs joined.
void normalise(RowRuns& runs) {
    if (runs.size() < 2) return;
    std::sort(runs.begin(), runs.end());
    std::size_t k = 0;
    for (std::size_t i = 1; i < runs.size(); ++i) {
        if (runs[i].first <= runs[k].second + 1) {
            runs[k].second = std::max(runs[k].second, runs[i].second);
        } else {
            runs[++k] = runs[i];
        }
    }
    runs.resize(k + 1);
}

// Both normalised.
RowRuns intersect(const RowRuns& a, const RowRuns& b) {
    RowRuns out;
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const std::int64_t lo = std::max(a[i].first, b[j].first), hi = std::min(a[i].second, b[j].second);
        if (lo <= hi) out.emplace_back(lo, hi);
        if (a[i].second < b[j].second) ++i;
        else ++j;
    }
    return out;
}

// `from` normalised, `cut` normalised.
RowRuns subtract(const RowRuns& from, const RowRuns& cut) {
    RowRuns out;
    std::size_t j = 0;
    for (auto [lo, hi] : from) {
        while (j < cut.size() && cut[j].second < lo) ++j;
        std::size_t k = j;
        while (lo <= hi) {
            if (k == cut.size() || cut[k].first > hi) {
                out.emplace_back(lo, hi);
                break;
            }
            if (cut[k].first > lo) out.emplace_back(lo, cut[k].first - 1);
            lo = cut[k].second + 1;
            ++k;
        }
    }
    return out;
}

}  // namespace

void add_deep_runs(std::span<const Point2> ring, double x0, double y0, double step, std::int64_t r0,
                   std::int64_t c_lo, std::int64_t c_hi, double depth, std::vector<RowRuns>& out) {
    const std::size_t n = ring.size();
    if (n < 3 || !ring_within(ring) || !(step > 0) || c_lo > c_hi) return;
    const Rect box = ring_box(ring);
    std::vector<Crossing> xs;
    RowRuns inside, bands;
    for (std::size_t k = 0; k < out.size(); ++k) {
        const double y = y0 + static_cast<double>(r0 + static_cast<std::int64_t>(k)) * step;
        if (!(y > box.y_min && y < box.y_max)) continue;
        xs.clear();
        inside.clear();
        bands.clear();
        for (std::size_t i = 0; i < n; ++i) {
            const Point2 a = ring[i == 0 ? n - 1 : i - 1], b = ring[i];
            if ((a.y <= y) != (b.y <= y)) xs.push_back({a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y), b.y > a.y ? 1 : -1});
            const double lo = std::fmin(a.y, b.y), hi = std::fmax(a.y, b.y);
            if (hi < y - depth || lo > y + depth) continue;
            // Every node within `depth` of the edge lies within `depth` of the edge's stretch inside the
            // band |y' - y| <= depth, so its column range widened by `depth` holds them all.
            double xa = std::fmin(a.x, b.x), xb = std::fmax(a.x, b.x);
            if (hi > lo) {
                const double ta = std::clamp((y - depth - a.y) / (b.y - a.y), 0.0, 1.0);
                const double tb = std::clamp((y + depth - a.y) / (b.y - a.y), 0.0, 1.0);
                const double pa = a.x + ta * (b.x - a.x), pb = a.x + tb * (b.x - a.x);
                xa = std::fmin(pa, pb);
                xb = std::fmax(pa, pb);
            }
            bands.emplace_back(index_floor(xa - depth - x0, step, c_lo - 1, c_hi + 1),
                               index_ceil(xb + depth - x0, step, c_lo - 1, c_hi + 1));
        }
        std::sort(xs.begin(), xs.end(), [](const Crossing& p, const Crossing& q) { return p.x < q.x; });
        int winding = 0;
        for (std::size_t m = 0; m + 1 < xs.size(); ++m) {
            winding += xs[m].dir;
            if (winding == 0) continue;
            // Nodes strictly between two crossings; one that rounding puts just outside lies on the edge's
            // band and is cut below.
            const std::int64_t first = index_ceil(xs[m].x - x0, step, c_lo - 1, c_hi + 1);
            const std::int64_t last = index_floor(xs[m + 1].x - x0, step, c_lo - 1, c_hi + 1);
            const std::int64_t f = std::max(first, c_lo), l = std::min(last, c_hi);
            if (f <= l) inside.emplace_back(f, l);
        }
        if (inside.empty()) continue;
        normalise(inside);
        normalise(bands);
        RowRuns deep = subtract(inside, bands);
        if (deep.empty()) continue;
        RowRuns& row = out[k];
        row.insert(row.end(), deep.begin(), deep.end());
        normalise(row);
    }
}

PlacedRaster::PlacedRaster(const Rect& box, bool with_hulls) : with_hulls_(with_hulls) {
    const double w = box.x_max - box.x_min, h = box.y_max - box.y_min;
    if (!finite_within(box) || !(w > 0) || !(h > 0)) return;
    const double n = static_cast<double>(k_max_sheet_nodes);
    const double step = std::fmax(std::sqrt(w * h / n), std::fmax(w, h) / (n / 16));
    if (!(step > 0) || !std::isfinite(step)) return;
    step_ = step;
    x0_ = box.x_min - step;
    y0_ = box.y_min - step;
    nx_ = static_cast<std::int64_t>(std::ceil(w / step)) + 3;
    ny_ = static_cast<std::int64_t>(std::ceil(h / step)) + 3;
    rows_.resize(static_cast<std::size_t>(ny_));
}

PlacedRaster::PlacedRaster(const Rect& box, double step, bool with_hulls) : with_hulls_(with_hulls) {
    const double w = box.x_max - box.x_min, h = box.y_max - box.y_min;
    if (!finite_within(box) || !(w >= 0) || !(h >= 0) || !(step > 0)) return;
    if (w / step > static_cast<double>(k_max_sheet_nodes) || h / step > static_cast<double>(k_max_sheet_nodes)) return;
    step_ = step;
    x0_ = box.x_min;
    y0_ = box.y_min;
    nx_ = static_cast<std::int64_t>(std::ceil(w / step)) + 1;
    ny_ = static_cast<std::int64_t>(std::ceil(h / step)) + 1;
    rows_.resize(static_cast<std::size_t>(ny_));
}

void PlacedRaster::add(std::span<const Polygon> polys, std::span<const Polygon> hulls) {
    ++parts_;
    if (!usable()) return;
    bool any = false;
    Rect b{};
    for (const Polygon& p : polys) {
        if (p.size() < 3 || !ring_within(p)) continue;
        const Rect r = ring_box(p);
        b = any ? Rect{std::fmin(b.x_min, r.x_min), std::fmin(b.y_min, r.y_min), std::fmax(b.x_max, r.x_max),
                       std::fmax(b.y_max, r.y_max)}
                : r;
        any = true;
    }
    if (!any) return;
    const double x1 = x0_ + static_cast<double>(nx_ - 1) * step_, y1 = y0_ + static_cast<double>(ny_ - 1) * step_;
    if (b.x_max < x0_ || b.y_max < y0_ || b.x_min > x1 || b.y_min > y1) return;
    const std::int64_t r_lo = index_floor(b.y_min - y0_, step_, 0, ny_ - 1);
    const std::int64_t r_hi = index_ceil(b.y_max - y0_, step_, 0, ny_ - 1);
    const std::int64_t c_lo = index_floor(b.x_min - x0_, step_, 0, nx_ - 1);
    const std::int64_t c_hi = index_ceil(b.x_max - x0_, step_, 0, nx_ - 1);
    const double depth = k_room_margin + k_slack;
    std::vector<RowRuns> deep(static_cast<std::size_t>(r_hi - r_lo + 1));
    for (const Polygon& p : polys) add_deep_runs(p, x0_, y0_, step_, r_lo, c_lo, c_hi, depth, deep);
    if (with_hulls_ && !hulls.empty()) {
        std::vector<RowRuns> in_hull(deep.size());
        for (const Polygon& p : hulls) add_deep_runs(p, x0_, y0_, step_, r_lo, c_lo, c_hi, depth, in_hull);
        for (std::size_t k = 0; k < deep.size(); ++k) deep[k] = intersect(deep[k], in_hull[k]);
    }
    for (std::size_t k = 0; k < deep.size(); ++k) {
        if (deep[k].empty()) continue;
        RowRuns& row = rows_[static_cast<std::size_t>(r_lo) + k];
        row.insert(row.end(), deep[k].begin(), deep[k].end());
        normalise(row);
    }
}

std::int64_t PlacedRaster::reach(std::int64_t r, std::int64_t first, std::int64_t last) const {
    if (r < 0 || r >= ny_) return -1;
    const RowRuns& row = rows_[static_cast<std::size_t>(r)];
    // The first run that ends at or after `first`.
    const auto it = std::lower_bound(row.begin(), row.end(), first,
                                     [](const std::pair<std::int64_t, std::int64_t>& run, std::int64_t c) { return run.second < c; });
    if (it == row.end() || std::max(it->first, first) > last) return -1;
    return it->second;
}

namespace {

struct Run {
    std::int64_t j, i0, i1;
};

// The part's deep nodes on the lattice (i * g, j * g) of its own frame, as runs: inside a tested ring by
// `depth`, inside a tested hull ring too when the raster has hulls, and `depth` inside `allowed`.
std::vector<Run> part_runs(std::span<const Polygon> polys, std::span<const Polygon> hulls, bool with_hulls,
                           const Rect& allowed, double g, double depth) {
    constexpr std::int64_t big = std::numeric_limits<std::int32_t>::max();
    const Rect a{allowed.x_min + depth, allowed.y_min + depth, allowed.x_max - depth, allowed.y_max - depth};
    if (!(a.x_min <= a.x_max && a.y_min <= a.y_max)) return {};
    const std::int64_t j_lo = index_ceil(a.y_min, g, -big, big), j_hi = index_floor(a.y_max, g, -big, big);
    const std::int64_t i_lo = index_ceil(a.x_min, g, -big, big), i_hi = index_floor(a.x_max, g, -big, big);
    if (j_lo > j_hi || i_lo > i_hi || j_hi - j_lo >= k_max_part_span || i_hi - i_lo >= k_max_part_span) return {};
    std::vector<RowRuns> deep(static_cast<std::size_t>(j_hi - j_lo + 1));
    for (const Polygon& p : polys) add_deep_runs(p, 0.0, 0.0, g, j_lo, i_lo, i_hi, depth, deep);
    if (with_hulls) {
        std::vector<RowRuns> in_hull(deep.size());
        for (const Polygon& p : hulls) add_deep_runs(p, 0.0, 0.0, g, j_lo, i_lo, i_hi, depth, in_hull);
        for (std::size_t k = 0; k < deep.size(); ++k) deep[k] = intersect(deep[k], in_hull[k]);
    }
    std::vector<Run> runs;
    for (std::size_t k = 0; k < deep.size(); ++k)
        for (const auto& [i0, i1] : deep[k]) runs.push_back({j_lo + static_cast<std::int64_t>(k), i0, i1});
    return runs;
}

using Node = std::pair<std::int64_t, std::int64_t>;  // (u, v)

// The translation nodes (u, v) at (x0 + u * g, y0 + v * g) nearest to some translation of `moves` that no
// part run covers: part node (i, j) moved by node (u, v) lands on sheet node (u + i, v + j).  False when
// more than `budget` are found.
bool find_uncovered(const PlacedRaster& placed, std::span<const Run> runs, const Rect& moves, std::size_t budget,
                    std::vector<Node>& bad) {
    constexpr std::int64_t big = std::numeric_limits<std::int32_t>::max();
    const double g = placed.step();
    const std::int64_t u_lo = index_floor(moves.x_min - placed.x0(), g, -big, big);
    const std::int64_t u_hi = index_ceil(moves.x_max - placed.x0(), g, -big, big);
    const std::int64_t v_lo = index_floor(moves.y_min - placed.y0(), g, -big, big);
    const std::int64_t v_hi = index_ceil(moves.y_max - placed.y0(), g, -big, big);
    auto scan_row = [&](std::int64_t v) {
        std::int64_t u = u_lo;
        while (u <= u_hi) {
            // Sheet run s..e met by part run i0..i1 covers every u' in [s - i1, e - i0]: the furthest wins.
            std::int64_t best = std::numeric_limits<std::int64_t>::min();
            for (const Run& r : runs) {
                const std::int64_t e = placed.reach(v + r.j, u + r.i0, u + r.i1);
                if (e >= 0) best = std::max(best, e - r.i0);
            }
            if (best < u) {
                if (bad.size() >= budget) return false;
                bad.emplace_back(u, v);
                ++u;
            } else {
                u = best + 1;
            }
        }
        return true;
    };
    // Rows from the top in passes of falling stride: where the part fits, free translations, which soon
    // pass the budget, are met early.
    std::int64_t stride = 1;
    while (stride * 4 <= v_hi - v_lo) stride *= 4;
    for (std::int64_t s = stride; s >= 1; s /= 4)
        for (std::int64_t v = v_hi; v >= v_lo; --v) {
            const std::int64_t from_top = v_hi - v;
            if (from_top % s != 0 || (s < stride && from_top % (s * 4) == 0)) continue;
            if (!scan_row(v)) return false;
        }
    return true;
}

// Uncovered nodes per level before the proof gives up, the refinement of the step from level to level,
// and the finest level.
constexpr std::size_t k_budget = 16384;
constexpr double k_refine = 4.0;
constexpr int k_max_level = 2;
// Uncovered nodes are refined in blocks of this many nodes a side.
constexpr std::int64_t k_block = 16;

struct Proof {
    std::span<const PolygonGroup> placed_polys, placed_hulls;
    std::span<const Polygon> part_polys, part_hulls;
    Rect allowed;  // where the tested rings may lie, in the part's frame
    Rect extent;   // the tested rings' box
};

bool prove(const Proof& pr, const PlacedRaster& raster, const Rect& moves, int level) {
    const double g = raster.step();
    // A translation is within g / 2 of its nearest node on each axis.
    const double depth = k_room_margin + g * std::sqrt(0.5) + k_slack;
    const std::vector<Run> runs = part_runs(pr.part_polys, pr.part_hulls, raster.with_hulls(), pr.allowed, g, depth);
    if (runs.empty()) return false;
    std::vector<Node> bad;
    if (!find_uncovered(raster, runs, moves, k_budget, bad)) return false;
    if (bad.empty()) return true;
    if (level >= k_max_level) return false;
    // Each block of uncovered nodes again on a finer lattice, over the translations that round to them.
    std::sort(bad.begin(), bad.end(), [](const Node& a, const Node& b) {
        const auto ka = std::make_pair(a.second / k_block, a.first / k_block), kb = std::make_pair(b.second / k_block, b.first / k_block);
        return ka < kb;
    });
    for (std::size_t k = 0; k < bad.size();) {
        const auto block = std::make_pair(bad[k].second / k_block, bad[k].first / k_block);
        std::int64_t u0 = bad[k].first, u1 = u0, v0 = bad[k].second, v1 = v0;
        for (; k < bad.size() && std::make_pair(bad[k].second / k_block, bad[k].first / k_block) == block; ++k) {
            u0 = std::min(u0, bad[k].first);
            u1 = std::max(u1, bad[k].first);
            v0 = std::min(v0, bad[k].second);
            v1 = std::max(v1, bad[k].second);
        }
        const double half = 0.5 * g + k_slack;
        const Rect sub{raster.x0() + static_cast<double>(u0) * g - half, raster.y0() + static_cast<double>(v0) * g - half,
                       raster.x0() + static_cast<double>(u1) * g + half, raster.y0() + static_cast<double>(v1) * g + half};
        // The sheet area the part covers under those translations.
        const double fine = g / k_refine;
        const Rect window{sub.x_min + pr.extent.x_min - fine, sub.y_min + pr.extent.y_min - fine,
                          sub.x_max + pr.extent.x_max + fine, sub.y_max + pr.extent.y_max + fine};
        PlacedRaster local(window, fine, raster.with_hulls());
        if (!local.usable()) return false;
        for (std::size_t i = 0; i < pr.placed_polys.size(); ++i)
            local.add(pr.placed_polys[i], i < pr.placed_hulls.size() ? std::span<const Polygon>(pr.placed_hulls[i])
                                                                    : std::span<const Polygon>());
        if (!prove(pr, local, sub, level + 1)) return false;
    }
    return true;
}

}  // namespace

bool no_room(const PlacedRaster& placed, std::span<const PolygonGroup> placed_polys,
             std::span<const PolygonGroup> placed_hulls, std::span<const Polygon> part_polys,
             std::span<const Polygon> part_hulls, const Rect& part_box, double reach, const Rect& moves) {
    if (!placed.usable() || placed.parts() == 0) return false;
    if (!finite_within(moves) || !finite_within(part_box) || !(reach >= 0 && reach <= k_room_range)) return false;
    bool any = false;
    Rect b{};
    for (const Polygon& p : part_polys) {
        if (p.size() < 3) continue;
        if (!ring_within(p)) return false;
        const Rect r = ring_box(p);
        b = any ? Rect{std::fmin(b.x_min, r.x_min), std::fmin(b.y_min, r.y_min), std::fmax(b.x_max, r.x_max),
                       std::fmax(b.y_max, r.y_max)}
                : r;
        any = true;
    }
    if (!any) return false;
    // The box the overlap test queries for a candidate holds the part box widened by `reach`: a point of
    // the part inside that widened box lies in it.
    const Rect allowed{part_box.x_min - reach, part_box.y_min - reach, part_box.x_max + reach, part_box.y_max + reach};
    const Proof pr{placed_polys, placed_hulls, part_polys, part_hulls, allowed, b};
    return prove(pr, placed, moves, 0);
}

}  // namespace kelvane::geo::algo::nest2d::room
