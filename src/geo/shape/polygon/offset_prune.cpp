#include "geo/shape/polygon/offset_prune.hpp"
#include "geo/rtree.hpp"

#include <boost/geometry/geometries/point.hpp>
#include <boost/geometry/geometries/segment.hpp>
#include <boost/geometry/strategies/strategies.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace kelvane::geo::shape::polygon::prune {
namespace {

namespace bg = rtree::bg;
namespace bgi = rtree::bgi;
using rtree::BPoint;
using rtree::BSegment;
using Indexed = std::pair<BSegment, std::uint32_t>;

// Room, in grid units, between a band and the offset's boundary beyond the chord tolerance, and between
// a butt end line and the band's flat end.
constexpr double k_margin = 4.0;
// Offsets by fewer grid units than this are not pruned (their round joins have coarser chords).
constexpr double k_min_delta = 64.0;
// Outline points per unit of parallel work.
constexpr std::size_t k_chunk = 1024;
// Rings shorter than this pass unchanged.
constexpr std::size_t k_min_ring = 8;
// Chunks pruned first as a sample, and the share of their points (kept points and cover corners) above
// which the whole outline passes unchanged.
constexpr std::size_t k_sample_chunks = 16;
constexpr double k_worth = 0.7;
// Points of a sampled chunk whose nearest edges are looked up together.
constexpr std::size_t k_sample_piece = 128;

// An input edge in its own frame: origin a, unit direction u, length len.
struct Edge {
    double ax, ay, ux, uy, len;
};

// A butt end of an open path: its point and the unit direction into the path.  Behind the end line the
// offset holds only what other corners and edges reach, so the half disk there is no part of any band.
struct ButtEnd {
    double x, y, ux, uy;
};

// Coordinates of p in the edge's frame: along the edge and to its left.
inline std::pair<double, double> frame(const Edge& e, double px, double py) {
    const double dx = px - e.ax, dy = py - e.ay;
    return {dx * e.ux + dy * e.uy, dy * e.ux - dx * e.uy};
}

// Whether the point (t, n) of the edge's frame lies in the edge's band of radius h (a capsule).
inline bool in_band(const Edge& e, double t, double n, double h) {
    if (t < 0.0) return t * t + n * n <= h * h;
    if (t > e.len) {
        const double s = t - e.len;
        return s * s + n * n <= h * h;
    }
    return std::fabs(n) <= h;
}

// Whether the point is clear of the half disk of radius h behind the butt end.
inline bool clear_of(const ButtEnd& b, double x, double y, double h) {
    const double dx = x - b.x, dy = y - b.y;
    if (dx * b.ux + dy * b.uy >= k_margin) return true;
    const double r = h + k_margin;
    return dx * dx + dy * dy >= r * r;
}

}  // namespace

using Tree = rtree::Tree<Indexed>;

// The tree over all edges is built the first time a whole outline is pruned; a sample that decides
// whether pruning pays queries a small tree of the edges near its chunks instead.
struct EdgeBand::Impl {
    std::vector<Edge> edges;
    std::vector<ButtEnd> ends;
    std::vector<Indexed> values;
    std::once_flag built;
    std::atomic<bool> has_tree{false};
    Tree tree;

    const Tree& full_tree() {
        std::call_once(built, [&] {
            tree = Tree(values.begin(), values.end());
            has_tree.store(true, std::memory_order_release);
        });
        return tree;
    }
};

namespace {

// Input edges per unit of parallel work when the band is built.
constexpr std::size_t k_edge_chunk = 4096;

// Edges i0 .. i1 - 1 of one path, edge i running from point i to the next (the closing one wraps).
struct EdgeSpan {
    std::size_t path, i0, i1;
};

}  // namespace

