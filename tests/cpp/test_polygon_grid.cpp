// The polygon layer's grid, its simplification and the arc precision handed to the clipping engine:
// internals the Python module does not expose.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "geo/shape/polygon/clipper_adapter.hpp"
#include "geo/shape/polygon/grid.hpp"
#include "geo/shape/polygon/simplify.hpp"

using namespace kelvane::geo::shape::polygon;

TEST(PolygonGrid, RoundingAndSaturation) {
    struct Case {
        double mm;
        std::int64_t grid;
    };
    const Case cases[] = {
        {0.00000005, 1},   {-0.00000005, -1}, {0.00000025, 3}, {0.00000004, 0},
        {std::nan(""), 0}, {1e300, std::numeric_limits<std::int64_t>::max()},
        {-1e300, std::numeric_limits<std::int64_t>::min()},
    };
    for (const Case& c : cases) EXPECT_EQ(to_grid(c.mm), c.grid) << c.mm;
    EXPECT_EQ(from_grid(12345678), 1.2345678);
}

TEST(PolygonGrid, ConversionKeepsEveryVertex) {
    const kelvane::geo::Polygon p{{0, 0}, {1e-9, 0}, {1, 0}};
    const GridPath g = polygon_to_path(p);
    ASSERT_EQ(g.size(), 3u);
    EXPECT_EQ(g[0], g[1]);  // rounds onto the same grid point, still two vertices
    EXPECT_EQ(paths_to_polygons({GridPath{{1, 2}}}).size(), 1u);
    EXPECT_TRUE(paths_to_polygons_min3({GridPath{{1, 2}, {3, 4}}}).empty());
    EXPECT_EQ(grid_area({{0, 0}, {10, 0}, {10, 10}, {0, 10}}), 100.0);
    EXPECT_EQ(grid_area({{0, 10}, {10, 10}, {10, 0}, {0, 0}}), -100.0);
}

TEST(PolygonSimplify, OpenPathKeepsEnds) {
    // Collinear and repeated interior points go at epsilon 0; the ends stay even when they coincide.
    const GridPath p{{0, 0}, {5, 0}, {10, 0}, {10, 0}, {10, 10}, {0, 0}};
    EXPECT_EQ(simplify_path(p, 0.0, false), (GridPath{{0, 0}, {10, 0}, {10, 10}, {0, 0}}));
    // Short paths are left alone.
    EXPECT_EQ(simplify_path({{0, 0}, {1, 0}, {2, 0}}, 0.0, false).size(), 3u);
    // Within epsilon: the 1-unit bump goes at epsilon 2, stays at epsilon 0.5.
    const GridPath bump{{0, 0}, {50, 1}, {100, 0}, {100, 100}};
    EXPECT_EQ(simplify_path(bump, 2.0, false), (GridPath{{0, 0}, {100, 0}, {100, 100}}));
    EXPECT_EQ(simplify_path(bump, 0.5, false), bump);
}

TEST(PolygonSimplify, ClosedPathWrapsAndNaNTerminates) {
    const GridPath p{{5, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
    EXPECT_EQ(simplify_path(p, 0.0, true), (GridPath{{10, 0}, {10, 10}, {0, 10}, {0, 0}}));
    // A NaN epsilon removes as it goes but still stops.
    EXPECT_LE(simplify_path(p, std::nan(""), false).size(), p.size());
}

TEST(PolygonClipper, ArcPrecisionFollowsOffset) {
    // log10(2 + |delta|) / 4 grid units, from which the engine derives pi / acos(1 - tol / |delta|) steps.
    const double delta = 1e7;  // 1 mm
    EXPECT_DOUBLE_EQ(clipper::arc_tolerance(delta), std::log10(2.0 + delta) * 0.25);
    EXPECT_NEAR(clipper::arc_steps_per_turn(delta), std::numbers::pi / std::acos(1.0 - 1.75 / 1e7), 1.0);
    // A huge offset cannot ask for an unbounded number of steps.
    EXPECT_LE(clipper::arc_steps_per_turn(1e18), clipper::k_max_arc_steps * 1.0001);
    EXPECT_TRUE(std::isfinite(clipper::arc_steps_per_turn(1e18)));
}

TEST(PolygonClipper, OutOfRangeGivesEmpty) {
    constexpr std::int64_t big = std::numeric_limits<std::int64_t>::max();
    const GridPaths huge{{{0, 0}, {big, 0}, {0, big}}};
    const GridPaths square{{{0, 0}, {100, 0}, {100, 100}, {0, 100}}};
    EXPECT_TRUE(clipper::execute(clipper::ClipOp::Union, huge, huge).empty());
    EXPECT_TRUE(clipper::execute(clipper::ClipOp::Intersection, square, huge).empty());
    EXPECT_TRUE(clipper::offset(huge, 10.0, JoinStyle::Round, clipper::EndKind::Polygon).empty());
    EXPECT_TRUE(clipper::offset(square, std::nan(""), JoinStyle::Round, clipper::EndKind::Polygon).empty());
    // A miter may reach 2e7 offsets from its vertex: refused when that could leave the range.
    EXPECT_TRUE(clipper::offset(square, 1e12, JoinStyle::Miter, clipper::EndKind::Polygon).empty());
    EXPECT_FALSE(clipper::offset(square, 10.0, JoinStyle::Miter, clipper::EndKind::Polygon).empty());
}
