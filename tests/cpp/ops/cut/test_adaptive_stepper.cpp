// The sample walk, the wall-hug tracker, the cut-direction reading, the valid-area test and the stepper's
// exit reasons.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <vector>

#include "ops/assembly/adaptive/spec.hpp"
#include "ops/assembly/adaptive/tool.hpp"
#include "geo/shape/polygon/measures.hpp"
#include "ops/cut/heading_index.hpp"
#include "ops/cut/search.hpp"
#include "ops/cut/stepper.hpp"
#include "ops/cut/valid_area.hpp"

namespace test_adaptive_stepper {

namespace {

using kelvane::geo::Point2;
using kelvane::geo::Point3;
using kelvane::geo::Polygon;
namespace cut = kelvane::ops::cut;
namespace adaptive = kelvane::ops::assembly::adaptive;
using kelvane::ops::ToolPose;
using kelvane::ops::part::ClearedArea;

// One sample as the walk hands it to its callback: the position and the angle that came with it.
struct Visit {
    Point2 p;
    double angle;
};

// Every sample of a whole walk.
std::vector<Visit> walk(const Polygon& poly, std::size_t start, bool forward, bool skip_start, double spacing,
                        double fraction) {
    // The callback records the sample and returns nullopt, which tells the walk to go on, so the
    // whole sequence is collected. A walk that fails is reported here, and the caller still gets
    // whatever was seen up to then.
    std::vector<Visit> seen;
    auto r = cut::walk_polygon_samples(
        poly, start, forward, skip_start,
        [&](Point2 p, double a) -> std::optional<int> {
            seen.push_back({p, a});
            return std::nullopt;
        },
        spacing, fraction);
    EXPECT_TRUE(r.has_value());
    return seen;
}

// Counter-clockwise with an implied closing edge from (0, 1) back to (0, 0), so the forward edge
// angles are 0, pi/2, pi and -pi/2.
const Polygon k_unit_square{{0, 0}, {1, 0}, {1, 1}, {0, 1}};

TEST(WalkPolygonSamples, SamplesEdgesBeforeTheirVertex) {
    // An edge of length 1 at spacing 0.3 needs four parts, since three would be longer than 0.3,
    // which puts the inner samples at 0.25, 0.5 and 0.75. The vertex an edge starts from comes
    // after that edge's samples, so (0, 0) is fourth.
    const auto seen = walk(k_unit_square, 0, true, false, 0.3, 0.0);
    ASSERT_EQ(seen.size(), 16u);  // three samples and the vertex per edge
    const Point2 want[] = {{0.25, 0}, {0.5, 0}, {0.75, 0}, {0, 0}, {1, 0.25}};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_DOUBLE_EQ(seen[i].p.x, want[i].x) << i;
        EXPECT_DOUBLE_EQ(seen[i].p.y, want[i].y) << i;
    }
    // A vertex carries the angle of the edge leaving it in walk direction; sample 4 already lies
    // on the right-hand edge and points up.
    EXPECT_EQ(seen[3].angle, 0.0);
    EXPECT_DOUBLE_EQ(seen[4].angle, M_PI / 2);
    // Spacings that add nothing between vertices: zero, negative, NaN, and those at least as long
    // as the edge. The four vertices remain.
    for (const double spacing : {0.0, 1.0, 2.0, -1.0, std::nan("")}) EXPECT_EQ(walk(k_unit_square, 0, true, false, spacing, 0).size(), 4u);
}

TEST(WalkPolygonSamples, DirectionStartAndStop) {
    // Backward from vertex 1 with the start skipped, the walk visits vertices 0, 3 and 2.
    auto seen = walk(k_unit_square, 1, false, true, 0.0, 0.0);
    ASSERT_EQ(seen.size(), 3u);  // the start vertex skipped
    EXPECT_EQ(seen[0].p, (Point2{0, 0}));
    EXPECT_DOUBLE_EQ(seen[0].angle, M_PI / 2);  // towards (0, 1), the next vertex backward
    EXPECT_EQ(seen[2].p, (Point2{1, 1}));
    // A fraction above 0 adds a point that far along the start edge, reported first: half of (0,
    // 0) to (1, 0) is (0.5, 0). With the four vertices that makes five samples.
    seen = walk(k_unit_square, 0, true, false, 0.0, 0.5);
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].p, (Point2{0.5, 0}));
    // The first result ends the walk.
    int calls = 0;
    auto r = cut::walk_polygon_samples(
        k_unit_square, 0, true, false,
        [&](Point2 p, double) -> std::optional<Point2> {
            ++calls;
            return p.x == 1 && p.y == 0 ? std::optional(p) : std::nullopt;
        },
        0.0, 0.0);
    // Two layers are checked: the outer result says the walk did not fail, the inner optional that
    // the callback returned a value. Two calls suffice because (1, 0) is the second vertex
    // visited.
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(calls, 2);
    // Two vertices make no polygon: the walk succeeds but yields no samples, not even the start
    // point asked for by the fraction.
    EXPECT_TRUE(walk(Polygon{{0, 0}, {1, 0}}, 0, true, false, 0.1, 0.5).empty());
}

