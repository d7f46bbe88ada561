// The only translation unit that sees the clipping library.
#include "geo/shape/polygon/clipper_adapter.hpp"

#include "geo/rtree.hpp"
#include "geo/shape/polygon/offset_outline.hpp"
#include "geo/shape/polygon/offset_prune.hpp"
#include "geo/shape/polygon/star.hpp"
#include "lib/error.hpp"
#include "lib/memory.hpp"

#include <clipper2/clipper.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <mutex>
#include <new>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>

namespace kelvane::geo::shape::polygon::clipper {
namespace {

namespace cl = Clipper2Lib;

// Sweeps turn a quarter when their input has this many points, the sweep along y would meet this many
// edges per scanline on average, and that many times the number along x.
constexpr std::size_t k_turn_min_points = 1024;
constexpr double k_turn_min_edges = 32.0;
constexpr double k_turn_gain = 4.0;

// An exception of the engine other than an exhausted heap.
[[noreturn]] void engine_failed(const std::exception& e) {
    throw Failure{KelvaneError::clipping_error(e.what())};
}

// Throws std::bad_alloc when a raw offset outline of `points` points cannot be afforded.
void ensure_outline_fits(std::size_t points) {
    if (points > k_max_offset_points) throw std::bad_alloc();
    const std::size_t bytes = points * k_offset_bytes_per_point;
    if (!can_afford(bytes)) throw std::bad_alloc();
}

// ---- conversions --------------------------------------------------------------------------------

// Grid paths and the engine's paths have the same layout, but the engine's point type is its own:
// copy once each way.
cl::Paths64 to_engine(const GridPaths& paths) {
    cl::Paths64 out(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const GridPath& src = paths[i];
        cl::Path64& dst = out[i];
        dst.resize(src.size());
        for (std::size_t k = 0; k < src.size(); ++k) dst[k] = cl::Point64(src[k].x, src[k].y);
    }
    return out;
}

GridPaths from_engine(const cl::Paths64& paths) {
    GridPaths out(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const cl::Path64& src = paths[i];
        GridPath& dst = out[i];
        dst.resize(src.size());
        for (std::size_t k = 0; k < src.size(); ++k) dst[k] = {src[k].x, src[k].y};
    }
    return out;
}

// Largest coordinate magnitude of the paths, as a double.
double max_magnitude(const GridPaths& paths) {
    std::int64_t m = 0;
    for (const GridPath& p : paths)
        for (const GridPoint& q : p) {
            // |INT64_MIN| does not fit: clamp before negating.
            const std::int64_t ax = q.x < -k_max_coord ? k_max_coord + 1 : (q.x < 0 ? -q.x : q.x);
            const std::int64_t ay = q.y < -k_max_coord ? k_max_coord + 1 : (q.y < 0 ? -q.y : q.y);
            m = std::max({m, ax, ay});
        }
    return static_cast<double>(m);
}

bool in_range(const GridPaths& paths) { return max_magnitude(paths) <= static_cast<double>(k_max_coord); }

// One sweep of the engine over closed subjects and clips under the fill rule; the paths come back
// reversed when asked.  Empty when the engine reports failure.  The engine lets an exhausted heap
// through as std::bad_alloc; its own exceptions become the layer's clipping error.
// Collinear vertices: booleans keep them (Clipper64's default); offsets drop them, as ClipperOffset's
// clean-up union does.
enum class Collinear { Keep, Drop };

cl::Paths64 engine_sweep(cl::ClipType op, const cl::Paths64& subjects, const cl::Paths64& clips, cl::FillRule fill, bool reverse,
                         Collinear collinear) {
    cl::Paths64 solution;
    try {
        cl::Clipper64 c;
        c.PreserveCollinear(collinear == Collinear::Keep);
        c.ReverseSolution(reverse);
        c.AddSubject(subjects);
        if (!clips.empty()) c.AddClip(clips);
        if (!c.Execute(op, fill, solution)) solution.clear();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const cl::Clipper2Exception& e) {
        engine_failed(e);
    }
    return solution;
}

// ---- the direction of the sweep ------------------------------------------------------------------
// The engine sweeps along y.  Its active edge list holds the edges that cross the scanline, and each new
// edge is inserted by walking that list: paths strung out along x with tall edges (a zig-zag line, a long
// strip of scallops) make every scanline cross most of them.  A quarter turn of the plane, exact on the
// grid, then lets the sweep run along the paths instead.

// Edges per scanline the sweep meets on average, along y and along x: the edges' total extent across
// each scanline direction over the extent of the paths.
bool turn_pays(const cl::Paths64& a, const cl::Paths64& b) {
    double sx = 0.0, sy = 0.0;
    std::int64_t x0 = std::numeric_limits<std::int64_t>::max(), y0 = x0, x1 = std::numeric_limits<std::int64_t>::min(), y1 = x1;
    std::size_t points = 0;
    for (const cl::Paths64* paths : {&a, &b})
        for (const cl::Path64& p : *paths) {
            const std::size_t n = p.size();
            points += n;
            for (std::size_t i = 0, j = n ? n - 1 : 0; i < n; j = i++) {
                sx += std::fabs(static_cast<double>(p[i].x) - static_cast<double>(p[j].x));
                sy += std::fabs(static_cast<double>(p[i].y) - static_cast<double>(p[j].y));
                x0 = std::min(x0, p[i].x);
                x1 = std::max(x1, p[i].x);
                y0 = std::min(y0, p[i].y);
                y1 = std::max(y1, p[i].y);
            }
        }
    if (points < k_turn_min_points || x1 <= x0 || y1 <= y0) return false;
    const double across_y = sy / static_cast<double>(y1 - y0), across_x = sx / static_cast<double>(x1 - x0);
    return across_y > k_turn_min_edges && across_y > k_turn_gain * across_x;
}

// A quarter turn counter-clockwise, and back.
void turn(cl::Paths64& paths) {
    for (cl::Path64& p : paths)
        for (cl::Point64& q : p) q = cl::Point64(-q.y, q.x);
}
void turn_back(cl::Paths64& paths) {
    for (cl::Path64& p : paths)
        for (cl::Point64& q : p) q = cl::Point64(q.y, -q.x);
}

// Runs a boolean of closed subjects and clips under their fill rules; the paths come back reversed when
// asked.  Empty when the engine reports failure.  The sweep runs along the paths' long way (turn_pays).
cl::Paths64 engine_run(cl::ClipType op, const cl::Paths64& subjects, const cl::Paths64& clips, cl::FillRule fill, bool reverse,
                       Collinear collinear = Collinear::Keep) {
    if (turn_pays(subjects, clips)) {
        cl::Paths64 s = subjects, c = clips;
        turn(s);
        turn(c);
        cl::Paths64 out = engine_sweep(op, s, c, fill, reverse, collinear);
        turn_back(out);
        return out;
    }
    return engine_sweep(op, subjects, clips, fill, reverse, collinear);
}

// A union of closed subjects under the fill rule.
cl::Paths64 engine_union(const cl::Paths64& subjects, cl::FillRule fill, bool reverse, Collinear collinear = Collinear::Keep) {
    return engine_run(cl::ClipType::Union, subjects, {}, fill, reverse, collinear);
}

// The pruning's cover rectangles for a boolean under `fill`: each turned to wind the fill's way, so that
// the rule counts every point of a cover as covered (the engine reads subjects and clips under one rule).
cl::Paths64 covers_for(const GridPaths& covers, cl::FillRule fill) {
    cl::Paths64 out = to_engine(covers);
    const bool want_positive = fill != cl::FillRule::Negative;
    for (cl::Path64& c : out)
        if ((cl::Area(c) > 0.0) != want_positive) std::reverse(c.begin(), c.end());
    return out;
}

// ---- unions in parts along clean seams -------------------------------------------------------------
// A large union is cut by a line x = c (or y = c) into two halves: each path is clipped to each side,
// its stretches beyond the line replaced by the piece of the line between where it leaves and where it
// comes back, which keeps its winding number at every point of that side.  The halves are united on the
// TBB pool and glued back along the line.  The line keeps clear of every path point, so the halves'
// results meet the line only where an input edge crosses it, at the one rounded crossing point both
// halves share: their stretches along the line pair up, one running each way, and splicing each pair out
// joins the rings into the boundary of the whole region.  The crossing points, which are no corners of
// that boundary, are dropped again.  When the stretches do not pair up (the engine may give a hole that
// touches its outer along the line, their stretches overlapping), the whole union runs instead.
// The cut and the parts depend only on the paths, never on the threads.

// How many times a union's parts are cut again (it is cut from k_union_split_min_points points).
constexpr int k_split_max_depth = 3;
// Grid units between the line and every path point, and most edges crossing the line.
constexpr std::int64_t k_seam_clearance = 2;
constexpr std::size_t k_seam_max_crossings = 1024;
// Path coordinates sampled to place the line near the middle of the points.
constexpr std::size_t k_seam_samples = 2048;
// Memory left over, beyond the union's own, below which a union runs whole.
constexpr std::size_t k_split_reserve = std::size_t{1} << 30;

// The line x = c (vertical) or y = c.
struct Seam {
    bool vertical;
    std::int64_t c;
    std::int64_t across(const cl::Point64& p) const { return vertical ? p.x : p.y; }
    std::int64_t along(const cl::Point64& p) const { return vertical ? p.y : p.x; }
    cl::Point64 point(std::int64_t at) const { return vertical ? cl::Point64(c, at) : cl::Point64(at, c); }
};

std::size_t point_count(const cl::Paths64& paths) {
    std::size_t n = 0;
    for (const cl::Path64& p : paths) n += p.size();
    return n;
}

// A line across the longer side of the paths' box near the middle of their points, clear of every point
// and crossed by few edges; none when no such line is found.
std::optional<Seam> find_seam(const cl::Paths64& paths, std::size_t points) {
    std::int64_t x0 = std::numeric_limits<std::int64_t>::max(), y0 = x0, x1 = std::numeric_limits<std::int64_t>::min(), y1 = x1;
    for (const cl::Path64& p : paths)
        for (const cl::Point64& q : p) {
            x0 = std::min(x0, q.x);
            x1 = std::max(x1, q.x);
            y0 = std::min(y0, q.y);
            y1 = std::max(y1, q.y);
        }
    if (x1 <= x0 || y1 <= y0) return std::nullopt;
    Seam seam{static_cast<double>(x1) - static_cast<double>(x0) >= static_cast<double>(y1) - static_cast<double>(y0), 0};
    const std::size_t stride = std::max<std::size_t>(1, points / k_seam_samples);
    std::vector<std::int64_t> sample;
    sample.reserve(points / stride + 1);
    std::size_t k = 0;
    for (const cl::Path64& p : paths)
        for (const cl::Point64& q : p)
            if (k++ % stride == 0) sample.push_back(seam.across(q));
    std::sort(sample.begin(), sample.end());
    for (const double share : {0.5, 0.45, 0.55, 0.4, 0.6, 0.35, 0.65}) {
        const std::int64_t base = sample[static_cast<std::size_t>(share * static_cast<double>(sample.size() - 1))];
        for (const std::int64_t shift : {k_seam_clearance + 1, 3 * k_seam_clearance + 5, 7 * k_seam_clearance + 11}) {
            const std::int64_t c = base + shift;
            bool clear = true;
            std::size_t crossings = 0;
            for (const cl::Path64& p : paths) {
                const std::size_t n = p.size();
                for (std::size_t i = 0, j = n ? n - 1 : 0; i < n && clear; j = i++) {
                    const std::int64_t a = seam.across(p[i]);
                    if (a >= c - k_seam_clearance && a <= c + k_seam_clearance) clear = false;
                    crossings += (a < c) != (seam.across(p[j]) < c);
                }
                if (!clear) break;
            }
            if (clear && crossings <= k_seam_max_crossings) {
                seam.c = c;
                return seam;
            }
        }
    }
    return std::nullopt;
}

// Where edge a-b crosses the line, rounded to the grid (halves away from zero); a and b on either side.
cl::Point64 crossing(const cl::Point64& a, const cl::Point64& b, const Seam& s) {
    __int128 num = static_cast<__int128>(s.c - s.across(a)) * static_cast<__int128>(s.along(b) - s.along(a));
    __int128 den = static_cast<__int128>(s.across(b) - s.across(a));
    if (den < 0) {
        num = -num;
        den = -den;
    }
    const __int128 q = num >= 0 ? (2 * num + den) / (2 * den) : -((-2 * num + den) / (2 * den));
    return s.point(s.along(a) + static_cast<std::int64_t>(q));
}

// The paths clipped to the sides below and above the line, and the crossing points along the line.
void clip_to_sides(const cl::Paths64& paths, const Seam& s, cl::Paths64& low, cl::Paths64& high, std::vector<std::int64_t>& cuts) {
    for (const cl::Path64& p : paths) {
        const std::size_t n = p.size();
        if (n == 0) continue;
        std::size_t below = 0;
        for (const cl::Point64& q : p) below += s.across(q) < s.c;
        if (below == n || below == 0) {
            (below ? low : high).push_back(p);
            continue;
        }
        cl::Path64 lo, hi;
        lo.reserve(below + 8);
        hi.reserve(n - below + 8);
        for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
            const bool side = s.across(p[i]) < s.c;
            if (side != (s.across(p[j]) < s.c)) {
                const cl::Point64 x = crossing(p[j], p[i], s);
                lo.push_back(x);
                hi.push_back(x);
                cuts.push_back(s.along(x));
            }
            (side ? lo : hi).push_back(p[i]);
        }
        low.push_back(std::move(lo));
        high.push_back(std::move(hi));
    }
}

// The rings of the two halves' results glued along the line, or none when their stretches along the line
// do not pair up.
std::optional<cl::Paths64> glue(const cl::Paths64& low, const cl::Paths64& high, const Seam& s, const std::vector<std::int64_t>& cuts) {
    auto on = [&](const cl::Point64& p) { return s.across(p) == s.c; };
    std::vector<cl::Point64> pts;
    std::vector<std::size_t> next;
    pts.reserve(point_count(low) + point_count(high));
    next.reserve(pts.capacity());
    // A stretch along the line: its ends and the node it starts from.
    struct Stretch {
        std::int64_t from, to;
        std::size_t node;
    };
    std::vector<Stretch> stretches[2];
    cl::Path64 ring;
    for (int side = 0; side < 2; ++side)
        for (const cl::Path64& p : side ? high : low) {
            const std::size_t n = p.size();
            if (n < 3) continue;
            // Start off the line, so that runs along it are never split by the wrap.
            std::size_t start = 0;
            while (start < n && on(p[start])) ++start;
            if (start == n) return std::nullopt;
            // Points inside a straight run along the line go; a run turning back on itself fails.
            ring.clear();
            for (std::size_t k = 0; k <= n; ++k) {
                const cl::Point64& q = p[(start + k) % n];
                while (ring.size() >= 2 && on(q) && on(ring.back()) && on(ring[ring.size() - 2])) {
                    const std::int64_t a = s.along(ring[ring.size() - 2]), m = s.along(ring.back()), b = s.along(q);
                    if (!((a < m && m < b) || (a > m && m > b))) return std::nullopt;
                    ring.pop_back();
                }
                if (k < n) ring.push_back(q);
            }
            const std::size_t first = pts.size(), m = ring.size();
            for (std::size_t k = 0; k < m; ++k) {
                pts.push_back(ring[k]);
                next.push_back(first + (k + 1) % m);
                const cl::Point64& q = ring[(k + 1) % m];
                if (on(ring[k]) && on(q)) stretches[side].push_back({s.along(ring[k]), s.along(q), first + k});
            }
        }
    // Each stretch of the low side runs the other way along one stretch of the high side.
    std::vector<Stretch>& lo = stretches[0];
    std::vector<Stretch>& hi = stretches[1];
    if (lo.size() != hi.size()) return std::nullopt;
    std::sort(lo.begin(), lo.end(), [](const Stretch& a, const Stretch& b) { return a.from != b.from ? a.from < b.from : a.to < b.to; });
    std::sort(hi.begin(), hi.end(), [](const Stretch& a, const Stretch& b) { return a.to != b.to ? a.to < b.to : a.from < b.from; });
    for (std::size_t k = 0; k < lo.size(); ++k) {
        if (lo[k].from != hi[k].to || lo[k].to != hi[k].from) return std::nullopt;
        if (k > 0 && lo[k].from == lo[k - 1].from && lo[k].to == lo[k - 1].to) return std::nullopt;
    }
    // Splicing: low u -> v and high v -> u go; u continues where the high ring left u, v where the low
    // ring left v.  No stretch starts where another ends (straight runs were merged), so the pairs never
    // touch the same links.
    std::vector<char> gone(pts.size(), 0);
    for (std::size_t k = 0; k < lo.size(); ++k) {
        const std::size_t lu = lo[k].node, lv = next[lu], hv = hi[k].node, hu = next[hv];
        const std::size_t after_u = next[hu], after_v = next[lv];
        next[lu] = after_u;
        next[hv] = after_v;
        gone[lv] = 1;
        gone[hu] = 1;
    }
    cl::Paths64 out;
    std::vector<char> seen(pts.size(), 0);
    for (std::size_t i = 0; i < pts.size(); ++i) {
        if (gone[i] || seen[i]) continue;
        ring.clear();
        std::size_t k = i;
        while (!seen[k]) {
            if (gone[k]) return std::nullopt;
            seen[k] = 1;
            ring.push_back(pts[k]);
            k = next[k];
        }
        if (k != i) return std::nullopt;
        // Crossing points between two points on either side, within a unit of their chord, go.
        const std::size_t m = ring.size();
        cl::Path64 kept;
        kept.reserve(m);
        for (std::size_t j = 0; j < m; ++j) {
            const cl::Point64& q = ring[j];
            if (on(q) && m > 3 && std::binary_search(cuts.begin(), cuts.end(), s.along(q))) {
                const cl::Point64& a = ring[(j + m - 1) % m];
                const cl::Point64& b = ring[(j + 1) % m];
                if ((s.across(a) < s.c) != (s.across(b) < s.c) && !on(a) && !on(b)) {
                    const double dx = static_cast<double>(b.x) - static_cast<double>(a.x), dy = static_cast<double>(b.y) - static_cast<double>(a.y);
                    const double cross = dx * (static_cast<double>(q.y) - static_cast<double>(a.y)) - dy * (static_cast<double>(q.x) - static_cast<double>(a.x));
                    if (cross * cross <= dx * dx + dy * dy) continue;
                }
            }
            kept.push_back(q);
        }
        if (kept.size() >= 3) out.push_back(std::move(kept));
    }
    return out;
}

// The size from which `offset` cuts its union (k_union_split_min_points but in tests).
std::atomic<std::size_t> g_offset_split_min_points{k_union_split_min_points};
// Outline points from which `offset` prunes and splits instead of calling the engine's offset.
std::atomic<std::size_t> g_offset_prune_min_points{k_offset_prune_min_points};
// Whether insets drop their closed pieces (tests turn it off), and what the dropping has done.
std::atomic<bool> g_offset_pieces{true};
std::atomic<std::size_t> g_pieces_offsets{0}, g_pieces_union_points{0}, g_pieces_refused{0}, g_pieces_teeth{0}, g_pieces_teeth_back{0};
std::atomic<double> g_pieces_union_height{0.0};


// A union of closed subjects under the fill rule, cut along clean seams into parts on the TBB pool when
// large (see above): the same region as engine_union.
// `parts` counts the parts glued back (each sweep that ran on a part whose result was kept).
// `unpaired` counts the cuts undone because the halves did not pair up.
struct SplitLimits {
    std::size_t min_points = g_offset_split_min_points.load(std::memory_order_relaxed);
    std::atomic<std::size_t>* unpaired = nullptr;
    Collinear collinear = Collinear::Keep;
};

// The limits of an offset's clean-up union.
SplitLimits offset_limits() {
    SplitLimits l;
    l.collinear = Collinear::Drop;
    return l;
}

cl::Paths64 split_union(const cl::Paths64& subjects, cl::FillRule fill, bool reverse, std::size_t* parts = nullptr,
                      int depth = 0, const SplitLimits& limits = {}) {
    const std::size_t points = point_count(subjects);
    // The parts may wake threads of the pool, and a thread that cannot start (its stack and heap arena
    // are address space too) ends the process instead of raising: only with room to spare.  The room
    // is asked for last, and only at the top: reading the system's figures costs file reads.
    const auto room = [&] { return depth > 0 || available_memory() >= k_split_reserve + 2 * points * k_offset_bytes_per_point; };
    if (depth < k_split_max_depth && points >= limits.min_points && room())
        if (const std::optional<Seam> seam = find_seam(subjects, points)) {
            cl::Paths64 low, high;
            std::vector<std::int64_t> cuts;
            clip_to_sides(subjects, *seam, low, high, cuts);
            cl::Paths64 a, b;
            std::size_t parts_a = 0, parts_b = 0;
            tbb::parallel_invoke([&] { a = split_union(low, fill, reverse, &parts_a, depth + 1, limits); },
                                 [&] { b = split_union(high, fill, reverse, &parts_b, depth + 1, limits); });
            std::sort(cuts.begin(), cuts.end());
            cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
            if (std::optional<cl::Paths64> glued = glue(a, b, *seam, cuts)) {
                if (parts) *parts = parts_a + parts_b;
                return std::move(*glued);
            }
            if (limits.unpaired) limits.unpaired->fetch_add(1, std::memory_order_relaxed);
        }
    if (parts) *parts = 1;
    return engine_union(subjects, fill, reverse, limits.collinear);
}

}  // namespace