EdgeBand::EdgeBand(const GridPaths& paths, bool closed, bool butt_ends, double radius)
    : impl_(std::make_unique<Impl>()), radius_(radius) {
    // The edges in fixed spans of each path: each span counts its non-degenerate edges, the counts
    // place the spans, and each span fills its own slots, so the tables come out in path and edge
    // order whatever the threads.
    std::vector<EdgeSpan> spans;
    for (std::size_t r = 0; r < paths.size(); ++r) {
        const std::size_t n = paths[r].size();
        if (n < 2) continue;
        const std::size_t m = closed ? n : n - 1;
        for (std::size_t i = 0; i < m; i += k_edge_chunk) spans.push_back({r, i, std::min(i + k_edge_chunk, m)});
    }
    auto ends_of = [&](const EdgeSpan& s, std::size_t i) -> std::pair<const GridPoint&, const GridPoint&> {
        const GridPath& p = paths[s.path];
        return {p[i], p[i + 1 == p.size() ? 0 : i + 1]};
    };
    std::vector<std::size_t> first(spans.size() + 1, 0);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, spans.size(), 1), [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t k = range.begin(); k != range.end(); ++k) {
            std::size_t c = 0;
            for (std::size_t i = spans[k].i0; i < spans[k].i1; ++i) {
                const auto [a, b] = ends_of(spans[k], i);
                c += !(a == b);
            }
            first[k + 1] = c;
        }
    });
    for (std::size_t k = 0; k < spans.size(); ++k) first[k + 1] += first[k];
    const std::size_t total = first.back();
    impl_->edges.resize(total);
    std::vector<Indexed> values(total);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, spans.size(), 1), [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t k = range.begin(); k != range.end(); ++k) {
            std::size_t at = first[k];
            for (std::size_t i = spans[k].i0; i < spans[k].i1; ++i) {
                const auto [a, b] = ends_of(spans[k], i);
                if (a == b) continue;
                const double ax = static_cast<double>(a.x), ay = static_cast<double>(a.y);
                const double bx = static_cast<double>(b.x), by = static_cast<double>(b.y);
                const double len = std::hypot(bx - ax, by - ay);
                impl_->edges[at] = {ax, ay, (bx - ax) / len, (by - ay) / len, len};
                values[at] = {BSegment(BPoint(ax, ay), BPoint(bx, by)), static_cast<std::uint32_t>(at)};
                ++at;
            }
        }
    });
    auto butt = [&](const GridPoint& end, const GridPoint& inward) {
        const double x = static_cast<double>(end.x), y = static_cast<double>(end.y);
        const double dx = static_cast<double>(inward.x) - x, dy = static_cast<double>(inward.y) - y;
        const double len = std::hypot(dx, dy);
        impl_->ends.push_back({x, y, dx / len, dy / len});
    };
    if (!closed && butt_ends)
        for (const GridPath& p : paths) {
            const std::size_t n = p.size();
            if (n < 2) continue;
            // Repeated points are gone, so the neighbours of the ends differ from them.
            butt(p[0], p[1]);
            butt(p[n - 1], p[n - 2]);
        }
    impl_->values = std::move(values);
}

std::vector<double> edge_table(const EdgeBand& band) {
    const EdgeBand::Impl& b = band.impl();
    std::vector<double> out;
    out.reserve(10 * b.edges.size() + 4 * b.ends.size() + 2);
    out.push_back(static_cast<double>(b.edges.size()));
    for (std::size_t k = 0; k < b.edges.size(); ++k) {
        const Edge& e = b.edges[k];
        const Indexed& v = b.values[k];
        out.insert(out.end(), {e.ax, e.ay, e.ux, e.uy, e.len, bg::get<0, 0>(v.first), bg::get<0, 1>(v.first),
                               bg::get<1, 0>(v.first), bg::get<1, 1>(v.first), static_cast<double>(v.second)});
    }
    out.push_back(static_cast<double>(b.ends.size()));
    for (const ButtEnd& e : b.ends) out.insert(out.end(), {e.x, e.y, e.ux, e.uy});
    return out;
}

EdgeBand::~EdgeBand() = default;

bool EdgeBand::empty() const { return impl_->edges.empty(); }

double band_radius(double delta) {
    const double d = std::fabs(delta);
    if (!(d >= k_min_delta)) return 0.0;
    // Round joins stay within d / 500 of their circle; twice that is allowed for.
    return d * (1.0 - 0.004) - k_margin;
}

struct Pruner {
    const EdgeBand::Impl& band;
    double h;
    const Tree& tree;

    bool inside(const GridPoint& p, std::uint32_t f) const {
        const Edge& e = band.edges[f];
        const double x = static_cast<double>(p.x), y = static_cast<double>(p.y);
        const auto [t, n] = frame(e, x, y);
        if (!in_band(e, t, n, h)) return false;
        for (const ButtEnd& b : band.ends)
            if (!clear_of(b, x, y, h)) return false;
        return true;
    }