TEST(WalkPolygonSamples, ShortEdgeTakesTheIncomingAngle) {
    const Polygon p{{0, 0}, {1, 0}, {1, 0}, {0, 1}};
    const auto seen = walk(p, 0, true, false, 0.0, 0.0);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[1].angle, 0.0);  // the zero-length edge after vertex 1: the angle from vertex 0
}

TEST(WalkPolygonSamples, StartIndexOutOfRange) {
    // Index 4 is refused here because a point on the start edge is wanted: the fraction is above 0
    // and the start is not skipped. The two calls at the end drop one condition each and wrap
    // instead.
    auto r = cut::walk_polygon_samples(k_unit_square, 4, true, false, [](Point2, double) { return std::optional<int>{}; },
                                       0.0, 0.5);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), kelvane::ErrorKind::InternalError);
    EXPECT_EQ(r.error().message(), "internal error: walk start index 4 out of range for a polygon of 4 vertices");
    // Without the start sample the index wraps.
    EXPECT_EQ(walk(k_unit_square, 5, true, true, 0.0, 0.5).size(), 3u);
    // With fraction 0 there is no extra start point to place, so index 4 wraps to 0 and the four
    // vertices are visited.
    EXPECT_EQ(walk(k_unit_square, 4, true, false, 0.0, 0.0).size(), 4u);
}

TEST(WalkPolygonSamples, HugeCountsStopAtTheCap) {
    // A spacing of 1e-300 asks for about 1e300 samples per edge, more than an integer count can
    // hold, so the cap has to apply before the number is used. Skipping the start vertex leaves
    // two edges of the triangle, hence twice the cap.
    const auto seen = walk(Polygon{{0, 0}, {1, 0}, {0, 1}}, 0, true, true, 1e-300, 0.0);
    EXPECT_EQ(seen.size(), 2 * cut::k_max_edge_samples);
}

// ---- wall-hug tracker ---------------------------------------------------------------------------

const std::vector<Polygon> k_wall{{{0, 0}, {100, 0}, {100, 100}, {0, 100}}};  // distance = y near the bottom

// One step of a scripted walk: the y to move to, then the state expected after it, namely whether
// the tracker is active, how many poses the current segment holds and whether a candidate is
// pending.
struct Move {
    double y;
    bool active;
    std::size_t recorded;
    bool pending;
};

void play(adaptive::WallHugTracker& t, std::initializer_list<Move> moves, double threshold = 3.0) {
    // x advances before the step, so the first pose of each call lies at x = 51, the second at 52.
    // A second call on the same tracker starts at 51 again, which is why equal points turn up in
    // different segments below.
    double x = 50;
    for (const Move& m : moves) {
        t.on_step({x += 1, m.y, -1}, k_wall, 0.5, threshold);
        EXPECT_EQ(t.active, m.active) << m.y;
        EXPECT_EQ(t.segments.current.size(), m.recorded) << m.y;
        EXPECT_EQ(t.pending.has_value(), m.pending) << m.y;
    }
}

