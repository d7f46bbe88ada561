#include "geo/algo/narrow.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <new>
#include <numeric>
#include <string>
#include <tuple>

#include "geo/rtree.hpp"
#include "geo/shape/polygon/boolean.hpp"
#include "geo/shape/polygon/clean.hpp"
#include "geo/shape/polygon/measures.hpp"
#include "geo/shape/polygon/prepared_ring.hpp"
#include "geo/shape/polygon/transform.hpp"
#include "geo/vec.hpp"
#include "lib/memory.hpp"

#include <tbb/parallel_for.h>

namespace kelvane::geo::algo::narrow {

using vec::dot;
using vec::cross;
using vec::length_sq;

UnionFind::UnionFind(std::size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), std::size_t{0}); }

std::size_t UnionFind::find(std::size_t x) {
    while (parent_[x] != x) {
        parent_[x] = parent_[parent_[x]];
        x = parent_[x];
    }
    return x;
}

void UnionFind::unite(std::size_t a, std::size_t b) {
    const std::size_t ra = find(a), rb = find(b);
    if (ra != rb) parent_[ra] = rb;
}

namespace {

namespace poly = shape::polygon;
namespace bgi = rtree::bgi;

// What one edge costs (its entry, its tree value and its pairs), generously.
constexpr std::size_t k_bytes_per_edge = 256;

struct EdgeEntry {
    Point2 mid, a, b;
    std::size_t ring, k;
};

struct Pair {
    Point2 a0, b0, a1, b1;
    std::size_t g0, g1, ring0, ring1, k0, k1;
    Point2 centre() const {
        return {(a0.x + b0.x + a1.x + b1.x) * 0.25, (a0.y + b0.y + a1.y + b1.y) * 0.25};
    }
};


}  // namespace

namespace {
double sample_spacing(double w) { return std::min(std::max(w * 0.25, 0.1), 5.0); }
}  // namespace

std::size_t narrow_passage_samples(std::span<const Point2> polygon, std::span<const Polygon> holes, double max_width) {
    if (!(max_width > 0.0)) return 0;
    const double spacing = sample_spacing(max_width);
    std::size_t total = poly::resample_polygon_size(polygon, spacing);
    for (const Polygon& h : holes) {
        const std::size_t m = poly::resample_polygon_size(h, spacing);
        total = m > SIZE_MAX - total ? SIZE_MAX : total + m;
    }
    return total;
}

