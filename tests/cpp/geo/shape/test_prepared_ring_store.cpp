// Ring preparations kept by their points: a ring answered from a kept preparation answers exactly as one
// prepared afresh, through every user (the boundary index, the sweep set, the medial axis's cleared mask),
// over runs of states that change, rotate, reorder, drop and add rings; and only rings whose points are
// new are prepared.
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
#include <vector>

#include "geo/algo/medial_axis.hpp"
#include "geo/shape/polygon/boundary_index.hpp"
#include "geo/shape/polygon/measures.hpp"
#include "geo/shape/polygon/point_in_polygon.hpp"
#include "geo/shape/polygon/prepared_ring.hpp"
#include "geo/shape/polygon/sweep.hpp"
#include "circle_ring.hpp"

namespace test_prepared_ring_store {

using kelvane::geo::Point2;
using kelvane::geo::Polygon;
using kelvane::geo::PolygonGroup;
namespace poly = kelvane::geo::shape::polygon;

namespace {

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

using kelvane::test::circle;

// A row of square rooms joined at mid-height by corridors, as one ring whose walls every horizontal line
// crosses (the rings prepared there take the slab tree); `bite` cuts a notch into room k's floor.
Polygon rooms(int n, int per_wall, int bite = -1) {
    const double side = 30, gap = 4.5, corridor = 2;
    Polygon out;
    const auto run = [&](Point2 a, Point2 b) {
        for (int k = 0; k < per_wall; ++k) {
            const double t = static_cast<double>(k) / per_wall;
            out.push_back({a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)});
        }
    };
    // Floors and corridor undersides left to right, then ceilings right to left.
    for (int k = 0; k < n; ++k) {
        const double x0 = k * (side + gap), x1 = x0 + side;
        if (k == bite) {
            run({x0, 0}, {x0 + 10, 0});
            run({x0 + 10, 0}, {x0 + 12, -3});
            run({x0 + 12, -3}, {x1, 0});
        } else {
            run({x0, 0}, {x1, 0});
        }
        if (k + 1 < n) {
            run({x1, 0}, {x1, 15 - corridor});
            run({x1, 15 - corridor}, {x1 + gap, 15 - corridor});
            run({x1 + gap, 15 - corridor}, {x1 + gap, 0});
        } else {
            run({x1, 0}, {x1, side});
        }
    }
    for (int k = n - 1; k >= 0; --k) {
        const double x0 = k * (side + gap), x1 = x0 + side;
        run({x1, side}, {x0, side});
        if (k > 0) {
            run({x0, side}, {x0, 15 + corridor});
            run({x0, 15 + corridor}, {x0 - gap, 15 + corridor});
            run({x0 - gap, 15 + corridor}, {x0 - gap, side});
        } else {
            run({x0, side}, {x0, 0});
        }
    }
    return out;
}

Polygon rotated(Polygon r, std::size_t by) {
    std::rotate(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(by % r.size()), r.end());
    return r;
}

// Points on vertices, on edges and between them, and random ones over the rings' box.
std::vector<Point2> probes(const PolygonGroup& rings, std::uint32_t seed) {
    std::vector<Point2> out;
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (const Polygon& r : rings)
        for (std::size_t i = 0; i < r.size(); i += 3) {
            const Point2 a = r[i], b = r[(i + 1) % r.size()];
            out.push_back(a);
            out.push_back({0.5 * (a.x + b.x), 0.5 * (a.y + b.y)});
            x0 = std::min(x0, a.x), x1 = std::max(x1, a.x), y0 = std::min(y0, a.y), y1 = std::max(y1, a.y);
        }
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> ux(x0 - 2, x1 + 2), uy(y0 - 2, y1 + 2);
    for (int i = 0; i < 300; ++i) out.push_back({ux(rng), uy(rng)});
    return out;
}

// Every user of the store answers on `rings` as it does without one.
void expect_same_as_fresh(const PolygonGroup& rings, poly::PreparedRingStore& store, std::uint32_t seed) {
    const poly::BoundaryIndex kept(rings, &store), fresh(rings);
    const std::vector<kelvane::geo::Rect> no_boxes;
    const poly::SweepObstacles kept_sweep(rings, no_boxes, true, &store), fresh_sweep(rings, no_boxes, true);
    const std::vector<Point2> ps = probes(rings, seed);
    for (const Point2 p : ps) {
        SCOPED_TRACE(::testing::Message() << "at (" << p.x << ", " << p.y << ")");
        ASSERT_EQ(bits(kept.signed_boundary_distance(p)), bits(fresh.signed_boundary_distance(p)));
        ASSERT_EQ(bits(kept.signed_boundary_distance(p)), bits(poly::get_signed_boundary_distance(p, rings)));
        ASSERT_EQ(kept_sweep.solid_at(p), fresh_sweep.solid_at(p));
        const std::array<Point2, 2> path{p, Point2{p.x + 3, p.y + 1}};
        ASSERT_EQ(kept_sweep.hits(path, 0.7), fresh_sweep.hits(path, 0.7));
    }
    for (const Polygon& r : rings) {
        const poly::PreparedRing a = store.prepare(r), b(r);
        for (const Point2 p : ps) {
            ASSERT_EQ(a.contains(p), poly::is_point_in_polygon(r, p.x, p.y));
            ASSERT_EQ(a.has_edge_within(p, 0.4), b.has_edge_within(p, 0.4));
        }
    }
}

}  // namespace