TEST(WallHugTracker, ApproachAndLeave) {
    adaptive::WallHugTracker t;
    // A fresh tracker already has its current segment, which is counted although it is empty.
    EXPECT_EQ(t.segment_counts_ref(), std::vector<std::uint32_t>{0});
    // Distance 10 is beyond the threshold of 3; 2.5 becomes the candidate and the closer 1.5
    // replaces it. A rise of just 2e-9 ends the approach, and the pose recorded is the candidate
    // at 1.5, not the pose that revealed the rise.
    play(t, {{10, false, 0, false}, {2.5, true, 0, true}, {1.5, true, 0, true}, {1.5 + 2e-9, false, 1, false}});
    EXPECT_EQ(t.segments.current[0].pos.y, 1.5);
    EXPECT_EQ(t.segments.current[0].heading, 0.5);
    EXPECT_EQ(t.segments.current[0].pos.z, -1);
    // A stretch that ends by leaving the threshold records its candidate.
    play(t, {{2.0, true, 1, true}, {5.0, false, 2, false}});
}

TEST(WallHugTracker, ThresholdIsExclusive) {
    adaptive::WallHugTracker t;
    // A pose at 3.0 + 1e-9 is refused, while the next one at exactly the threshold activates the
    // tracker.
    t.on_step({50, 3.0 + 1e-9, 0}, k_wall, 0, 3.0);
    EXPECT_FALSE(t.active);
    t.on_step({50, 3.0, 0}, k_wall, 0, 3.0);
    EXPECT_TRUE(t.active);
}

TEST(WallHugTracker, ParallelRunAppendsEveryFourthStep) {
    adaptive::WallHugTracker t;
    // The first step sets the candidate and the following ones find the distance unchanged. The
    // fourth unchanged step, the fifth of the run, appends a pose and restarts the count, so the
    // next append comes at the ninth.
    play(t, {{1.0, true, 0, true}, {1.0, true, 0, true}, {1.0, true, 0, true}, {1.0, true, 0, true},
             {1.0, true, 1, true}, {1.0, true, 1, true}, {1.0, true, 1, true}, {1.0, true, 1, true},
             {1.0, true, 2, true}});
    // Zero because the ninth step has just appended and reset the counter.
    EXPECT_EQ(t.stall_count, 0u);
    EXPECT_EQ(t.pending->pose.pos.x, 51);  // the candidate stays the first pose of the run
}

TEST(WallHugTracker, SegmentsBreakAndPrune) {
    adaptive::WallHugTracker t;
    // Two separate stretches in one segment: the candidates at x = 51 and x = 53 are recorded when
    // the following step leaves the threshold.
    play(t, {{1.0, true, 0, true}, {5.0, false, 1, false}, {2.0, true, 1, true}, {6.0, false, 2, false}});
    t.break_segment();
    // The count of the current segment comes first, then those of the closed segments in the order
    // they were closed: nothing current, two poses closed.
    EXPECT_EQ(t.segment_counts_ref(), (std::vector<std::uint32_t>{0, 2}));
    play(t, {{1.0, true, 0, true}, {9.0, false, 1, false}});
    t.break_segment();
    // This pose becomes a candidate but no later step confirms it, so it is still unrecorded when
    // the segment is broken.
    t.on_step({80, 1.0, 0}, k_wall, 0, 3.0);
    EXPECT_TRUE(t.active);
    t.break_segment();  // drops the pending candidate, closes nothing empty
    EXPECT_FALSE(t.active || t.pending);
    EXPECT_EQ(t.segment_counts_ref(), (std::vector<std::uint32_t>{0, 2, 1}));
    const auto ref = t.segments.wall_hug_ref();
    ASSERT_EQ(ref.size(), 3u);
    // The first and last entries are the same point from different segments; equal points are not
    // merged.
    EXPECT_EQ(ref[0], (Point2{51, 1.0}));
    EXPECT_EQ(ref[1], (Point2{53, 2.0}));
    EXPECT_EQ(ref[2], (Point2{51, 1.0}));
    EXPECT_EQ(t.segments.ordered_points().size(), 3u);
    // The current segment is never pruned; closed ones left empty are dropped in order.
    t.segments.current.push_back(ToolPose{{51, 1, 0}, 0});
    // Radius 0 removes poses lying exactly on the point. Both closed segments hold one at (51, 1):
    // the first keeps its pose at x = 53, the second becomes empty and is dropped. The identical
    // pose in the current segment stays, giving counts 1 and 1.
    t.prune({51, 1}, 0.0);
    EXPECT_EQ(t.segment_counts_ref(), (std::vector<std::uint32_t>{1, 1}));
    EXPECT_EQ(t.segments.closed[0][0].pos.x, 53);
    t.prune({53, 2.5}, 0.5);  // the squared distance equals the squared radius
    // The remaining count is that of the current segment; the closed one lost its last pose and
    // went with it.
    EXPECT_EQ(t.segment_counts_ref(), (std::vector<std::uint32_t>{1}));
}

