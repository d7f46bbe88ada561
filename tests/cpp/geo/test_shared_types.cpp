// The shared value types and the kernels that replaced per-module copies: the one segment kernel must
// give bit for bit what the command, line and polygon layers computed with their own formulas, and the
// region layer's area must be the polygon layer's shoelace sum.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "geo/algo/regions/contours.hpp"
#include "geo/command.hpp"
#include "geo/shape/line.hpp"
#include "geo/shape/polygon/area.hpp"
#include "geo/shape/polygon/measures.hpp"
#include "geo/types.hpp"

namespace test_shared_types {

namespace {

using kelvane::geo::ClosestPoint;
using kelvane::geo::Command;
using kelvane::geo::Point2;
using kelvane::geo::Point3;
using kelvane::geo::Polygon;
namespace line = kelvane::geo::shape::line;
namespace polygon = kelvane::geo::shape::polygon;
namespace regions = kelvane::geo::algo::regions;

// The command layer's own line formula, as it was.
ClosestPoint command_line_formula(Point2 a, Point2 b, Point2 q) {
    const Point2 d = b - a;
    const double dd = d.x * d.x + d.y * d.y;
    double t = 0;
    if (!(dd < 1e-12)) t = std::clamp(((q.x - a.x) * d.x + (q.y - a.y) * d.y) / dd, 0.0, 1.0);
    const Point2 p = a + d * t;
    return {p, t, (q.x - p.x) * (q.x - p.x) + (q.y - p.y) * (q.y - p.y)};
}

// The line layer's own formula, as it was.
ClosestPoint line_formula(Point2 a, Point2 b, Point2 q) {
    const Point2 d = b - a;
    const double l = d.x * d.x + d.y * d.y;
    double t = l < 1e-12 ? 0.0 : ((q - a).x * d.x + (q - a).y * d.y) / l;
    t = std::clamp(t, 0.0, 1.0);
    const Point2 c = a + d * t;
    const Point2 e = q - c;
    return {c, t, e.x * e.x + e.y * e.y};
}

// The region layer's own shoelace sum, as it was (closing term by index wrap).
double region_area_formula(const Polygon& v) {
    double sum = 0;
    const std::size_t n = v.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Point2 a = v[i], b = v[(i + 1) % n];
        sum += a.x * b.y - b.x * a.y;
    }
    return 0.5 * sum;
}

// Equal bit for bit (so NaN equals the same NaN and -0 differs from 0).
void expect_same(const ClosestPoint& got, const ClosestPoint& want) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got.point.x), std::bit_cast<std::uint64_t>(want.point.x));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got.point.y), std::bit_cast<std::uint64_t>(want.point.y));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got.t), std::bit_cast<std::uint64_t>(want.t));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got.distance_sq), std::bit_cast<std::uint64_t>(want.distance_sq));
}

std::vector<Point2> sample_points() {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    std::vector<Point2> pts{{0, 0}, {1e-7, 0}, {3e-7, 4e-7}, {1, 1}, {-2.5, 7.25}, {nan, 0}, {0, inf}, {1e300, -1e300}};
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-50.0, 50.0);
    for (int i = 0; i < 200; ++i) pts.push_back({u(rng), u(rng)});
    return pts;
}

TEST(SharedSegmentKernel, MatchesEveryLayersFormula) {
    const std::vector<Point2> pts = sample_points();
    const std::size_t n = pts.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Point2 a = pts[i], b = pts[(i * 7 + 3) % n], q = pts[(i * 13 + 5) % n];
        const ClosestPoint got = line::get_line_segment_closest_point(a, b, q);
        expect_same(got, line_formula(a, b, q));
        expect_same(got, command_line_formula(a, b, q));
        const auto via_command = Command::line({b.x, b.y, 9}).closest_point_to(Point3{a.x, a.y, -4}, q);
        ASSERT_TRUE(via_command);
        expect_same(*via_command, got);
    }
}

TEST(SharedSegmentKernel, PolygonEdgesUseIt) {
    const Polygon two{{0, 0}, {4, 0}};
    const auto c = polygon::get_polygon_closest_point(two, 1, -3);
    ASSERT_TRUE(c);
    EXPECT_EQ(*c, (ClosestPoint{{1, 0}, 0.25, 9}));
    // A segment shorter than 1e-6 is its start point.
    EXPECT_EQ(line::get_line_segment_closest_point({1, 1}, {1 + 5e-7, 1}, {1, 4}), (ClosestPoint{{1, 1}, 0, 9}));
    const auto g = polygon::get_polygons_closest_point(std::vector<Polygon>{{{0, 0}}, two}, 5, 0);
    ASSERT_TRUE(g);
    EXPECT_EQ(*g, (kelvane::geo::GroupClosestPoint{{4, 0}, 1, 1, 1}));
}

TEST(SharedSignedArea, RegionAreaIsThePolygonShoelace) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> u(-1e3, 1e3);
    for (int k = 3; k < 40; ++k) {
        Polygon ring;
        for (int i = 0; i < k; ++i) ring.push_back({u(rng), u(rng)});
        ring.push_back(ring.front());  // closed, as the region layer requires
        EXPECT_EQ(std::bit_cast<std::uint64_t>(polygon::signed_area(ring)),
                  std::bit_cast<std::uint64_t>(region_area_formula(ring)));
        std::vector<Command> path{Command::move({ring[0].x, ring[0].y, 0})};
        for (std::size_t i = 1; i < ring.size(); ++i) path.push_back(Command::line({ring[i].x, ring[i].y, 0}));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(regions::closed_subpath_area(path, 0)),
                  std::bit_cast<std::uint64_t>(region_area_formula(ring)));
    }
}

}  // namespace

}  // namespace test_shared_types