    // Whether the rectangle [t0, t1] x [n0, n1] of the edge's frame misses the half disks behind the butt
    // ends: wholly in front of the end line, or farther than the radius from the end.
    bool rectangle_clear(const Edge& e, const double (&corners)[4][2]) const {
        for (const ButtEnd& b : band.ends) {
            bool in_front = true;
            for (const auto& c : corners) {
                const double x = e.ax + c[0] * e.ux - c[1] * e.uy, y = e.ay + c[0] * e.uy + c[1] * e.ux;
                if ((x - b.x) * b.ux + (y - b.y) * b.uy < k_margin + 1.0) in_front = false;
            }
            if (in_front) continue;
            const auto [te, ne] = frame(e, b.x, b.y);
            const double gt = std::max({corners[0][0] - te, 0.0, te - corners[1][0]});
            const double gn = std::max({corners[0][1] - ne, 0.0, ne - corners[2][1]});
            if (std::hypot(gt, gn) < h + k_margin + 1.0) return false;
        }
        return true;
    }

    // The nearest edge when the point lies in its band.
    bool nearest_band(const GridPoint& p, std::uint32_t& f) const {
        const BPoint q(static_cast<double>(p.x), static_cast<double>(p.y));
        // The one nearest value is copied out as the query hands it over.
        struct One {
            std::uint32_t* slot;
            bool* seen;
            One& operator*() { return *this; }
            One& operator++() { return *this; }
            One operator++(int) { return *this; }
            One& operator=(const Indexed& v) {
                *slot = v.second;
                *seen = true;
                return *this;
            }
        };
        bool seen = false;
        tree.query(bgi::nearest(q, 1), One{&f, &seen});
        if (!seen) return false;
        return inside(p, f);
    }

    // The rectangle of the edge's frame around ring[i..m], grown by a grid unit, when its corners are in
    // the band with a unit to spare for their rounding.
    bool cover(const GridPath& ring, std::size_t i, std::size_t m, std::uint32_t f, GridPath& rect) const {
        const Edge& e = band.edges[f];
        double t0 = 1e300, t1 = -1e300, n0 = 1e300, n1 = -1e300;
        for (std::size_t k = i; k <= m; ++k) {
            const auto [t, n] = frame(e, static_cast<double>(ring[k].x), static_cast<double>(ring[k].y));
            t0 = std::min(t0, t);
            t1 = std::max(t1, t);
            n0 = std::min(n0, n);
            n1 = std::max(n1, n);
        }
        t0 -= 1.0;
        t1 += 1.0;
        n0 -= 1.0;
        n1 += 1.0;
        const double corners[4][2] = {{t0, n0}, {t1, n0}, {t1, n1}, {t0, n1}};
        for (const auto& c : corners)
            if (!in_band(e, c[0], c[1], h - 1.0)) return false;
        if (!band.ends.empty() && !rectangle_clear(e, corners)) return false;
        rect.clear();
        for (const auto& c : corners) {
            const double x = e.ax + c[0] * e.ux - c[1] * e.uy;
            const double y = e.ay + c[0] * e.uy + c[1] * e.ux;
            rect.push_back({static_cast<std::int64_t>(std::llround(x)), static_cast<std::int64_t>(std::llround(y))});
        }
        return true;
    }

    // The nearest_band answers for points s .. e - 1 of the ring: the edge, or k_no_band.
    static constexpr std::uint32_t k_no_band = 0xffffffffu;
    void nearest_bands(const GridPath& ring, std::size_t s, std::size_t e, std::uint32_t* out) const {
        for (std::size_t i = s; i < e; ++i) {
            std::uint32_t f = 0;
            out[i - s] = nearest_band(ring[i], f) ? f : k_no_band;
        }
    }

    // Points s..e of the ring (s..e-1 unless `last`), runs replaced by chords; covers appended.  With
    // `hits`, the nearest_band answers for points s .. e - 1 worked out beforehand.
    void chunk(const GridPath& ring, std::size_t s, std::size_t e, bool last, GridPath& kept, GridPaths& covers,
               const std::uint32_t* hits = nullptr) const {
        auto keep = [&](std::size_t k) {
            if (k < e || last) kept.push_back(ring[k]);
        };
        GridPath rect;
        keep(s);
        std::size_t i = s;
        while (i < e) {
            std::size_t next = i + 1;
            std::uint32_t f = 0;
            const bool in = hits ? (f = hits[i - s]) != k_no_band : nearest_band(ring[i], f);
            if (in) {
                std::size_t m = i;
                while (m + 1 <= e && inside(ring[m + 1], f)) ++m;
                while (m >= i + 2 && !cover(ring, i, m, f, rect)) m = i + (m - i) / 2;
                if (m >= i + 2) {
                    covers.push_back(rect);
                    next = m;
                }
            }
            keep(next);
            i = next;
        }
    }
};