// The offset outline itself is built in offset_outline.hpp.
using namespace outline;

GridPaths execute(ClipOp op, const GridPaths& subject, const GridPaths& clip) {
    if (!in_range(subject) || !in_range(clip)) return {};
    const cl::ClipType ct = op == ClipOp::Intersection ? cl::ClipType::Intersection
                            : op == ClipOp::Union      ? cl::ClipType::Union
                                                       : cl::ClipType::Difference;
    return from_engine(engine_run(ct, to_engine(subject), to_engine(clip), cl::FillRule::NonZero, false));
}

GridPaths rect_clip(const GridPaths& paths, GridPoint lo, GridPoint hi) {
    if (lo.x >= hi.x || lo.y >= hi.y || !in_range(paths)) return {};
    if (std::max({std::abs(lo.x), std::abs(lo.y), std::abs(hi.x), std::abs(hi.y)}) > k_max_coord) return {};
    cl::Paths64 solution;
    try {
        solution = cl::RectClip(cl::Rect64(lo.x, lo.y, hi.x, hi.y), to_engine(paths));
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const cl::Clipper2Exception& e) {
        engine_failed(e);
    }
    std::erase_if(solution, [](const cl::Path64& p) { return p.size() < 3; });
    return from_engine(solution);
}

GridPaths signed_union(const GridPaths& paths, SignedFill fill) {
    if (!in_range(paths)) return {};
    const cl::FillRule ft = fill == SignedFill::Positive ? cl::FillRule::Positive : cl::FillRule::Negative;
    return from_engine(engine_union(to_engine(paths), ft, false));
}

