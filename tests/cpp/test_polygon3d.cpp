// The native entry points other subsystems call in inner loops: resampling into a caller's buffer and
// the walks' error values.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "geo/shape/polygon3d/polyline3d.hpp"
#include "geo/shape/polygon3d/walk.hpp"

using namespace kelvane::geo::shape::polygon3d;
using kelvane::geo::Point3;

namespace {

const std::vector<Point3> k_square = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};

}  // namespace

TEST(Resample, ReusedBufferIsClearedAndKeepsItsCapacity) {
    std::vector<Point3> out(1000, Point3{7, 7, 7});
    const std::size_t capacity = out.capacity();
    const std::vector<Point3> path = {{0, 0, 0}, {10, 0, 10}};
    resample_polyline_3d(path, false, out, 4.0);
    EXPECT_EQ(out.capacity(), capacity);
    const std::vector<Point3> expected = {{0, 0, 0}, {2.5, 0, 0}, {5, 0, 0}, {7.5, 0, 0}, {10, 0, 10}};
    EXPECT_EQ(out, expected);
    resample_polyline_3d({}, true, out, 1.0);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(out.capacity(), capacity);
}

TEST(Resample, MaximumThatIsNotPositiveSplitsNothing) {
    std::vector<Point3> out;
    for (double maximum : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        resample_polyline_3d(k_square, true, out, maximum);
        EXPECT_EQ(out, k_square);
    }
}

TEST(Resample, ClosedPathSplitsItsClosingSegmentOnly) {
    std::vector<Point3> out;
    resample_polyline_3d(k_square, true, out, 5.0);
    ASSERT_EQ(out.size(), 8u);
    EXPECT_EQ(out.back(), (Point3{0, 5, 0}));
    resample_polyline_3d(k_square, false, out, 5.0);
    ASSERT_EQ(out.size(), 7u);
    EXPECT_EQ(out.back(), (Point3{0, 10, 0}));
}

namespace {

// The resampling written out plainly: each segment's part count from its length, the inserted points
// interpolated in XY with the start's z, the closing segment of a closed path without the first point
// again.
std::vector<Point3> plain_resample(const std::vector<Point3>& p, bool closed, double maximum) {
    if (p.empty() || !(maximum > 0.0)) return p;
    const std::size_t n = p.size(), segments = closed ? n : n - 1;
    std::vector<Point3> out{p[0]};
    for (std::size_t s = 0; s < segments; ++s) {
        const Point3 a = p[s], b = p[(s + 1) % n];
        const double l = std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y) + (b.z - a.z) * (b.z - a.z));
        std::int32_t k = 0;
        if (l > maximum && !std::isnan(l / maximum))
            k = std::ceil(l / maximum) >= 2147483647.0 ? 2147483647 : static_cast<std::int32_t>(std::ceil(l / maximum));
        for (std::int32_t j = 1; j < k; ++j) {
            const double u = static_cast<double>(j) / static_cast<double>(k);
            out.push_back({a.x * (1.0 - u) + b.x * u, a.y * (1.0 - u) + b.y * u, a.z});
        }
        if (s + 1 < n) out.push_back(b);
    }
    return out;
}

bool same_points(const std::vector<Point3>& a, const std::vector<Point3>& b) {
    if (a.size() != b.size()) return false;
    const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (bits(a[i].x) != bits(b[i].x) || bits(a[i].y) != bits(b[i].y) || bits(a[i].z) != bits(b[i].z)) return false;
    return true;
}

}  // namespace

TEST(Resample, EqualsThePlainResampling) {
    // Segments shorter than, exactly as long as, just over and many times the maximum; repeated points;
    // a NaN coordinate (no parts); z steps; one and two points.  Each output buffer is
    // reused from a longer or a shorter call before.
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> len(0.0, 9.0);
    std::vector<Point3> walk{{0, 0, 0}};
    for (int i = 1; i < 2000; ++i) {
        const double l = i % 17 == 0 ? 0.0 : i % 13 == 0 ? 1.0 : i % 11 == 0 ? 1.0 + 1e-12 : len(rng);
        walk.push_back({walk.back().x + l, walk.back().y + (i % 5 == 0 ? 0.0 : 0.1), 0.5 * (i % 3)});
    }
    const std::vector<Point3> odd = {{0, 0, 0}, {3, 0, 1}, {3, std::nan(""), 0}, {4, 4, 0}, {4, 4, 0}, {0, 0, 0}};
    const std::vector<std::vector<Point3>> cases = {walk, odd, {{1, 2, 3}}, {{0, 0, 0}, {7, 0, 0}}, k_square,
                                                    std::vector<Point3>(walk.begin(), walk.begin() + 40)};
    std::vector<Point3> out;
    for (const auto& c : cases)
        for (bool closed : {false, true})
            for (double maximum : {1.0, 0.37, 50.0}) {
                resample_polyline_3d(c, closed, out, maximum);
                EXPECT_TRUE(same_points(out, plain_resample(c, closed, maximum)))
                    << c.size() << " points, closed " << closed << ", maximum " << maximum;
            }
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
    for (int i = 0; i < 40; ++i) {
        auto r = walk_along_polygon_3d(k_square, at, true, 1.0);
        ASSERT_TRUE(r) << i;
        at = *r;
    }
    EXPECT_NEAR(at.x, 5.0, 1e-9);
    EXPECT_NEAR(at.y, 0.0, 1e-9);
}
