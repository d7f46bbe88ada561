// Native entry points of the line, circle and polyline kernels that Python does not reach directly:
// buffer reuse, bounds on input-derived counts, the point-in-polygon test and the profiled sections.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>

#include "geo/shape/circle.hpp"
#include "geo/shape/line.hpp"
#include "geo/shape/polygon/point_in_polygon.hpp"
#include "geo/shape/polyline.hpp"
#include "prof/prof.hpp"
#include "prof_capture.hpp"

namespace test_shape_kernels {

using kelvane::geo::Point2;
using kelvane::geo::Polygon;
namespace line = kelvane::geo::shape::line;
namespace circle = kelvane::geo::shape::circle;
namespace polyline = kelvane::geo::shape::polyline;
namespace polygon = kelvane::geo::shape::polygon;

namespace {

const Polygon k_square{{0, 0}, {1, 0}, {1, 1}, {0, 1}};

// What prof_report prints on a fresh thread after running f there.

}  // namespace

TEST(PointInPolygon, BoundsEdgesAndEvenOdd) {
    EXPECT_TRUE(polygon::is_point_in_polygon(k_square, 0.5, 0.5));
    EXPECT_TRUE(polygon::is_point_in_polygon(k_square, 1.0, 0.5));   // on an edge
    EXPECT_TRUE(polygon::is_point_in_polygon(k_square, 0.0, 0.0));   // on a vertex
    EXPECT_FALSE(polygon::is_point_in_polygon(k_square, 1.5, 0.5));  // outside the bounds
    EXPECT_FALSE(polygon::is_point_in_polygon(Polygon{{0, 0}, {1, 1}}, 0.5, 0.5));
    // A C shape: its notch lies inside the bounding box but outside the ring.
    const Polygon c{{0, 0}, {3, 0}, {3, 1}, {1, 1}, {1, 2}, {3, 2}, {3, 3}, {0, 3}};
    EXPECT_FALSE(polygon::is_point_in_polygon(c, 2.0, 1.5));
    EXPECT_TRUE(polygon::is_point_in_polygon(c, 0.5, 1.5));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(polygon::is_point_in_polygon(k_square, nan, 0.5));
}

TEST(LineKernels, PolygonIntersectionsReuseTheCallersBuffer) {
    std::vector<double> out{7.0, 8.0, 9.0};
    const std::vector<Polygon> rings{k_square};
    line::get_line_segment_polygon_intersections_into({-1, 0.5}, {2, 0.5}, rings, out);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out.front(), 0.0);
    EXPECT_EQ(out.back(), 1.0);
    line::get_line_segment_polygon_intersections_into({5, 5}, {6, 6}, rings, out);
    EXPECT_EQ(out, (std::vector<double>{0.0, 1.0}));
}

TEST(LineKernels, InterpolationCountIsBounded) {
    EXPECT_EQ(line::interpolated_segment_3d({0, 0}, {1, 0}, 0, std::numeric_limits<std::uint64_t>::max()).size(),
              line::k_max_interpolated_points);
}

namespace {

// The resampler as it was first written (a push_back per point, b - a formed again for every point): the
// plain computation the shared walk must reproduce bit for bit.
std::vector<Point2> plain_resample(const std::vector<Point2>& pl, double max_len) {
    if (pl.size() < 2 || !(max_len > 0.0)) return pl;
    std::size_t budget = polyline::k_max_resample_inserted;
    std::vector<Point2> out{pl[0]};
    for (std::size_t i = 0; i + 1 < pl.size(); ++i) {
        const Point2 a = pl[i], b = pl[i + 1];
        const double len = std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y));
        const std::size_t n = len > max_len ? kelvane::bounded_count(len / max_len, 1, budget + 1) : 1;
        for (std::size_t k = 1; k < n; ++k)
            out.push_back(a + (b - a) * (static_cast<double>(k) / static_cast<double>(n)));
        budget -= n - 1;
        out.push_back(b);
    }
    return out;
}

bool same_bits(const std::vector<Point2>& a, const std::vector<Point2>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(Point2)) == 0);
}

}  // namespace