void clipper::detail::set_offset_split_min_points(std::size_t points) {
    g_offset_split_min_points.store(points, std::memory_order_relaxed);
}

void clipper::detail::set_offset_pieces(bool on) { g_offset_pieces.store(on, std::memory_order_relaxed); }

clipper::detail::PiecesCount clipper::detail::offset_pieces_count() {
    return {g_pieces_offsets.load(std::memory_order_relaxed),    g_pieces_union_points.load(std::memory_order_relaxed),
            g_pieces_refused.load(std::memory_order_relaxed),    g_pieces_teeth.load(std::memory_order_relaxed),
            g_pieces_teeth_back.load(std::memory_order_relaxed), g_pieces_union_height.load(std::memory_order_relaxed)};
}

void clipper::detail::set_offset_prune_min_points(std::size_t points) {
    g_offset_prune_min_points.store(points, std::memory_order_relaxed);
}

GridPaths signed_union_in_parts(const GridPaths& paths, SignedFill fill, std::size_t* parts, std::size_t min_points,
                                std::size_t* unpaired) {
    if (parts) *parts = 0;
    if (unpaired) *unpaired = 0;
    if (!in_range(paths)) return {};
    const cl::FillRule ft = fill == SignedFill::Positive ? cl::FillRule::Positive : cl::FillRule::Negative;
    std::atomic<std::size_t> undone{0};
    GridPaths out = from_engine(split_union(to_engine(paths), ft, false, parts, 0, {min_points, &undone}));
    if (unpaired) *unpaired = undone.load();
    return out;
}

double arc_steps_per_turn(double delta) {
    const double d = std::fabs(delta);
    const double tolerance = d * k_arc_tolerance_ratio;
    return std::min(k_pi / std::acos(1.0 - tolerance / d), d * k_pi);
}

std::size_t offset_outline_points(const GridPaths& paths, double delta, JoinStyle join, EndKind end) {
    if (!std::isfinite(delta)) return 0;
    return OffsetBuilder(paths, delta, join, end).count();
}

namespace {

// Coordinates below this magnitude keep a quarter grid unit of precision in double, which pruning needs.
constexpr double k_prune_max_coord = 0x1p50;
constexpr std::size_t k_prune_max_butt_paths = 8;

// Whether the paths wind 0 or 1 around every point in the offset's frame, as far as pruning needs: never
// below 0 for an outward offset, never above 1 for an inward one.  A lone star-shaped path winding the
// frame's way qualifies on sight; otherwise the engine looks for the region where the bound fails.
bool winding_allows_pruning(const OffsetBuilder& b) {
    // Open paths enclose nothing: their outline winds positively wherever it winds.
    if (!b.closed()) return true;
    const GridPaths& paths = b.paths();
    const bool reversed = b.reversed();
    // Winding the way of the offset's frame (a group of a larger input may wind the other way).
    if (paths.size() == 1 && star_orientation(paths[0]) == (reversed ? -1 : 1)) return true;
    if (b.outward()) return engine_union(to_engine(paths), reversed ? cl::FillRule::Positive : cl::FillRule::Negative, false).empty();
    // Inward: one more path winding once the other way around all of them turns a winding of 2 into 1.
    cl::Paths64 subjects = to_engine(paths);
    std::int64_t x0 = std::numeric_limits<std::int64_t>::max(), y0 = x0, x1 = std::numeric_limits<std::int64_t>::min(), y1 = x1;
    for (const cl::Path64& p : subjects)
        for (const cl::Point64& q : p) {
            x0 = std::min(x0, q.x);
            y0 = std::min(y0, q.y);
            x1 = std::max(x1, q.x);
            y1 = std::max(y1, q.y);
        }
    cl::Path64 box{{x0 - 1, y0 - 1}, {x1 + 1, y0 - 1}, {x1 + 1, y1 + 1}, {x0 - 1, y1 + 1}};
    if (!reversed) std::reverse(box.begin(), box.end());
    subjects.push_back(std::move(box));
    return engine_union(subjects, reversed ? cl::FillRule::Negative : cl::FillRule::Positive, false).empty();
}

// ---- independent groups ------------------------------------------------------------------------
// A closed ring winds zero outside its bounding box.  When the paths fall into groups whose boxes (each
// path's raw outline ring and its input grown by |delta|, which holds every cover of the pruning, plus a
// margin) do not overlap, the winding of the whole outline at any point is that of one group's outline,
// so the offset is the groups' offsets side by side: each group runs on the TBB pool into its own slot,
// under the whole input's orientation decision, and the slots are joined in a fixed order.

// Points an input needs before its groups are sought, and grid units between the boxes of two groups.
constexpr std::size_t k_group_min_points = 1024;
constexpr std::int64_t k_group_margin = 8;
// Depth of the alternating cuts along x and y that separate the groups.
constexpr int k_group_max_depth = 48;

struct Box {
    std::int64_t x0, y0, x1, y1;
};

// The box a path's offset can wind in: its raw outline, and the input grown by |delta|.
Box offset_box(const GridPath& p, double delta, JoinStyle join, EndKind end, const OffsetFrame& frame) {
    const auto grow = static_cast<std::int64_t>(std::ceil(std::fabs(delta))) + k_group_margin;
    Box b{std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max(),
          std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min()};
    auto take = [&](const GridPoint& q, std::int64_t g) {
        b.x0 = std::min(b.x0, q.x - g);
        b.y0 = std::min(b.y0, q.y - g);
        b.x1 = std::max(b.x1, q.x + g);
        b.y1 = std::max(b.y1, q.y + g);
    };
    for (const GridPoint& q : p) take(q, grow);
    for (const GridPath& ring : OffsetBuilder(GridPaths{p}, delta, join, end, &frame).build())
        for (const GridPoint& q : ring) take(q, k_group_margin);
    return b;
}

// Splits `items` (indices into `boxes`) by cuts along x, then y, then x ..., wherever no box spans the
// cut; appends the groups that no cut divides, each in the order of its first path.
void cut_groups(const std::vector<Box>& boxes, std::vector<std::size_t> items, int depth, bool along_x, int idle,
                std::vector<std::vector<std::size_t>>& groups) {
    if (items.size() < 2 || depth >= k_group_max_depth || idle >= 2) {
        std::sort(items.begin(), items.end());
        groups.push_back(std::move(items));
        return;
    }
    auto lo = [&](std::size_t i) { return along_x ? boxes[i].x0 : boxes[i].y0; };
    auto hi = [&](std::size_t i) { return along_x ? boxes[i].x1 : boxes[i].y1; };
    std::sort(items.begin(), items.end(), [&](std::size_t a, std::size_t b) { return lo(a) != lo(b) ? lo(a) < lo(b) : a < b; });
    std::vector<std::vector<std::size_t>> slabs(1);
    std::int64_t reach = hi(items[0]);
    slabs.back().push_back(items[0]);
    for (std::size_t k = 1; k < items.size(); ++k) {
        if (lo(items[k]) > reach) slabs.emplace_back();
        slabs.back().push_back(items[k]);
        reach = std::max(reach, hi(items[k]));
    }
    const int next_idle = slabs.size() == 1 ? idle + 1 : 0;
    for (std::vector<std::size_t>& slab : slabs) cut_groups(boxes, std::move(slab), depth + 1, !along_x, next_idle, groups);
}

// ---- runs of marked points of a ring ---------------------------------------------------------------

// Calls `run(s, len)` for each maximal run of set flags among the `m` flags of a ring, from s to
// s + len - 1 (indices mod m), walked once from the item after `u`, whose flag is clear, so that no run
// wraps past it.
template <class Run>
void for_each_flagged_run(const std::vector<char>& flags, std::size_t m, std::size_t u, Run&& run) {
    for (std::size_t k = 1; k < m;) {
        const std::size_t s = (u + k) % m;
        if (!flags[s]) {
            ++k;
            continue;
        }
        std::size_t len = 0;
        while (k + len < m && flags[(u + k + len) % m]) ++len;
        run(s, len);
        k += len;
    }
}

// The points of a ring whose `gone` flag is clear, in ring order; `kept` of them.
GridPath points_kept(const GridPath& ring, const std::vector<char>& gone, std::size_t kept) {
    GridPath rest;
    rest.reserve(kept);
    for (std::size_t i = 0; i < ring.size(); ++i)
        if (!gone[i]) rest.push_back(ring[i]);
    return rest;
}

// ---- closed pieces of an inset's outline -----------------------------------------------------------
// Round a needle narrower than twice the distance, an inset's raw outline runs out along one edge's
// offset, round the tip and back along the other's: a hairpin that winds against the offset, lies in
// removed area and crosses the hairpins of every needle near it, as the arcs round the needles' roots
// cross one another.  A run of the outline closed by the chord from its last point back to its first is
// a loop L, and the outline is the rest (the run replaced by the chord the other way) plus the loops:
// its winding number is w = w_rest + sum of w_L.  When no loop winds the offset's way anywhere (w_L <= 0
// for a Positive union) and the rest's region R = {w_rest > 0} meets no loop's inside {w_L != 0}, the
// outline's region is R: where every w_L is 0 the two agree, and elsewhere w <= w_rest <= 0.  The runs
// are the points near an input edge of their corner's neighbourhood (within the band radius) and the
// joins of needle tips; both conditions are checked, the second on the rest's union itself, with every
// loop edge kept k_piece_clearance grid units from the result's edges, so that no dropped edge meets a
// result edge and the engine finds the same points along them.  When a check fails the whole outline
// goes to the union as before.

// Input edges on each side of a corner against which its points are tried, the fewest points of a run,
// the share of the outline the runs must take for the pieces to pay, the grid units between a dropped
// edge and the result, and the loops small enough to be checked edge against edge.
constexpr std::size_t k_piece_window = 32;
constexpr std::size_t k_piece_min_run = 3;
constexpr double k_piece_min_share = 0.5;
constexpr double k_piece_clearance = 16.0;
constexpr std::size_t k_piece_simple_max = 32;

inline __int128 piece_cross(const GridPoint& a, const GridPoint& b, const GridPoint& c) {
    return static_cast<__int128>(b.x - a.x) * static_cast<__int128>(c.y - a.y) -
           static_cast<__int128>(b.y - a.y) * static_cast<__int128>(c.x - a.x);
}
inline int piece_sign(__int128 v) { return (v > 0) - (v < 0); }
inline bool in_segment_box(const GridPoint& a, const GridPoint& b, const GridPoint& p) {
    return std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y && p.y <= std::max(a.y, b.y);
}

// Whether the closed segments a-b and c-d share a point (exact).
bool segments_meet(const GridPoint& a, const GridPoint& b, const GridPoint& c, const GridPoint& d) {
    const int d1 = piece_sign(piece_cross(a, b, c)), d2 = piece_sign(piece_cross(a, b, d));
    const int d3 = piece_sign(piece_cross(c, d, a)), d4 = piece_sign(piece_cross(c, d, b));
    if (d1 * d2 < 0 && d3 * d4 < 0) return true;
    return (d1 == 0 && in_segment_box(a, b, c)) || (d2 == 0 && in_segment_box(a, b, d)) || (d3 == 0 && in_segment_box(c, d, a)) ||
           (d4 == 0 && in_segment_box(c, d, b));
}

double point_segment_d2(const GridPoint& p, const GridPoint& a, const GridPoint& b) {
    const double ax = static_cast<double>(a.x), ay = static_cast<double>(a.y);
    const double dx = static_cast<double>(b.x) - ax, dy = static_cast<double>(b.y) - ay;
    const double px = static_cast<double>(p.x) - ax, py = static_cast<double>(p.y) - ay;
    const double l2 = dx * dx + dy * dy;
    const double t = l2 > 0.0 ? std::clamp((px * dx + py * dy) / l2, 0.0, 1.0) : 0.0;
    const double ex = px - t * dx, ey = py - t * dy;
    return ex * ex + ey * ey;
}

// Whether the segments come within `gap` grid units of each other.
bool segments_within(const GridPoint& a, const GridPoint& b, const GridPoint& c, const GridPoint& d, double gap) {
    if (segments_meet(a, b, c, d)) return true;
    const double g2 = gap * gap;
    return point_segment_d2(a, c, d) <= g2 || point_segment_d2(b, c, d) <= g2 || point_segment_d2(c, a, b) <= g2 ||
           point_segment_d2(d, a, b) <= g2;
}

// The winding number of the closed ring about a point off it (exact).
int winding_about(const GridPath& ring, const GridPoint& q) {
    int w = 0;
    const std::size_t n = ring.size();
    for (std::size_t i = 0, j = n ? n - 1 : 0; i < n; j = i++) {
        const GridPoint& a = ring[j];
        const GridPoint& b = ring[i];
        if (a.y <= q.y) {
            if (b.y > q.y && piece_cross(a, b, q) > 0) ++w;
        } else if (b.y <= q.y && piece_cross(a, b, q) < 0) {
            --w;
        }
    }
    return w;
}

// Whether a small ring is a simple polygon turning clockwise (`clockwise`) or counter-clockwise: it
// then winds -1 (+1) inside and 0 elsewhere.
bool simple_turning(const GridPath& p, bool clockwise) {
    const std::size_t n = p.size();
    if (n < 3) return false;
    __int128 area = 0;
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        if (p[i] == p[j]) return false;
        area += static_cast<__int128>(p[j].x) * p[i].y - static_cast<__int128>(p[i].x) * p[j].y;
    }
    if (area == 0 || (area < 0) != clockwise) return false;
    for (std::size_t i = 0; i < n; ++i) {
        const GridPoint& a = p[i];
        const GridPoint& b = p[(i + 1) % n];
        for (std::size_t j = i + 1; j < n; ++j) {
            const GridPoint& c = p[j];
            const GridPoint& d = p[(j + 1) % n];
            if (j == i + 1 || (i == 0 && j == n - 1)) {
                // Neighbours share one end: they must not fold back along each other.
                const GridPoint& far = j == i + 1 ? d : c;
                const GridPoint& mid = j == i + 1 ? b : a;
                const GridPoint& near = j == i + 1 ? a : b;
                if (piece_cross(near, mid, far) == 0 &&
                    static_cast<__int128>(mid.x - near.x) * (far.x - mid.x) + static_cast<__int128>(mid.y - near.y) * (far.y - mid.y) <= 0)
                    return false;
                continue;
            }
            if (segments_meet(a, b, c, d)) return false;
        }
    }
    return true;
}