// A run of states as a clearing walk makes them: one ring bitten, rings rotated, swapped, dropped and
// added, a vertex moved by one ulp; each answered through the store as afresh, and only new rings prepared
// (the hall, a long ring, in chunks: only the chunks about a change).
TEST(PreparedRingStore, RunsOfStatesAnswerAsFreshPreparations) {
    const Polygon hall = rooms(10, 8), hole = circle({17, 15}, 5, 40, false), pillar = circle({50, 20}, 3, 24, false);
    ASSERT_GE(hall.size(), 512u);
    Polygon nudged = hall;
    nudged[37].x = std::nextafter(nudged[37].x, 1e9);
    struct State {
        std::string name;
        PolygonGroup rings;
        std::size_t new_rings;  // rings of the state never kept before
        std::size_t least_chunks, most_chunks;  // the hall's chunks prepared
    };
    const std::size_t all = 1000;
    const std::vector<State> states{
        {"first", {hall, hole}, 2, 2, all},
        {"the same again", {hall, hole}, 0, 0, 0},
        {"the hall bitten", {rooms(10, 8, 2), hole}, 1, 1, 3},
        {"rotated: other points first", {rotated(rooms(10, 8, 2), 7), hole}, 1, 0, 0},
        {"swapped", {hole, rotated(rooms(10, 8, 2), 7)}, 0, 0, 0},
        {"a hole added", {hole, rotated(rooms(10, 8, 2), 7), pillar}, 1, 0, 0},
        {"a hole removed", {rotated(rooms(10, 8, 2), 7), pillar}, 0, 0, 0},
        {"one ulp off", {nudged, pillar}, 1, 1, 3},
        {"reversed", {Polygon(hall.rbegin(), hall.rend()), pillar}, 1, 2, all},
        {"back to the first", {hall, hole}, 0, 0, 0},
    };
    poly::PreparedRingStore store;
    for (std::size_t i = 0; i < states.size(); ++i) {
        SCOPED_TRACE(states[i].name);
        const std::size_t built = store.built(), chunks = store.chunks().built();
        // The boundary index prepares each ring once; the sweep set prepares again only the large ones.
        const poly::BoundaryIndex index(states[i].rings, &store);
        EXPECT_EQ(store.built() - built, states[i].new_rings);
        const std::size_t new_chunks = store.chunks().built() - chunks;
        EXPECT_GE(new_chunks, states[i].least_chunks);
        EXPECT_LE(new_chunks, states[i].most_chunks);
        expect_same_as_fresh(states[i].rings, store, static_cast<std::uint32_t>(i));
        EXPECT_EQ(store.built() - built, states[i].new_rings);
        EXPECT_EQ(store.chunks().built() - chunks, new_chunks);
    }
}