TEST(WallHugTracker, NoPolygonsIsFarFromEverything) {
    adaptive::WallHugTracker t;
    // With no wall the distance has to exceed even a threshold of 1e300, so an empty polygon list
    // must not read as distance 0.
    t.on_step({0, 0, 0}, {}, 0, 1e300);
    EXPECT_FALSE(t.active);
}

// ---- cut direction, valid area ------------------------------------------------------------------

TEST(CutDirection, OnlyCwInAnyCaseIsClockwise) {
    using adaptive::CutDirection;
    for (const char* t : {"cw", "CW", "Cw", "cW"}) EXPECT_EQ(adaptive::parse_cut_direction(t), CutDirection::Clockwise) << t;
    // Case is ignored but nothing is trimmed or abbreviated, and unknown text is no error: it
    // falls to counter-clockwise, the word "clockwise" included.
    for (const char* t : {"ccw", "CCW", "", "clockwise", "cw ", " cw", "c"})
        EXPECT_EQ(adaptive::parse_cut_direction(t), CutDirection::CounterClockwise) << t;
}

TEST(ValidArea, PreparedRingsAnswerAsThePlainTest) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1.2, 1.2);
    std::vector<Polygon> rings;
    Polygon star;
    for (int i = 0; i < 40; ++i) {
        // Radii alternate between 0.45 and 1, which gives a concave outline whose edges a line may
        // cross many times. Vertex 0 lies at (0.45, 0).
        const double a = 2 * M_PI * i / 40, r = i % 2 ? 1.0 : 0.45;
        star.push_back({r * std::cos(a), r * std::sin(a)});
    }
    rings.push_back(star);
    rings.push_back({{-0.2, -0.2}, {-0.2, 0.2}, {0.2, 0.2}, {0.2, -0.2}});  // a clockwise hole
    rings.push_back({{0.3, 0.3}, {0.5, 0.5}});                            // ignored
    const cut::ValidArea plain(rings), prepared(rings, true);
    int inside = 0;
    for (int i = 0; i < 20000; ++i) {
        Point2 p{u(rng), u(rng)};
        if (i % 4 == 0) p = star[i % star.size()];  // vertices and edge points: the boundary
        // Probes on the line of the hole's right edge. y runs to 0.24 either way while the edge
        // ends at 0.2, so some fall just past its corners.
        if (i % 4 == 1) p = {0.2, u(rng) * 0.2};
        const bool in = plain.contains(p);
        ASSERT_EQ(prepared.contains(p), in) << p.x << " " << p.y;
        ASSERT_EQ(cut::point_in_valid_area(p, rings), in);
        inside += in;
    }
    // Keeps the comparison from passing merely because every probe was outside.
    EXPECT_GT(inside, 2000);
    // The two boundaries are treated differently: a point on the outer ring is in the area, a
    // point on a hole's ring is not.
    EXPECT_TRUE(plain.contains(star[0]));
    EXPECT_FALSE(plain.contains({0.2, 0.0}));  // the hole's boundary belongs to the hole
}