struct PieceBox {
    std::int64_t x0 = std::numeric_limits<std::int64_t>::max(), y0 = x0, x1 = std::numeric_limits<std::int64_t>::min(), y1 = x1;
    void take(const GridPoint& q) {
        x0 = std::min(x0, q.x);
        y0 = std::min(y0, q.y);
        x1 = std::max(x1, q.x);
        y1 = std::max(y1, q.y);
    }
    bool holds(const GridPoint& q) const { return x0 <= q.x && q.x <= x1 && y0 <= q.y && q.y <= y1; }
    rtree::Box grown(double g) const {
        return rtree::Box(rtree::BPoint(static_cast<double>(x0) - g, static_cast<double>(y0) - g),
                          rtree::BPoint(static_cast<double>(x1) + g, static_cast<double>(y1) + g));
    }
};

// A corner's join that reaches far across the region (a miter between two needles, many times the
// distance long): its points, `count` of them from `first` in ring `ring` of the outline.  With the
// points either side it makes a loop (a tooth) whose edges cross the whole outline, and the points can
// go from the rest on their own, the neighbours joined by a chord.
struct Tooth {
    std::size_t ring, first, count;
};

// The outline's rest and its loops, or nothing when the runs would take too little of it; the teeth
// taken from the rest besides, with the points that the runs leave out of each ring (`gone`) to build the
// rest again with some teeth kept.
struct OutlinePieces {
    GridPaths rest, loops;
    std::vector<Tooth> teeth;
    std::vector<std::vector<char>> gone;
};

// A join reaches far when each of its points lies more than this many distances from its corner, and
// the teeth pay when their edges make up this share of the outline's length.
constexpr double k_tooth_min_reach = 8.0;
constexpr double k_tooth_min_share = 0.5;

double edge_length(const GridPoint& a, const GridPoint& b) {
    return std::hypot(static_cast<double>(b.x - a.x), static_cast<double>(b.y - a.y));
}

// The teeth of the outline: the joins of closed paths whose points all reach far from their corner,
// none of them a point of a run (`drop`), both neighbours kept and neither a point of another tooth, when
// their edges pay (else none).
void find_teeth(const OffsetBuilder& b, const GridPaths& outline, const std::vector<std::vector<char>>& drop, OutlinePieces& out) {
    const GridPaths& paths = b.paths();
    const std::vector<std::vector<std::size_t>>& starts = b.corner_starts();
    const std::vector<std::size_t>& owners = b.ring_paths();
    const double reach = k_tooth_min_reach * std::fabs(b.delta()), reach2 = reach * reach;
    double all = 0.0, teeth = 0.0;
    for (std::size_t r = 0; r < outline.size(); ++r) {
        const GridPath& ring = outline[r];
        const std::size_t m = ring.size();
        for (std::size_t i = 0; i < m; ++i) all += edge_length(ring[i], ring[(i + 1) % m]);
        const GridPath& p = paths[owners[r]];
        const std::size_t n = p.size();
        const std::vector<char>& gone = out.gone[r];
        if (starts[r].size() != n + 1 || n < 3 || m < 4) continue;
        const std::size_t first_tooth = out.teeth.size();
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t t0 = starts[r][j], t1 = starts[r][j + 1];
            if (t1 <= t0 || t1 - t0 + 2 >= m) continue;
            const std::size_t before = (t0 + m - 1) % m, after = t1 % m;
            // The last tooth of the ring ends where this one starts, or this one ends where the first
            // starts: their loops would share a dropped point.
            const bool touches = out.teeth.size() > first_tooth &&
                                 (out.teeth.back().first + out.teeth.back().count == t0 || after == out.teeth[first_tooth].first);
            bool far = !touches && !gone[before] && !gone[after];
            for (std::size_t t = t0; far && t < t1; ++t) {
                const double dx = static_cast<double>(ring[t].x - p[j].x), dy = static_cast<double>(ring[t].y - p[j].y);
                far = !gone[t] && !drop[r][t] && dx * dx + dy * dy > reach2;
            }
            if (!far) continue;
            out.teeth.push_back({r, t0, t1 - t0});
            teeth += edge_length(ring[before], ring[t0]) + edge_length(ring[(t1 + m - 1) % m], ring[after]);
            for (std::size_t t = t0; t + 1 < t1; ++t) teeth += edge_length(ring[t], ring[t + 1]);
        }
    }
    if (!(teeth >= k_tooth_min_share * all)) out.teeth.clear();
}

// A tooth's loop: its points and the neighbours either side.
GridPath tooth_loop(const GridPaths& outline, const Tooth& t) {
    const GridPath& ring = outline[t.ring];
    const std::size_t m = ring.size();
    GridPath loop;
    loop.reserve(t.count + 2);
    for (std::size_t i = 0; i < t.count + 2; ++i) loop.push_back(ring[(t.first + m - 1 + i) % m]);
    return loop;
}

// The rest of the outline: each ring's points that neither the runs nor the teeth flagged in `dropped`
// take, in ring order; rings that the runs take whole go.
GridPaths outline_rest(const GridPaths& outline, const OutlinePieces& pieces, const std::vector<char>& dropped) {
    std::vector<std::vector<char>> gone = pieces.gone;
    for (std::size_t k = 0; k < pieces.teeth.size(); ++k) {
        if (!dropped[k]) continue;
        const Tooth& t = pieces.teeth[k];
        for (std::size_t i = 0; i < t.count; ++i) gone[t.ring][t.first + i] = 1;
    }
    GridPaths rest;
    for (std::size_t r = 0; r < outline.size(); ++r) {
        const std::size_t kept = static_cast<std::size_t>(std::count(gone[r].begin(), gone[r].end(), 0));
        if (kept > 0) rest.push_back(points_kept(outline[r], gone[r], kept));
    }
    return rest;
}

std::optional<OutlinePieces> cut_outline_pieces(const OffsetBuilder& b, const GridPaths& outline, double h) {
    const GridPaths& paths = b.paths();
    const std::vector<std::vector<std::size_t>>& starts = b.corner_starts();
    const std::vector<std::size_t>& owners = b.ring_paths();
    const double delta = b.delta(), h2 = h * h;
    std::vector<std::vector<char>> drop(outline.size());
    std::size_t total = 0;
    for (std::size_t r = 0; r < outline.size(); ++r) {
        total += outline[r].size();
        drop[r].assign(outline[r].size(), 0);
        const GridPath& p = paths[owners[r]];
        const std::size_t n = p.size();
        if (starts[r].size() != n + 1 || n < 3) continue;
        const GridPath& ring = outline[r];
        for_corner_chunks(0, n, [&](std::size_t, std::size_t j0, std::size_t j1) {
            for (std::size_t j = j0; j < j1; ++j) {
                const std::size_t k = j == 0 ? n - 1 : j - 1;
                const Vec nk = unit_normal(p[k], p[j]), nj = unit_normal(p[j], p[(j + 1) % n]);
                const double sin_a = nj.y * nk.x - nk.y * nj.x, cos_a = nj.x * nk.x + nj.y * nk.y;
                // A needle tip's join goes round the far side of the tip, clear of every band.
                const bool tip = cos_a <= -0.999 && sin_a * delta < 0.0;
                const bool all = n <= 2 * k_piece_window + 1;
                const std::size_t count = all ? n : 2 * k_piece_window + 1, first = all ? 0 : j + n - k_piece_window;
                for (std::size_t t = starts[r][j]; t < starts[r][j + 1]; ++t) {
                    bool near = tip;
                    for (std::size_t o = 0; !near && o < count; ++o) {
                        const std::size_t e = (first + o) % n;
                        near = point_segment_d2(ring[t], p[e], p[(e + 1) % n]) <= h2;
                    }
                    drop[r][t] = near;
                }
            }
        });
    }
    OutlinePieces out;
    out.gone.resize(outline.size());
    std::size_t gone_total = 0;
    for (std::size_t r = 0; r < outline.size(); ++r) {
        const GridPath& ring = outline[r];
        const std::vector<char>& d = drop[r];
        const std::size_t m = ring.size();
        std::vector<char>& gone = out.gone[r];
        gone.assign(m, 0);
        if (m == 0) continue;
        const auto kept_at = std::find(d.begin(), d.end(), 0);
        if (kept_at == d.end()) {
            out.loops.push_back(ring);
            gone.assign(m, 1);
            gone_total += m;
            continue;
        }
        const std::size_t u = static_cast<std::size_t>(kept_at - d.begin());
        for_each_flagged_run(d, m, u, [&](std::size_t s, std::size_t len) {
            if (len < k_piece_min_run) return;
            GridPath loop;
            loop.reserve(len);
            for (std::size_t i = 0; i < len; ++i) loop.push_back(ring[(s + i) % m]);
            for (std::size_t i = 1; i + 1 < len; ++i) gone[(s + i) % m] = 1;
            gone_total += len - 2;
            out.loops.push_back(std::move(loop));
        });
    }
    const bool runs_pay = static_cast<double>(gone_total) >= k_piece_min_share * static_cast<double>(total);
    find_teeth(b, outline, drop, out);
    if (!runs_pay && out.teeth.empty()) return std::nullopt;
    out.rest = outline_rest(outline, out, std::vector<char>(out.teeth.size(), 1));
    return out;
}