Result<std::vector<Polygon>> find_narrow_passages(std::span<const Point2> polygon,
                                                  std::span<const Polygon> holes, double max_width) {
    if (polygon.size() < 3) return fail(KelvaneError::runtime_error("polygon must have at least 3 vertices"));
    // A NaN width fails here too: its spacing clamp means nothing.
    if (!(max_width > 0.0)) return fail(KelvaneError::runtime_error("max_width must be positive"));
    const double w = max_width;
    const double spacing = sample_spacing(w);

    // Rings: the outer polygon, then the holes, each resampled; their sizes are bounded first.
    ItemBudget budget(k_bytes_per_edge, SIZE_MAX);
    std::size_t total = 0;
    std::vector<std::span<const Point2>> sources{polygon};
    for (const Polygon& h : holes) sources.emplace_back(h);
    for (auto src : sources) {
        const std::size_t m = poly::resample_polygon_size(src, spacing);
        if (!budget.admits(total, m))
            throw OutOfMemory("narrow passages would need " + std::to_string(total + std::min(m, SIZE_MAX - total)) +
                              " boundary samples, more than memory holds");
        total += m;
    }
    std::vector<Polygon> rings;
    rings.reserve(sources.size());
    for (auto src : sources) rings.push_back(poly::resample_polygon(src, spacing));

    std::vector<EdgeEntry> edges;
    edges.reserve(total);
    std::vector<std::size_t> ring_start(rings.size() + 1, 0);
    for (std::size_t r = 0; r < rings.size(); ++r) {
        const Polygon& ring = rings[r];
        const std::size_t n = ring.size();
        ring_start[r] = edges.size();
        for (std::size_t k = 0; k < n; ++k) {
            const Point2 a = ring[k], b = ring[(k + 1) % n];
            edges.push_back({{(a.x + b.x) * 0.5, (a.y + b.y) * 0.5}, a, b, r, k});
        }
    }
    ring_start[rings.size()] = edges.size();
    if (edges.empty()) return std::vector<Polygon>{};

    // Midpoints that are not finite can be no one's partner (their distances are never below w²): they
    // stay out of the tree, whose packing needs ordered coordinates.
    using Value = std::pair<rtree::BPoint, std::size_t>;
    std::vector<Value> values;
    values.reserve(edges.size());
    for (std::size_t i = 0; i < edges.size(); ++i)
        if (std::isfinite(edges[i].mid.x) && std::isfinite(edges[i].mid.y))
            values.emplace_back(rtree::BPoint(edges[i].mid.x, edges[i].mid.y), i);
    const rtree::Tree<Value> tree(values.begin(), values.end());

    const poly::PreparedRing outer_ring(polygon);
    std::vector<poly::PreparedRing> hole_rings;
    hole_rings.reserve(holes.size());
    for (const Polygon& h : holes) hole_rings.emplace_back(h);
    auto in_pocket = [&](Point2 p) {
        if (!outer_ring.contains(p)) return false;
        for (const poly::PreparedRing& r : hole_rings)
            if (r.in_box(p) && r.contains(p)) return false;
        return true;
    };

    const double w2 = w * w;
    std::vector<Pair> pairs;
    std::vector<Value> found;
    const EdgeEntry* asked = nullptr;  // the hole edge whose query `found` answers
    for (const EdgeEntry& e : edges) {
        if (!std::isfinite(e.mid.x) || !std::isfinite(e.mid.y)) continue;
        const Point2 de = e.b - e.a;
        const double L = length_sq(de);
        const std::size_t n = rings[e.ring].size();
        const bool outer = e.ring == 0;
        auto passes = [&](const Value& v) {
            const EdgeEntry& f = edges[v.second];
            if (f.ring == e.ring) {
                if (!outer) return false;  // two edges of one hole never pair
                if (f.k == e.k || f.k == (e.k + n - 1) % n || f.k == (e.k + 1) % n) return false;
            }
            const Point2 df = f.b - f.a;
            const double c = dot(de, df);
            if (length_sq(df) * L * 0.03 > c * c) return false;
            if (outer && f.ring == 0) {
                const Point2 v2 = f.mid - e.mid;
                const double t = dot(de, v2);
                if (t * t > 0.25 * length_sq(v2) * L) return false;
            }
            return true;
        };
        // The nearest candidate that passes the gates, among those whose midpoint lies in the square of
        // half-side w about e's (borders included): the partner of the full scan, the R-tree deciding
        // between candidates at exactly equal distance.
        // The gates of a hole edge do not read its index: a run of equal edges of one hole (a point
        // repeated, whose own coincident edges the query would pass over one by one for every one of
        // them) asks the same question, answered once.
        const bool same = !outer && asked && asked->ring == e.ring && asked->a == e.a && asked->b == e.b;
        asked = outer ? nullptr : &e;
        if (!same) {
            const rtree::BPoint lo(e.mid.x - w, e.mid.y - w), hi(e.mid.x + w, e.mid.y + w);
            found.clear();
            tree.query(bgi::intersects(rtree::Box(lo, hi)) && bgi::satisfies(passes) &&
                           bgi::nearest(rtree::BPoint(e.mid.x, e.mid.y), 1),
                       std::back_inserter(found));
        }
        if (found.empty()) continue;
        const EdgeEntry& f = edges[found.front().second];
        if (!(length_sq(e.mid - f.mid) < w2)) continue;
        const Point2 p{(e.mid.x + f.mid.x) * 0.5, (e.mid.y + f.mid.y) * 0.5};
        if (!in_pocket(p)) continue;
        if (e.ring == 0 && f.ring == 0) {
            const Point2 df = f.b - f.a;
            const double D = std::sqrt(L) * std::sqrt(length_sq(df));
            const double C = cross(de, df);
            if (D > 1e-12 && std::abs(C) > 1e-9 * D) {
                const double t = cross(f.a - e.a, df) / C;
                const Point2 x{e.a.x + t * de.x, e.a.y + t * de.y};
                if (length_sq(x - e.mid) < w2 && length_sq(x - f.mid) < w2) continue;  // a corner, not a passage
            }
        }
        const std::size_t ge = ring_start[e.ring] + e.k, gf = ring_start[f.ring] + f.k;
        const bool e_first = std::tie(e.ring, e.k) < std::tie(f.ring, f.k);
        const EdgeEntry& x = e_first ? e : f;
        const EdgeEntry& y = e_first ? f : e;
        pairs.push_back({x.a, x.b, y.a, y.b, e_first ? ge : gf, e_first ? gf : ge, x.ring, y.ring, x.k, y.k});
    }
    if (pairs.empty()) return std::vector<Polygon>{};
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const Pair& a, const Pair& b) { return std::tie(a.g0, a.g1) < std::tie(b.g0, b.g1); });
    pairs.erase(std::unique(pairs.begin(), pairs.end(),
                            [](const Pair& a, const Pair& b) { return a.g0 == b.g0 && a.g1 == b.g1; }),
                pairs.end());

    // Clusters along each ring: neighbouring edges whose pairs' centres lie within w / 2.
    const std::size_t np = pairs.size();
    std::vector<Point2> centres(np);
    for (std::size_t i = 0; i < np; ++i) centres[i] = pairs[i].centre();
    const double near2 = (w * 0.5) * (w * 0.5);
    auto close = [&](std::size_t i, std::size_t j) { return length_sq(centres[i] - centres[j]) <= near2; };
    std::vector<std::vector<std::pair<std::size_t, std::size_t>>> entries(rings.size());
    for (std::size_t i = 0; i < np; ++i) {
        entries[pairs[i].ring0].emplace_back(pairs[i].k0, i);
        entries[pairs[i].ring1].emplace_back(pairs[i].k1, i);
    }
    UnionFind sets(np);
    for (std::size_t r = 0; r < rings.size(); ++r) {
        auto& list = entries[r];
        std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t j = 1; j < list.size(); ++j)
            if (list[j].first - list[j - 1].first < 2 && close(list[j - 1].second, list[j].second))
                sets.unite(list[j - 1].second, list[j].second);
        const std::size_t n = rings[r].size();
        if (list.size() >= 2 && list.front().first + n < list.back().first + 2 &&
            close(list.front().second, list.back().second))
            sets.unite(list.front().second, list.back().second);
    }

    // Groups by root, in ascending order of the root's index; pairs ascending within a group.
    std::vector<std::size_t> root(np);
    for (std::size_t i = 0; i < np; ++i) root[i] = sets.find(i);
    std::vector<std::size_t> order(np);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return root[a] < root[b]; });

    std::vector<Polygon> raw;
    for (std::size_t s = 0; s < np;) {
        std::size_t t = s;
        std::vector<Polygon> hulls;
        for (; t < np && root[order[t]] == root[order[s]]; ++t) {
            const Pair& p = pairs[order[t]];
            const Point2 quad[4] = {p.a0, p.b0, p.a1, p.b1};
            Polygon hull = poly::get_polygon_convex_hull(quad);
            if (hull.size() >= 3) hulls.push_back(std::move(hull));
        }
        s = t;
        for (Polygon& piece : poly::get_polygons_union(hulls))
            if (piece.size() >= 3) raw.push_back(std::move(piece));
    }
    if (raw.empty()) return std::vector<Polygon>{};

    std::vector<Polygon> domain;
    if (holes.empty()) domain.emplace_back(polygon.begin(), polygon.end());
    else domain = poly::get_polygons_group_difference(std::vector<Polygon>{Polygon(polygon.begin(), polygon.end())}, holes);
    // Each passage is clipped to the pocket on its own, and each clip sweeps the whole pocket: the
    // passages are independent, so they run on the TBB pool, each into its own slot, joined in order.
    std::vector<std::vector<Polygon>> clipped(raw.size());
    tbb::parallel_for(std::size_t{0}, raw.size(), [&](std::size_t i) {
        for (const Polygon& piece : poly::get_polygons_group_intersection(std::span<const Polygon>(&raw[i], 1), domain)) {
            if (piece.size() <= 2) continue;
            if (auto c = poly::clean_polygon(piece, 0.01)) clipped[i].push_back(std::move(*c));
        }
    });
    std::vector<Polygon> out;
    for (std::vector<Polygon>& pieces : clipped)
        for (Polygon& piece : pieces) out.push_back(std::move(piece));
    return out;
}

}  // namespace kelvane::geo::algo::narrow