// Within d of the area: inside it, or no farther than d from its boundary, the nearest-edge scan's distance
// (the rings neither overlap nor cross), on the plain rings and on the prepared ones with their grid.
TEST(ValidArea, WithinADistanceAnswersAsTheNearestEdgeScan) {
    std::vector<Polygon> rings{{{0, 0}, {30, 0}, {30, 20}, {0, 20}}};
    // Eight holes of radius 1.5, centred 7 apart in x and 10 in y. The narrowest gap, 2.5 between
    // the last column and the right wall, is far wider than the largest distance tested, and no
    // rings touch, as the nearest-edge expectation requires.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 2; ++j) {
            Polygon hole;  // clockwise: a grown island
            for (int k = 0; k < 48; ++k) {
                const double a = -2 * M_PI * k / 48;
                hole.push_back({5 + 7 * i + 1.5 * std::cos(a), 5 + 10 * j + 1.5 * std::sin(a)});
            }
            rings.push_back(hole);
        }
    const cut::ValidArea plain(rings), prepared(rings, true);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> ux(-1, 31), uy(-1, 21);
    int near = 0;
    for (int i = 0; i < 20000; ++i) {
        const Point2 p{ux(rng), uy(rng)};
        for (const double d : {0.0, 0.006, 0.05, 0.5}) {
            const auto c = kelvane::geo::shape::polygon::get_polygons_closest_point(rings, p.x, p.y);
            // Squared values are compared, and equality counts as within. At d = 0 this adds just
            // the boundary points that contains() refuses, such as those on a hole's edge.
            const bool in = plain.contains(p), want = in || c->distance_sq <= d * d;
            near += want && !in;
            ASSERT_EQ(plain.within(p, d), want) << p.x << " " << p.y << " " << d;
            ASSERT_EQ(prepared.within(p, d), want) << p.x << " " << p.y << " " << d;
        }
    }
    // Counts the probes outside the area but within d, where the distance and not the containment
    // test decides.
    EXPECT_GT(near, 500);
}

// ---- stepper exit reasons -----------------------------------------------------------------------

ClearedArea half_plane_below() { return ClearedArea::with_fragments(std::vector<Polygon>{{{-50, -50}, {50, -50}, {50, 0}, {-50, 0}}}); }

// Lies inside the extent of 50 used by the cleared areas, so the one cleared edge a step can meet
// in the half-plane case is y = 0.
const std::vector<Polygon> k_box{{{-40, -40}, {40, -40}, {40, 40}, {-40, 40}}};

cut::StepOutcome run(const ClearedArea& c, cut::StepperOptions o, Point2 pos) {
    // The options are a copy, so the caller's keep their own valid area. The prepared area is
    // built from the same rings, which keeps the two descriptions in agreement.
    o.valid_area = k_box;
    const cut::ValidArea valid(o.valid_area, true);
    auto r = cut::step_traced(c, o, valid, pos, 0.0, 0.0);
    EXPECT_TRUE(r.has_value());
    return r.value_or(cut::StepOutcome{});
}