TEST(PolylineKernels, ResamplingMatchesThePlainWalkBitForBit) {
    // Steps from 1e-4 to 40 long in every direction, then the segments where rounding decides: exactly
    // max_len, one ulp above and below it, zero length, signed zeros, axis-aligned runs and a NaN.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> angle(0.0, 6.283185307179586), scale(-4.0, 1.6);
    std::vector<Point2> pl{{0.0, -0.0}};
    for (int i = 0; i < 4000; ++i) {
        const double r = std::pow(10.0, scale(rng)), t = angle(rng);
        pl.push_back(pl.back() + Point2{r * std::cos(t), r * std::sin(t)});
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (Point2 step : {Point2{0.5, 0}, Point2{std::nextafter(0.5, 1.0), 0}, Point2{0, std::nextafter(0.5, 0.0)},
                        Point2{0, 0}, Point2{-0.0, 0.0}, Point2{0, 3.7}, Point2{-2.2, 0}, Point2{1e3, -1e3}})
        pl.push_back(pl.back() + step);
    pl.push_back({-0.0, -0.0});
    pl.push_back({-0.0, 2.0});
    pl.push_back({nan, 1.0});
    pl.push_back({4.0, 4.0});
    const std::vector<std::vector<Point2>> inputs{pl, {}, {{1, 2}}, {{0, 0}, {2.5, 0}}};
    const double inf = std::numeric_limits<double>::infinity();
    for (const auto& in : inputs) {
        for (double max_len : {0.5, 1.0 / 3.0, 0.0371, 1e9, 0.0, -1.0, nan, inf}) {
            const std::vector<Point2> expected = plain_resample(in, max_len);
            EXPECT_TRUE(same_bits(polyline::resample_polyline(in, max_len), expected)) << max_len;
            std::vector<Point2> streamed;
            const std::size_t count =
                polyline::for_each_resampled_point(in, max_len, [&](Point2 p) { streamed.push_back(p); });
            EXPECT_TRUE(same_bits(streamed, expected)) << max_len;
            EXPECT_EQ(count, expected.size());
            EXPECT_EQ(polyline::resample_polyline_size(in, max_len), expected.size()) << max_len;
        }
    }
}

TEST(PolylineKernels, ResamplingNeverExceedsItsBudget) {
    const std::vector<Point2> pl{{0, 0}, {1e12, 0}, {2e12, 0}};
    const auto out = polyline::resample_polyline(pl, 1e-300);
    EXPECT_EQ(out.size(), pl.size() + polyline::k_max_resample_inserted);
    EXPECT_EQ(out.back(), pl.back());
    EXPECT_EQ(polyline::resample_polyline_size(pl, 1e-300), SIZE_MAX);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(polyline::resample_polyline(pl, nan), pl);
    EXPECT_EQ(polyline::resample_polyline(pl, -1.0), pl);
    EXPECT_EQ(polyline::resample_polyline(std::vector<Point2>{{0, 0}, {nan, 0}}, 0.1).size(), 2u);
}

TEST(PolylineKernels, OverlongRunIsReturnedAsItIs) {
    const std::vector<Point2> sq{{0, 0}, {2, 0}, {2, 2}, {0, 2}};
    // A negative threshold trims on every pass; a run longer than the ring must not spin through 2^64 passes.
    const auto r = polyline::trim_polyline_angular_ends(sq, {9, std::numeric_limits<std::uint64_t>::max()}, -1.0);
    EXPECT_EQ(r, (polyline::Run{1, std::numeric_limits<std::uint64_t>::max()}));
}

TEST(CircleKernels, FixedCapacityResults) {
    const auto pts = circle::get_circle_circle_intersections({0, 0}, 5, {8, 0}, 5);
    ASSERT_EQ(pts.size(), 2u);
    EXPECT_EQ(pts[0], (Point2{4, -3}));
    const auto cands = circle::find_tangent_circle_centers({5, 0}, {0, 0}, {10, 0}, 1.0);
    EXPECT_EQ(cands.size(), 4u);
}

TEST(PolylineKernels, ProfiledSections) {
    const std::string text = kelvane::test::on_fresh_thread([] {
        const std::vector<Point2> pl{{0, 0}, {1, 1}, {2, 0}, {3, 1}, {4, 0}, {5, 1}};
        polyline::get_polyline_bounds(pl);
        polyline::get_polyline_bounds(pl);
        polyline::split_polyline_at_v_junctions(pl, 0.1);
        polyline::trim_polyline_angular_ends(pl, {0, 5}, 0.1);
    });
    EXPECT_NE(text.find("geo::shape::polyline::get_polyline_bounds: "), std::string::npos) << text;
    EXPECT_NE(text.find("      2 calls"), std::string::npos) << text;
    EXPECT_EQ(text.find("kelvane::geo"), std::string::npos) << text;  // shown without the package prefix
    // split trims each of its pieces, and the direct call adds one more.
    EXPECT_NE(text.find("geo::shape::polyline::split_polyline_at_v_junctions: "), std::string::npos) << text;
    EXPECT_NE(text.find("geo::shape::polyline::trim_polyline_angular_ends: "), std::string::npos) << text;
}

}  // namespace test_shape_kernels
