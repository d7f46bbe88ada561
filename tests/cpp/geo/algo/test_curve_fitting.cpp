// Native callers of the curve fitting and simplification: command-list simplification around curves,
// the refit of command lists with its progress, and the bounds that keep bad tolerances finite.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "geo/algo/curves/fitting.hpp"
#include "geo/algo/curves/linearize.hpp"
#include "geo/algo/curves/simplify.hpp"
#include "geo/shape/arc.hpp"
#include "geo/shape/polygon/area.hpp"
#include "geo/shape/polygon/boolean.hpp"

namespace test_curve_fitting {

namespace curves = kelvane::geo::algo::curves;
using kelvane::geo::Command;
using kelvane::geo::Point3;

namespace {

Command M(double x, double y) { return Command::move({x, y, 0}); }
Command L(double x, double y) { return Command::line({x, y, 0}); }
// A half circle from the current point to (x, y) about the midpoint, counter-clockwise.
Command half_arc(Point3 from, double x, double y) {
    return Command::arc({x, y, 0}, {(x - from.x) / 2, (y - from.y) / 2, 0}, {0, 0, 1});
}

std::vector<Point3> zigzag(std::size_t n) {
    std::vector<Point3> pts;
    for (std::size_t i = 0; i < n; ++i)
        pts.push_back({static_cast<double>(i), (i % 2 ? -1.0 : 1.0) * static_cast<double>(i), 0});
    return pts;
}

}  // namespace

TEST(SimplifyData, WithoutCurvesIsThePlainAlgorithm) {
    const std::vector<Command> in{M(0, 0), L(5, 0.4), L(10, 0), L(10, 10)};
    EXPECT_EQ(curves::simplify_data(in, 0.5), (std::vector<Command>{M(0, 0), L(10, 0), L(10, 10)}));
    // moves are pinned and chords run across them: the line between them is dropped
    const std::vector<Command> across{M(0, 0), L(5, 0.1), M(6, 0), L(10, 0)};
    EXPECT_EQ(curves::simplify_data(across, 0.5), (std::vector<Command>{M(0, 0), M(6, 0), L(10, 0)}));
    // two subpaths: both moves and the last command survive any tolerance
    const std::vector<Command> two{M(0, 0), L(1, 3), L(2, 0), M(5, 5), L(6, 9), L(7, 5)};
    EXPECT_EQ(curves::simplify_data(two, 1e9), (std::vector<Command>{M(0, 0), M(5, 5), L(7, 5)}));
    EXPECT_EQ(curves::simplify_data(std::vector<Command>{L(1, 1), L(2, 2)}, 10).size(), 2u);
}

TEST(SimplifyData, CurvesAndTheirStartsSurvive) {
    // The arc bulges 2.5 mm off the chord, but its end lies on it: it stays, with the line that starts it.
    const Command arc = half_arc({5, 0, 0}, 10, 0);
    const std::vector<Command> in{M(0, 0), L(5, 0), arc, L(15, 0)};
    EXPECT_EQ(curves::simplify_data(in, 0.5), in);
    const Command bez = Command::bezier({10, 0, 0}, {6, 4, 0}, {8, 4, 0});
    const std::vector<Command> b{M(0, 0), L(2, 0), L(5, 0), bez, L(15, 0)};
    EXPECT_EQ(curves::simplify_data(b, 0.5), (std::vector<Command>{M(0, 0), L(5, 0), bez, L(15, 0)}));
}

TEST(SimplifyData, LinesAfterACurveAreMeasuredFromItsEnd) {
    // (12, 0.45) lies within 0.5 of the chord from (0, 0) to (20, 0), but 0.8 off the chord that starts at
    // the arc's end (10, -0.45).
    const Command arc = half_arc({0, 0, 0}, 10, -0.45);
    const std::vector<Command> in{M(0, 0), arc, L(12, 0.45), L(20, 0)};
    EXPECT_EQ(curves::simplify_data(in, 0.5), in);
    // and the stretch after the curve is still simplified
    const std::vector<Command> more{M(0, 0), arc, L(15, -0.3), L(20, -0.45)};
    EXPECT_EQ(curves::simplify_data(more, 0.5), (std::vector<Command>{M(0, 0), arc, L(20, -0.45)}));
}

TEST(FitCurves, RefitsRunsAndReportsProgress) {
    EXPECT_TRUE(curves::fit_curves({}, 0.1, true, true, [](std::size_t, std::size_t) {
                    ADD_FAILURE();
                    return true;
                }).empty());
    const std::vector<Command> straight{M(0, 0), L(1, 0), L(2, 0), L(3, 0)};
    EXPECT_EQ(curves::fit_curves(straight, 0.1, true, true), (std::vector<Command>{M(0, 0), L(3, 0)}));

    const Command arc = Command::arc({20, 0, 0}, {5, 0, 0}, {0, 0, 2});  // normal of length 2: a kept copy
    const Command bez = Command::bezier({30, 0, 0}, {23, 3, 0}, {27, 3, 0});
    const std::vector<Command> in{M(0, 0), L(5, 0), L(10, 0), M(10, 0), arc, bez, L(40, 0)};
    std::vector<std::pair<std::size_t, std::size_t>> seen;
    const auto out =
        curves::fit_curves(in, 0.01, true, true, [&](std::size_t k, std::size_t n) {
        seen.emplace_back(k, n);
        return true;
    });
    using P = std::pair<std::size_t, std::size_t>;
    EXPECT_EQ(seen, (std::vector<P>{{2, 7}, {3, 7}, {5, 7}, {6, 7}, {7, 7}}));
    EXPECT_EQ(out, (std::vector<Command>{M(0, 0), L(10, 0), M(10, 0), arc, bez, L(40, 0)}));

    // a false return stops at once: no further report
    seen.clear();
    curves::fit_curves(in, 0.01, true, true, [&](std::size_t k, std::size_t n) {
        seen.emplace_back(k, n);
        return k < 3;
    });
    EXPECT_EQ(seen, (std::vector<P>{{2, 7}, {3, 7}}));

    // not kept: the arc is flattened and refitted, so the arc that comes out is a fitted one
    const auto refit = curves::fit_curves(in, 0.01, true, false);
    ASSERT_EQ(refit.size(), 6u);
    EXPECT_EQ(refit[3].kind, Command::Kind::Arc);
    EXPECT_EQ(refit[3].normal(), (Point3{0, 0, 1}));
    EXPECT_NEAR(refit[3].end.x, 20, 1e-9);
    EXPECT_NEAR(refit[3].center_offset().x, 5, 1e-6);
    EXPECT_EQ(refit[4], bez);
    // neither kept: only moves, lines and fitted arcs remain
    for (const Command& c : curves::fit_curves(in, 0.01, false, false)) {
        EXPECT_NE(c.kind, Command::Kind::Bezier);
        if (c.is_arc()) {
            EXPECT_EQ(std::fabs(c.normal().z), 1.0);
        }
    }
}

TEST(FitPointsRecursive, BadTolerancesEndOnTwoPointSpans) {
    const auto pts = zigzag(50);
    for (double t : {0.0, -0.5, std::numeric_limits<double>::quiet_NaN()}) {
        const auto out = curves::fit_points_recursive(pts, 0, pts.size() - 1, t);
        ASSERT_EQ(out.size(), 49u);
        for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], Command::line(pts[i + 1]));
        // a NaN tolerance keeps no interior point in the simplification before the fit
        const std::vector<Command> bent{M(0, 0), L(1, 1), L(2, 0)};
        EXPECT_EQ(curves::fit_curves(bent, t, true, true).size(), std::isnan(t) ? 2u : 3u);
    }
}