TEST(Stepper, ExitReasons) {
    const ClearedArea below = half_plane_below();
    // At y = -1.5 a tool of radius 3 reaches 1.5 past the cleared edge at y = 0. The target is
    // computed for that same 1.5, so going straight along the edge already meets it and the search
    // converges.
    const double tau = cut::target_area_per_distance(3, 1.5, 0.6);
    cut::StepperOptions o{.target_area_pd = tau, .step_length = 0.6, .radius = 3, .max_deflection = 0.5};
    auto out = run(below, o, {0, -1.5});
    EXPECT_EQ(out.exit, cut::ExitReason::Converged);
    EXPECT_EQ(out.result.status, cut::StepStatus::Ok);
    // The uncut material lies at y > 0, to the left of a step along +x. Restricting the step to
    // the other side leaves no acceptable trial, and the status turns to LostEngagement.
    o.dir_sign = -1;
    out = run(below, o, {0, -1.5});
    EXPECT_EQ(cut::exit_reason_label(out.exit), "wrong_side_only");
    EXPECT_EQ(out.result.iters, 3u);
    EXPECT_EQ(out.result.status, cut::StepStatus::LostEngagement);
    // The side restriction is lifted again, but a deflection of 0 leaves no angle to turn to, and
    // three times the target cannot be met going straight.
    o.dir_sign = 0;
    o.max_deflection = 0;
    o.target_area_pd = 3 * tau;
    out = run(below, o, {0, -1.5});
    EXPECT_EQ(cut::exit_reason_label(out.exit), "skip_limit");
    // A target no angle reaches within the deflection: the bracket never straddles the root.
    o.max_deflection = 0.5;
    out = run(below, o, {0, -1.5});
    // The one-sided bracket creeps towards the bound until its proposal stops moving.
    EXPECT_EQ(cut::exit_reason_label(out.exit), "interp_stuck");
    EXPECT_LT(out.result.iters, 20u);
    // Exit reason and status are separate: a search that stops without converging can still
    // deliver a usable step.
    EXPECT_EQ(out.result.status, cut::StepStatus::Ok);
    // The cleared square surrounds the tool completely, so there is no material within reach in
    // any direction.
    const ClearedArea all = ClearedArea::with_fragments(std::vector<Polygon>{{{-50, -50}, {50, -50}, {50, 50}, {-50, 50}}});
    out = run(all, o, {0, 0});
    EXPECT_EQ(cut::exit_reason_label(out.exit), "lost_engagement");
    EXPECT_EQ(out.result.iters, 4u);
}

TEST(Stepper, PreparedAndPlainValidAreasStepAlike) {
    const ClearedArea below = half_plane_below();
    cut::StepperOptions o{.valid_area = k_box, .target_area_pd = 1.2, .step_length = 0.6, .radius = 3, .max_deflection = 0.6};
    // Sixteen positions, from a tool that reaches 0.1 into the material at y = -2.9 to one that
    // overlaps the cleared side by 0.35 at y = 2.65.
    for (double y = -2.9; y < 2.9; y += 0.37) {
        const auto a = cut::step(below, o, {0, y}, 0.2, 0.05);
        const auto b = cut::step(below, o, cut::ValidArea(k_box, true), {0, y}, 0.2, 0.05);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->next, b->next);
        EXPECT_EQ(a->iters, b->iters);
        EXPECT_EQ(a->status, b->status);
    }
}

TEST(Stepper, RefusesBadParametersBeforeAnyWork) {
    const ClearedArea below = half_plane_below();
    // One parameter is bad per call: the previous one is restored before the next is spoiled, so
    // each refusal has a single cause.
    cut::StepperOptions o{.valid_area = k_box, .target_area_pd = 1.5, .step_length = 0.6, .radius = 3, .max_deflection = -1};
    EXPECT_FALSE(cut::step(below, o, {0, -1.5}, 0, 0));
    o.max_deflection = 0.5;
    o.step_length = 0;
    EXPECT_FALSE(cut::step(below, o, {0, -1.5}, 0, 0));
    o.step_length = 0.6;
    // NaN fails every ordered comparison, so a plain test for radius <= 0 would let it through;
    // the refusal has to cover it as well.
    o.radius = std::nan("");
    EXPECT_FALSE(cut::step(below, o, {0, -1.5}, 0, 0));
}

