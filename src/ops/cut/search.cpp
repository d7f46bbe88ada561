/*
 * Looks for a pose from which one tool step cuts an area within a given range. It first walks the
 * frontier polygon closest to the start, vertex by vertex, and takes the first pose that fits. If
 * that gives nothing, it samples the edges of the envelope in both directions and takes the lowest
 * score. Both stages read the clipped frontier and the envelope from a per-thread cache, which
 * also holds the heading indexes built for the walk.
 */
#include "ops/cut/search.hpp"

#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

#include "geo/shape/polygon/area.hpp"
#include "geo/shape/polygon/boolean.hpp"
#include "geo/shape/polygon/measures.hpp"
#include "ops/cut/heading_index.hpp"
#include "ops/part/walk_caches.hpp"
#include "lib/numbers.hpp"

namespace kelvane::ops::cut {

namespace {

namespace poly = geo::shape::polygon;
using geo::PolygonGroup;


// The frontier clipped to the envelope and the envelope, for one (fragments, region, radius).
struct FrontierInputs {
    // This and the next three fields are the cache key, held as copies so that a later change to
    // the caller's objects shows up as a difference.
    PolygonGroup fragments;
    part::StockRegion region;
    double radius = 0;
    double tile_size = 0;  // the same pieces in other tiles bound another frontier
    bool valid = false;
    // Kept apart from walk, which can be empty although a frontier exists; the envelope is still
    // searched then.
    bool frontier_empty = true;
    PolygonGroup walk;      // frontier within the envelope (the frontier itself when the envelope is empty)
    PolygonGroup envelope;  // where the tool centre can stand
    // Each index borrows its polygon from walk, so walk must stay unchanged while any of them is
    // in use.
    std::vector<std::optional<HeadingIndex>> headings;  // per walk polygon, built when first walked
};

// Unlike ==, this tells 0.0 from -0.0 and lets a NaN match itself, so a hit means identical input.
bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// Order and first vertex count too: the same ring stored from another vertex is a miss, which
// costs only a recomputation.
bool same_ring(std::span<const Point2> a, std::span<const Point2> b) {
    if (a.size() != b.size()) return false;
    for (std::size_t j = 0; j < a.size(); ++j)
        if (!same_bits(a[j].x, b[j].x) || !same_bits(a[j].y, b[j].y)) return false;
    return true;
}

bool same_rings(const PolygonGroup& a, const PolygonGroup& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!same_ring(a[i], b[i])) return false;
    return true;
}

// The returned reference points into the thread's single cache entry, so the next call on that
// thread may overwrite what it refers to. Scalars are compared before rings, so a changed radius
// is noticed without reading any vertex.
FrontierInputs& frontier_inputs(const part::ClearedArea& cleared, const part::StockRegion& region, double radius) {
    thread_local FrontierInputs cache;
    const PolygonGroup& fragments = cleared.fragments();
    if (part::walk_caches_enabled() && cache.valid && same_bits(cache.radius, radius) &&
        same_bits(cache.tile_size, cleared.tile_size()) && same_rings(cache.fragments, fragments) &&
        same_ring(cache.region.boundary, region.boundary) && same_rings(cache.region.islands, region.islands))
        return cache;
    // Cleared before the geometry calls, so that an exception in them leaves an entry that cannot
    // be taken for a hit.
    cache.valid = false;
    FrontierInputs fresh;
    const PolygonGroup frontier = cleared.frontier(region, 0.001);
    fresh.frontier_empty = frontier.empty();
    if (!fresh.frontier_empty) {
        fresh.envelope = cleared.envelope(region, radius);
        fresh.walk = fresh.envelope.empty() ? frontier : poly::get_polygons_group_intersection(frontier, fresh.envelope);
    }
    fresh.fragments = fragments;
    fresh.region = region;
    fresh.radius = radius;
    fresh.tile_size = cleared.tile_size();
    fresh.valid = true;
    cache = std::move(fresh);
    // Sized only after the move, when walk is in its final place; the slots start empty and are
    // filled on demand.
    cache.headings.resize(cache.walk.size());
    return cache;
}

// On equal distances the lowest index wins, and an empty ring gives 0, so the caller checks the
// size first.
std::size_t nearest_vertex(std::span<const Point2> p, Point2 seed) {
    std::size_t best = 0;
    double best_d = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < p.size(); ++i) {
        const double dx = p[i].x - seed.x, dy = p[i].y - seed.y;
        const double d = dx * dx + dy * dy;
        if (d < best_d) best_d = d, best = i;
    }
    return best;
}

}  // namespace

