#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ops/transform/tabs.hpp"

using namespace kelvane::ops::transform;
using kelvane::geo::Point3;

namespace {

Point3 cubic(const std::array<Point3, 4>& c, double t) {
    const double s = 1 - t;
    return c[0] * (s * s * s) + c[1] * (3 * s * s * t) + c[2] * (3 * s * t * t) + c[3] * (t * t * t);
}

void expect_near(Point3 a, Point3 b, double tol = 1e-12) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

using Ranges = std::vector<std::pair<double, double>>;

}  // namespace

TEST(TabHelpers, KeptRangesCutEveryOverlap) {
    const std::vector<TabRegion> regions{{2, 3}, {5, 6}, {-1, 0.5}, {20, 30}};
    EXPECT_EQ(compute_kept_ranges(regions, 0, 10), (Ranges{{0.5, 2}, {3, 5}, {6, 10}}));
    // A region covering the stretch leaves nothing; one that only touches it is not taken.
    EXPECT_TRUE(compute_kept_ranges(std::vector<TabRegion>{{0, 10}}, 1, 4).empty());
    EXPECT_EQ(compute_kept_ranges(std::vector<TabRegion>{{4, 5}}, 1, 4), (Ranges{{1, 4}}));
    // Overlapping regions, listed out of order.
    EXPECT_EQ(compute_kept_ranges(std::vector<TabRegion>{{4, 7}, {3, 5}}, 0, 10), (Ranges{{0, 3}, {7, 10}}));
    EXPECT_EQ(compute_kept_ranges({}, 1, 2), (Ranges{{1, 2}}));
}

TEST(TabHelpers, BezierPiecesFollowTheUncutCurve) {
    const std::array<Point3, 4> c{Point3{0, 0, 0}, Point3{1, 3, 1}, Point3{4, -2, 2}, Point3{5, 1, 0}};
    struct Case {
        double t0, t1;
    };
    for (const Case k : {Case{0, 1}, Case{0, 0.3}, Case{0.4, 1}, Case{0.25, 0.75}}) {
        SCOPED_TRACE(testing::Message() << k.t0 << ".." << k.t1);
        const auto piece = extract_bezier_subsegment_3d(c[0], c[1], c[2], c[3], k.t0, k.t1);
        for (double u : {0.0, 0.2, 0.5, 0.9, 1.0}) expect_near(cubic(piece, u), cubic(c, k.t0 + u * (k.t1 - k.t0)));
    }
    // The whole range returns the control points unchanged.
    EXPECT_EQ(extract_bezier_subsegment_3d(c[0], c[1], c[2], c[3], 0, 1), c);
}

TEST(TabHelpers, BezierParameterAtDistance) {
    // Evenly spaced collinear controls: the curve runs along x with speed 3, so t = d / 3.
    const Point3 p0{0, 0, 0}, p1{1, 0, 5}, p2{2, 0, 0}, p3{3, 0, 9};
    EXPECT_NEAR(bezier_chord_length(p0, p1, p2, p3), 3.0, 1e-12);  // z never counts
    EXPECT_NEAR(bezier_t_at_distance(p0, p1, p2, p3, 1.2), 0.4, 1e-12);
    EXPECT_EQ(bezier_t_at_distance(p0, p1, p2, p3, 0), 0.0);
    EXPECT_EQ(bezier_t_at_distance(p0, p1, p2, p3, 10), 1.0);
    // A curve without length: the first chord qualifies.
    EXPECT_EQ(bezier_t_at_distance(p0, p0, p0, p0, 0), 1.0 / 200);
}

TEST(TabHelpers, ClipRegionsWrapOnClosedPathsAndClampOnOpen) {
    struct Case {
        double centre, width;
        bool closed;
        std::vector<TabRegion> want;
    };
    const Case cases[] = {
        {5, 2, true, {{4, 6}}},
        {0.5, 2, true, {{9.5, 10}, {0, 1.5}}},   // across the start: end piece first, then the clamped one
        {9.5, 2, true, {{0, 0.5}, {8.5, 10}}},   // across the end
        {0.5, 2, false, {{0, 1.5}}},
        {9.5, 2, false, {{8.5, 10}}},
        {5, 30, true, {{0, 10}, {0, 10}, {0, 10}}},  // longer than the path
        {5, 30, false, {{0, 10}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.centre << " w" << k.width << " closed " << k.closed);
        std::vector<TabRegion> out;
        append_clip_regions(out, k.centre, k.width, 10, k.closed);
        EXPECT_EQ(out, k.want);
    }
}

TEST(TabHelpers, EventsSortedStablyAndCutToTheStretch) {
    using E = EventType;
    const std::vector<TabRegion> regions{{3, 4}, {-1, 1}, {1, 2}, {8, 9}};
    EXPECT_EQ(collect_events(regions, 0, 3.5), (std::vector<TabEvent>{{0, E::TabStart},
                                                                        {1, E::TabEnd},
                                                                        {1, E::TabStart},
                                                                        {2, E::TabEnd},
                                                                        {3, E::TabStart},
                                                                        {3.5, E::TabEnd}}));
    EXPECT_TRUE(collect_events(regions, 5, 8).empty());  // touching is no overlap
}
