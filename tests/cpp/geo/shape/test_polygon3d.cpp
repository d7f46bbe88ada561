// The native entry points other subsystems call in inner loops: resampling into a caller's buffer and
// the walks' error values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "geo/shape/polygon3d/polyline3d.hpp"
#include "geo/shape/polygon3d/walk.hpp"

namespace test_polygon3d {

using namespace kelvane::geo::shape::polygon3d;
using kelvane::geo::Point3;

namespace {

// Side 10 and perimeter 40 at z = 0; the point counts and the number of walk steps expected below
// follow from these.
const std::vector<Point3> k_square = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};

}  // namespace

TEST(Resample, ReusedBufferIsClearedAndKeepsItsCapacity) {
    // Starts full of stale points, so anything left over from before the call would show in the
    // comparison.
    std::vector<Point3> out(1000, Point3{7, 7, 7});
    const std::size_t capacity = out.capacity();
    const std::vector<Point3> path = {{0, 0, 0}, {10, 0, 10}};
    resample_polyline_3d(path, false, out, 4.0);
    EXPECT_EQ(out.capacity(), capacity);
    // The segment becomes four pieces of 2.5 in x. The inserted points keep the start's z of 0,
    // and z reaches 10 at the last vertex.
    const std::vector<Point3> expected = {{0, 0, 0}, {2.5, 0, 0}, {5, 0, 0}, {7.5, 0, 0}, {10, 0, 10}};
    EXPECT_EQ(out, expected);
    // An empty path must still clear the five points of the previous call.
    resample_polyline_3d({}, true, out, 1.0);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(out.capacity(), capacity);
}

TEST(Resample, MaximumThatIsNotPositiveSplitsNothing) {
    std::vector<Point3> out;
    // NaN needs its own case because a check written as maximum <= 0 is false for it.
    for (double maximum : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        resample_polyline_3d(k_square, true, out, maximum);
        EXPECT_EQ(out, k_square);
    }
}

TEST(Resample, ClosedPathSplitsItsClosingSegmentOnly) {
    std::vector<Point3> out;
    // Each side of 10 gets one midpoint: 4 + 4 points when closed, ending on the closing side's
    // midpoint, and 4 + 3 when open, ending on the last vertex.
    resample_polyline_3d(k_square, true, out, 5.0);
    ASSERT_EQ(out.size(), 8u);
    EXPECT_EQ(out.back(), (Point3{0, 5, 0}));
    resample_polyline_3d(k_square, false, out, 5.0);
    ASSERT_EQ(out.size(), 7u);
    EXPECT_EQ(out.back(), (Point3{0, 10, 0}));
}

TEST(Walk, FailuresAreErrorValuesWithTheirTexts) {
    const std::vector<Point3> two = {{0, 0, 0}, {1, 0, 0}};
    auto r = walk_along_polygon_3d(two, {0, 0, 0}, true, 1.0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), WalkError::PolygonTooSmall);
    EXPECT_STREQ(message(r.error()), "polygon must have at least 3 vertices");
    r = walk_along_polygon_3d(k_square, {5, 1, 0}, true, 1.0);
    ASSERT_FALSE(r);
    EXPECT_STREQ(message(r.error()), "start point must lie on the polygon");
    // The span shows just the first of the two points, so the size is at fault although the start
    // lies on that point.
    r = walk_along_polyline_3d(std::span<const Point3>(two.data(), 1), {0, 0, 0}, true, 1.0);
    ASSERT_FALSE(r);
    EXPECT_STREQ(message(r.error()), "polyline must have at least 2 vertices");
    r = walk_along_polyline_3d(two, {0, 1, 0}, true, 1.0);
    ASSERT_FALSE(r);
    EXPECT_STREQ(message(r.error()), "start point must lie on the polyline");
}

TEST(Walk, StepsAlongAContourFromTheLastPosition) {
    // The profile engine's use: each step starts where the previous one ended.
    Point3 at{5, 0, 0};
    // Forty steps of 1 make one full turn through all four corners, so the walk ends where it
    // began. Each result must be accepted as the next start, whatever rounding it carries.
    for (int i = 0; i < 40; ++i) {
        auto r = walk_along_polygon_3d(k_square, at, true, 1.0);
        // Stops the test before an error value is dereferenced below.
        ASSERT_TRUE(r) << i;
        at = *r;
    }
    EXPECT_NEAR(at.x, 5.0, 1e-9);
    EXPECT_NEAR(at.y, 0.0, 1e-9);
}

}  // namespace test_polygon3d