namespace {

struct Task {
    std::size_t ring, s, e;
    bool last;
};

// The fixed chunks of the rings that are long enough to prune.
std::vector<Task> chunk_tasks(const GridPaths& outline) {
    std::vector<Task> tasks;
    for (std::size_t r = 0; r < outline.size(); ++r) {
        const std::size_t n = outline[r].size();
        if (n < k_min_ring) continue;
        for (std::size_t s = 0; s + 1 < n; s += k_chunk) {
            const std::size_t e = std::min(s + k_chunk, n - 1);
            tasks.push_back({r, s, e, e == n - 1});
        }
    }
    return tasks;
}

// The edges that can hold a point of the sampled chunks in their band: those whose box meets a chunk's
// box grown by the radius.
Tree sample_tree(const GridPaths& outline, const std::vector<Task>& tasks, const std::vector<std::size_t>& sample,
                 const EdgeBand::Impl& band, double h) {
    struct Bounds {
        double x0, y0, x1, y1;
    };
    std::vector<Bounds> boxes;
    Bounds all{1e300, 1e300, -1e300, -1e300};
    const double grow = h + 2.0;
    for (std::size_t k : sample) {
        const Task& t = tasks[k];
        const GridPath& ring = outline[t.ring];
        Bounds b{1e300, 1e300, -1e300, -1e300};
        for (std::size_t i = t.s; i <= t.e; ++i) {
            const double x = static_cast<double>(ring[i].x), y = static_cast<double>(ring[i].y);
            b = {std::min(b.x0, x - grow), std::min(b.y0, y - grow), std::max(b.x1, x + grow), std::max(b.y1, y + grow)};
        }
        boxes.push_back(b);
        all = {std::min(all.x0, b.x0), std::min(all.y0, b.y0), std::max(all.x1, b.x1), std::max(all.y1, b.y1)};
    }
    // Fixed spans of the edges, each kept in its own list, joined in edge order.
    const std::size_t m = band.values.size();
    std::vector<std::vector<Indexed>> kept((m + k_edge_chunk - 1) / k_edge_chunk);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, kept.size(), 1), [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t c = range.begin(); c != range.end(); ++c)
            for (std::size_t k = c * k_edge_chunk; k < std::min(m, (c + 1) * k_edge_chunk); ++k) {
                const Indexed& v = band.values[k];
                const double ax = bg::get<0, 0>(v.first), ay = bg::get<0, 1>(v.first), bx = bg::get<1, 0>(v.first), by = bg::get<1, 1>(v.first);
                const double x0 = std::min(ax, bx), x1 = std::max(ax, bx), y0 = std::min(ay, by), y1 = std::max(ay, by);
                if (x1 < all.x0 || x0 > all.x1 || y1 < all.y0 || y0 > all.y1) continue;
                for (const Bounds& b : boxes)
                    if (!(x1 < b.x0 || x0 > b.x1 || y1 < b.y0 || y0 > b.y1)) {
                        kept[c].push_back(v);
                        break;
                    }
            }
    });
    std::size_t count = 0;
    for (const std::vector<Indexed>& k : kept) count += k.size();
    std::vector<Indexed> near;
    near.reserve(count);
    for (const std::vector<Indexed>& k : kept) near.insert(near.end(), k.begin(), k.end());
    return Tree(near.begin(), near.end());
}