namespace {
void* fit_zigzag(void* arg) {
    auto* out = static_cast<std::vector<Command>*>(arg);
    const auto pts = zigzag(20000);
    *out = curves::fit_points_recursive(pts, 0, pts.size() - 1, 0.1);
    return nullptr;
}
}  // namespace

TEST(FitPointsRecursive, DepthDoesNotUseTheCallStack) {
    // Every split of this run falls beside the end of its span: a recursion would nest 20,000 deep, far
    // beyond the 128 KiB stack of this thread.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 128 * 1024);
    std::vector<Command> out;
    pthread_t th;
    ASSERT_EQ(pthread_create(&th, &attr, fit_zigzag, &out), 0);
    pthread_join(th, nullptr);
    pthread_attr_destroy(&attr);
    ASSERT_EQ(out.size(), 19999u);
    EXPECT_EQ(out.back(), Command::line({19999, -19999, 0}));
}

TEST(Flattening, ZeroStepIsBoundedByTheKernels) {
    const std::vector<Command> quarter{Command::move({10, 0, 0}), Command::arc({0, 10, 0}, {-10, 0, 0}, {0, 0, 1})};
    const auto runs = curves::flatten_to_points_3d(quarter, 0.0);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].size(), 1 + kelvane::geo::shape::arc::k_max_arc_segments);
    const auto lines = curves::linearize_geometry(quarter, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(lines.front(), Command::move({10, 0, 0}));
}

TEST(LinkingArc, StraightFallBackIsBounded) {
    // The bulge is too small for a circle, and the straight fall-back would ask for 3e11 points.
    const auto pts = curves::generate_linking_arc({0, 0, 0}, {1, 0, 0}, 1e-11, 2);
    ASSERT_EQ(pts.size(), static_cast<std::size_t>(kelvane::geo::shape::arc::k_max_arc_segments));
    EXPECT_EQ(pts.back(), (Point3{1, 0, 2}));
}

