/*
 * Checks tabs, short stretches of an outline that are either skipped or run at another power, from
 * the arithmetic on distances up to long lists of sub-paths. A clip, a centre with a width, is
 * assigned to the nearest sub-path of a vector section, then turned into a stretch measured from
 * the path's start, and commands are split at its ends. Gap mode travels across the stretch; power
 * mode switches the power around it. Later tests compare the pooled rewrite with a plain
 * one-by-one version and with a single thread. Random input uses fixed seeds, so a failure
 * repeats.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <bit>
#include <cstdio>
#include <string>
#include <limits>
#include <vector>

#include <tbb/global_control.h>

#include "lib/siphash.hpp"
#include "ops/callbacks.hpp"
#include "ops/container/ops.hpp"
#include "ops/transform/specs.hpp"
#include "ops/transform/tabs.hpp"

namespace test_ops_tabs {

using namespace kelvane::ops::transform;
using kelvane::geo::Point3;
using namespace kelvane::ops;

namespace {

// Evaluates the Bernstein form directly. It serves as an independent reference for the split
// pieces, so it shares no code with the splitting being checked.
Point3 cubic(const std::array<Point3, 4>& c, double t) {
    const double s = 1 - t;
    return c[0] * (s * s * s) + c[1] * (3 * s * s * t) + c[2] * (3 * s * t * t) + c[3] * (t * t * t);
}

// Every point of `piece` lies on the cubic `orig`, within 1e-3 of its nearest of 20,001 samples.
void expect_on_cubic(const std::array<Point3, 4>& piece, const std::array<Point3, 4>& orig) {
    for (double u : {0.0, 0.3, 0.7, 1.0}) {
        const Point3 p = cubic(piece, u);
        double best = 1e9;
        // The nearest sample stands in for a true projection. On the curve that curved() builds, x
        // advances by 3 over the range, so samples lie about 1.5e-4 apart in x, well inside the
        // 1e-3 tolerance. Just x and y are compared.
        for (int i = 0; i <= 20000; ++i) {
            const Point3 q = cubic(orig, i / 20000.0);
            best = std::min(best, std::hypot(p.x - q.x, p.y - q.y));
        }
        EXPECT_LT(best, 1e-3);
    }
}

void expect_near(Point3 a, Point3 b, double tol = 1e-12) {
    // The tolerance applies to the axes one by one, not to the distance between the points.
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

using Ranges = std::vector<std::pair<double, double>>;

// A small linear congruential generator: next(n) is in [0, n).
struct Lcg {
    std::uint64_t seed;
    int operator()(int n) {
        // Unsigned arithmetic wraps modulo 2^64, which the generator relies on. Shifting by 33
        // keeps the upper 31 bits, since the low bits of such a generator repeat after short
        // periods. The argument n must be positive, because it is the divisor.
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<int>((seed >> 33) % static_cast<std::uint64_t>(n));
    }
};

}  // namespace

TEST(TabHelpers, KeptRangesCutEveryOverlap) {
    const std::vector<TabRegion> regions{{2, 3}, {5, 6}, {-1, 0.5}, {20, 30}};
    // The region {-1, 0.5} reaches over the start, so the first kept range begins at 0.5 instead
    // of 0. The region {20, 30} lies past the end at 10 and changes nothing.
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
        // The piece must match the original at corresponding parameters, which is stricter than
        // lying on the same curve. For the range 0.25 to 0.75, u = 0.2 has to land on the original
        // point at t = 0.35.
        for (double u : {0.0, 0.2, 0.5, 0.9, 1.0}) expect_near(cubic(piece, u), cubic(c, k.t0 + u * (k.t1 - k.t0)));
    }
    // The whole range returns the control points unchanged.
    EXPECT_EQ(extract_bezier_subsegment_3d(c[0], c[1], c[2], c[3], 0, 1), c);
}

TEST(TabHelpers, BezierParameterAtDistance) {
    // Evenly spaced collinear controls: the curve runs along x with speed 3, so t = d / 3.
    const Point3 p0{0, 0, 0}, p1{1, 0, 5}, p2{2, 0, 0}, p3{3, 0, 9};
    EXPECT_NEAR(bezier_chord_length(p0, p1, p2, p3), 3.0, 1e-12);  // z never counts
    // The distance 1.2 divided by the speed 3 gives 0.4. Below, a distance past the end of the
    // curve is held at 1, so callers get a parameter between 0 and 1.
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
    // The path is 10 long. A centre of 0.5 with width 2 covers -0.5 to 1.5; on a closed path the
    // part below 0 moves to 9.5 to 10, on an open one it is lost. A width of 30 covers -10 to 20:
    // both overhangs are clamped to the full path, as is the middle, which yields the same region
    // three times.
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
    // The region {-1, 1} is cut to start at 0 and {3, 4} to end at 3.5. Two events fall on 1, and
    // the end comes before the start because its region is listed earlier; a sort that was not
    // stable could swap them and make the two tabs look nested.
    EXPECT_EQ(collect_events(regions, 0, 3.5), (std::vector<TabEvent>{{0, E::TabStart},
                                                                        {1, E::TabEnd},
                                                                        {1, E::TabStart},
                                                                        {2, E::TabEnd},
                                                                        {3, E::TabStart},
                                                                        {3.5, E::TabEnd}}));
    EXPECT_TRUE(collect_events(regions, 5, 8).empty());  // touching is no overlap
}

namespace {

// Unit squares at x = 0 and x = 3 in one VECTOR_OUTLINE section, preceded by an unsectioned line
// (its own range, never a candidate) that passes through both squares' neighbourhood.
Ops two_squares() {
    Ops o;
    o.move_to(0, 0.5, 0);
    o.line_to(4, 0.5, 0);
    // The ASSERT macros return without a value, so a helper that returns something has to use the
    // EXPECT kind. A failure is recorded here and building carries on.
    EXPECT_TRUE(o.ops_section_start(SectionType::VECTOR_OUTLINE, "w", std::nullopt).has_value());
    for (double x0 : {0.0, 3.0}) {
        o.move_to(x0, 0, 0);
        o.line_to(x0 + 1, 0, 0);
        o.line_to(x0 + 1, 1, 0);
        o.line_to(x0, 1, 0);
        o.line_to(x0, 0, 0);
    }
    EXPECT_TRUE(o.ops_section_end(SectionType::VECTOR_OUTLINE, std::nullopt).has_value());
    return o;
}

}  // namespace

TEST(TabAssignment, NearestSubpathFirstOnTiesWithinTwiceTheWidth) {
    const Ops o = two_squares();
    const auto ranges = container::structure::iter_section_ranges(o);
    ASSERT_GE(ranges.size(), 2u);
    const std::uint64_t vec = 1;  // the unsectioned head is range 0
    ASSERT_EQ(ranges[vec].section_type, SectionType::VECTOR_OUTLINE);
    // The head line runs along y = 0.5 from 0 to 4, straight through the first four centres. If it
    // were a candidate it would win them at distance 0, so the results below also show that
    // unsectioned content stays out.
    const std::vector<TabClip> clips{
        {2, 0.5, 1},      // exactly 1 from both squares: the first gets it (reach 2)
        {3.9, 0.5, 0.1},  // inside the second square, 0.1 from its right side
        {2, 0.5, 0.5},    // distance 1 = 2 × width: still assigned
        {2, 0.5, 0.4999}, // just beyond
        {0.5, -0.1, 0.1}, // 0.1 below the first square
        {0.5, 0.5, -1},   // negative width: ignored
        {std::nan(""), 0.5, 1},
        {0.5, 0.5, std::numeric_limits<double>::infinity()},
    };
    const ClipAssignment got = assign_clips_to_subpaths(o, ranges, clips);
    // Two keys means that clips which are unusable or out of reach leave no empty entry behind.
    ASSERT_EQ(got.size(), 2u);
    // Clips keep their input order within a sub-path. Clip 3 is missing because its reach is 2 ×
    // 0.4999 = 0.9998, just short of the distance 1.
    EXPECT_EQ(got.at({vec, 0}), (std::vector<TabClip>{clips[0], clips[2], clips[4]}));
    EXPECT_EQ(got.at({vec, 1}), (std::vector<TabClip>{clips[1]}));
    EXPECT_TRUE(assign_clips_to_subpaths(o, ranges, {}).empty());
}

TEST(TabAssignment, LaterSubpathWinsOnlyWhenStrictlyNearer) {
    // The box skip must not drop a later candidate that is nearer, nor let an equal one win.
    Ops o;
    ASSERT_TRUE(o.ops_section_start(SectionType::VECTOR_OUTLINE, "w", std::nullopt).has_value());
    o.move_to(0, 0, 0);
    o.line_to(10, 0, 0);  // distance 2 from (5, 2)
    o.move_to(0, 4, 0);
    o.line_to(10, 4, 0);  // distance 2 too
    o.move_to(4, 3, 0);
    o.line_to(6, 3, 0);   // distance 1: wins
    ASSERT_TRUE(o.ops_section_end(SectionType::VECTOR_OUTLINE, std::nullopt).has_value());
    const auto ranges = container::structure::iter_section_ranges(o);
    // Distances to the three lines are 2, 2, 1 for the first clip and 2.5, 1.5, 0.5 for the
    // second, so the last line takes both. The third clip gives 0.9, 3.1, 2.1 and stays with the
    // first line.
    const std::vector<TabClip> clips{{5, 2, 5}, {5, 2.5, 5}, {5, 0.9, 5}};
    const ClipAssignment got = assign_clips_to_subpaths(o, ranges, clips);
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(got.at({0, 2}), (std::vector<TabClip>{clips[0], clips[1]}));
    EXPECT_EQ(got.at({0, 0}), (std::vector<TabClip>{clips[2]}));
    EXPECT_FALSE(got.contains({0, 1}));
}

namespace {

struct Step {
    OpTag tag;
    double x, y;
};

// Tags and XY ends of the commands (z is 0 throughout); state and marker commands show as (tag, 0, 0).
std::vector<Step> steps(const Ops& o) {
    std::vector<Step> out;
    for (const OpNode& n : o.commands())
        out.push_back(n.is_moving() ? Step{n.tag(), n.end.x, n.end.y} : Step{n.tag(), 0, 0});
    return out;
}

void expect_steps(const Ops& o, const std::vector<Step>& want) {
    const auto got = steps(o);
    // Stops before the loop could index past the shorter list. The return leaves this helper
    // alone, so a calling test goes on with its next case.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].tag, want[i].tag);
        EXPECT_NEAR(got[i].x, want[i].x, 1e-9);
        EXPECT_NEAR(got[i].y, want[i].y, 1e-9);
    }
}

// The perimeter is 40, counted from the origin: bottom side 0 to 10, right 10 to 20, top 20 to 30,
// left 30 to 40. The last line returns to the first point, which makes the path closed, so tabs
// near the origin wrap around.
Ops square10() {
    Ops o;
    o.move_to(0, 0, 0);
    o.line_to(10, 0, 0);
    o.line_to(10, 10, 0);
    o.line_to(0, 10, 0);
    o.line_to(0, 0, 0);
    return o;
}

constexpr OpTag M = OpTag::MoveTo, L = OpTag::LineTo;

}  // namespace

TEST(TabPolylineGaps, RegionsWrapAcrossTheStartOfAClosedPath) {
    const Ops p = square10();
    // The clip at the corner covers -1 to 1, which becomes 39 to 40 and 0 to 1. The other centre
    // lies 0.5 above the top side and projects to (5, 10), a distance of 20 + 5 = 25 along the
    // path, giving 24 to 26.
    const TabMeasure m = polyline_tab_regions(p, p.to_geometry(), std::vector<TabClip>{{0, 0, 2}, {5, 10.5, 2}});
    EXPECT_EQ(m.total, 40);
    EXPECT_EQ(m.regions, (std::vector<TabRegion>{{39, 40}, {0, 1}, {24, 26}}));
}

TEST(TabPolylineGaps, CutsTheTabsAndTravelsAcross) {
    struct Case {
        const char* name;
        std::vector<TabClip> clips;
        std::vector<Step> want;
    };
    // Worked on distances: the corner tab covers 8 to 12, so the line stops at (8, 0) and the
    // travel lands at (10, 2), leaving the corner itself out. Across the start, the opening move
    // is kept and followed by a travel to (1, 0), and the last line stops at (0, 1). The last clip
    // is 5 away from the sides with a reach of 2, so the path stays whole.
    const Case cases[] = {
        {"inside one line", {{5, 0, 2}}, {{M, 0, 0}, {L, 4, 0}, {M, 6, 0}, {L, 10, 0}, {L, 10, 10}, {L, 0, 10}, {L, 0, 0}}},
        {"across the start", {{0, 0, 2}}, {{M, 0, 0}, {M, 1, 0}, {L, 10, 0}, {L, 10, 10}, {L, 0, 10}, {L, 0, 1}}},
        {"ending at a line's end", {{9, 0, 2}}, {{M, 0, 0}, {L, 8, 0}, {M, 10, 0}, {L, 10, 10}, {L, 0, 10}, {L, 0, 0}}},
        {"spanning a corner", {{10, 0, 4}}, {{M, 0, 0}, {L, 8, 0}, {M, 10, 2}, {L, 10, 10}, {L, 0, 10}, {L, 0, 0}}},
        {"too far", {{5, 5, 1}}, {{M, 0, 0}, {L, 10, 0}, {L, 10, 10}, {L, 0, 10}, {L, 0, 0}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        expect_steps(polyline_tab_gaps(square10(), k.clips), k.want);
    }
}

TEST(TabPolylineGaps, OpenPathEndingInATabGetsNoClosingTravel) {
    Ops o;
    o.move_to(0, 0, 0);
    o.line_to(10, 0, 0);
    // The tab covers 9 to 11 and is held to the path's end at 10. Nothing is cut after it, so no
    // move is written. With the tab at the start, the opening move stays and a second one goes to
    // where cutting begins.
    expect_steps(polyline_tab_gaps(o, std::vector<TabClip>{{10, 0, 2}}), {{M, 0, 0}, {L, 9, 0}});
    expect_steps(polyline_tab_gaps(o, std::vector<TabClip>{{0, 0, 2}}), {{M, 0, 0}, {M, 1, 0}, {L, 10, 0}});
}

TEST(TabPolylineGaps, StateInsideATabIsHeldUntilTheCutResumes) {
    Ops o;
    o.move_to(0, 0, 0);
    o.line_to(5, 0, 0);
    // These three commands sit at distance 5, inside the tab from 4 to 6. They must survive
    // although nothing is cut around them, since the power they set governs what follows. They are
    // expected after the shortened line and before the travel.
    o.set_power(0.3);
    o.state_block_start(std::nullopt);
    o.state_block_end();
    o.line_to(10, 0, 0);
    const Ops out = polyline_tab_gaps(o, std::vector<TabClip>{{5, 0, 2}});
    expect_steps(out, {{M, 0, 0},
                       {L, 4, 0},
                       {OpTag::State, 0, 0},
                       {OpTag::Marker, 0, 0},
                       {OpTag::Marker, 0, 0},
                       {M, 6, 0},
                       {L, 10, 0}});
}

TEST(TabRebuild, OnlyTabbedVectorSubpathsChangeAndMarkersStayRoundTheirContent) {
    Ops o = two_squares();
    std::vector<std::vector<TabClip>> calls;
    // The form writes to a local of the test without a lock. That works because a single sub-path
    // gets clips here; with many of them the calls may come from several threads, so a form used
    // there must not share state like this.
    const TabbedForm record = [&](const Ops& sub, std::span<const TabClip> clips) {
        calls.emplace_back(clips.begin(), clips.end());
        return polyline_tab_gaps(sub, clips);
    };
    // (3.5, 0) lies on the second square's first side and 0.5 from the head line, which is no candidate.
    rebuild_with_tabs(o, std::vector<TabClip>{{3.5, 0, 0.5}, {3.5, 0.1, 0.5}}, record);
    ASSERT_EQ(calls.size(), 1u);
    // Both clips arrive in one call. The second centre is 0.1 off the side but projects to the
    // same place, so the two stretches are both 3.25 to 3.75 along x and a single gap results.
    EXPECT_EQ(calls[0].size(), 2u);
    const OpTag K = OpTag::Marker;
    expect_steps(o, {{M, 0, 0.5}, {L, 4, 0.5}, {K, 0, 0},                                   // head, section start
                     {M, 0, 0}, {L, 1, 0}, {L, 1, 1}, {L, 0, 1}, {L, 0, 0},                 // untouched square
                     {M, 3, 0}, {L, 3.25, 0}, {M, 3.75, 0}, {L, 4, 0}, {L, 4, 1}, {L, 3, 1}, {L, 3, 0},
                     {K, 0, 0}});
    // The tracked point follows the rewritten list: its last move is the travel over the gap, not
    // the start of the second square.
    EXPECT_EQ(o.last_move_to(), (Point3{3.75, 0, 0}));
}

TEST(TabRebuild, NothingChangesWithoutClipsOrVectorContent) {
    // Fails as soon as it is called. ADD_FAILURE does not leave the function, so a value must
    // still be returned.
    const TabbedForm never = [](const Ops&, std::span<const TabClip>) -> Ops {
        ADD_FAILURE() << "no sub-path should be tabbed";
        return {};
    };
    Ops plain = square10();  // no section markers: one untyped range
    const auto before = steps(plain);
    // The clip lies exactly on the square's bottom side, so the absence of a vector section is
    // what keeps the square from being tabbed.
    rebuild_with_tabs(plain, std::vector<TabClip>{{5, 0, 2}}, never);
    expect_steps(plain, before);
    Ops o = two_squares();
    const auto before2 = steps(o);
    rebuild_with_tabs(o, {}, never);
    expect_steps(o, before2);
    Ops empty;
    rebuild_with_tabs(empty, std::vector<TabClip>{{0, 0, 1}}, never);
    EXPECT_TRUE(empty.commands().empty());
}

TEST(TabCurveRegions, CentresFollowLinesCubicsAndTheTrueArcLength) {
    Ops s;
    s.move_to(0, 0, 0);
    s.line_to(10, 0, 0);
    s.bezier_to({11, 0, 0}, {12, 0, 0}, {13, 0, 0});  // straight, 3 long
    // The centre is (13, 2 - 1) = (13, 1) and the radius 1, so the arc adds π to the path length
    // and the line after it starts at 13 + π.
    s.arc_to(13, 2, 0, 1, false, 0);                  // half circle through (14, 1), π long
    s.line_to(0, 2, 0);
    const double pi = std::acos(-1.0);
    struct Case {
        TabClip clip;
        double centre;
    };
    // Expected centres add up the lengths passed so far. For the last one that is 10 for the line,
    // 3 for the cubic, π for the arc, then 13 - 5 = 8 back along the top line.
    const Case cases[] = {
        {{5, 0, 1}, 5},
        {{11.5, 0.1, 1}, 11.5},
        {{14, 1, 1}, 13 + pi / 2},  // the arc's chord would put it at 14
        {{5, 2, 1}, 13 + pi + 8},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.centre);
        const auto r = compute_gap_regions_from_original(s, std::vector<TabClip>{k.clip});
        ASSERT_EQ(r.size(), 1u);
        EXPECT_NEAR(r[0].start, k.centre - 0.5, 1e-6);
        EXPECT_NEAR(r[0].end, k.centre + 0.5, 1e-6);
    }
    // The nearest stretch is the line at y = 2, which is 3 away, while a width of 1 reaches 2.
    EXPECT_TRUE(compute_gap_regions_from_original(s, std::vector<TabClip>{{5, 5, 1}}).empty());  // out of reach
    EXPECT_TRUE(compute_gap_regions_from_original(Ops{}, std::vector<TabClip>{{0, 0, 1}}).empty());
}

TEST(TabCurveRegions, QuadraticsAndScansBecomeStraightMovesUpFront) {
    Ops s;
    s.move_to(0, 0, 0);
    s.quadratic_bezier_to({5, 5, 0}, {10, 0, 0});
    s.bezier_to({11, 1, 0}, {12, 1, 0}, {13, 0, 0});
    const Ops t = straighten_quadratics_and_scans(s);
    const auto cmds = t.commands();
    // At least four commands: the move, two or more straight pieces for the quadratic, and the
    // cubic. A single chord from start to end would not pass.
    ASSERT_GT(cmds.size(), 3u);
    EXPECT_EQ(cmds.front().tag(), OpTag::MoveTo);
    EXPECT_EQ(cmds.back().tag(), OpTag::BezierTo);
    for (std::size_t i = 1; i + 1 < cmds.size(); ++i) EXPECT_EQ(cmds[i].tag(), OpTag::LineTo);
    // The last straight piece ends exactly on the quadratic's end, so the cubic that follows still
    // starts from its original point.
    EXPECT_EQ(cmds[cmds.size() - 2].end, (Point3{10, 0, 0}));
}

namespace {

// Move (0,0), Line (10,0), a cubic to (13,0) bulging up, an arc to (13,2) through (14,1), Line (0,2).
Ops curved(bool with_state_at_5 = false) {
    Ops s;
    s.move_to(0, 0, 0);
    // Splits the first line at x = 5 and puts state there, in the middle of a tab centred on that
    // point. It also shifts the later commands, so tests that read the cubic at index 2 use the
    // plain form.
    if (with_state_at_5) {
        s.line_to(5, 0, 0);
        s.set_power(0.3);
        s.state_block_start(std::nullopt);
        s.state_block_end();
    }
    s.line_to(10, 0, 0);
    s.bezier_to({11, -1, 0}, {12, -1, 0}, {13, 0, 0});
    s.arc_to(13, 2, 0, 1, false, 0);
    s.line_to(0, 2, 0);
    return s;
}

std::size_t count_tag(const Ops& o, OpTag t) {
    std::size_t n = 0;
    for (const OpNode& c : o.commands()) n += c.tag() == t;
    return n;
}

}  // namespace

TEST(TabCurveGaps, LineTabHoldsStateUntilTheTravelAndLeavesTheArc) {
    const Ops out = curve_tab_gaps(curved(true), std::vector<TabClip>{{5, 0, 2}});
    const auto got = steps(out);
    ASSERT_GE(got.size(), 7u);
    // The line is cut at 4, the three held commands follow in their order, then the travel to 6
    // and the rest of the line.
    const std::vector<OpTag> head{M, L, OpTag::State, OpTag::Marker, OpTag::Marker, M, L};
    for (std::size_t i = 0; i < head.size(); ++i) EXPECT_EQ(got[i].tag, head[i]) << i;
    EXPECT_NEAR(got[1].x, 4, 1e-9);
    EXPECT_NEAR(got[5].x, 6, 1e-9);
    // The tab touches a line alone, so the arc and the cubic pass through as single commands
    // instead of being flattened.
    EXPECT_EQ(count_tag(out, OpTag::ArcTo), 1u);
    EXPECT_EQ(count_tag(out, OpTag::BezierTo), 1u);
    EXPECT_EQ(out.commands().back().end, (Point3{0, 2, 0}));
}

TEST(TabCurveGaps, CubicPiecesFollowTheUncutCurve) {
    const Ops src = curved();
    const auto& bz = std::get<BezierTo>(src.commands()[2].category);
    // A node stores the controls and the end but not the start, so the start has to be filled in
    // from where the line before ends, (10, 0).
    const std::array<Point3, 4> orig{Point3{10, 0, 0}, bz.data->control1, bz.data->control2, Point3{13, 0, 0}};
    // At t = 0.5 the cubic is at x = 11.5 and y = 0.75 × -1 = -0.75, so the tab is centred on the
    // middle of the curve and leaves a piece on either side.
    const Ops out = curve_tab_gaps(src, std::vector<TabClip>{{11.5, -0.75, 0.5}});
    ASSERT_EQ(count_tag(out, OpTag::BezierTo), 2u);
    Point3 cur{};
    // Moves count once the first cubic piece has been seen and before the second, so the opening
    // move of the path is not mistaken for the travel across the gap.
    int travels_between = 0, seen = 0;
    for (const OpNode& n : out.commands()) {
        if (const auto* b = std::get_if<BezierTo>(&n.category)) {
            ++seen;
            // Every point of the piece lies on the original cubic: match by nearest sample.
            const std::array<Point3, 4> piece{cur, b->data->control1, b->data->control2, n.end};
            expect_on_cubic(piece, orig);
        } else if (n.tag() == M && seen == 1) {
            ++travels_between;
        }
        // Updated after the node has been checked, since the piece needs the position that came
        // before it.
        if (n.is_moving()) cur = n.end;
    }
    EXPECT_EQ(travels_between, 1);
}

TEST(TabCurveGaps, TouchedArcIsCutAlongItsTrueShape) {
    // The centre is the outermost point of the half circle. Once a tab touches an arc, the whole
    // arc is replaced by straight pieces, hence no ArcTo remains, while the cubic stays one
    // command.
    const Ops out = curve_tab_gaps(curved(), std::vector<TabClip>{{14, 1, 0.5}});
    EXPECT_EQ(count_tag(out, OpTag::ArcTo), 0u);
    EXPECT_EQ(count_tag(out, OpTag::BezierTo), 1u);
    const double r = std::hypot(0.0, 1.0);
    bool saw_travel = false;
    for (const OpNode& n : out.commands()) {
        // The path's opening move is at x = 0, so x > 13 singles out the travel that resumes on
        // the arc. The tolerance of 1e-2 leaves room for points on chords, which lie slightly
        // inside the circle.
        if (n.tag() == M && n.end.x > 13) {
            saw_travel = true;
            EXPECT_NEAR(std::hypot(n.end.x - 13, n.end.y - 1), r, 1e-2);  // resumes on the circle
        }
    }
    EXPECT_TRUE(saw_travel);
}

TEST(TabCurveGaps, TabAtTheStartOfAnOpenPathAndOneLongerThanThePath) {
    const Ops a = curve_tab_gaps(curved(), std::vector<TabClip>{{0, 0, 2}});
    const auto got = steps(a);
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[0].tag, M);
    EXPECT_EQ(got[1].tag, M);
    EXPECT_NEAR(got[1].x, 1, 1e-9);
    // A width of 200 covers the whole path on both sides of the centre. The opening move survives
    // alone, so the result is not an empty list.
    const Ops b = curve_tab_gaps(curved(), std::vector<TabClip>{{5, 0, 200}});
    expect_steps(b, {{M, 0, 0}});
}

TEST(TabGaps, EachSubpathTakesItsBranch) {
    Ops o;
    ASSERT_TRUE(o.ops_section_start(SectionType::VECTOR_OUTLINE, "w", std::nullopt).has_value());
    o.move_to(0, 0, 0);
    o.line_to(10, 0, 0);
    o.arc_to(10, 2, 0, 1, false, 0);  // arc-only sub-path with a tab: linearised as a whole
    o.move_to(0, 5, 0);
    o.line_to(10, 5, 0);
    o.bezier_to({11, 6, 0}, {12, 6, 0}, {13, 5, 0});
    o.arc_to(13, 7, 0, 1, false, 0);  // untouched arc in a curved sub-path stays an arc
    ASSERT_TRUE(o.ops_section_end(SectionType::VECTOR_OUTLINE, std::nullopt).has_value());
    apply_tab_gaps(o, std::vector<TabClip>{{5, 0, 2}, {5, 5, 2}});
    std::size_t arcs = 0, beziers = 0, after_second = 0;
    bool second = false;
    for (const OpNode& n : o.commands()) {
        // The second sub-path is recognised by its exact first point. Arcs found from here on
        // belong to it, which tells the kept arc from the one in the first sub-path, where no arc
        // may remain.
        if (n.tag() == M && n.end == Point3{0, 5, 0}) second = true;
        arcs += n.tag() == OpTag::ArcTo;
        beziers += n.tag() == OpTag::BezierTo;
        after_second += second && n.tag() == OpTag::ArcTo;
    }
    EXPECT_EQ(arcs, 1u);
    EXPECT_EQ(after_second, 1u);
    EXPECT_EQ(beziers, 1u);
    EXPECT_EQ(o.commands().front().tag(), OpTag::Marker);
    EXPECT_EQ(o.commands().back().tag(), OpTag::Marker);
}

// ---- gap mode: boundaries meeting command ends in the curved branch ---------------------------------

namespace {

// Move (0,0), Line (10,0), a straight cubic to (13,0) with evenly spaced controls (t = distance / 3).
Ops line_then_straight_cubic() {
    Ops s;
    s.move_to(0, 0, 0);
    s.line_to(10, 0, 0);
    s.bezier_to({11, 0, 0}, {12, 0, 0}, {13, 0, 0});
    return s;
}

constexpr OpTag B = OpTag::BezierTo;

}  // namespace

TEST(TabCurveGaps, TabBoundariesAtCommandEnds) {
    struct Case {
        const char* name;
        TabClip clip;
        std::vector<Step> want;
    };
    // The stretches are 10 to 12 and 8 to 10, so both meet the joint between line and cubic at 10.
    // No piece of zero length may appear on the side that the tab merely touches.
    const Case cases[] = {
        // The line is kept whole; the cubic resumes at 2/3 after a travel.
        {"beginning at the cubic's start", {11, 0, 2}, {{M, 0, 0}, {L, 10, 0}, {M, 12, 0}, {B, 13, 0}}},
        // The line stops at 8; the cubic is untouched but needs a travel to its start.
        {"ending at the line's end", {9, 0, 2}, {{M, 0, 0}, {L, 8, 0}, {M, 10, 0}, {B, 13, 0}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Ops out = curve_tab_gaps(line_then_straight_cubic(), std::vector<TabClip>{k.clip});
        expect_steps(out, k.want);
    }
    // The piece after a tab starting at the cubic's start is its exact tail from t = 2/3.
    const Ops out = curve_tab_gaps(line_then_straight_cubic(), std::vector<TabClip>{{11, 0, 2}});
    const auto& tail = std::get<BezierTo>(out.commands().back().category);
    // The tail runs from 12 to 13. Its controls are still evenly spaced, so they sit one third and
    // two thirds of the way along.
    expect_near(tail.data->control1, {12 + 1.0 / 3, 0, 0}, 1e-9);
    expect_near(tail.data->control2, {12 + 2.0 / 3, 0, 0}, 1e-9);
}

// ---- power mode ---------------------------------------------------------------------------------

namespace {

// One line per command: "M x y", "L x y", "A x y", "B x y", "P power"; other commands by their tag.
std::vector<std::string> trace(const Ops& o) {
    std::vector<std::string> out;
    char buf[64];
    for (const OpNode& n : o.commands()) {
        // The kind is tested before the value is read, since f64 is the number to print for a
        // SetPower command. Other state commands fall through to the plain word "state".
        if (const auto* st = std::get_if<StateCommand>(&n.category); st && st->kind == StateKind::SetPower) {
            std::snprintf(buf, sizeof buf, "P %.6g", st->value.f64);
        } else if (n.is_moving()) {
            // Indexed by the numeric value of the tag, so the letters must stay in the order of
            // the moving tags in OpTag. Reordering that enum would silently change what is
            // printed.
            const char* tags = "MLABQS";
            // Adding 0.0 turns a negative zero into a positive one, which would otherwise print as
            // "-0" and fail the text comparison. Six significant digits hide small rounding
            // differences in the split points.
            std::snprintf(buf, sizeof buf, "%c %.6g %.6g", tags[static_cast<int>(n.tag())], n.end.x + 0.0,
                          n.end.y + 0.0);
        } else {
            std::snprintf(buf, sizeof buf, "%s", n.tag() == OpTag::State ? "state" : "marker");
        }
        out.emplace_back(buf);
    }
    return out;
}

using Trace = std::vector<std::string>;
constexpr double T = 0.2, R = 0.8;

}  // namespace

TEST(TabPower, PolylineSplitsLinesAndSwitchesPower) {
    struct Case {
        const char* name;
        std::vector<TabClip> clips;
        double tab_power;
        Trace want;
    };
    const Trace rest{"L 10 10", "L 0 10", "L 0 0"};
    // Appends the three sides that a tab on the bottom side leaves alone. The argument is taken by
    // value, so the caller's list can be extended and returned.
    const auto with_rest = [&](Trace head) {
        head.insert(head.end(), rest.begin(), rest.end());
        return head;
    };
    // Power is set and restored per command, so a tab over the corner from 8 to 12 writes 0.8 at
    // the corner and 0.2 again at once. Overlapping stretches 3 to 5 and 4 to 6 act as 3 to 6, and
    // touching ones have no switch where they meet at 5. With powers 1e-10 apart no switches are
    // written, yet the line is still split at 4 and 6.
    const Case cases[] = {
        {"inside one line", {{5, 0, 2}}, T, with_rest({"M 0 0", "L 4 0", "P 0.2", "L 6 0", "P 0.8", "L 10 0"})},
        {"beginning at a command start", {{10, 1, 2}}, T,
         {"M 0 0", "L 10 0", "P 0.2", "L 10 2", "P 0.8", "L 10 10", "L 0 10", "L 0 0"}},
        {"ending at a line's end", {{9, 0, 2}}, T, with_rest({"M 0 0", "L 8 0", "P 0.2", "L 10 0", "P 0.8"})},
        {"spanning a corner", {{10, 0, 4}}, T,
         {"M 0 0", "L 8 0", "P 0.2", "L 10 0", "P 0.8", "P 0.2", "L 10 2", "P 0.8", "L 10 10", "L 0 10", "L 0 0"}},
        {"across the start", {{0, 0, 2}}, T,
         {"M 0 0", "P 0.2", "L 1 0", "P 0.8", "L 10 0", "L 10 10", "L 0 10", "L 0 1", "P 0.2", "L 0 0", "P 0.8"}},
        {"T equal to R", {{5, 0, 2}}, R + 1e-10, with_rest({"M 0 0", "L 4 0", "L 6 0", "L 10 0"})},
        // Overlapping and touching tabs: one stretch at the tab power.
        {"overlapping", {{4, 0, 2}, {5, 0, 2}}, T, with_rest({"M 0 0", "L 3 0", "P 0.2", "L 6 0", "P 0.8", "L 10 0"})},
        {"touching", {{6, 0, 2}, {4, 0, 2}}, T, with_rest({"M 0 0", "L 3 0", "P 0.2", "L 7 0", "P 0.8", "L 10 0"})},
        {"too far", {{5, 5, 1}}, T, with_rest({"M 0 0", "L 10 0"})},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(trace(insert_power_commands(square10(), k.clips, k.tab_power, R)), k.want);
    }
}

TEST(TabPower, ExistingSetPowerIsCopiedAndDoesNotChangeTheRunningPower) {
    Ops o;
    o.move_to(0, 0, 0);
    o.line_to(5, 0, 0);
    o.set_power(T);  // already the tab power: the switch to T after it must still be written
    o.line_to(10, 0, 0);
    // The tab covers 4 to 6 and the command at 5 divides it. The first line's share ends with a
    // return to 0.8, then comes the copied command, then a fresh switch to 0.2 for the second
    // line's share. The two equal entries in a row therefore have different origins.
    const Trace want{"M 0 0", "L 4 0", "P 0.2", "L 5 0", "P 0.8", "P 0.2", "P 0.2", "L 6 0", "P 0.8", "L 10 0"};
    EXPECT_EQ(trace(insert_power_commands(o, std::vector<TabClip>{{5, 0, 2}}, T, R)), want);
    // The curved branch: the same with a cubic after it.
    o.bezier_to({11, 0, 0}, {12, 0, 0}, {13, 0, 0});
    Trace curved = want;
    // Position 5 is just behind the first "P 0.8", where the first line's share of the tab has
    // ended.
    curved.insert(curved.begin() + 5, "L 5 0");  // the line's copy follows its last boundary
    curved.push_back("B 13 0");
    EXPECT_EQ(trace(insert_power_commands_curve_aware(o, std::vector<TabClip>{{5, 0, 2}}, T, R)), curved);
}

TEST(TabPower, CurvedBranchSplitsLinesAndCubics) {
    struct Case {
        const char* name;
        std::vector<TabClip> clips;
        double tab_power;
        Trace want;
    };
    // Distances are 0 to 10 for the line and 10 to 13 for the cubic. The tab at the open end
    // covers 12 to 14, is held to 13, and still restores the power after the last piece so that
    // later commands run at 0.8. For the tab over the joint, 9 to 11, the line returns to 0.8 at
    // 10 and the cubic switches to 0.2 again. Equal powers leave the splits at 11 and 12 without
    // switches.
    const Case cases[] = {
        {"inside one line", {{5, 0, 2}}, T, {"M 0 0", "L 4 0", "P 0.2", "L 6 0", "P 0.8", "L 10 0", "B 13 0"}},
        // The copy of the line always follows, so a zero-length LineTo remains.
        {"ending at a line's end", {{9, 0, 2}}, T, {"M 0 0", "L 8 0", "P 0.2", "L 10 0", "P 0.8", "L 10 0", "B 13 0"}},
        // No zero-length piece before the first switch.
        {"beginning at the cubic's start", {{11, 0, 2}}, T, {"M 0 0", "L 10 0", "P 0.2", "B 12 0", "P 0.8", "B 13 0"}},
        {"inside the cubic", {{11.5, 0, 1}}, T,
         {"M 0 0", "L 10 0", "B 11 0", "P 0.2", "B 12 0", "P 0.8", "B 13 0"}},
        {"spanning several commands", {{10, 0, 2}}, T,
         {"M 0 0", "L 9 0", "P 0.2", "L 10 0", "P 0.8", "L 10 0", "P 0.2", "B 11 0", "P 0.8", "B 13 0"}},
        {"overlapping", {{4, 0, 2}, {5, 0, 2}}, T, {"M 0 0", "L 3 0", "P 0.2", "L 6 0", "P 0.8", "L 10 0", "B 13 0"}},
        {"T equal to R", {{11.5, 0, 1}}, R, {"M 0 0", "L 10 0", "B 11 0", "B 12 0", "B 13 0"}},
        {"tab at the open end", {{13, 0, 2}}, T, {"M 0 0", "L 10 0", "B 12 0", "P 0.2", "B 13 0", "P 0.8"}},
        {"longer than the path", {{5, 0, 200}}, T,
         {"M 0 0", "P 0.2", "L 10 0", "P 0.8", "L 10 0", "P 0.2", "B 13 0", "P 0.8"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(trace(insert_power_commands_curve_aware(line_then_straight_cubic(), k.clips, k.tab_power, R)),
                  k.want);
    }
    // A clip that reaches nothing must give the input back, with no splits and no power commands.
    const Ops far = insert_power_commands_curve_aware(line_then_straight_cubic(), std::vector<TabClip>{{5, 5, 1}}, T, R);
    EXPECT_EQ(trace(far), trace(line_then_straight_cubic()));
}

TEST(TabPower, CubicPiecesFollowTheUncutCurveEndToEnd) {
    const Ops src = curved();
    const auto& bz = std::get<BezierTo>(src.commands()[2].category);
    const std::array<Point3, 4> orig{Point3{10, 0, 0}, bz.data->control1, bz.data->control2, Point3{13, 0, 0}};
    const Ops out = insert_power_commands_curve_aware(src, std::vector<TabClip>{{11.5, -0.75, 0.5}}, T, R);
    // The parts before, inside and after the tab. Gap mode leaves two of them because the middle
    // is travelled over.
    EXPECT_EQ(count_tag(out, OpTag::BezierTo), 3u);
    EXPECT_EQ(count_tag(out, M), 1u);  // the pieces join: no travel
    Point3 cur{};
    for (const OpNode& n : out.commands()) {
        if (const auto* b = std::get_if<BezierTo>(&n.category)) {
            const std::array<Point3, 4> piece{cur, b->data->control1, b->data->control2, n.end};
            expect_on_cubic(piece, orig);
        }
        if (n.is_moving()) cur = n.end;
    }
}

TEST(TabPower, TouchedArcFollowsItsCircleWhileUntouchedArcsStay) {
    // A tab on the arc: straight pieces on the circle about (13, 1), the switches on it too.
    const Ops out = insert_power_commands_curve_aware(curved(), std::vector<TabClip>{{14, 1, 0.5}}, T, R);
    EXPECT_EQ(count_tag(out, OpTag::ArcTo), 0u);
    const auto t = trace(out);
    EXPECT_EQ(std::count(t.begin(), t.end(), "P 0.2"), 1);
    EXPECT_EQ(std::count(t.begin(), t.end(), "P 0.8"), 1);
    bool on_arc = false;
    Point3 cur{};
    double tab_len = 0;
    double power = R;
    for (const OpNode& n : out.commands()) {
        // The value is read without testing the kind: this source has no state commands of its
        // own, so those in the output are the switches to T and back to R.
        if (const auto* st = std::get_if<StateCommand>(&n.category)) power = st->value.f64;
        // Selects pieces that start and end on the half circle. The line back to x = 0 fails the
        // test on the end, and the bounds on y leave out the arc's own end point at (13, 2).
        if (n.tag() == L && cur.x >= 13 && n.end.x >= 13 && n.end.y > 0 && n.end.y < 2) {
            on_arc = true;
            EXPECT_NEAR(std::hypot(n.end.x - 13, n.end.y - 1), 1.0, 1e-2);
        }
        // The exact comparison works because T is written into the command and read back without
        // arithmetic. Adding up the chords gives slightly less than the arc length, hence the
        // tolerance of 1e-2 below.
        if (n.tag() == L && power == T) tab_len += std::hypot(n.end.x - cur.x, n.end.y - cur.y);
        if (n.is_moving()) cur = n.end;
    }
    EXPECT_TRUE(on_arc);
    EXPECT_NEAR(tab_len, 0.5, 1e-2);  // measured along the circle, not its chord
    EXPECT_EQ(out.commands().back().end, (Point3{0, 2, 0}));
    // A tab on a line leaves the arc an arc.
    EXPECT_EQ(count_tag(insert_power_commands_curve_aware(curved(), std::vector<TabClip>{{5, 0, 2}}, T, R),
                        OpTag::ArcTo),
              1u);
}

TEST(TabPower, EachSubpathTakesItsBranchInsideItsSection) {
    Ops o;
    o.move_to(0, -5, 0);
    o.line_to(10, -5, 0);  // outside any section: never tabbed
    ASSERT_TRUE(o.ops_section_start(SectionType::VECTOR_OUTLINE, "w", std::nullopt).has_value());
    o.move_to(0, 0, 0);
    o.line_to(10, 0, 0);
    o.arc_to(10, 2, 0, 1, false, 0);  // arc-only sub-path with a tab: linearised as a whole
    o.move_to(0, 5, 0);
    o.line_to(10, 5, 0);
    o.bezier_to({11, 6, 0}, {12, 6, 0}, {13, 5, 0});
    ASSERT_TRUE(o.ops_section_end(SectionType::VECTOR_OUTLINE, std::nullopt).has_value());
    // The first clip is 0.5 from the unsectioned line and 4.5 from the nearest sub-path in the
    // section, beyond its reach of 4. It must be dropped, so two switches to 0.2 remain instead of
    // three.
    apply_tab_power(o, std::vector<TabClip>{{5, -4.5, 2}, {5, 0, 2}, {5, 5, 2}}, T, R);
    const auto t = trace(o);
    ASSERT_GE(t.size(), 8u);
    EXPECT_EQ((Trace(t.begin(), t.begin() + 8)),
              (Trace{"M 0 -5", "L 10 -5", "marker", "M 0 0", "L 4 0", "P 0.2", "L 6 0", "P 0.8"}));
    // The tabbed sub-path with an arc but no cubic goes through the straight-line branch and loses
    // its arc, whereas the cubic next door is kept because its tab lies on the line before it.
    EXPECT_EQ(count_tag(o, OpTag::ArcTo), 0u);
    EXPECT_EQ(count_tag(o, OpTag::BezierTo), 1u);
    EXPECT_EQ(std::count(t.begin(), t.end(), "P 0.2"), 2);
    EXPECT_EQ(t.back(), "marker");
    // Power mode adds no travels, so the last move is still the start of the second sub-path.
    EXPECT_EQ(o.last_move_to(), (Point3{0, 5, 0}));
    Ops empty;
    apply_tab_power(empty, std::vector<TabClip>{{0, 0, 1}}, T, R);
    EXPECT_TRUE(empty.commands().empty());
}

// ---- the transformer ----------------------------------------------------------------------------

namespace {

Ops square10_in_section() {
    Ops o;
    EXPECT_TRUE(o.ops_section_start(SectionType::VECTOR_OUTLINE, "w", std::nullopt).has_value());
    o.extend(square10());
    EXPECT_TRUE(o.ops_section_end(SectionType::VECTOR_OUTLINE, std::nullopt).has_value());
    return o;
}

}  // namespace

TEST(TabsTransformer, PositiveTabPowerRunsThePowerModeAtTheProductElseGaps) {
    struct Case {
        double tab_power;
        Trace want;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Trace gap{"marker", "M 0 0", "L 4 0", "M 6 0", "L 10 0", "L 10 10", "L 0 10", "L 0 0", "marker"};
    // The tab power is a fraction of the running power: 0.5 × 0.8 = 0.4. The mode depends on the
    // fraction being above zero, which NaN is not, so zero, negative and NaN values give gaps.
    const Case cases[] = {
        {0.5, {"marker", "M 0 0", "L 4 0", "P 0.4", "L 6 0", "P 0.8", "L 10 0", "L 10 10", "L 0 10", "L 0 0", "marker"}},
        {0.0, gap},
        {-0.5, gap},
        {nan, gap},
    };
    callbacks::NoCallbacks none;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.tab_power);
        Ops o = square10_in_section();
        TransformContext ctx{o, none};
        // The spec takes the tab power, the running power and the clips in that order. The list is
        // rewritten in place through the context, so it is built anew for the next case.
        make_transformer(TabsSpec{k.tab_power, 0.8, {{5, 0, 2}}})->apply(ctx);
        EXPECT_EQ(trace(o), k.want);
    }
}

TEST(TabsTransformer, KeyFollowsTheFieldsInOrder) {
    const TabsSpec a{0.0, 0.8, {{1, 2, 3}, {4, 5, 6}}};
    TabsSpec swapped = a, negative_zero = a;
    std::swap(swapped.clips[0], swapped.clips[1]);
    // Equal to 0.0 when compared as a number but different in its sign bit. The key is made from
    // the bits, so the two specs must not share a cache entry.
    negative_zero.tab_power = -0.0;
    EXPECT_NE(a.cache_key(), swapped.cache_key());
    EXPECT_NE(a.cache_key(), negative_zero.cache_key());
    // "tabs", 0xFF, then each float's IEEE bits little-endian; the clip count is not fed.
    std::vector<unsigned char> bytes{'t', 'a', 'b', 's', 0xFF};
    // The order is the tab power, the running power, then x, y and width clip by clip. With the
    // five leading bytes that makes 5 + 8 × 8 = 69 bytes, and changing the order changes the key.
    for (double v : {0.0, 0.8, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0}) {
        const auto bits = std::bit_cast<std::uint64_t>(v);
        // Shifting takes the lowest byte first, so the expected bytes do not depend on the byte
        // order of the machine.
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<unsigned char>(bits >> (8 * i)));
    }
    EXPECT_EQ(a.cache_key(), kelvane::siphash13(bytes));
    EXPECT_EQ(make_transformer(a)->name(), "tabs");
    EXPECT_EQ(make_transformer(a)->phase(), Phase::PathInterruption);
}

TEST(TabAssignment, TreeSearchMatchesMeasuringEveryCandidateInOrder) {
    // Many unit squares on a grid in three sections (some repeated, so exact ties abound) and clips on
    // a half-unit lattice: the assignment must be that of measuring every sub-path in order.
    Lcg next{47};
    Ops o;
    for (int section = 0; section < 3; ++section) {
        ASSERT_TRUE(o.ops_section_start(SectionType::VECTOR_OUTLINE, "w", std::nullopt).has_value());
        for (int k = 0; k < 60; ++k) {
            // Unit squares at a pitch of 1.5 leave gaps of 0.5 between neighbours, so many clip
            // centres are equally far from two squares, and some draws repeat a square exactly.
            const double x = next(20) * 1.5, y = next(20) * 1.5;
            o.move_to(x, y, 0);
            o.line_to(x + 1, y, 0);
            o.line_to(x + 1, y + 1, 0);
            // Cubics, and quadratics bulging well outside the square (measured straightened).
            const int side = next(4);
            if (side == 0) o.bezier_to({x + 0.5, y + 1.5, 0}, {x, y + 1.5, 0}, {x, y + 1, 0});
            else if (side == 1) o.quadratic_bezier_to({x + 0.5, y + 2.5, 0}, {x, y + 1, 0});
            else o.line_to(x, y + 1, 0);
            o.line_to(x, y, 0);
        }
        ASSERT_TRUE(o.ops_section_end(SectionType::VECTOR_OUTLINE, std::nullopt).has_value());
    }
    std::vector<TabClip> clips;
    // Elements in braces are evaluated from left to right, so the draws have a fixed order and the
    // same seed gives the same clips with different compilers. Passing the calls as ordinary
    // function arguments would lose that.
    for (int k = 0; k < 400; ++k) clips.push_back({next(64) * 0.5 - 1, next(64) * 0.5 - 1, 0.25 + next(4) * 0.5});
    const auto ranges = container::structure::iter_section_ranges(o);
    const ClipAssignment got = assign_clips_to_subpaths(o, ranges, clips);

    ClipAssignment want;
    for (const TabClip& clip : clips) {
        std::optional<SubpathKey> best;
        double best_d = 0;
        for (std::size_t r = 0; r < ranges.size(); ++r) {
            if (ranges[r].section_type != SectionType::VECTOR_OUTLINE) continue;
            const Ops content = *o.sub_ops(ranges[r].content_indices);
            const auto subs = container::structure::subpath_indices(content);
            for (std::size_t s = 0; s < subs.size(); ++s) {
                // Quadratics are flattened before measuring, as in the assignment itself.
                // Otherwise the distances could differ slightly and decide a near tie the other
                // way.
                const Ops sub = straighten_quadratics_and_scans(*content.sub_ops(subs[s]));
                const auto hit = closest_on_geometry(sub.to_geometry(), {clip.x, clip.y});
                // The strict comparison keeps the earlier sub-path on an exact tie. Candidates are
                // visited by range and then by sub-path, so the first one in the list wins.
                if (hit && (!best || hit->distance_sq < best_d)) {
                    best = SubpathKey{r, s};
                    best_d = hit->distance_sq;
                }
            }
        }
        // Compares squares, which tests distance ≤ 2 × width without a root. Squaring would hide a
        // negative width, but the widths drawn above lie between 0.25 and 1.75.
        if (best && best_d <= 4 * clip.width * clip.width) want[*best].push_back(clip);
    }
    // Guards against a hollow success in which both maps are empty or nearly so.
    EXPECT_GT(want.size(), 20u);
    EXPECT_EQ(got, want);
}

TEST(TabCurved, CommandsShorterThanTheToleranceAreDroppedInBothModes) {
    Ops s;
    s.move_to(0, 0, 0);
    s.line_to(10, 0, 0);
    s.line_to(10, 0, 0);  // no length
    s.bezier_to({10, 0, 0}, {10, 0, 0}, {10, 0, 0});
    s.bezier_to({11, 0, 0}, {12, 0, 0}, {13, 0, 0});
    const std::vector<TabClip> clip{{5, 0, 2}};
    // The tab lies on the first line, yet the commands without length further on are gone too,
    // because the whole sub-path is rewritten. The last cubic still starts at the right point,
    // since the dropped ones ended where they began.
    EXPECT_EQ(trace(curve_tab_gaps(s, clip)), (Trace{"M 0 0", "L 4 0", "M 6 0", "L 10 0", "B 13 0"}));
    EXPECT_EQ(trace(insert_power_commands_curve_aware(s, clip, T, R)),
              (Trace{"M 0 0", "L 4 0", "P 0.2", "L 6 0", "P 0.8", "L 10 0", "B 13 0"}));
}

TEST(TabAssignment, SubpathsWithNanCoordinatesArePassedOver) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Ops o;
    ASSERT_TRUE(o.ops_section_start(SectionType::VECTOR_OUTLINE, "w", std::nullopt).has_value());
    for (int k = 0; k < 20; ++k) {  // enough sub-paths for a tree of several levels
        // Odd entries start at NaN, even ones at a finite point, and both go on to a NaN point.
        // Comparisons with NaN are false, so boxes and distances made from these points could
        // upset a search that relies on ordering.
        o.move_to(k % 2 ? nan : 100.0 + k, 0, 0);
        o.line_to(nan, nan, 0);
        o.line_to(100.0 + k, 1, 0);
    }
    o.move_to(0, 0, 0);
    o.line_to(10, 0, 0);
    ASSERT_TRUE(o.ops_section_end(SectionType::VECTOR_OUTLINE, std::nullopt).has_value());
    const auto ranges = container::structure::iter_section_ranges(o);
    const ClipAssignment got = assign_clips_to_subpaths(o, ranges, std::vector<TabClip>{{5, 0.5, 1}});
    ASSERT_EQ(got.size(), 1u);
    // Twenty damaged sub-paths come first, so the sound one has index 20. It is also the nearest,
    // with the clip 0.5 above its line.
    EXPECT_TRUE(got.contains({0, 20}));
    apply_tab_gaps(o, std::vector<TabClip>{{5, 0.5, 1}});  // and the rewrite copes
    // Counted from the back: the marker, the line to 10, the travel to 5.5, then the line that
    // stops at 4.5. Counting this way avoids depending on how many commands the damaged sub-paths
    // contribute.
    EXPECT_EQ(o.commands()[o.size() - 4].end, (Point3{4.5, 0, 0}));
    EXPECT_EQ(o.commands()[o.size() - 3].end, (Point3{5.5, 0, 0}));
}

namespace {

// Squares on a grid in four VECTOR_OUTLINE sections, with a raster section, state commands and a
// snapshot-carrying line between them, and some cubic sides: enough sub-paths that the tabbing is
// split across threads.
Ops many_squares(std::uint64_t seed) {
    Lcg next{seed};
    Ops o;
    for (int section = 0; section < 4; ++section) {
        EXPECT_TRUE(o.ops_section_start(SectionType::VECTOR_OUTLINE, "w", std::nullopt).has_value());
        for (int k = 0; k < 300; ++k) {
            // Twenty columns make 15 rows per section, and a section starts 16 rows after the one
            // before, so squares of different sections do not overlap. clips_on_squares repeats
            // this layout and must be changed together with it.
            const double x = (k % 20) * 2.0, y = (k / 20 + 16 * section) * 2.0;
            o.move_to(x, y, 0);
            o.line_to(x + 1, y, 0);
            if (next(5) == 0) o.set_power(0.5);
            o.line_to(x + 1, y + 1, 0);
            if (next(4) == 0) o.bezier_to({x + 0.5, y + 1.5, 0}, {x, y + 1.5, 0}, {x, y + 1, 0});
            else o.line_to(x, y + 1, 0);
            o.line_to(x, y, 0);
        }
        EXPECT_TRUE(o.ops_section_end(SectionType::VECTOR_OUTLINE, std::nullopt).has_value());
        o.set_power(0.25);
        // Lies after the section's end marker and is therefore not tabbed. After the last section
        // it is also the final move of the list, which is why tests expect the tracked point at
        // (-5, 0).
        o.move_to(-5, 0, 0);
        o.line_to(-5, 1, 0);
    }
    return o;
}

std::vector<TabClip> clips_on_squares(std::uint64_t seed, int count) {
    std::vector<TabClip> out;
    for (int k = 0; k < count; ++k) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        // 1200 is the four sections times 300 squares built by many_squares. The step repeats Lcg
        // by hand because the offset below needs other bits of the same state.
        const int square = static_cast<int>((seed >> 33) % 1200);
        // Turns the square's number into section, row and column. Number 725 is section 2 with
        // remainder 125, so column 5 and row 6, which gives x = 10 and y = (6 + 32) × 2 = 76.
        const double x = (square % 300 % 20) * 2.0, y = (square % 300 / 20 + 16 * (square / 300)) * 2.0;
        // Places the centre 0.05 below the bottom side, at a quarter, half or three quarters of
        // its length. The reach of 0.4 is less than the distance to other squares, so the clip
        // belongs to the square that was drawn.
        out.push_back({x + 0.25 + (seed >> 20) % 3 * 0.25, y - 0.05, 0.2});
    }
    return out;
}

// Each sub-path alone, in order: copied, or replaced by `form` with its assigned clips.
Ops tabbed_one_by_one(const Ops& o, std::span<const TabClip> clips, const TabbedForm& form) {
    const auto ranges = container::structure::iter_section_ranges(o);
    const ClipAssignment assigned = assign_clips_to_subpaths(o, ranges, clips);
    Ops out;
    for (std::size_t r = 0; r < ranges.size(); ++r) {
        // Start markers go out before the content and end markers after it, in two passes over the
        // same index list. A single pass would put both on one side of the content.
        for (std::size_t m : ranges[r].marker_indices)
            if (std::get<Marker>(o[m].category).kind == MarkerKind::OpsSectionStart) (void)out.copy_command_from(o, m);
        const Ops content = *o.sub_ops(ranges[r].content_indices);
        if (ranges[r].section_type != SectionType::VECTOR_OUTLINE) {
            out.extend(content);
        } else {
            const auto subs = container::structure::subpath_indices(content);
            for (std::size_t s = 0; s < subs.size(); ++s) {
                const Ops sub = *content.sub_ops(subs[s]);
                // An absent key means that the sub-path has no clips and is copied as it is.
                // Calling the form with an empty span instead could still alter it, for example by
                // dropping commands without length.
                const auto it = assigned.find(SubpathKey{r, s});
                out.extend(it == assigned.end() ? sub : form(sub, it->second));
            }
        }
        for (std::size_t m : ranges[r].marker_indices)
            if (std::get<Marker>(o[m].category).kind == MarkerKind::OpsSectionEnd) (void)out.copy_command_from(o, m);
    }
    return out;
}

}  // namespace

TEST(TabRebuild, ManySubpathsComeOutAsTabbingEachAloneInOrder) {
    const Ops base = many_squares(5);
    const auto clips = clips_on_squares(11, 400);
    // The forms capture nothing, so they can be called from several threads at once. One gives
    // gaps, the other power switches, which lengthen sub-paths by different amounts.
    const TabbedForm forms[] = {
        [](const Ops& sub, std::span<const TabClip> c) { return polyline_tab_gaps(sub, c); },
        [](const Ops& sub, std::span<const TabClip> c) {
            return insert_power_commands_curve_aware(sub, c, 0.2, 0.8);
        },
    };
    for (const TabbedForm& form : forms) {
        Ops got = base;
        rebuild_with_tabs(got, clips, form);
        const Ops want = tabbed_one_by_one(base, clips, form);
        // Makes sure that tabs were really inserted; two unchanged lists would pass the comparison
        // below without showing anything.
        ASSERT_NE(got.size(), base.size());
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << i;
        EXPECT_EQ(got.last_move_to(), (Point3{-5, 0, 0}));
    }
}

TEST(TabAssignment, ClipsSearchedOnThePoolAsOneThread) {
    // Clips on and between the squares, several to a square, some out of reach: the same sub-paths and
    // the same clip order within each as one thread.
    const Ops base = many_squares(3);
    const auto ranges = container::structure::iter_section_ranges(base);
    std::vector<TabClip> clips = clips_on_squares(13, 1500);
    // Adds centres along a slanted line through the field, with widths of 0.05, 0.55 and 1.05, so
    // some fall between squares and some reach none.
    for (int k = 0; k < 300; ++k) clips.push_back({k * 0.37 - 3.0, k * 0.91 - 5.0, 0.05 + (k % 3) * 0.5});
    const ClipAssignment pooled = assign_clips_to_subpaths(base, ranges, clips);
    ClipAssignment serial;
    {
        // Limits the library to one thread while the object lives. The surrounding block ends its
        // life before the comparison, so the limit does not leak into later work.
        tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        serial = assign_clips_to_subpaths(base, ranges, clips);
    }
    // More than 500 sub-paths with clips shows that the pooled search had real work whose order
    // could go wrong.
    EXPECT_GT(pooled.size(), 500u);
    EXPECT_EQ(pooled, serial);
}

TEST(TabRebuild, ClipsThatReachNothingKeepTheCommandsAndApplyTheLastMoveRule) {
    Ops o = many_squares(7);
    const Ops before = o;
    // A point that matches no command. The rewrite must replace it with the end of the last move
    // in the list, (-5, 0), even though the commands stay as they were.
    o.set_last_move_to({100, 100, 0});
    const TabbedForm never = [](const Ops&, std::span<const TabClip>) -> Ops {
        ADD_FAILURE() << "no sub-path should be tabbed";
        return {};
    };
    rebuild_with_tabs(o, std::vector<TabClip>{{500, 500, 1}}, never);
    ASSERT_EQ(o.size(), before.size());
    for (std::size_t i = 0; i < o.size(); ++i) ASSERT_EQ(o[i], before[i]) << i;
    EXPECT_EQ(o.last_move_to(), (Point3{-5, 0, 0}));
}

namespace {

// Enough sub-paths that the rebuilt output spans many fill chunks, with every kind of command the
// rewrite must carry: arcs, cubics, quadratics, zero-length lines, state commands, extra axes, NaN
// coordinates, a raster section, commands outside any section and empty sections.
constexpr int k_hostile_squares = 1400;

ExtraAxes a_value(double value) {
    const AxisValue v{Axis::A, value};
    return make_extra_axes(std::span<const AxisValue>(&v, 1));
}

Ops hostile_many(std::uint64_t seed, bool preloaded) {
    Lcg next{seed};
    Ops o;
    o.set_power(0.9);
    o.move_to(-9, -9, 0);
    o.line_to(-9, -8, 0);  // outside any section
    for (int section = 0; section < 12; ++section) {
        // Sections 4 and 9 become raster sections, whose content has to pass through untouched
        // even when clips lie on it.
        const SectionType type = section % 5 == 4 ? SectionType::RASTER_FILL : SectionType::VECTOR_OUTLINE;
        const auto mode = type == SectionType::RASTER_FILL ? std::optional(RasterMode::CONSTANT_POWER) : std::nullopt;
        EXPECT_TRUE(o.ops_section_start(type, "w", mode).has_value());
        // Section 7 gets no squares, so its start and end markers follow each other directly.
        for (int k = 0; k < (section == 7 ? 0 : k_hostile_squares); ++k) {
            // Thirty columns give 47 rows, the last one partly filled, and sections are 48 rows
            // apart. For section 2, square 95 has column 5 and row 3, so x = 10 and y = (3 + 96) ×
            // 2 = 198. hostile_clips uses the same formula.
            const double x = (k % 30) * 2.0, y = (k / 30 + 48 * section) * 2.0;
            o.move_to(x, y, 0);
            o.line_to(x + 1, y, 0, next(6) == 0 ? a_value(k * 0.5) : ExtraAxes{});
            if (next(7) == 0) o.line_to(x + 1, y, 0);  // zero length
            if (next(5) == 0) o.set_power(0.1 * next(10));
            switch (next(6)) {
                // The centre is half a unit above the start, so this is a half circle that
                // replaces the right side. The other cases replace the same side and end at the
                // same corner, which lets the lines after the switch stay common.
                case 0: o.arc_to(x + 1, y + 1, 0, 0.5, false, 0); break;
                case 1: o.bezier_to({x + 1.5, y + 0.3, 0}, {x + 1.5, y + 0.7, 0}, {x + 1, y + 1, 0}); break;
                case 2: o.quadratic_bezier_to({x + 1.4, y + 0.5, 0}, {x + 1, y + 1, 0}); break;
                // NaN appears at square 99 alone, and there just when this case is drawn. The
                // default covers the draws 4 and 5.
                case 3: o.line_to(k == 99 ? std::nan("") : x + 1, y + 1, 0); break;
                default: o.line_to(x + 1, y + 1, 0);
            }
            o.line_to(x, y + 1, 0);
            if (next(3) != 0) o.line_to(x, y, 0);  // closed, else open
        }
        EXPECT_TRUE(o.ops_section_end(type, mode).has_value());
        o.set_power(0.25);
    }
    // Runs last, when the list is complete. The parameterised test below builds the list with and
    // without this step.
    if (preloaded) o.preload_state();
    return o;
}

// Clips on vertices, on sides, beside the squares, wide enough to span two of them, out of reach and
// not usable.
std::vector<TabClip> hostile_clips(std::uint64_t seed) {
    Lcg next{seed};
    std::vector<TabClip> out;
    for (int k = 0; k < 3000; ++k) {
        const int square = next(k_hostile_squares), section = next(12);
        // Must match the layout in hostile_many. Sections 4, 7 and 9 can be drawn as well, which
        // places some clips on raster content or on an empty section.
        const double x = (square % 30) * 2.0, y = (square / 30 + 48 * section) * 2.0;
        switch (next(6)) {
            case 0: out.push_back({x + 1, y + 1, 0.3}); break;             // a vertex
            case 1: out.push_back({x + 1.5, y + 0.5, 2.5}); break;         // spans to the next square
            case 2: out.push_back({x + 0.5, y - 0.02, 0.2}); break;        // a side
            case 3: out.push_back({x + 0.5 + next(4) * 0.1, y + 1.3, 0.4}); break;
            // The corner is about 0.71 away and the reach 0.2, so these clips are not assigned to
            // the square.
            case 4: out.push_back({x - 0.5, y - 0.5, 0.1}); break;          // out of reach
            default: out.push_back({x, y, next(2) ? -1.0 : std::nan("")});  // not usable
        }
    }
    return out;
}

// Equal commands, their end points bit for bit (a NaN end equals only the same NaN).
bool same_command(OpNode a, OpNode b) {
    const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
    if (bits(a.end.x) != bits(b.end.x) || bits(a.end.y) != bits(b.end.y) || bits(a.end.z) != bits(b.end.z)) return false;
    // The ends have already been compared by their bits, and a == on NaN would report a
    // difference. Clearing both lets the comparison below cover the remaining fields. The
    // parameters are copies, so the caller's commands stay as they are.
    a.end = b.end = Point3{};
    return a == b;
}

void expect_same_ops(const Ops& got, const Ops& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_TRUE(same_command(got[i], want[i])) << i;
    // The tracked point is kept beside the commands, so equal commands do not prove that it is
    // equal too.
    EXPECT_EQ(got.last_move_to(), want.last_move_to());
}

}  // namespace

class TabRebuildChunks : public ::testing::TestWithParam<bool> {};

TEST_P(TabRebuildChunks, PooledFillIsTabbingEachAloneOnThePoolAndOnOneThread) {
    // The output is filled in fixed chunks of records: each chunk must start at its own record of the
    // right piece, whatever the pieces' sizes and however the chunks fall across them.
    const Ops base = hostile_many(31, GetParam());
    // 4 × 16,384 = 65,536 commands, enough for several fill chunks. If the generator is made
    // smaller, this fails instead of letting the test quietly lose its point.
    ASSERT_GT(base.size(), 4u * (std::size_t{1} << 14));
    const auto clips = hostile_clips(17);
    const TabbedForm forms[] = {
        [](const Ops& sub, std::span<const TabClip> c) {
            return has_curves(sub) ? curve_tab_gaps(sub, c) : polyline_tab_gaps(sub, c);
        },
        [](const Ops& sub, std::span<const TabClip> c) { return insert_power_commands_curve_aware(sub, c, 0.2, 0.8); },
    };
    for (const TabbedForm& form : forms) {
        Ops want = tabbed_one_by_one(base, clips, form);
        // The reference is put together with extend, so its tracked point is set here explicitly
        // to the rule that the rewrite follows. Later moves overwrite earlier ones, and the last
        // one remains.
        for (const OpNode& n : want.commands())
            if (n.tag() == OpTag::MoveTo) want.set_last_move_to(n.end);  // the last MoveTo's end
        Ops pooled = base;
        rebuild_with_tabs(pooled, clips, form);
        Ops serial = base;
        {
            // The same rewrite on a single thread, within a block of its own so that the limit is
            // gone before the next form runs on the pool.
            tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
            rebuild_with_tabs(serial, clips, form);
        }
        ASSERT_NE(pooled.size(), base.size());
        expect_same_ops(pooled, want);
        expect_same_ops(serial, want);
    }
    // The public entry must choose between the curved and the straight branch per sub-path exactly
    // as the first form does with has_curves.
    Ops gaps = base, by_form = base;
    apply_tab_gaps(gaps, clips);
    rebuild_with_tabs(by_form, clips, forms[0]);
    expect_same_ops(gaps, by_form);
}

// Runs the test twice, with false and with true, for lists without and with the preload step.
INSTANTIATE_TEST_SUITE_P(Snapshots, TabRebuildChunks, ::testing::Bool());

TEST(TabSectionRanges, AsIterSectionRangesOnThePoolAndOnOneThread) {
    // Markers on and beside the scan's chunk boundaries, unmatched starts and ends, empty sections,
    // content before the first and after the last marker, and sections of one type or the other.
    constexpr std::size_t chunk = std::size_t{1} << 15;
    // Values next to multiples of 32,768 put markers on the last command of a chunk, on the first
    // one of the next, or just beside it. That is where a scan done in chunks could lose a section
    // or report it twice.
    const std::vector<std::size_t> wanted_starts = {0, 5, 6, chunk - 1, chunk, 2 * chunk + 1, 3 * chunk - 2};
    const std::vector<std::size_t> wanted_ends = {7, 8, chunk + 1, 2 * chunk, 2 * chunk + 2, 3 * chunk + 5};
    Lcg next{5};
    const auto build = [&](bool leading_content) {
        Ops o;
        const std::size_t n = 4 * chunk + 3;
        // Leading content skips the start at 0 and shifts the rest down by one: the command for i
        // = 32,768 lands at index 32,767, now the last of its chunk. The two builds thus test the
        // same markers on different sides of a boundary.
        for (std::size_t i = leading_content ? 1 : 0; i < n; ++i) {
            const bool start = std::find(wanted_starts.begin(), wanted_starts.end(), i) != wanted_starts.end();
            const bool end = std::find(wanted_ends.begin(), wanted_ends.end(), i) != wanted_ends.end();
            // The type follows the parity of i, so ends need not fit the open section. The start
            // at 6 is a vector one, while the end at 7 is a raster one and does not match it.
            const SectionType type = i % 2 ? SectionType::RASTER_FILL : SectionType::VECTOR_OUTLINE;
            const auto mode = type == SectionType::RASTER_FILL ? std::optional(RasterMode::DITHER) : std::nullopt;
            if (start) EXPECT_TRUE(o.ops_section_start(type, "w", mode).has_value());
            else if (end) EXPECT_TRUE(o.ops_section_end(type, mode).has_value());
            else if (next(9) == 0) o.set_power(0.5);
            else o.line_to(static_cast<double>(i), 0, 0);
        }
        return o;
    };
    for (const bool leading : {false, true}) {
        const Ops o = build(leading);
        const auto want = container::structure::iter_section_ranges(o);
        // Requires a varied set of ranges, so that the comparison is not made on one or two
        // trivial ones.
        ASSERT_GT(want.size(), 8u);
        EXPECT_EQ(tab_section_ranges(o), want);
        // Lives until the end of this pass of the loop. The check above therefore runs on the pool
        // for both builds, and the one below on a single thread.
        tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        EXPECT_EQ(tab_section_ranges(o), want);
    }
    EXPECT_EQ(tab_section_ranges(Ops{}), container::structure::iter_section_ranges(Ops{}));
}

}  // namespace test_ops_tabs
