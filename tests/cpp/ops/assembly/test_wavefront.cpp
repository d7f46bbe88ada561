// Wavefront clearing internals: the indexed frontier clearance against the plain nearest-point search,
// and the runs an outline is cut in.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "geo/shape/polygon/measures.hpp"
#include "ops/assembly/wavefront.hpp"

namespace {

namespace asm_ = kelvane::ops::assembly;
using kelvane::geo::Point2;
using kelvane::geo::Polygon;
using kelvane::geo::PolygonGroup;

bool plain_is_clear(const PolygonGroup& frontier, Point2 p, double limit_sq) {
    const auto c = kelvane::geo::shape::polygon::get_polygons_closest_point(frontier, p.x, p.y);
    return !c || c->distance_sq > limit_sq;
}

// Frontiers that break a box index: long diagonal edges (boxes far larger than the reach), a 2-point
// ring (both directions of one edge), a 1-point ring (no edge), far coordinates, repeated vertices.
std::vector<PolygonGroup> hostile_frontiers() {
    return {
        {{{0, 0}, {100, 100}, {0, 100}}},
        {{{5, 5}, {6, 5}}, {{3, 3}}},
        {{{1e6, 1e6}, {1e6 + 10, 1e6}, {1e6 + 10, 1e6 + 10}, {1e6, 1e6 + 10}}},
        {{{0, 0}, {0, 0}, {10, 0}, {10, 0}, {10, 10}}, {{2, 2}, {4, 2}, {4, 4}, {2, 4}}},
        {},
        {{{7, 7}}},
    };
}

TEST(FrontierClearance, AgreesWithThePlainSearchEverywhere) {
    std::mt19937_64 rng(42);
    for (const PolygonGroup& f : hostile_frontiers()) {
        for (const double limit_sq : {0.0, 0.25, 1.0, 30.0}) {
            const asm_::FrontierClearance clearance(f, limit_sq);
            std::vector<Point2> probes;
            // Points exactly at the limit from vertices and edge interiors, and random ones around.
            for (const Polygon& ring : f)
                for (std::size_t i = 0; i < ring.size(); ++i) {
                    const Point2 a = ring[i], b = ring[(i + 1) % ring.size()];
                    const double d = std::sqrt(limit_sq);
                    probes.push_back({a.x + d, a.y});
                    probes.push_back({a.x, a.y - d});
                    probes.push_back({(a.x + b.x) / 2, (a.y + b.y) / 2 + d});
                    probes.push_back({std::nextafter(a.x + d, 1e300), a.y});
                    probes.push_back({a.x + d / std::sqrt(2.0), a.y + d / std::sqrt(2.0)});
                }
            const double base = f.empty() || f[0].empty() ? 0.0 : f[0][0].x;
            std::uniform_real_distribution<double> u(base - 20, base + 120);
            for (int k = 0; k < 2000; ++k) probes.push_back({u(rng), u(rng)});
            for (const Point2& p : probes)
                ASSERT_EQ(clearance.is_clear(p), plain_is_clear(f, p, limit_sq)) << p.x << ", " << p.y;
        }
    }
}

std::vector<Point2> square_outline() { return {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {3, 2}}; }

TEST(WavefrontRuns, SplitsJoinsAcrossTheClosingEdgeAndCloses) {
    const auto q = square_outline();
    using Runs = std::vector<std::vector<Point2>>;
    // All kept: one closed loop.
    EXPECT_EQ(asm_::wavefront_runs(q, {true, true, true, true, true, true}),
              (Runs{{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {3, 2}, {0, 0}}}));
    // Both ends kept: the last run goes in front of the first, the middle run follows.
    EXPECT_EQ(asm_::wavefront_runs(q, {true, false, true, true, false, true}),
              (Runs{{{3, 2}, {0, 0}}, {{2, 0}, {3, 0}}}));
    // One open run in the middle: no closing line.
    EXPECT_EQ(asm_::wavefront_runs(q, {false, true, true, true, false, false}), (Runs{{{1, 0}, {2, 0}, {3, 0}}}));
    // Single points are not cut; a joined pair across the seam is.
    EXPECT_EQ(asm_::wavefront_runs(q, {false, false, true, false, false, false}), Runs{});
    EXPECT_EQ(asm_::wavefront_runs(q, {true, false, false, true, false, false}), Runs{});
    EXPECT_EQ(asm_::wavefront_runs(q, {false, false, false, false, false, false}), Runs{});
}

}  // namespace