// A cleared room whose right wall is scalloped: deep inside it a step cuts nothing; within a few steps of
// the wall the best trial may cut nothing while the look-ahead or the scan still finds material (the plain
// step then reports Ok with no cut); near the wall the best trial cuts a little (the weak path decides the
// status) or enough.
ClearedArea scalloped_room() {
    Polygon ring{{-30, -30}};
    // The right wall runs upwards in 61 points, one per unit of y, with x swinging up to 0.15
    // either way. The ring stays counter-clockwise.
    for (int i = 0; i <= 60; ++i) ring.push_back({0.15 * std::sin(1.7 * i), -30.0 + i});
    ring.push_back({-30, 30});
    return ClearedArea::with_fragments(std::vector<Polygon>{ring});
}

// The contract of step_that_cuts: where the plain step cuts, the same result to the bit; where it
// cuts nothing, an empty optional. Where the plain step fails, either the same error or an empty
// optional.
TEST(Stepper, AStepThatMustCutAnswersAsThePlainStep) {
    const ClearedArea room = scalloped_room();
    const cut::ValidArea valid(k_box, true);
    // Cases met: cut with weak engagement, cut with strong engagement, no cut with the plain status Ok (the
    // scan's step), no cut otherwise, a failing scan after a cut, a failing scan with no cut.
    int weak = 0, strong = 0, scanned_no_cut = 0, no_cut = 0, failed_cut = 0, failed_no_cut = 0;
    for (const bool bad_bounds : {false, true}) {
        cut::StepperOptions o{.valid_area = k_box, .target_area_pd = cut::target_area_per_distance(2, 1, 0.6),
                              .step_length = 0.6, .radius = 2, .max_deflection = 0.6, .dir_sign = -1};
        // Reversed bounds leave an empty angle range. They make the scan fail, while steps that
        // settle without the scan still succeed, so both outcomes occur in this half.
        if (bad_bounds) o.angle_min = 0.5, o.angle_max = -0.5;
        // Target area per distance times step length is the area of a full step; below 30 percent
        // of it a cut counts as weak. The value merely sorts cases for the counters and decides no
        // comparison.
        const double lo = 0.3 * o.target_area_pd * o.step_length;
        // x runs from deep inside the room, ten units clear of the wall for a tool of radius 2, to
        // a centre beyond the wall. The NaN prediction checks that both functions treat an
        // unusable guess alike.
        for (double x = -12; x < 3; x += 0.47)
            for (double y = -6; y < 6; y += 1.3)
                for (const double heading : {0.0, 1.5707963267948966, 3.141592653589793, -0.4, 2.5})
                    for (const double predicted : {0.0, 0.3, std::nan("")}) {
                        const Point2 p{x, y};
                        const auto plain = cut::step(room, o, valid, p, heading, predicted);
                        const auto fast = cut::step_that_cuts(room, o, valid, p, heading, predicted);
                        if (!plain) {
                            // The fast step may find that nothing is cut before it reaches the
                            // failing scan, and then answers empty instead of with the error. What
                            // it must not do is report a cut.
                            ASSERT_TRUE(!fast || !*fast) << x << " " << y << " " << heading;
                            if (!fast) {
                                EXPECT_EQ(fast.error().message(), plain.error().message());
                                ++failed_cut;
                            } else {
                                ++failed_no_cut;
                            }
                            continue;
                        }
                        ASSERT_TRUE(fast) << x << " " << y << " " << heading;
                        // Written as a negation so that a NaN area would also count as no cut.
                        if (!(plain->cut_area > 0)) {
                            ASSERT_FALSE(*fast) << x << " " << y << " " << heading;
                            ++(plain->status == cut::StepStatus::Ok ? scanned_no_cut : no_cut);
                            continue;
                        }
                        ASSERT_TRUE(*fast) << x << " " << y << " " << heading;
                        const cut::StepResult& f = **fast;
                        // Comparing bit patterns is stricter than comparing doubles: 0.0 and -0.0
                        // differ, and identical NaNs match.
                        EXPECT_EQ(std::bit_cast<std::uint64_t>(f.next.x), std::bit_cast<std::uint64_t>(plain->next.x));
                        EXPECT_EQ(std::bit_cast<std::uint64_t>(f.next.y), std::bit_cast<std::uint64_t>(plain->next.y));
                        EXPECT_EQ(std::bit_cast<std::uint64_t>(f.heading), std::bit_cast<std::uint64_t>(plain->heading));
                        EXPECT_EQ(std::bit_cast<std::uint64_t>(f.cut_area), std::bit_cast<std::uint64_t>(plain->cut_area));
                        EXPECT_EQ(std::bit_cast<std::uint64_t>(f.iteration_angle),
                                  std::bit_cast<std::uint64_t>(plain->iteration_angle));
                        EXPECT_EQ(f.iters, plain->iters);
                        EXPECT_EQ(f.status, plain->status);
                        ++(plain->cut_area < lo ? weak : strong);
                    }
    }
    // These minimums keep the grid honest: if a change to the room or the options made one of the
    // six cases vanish, its branch above would pass without being run.
    EXPECT_GT(weak, 20);
    EXPECT_GT(strong, 20);
    EXPECT_GT(scanned_no_cut, 20);
    EXPECT_GT(no_cut, 20);
    EXPECT_GT(failed_cut, 5);
    EXPECT_GT(failed_no_cut, 5);
}

}  // namespace