std::optional<ToolPose> search_frontier_engagement(const part::ClearedArea& cleared, const part::StockRegion& region,
                                                   const ToolPose& start, double radius, double step_length,
                                                   double advance, double min_cut_area, double max_cut_area) {
    KELVANE_PROFILE("kelvane::ops::cut::search::search_frontier_engagement");
    FrontierInputs& in = frontier_inputs(cleared, region, radius);
    if (in.frontier_empty) return std::nullopt;
    const Point2 seed{start.pos.x, start.pos.y};
    const double z = start.pos.z;
    const auto in_range = [&](double a) { return min_cut_area <= a && a <= max_cut_area; };

    if (!in.walk.empty()) {
        const auto closest = poly::get_polygons_closest_point(in.walk, seed.x, seed.y);
        if (closest && in.walk[closest->index].size() >= 3) {
            const geo::Polygon& p = in.walk[closest->index];
            const std::size_t h = nearest_vertex(p, seed);
            const Point2 a = p[h], b = p[(h + 1) % p.size()];
            const double dot = (b.x - a.x) * std::cos(start.heading) + (b.y - a.y) * std::sin(start.heading);
            const bool ccw = poly::signed_area(p) > 0;
            // A counter-clockwise polygon is walked along the start heading and a clockwise one
            // against it. The edge leaving the nearest vertex decides: if it points against the
            // heading on a counter-clockwise polygon, the walk goes backward.
            const bool forward = (dot >= 0) == ccw;
            // With radius 3 and advance 0.5 the centre sits 2.5 behind the vertex, so the tool
            // reaches 0.5 past it. An advance beyond the radius leaves the centre on the vertex.
            const double inset = std::max(radius - advance, 0.0);
            auto& headings = in.headings[closest->index];
            if (!headings) headings.emplace(p);
            auto probe = [&](Point2 v, double t) -> std::optional<ToolPose> {
                const double phi = headings->at(v);  // the outward normal at the vertex
                const Point2 q{v.x - inset * std::cos(phi), v.y - inset * std::sin(phi)};
                const Point2 ahead{q.x + step_length * std::cos(t), q.y + step_length * std::sin(t)};
                if (!in_range(cleared.cut_area(q, ahead, radius))) return std::nullopt;
                return ToolPose{{q.x, q.y, z}, t};
            };
            // The nearest vertex itself is skipped and never probed, and zero spacing limits the
            // walk to vertices. An empty result falls through to the envelope.
            auto found = walk_polygon_samples(p, h, forward, true, probe, 0.0, 0.0);
            if (found && *found) return *found;
        }
    }

    // The envelope's edges, sampled every 2 step lengths, probing both ways; the lowest score wins.
    std::optional<ToolPose> best;
    // The score is the squared area plus 0.001 times the squared distance to the start: area 2 at
    // distance 10 scores 4.1 and beats area 1 at distance 60, which scores 4.6.
    double best_score = std::numeric_limits<double>::infinity();
    for (const geo::Polygon& e : in.envelope) {
        const std::size_t n = e.size();
        if (n < 3) continue;
        for (std::size_t q = 1; q <= n; ++q) {
            const Point2 a = e[q - 1], b = e[q % n];
            const double dx = b.x - a.x, dy = b.y - a.y;
            const double len = std::hypot(dx, dy);
            const std::size_t m = bounded_count(len / (2 * step_length), 0, k_max_edge_samples);
            // m divides j below and len divides the edge vector, so neither may be zero.
            if (m == 0 || len < 1e-9) continue;
            const double t = std::atan2(dy, dx);
            const Point2 unit{dx / len, dy / len};
            for (std::size_t j = 0; j <= m; ++j) {
                const double f = static_cast<double>(j) / static_cast<double>(m);
                const Point2 u{a.x + f * dx, a.y + f * dy};
                const double ox = u.x - seed.x, oy = u.y - seed.y;
                const double penalty = 0.001 * (ox * ox + oy * oy);
                // The sample is used as the tool centre directly, with no inset, because the
                // envelope already holds centre positions.
                const double fwd = cleared.cut_area(u, {u.x + step_length * unit.x, u.y + step_length * unit.y}, radius);
                if (in_range(fwd) && fwd * fwd + penalty < best_score) {
                    best_score = fwd * fwd + penalty;
                    best = ToolPose{{u.x, u.y, z}, t};
                }
                const double back = cleared.cut_area(u, {u.x - step_length * unit.x, u.y - step_length * unit.y}, radius);
                if (in_range(back) && back * back + penalty < best_score) {
                    best_score = back * back + penalty;
                    // The reversed heading is not wrapped, so it can lie anywhere from 0 to 2 pi.
                    best = ToolPose{{u.x, u.y, z}, t + k_pi};
                }
            }
        }
    }
    return best;
}

}  // namespace kelvane::ops::cut