TEST(ArcToBeziers, PieceCountsAndHandleLengths) {
    struct Case {
        double sweep_deg;
        bool clockwise;
        std::size_t pieces;
    };
    const double r = 3;
    for (const Case& k : {Case{180, false, 2}, Case{360, false, 4}, Case{100, false, 2}, Case{90, true, 1},
                          Case{360, true, 4}}) {
        const double sweep = k.sweep_deg * M_PI / 180 * (k.clockwise ? -1 : 1);
        const Point3 s{r, 0, 0};
        const Point3 e = k.sweep_deg == 360 ? s : Point3{r * std::cos(sweep), r * std::sin(sweep), 0};
        const auto out = curves::convert_arc_to_beziers_from_array(s, e, k.clockwise, -r, 0);
        ASSERT_EQ(out.size(), k.pieces) << k.sweep_deg;
        EXPECT_EQ(out.back().end, e);
        const double handle = 4.0 / 3.0 * std::tan(std::fabs(sweep) / (4.0 * static_cast<double>(k.pieces))) * r;
        const Point3 c1 = out.front().control1();
        EXPECT_NEAR(c1.x, r, 1e-12);  // on the tangent at the start: straight up or down
        EXPECT_NEAR(c1.y, k.clockwise ? -handle : handle, 1e-12);
    }
    EXPECT_TRUE(curves::convert_arc_to_beziers_from_array({0, 0, 0}, {1, 0, 0}, false, 0, 0).empty());
}

TEST(LinearizeData, CurvesBecomeLinesAndTheRestIsKept) {
    const Command bez = Command::bezier({0.3, 0, 0}, {0.1, 0, 0}, {0.2, 0, 0});  // controls on the chord
    const std::vector<Command> in{M(10, 0), Command::arc({0, 10, 0}, {-10, 0, 0}, {0, 0, 1}), M(0, 0), bez, L(5, 5)};
    const auto out = curves::linearize_data(in, 1.0);
    // ceil(10 * pi/2 / 1) = 16 lines for the quarter circle; still two for the short Bézier
    ASSERT_EQ(out.size(), 1u + 16 + 1 + 2 + 1);
    EXPECT_EQ(out[0], in[0]);
    for (std::size_t i = 1; i <= 16; ++i) EXPECT_EQ(out[i].kind, Command::Kind::Line);
    EXPECT_EQ(out[17], in[2]);
    EXPECT_EQ(out[19], L(0.3, 0));
    EXPECT_EQ(out[20], in[4]);
    const std::vector<Command> plain{M(0, 0), L(1, 0), M(2, 2), L(3, 3)};
    EXPECT_EQ(curves::linearize_data(plain, 0.1), plain);
    EXPECT_EQ(curves::convert_arcs_to_beziers(std::vector<Command>{M(0, 0), L(1, 0), bez}),
              (std::vector<Command>{M(0, 0), L(1, 0), bez}));
}

// The ring simplification that never grows the region on the ring's left: on wavy rings of either
// orientation (an outline and a hole), nothing of the simplified region lies outside the original, and
// the outward bulges are still simplified away.
TEST(SimplifyRingWithin, KeepsInsideTheOriginalRegion) {
    namespace poly = kelvane::geo::shape::polygon;
    using kelvane::geo::Point2;
    using kelvane::geo::Polygon;
    for (const bool hole : {false, true}) {
        Polygon ring;
        const int n = 720;
        for (int k = 0; k < n; ++k) {
            const double a = 2 * M_PI * k / n;
            // Scallops 0.08 deep every 6 degrees, as sweeps leave them: arcs bulging out of the region,
            // cusps pointing into it (for the hole, the region is outside).
            const double phase = std::fmod(k, 12.0) / 12.0;
            const double rad = 20 + (hole ? -0.08 : 0.08) * (1 - 4 * (phase - 0.5) * (phase - 0.5));
            ring.push_back({rad * std::cos(a), rad * std::sin(a)});
        }
        if (hole) std::reverse(ring.begin(), ring.end());
        const Polygon plain = curves::simplify_polyline(ring, 0.1);
        const Polygon within = curves::simplify_ring_within(ring, 0.1);
        const auto outside = [&](const Polygon& s) {
            // The region on the left grows where an outline widens or a hole narrows.
            const auto ccw = [](Polygon p) {
                if (poly::signed_area(p) < 0) std::reverse(p.begin(), p.end());
                return p;
            };
            const std::vector<Polygon> a{ccw(hole ? ring : s)}, b{ccw(hole ? s : ring)};
            double area = 0;
            for (const Polygon& p : poly::get_polygons_group_difference(a, b)) area += std::fabs(poly::signed_area(p));
            return area;
        };
        if (!hole) {
            EXPECT_GT(outside(plain), 1.0);  // the plain simplification takes the cusps
        }
        EXPECT_LT(outside(within), 1e-6) << hole;
        EXPECT_LT(within.size(), ring.size() / 4) << hole;
        for (const Point2& p : within)
            EXPECT_NE(std::find_if(ring.begin(), ring.end(), [&](Point2 q) { return q.x == p.x && q.y == p.y; }), ring.end());
    }
}

}  // namespace test_curve_fitting