namespace {

// The indexed heading gives get_polygon_heading_at's angle bit for bit: at vertices, on edges, off the
// polygon, and where other edges pass through a vertex (a ring touching itself, repeated vertices).
TEST(HeadingIndex, AnswersAsThePlainWalk) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<Polygon> polys;
    Polygon wavy;
    for (int i = 0; i < 3000; ++i) {
        const double a = 2 * M_PI * i / 3000, r = 10 + 0.5 * std::sin(37 * a);
        // 3000 short edges with 37 waves, the radius swinging between 9.5 and 10.5.
        wavy.push_back({r * std::cos(a), r * std::sin(a)});
    }
    polys.push_back(wavy);
    polys.push_back({{0, 0}, {4, 0}, {4, 4}, {2, 0}, {0, 4}});                  // vertex (2, 0) on an edge
    polys.push_back({{0, 0}, {1, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 1}});          // repeated vertices
    polys.push_back({{0, 0}, {1000, 0}, {1000, 1e-3}, {0.5, 0.5}, {0, 1000}});  // long thin edges
    polys.push_back({{0, 0}, {0, 1}, {1, 1}, {1, 0}});                          // clockwise
    for (const Polygon& p : polys) {
        const cut::HeadingIndex index(p);
        for (std::size_t i = 0; i < p.size(); ++i) {
            const Point2 v = p[i], w = p[(i + 1) % p.size()];
            // For each vertex: the vertex itself, the middle of its outgoing edge, two points
            // barely off it, and a random one up to 1 away in x and y. On a zero-length edge the
            // middle is the vertex again.
            const Point2 probes[] = {v, {0.5 * (v.x + w.x), 0.5 * (v.y + w.y)}, {v.x + 5e-7, v.y}, {v.x + 2e-6, v.y},
                                     {v.x + u(rng), v.y + u(rng)}};
            for (const Point2 q : probes) {
                const double want = kelvane::geo::shape::polygon::get_polygon_heading_at(p, q);
                ASSERT_EQ(std::bit_cast<std::uint64_t>(index.at(q)), std::bit_cast<std::uint64_t>(want))
                    << p.size() << " " << i << " " << q.x << " " << q.y;
            }
        }
    }
    // One vertex is NaN, but the probe lies on the finite first edge. Since NaN never equals
    // itself, the comparison passes only if both give the same real angle.
    const Polygon far{{0, 0}, {1, 0}, {std::nan(""), 1}};
    EXPECT_EQ(cut::HeadingIndex(far).at({0.5, 0}), kelvane::geo::shape::polygon::get_polygon_heading_at(far, {0.5, 0}));
}

}  // namespace

}  // namespace test_adaptive_stepper