TEST(PreparedRingStore, ManyBittenStatesInARow) {
    poly::PreparedRingStore store(4000);  // a few states: the older ones are forgotten on the way
    std::mt19937 rng(5);
    const Polygon hole = circle({85, 12}, 4, 60, false);
    for (int step = 0; step < 24; ++step) {
        PolygonGroup rings{rotated(rooms(5, 16, static_cast<int>(rng() % 6) - 1), rng() % 50)};
        if (step % 3 != 0) rings.insert(rings.begin() + static_cast<std::ptrdiff_t>(rng() % 2), hole);
        SCOPED_TRACE(step);
        expect_same_as_fresh(rings, store, static_cast<std::uint32_t>(step));
        EXPECT_LE(store.kept_points(), 4000u);
    }
    EXPECT_GT(store.reused(), store.built());
}

// The keys: the bucket density is part of them; rings too short or not finite are never kept; a ring
// beyond the capacity is not kept, and the least recently asked go first.
TEST(PreparedRingStore, WhatIsKeptAndForgotten) {
    poly::PreparedRingStore store(300);
    const Polygon a = circle({0, 0}, 10, 120), b = circle({30, 0}, 10, 120), c = circle({60, 0}, 10, 120);
    (void)store.prepare(a);
    (void)store.prepare(a, 4);
    EXPECT_EQ(store.built(), 2u);
    EXPECT_EQ(store.kept_points(), 240u);
    (void)store.prepare(a);  // a, density 1, is now the most recent
    EXPECT_EQ(store.reused(), 1u);
    (void)store.prepare(b);  // past 300: (a, 4) goes
    EXPECT_EQ(store.kept_points(), 240u);
    (void)store.prepare(a);
    EXPECT_EQ(store.reused(), 2u);
    (void)store.prepare(a, 4);
    EXPECT_EQ(store.built(), 4u);

    const Polygon small = circle({0, 0}, 1, 15), big = circle({0, 0}, 50, 400);
    Polygon nan_ring = c;
    nan_ring[5].y = std::numeric_limits<double>::quiet_NaN();
    const std::size_t kept = store.kept_points(), built = store.built();
    for (const Polygon* r : {&small, &big, static_cast<const Polygon*>(&nan_ring)}) {
        const poly::PreparedRing p = store.prepare(*r), q(*r);
        for (const Point2 pt : probes({*r}, 3)) ASSERT_EQ(p.contains(pt), q.contains(pt));
    }
    EXPECT_EQ(store.kept_points(), kept);
    EXPECT_EQ(store.built(), built);
}

// A ring answered from the store keeps its preparation when the store forgets it or goes away: a slab
// tree, or chunks for a long ring.
TEST(PreparedRingStore, APreparationOutlivesItsStore) {
    for (const int n : {8, 10}) {
        const Polygon ring = rooms(n, 8);
        std::optional<poly::PreparedRing> kept;
        {
            poly::PreparedRingStore store;
            (void)store.prepare(ring);
            kept.emplace(store.prepare(ring));
            EXPECT_EQ(kept->slabs(), ring.size() < 512);
            EXPECT_EQ(kept->chunked(), ring.size() >= 512);
            store.clear();
        }
        for (const Point2 p : probes({ring}, 9)) ASSERT_EQ(kept->contains(p), poly::is_point_in_polygon(ring, p.x, p.y));
    }
}

// The medial axis's cleared mask through the store, over states that share rings.
TEST(PreparedRingStore, TheClearedMaskAnswersAsWithout) {
    const Polygon outer = rooms(3, 10);
    auto axis = kelvane::geo::algo::medial_axis::MedialAxis::compute(outer, std::vector<Polygon>{}, 0.5, 1.0);
    ASSERT_TRUE(axis.has_value());
    poly::PreparedRingStore store;
    const Polygon cut = circle({15, 15}, 9, 80), other = circle({49.5, 15}, 8, 90);
    for (const PolygonGroup& state : {PolygonGroup{cut}, PolygonGroup{cut, other}, PolygonGroup{other, cut},
                                      PolygonGroup{rotated(other, 11)}}) {
        EXPECT_EQ(axis->build_cleared_mask(state, &store), axis->build_cleared_mask(state));
    }
    EXPECT_EQ(store.built(), 3u);
}

}  // namespace test_prepared_ring_store