// Prunes a sample of evenly spaced chunks and tells whether the chords and covers make them much smaller
// (the covers cost points of their own); the sampled chunks are marked done.  Unless the tree over all
// edges is built already, the sample queries a tree of the edges near its chunks: the nearest edge of a
// point in some band is among them, so the runs found are the same up to ties between equally near edges.
bool sample_pays(const GridPaths& outline, const std::vector<Task>& tasks, EdgeBand::Impl& band, double h, std::vector<GridPath>& kept,
                 std::vector<GridPaths>& covers, std::vector<char>& done) {
    const std::size_t stride = std::max<std::size_t>(1, tasks.size() / k_sample_chunks);
    std::vector<std::size_t> sample;
    for (std::size_t k = 0; k < tasks.size(); k += stride) sample.push_back(k);
    std::optional<Tree> near;
    if (!band.has_tree.load(std::memory_order_acquire)) near.emplace(sample_tree(outline, tasks, sample, band, h));
    const Pruner pruner{band, h, near ? *near : band.tree};
    // The nearest edges of every point of the sampled chunks first, in fixed pieces of each chunk on the
    // pool (a query depends only on the point and the tree), then each chunk's walk reads them.
    std::vector<std::size_t> first(sample.size() + 1, 0);
    for (std::size_t i = 0; i < sample.size(); ++i) first[i + 1] = first[i] + (tasks[sample[i]].e - tasks[sample[i]].s);
    std::vector<std::uint32_t> hits(first.back());
    const std::size_t pieces = (k_chunk + k_sample_piece - 1) / k_sample_piece;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, sample.size() * pieces, 1), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t q = r.begin(); q != r.end(); ++q) {
            const std::size_t i = q / pieces, piece = q % pieces;
            const Task& t = tasks[sample[i]];
            const std::size_t a = t.s + piece * k_sample_piece, b = std::min(t.e, a + k_sample_piece);
            if (a < b) pruner.nearest_bands(outline[t.ring], a, b, hits.data() + first[i] + (a - t.s));
        }
    });
    tbb::parallel_for(std::size_t{0}, sample.size(), [&](std::size_t i) {
        const Task& t = tasks[sample[i]];
        pruner.chunk(outline[t.ring], t.s, t.e, t.last, kept[sample[i]], covers[sample[i]], hits.data() + first[i]);
    });
    std::size_t before = 0, after = 0;
    for (std::size_t k : sample) {
        done[k] = 1;
        before += tasks[k].e - tasks[k].s + (tasks[k].last ? 1 : 0);
        after += kept[k].size();
        for (const GridPath& c : covers[k]) after += c.size();
    }
    return static_cast<double>(after) <= k_worth * static_cast<double>(before);
}

// Point-edge pairs up to which a small outline is checked against every edge before any tree is built,
// and the coordinate magnitude below which the check's frame coordinates are exact to far below a unit.
constexpr std::size_t k_clear_pairs = std::size_t{1} << 15;
constexpr double k_clear_max_coord = 0x1p40;

// Whether the outline of the tasks is small and provably has no point in any edge's band: each point lies
// farther than h + 1 from every edge line or capsule, so the search finds no run and keeps every point,
// its sample shows no gain and the outline passes unchanged.  Tells nothing (false) for a large outline.
bool clear_of_bands(const GridPaths& outline, const std::vector<Task>& tasks, const EdgeBand::Impl& band, double h) {
    std::size_t points = 0;
    for (const Task& t : tasks) points += t.e - t.s + 1;
    if (tasks.empty() || points > k_clear_pairs / std::max<std::size_t>(band.edges.size(), 1)) return false;
    for (const Edge& e : band.edges)
        if (!(std::fabs(e.ax) < k_clear_max_coord && std::fabs(e.ay) < k_clear_max_coord)) return false;
    const double r = h + 1.0;
    // The edges in runs of a few, each run with the box of its ends: a point farther than r from a box is
    // farther than r from every capsule of the run.
    constexpr std::size_t k_run = 8;
    const std::size_t m = band.edges.size();
    struct Bounds {
        double x0, y0, x1, y1;
    };
    std::vector<Bounds> boxes;
    boxes.reserve((m + k_run - 1) / k_run);
    for (std::size_t a = 0; a < m; a += k_run) {
        Bounds b{1e300, 1e300, -1e300, -1e300};
        for (std::size_t k = a; k < std::min(a + k_run, m); ++k) {
            const Edge& e = band.edges[k];
            const double bx = e.ax + e.ux * e.len, by = e.ay + e.uy * e.len;
            b = {std::min({b.x0, e.ax, bx}), std::min({b.y0, e.ay, by}), std::max({b.x1, e.ax, bx}), std::max({b.y1, e.ay, by})};
        }
        // A unit more each way for the rounding of the far ends.
        boxes.push_back({b.x0 - 1.0, b.y0 - 1.0, b.x1 + 1.0, b.y1 + 1.0});
    }
    for (const Task& t : tasks) {
        const GridPath& ring = outline[t.ring];
        for (std::size_t i = t.s; i <= t.e; ++i) {
            const double x = static_cast<double>(ring[i].x), y = static_cast<double>(ring[i].y);
            if (!(std::fabs(x) < k_clear_max_coord && std::fabs(y) < k_clear_max_coord)) return false;
            for (std::size_t a = 0; a < m; a += k_run) {
                const Bounds& b = boxes[a / k_run];
                const double gx = std::max({b.x0 - x, 0.0, x - b.x1}), gy = std::max({b.y0 - y, 0.0, y - b.y1});
                if (gx > r || gy > r || gx * gx + gy * gy > r * r) continue;
                for (std::size_t k = a; k < std::min(a + k_run, m); ++k) {
                    const Edge& e = band.edges[k];
                    // Every point of a capsule lies within its radius of the edge's line.
                    const double dx = x - e.ax, dy = y - e.ay;
                    if (std::fabs(dy * e.ux - dx * e.uy) > r) continue;
                    const auto [tt, nn] = frame(e, x, y);
                    if (in_band(e, tt, nn, r)) return false;
                }
            }
        }
    }
    return true;
}

}  // namespace

