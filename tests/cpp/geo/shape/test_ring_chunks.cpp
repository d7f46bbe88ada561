// Long rings in chunks: the boundary index answers as the plain scans, bit for bit, over a run of states
// that splice, rotate, reverse and nudge a long ring and add holes, on points placed where chunks meet;
// only the chunks whose points changed are prepared again.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "geo/shape/line.hpp"
#include "geo/shape/polygon/boundary_index.hpp"
#include "geo/shape/polygon/measures.hpp"
#include "geo/shape/polygon/point_in_polygon.hpp"
#include "geo/shape/polygon/prepared_ring.hpp"
#include "geo/shape/polygon/ring_chunks.hpp"
#include "circle_ring.hpp"

namespace test_ring_chunks {

using kelvane::geo::GroupClosestPoint;
using kelvane::geo::Point2;
using kelvane::geo::Polygon;
using kelvane::geo::PolygonGroup;
namespace poly = kelvane::geo::shape::polygon;
using kelvane::test::circle;

namespace {

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

bool same(const std::optional<GroupClosestPoint>& a, const std::optional<GroupClosestPoint>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || (bits(a->point.x) == bits(b->point.x) && bits(a->point.y) == bits(b->point.y) && bits(a->t) == bits(b->t) &&
                  bits(a->distance_sq) == bits(b->distance_sq) && a->index == b->index);
}

// A wall of unit steps along y = 0 under a row of teeth, every coordinate a small integer: queries at
// integers and half-integers are often exactly as far from two edges (in two chunks, at a chunk's end).
Polygon battlement(int teeth) {
    Polygon out;
    const int w = 4 * teeth;
    for (int x = 0; x <= w; ++x) out.push_back({static_cast<double>(x), 0});
    for (int k = teeth - 1; k >= 0; --k) {
        const double x = 4.0 * k;
        for (const Point2 p : {Point2{x + 4, 6}, Point2{x + 3, 6}, Point2{x + 3, 9}, Point2{x + 1, 9}, Point2{x + 1, 6}})
            out.push_back(p);
    }
    out.push_back({0, 6});
    return out;
}

Polygon rotated(Polygon r, std::size_t by) {
    std::rotate(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(by % r.size()), r.end());
    return r;
}

// The stretch [from, to) replaced by a notch under the wall.
Polygon spliced(const Polygon& r, std::size_t from, std::size_t to) {
    Polygon out(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(from));
    const Point2 a = r[from], b = r[to];
    for (int k = 0; k <= 12; ++k) {
        const double t = k / 12.0;
        out.push_back({a.x + t * (b.x - a.x), -0.5 - 2 * t * (1 - t)});
    }
    out.insert(out.end(), r.begin() + static_cast<std::ptrdiff_t>(to), r.end());
    return out;
}

// Points where chunked answers could go wrong: every vertex and edge midpoint; about every chunk's end,
// below it (equally near the edges of both chunks on a straight run), on the horizontal through it (at the
// chunk boxes' sides, an ulp and a rounding's width off them, and beyond the ring), and near it; half-
// integer rows across the box; random points.
std::vector<Point2> probes(const PolygonGroup& rings, std::uint32_t seed) {
    std::vector<Point2> out;
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (const Polygon& r : rings)
        for (std::size_t i = 0; i < r.size(); ++i) {
            const Point2 a = r[i], b = r[(i + 1) % r.size()];
            out.push_back(a);
            out.push_back({0.5 * (a.x + b.x), 0.5 * (a.y + b.y)});
            x0 = std::min(x0, a.x), x1 = std::max(x1, a.x), y0 = std::min(y0, a.y), y1 = std::max(y1, a.y);
        }
    const double scale = std::max({std::fabs(x0), std::fabs(x1), std::fabs(y0), std::fabs(y1)});
    for (const Polygon& r : rings) {
        if (r.size() < 512) continue;
        const poly::ChunkedRing chunked(r);
        for (const auto& piece : chunked.pieces()) {
            const auto ends = piece.chunk->points();
            const kelvane::geo::Rect& b = piece.chunk->box();
            for (const Point2 v : {ends.front(), ends.back()}) {
                for (const double dy : {-1.0, -0.5, 0.5, 1.0}) out.push_back({v.x, v.y + dy});
                out.push_back({v.x + 0.3, v.y - 0.7});
                for (const double x : {b.x_min, b.x_max, std::nextafter(b.x_min, -1e300), std::nextafter(b.x_max, 1e300),
                                       b.x_min - 1e-12 * scale, b.x_max + 1e-12 * scale, b.x_min - 1e-9, b.x_max + 1e-9,
                                       x0 - 1, x1 + 1, v.x - 0.5, v.x + 0.5, std::nextafter(v.x, -1e300)})
                    out.push_back({x, v.y});
            }
            // An ulp outside the chunk's box at the height of the vertices on its sides: where a crossing's
            // x, rounded, may fall on either side of the query (edges from far off, near the origin).
            for (const Point2 v : ends) {
                if (v.x == b.x_min) out.push_back({std::nextafter(v.x, -1e300), v.y});
                if (v.x == b.x_max) out.push_back({std::nextafter(v.x, 1e300), v.y});
            }
        }
    }
    for (const double y : {y0 - 1, y0, 0.5 * (y0 + y1), y1, y1 + 1, std::round(0.3 * y0 + 0.7 * y1) + 0.5})
        for (double x = std::floor(x0) - 1; x <= x1 + 1; x += 0.5) out.push_back({x, y});
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> ux(x0 - 2, x1 + 2), uy(y0 - 2, y1 + 2);
    for (int i = 0; i < 300; ++i) out.push_back({ux(rng), uy(rng)});
    return out;
}

void expect_as_scans(const poly::BoundaryIndex& index, const PolygonGroup& rings, std::uint32_t seed) {
    ASSERT_TRUE(index.indexed());
    for (const Point2 p : probes(rings, seed)) {
        ASSERT_TRUE(same(index.closest_point(p), poly::get_polygons_closest_point(rings, p.x, p.y)))
            << "at (" << p.x << ", " << p.y << ")";
        ASSERT_EQ(bits(index.signed_boundary_distance(p)), bits(poly::get_signed_boundary_distance(p, rings)))
            << "at (" << p.x << ", " << p.y << ")";
    }
}

Polygon nudged_at_a_cut(Polygon r, std::size_t which) {
    const std::vector<std::uint32_t> cuts = poly::ChunkedRing::cuts(r);
    Point2& v = r[cuts[which % cuts.size()]];
    v.y = std::nextafter(v.y, 1e300);
    return r;
}

}  // namespace

// The cuts follow the points: a rotated ring is cut at the same vertices, every chunk is short, and a
// ring with no vertex the hash picks (one point repeated) is cut evenly from its first.
TEST(RingChunks, CutsFollowThePoints) {
    const Polygon ring = battlement(70);
    const std::vector<std::uint32_t> cuts = poly::ChunkedRing::cuts(ring);
    ASSERT_GE(cuts.size(), 4u);
    const std::vector<std::uint32_t> turned = poly::ChunkedRing::cuts(rotated(ring, 101));
    std::vector<std::uint32_t> expected;
    for (const std::uint32_t c : cuts) expected.push_back(static_cast<std::uint32_t>((c + ring.size() - 101) % ring.size()));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(turned, expected);
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        const std::size_t next = i + 1 < cuts.size() ? cuts[i + 1] : cuts[0] + ring.size();
        EXPECT_LE(next - cuts[i], 256u);
    }
    const Polygon same_point(700, Point2{1.5, -2.5});
    const std::vector<std::uint32_t> even = poly::ChunkedRing::cuts(same_point);
    EXPECT_TRUE(even.size() == 700 || even == (std::vector<std::uint32_t>{0, 233, 466})) << even.size();
}

