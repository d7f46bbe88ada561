// Curve kernels as their native callers use them: caller-owned buffers, the column-wise bounds and the
// bounds on input-derived counts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "geo/shape/arc.hpp"
#include "geo/shape/bezier.hpp"

namespace test_curves {

namespace arc = kelvane::geo::shape::arc;
namespace bez = kelvane::geo::shape::bezier;
using kelvane::geo::Point2;
using kelvane::geo::Point3;
using kelvane::geo::Segment3;

// Exercises arc and Bezier kernels with inputs whose results can be worked out by hand, then with
// NaN, infinite, zero or huge ones that could run a loop or buffer away. Callers own the output
// containers: the arc linearizer clears the list it is given, while the recursive flattener
// appends to it. An arc's current point is both input and output, so chained calls depend on their
// order. The sampler and the single-curve bounds serve as cross-checks on the list-filling and
// column-wise kernels.
TEST(LinearizeArc, ReusesBufferAndAdvancesCurrentPoint) {
    std::vector<Segment3> segs(500, {{9, 9, 9}, {9, 9, 9}});
    const auto* storage = segs.data();
    Point3 cur{1, 0, 0};
    // Radius 1 over a quarter turn is about 1.571 long, and 1.571 / 0.1 rounds up to 16 segments.
    // The rise of 2 in z does not add to the count.
    arc::linearize_arc({0, 1, 2}, {-1, 0, 0}, {0, 0, 1}, cur, segs, 0.1);
    EXPECT_EQ(segs.size(), 16u);
    EXPECT_EQ(segs.data(), storage);  // cleared, not reallocated
    EXPECT_EQ(segs.front().first, (Point3{1, 0, 0}));
    EXPECT_EQ(cur, segs.back().second);
    EXPECT_NEAR(cur.x, 0.0, 1e-12);
    EXPECT_NEAR(cur.y, 1.0, 1e-12);
    EXPECT_DOUBLE_EQ(cur.z, 2.0);
    // The next arc starts from the updated point.
    const Point3 from = cur;
    arc::linearize_arc({-1, 0, 2}, {0, -1, 0}, {0, 0, 1}, cur, segs, 0.1);
    EXPECT_EQ(segs.front().first, from);
    EXPECT_NEAR(cur.x, -1.0, 1e-12);
}

TEST(LinearizeArc, DegenerateLeavesCurrentPoint) {
    std::vector<Segment3> segs;
    Point3 cur{1, 2, 3};
    // A zero normal gives no plane to turn in, so the result is one straight segment to the end.
    // Unlike the normal case, cur stays put here, and a caller chaining moves has to advance it
    // itself.
    arc::linearize_arc({5, 5, 5}, {1, 0, 0}, {0, 0, 0}, cur, segs, 0.1);
    ASSERT_EQ(segs.size(), 1u);
    EXPECT_EQ(segs[0], (Segment3{{1, 2, 3}, {5, 5, 5}}));
    EXPECT_EQ(cur, (Point3{1, 2, 3}));
}

TEST(LinearizeArc, SegmentCountIsBounded) {
    std::vector<Segment3> segs;
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double resolution;
        std::size_t count;
    } cases[] = {{0.0, arc::k_max_arc_segments}, {1e-300, arc::k_max_arc_segments}, {nan, 2}, {-1.0, 2}, {inf, 2}};
    // Start and end coincide, which means a full turn of length 2 pi. Resolutions of 0 and 1e-300
    // ask for more segments than the cap, while NaN, negative and infinite ones fall to the
    // minimum of 2.
    for (const Case& c : cases) {
        Point3 cur{1, 0, 0};
        arc::linearize_arc({1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, cur, segs, c.resolution);
        EXPECT_EQ(segs.size(), c.count) << c.resolution;
    }
    // A NaN normal never hangs either.
    Point3 cur{1, 0, 0};
    arc::linearize_arc({0, 1, 0}, {-1, 0, 0}, {nan, 0, 1}, cur, segs, 0.1);
    EXPECT_LE(segs.size(), arc::k_max_arc_segments);
}

TEST(ArcSampler, MatchesLinearization) {
    std::vector<Segment3> segs;
    Point3 cur{2, 0, 0};
    arc::linearize_arc({0, -3, 4}, {-2, 0, 0}, {0, 0, -1}, cur, segs, 0.05);
    // The end radius is 3 against 2 at the start, so radius and z both change along the sweep.
    // Points are compared exactly, which requires both paths to do the same arithmetic;
    // point(count()) is the arc's end.
    const arc::ArcSampler s({2, 0, 0}, {0, -3, 4}, {-2, 0, 0}, {0, 0, -1}, 0.05);
    ASSERT_EQ(s.count(), segs.size());
    for (std::uint64_t i = 0; i < s.count(); ++i) {
        EXPECT_EQ(s.point(i), segs[i].first);
        EXPECT_EQ(s.point(i + 1), segs[i].second);
    }
}

TEST(ClosestPoint, HugeSpiralStaysBounded) {
    // A spiral of radius ~1e9 searched at resolution 0.1 would need ~1e10 segments.
    const auto r = arc::get_arc_closest_point({-2e9, 0, 0}, {-1e9, 0, 0}, {0, 0, 1}, {0, 0, 0}, 0, 0);
    ASSERT_TRUE(r.has_value());
    EXPECT_DOUBLE_EQ(r->t, 0.0);
}

TEST(CubicBounds1d, ColumnWise) {
    // Curves: the bump's y row, a straight row, a point, an overshooting row.
    const std::vector<double> p0{0, 0, 2, 0}, p1{1, 1, 2, 4}, p2{1, 2, 2, -3}, p3{0, 3, 2, 1};
    std::vector<double> lo(4, 99), hi(4, 99);
    // Curve i is read down the columns as p0[i], p1[i], p2[i], p3[i]. Curve 0 is 0, 1, 1, 0, or
    // 3t(1 - t), which peaks at 0.75 for t = 0.5.
    bez::compute_cubic_bezier_bounds_1d(p0, p1, p2, p3, lo, hi);
    EXPECT_DOUBLE_EQ(lo[0], 0.0);
    EXPECT_DOUBLE_EQ(hi[0], 0.75);
    EXPECT_DOUBLE_EQ(lo[1], 0.0);
    EXPECT_DOUBLE_EQ(hi[1], 3.0);
    EXPECT_DOUBLE_EQ(lo[2], 2.0);
    EXPECT_DOUBLE_EQ(hi[2], 2.0);
    // Against the single-curve bounds on the same coordinates.
    const auto r = bez::get_bezier_bounds({0, 0}, {4, 0}, {-3, 0}, {1, 0});
    EXPECT_NEAR(lo[3], r.x_min, 1e-12);
    EXPECT_NEAR(hi[3], r.x_max, 1e-12);
    EXPECT_LT(lo[3], 0.0);
    EXPECT_GT(hi[3], 1.0);

    std::vector<double> none;
    bez::compute_cubic_bezier_bounds_1d(none, none, none, none, none, none);  // empty columns: nothing
    std::vector<double> short_lo(2, 99), short_hi(2, 99);                      // shorter outputs: no overrun
    bez::compute_cubic_bezier_bounds_1d(p0, p1, p2, p3, short_lo, short_hi);
    EXPECT_DOUBLE_EQ(short_hi[0], 0.75);
}

TEST(FlattenBezier, AppendsIntoCallerListFromAnyDepth) {
    std::vector<Point3> out{{7, 7, 7}};
    // Zero tolerance splits down to the depth limit: 2^10 = 1024 end points join the one already
    // in the list. The curve's start is not emitted.
    bez::flatten_bezier({0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, 0, out, 0.0);
    EXPECT_EQ(out.size(), 1025u);
    EXPECT_EQ(out.front(), (Point3{7, 7, 7}));
    EXPECT_EQ(out.back(), (Point3{1, 0, 0}));
    out.clear();
    // Starting at depth 10 leaves no splits, so just the end point is appended.
    bez::flatten_bezier({0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, 10, out, 0.0);
    EXPECT_EQ(out, (std::vector<Point3>{{1, 0, 0}}));
    out.clear();
    bez::flatten_bezier({0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, 0, out, std::nan(""));
    EXPECT_EQ(out.size(), 1024u);
}

TEST(LinearizeBezier, CountsAreBounded) {
    std::vector<Segment3> segs;
    bez::linearize_bezier({0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, ~std::uint64_t{0}, segs);
    EXPECT_EQ(segs.size(), bez::k_max_linearize_steps);
    std::vector<Point2> pts;
    const double nan = std::nan("");
    bez::linearize_bezier_adaptive({0, 0}, {0, 1}, {1, 1}, {1, 0}, nan, 1000, pts);
    // Unlike flatten_bezier, this list includes the start point, hence the extra 1.
    EXPECT_EQ(pts.size(), (std::size_t{1} << bez::k_max_adaptive_depth) + 1);
    EXPECT_EQ(pts.back(), (Point2{1, 0}));
    // Evenly spaced collinear control points make the length 3e150. Its square, 9e300, still fits
    // a double, but a fourth power would overflow.
    const double len = bez::get_bezier_length({0, 0}, {1e150, 0}, {2e150, 0}, {3e150, 0});
    EXPECT_NEAR(len / 3e150, 1.0, 1e-9);
}

}  // namespace test_curves