// Whether no loop winds the way of the fill anywhere.
bool loops_wind_against(const GridPaths& loops, cl::FillRule fill) {
    const bool clockwise = fill != cl::FillRule::Negative;
    std::atomic<bool> ok{true};
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, loops.size(), 16), [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t k = range.begin(); k != range.end() && ok.load(std::memory_order_relaxed); ++k) {
            const GridPath& loop = loops[k];
            if (loop.size() <= k_piece_simple_max && simple_turning(loop, clockwise)) continue;
            if (!engine_union(to_engine(GridPaths{loop}), fill, false).empty()) ok.store(false, std::memory_order_relaxed);
        }
    });
    return ok.load();
}

// Edge i of ring `ring` (from point i to the next), as an index's item names it.
struct EdgeAt {
    std::size_t ring, i;
};

// Whether segment a-b comes within the pieces' clearance of one of the edges that `tree` holds for
// `rings` (each item names its edge in `edges`); the tree's boxes must reach the clearance.
bool near_an_edge(const GridPoint& a, const GridPoint& b, const rtree::BoxTree& tree, const GridPaths& rings,
                  const std::vector<EdgeAt>& edges, std::vector<rtree::Item>& hits) {
    PieceBox eb;
    eb.take(a);
    eb.take(b);
    rtree::intersecting(tree, eb.grown(0.0), hits);
    for (const rtree::Item& h : hits) {
        const GridPath& p = rings[edges[h.second].ring];
        const std::size_t j = edges[h.second].i;
        if (segments_within(a, b, p[j], p[(j + 1) % p.size()], k_piece_clearance)) return true;
    }
    return false;
}

// Whether the region of the rings (a union's result: winding 0 outside, the same nonzero number inside)
// meets no loop's inside, every loop edge farther than the clearance from every ring edge.  With
// `failing`, every loop is tried and the ones that fail are flagged there (sized like the loops).
bool loops_clear_of(const GridPaths& loops, const GridPaths& rings, std::vector<char>* failing = nullptr) {
    if (failing) failing->assign(loops.size(), 0);
    if (rings.empty() || loops.empty()) return true;
    // A loop fails: flagged, or the search stops.
    const auto fail = [&](std::atomic<bool>& ok, std::size_t k) {
        ok.store(false, std::memory_order_relaxed);
        if (failing) std::atomic_ref<char>((*failing)[k]).store(1, std::memory_order_relaxed);
    };
    const auto stop = [&](const std::atomic<bool>& ok) { return !failing && !ok.load(std::memory_order_relaxed); };
    std::vector<EdgeAt> edges;
    std::vector<rtree::Item> items, ring_items;
    PieceBox all;
    for (std::size_t r = 0; r < rings.size(); ++r) {
        const GridPath& p = rings[r];
        PieceBox rb;
        for (std::size_t i = 0; i < p.size(); ++i) {
            PieceBox eb;
            eb.take(p[i]);
            eb.take(p[(i + 1) % p.size()]);
            rb.take(p[i]);
            items.emplace_back(eb.grown(k_piece_clearance + 1.0), edges.size());
            edges.push_back({r, i});
        }
        all.take({rb.x0, rb.y0});
        all.take({rb.x1, rb.y1});
        ring_items.emplace_back(rb.grown(1.0), r);
    }
    const rtree::BoxTree edge_tree(items.begin(), items.end()), ring_tree(ring_items.begin(), ring_items.end());
    const rtree::Box reach = all.grown(k_piece_clearance + 1.0);
    std::atomic<bool> ok{true};
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, loops.size(), 8), [&](const tbb::blocked_range<std::size_t>& range) {
        std::vector<rtree::Item> hits;
        for (std::size_t k = range.begin(); k != range.end() && !stop(ok); ++k) {
            const GridPath& loop = loops[k];
            PieceBox lb;
            for (const GridPoint& q : loop) lb.take(q);
            if (!rtree::bg::intersects(lb.grown(0.0), reach)) continue;
            const std::size_t n = loop.size();
            bool apart = true;
            for (std::size_t i = 0; i < n && apart; ++i) apart = !near_an_edge(loop[i], loop[(i + 1) % n], edge_tree, rings, edges, hits);
            if (!apart) {
                fail(ok, k);
                continue;
            }
            // The loop and the rings' edges keep apart: the loop lies outside the region when one of its
            // points does, and then the region lies outside the loop when a point of each ring does.
            rtree::intersecting(ring_tree, rtree::BPoint(static_cast<double>(loop[0].x), static_cast<double>(loop[0].y)), hits);
            int w = 0;
            for (const rtree::Item& h : hits) w += winding_about(rings[h.second], loop[0]);
            if (w != 0) fail(ok, k);
        }
    });
    if (stop(ok)) return false;
    std::vector<rtree::Item> loop_items;
    loop_items.reserve(loops.size());
    for (std::size_t k = 0; k < loops.size(); ++k) {
        PieceBox lb;
        for (const GridPoint& q : loops[k]) lb.take(q);
        loop_items.emplace_back(lb.grown(0.0), k);
    }
    const rtree::BoxTree loop_tree(loop_items.begin(), loop_items.end());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rings.size(), 64), [&](const tbb::blocked_range<std::size_t>& range) {
        std::vector<rtree::Item> hits;
        for (std::size_t r = range.begin(); r != range.end() && !stop(ok); ++r) {
            const GridPoint& q = rings[r][0];
            rtree::intersecting(loop_tree, rtree::BPoint(static_cast<double>(q.x), static_cast<double>(q.y)), hits);
            for (const rtree::Item& h : hits)
                if (winding_about(loops[h.second], q) != 0) fail(ok, h.second);
        }
    });
    return ok.load();
}

// The sweep finds two edges crossed at a scanline where their x there, each rounded to the grid, are in
// the other order, and rounds the crossing into that scanbeam: edges whose x per unit of y differ by s
// can be seen crossed up to about 1 / s units of height from where they cross.  So a scanline counts
// for a result point within that reach of its height, s taken from the result's two edges there, with
// room to spare.
constexpr double k_scanline_units = 4.0;
constexpr double k_scanline_max_reach = 1e9;

// The heights of loop points within the reach of a result point (see above), sorted, once each.
// The height's reach about a point where edges whose x per unit of y are sa and sb meet.
double scanline_reach(double sa, double sb) {
    const double s = std::fabs(sa - sb);
    return std::isfinite(s) ? std::min(k_scanline_max_reach, k_scanline_units * (1.0 + 1.0 / std::max(s, 1e-12))) : k_scanline_units;
}

double slope_of(const GridPoint& u, const GridPoint& w) {
    const double dy = static_cast<double>(w.y - u.y);
    return dy == 0.0 ? std::numeric_limits<double>::infinity() : static_cast<double>(w.x - u.x) / dy;
}

// The heights of loop points within one of the spans (low, high), sorted, once each.
std::vector<std::int64_t> heights_within(const GridPaths& loops, std::vector<std::pair<double, double>> spans) {
    std::vector<std::int64_t> lines;
    if (spans.empty()) return lines;
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<double, double>> merged{spans.front()};
    for (const auto& sp : spans) {
        if (sp.first <= merged.back().second) merged.back().second = std::max(merged.back().second, sp.second);
        else merged.push_back(sp);
    }
    for (const GridPath& p : loops)
        for (const GridPoint& q : p) {
            const double y = static_cast<double>(q.y);
            auto it = std::upper_bound(merged.begin(), merged.end(), y, [](double v, const std::pair<double, double>& m) { return v < m.first; });
            if (it != merged.begin() && y <= std::prev(it)->second) lines.push_back(q.y);
        }
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    return lines;
}

// The heights of loop points within the reach of a result point (see above), sorted, once each.
std::vector<std::int64_t> scanlines_near(const GridPaths& loops, const GridPaths& region) {
    std::vector<std::pair<double, double>> spans;
    for (const GridPath& p : region) {
        const std::size_t n = p.size();
        for (std::size_t i = 0; i < n; ++i) {
            const GridPoint& a = p[(i + n - 1) % n];
            const GridPoint& v = p[i];
            const GridPoint& b = p[(i + 1) % n];
            const double reach = scanline_reach(slope_of(a, v), slope_of(v, b));
            spans.emplace_back(static_cast<double>(v.y) - reach, static_cast<double>(v.y) + reach);
        }
    }
    return heights_within(loops, std::move(spans));
}

// Triangles left of every path, each with its points at two of the heights (consecutive ones, so that
// no two meet), winding against the fill: they end scanbeams there and change no winding right of them.
// The triangles go left of x0, clockwise or not.
void add_scanline_carriers(cl::Paths64& paths, const std::vector<std::int64_t>& lines, std::int64_t x0, bool clockwise) {
    for (std::size_t k = 0; k < lines.size(); k += 2) {
        const std::int64_t ya = lines[k], yb = k + 1 < lines.size() ? lines[k + 1] : lines[k] + 1;
        // (x0 - 16, ya), (x0 - 17, yb), (x0 - 16, yb) turns clockwise for yb > ya.
        cl::Path64 t{{x0 - 16, ya}, {x0 - 17, yb}, {x0 - 16, yb}};
        if (!clockwise) std::reverse(t.begin(), t.end());
        paths.push_back(std::move(t));
    }
}

void add_scanline_carriers(cl::Paths64& paths, const std::vector<std::int64_t>& lines, cl::FillRule fill) {
    std::int64_t x0 = std::numeric_limits<std::int64_t>::max();
    for (const cl::Path64& p : paths)
        for (const cl::Point64& q : p) x0 = std::min(x0, q.x);
    add_scanline_carriers(paths, lines, x0, fill != cl::FillRule::Negative);
}

std::size_t point_total(const GridPaths& paths) {
    std::size_t n = 0;
    for (const GridPath& p : paths) n += p.size();
    return n;
}

