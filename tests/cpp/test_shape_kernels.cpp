// Native entry points of the line, circle and polyline kernels that Python does not reach directly:
// buffer reuse, bounds on input-derived counts, the point-in-polygon test and the profiled sections.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <unistd.h>

#include "geo/shape/circle.hpp"
#include "geo/shape/line.hpp"
#include "geo/shape/polygon/point_in_polygon.hpp"
#include "geo/shape/polyline.hpp"
#include "prof/prof.hpp"
#include "prof_capture.hpp"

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