struct Step {
    std::string name;
    PolygonGroup rings;
    std::size_t most_new;   // chunks prepared for the state, at most
    std::size_t least_new;  // and at least
};

// A walk's run of states on one long ring: each answered through the stores exactly as the scans, and
// only the chunks about a change prepared again.
TEST(RingChunks, ARunOfStatesAnswersAsTheScans) {
    const Polygon base = battlement(70);
    const Polygon cut = spliced(base, 120, 150);
    const Polygon turned = rotated(cut, 333);
    const std::size_t chunks = poly::ChunkedRing(turned).pieces().size();
    const Polygon hole = circle({140, 3}, 1.5, 600, false);
    const std::vector<Step> steps{
        {"first", {base}, 1000, 1},
        {"the same again", {base}, 0, 0},
        {"spliced in the middle", {cut}, 3, 1},
        {"rotated", {turned}, 0, 0},
        {"reversed", {Polygon(turned.rbegin(), turned.rend())}, chunks + 1, chunks - 1},
        {"a chunk's end one ulp off", {nudged_at_a_cut(turned, 2)}, 3, 1},
        {"holes added", {turned, hole, circle({60, 3}, 1, 12, false)}, poly::ChunkedRing(hole).pieces().size(), 1},
        {"the hole first", {hole, turned}, 0, 0},
        {"far from the origin", {rotated(circle({3.7e6, -2.2e6}, 25, 900), 17), circle({3.7e6, -2.2e6}, 5, 40, false)}, 1000, 1},
    };
    poly::PreparedRingStore rings;
    poly::RingChunkStore& store = rings.chunks();
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        SCOPED_TRACE(s.name);
        const std::size_t built = store.built();
        const poly::BoundaryIndex index(s.rings, &rings);
        EXPECT_LE(store.built() - built, s.most_new);
        EXPECT_GE(store.built() - built, s.least_new);
        expect_as_scans(index, s.rings, static_cast<std::uint32_t>(i));
    }
}