// Teeth kept in the rest on the first try: the first and last of each run of neighbouring teeth (the
// outermost of a fan of them bound what the fan leaves) and one in every square root of their number.
// Loops that the checks turn down go back to the rest (when many do, one in four of them, the rest
// tried again), for this many tries.
constexpr int k_tooth_tries = 5;
constexpr std::size_t k_tooth_back_all = 8;

// The heights the paths' edges span, summed.
double edge_height(const cl::Paths64& paths) {
    double h = 0.0;
    for (const cl::Path64& p : paths)
        for (std::size_t i = 0, j = p.empty() ? 0 : p.size() - 1; i < p.size(); j = i++)
            h += std::fabs(static_cast<double>(p[i].y) - static_cast<double>(p[j].y));
    return h;
}

// Whether one loop winds the fill's way nowhere.
bool winds_against(const GridPath& loop, cl::FillRule fill) {
    if (loop.size() <= k_piece_simple_max && simple_turning(loop, fill != cl::FillRule::Negative)) return true;
    return engine_union(to_engine(GridPaths{loop}), fill, false).empty();
}

// The inset's region united from the rest of its outline, when the pieces pay and the checks hold.
// The engine rounds a crossing into the scanbeam it finds it in, and the loops' points end scanbeams of
// their own: where one comes within a few units of a result point's height, the rest is united again
// with a scanline there, carried by a small triangle left of everything, so that around every result
// point the sweep meets the beams of the whole outline and gives its points.
// Teeth are tried a few at a time: some stay in the rest at first, and the ones whose loops the checks
// turn down go back to it; the checks hold for the rest and loops of the last try, which is what the
// region rests on.
std::optional<GridPaths> inset_without_pieces(OffsetBuilder& builder, cl::FillRule fill, bool reversed) {
    const double h = prune::band_radius(builder.delta());
    if (!(h > 0.0)) return std::nullopt;
    const GridPaths outline = builder.build(false, true);
    const std::optional<OutlinePieces> pieces = cut_outline_pieces(builder, outline, h);
    if (!pieces) return std::nullopt;
    const auto refuse = [] {
        g_pieces_refused.fetch_add(1, std::memory_order_relaxed);
        return std::nullopt;
    };
    if (!loops_wind_against(pieces->loops, fill)) return refuse();
    // The sweep runs the way it would over the whole outline (a quarter turn, see turn_pays), and the
    // checks and scanlines are worked out in its frame.
    const bool turned = turn_pays(to_engine(outline), {});
    const auto in_frame = [&](GridPaths loops) {
        if (turned)
            for (GridPath& p : loops)
                for (GridPoint& q : p) q = {-q.y, q.x};
        return loops;
    };
    const std::vector<Tooth>& teeth = pieces->teeth;
    // Which teeth go from the rest: those whose loops wind against the fill, but the seeds.
    std::vector<char> dropped(teeth.size(), 0);
    std::vector<GridPath> tooth_loops(teeth.size());
    tbb::parallel_for(std::size_t{0}, teeth.size(), [&](std::size_t k) {
        tooth_loops[k] = tooth_loop(outline, teeth[k]);
        dropped[k] = winds_against(tooth_loops[k], fill);
    });
    const std::size_t stride = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(teeth.size())))));
    for (std::size_t k = 0; k < teeth.size(); ++k) {
        const bool first = k == 0 || teeth[k - 1].ring != teeth[k].ring || teeth[k - 1].first + teeth[k - 1].count + 8 < teeth[k].first;
        const bool last = k + 1 == teeth.size() || teeth[k + 1].ring != teeth[k].ring || teeth[k].first + teeth[k].count + 8 < teeth[k + 1].first;
        if (first || last || k % stride == 0) dropped[k] = 0;
    }
    const GridPaths run_loops = in_frame(pieces->loops);
    std::size_t back = 0, united = 0;
    double height = 0.0;
    for (int attempt = 0; attempt < (teeth.empty() ? 1 : k_tooth_tries); ++attempt) {
        cl::Paths64 rest = to_engine(teeth.empty() ? pieces->rest : outline_rest(outline, *pieces, dropped));
        if (turned) turn(rest);
        GridPaths loops = run_loops;
        std::vector<std::size_t> which;  // the tooth of each loop after the runs' loops
        for (std::size_t k = 0; k < teeth.size(); ++k)
            if (dropped[k]) {
                which.push_back(k);
                loops.push_back(tooth_loops[k]);
            }
        if (turned)
            for (std::size_t i = run_loops.size(); i < loops.size(); ++i)
                for (GridPoint& q : loops[i]) q = {-q.y, q.x};
        united += point_count(rest);
        height += edge_height(rest);
        cl::Paths64 swept = engine_sweep(cl::ClipType::Union, rest, {}, fill, reversed, Collinear::Drop);
        const GridPaths found = from_engine(swept);
        std::vector<char> failing;
        if (!loops_clear_of(loops, found, teeth.empty() ? nullptr : &failing)) {
            // A run's loop turned down, or too many teeth: the whole outline.
            if (teeth.empty() || std::find(failing.begin(), failing.begin() + static_cast<std::ptrdiff_t>(run_loops.size()), 1) !=
                                     failing.begin() + static_cast<std::ptrdiff_t>(run_loops.size()))
                return refuse();
            std::vector<std::size_t> turned_down;
            for (std::size_t i = run_loops.size(); i < loops.size(); ++i)
                if (failing[i]) turned_down.push_back(which[i - run_loops.size()]);
            // Every tooth turned down again: the teeth bound the region, none of them goes.
            if (attempt > 0 && turned_down.size() == which.size()) return refuse();
            const std::size_t every = turned_down.size() <= std::max(k_tooth_back_all, teeth.size() / 8) ? 1 : 4;
            for (std::size_t i = 0; i < turned_down.size(); i += every) {
                dropped[turned_down[i]] = 0;
                ++back;
            }
            continue;
        }
        if (const std::vector<std::int64_t> lines = scanlines_near(loops, found); !lines.empty()) {
            add_scanline_carriers(rest, lines, fill);
            united += point_count(rest);
            height += edge_height(rest);
            swept = engine_sweep(cl::ClipType::Union, rest, {}, fill, reversed, Collinear::Drop);
        }
        if (turned) turn_back(swept);
        g_pieces_offsets.fetch_add(1, std::memory_order_relaxed);
        g_pieces_union_points.fetch_add(united, std::memory_order_relaxed);
        g_pieces_union_height.fetch_add(height, std::memory_order_relaxed);
        g_pieces_teeth.fetch_add(which.size(), std::memory_order_relaxed);
        g_pieces_teeth_back.fetch_add(back, std::memory_order_relaxed);
        return from_engine(swept);
    }
    return refuse();
}

// ---- differences whose clip reaches far beyond the subject ----------------------------------------
// A difference S - C under NonZero reads the clip only where the subject winds.  A run of a clip ring
// whose edges keep clear of the subject's edges, outside the subject, can go with its ends joined by a
// chord: the loop of the run and the chord back is a closed curve that meets no subject edge, winds 0
// about one point of each subject ring and lies where the subject winds 0 (one point of it does), so it
// winds 0 about every point of the subject's region and the clip less the loops winds as the clip there.
// The engine finds the same points as in the whole sweep: the dropped edges and the chords keep
// k_piece_clearance grid units from every subject edge (so from every result edge), every result point
// comes from kept edges, and where a dropped point's height lies within a result point's reach (see
// scanlines_near) a small clip triangle left of everything keeps that scanline.

// Clip points from which the runs are sought (k_difference_pruning_min_points), the share of all the
// points that must go for the cut to pay, and the fewest points of a run.
constexpr std::size_t k_far_clip_min_points = k_difference_pruning_min_points;
constexpr double k_far_clip_min_share = 0.2;
constexpr std::size_t k_far_clip_min_run = 3;

// The size from which differences seek the runs (k_far_clip_min_points but in tests).
std::atomic<std::size_t> g_far_clip_min_points{k_far_clip_min_points};
std::atomic<std::size_t> g_far_clip_differences{0}, g_far_clip_points{0}, g_far_clip_refused{0};

// The edges of rings in a tree, boxes grown by the clearance, and the rings' winding number about points
// found along an axis ray to the nearest side of their box (the edges that ray meets, not whole rings).
class EdgeIndex {
public:
    // Long edges are listed as pieces about `piece` grid units long, so that a box meets few of them.
    EdgeIndex(const GridPaths& rings, double piece) : rings_(rings) {
        std::vector<rtree::Item> items;
        for (std::size_t r = 0; r < rings.size(); ++r) {
            const GridPath& p = rings[r];
            for (std::size_t i = 0; i < p.size(); ++i) {
                const GridPoint& a = p[i];
                const GridPoint& b = p[(i + 1) % p.size()];
                box_.take(a);
                const double dx = static_cast<double>(b.x) - static_cast<double>(a.x), dy = static_cast<double>(b.y) - static_cast<double>(a.y);
                const auto count = static_cast<std::size_t>(std::min(1e6, std::ceil(std::hypot(dx, dy) / piece)));
                for (std::size_t k = 0; k < std::max<std::size_t>(count, 1); ++k) {
                    const double t0 = static_cast<double>(k) / static_cast<double>(count), t1 = static_cast<double>(k + 1) / static_cast<double>(count);
                    const double x0 = static_cast<double>(a.x) + t0 * dx, x1 = static_cast<double>(a.x) + t1 * dx;
                    const double y0 = static_cast<double>(a.y) + t0 * dy, y1 = static_cast<double>(a.y) + t1 * dy;
                    // A unit more each way than the clearance and the rounding of the piece's ends.
                    const double g = k_piece_clearance + 2.0;
                    items.emplace_back(rtree::Box(rtree::BPoint(std::min(x0, x1) - g, std::min(y0, y1) - g), rtree::BPoint(std::max(x0, x1) + g, std::max(y0, y1) + g)),
                                       edges_.size());
                }
                edges_.push_back({r, i});
            }
        }
        tree_ = rtree::BoxTree(items.begin(), items.end());
    }

    // Calls f(c, d) for each edge c-d of the rings that meets segment a-b (exact), once each.
    template <class F>
    void for_meeting(const GridPoint& a, const GridPoint& b, std::vector<rtree::Item>& hits, F&& f) const {
        PieceBox eb;
        eb.take(a);
        eb.take(b);
        rtree::intersecting(tree_, eb.grown(0.0), hits);
        std::sort(hits.begin(), hits.end(), [](const rtree::Item& x, const rtree::Item& y) { return x.second < y.second; });
        for (std::size_t k = 0; k < hits.size(); ++k) {
            if (k > 0 && hits[k].second == hits[k - 1].second) continue;
            const GridPath& p = rings_[edges_[hits[k].second].ring];
            const GridPoint& c = p[edges_[hits[k].second].i];
            const GridPoint& d = p[(edges_[hits[k].second].i + 1) % p.size()];
            if (segments_meet(a, b, c, d)) f(c, d);
        }
    }

    // Whether segment a-b comes within the clearance of a subject edge.
    bool near(const GridPoint& a, const GridPoint& b, std::vector<rtree::Item>& hits) const {
        return near_an_edge(a, b, tree_, rings_, edges_, hits);
    }