bool pays(const GridPaths& outline, const EdgeBand& band) {
    if (band.empty() || !(band.radius() > 0.0)) return false;
    const std::vector<Task> tasks = chunk_tasks(outline);
    if (clear_of_bands(outline, tasks, band.impl(), band.radius())) return false;
    std::vector<GridPath> kept(tasks.size());
    std::vector<GridPaths> covers(tasks.size());
    std::vector<char> done(tasks.size(), 0);
    if (!sample_pays(outline, tasks, band.impl(), band.radius(), kept, covers, done)) return false;
    band.impl().full_tree();
    return true;
}

namespace {

PrunedOutline unchanged(const GridPaths& outline) {
    PrunedOutline out;
    out.outline = outline;
    out.first_cover.assign(outline.size() + 1, 0);
    return out;
}

PrunedOutline search(const GridPaths& outline, const EdgeBand& band, bool check_clear) {
    PrunedOutline out;
    if (band.empty() || !(band.radius() > 0.0)) return unchanged(outline);
    const std::vector<Task> tasks = chunk_tasks(outline);
    if (check_clear && clear_of_bands(outline, tasks, band.impl(), band.radius())) return unchanged(outline);
    std::vector<GridPath> kept(tasks.size());
    std::vector<GridPaths> covers(tasks.size());
    std::vector<char> done(tasks.size(), 0);
    if (!sample_pays(outline, tasks, band.impl(), band.radius(), kept, covers, done)) return unchanged(outline);
    const Pruner pruner{band.impl(), band.radius(), band.impl().full_tree()};
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, tasks.size(), 1), [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t k = range.begin(); k != range.end(); ++k) {
            if (done[k]) continue;
            const Task& t = tasks[k];
            pruner.chunk(outline[t.ring], t.s, t.e, t.last, kept[k], covers[k]);
        }
    });
    // Joined in ring and chunk order.
    out.outline.reserve(outline.size());
    out.first_cover.reserve(outline.size() + 1);
    std::size_t k = 0;
    for (std::size_t r = 0; r < outline.size(); ++r) {
        out.first_cover.push_back(out.cover.size());
        if (outline[r].size() < k_min_ring) {
            out.outline.push_back(outline[r]);
            continue;
        }
        GridPath ring;
        for (; k < tasks.size() && tasks[k].ring == r; ++k) {
            ring.insert(ring.end(), kept[k].begin(), kept[k].end());
            for (GridPath& c : covers[k]) out.cover.push_back(std::move(c));
        }
        out.outline.push_back(std::move(ring));
    }
    out.first_cover.push_back(out.cover.size());
    return out;
}

}  // namespace

PrunedOutline prune_outline(const GridPaths& outline, const EdgeBand& band) { return search(outline, band, true); }

PrunedOutline search_outline(const GridPaths& outline, const EdgeBand& band) { return search(outline, band, false); }

bool clear_of_every_band(const GridPaths& outline, const EdgeBand& band) {
    return !band.empty() && band.radius() > 0.0 && clear_of_bands(outline, chunk_tasks(outline), band.impl(), band.radius());
}

}  // namespace kelvane::geo::shape::polygon::prune
