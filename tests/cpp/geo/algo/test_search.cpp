/*
 * Checks grid rasterisation against a brute-force reference, and bisection against a known root.
 * The raster test draws random rings from a fixed-seed generator, rasterises them in one call,
 * then recomputes each cell from its centre with the plain point-in-polygon test. The root test
 * passes a lambda that counts its own calls, so the evaluations are checked as well as the root.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "geo/algo/astar.hpp"
#include "geo/algo/rootfind.hpp"
#include "geo/shape/polygon/point_in_polygon.hpp"

namespace test_search {

namespace {

using kelvane::geo::Point2;
using kelvane::geo::Polygon;
namespace astar = kelvane::geo::algo::astar;
namespace rootfind = kelvane::geo::algo::rootfind;

Polygon star(std::mt19937& rng, double cx, double cy, double r) {
    std::uniform_real_distribution<double> u(0.2, 1.0);
    Polygon p;
    const int n = 5 + static_cast<int>(rng() % 20);
    for (int i = 0; i < n; ++i) {
        // Angles only increase and the radius stays positive, at least 0.2 r, so the ring winds
        // once about (cx, cy) without crossing itself.
        const double a = 2 * M_PI * i / n, k = r * u(rng);
        p.push_back({cx + k * std::cos(a), cy + k * std::sin(a)});
    }
    return p;
}

// The box-limited rasterisation marks exactly the cells a test of every cell against every polygon
// marks, including centres on polygon edges and boxes that end on cell centres.
TEST(AStarRaster, BoxLimitedMarkingEqualsTestingEveryCell) {
    std::mt19937 rng(11);
    for (int round = 0; round < 20; ++round) {
        std::vector<Polygon> free_space = {star(rng, 10, 10, 9), {{0, 0}, {4, 0}, {4, 4}, {0, 4}}};
        std::vector<Polygon> obstacles;
        for (int i = 0; i < 6; ++i) obstacles.push_back(star(rng, 2 + (rng() % 16), 2 + (rng() % 16), 3));
        // With cell 1.0, column 6 has its centre at -1 + 6.5 = 5.5, exactly on this square's edge;
        // with cell 0.5 the centres fall on .25 and .75 and miss it.
        obstacles.push_back({{5.5, 5.5}, {8.5, 5.5}, {8.5, 8.5}, {5.5, 8.5}});  // edges through centres
        const Point2 origin{-1.0, -1.0};
        const double cell = round % 2 ? 0.5 : 1.0;
        const std::int64_t nx = static_cast<std::int64_t>(24 / cell), ny = nx;
        const auto fast = astar::rasterize_blocked(free_space, obstacles, origin, cell, nx, ny);
        for (std::int64_t r = 0; r < ny; ++r)
            for (std::int64_t c = 0; c < nx; ++c) {
                const double x = origin.x + (c + 0.5) * cell, y = origin.y + (r + 0.5) * cell;
                bool in_free = false, in_obstacle = false;
                for (const auto& p : free_space) in_free |= kelvane::geo::shape::polygon::is_point_in_polygon(p, x, y);
                for (const auto& p : obstacles) in_obstacle |= kelvane::geo::shape::polygon::is_point_in_polygon(p, x, y);
                // Cells are stored row by row, and one outside both free polygons counts as
                // blocked even with no obstacle there.
                ASSERT_EQ(fast[r * nx + c], (in_free && !in_obstacle) ? 0 : 1) << c << "," << r;
            }
    }
}

TEST(RootFind, GenericOverAnyCallable) {
    int calls = 0;
    auto f = [&](double x) { ++calls; return x * x - 2; };
    // f(0) = -2 and f(2) = 2 bracket the root; 41 halvings take the width 2 below 1e-12, well
    // under the cap of 200.
    const auto r = rootfind::bisect(f, 0.0, 2.0, 1e-12, 200);
    EXPECT_EQ(r.status, rootfind::RootStatus::Converged);
    EXPECT_NEAR(r.root, std::sqrt(2.0), 1e-11);
    EXPECT_EQ(calls, static_cast<int>(r.iterations) + 2);
    EXPECT_EQ(rootfind::status_name(rootfind::RootStatus::NoBracket), "NoBracket");
}

}  // namespace

}  // namespace test_search