    // The winding number about a point off every edge (exact): a quarter turn of the plane, which keeps
    // winding numbers, points the ray from q along +x.
    int winding(const GridPoint& q, std::vector<rtree::Item>& hits) const {
        if (!box_.holds(q)) return 0;
        const std::int64_t to_left = q.x - box_.x0, to_right = box_.x1 - q.x, to_low = q.y - box_.y0, to_high = box_.y1 - q.y;
        const std::int64_t least = std::min({to_left, to_right, to_low, to_high});
        PieceBox ray;
        ray.take(q);
        int turns = 0;  // quarter turns counter-clockwise that take the ray's direction to +x
        if (least == to_right) {
            ray.take({box_.x1, q.y});
        } else if (least == to_left) {
            ray.take({box_.x0, q.y});
            turns = 2;
        } else if (least == to_high) {
            ray.take({q.x, box_.y1});
            turns = 3;
        } else {
            ray.take({q.x, box_.y0});
            turns = 1;
        }
        const auto turned = [turns](const GridPoint& p) -> GridPoint {
            switch (turns) {
                case 1: return {-p.y, p.x};
                case 2: return {-p.x, -p.y};
                case 3: return {p.y, -p.x};
                default: return p;
            }
        };
        rtree::intersecting(tree_, ray.grown(0.0), hits);
        // An edge of several pieces counts once.
        std::sort(hits.begin(), hits.end(), [](const rtree::Item& x, const rtree::Item& y) { return x.second < y.second; });
        hits.erase(std::unique(hits.begin(), hits.end(), [](const rtree::Item& x, const rtree::Item& y) { return x.second == y.second; }), hits.end());
        const GridPoint t = turned(q);
        int w = 0;
        for (const rtree::Item& h : hits) {
            const GridPath& p = rings_[edges_[h.second].ring];
            const std::size_t j = edges_[h.second].i;
            const GridPoint a = turned(p[j]), b = turned(p[(j + 1) % p.size()]);
            if (a.y <= t.y) {
                if (b.y > t.y && piece_cross(a, b, t) > 0) ++w;
            } else if (b.y <= t.y && piece_cross(a, b, t) < 0) {
                --w;
            }
        }
        return w;
    }

private:
    const GridPaths& rings_;
    std::vector<EdgeAt> edges_;
    PieceBox box_;
    rtree::BoxTree tree_;
};

// The length of `piece`s that lists the edges of `indexed` about four times as often as the edges of
// all the paths.
double piece_length(const GridPaths& indexed, const GridPaths& other) {
    double length = 0.0;
    std::size_t edges = 0;
    for (const GridPaths* paths : {&indexed, &other})
        for (const GridPath& p : *paths) {
            edges += p.size();
            for (std::size_t i = 0; i < p.size() && paths == &indexed; ++i)
                length += std::hypot(static_cast<double>(p[(i + 1) % p.size()].x) - static_cast<double>(p[i].x),
                                     static_cast<double>(p[(i + 1) % p.size()].y) - static_cast<double>(p[i].y));
        }
    return std::max(4.0 * k_piece_clearance, length / static_cast<double>(4 * std::max<std::size_t>(edges, 1)));
}

// The heights of loop points that may lie within the reach of a point of the sweep's result: every point
// of the kept paths and every point where a subject edge meets a kept clip edge (the result's points but
// where subject edges cross one another or kept clip edges do), the height of a crossing found in double
// within two units.
// The result's edges end at rounded points, so that a short one turns from its input edge's direction a
// little, and its reach, worked out from the result (scanlines_near), grows: the reach from the input's
// edges taken this many times over.
constexpr double k_predicted_reach = 2.0;

std::vector<std::int64_t> scanlines_for(const GridPaths& subject, const EdgeIndex& subject_edges, const GridPaths& rest, const GridPaths& loops) {
    std::vector<std::pair<double, double>> spans;
    for (const GridPaths* paths : {&subject, &rest})
        for (const GridPath& p : *paths) {
            const std::size_t n = p.size();
            for (std::size_t i = 0; i < n; ++i) {
                const double reach = k_predicted_reach * scanline_reach(slope_of(p[(i + n - 1) % n], p[i]), slope_of(p[i], p[(i + 1) % n])) + 2.0;
                spans.emplace_back(static_cast<double>(p[i].y) - reach, static_cast<double>(p[i].y) + reach);
            }
        }
    std::vector<rtree::Item> hits;
    for (const GridPath& p : rest)
        for (std::size_t i = 0; i < p.size(); ++i) {
            const GridPoint& a = p[i];
            const GridPoint& b = p[(i + 1) % p.size()];
            subject_edges.for_meeting(a, b, hits, [&](const GridPoint& c, const GridPoint& d) {
                const double ax = static_cast<double>(a.x), ay = static_cast<double>(a.y);
                const double ux = static_cast<double>(b.x) - ax, uy = static_cast<double>(b.y) - ay;
                const double vx = static_cast<double>(d.x - c.x), vy = static_cast<double>(d.y - c.y);
                const double den = ux * vy - uy * vx;
                if (den == 0.0) {
                    // Along one another: anywhere on either.
                    const double lo = static_cast<double>(std::min({a.y, b.y, c.y, d.y})), hi = static_cast<double>(std::max({a.y, b.y, c.y, d.y}));
                    spans.emplace_back(lo - k_scanline_max_reach, hi + k_scanline_max_reach);
                    return;
                }
                const double t = std::clamp(((static_cast<double>(c.x) - ax) * vy - (static_cast<double>(c.y) - ay) * vx) / den, 0.0, 1.0);
                const double reach = k_predicted_reach * scanline_reach(slope_of(a, b), slope_of(c, d)) + 2.0;
                spans.emplace_back(ay + t * uy - reach, ay + t * uy + reach);
            });
        }
    return heights_within(loops, std::move(spans));
}

// The clip without its runs clear of the subject (each ring in order, its points in order, rings that go
// whole left out) and those runs as loops; nothing when too little would go.
std::optional<OutlinePieces> cut_far_clip(const GridPaths& subject, const EdgeIndex& edges, const GridPaths& clip) {
    // The subject rings' first points, for the loops to keep out of.
    std::vector<rtree::Item> firsts;
    for (std::size_t r = 0; r < subject.size(); ++r)
        if (!subject[r].empty()) firsts.emplace_back(rtree::Box(rtree::BPoint(static_cast<double>(subject[r][0].x), static_cast<double>(subject[r][0].y)),
                                                                rtree::BPoint(static_cast<double>(subject[r][0].x), static_cast<double>(subject[r][0].y))),
                                                     r);
    const rtree::BoxTree first_tree(firsts.begin(), firsts.end());
    std::vector<std::vector<char>> clear(clip.size());
    {
        std::vector<rtree::Item> hits;
        for (std::size_t r = 0; r != clip.size(); ++r) {
            const GridPath& p = clip[r];
            clear[r].assign(p.size(), 0);
            for (std::size_t i = 0; i < p.size(); ++i) clear[r][i] = !edges.near(p[i], p[(i + 1) % p.size()], hits);
        }
    }
    // Whether the loop (a run and its chord) may go: the chord clear too, the loop outside the subject,
    // no subject ring inside it.
    std::vector<rtree::Item> hits;
    const auto loop_goes = [&](const GridPath& loop) {
        if (edges.near(loop.back(), loop.front(), hits)) return false;
        if (edges.winding(loop.front(), hits) != 0) return false;
        PieceBox lb;
        for (const GridPoint& q : loop) lb.take(q);
        rtree::intersecting(first_tree, lb.grown(0.0), hits);
        for (const rtree::Item& h : hits)
            if (winding_about(loop, subject[h.second][0]) != 0) return false;
        return true;
    };
    OutlinePieces out;
    std::size_t total = 0, gone_total = 0;
    for (std::size_t r = 0; r < clip.size(); ++r) {
        const GridPath& ring = clip[r];
        const std::vector<char>& c = clear[r];
        const std::size_t m = ring.size();
        total += m;
        if (m < 3) {
            out.rest.push_back(ring);
            continue;
        }
        const auto blocked_at = std::find(c.begin(), c.end(), 0);
        if (blocked_at == c.end()) {
            // Every edge clear: the ring is a loop of its own.
            if (loop_goes(ring)) {
                out.loops.push_back(ring);
                gone_total += m;
            } else {
                out.rest.push_back(ring);
            }
            continue;
        }
        // Runs of clear edges, walked from the edge after a blocked one: edges s .. s + len - 1 hold the
        // points s .. s + len, of which the inner ones go.
        std::vector<char> gone(m, 0);
        const std::size_t u = static_cast<std::size_t>(blocked_at - c.begin());
        std::size_t kept = m;
        for_each_flagged_run(c, m, u, [&](std::size_t s, std::size_t len) {
            if (len + 1 < k_far_clip_min_run || kept - (len - 1) < 3) return;
            GridPath loop;
            loop.reserve(len + 1);
            for (std::size_t i = 0; i <= len; ++i) loop.push_back(ring[(s + i) % m]);
            if (!loop_goes(loop)) return;
            for (std::size_t i = 1; i < len; ++i) gone[(s + i) % m] = 1;
            kept -= len - 1;
            gone_total += len - 1;
            out.loops.push_back(std::move(loop));
        });
        out.rest.push_back(points_kept(ring, gone, kept));
    }
    if (static_cast<double>(gone_total) < k_far_clip_min_share * static_cast<double>(total + point_total(subject))) return std::nullopt;
    return out;
}

// subject - clip as one sweep of the engine over both gives it, the clip's runs clear of the subject left
// out; nothing when they do not pay.  The scanlines are those of loop points near any point of the kept
// paths or where two of their edges meet; should the result have a point near another, the sweep runs
// again with its scanline too.
std::optional<GridPaths> difference_without_far_clip(const GridPaths& subject, const GridPaths& clip) {
    // A small subject's sweep meets few edges per scanline: the whole sweep costs less than the cut.
    const std::size_t from = g_far_clip_min_points.load(std::memory_order_relaxed);
    if (point_total(clip) < from || point_total(subject) < from / 4) return std::nullopt;
    if (!(std::max(max_magnitude(subject), max_magnitude(clip)) < k_prune_max_coord)) return std::nullopt;
    // The sweep runs the way the whole one would (a quarter turn, see turn_pays); the runs, checks and
    // scanlines are worked out in its frame.
    cl::Paths64 s = to_engine(subject), c = to_engine(clip);
    const bool turned = turn_pays(s, c);
    if (turned) {
        turn(s);
        turn(c);
    }
    const GridPaths subject_f = from_engine(s);
    const GridPaths clip_f = from_engine(c);
    const EdgeIndex subject_edges(subject_f, piece_length(subject_f, clip_f));
    const std::optional<OutlinePieces> pieces = cut_far_clip(subject_f, subject_edges, clip_f);
    if (!pieces) {
        g_far_clip_refused.fetch_add(1, std::memory_order_relaxed);
        return std::nullopt;
    }
    GridPaths kept = subject_f;
    kept.insert(kept.end(), pieces->rest.begin(), pieces->rest.end());
    // Heights the kept paths' points give need no carrier.
    std::vector<std::int64_t> own;
    for (const GridPath& p : kept)
        for (const GridPoint& q : p) own.push_back(q.y);
    std::sort(own.begin(), own.end());
    own.erase(std::unique(own.begin(), own.end()), own.end());
    const auto carried = [&own](std::vector<std::int64_t> heights) {
        std::vector<std::int64_t> out;
        std::set_difference(heights.begin(), heights.end(), own.begin(), own.end(), std::back_inserter(out));
        return out;
    };
    std::vector<std::int64_t> lines = carried(scanlines_for(subject_f, subject_edges, pieces->rest, pieces->loops));
    // Left of the subject and the clip, as clip: the clip's region outside the subject is never read.
    std::int64_t x0 = std::numeric_limits<std::int64_t>::max();
    for (const GridPath& p : kept)
        for (const GridPoint& q : p) x0 = std::min(x0, q.x);
    const cl::Paths64 rest = to_engine(pieces->rest);
    std::size_t swept_points = 0;
    const auto sweep = [&] {
        cl::Paths64 with_lines = rest;
        add_scanline_carriers(with_lines, lines, x0, true);
        swept_points += point_count(s) + point_count(with_lines);
        return engine_sweep(cl::ClipType::Difference, s, with_lines, cl::FillRule::NonZero, false, Collinear::Keep);
    };
    cl::Paths64 swept = sweep();
    const std::vector<std::int64_t> needed = carried(scanlines_near(pieces->loops, from_engine(swept)));
    if (!std::includes(lines.begin(), lines.end(), needed.begin(), needed.end())) {
        std::vector<std::int64_t> all;
        std::set_union(lines.begin(), lines.end(), needed.begin(), needed.end(), std::back_inserter(all));
        lines = std::move(all);
        swept = sweep();
    }
    if (turned) turn_back(swept);
    g_far_clip_differences.fetch_add(1, std::memory_order_relaxed);
    g_far_clip_points.fetch_add(swept_points, std::memory_order_relaxed);
    return from_engine(swept);
}

