// The wall distance of the walk's wall-hug tracker against the plain nearest-edge scan: the same bits
// wherever the distance is below the reach, at least the reach elsewhere; the nearest edge point the
// wall-hug search asks for, the scan's everywhere.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "geo/shape/polygon/measures.hpp"
#include "ops/assembly/adaptive/wall_distance.hpp"

namespace test_wall_distance {

namespace {

using kelvane::geo::Point2;
using kelvane::geo::Polygon;
using kelvane::geo::PolygonGroup;
using kelvane::ops::assembly::adaptive::WallDistance;

double plain(const PolygonGroup& rings, Point2 p) {
    const auto c = kelvane::geo::shape::polygon::get_polygons_closest_point(rings, p.x, p.y);
    return c ? std::sqrt(c->distance_sq) : std::numeric_limits<double>::max();
}

PolygonGroup walls(double ox, double oy) {
    PolygonGroup g;
    // A long rectangle (edges spanning many cells), a fine circle, a ring with repeated and nearly
    // repeated points (edges shorter than the segment kernel's cut-off), a 2-point and a 1-point ring.
    g.push_back({{ox, oy}, {ox + 400, oy}, {ox + 400, oy + 90}, {ox, oy + 90}});
    Polygon c;
    for (int i = 0; i < 2000; ++i) {
        const double a = 2 * std::numbers::pi * i / 2000;
        c.push_back({ox + 60 + 20 * std::cos(a), oy + 45 + 20 * std::sin(a)});
    }
    g.push_back(c);
    g.push_back({{ox + 200, oy + 40}, {ox + 200, oy + 40}, {ox + 210, oy + 40}, {ox + 210, oy + 40 + 1e-9},
                 {ox + 205, oy + 50}});
    g.push_back({{ox + 300, oy + 20}, {ox + 330, oy + 60}});
    g.push_back({{ox + 350, oy + 45}});
    return g;
}

struct Case {
    double ox, oy, reach;
};

class WallDistanceMatchesTheScan : public ::testing::TestWithParam<Case> {};

TEST_P(WallDistanceMatchesTheScan, BelowTheReachAndBeyond) {
    const Case k = GetParam();
    const PolygonGroup rings = walls(k.ox, k.oy);
    const WallDistance index(rings, k.reach);
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> ux(-20, 420), uy(-20, 110);
    std::vector<Point2> points;
    for (int i = 0; i < 4000; ++i) points.push_back({k.ox + ux(rng), k.oy + uy(rng)});
    // Points at exactly the reach from a wall, and on the walls and vertices themselves.
    for (int i = 0; i < 50; ++i) {
        points.push_back({k.ox + 5 * i, k.oy - k.reach});
        points.push_back({k.ox + 5 * i, k.oy + 90 + k.reach});
        points.push_back({k.ox + 5 * i, k.oy});
    }
    for (const Polygon& r : rings)
        for (const Point2& v : r) points.push_back(v);
    std::size_t near = 0;
    for (const Point2& p : points) {
        const double want = plain(rings, p), got = index.distance(p);
        if (want < k.reach) {
            ++near;
            EXPECT_EQ(got, want) << p.x << ' ' << p.y;
        } else {
            EXPECT_GE(got, k.reach) << p.x << ' ' << p.y;
        }
        // The nearest point everywhere: the scan's point, fraction, distance and ring.
        EXPECT_EQ(index.closest(p), kelvane::geo::shape::polygon::get_polygons_closest_point(rings, p.x, p.y))
            << p.x << ' ' << p.y;
    }
    EXPECT_GT(near, 300u);
}

INSTANTIATE_TEST_SUITE_P(Walls, WallDistanceMatchesTheScan,
                         ::testing::Values(Case{0, 0, 3.0 + 1e-9}, Case{1e7, -3e6, 3.0 + 1e-9}, Case{0, 0, 0.05},
                                           Case{-2.5, 7.25, 40.0}));

// Rings the grid cannot hold answer through the scan, as do points far outside every coordinate range.
TEST(WallDistance, NonFiniteOrHugeInputTakesTheScan) {
    const double nan = std::nan("");
    for (const PolygonGroup& rings : {PolygonGroup{{{0, 0}, {10, 0}, {nan, 5}}},
                                      PolygonGroup{{{0, 0}, {1e200, 0}, {0, 1e200}}}}) {
        const WallDistance index(rings, 3.0);
        for (const Point2 p : {Point2{1, 1}, Point2{5, -2}, Point2{1e150, 1}}) {
            const double want = plain(rings, p), got = index.distance(p);
            if (std::isnan(want)) EXPECT_TRUE(std::isnan(got));
            else EXPECT_EQ(got, want);
        }
    }
    const PolygonGroup square{{{0, 0}, {10, 0}, {10, 10}, {0, 10}}};
    const WallDistance index(square, 3.0);
    EXPECT_EQ(index.distance({1, 2}), plain(square, {1, 2}));
    EXPECT_TRUE(std::isnan(index.distance({nan, 2})) || index.distance({nan, 2}) == plain(square, {nan, 2}));
    EXPECT_EQ(WallDistance(PolygonGroup{}, 3.0).distance({1, 1}), std::numeric_limits<double>::max());
    EXPECT_EQ(WallDistance(PolygonGroup{}, 3.0).closest({1, 1}), std::nullopt);
}

}  // namespace

}  // namespace test_wall_distance
