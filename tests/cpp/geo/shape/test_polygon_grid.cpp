// The polygon layer's grid, its simplification and the arc precision handed to the clipping engine:
// internals the Python module does not expose.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "geo/shape/polygon/clipper_adapter.hpp"
#include "geo/shape/polygon/grid.hpp"
#include "geo/shape/polygon/simplify.hpp"

namespace test_polygon_grid {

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
    // A chord tolerance of |delta| / 500: pi / acos(1 - 0.002) steps per turn at every distance from
    // 16 grid units up, and |delta| * pi below.
    const double per_turn = std::numbers::pi / std::acos(1.0 - 0.002);
    for (double delta : {16.0, 1e6, 1e7, -1e7, 5e8, 1e18}) EXPECT_DOUBLE_EQ(clipper::arc_steps_per_turn(delta), per_turn) << delta;
    EXPECT_DOUBLE_EQ(clipper::arc_steps_per_turn(10.0), 10.0 * std::numbers::pi);
}

TEST(PolygonClipper, OutlineSizeFollowsTurning) {
    using clipper::EndKind;
    const GridPaths square{{{0, 0}, {100'000'000, 0}, {100'000'000, 100'000'000}, {0, 100'000'000}}};
    // Each quarter-turn corner takes ceil(49.67 / 4) = 13 steps: 14 points.
    EXPECT_EQ(clipper::offset_outline_points(square, 1e7, JoinStyle::Round, EndKind::Polygon), 56u);
    EXPECT_EQ(clipper::offset_outline_points(square, 5e8, JoinStyle::Round, EndKind::Polygon), 56u);
    EXPECT_EQ(clipper::offset_outline_points(square, 1e7, JoinStyle::Miter, EndKind::Polygon), 4u);
    EXPECT_EQ(clipper::offset_outline_points(square, 1e7, JoinStyle::Square, EndKind::Polygon), 8u);
    // Inward, every corner is concave to the outline: three points each.
    EXPECT_EQ(clipper::offset_outline_points(square, -1e7, JoinStyle::Round, EndKind::Polygon), 12u);
    // A zig-zag turning by a quarter turn at each of its n vertices: 14 points on the outer side of
    // each, three on the inner side, and two round end caps of ceil(49.67 / 2) + 1 points.
    GridPath zigzag;
    const int n = 1000;
    for (std::int64_t i = 0; i < n; ++i) zigzag.push_back({i * 10'000'000, (i % 2) * 10'000'000});
    EXPECT_EQ(clipper::offset_outline_points({zigzag}, 1e7, JoinStyle::Round, EndKind::Round),
              std::size_t(n - 2) * (14 + 3) + 2 * 26);
    // Turns sharper than about 177.4 degrees count as reversals, rounded on both sides.
    for (auto& q : zigzag) q.x /= 100;
    EXPECT_EQ(clipper::offset_outline_points({zigzag}, 1e7, JoinStyle::Round, EndKind::Round),
              std::size_t(n - 2) * (26 + 26) + 2 * 26);
    // Nothing is built for a non-finite distance.
    EXPECT_EQ(clipper::offset_outline_points(square, std::nan(""), JoinStyle::Round, EndKind::Polygon), 0u);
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

}  // namespace test_polygon_grid