GridPaths offset_one(const GridPaths& paths, double delta, JoinStyle join, EndKind end, bool pruned, const OffsetFrame* frame);
GridPaths pruned_offset(OffsetBuilder& builder, double delta, JoinStyle join, EndKind end, double extent, bool framed);


// The engine's offset of the paths: its raw outline and its clean-up union, its orientation rule.
GridPaths engine_offset(const GridPaths& paths, double delta, JoinStyle join, EndKind end) {
    const cl::JoinType jt = join == JoinStyle::Miter ? cl::JoinType::Miter : join == JoinStyle::Round ? cl::JoinType::Round : cl::JoinType::Square;
    const cl::EndType et = end == EndKind::Polygon ? cl::EndType::Polygon
                           : end == EndKind::Butt  ? cl::EndType::Butt
                           : end == EndKind::Square ? cl::EndType::Square
                                                    : cl::EndType::Round;
    cl::Paths64 solution;
    try {
        cl::ClipperOffset co(k_scaled_miter_limit, 0.0);
        co.AddPaths(to_engine(paths), jt, et);
        co.Execute(delta, solution);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const cl::Clipper2Exception& e) {
        engine_failed(e);
    }
    return from_engine(solution);
}

// The groups of the paths (indices, in order of their first path), or none when the input is small.
std::vector<std::vector<std::size_t>> offset_groups(const OffsetBuilder& whole, double delta, JoinStyle join, EndKind end) {
    const GridPaths& paths = whole.paths();
    std::size_t points = 0;
    for (const GridPath& p : paths) points += p.size();
    if (paths.size() < 2 || points < k_group_min_points) return {};
    const OffsetFrame frame = whole.frame();
    std::vector<Box> boxes(paths.size());
    tbb::parallel_for(std::size_t{0}, paths.size(), [&](std::size_t i) { boxes[i] = offset_box(paths[i], delta, join, end, frame); });
    std::vector<std::size_t> items;
    for (std::size_t i = 0; i < paths.size(); ++i)
        if (!paths[i].empty()) items.push_back(i);
    std::vector<std::vector<std::size_t>> groups;
    if (items.empty()) return groups;
    cut_groups(boxes, std::move(items), 0, true, 0, groups);
    std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.front() < b.front(); });
    return groups;
}

// The offset group by group, or nothing when the paths form one group.
std::optional<GridPaths> offset_in_groups(const OffsetBuilder& whole, double delta, JoinStyle join, EndKind end) {
    const GridPaths& paths = whole.paths();
    const OffsetFrame frame = whole.frame();
    const std::vector<std::vector<std::size_t>> groups = offset_groups(whole, delta, join, end);
    if (groups.size() < 2) return std::nullopt;
    std::vector<GridPaths> slots(groups.size());
    tbb::parallel_for(std::size_t{0}, groups.size(), [&](std::size_t g) {
        GridPaths part;
        part.reserve(groups[g].size());
        for (std::size_t i : groups[g]) part.push_back(paths[i]);
        slots[g] = offset_one(part, delta, join, end, true, &frame);
    });
    GridPaths out;
    for (GridPaths& slot : slots) std::move(slot.begin(), slot.end(), std::back_inserter(out));
    return out;
}

GridPaths offset_one(const GridPaths& paths, double delta, JoinStyle join, EndKind end, bool pruned, const OffsetFrame* frame) {
    if (!std::isfinite(delta)) return {};
    // Every output point lies within |delta| · reach of an input vertex: the scaled miter limit for
    // miters, sqrt(2) for squares and arcs.
    const double reach = join == JoinStyle::Miter ? k_scaled_miter_limit : 2.0;
    const double extent = max_magnitude(paths) + std::fabs(delta) * reach;
    if (extent > static_cast<double>(k_max_coord)) return {};
    OffsetBuilder builder(paths, delta, join, end, frame);
    const std::size_t outline_points = builder.count();
    ensure_outline_fits(outline_points);
    const bool reversed = builder.reversed();
    const cl::FillRule fill = reversed ? cl::FillRule::Negative : cl::FillRule::Positive;
    // An inset of a closed region stays inside that region: the offset's region is clipped to where the
    // input winds the offset's way.  A miter reaching past a sharp corner, or the loops of a reversal,
    // could otherwise leave it.
    const bool confine = builder.closed() && !builder.outward();
    // Clipper2's own offset, unless the outline is large enough for the pruning to pay (a group of a
    // larger input keeps that input's frame, which only the outline built here follows).  An inset
    // unites the same raw outline, clipped to the input in the same sweep.
    if (!pruned || (!frame && outline_points < g_offset_prune_min_points.load(std::memory_order_relaxed))) {
        if (!confine) return engine_offset(paths, delta, join, end);
        const GridPaths outline = builder.build(false);
        if (outline.empty()) return {};
        return from_engine(engine_run(cl::ClipType::Intersection, to_engine(outline), to_engine(builder.paths()), fill, reversed, Collinear::Drop));
    }
    GridPaths out = pruned_offset(builder, delta, join, end, extent, frame != nullptr);
    // Round and square joins of an inset keep within the input where they are built (each join point
    // lies |delta| inside its corner); a miter can reach past a sharp corner's far side.
    if (confine && join == JoinStyle::Miter && !out.empty())
        out = from_engine(engine_run(cl::ClipType::Intersection, to_engine(out), to_engine(builder.paths()), fill, reversed, Collinear::Drop));
    return out;
}

GridPaths pruned_offset(OffsetBuilder& builder, double delta, JoinStyle join, EndKind end, double extent, bool framed) {
    if (!framed)
        if (std::optional<GridPaths> grouped = offset_in_groups(builder, delta, join, end)) return std::move(*grouped);
    // Pruning, and the trimmed concave corners that come with it, need a regular outline of an input that
    // winds 0 or 1 in the offset's frame, with coordinates that doubles hold to a fraction of a unit.
    // Every point of a run is checked against every butt end: only a few paths with butt ends prune.
    // An outline with needle tips is pruned untrimmed: a trimmed corner's crossing point, rounded on its
    // own, can differ from the one the union finds between the untrimmed edges, and the outlines that the
    // needles used to keep whole keep the engine's points exactly.
    const bool few_ends = end != EndKind::Butt || builder.paths().size() <= k_prune_max_butt_paths;
    bool needles = false;
    const double radius = few_ends && builder.regular(&needles) && extent < k_prune_max_coord ? prune::band_radius(builder.delta()) : 0.0;
    const bool try_prune = radius > 0.0 && winding_allows_pruning(builder);
    const GridPaths outline = builder.build(try_prune && !needles);
    if (outline.empty()) return {};
    // The outline winds once around the region (negatively for reversed input) and more where it
    // overlaps itself; the union keeps the region, oriented like the input.
    const bool reversed = builder.reversed();
    const cl::FillRule fill = reversed ? cl::FillRule::Negative : cl::FillRule::Positive;
    // An inset whose outline the bands leave whole: its closed pieces in removed area, when they pay.
    const auto without_pieces = [&]() -> std::optional<GridPaths> {
        if (!builder.closed() || builder.outward() || !(extent < k_prune_max_coord) || !g_offset_pieces.load(std::memory_order_relaxed))
            return std::nullopt;
        return inset_without_pieces(builder, fill, reversed);
    };
    if (try_prune) {
        const prune::EdgeBand band(builder.paths(), end == EndKind::Polygon, end == EndKind::Butt, radius);
        const prune::PrunedOutline p = prune::prune_outline(outline, band);
        // The covers lie inside the region of an outward offset and outside that of an inward one.
        if (p.cover.empty()) {
            if (point_total(p.outline) == point_total(outline))
                if (std::optional<GridPaths> region = without_pieces()) return std::move(*region);
            return from_engine(split_union(to_engine(p.outline), fill, reversed, nullptr, 0, offset_limits()));
        }
        const cl::ClipType op = builder.outward() ? cl::ClipType::Union : cl::ClipType::Difference;
        return from_engine(engine_run(op, to_engine(p.outline), covers_for(p.cover, fill), fill, reversed, Collinear::Drop));
    }
    if (std::optional<GridPaths> region = without_pieces()) return std::move(*region);
    return from_engine(split_union(to_engine(outline), fill, reversed, nullptr, 0, offset_limits()));
}

}  // namespace

GridPaths offset(const GridPaths& paths, double delta, JoinStyle join, EndKind end) {
    return offset_one(paths, delta, join, end, true, nullptr);
}

GridPaths offset_unpruned(const GridPaths& paths, double delta, JoinStyle join, EndKind end) {
    return offset_one(paths, delta, join, end, false, nullptr);
}

std::size_t offset_group_count(const GridPaths& paths, double delta, JoinStyle join, EndKind end) {
    if (!std::isfinite(delta)) return 0;
    const OffsetBuilder whole(paths, delta, join, end);
    return std::max<std::size_t>(offset_groups(whole, delta, join, end).size(), 1);
}

GridPaths difference_pruned(const GridPaths& subject, const GridPaths& clip) {
    if (!in_range(subject) || !in_range(clip)) return {};
    if (std::optional<GridPaths> out = difference_without_far_clip(subject, clip)) return std::move(*out);
    return from_engine(engine_run(cl::ClipType::Difference, to_engine(subject), to_engine(clip), cl::FillRule::NonZero, false));
}

void clipper::detail::set_difference_pruning_min_points(std::size_t points) {
    g_far_clip_min_points.store(points, std::memory_order_relaxed);
}

clipper::detail::PruningCount clipper::detail::difference_pruning_count() {
    return {g_far_clip_differences.load(std::memory_order_relaxed), g_far_clip_points.load(std::memory_order_relaxed),
            g_far_clip_refused.load(std::memory_order_relaxed)};
}

}  // namespace kelvane::geo::shape::polygon::clipper