// Containment of one chunked ring is is_point_in_polygon's, on rings whose every horizontal line crosses
// many edges, at every vertex's height and an ulp off the chunks' sides (a query scans only the chunks
// about it); whether an edge comes within a distance is the scan's too, on vertices and edges (distance 0).
TEST(RingChunks, ContainmentAsTheRayTest) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> jitter(-0.2, 0.2);
    Polygon rough = circle({0, 0}, 40, 800);
    for (Point2& p : rough) p = {p.x + jitter(rng), p.y + jitter(rng)};
    // A star round the origin whose inner vertices, near x = 0, end edges from its tips far out.
    Polygon star;
    for (int i = 0; i < 1200; ++i) {
        const double a = 2 * std::numbers::pi * i / 1200, r = i % 2 ? 0.05 : 1.0;
        star.push_back({r * std::cos(a), r * std::sin(a)});
    }
    // The most edges a query tests: a quarter of the ring (every chunk of the star holds its middle).
    const std::vector<std::pair<Polygon, double>> rings{
        {battlement(70), 0.25}, {rough, 0.25}, {rotated(battlement(90), 5), 0.25}, {star, 1.0}};
    for (const auto& [ring, share] : rings) {
        const poly::ChunkedRing chunked(ring);
        std::vector<Point2> ps = probes({ring}, 5);
        for (const Point2& v : ring)
            for (const double dx : {-0.75, -1e-7, 0.0, 1e-7, 0.75}) ps.push_back({v.x + dx, v.y});
        std::size_t most = 0;
        for (const Point2 p : ps) {
            std::size_t tested = 0;
            ASSERT_EQ(chunked.contains(p, &tested), poly::is_point_in_polygon(ring, p.x, p.y)) << p.x << ", " << p.y;
            most = std::max(most, tested);
            for (const double d : {0.0, 0.4, 1.5}) {
                bool near = false;
                for (std::size_t k = 0; k < ring.size() && !near; ++k)
                    near = kelvane::geo::shape::line::get_line_segment_closest_point(ring[k], ring[(k + 1) % ring.size()], p)
                               .distance_sq <= d * d;
                ASSERT_EQ(chunked.has_edge_within(p, d), near) << p.x << ", " << p.y << " within " << d;
            }
        }
        EXPECT_LE(static_cast<double>(most), share * static_cast<double>(ring.size()));
    }
}

// What the store keeps: chunks asked again are the kept ones; past the capacity the least recently asked
// go first and are prepared again when asked.
TEST(RingChunks, TheStoreKeepsTheRecentChunks) {
    const Polygon a = battlement(70);
    Polygon b = a;
    for (Point2& p : b) p.x += 1000;
    poly::RingChunkStore store(1000);
    const poly::ChunkedRing first(a, &store);
    EXPECT_EQ(store.built(), first.pieces().size());
    EXPECT_EQ(store.reused(), 0u);
    EXPECT_EQ(store.kept_points(), a.size() + first.pieces().size());  // each chunk holds both its ends
    const poly::ChunkedRing again(a, &store);
    EXPECT_EQ(store.reused(), first.pieces().size());
    for (std::size_t i = 0; i < again.pieces().size(); ++i) EXPECT_EQ(first.pieces()[i].chunk, again.pieces()[i].chunk);

    const poly::ChunkedRing other(b, &store);
    EXPECT_EQ(store.built(), first.pieces().size() + other.pieces().size());
    EXPECT_LE(store.kept_points(), 1000u);
    const std::size_t reused = store.reused(), built = store.built();
    const poly::ChunkedRing other_again(b, &store);
    EXPECT_EQ(store.reused() - reused, other.pieces().size());
    const poly::ChunkedRing third(a, &store);
    EXPECT_GT(store.built(), built);
    EXPECT_LE(store.kept_points(), 1000u);
}

}  // namespace test_ring_chunks
