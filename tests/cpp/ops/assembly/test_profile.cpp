// The adaptive profile walk and the inner and outer profiles from the engine side: the commands and
// trace events of a walk, step shortening with its feed changes, the skip, cancellation, the rejected
// numbers, the corner vertices, and the two assemblers with their effect through the face loop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "ops/assembly/profile/assembler.hpp"
#include "ops/assembly/profile/engine.hpp"
#include "ops/assembly/profile/inner.hpp"
#include "ops/assembly/profile/outer.hpp"
#include "ops/assembly/profile/trace_helpers.hpp"
#include "ops/assembly/tracelet.hpp"

namespace test_profile {

namespace asm_ = kelvane::ops::assembly;
using kelvane::geo::Point2;
using kelvane::geo::Point3;
using kelvane::geo::Polygon;
using kelvane::ops::OpNode;
using kelvane::ops::State;
using kelvane::ops::StateCommand;
using kelvane::ops::StateKind;
using kelvane::ops::part::ClearedArea;
using kelvane::ops::part::FaceState;
using kelvane::ops::part::Part;
using kelvane::ops::part::StockRegion;
using kelvane::trace::MetaMap;
using kelvane::trace::MetaValue;

namespace {

// Both heights appear as literals in the expected strings, ",-5" for a point at depth and ",2" for
// one at travel height, so changing either constant means changing those strings too.
constexpr double kZ = -5, kSafe = 2;

// The corners run counter-clockwise from the lower left. The walk tests expect the start at that
// first corner, and the heading check relies on this direction.
Polygon square(double x, double y, double s) { return {{x, y}, {x + s, y}, {x + s, y + s}, {x, y + s}}; }

// Six significant digits hide rounding noise, so a computed 0.15000000000000002 still prints as
// 0.15. Values below 1e-9 in size become a plain 0, which also keeps "-0" out of the compared
// strings.
std::string num(double v) {
    if (std::abs(v) < 1e-9) v = 0;
    char b[32];
    std::snprintf(b, sizeof b, "%.6g", v);
    return b;
}

// "M x,y,z" and "L x,y,z" for the motions, "F n" for feed changes, "S" for other state commands.
std::vector<std::string> render(const kelvane::ops::Ops& ops) {
    std::vector<std::string> out;
    for (const OpNode& n : ops.commands()) {
        if (std::holds_alternative<kelvane::ops::MoveTo>(n.category) || std::holds_alternative<kelvane::ops::LineTo>(n.category)) {
            const char* k = std::holds_alternative<kelvane::ops::MoveTo>(n.category) ? "M " : "L ";
            out.push_back(k + num(n.end.x) + "," + num(n.end.y) + "," + num(n.end.z));
        } else if (const auto* s = std::get_if<StateCommand>(&n.category)) {
            out.push_back(s->kind == StateKind::SetFeedRate ? "F " + std::to_string(s->value.i32) : "S");
        } else {
            // An unexpected command stays visible as a question mark instead of being dropped, so
            // comparisons of whole lists or of counts fail on it.
            out.push_back("?");
        }
    }
    return out;
}

// The base setup for the direct walk tests. An area threshold of 0 selects the built-in default,
// which DefaultAreaThresholdIsEightyFivePercentOfTheCrescent pins down. The reduction factor of
// 0.5 is what turns a feed of 1000 into 500 and then 250.
asm_::ProfileParams params(double s, double r = 3, double stock = 0) {
    asm_::ProfileParams p;
    p.step_length = s;
    p.target_z = kZ;
    p.safe_z = kSafe;
    p.tolerance = 0.1;
    p.tool_radius = r;
    p.expansion_batch_size = 20;
    p.engagement_area_threshold = 0;
    p.engagement_angle_threshold = std::numbers::pi;
    p.feed_reduction_factor = 0.5;
    p.stock_to_leave = stock;
    return p;
}

// Passing nullopt leaves the state without a feed rate, the same case that the tests using a bare
// State{} cover.
State feed_state(std::optional<std::int32_t> f) {
    State s;
    s.feed_rate = f;
    return s;
}

const MetaValue& at(const MetaMap& m, const char* key) {
    const MetaValue* v = m.find(key);
    // A missing key throws, which gtest reports as a failure of the running test, so callers need
    // no null check. The returned reference points into the map and lives only as long as the map
    // does.
    if (!v) throw std::runtime_error(std::string("missing key ") + key);
    return *v;
}
// These readers check the stored type as well as the key: std::get throws when the value holds
// another alternative, so an i64 written where a u32 is expected fails the test.
double f64(const MetaMap& m, const char* k) { return std::get<double>(at(m, k).value); }
std::int64_t i64(const MetaMap& m, const char* k) { return std::get<std::int64_t>(at(m, k).value); }
std::uint32_t u32(const MetaMap& m, const char* k) { return std::get<std::uint32_t>(at(m, k).value); }

// Picks the move events of kind 0, the cuts; feed_changes below picks kind 1. Both return pointers
// into t.events, so the tracelet must outlive the result and gain no events while it is in use.
std::vector<const asm_::TraceEventData*> cuts(const asm_::Tracelet& t) {
    std::vector<const asm_::TraceEventData*> out;
    for (const auto& e : t.events)
        if (e.kind == kelvane::trace::k_event_move && e.move_kind == 0) out.push_back(&e);
    return out;
}
std::vector<const asm_::TraceEventData*> feed_changes(const asm_::Tracelet& t) {
    std::vector<const asm_::TraceEventData*> out;
    for (const auto& e : t.events)
        if (e.kind == kelvane::trace::k_event_move && e.move_kind == 1) out.push_back(&e);
    return out;
}

// A face whose only cleared fragment lies far from everything walked.
FaceState far_cleared_face() {
    // The set has to be non-empty for the overload tests: on a face with nothing cleared the first
    // step passes unshortened, while here it is measured against an area that covers none of it.
    const Polygon far = square(1000, 1000, 1);
    return FaceState(std::nullopt, StockRegion{}, ClearedArea::with_fragments(std::span<const Polygon>(&far, 1)));
}

}  // namespace

// ---- the walk ------------------------------------------------------------------------------------

TEST(ProfileWalk, SquareInFullStepsWithCornersAndTheClosingCut) {
    FaceState face;
    asm_::Tracelet t;
    // Steps as long as the tool radius overload the turns at the corners; thresholds no step reaches
    // leave the plain full-step path.
    auto p = params(3);
    p.engagement_area_threshold = 1e9;
    p.engagement_angle_threshold = 1e9;
    // The 7 is an arbitrary polygon index. It must come back unchanged in the init event and in
    // the metadata of every cut.
    auto r = asm_::run_profile(face, t, square(0, 0, 10), p, feed_state(1000), 7);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    const auto ops = render(t.ops());
    ASSERT_GE(ops.size(), 4u);
    EXPECT_EQ(ops[0], "M 0,0,2");
    EXPECT_EQ(ops[1], "S");  // the state, between the rapid and the feed descent
    EXPECT_EQ(ops[2], "F 1000");
    EXPECT_EQ(ops[3], "L 0,0,-5");
    // Steps 3, 6, 9, then around the corner to (10, 2).
    EXPECT_EQ(std::vector<std::string>(ops.begin() + 4, ops.begin() + 9),
              (std::vector<std::string>{"L 3,0,-5", "L 6,0,-5", "L 9,0,-5", "L 10,0,-5", "L 10,2,-5"}));
    // The 13th step closes from (0, 4) straight to p0; the candidate (0, 1) is never written.
    ASSERT_GE(ops.size(), 3u);
    EXPECT_EQ(ops[ops.size() - 3], "L 0,4,-5");
    EXPECT_EQ(ops[ops.size() - 2], "L 0,0,-5");
    EXPECT_EQ(ops.back(), "M 0,0,2");
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "L 0,1,-5"), 0);
    // With no step shortened, the feed is set once before the descent and not repeated for the
    // later cuts.
    EXPECT_EQ(std::count_if(ops.begin(), ops.end(), [](const std::string& s) { return s[0] == 'F'; }), 1);

    const auto c = cuts(t);
    ASSERT_EQ(c.size(), 13u);
    ASSERT_TRUE(feed_changes(t).empty());
    for (std::size_t i = 0; i < c.size(); ++i) {
        const MetaMap& m = *c[i]->meta;
        EXPECT_EQ(u32(m, "engagement_reductions"), 0u);
        EXPECT_EQ(u32(m, "target_polygon_idx"), 7u);
        EXPECT_EQ(i64(m, "current_feed_rate"), 1000);
        EXPECT_DOUBLE_EQ(f64(m, "step_length"), 3);
        // The distance grows by the nominal step even for the closing cut. Thirteen steps of 3
        // give 39 on a perimeter of 40, although the 13th cut really ends at the start point.
        EXPECT_DOUBLE_EQ(f64(m, "cumulative_distance"), 3.0 * double(i + 1));
        EXPECT_DOUBLE_EQ(f64(m, "polygon_perimeter"), 40);
        // The start marker belongs to the first cut alone; later cuts lack the key altogether
        // rather than carrying a false value.
        EXPECT_EQ(m.find("polygon_start") != nullptr, i == 0);
        EXPECT_EQ(c[i]->progress->step_idx, i);
    }
    EXPECT_EQ(t.step_counter, 13u);
    const auto& last = *c.back()->tool;
    EXPECT_EQ((Point3{last.pos_x, last.pos_y, last.pos_z}), (Point3{0, 0, kZ}));
    // The closing cut starts at (0, 4), which is 12 steps or 36 mm along the ring, so the event
    // describes the line really driven and not the unused candidate at 39 mm.
    EXPECT_EQ((Point3{last.prev_x, last.prev_y, last.prev_z}), (Point3{0, 4, kZ}));

    ASSERT_EQ(t.events.front().kind, kelvane::trace::k_event_init);
    EXPECT_EQ(u32(*t.events.front().meta, "polygon_idx"), 7u);
    // The init event comes after the approach: the rapid, the state, the feed and the descent are
    // already written, hence a length of 4.
    EXPECT_EQ(t.events.front().progress->ops_len, 4u);
    EXPECT_EQ(t.events.back().kind, kelvane::trace::k_event_exit);
    EXPECT_FALSE(t.events.back().meta.has_value());
    EXPECT_FALSE(t.events.back().progress.has_value());
    // Heading of the first vertex's outward normal (-3pi/4 on the ccw square) plus pi/2.
    EXPECT_NEAR(r->first.heading, -std::numbers::pi / 4, 1e-12);
    // A finished lap ends where it began, so both poses agree. They are taken at cutting depth,
    // whereas the tracelet's last position below is already the retracted one.
    EXPECT_EQ(r->first, r->second);
    EXPECT_EQ(r->first.pos, (Point3{0, 0, kZ}));
    EXPECT_EQ(t.last_position(), (Point3{0, 0, kSafe}));
    EXPECT_FALSE(face.cleared.is_empty());
}

TEST(ProfileWalk, StepsOnTheCornersAddNoCornerVertex) {
    FaceState face;
    asm_::Tracelet t;
    ASSERT_TRUE(asm_::run_profile(face, t, square(0, 0, 10), params(1), State{}, 0).has_value());
    const auto ops = render(t.ops());
    // The rapid, the state (power only), the descent, 40 cuts, and the rapid back.
    ASSERT_EQ(ops.size(), 1u + 1 + 1 + 40 + 1);
    // The 1 mm steps land exactly on the corners at 10, 20 and 30 mm. A corner added as an
    // intermediate vertex on top of such a step would repeat a point and break the count of 40
    // cuts.
    for (std::size_t i = 3; i + 1 < ops.size(); ++i) EXPECT_EQ(ops[i][0], 'L') << i;
    EXPECT_EQ(ops[ops.size() - 2], "L 0,0,-5");
    EXPECT_EQ(cuts(t).size(), 40u);
    // Without a feed rate, no feed command and a reported feed of 0.
    EXPECT_EQ(i64(*cuts(t).front()->meta, "current_feed_rate"), 0);
}

TEST(ProfileWalk, LongStepsAreShortenedAtTheCornersAtAnyStock) {
    // After the first step the walk's own sweeps are the cleared area, at stock_to_leave 0 too.
    for (const double stock : {0.0, 0.5}) {
        FaceState face;
        asm_::Tracelet t;
        ASSERT_TRUE(asm_::run_profile(face, t, square(0, 0, 10), params(3, 3, stock), feed_state(1000), 0));
        const auto c = cuts(t);
        // The two checks look at both traces of a shortening: the reduction count stored in the
        // cut that was finally taken, and the separate feed change events.
        EXPECT_GT(std::count_if(c.begin(), c.end(), [](const auto* e) { return u32(*e->meta, "engagement_reductions") > 0; }), 0)
            << stock;
        EXPECT_FALSE(feed_changes(t).empty()) << stock;
    }
}

TEST(ProfileWalk, StockWithoutClearedAreaTakesTheFullStepPath) {
    // The first step meets no cleared area; every later one lies r - s inside the sweep behind it.
    FaceState a, b;
    asm_::Tracelet ta, tb;
    ASSERT_TRUE(asm_::run_profile(a, ta, square(0, 0, 10), params(1), feed_state(800), 0).has_value());
    ASSERT_TRUE(asm_::run_profile(b, tb, square(0, 0, 10), params(1, 3, 0.5), feed_state(800), 0).has_value());
    // Commands and events are compared in full, so stock_to_leave on its own must not alter the
    // path, the feeds or any reported number here.
    EXPECT_EQ(render(ta.ops()), render(tb.ops()));
    EXPECT_EQ(ta.events, tb.events);
}

// Holds the feed the walk starts with and the values expected after the first and the second
// halving of the step.
struct OverloadCase {
    std::int32_t base;
    std::int32_t half, quarter;
};

class ProfileOverload : public ::testing::TestWithParam<OverloadCase> {};

// Traces the first step of 0.6. The candidates at 0.6, 0.3 and 0.15 are all overloaded, so the
// walk gives up cutting there, lifts over to 0.15 and descends. The next full step then starts
// from 0.15 and ends at 0.75.
TEST_P(ProfileOverload, ShortenedTwiceThenSkippedThenAFullStep) {
    const OverloadCase k = GetParam();
    FaceState face = far_cleared_face();
    asm_::Tracelet t;
    ASSERT_TRUE(asm_::run_profile(face, t, square(0, 0, 40), params(0.6, 3, 0.2), feed_state(k.base), 0));
    const auto ops = render(t.ops());
    const std::string b = "F " + std::to_string(k.base);
    const std::vector<std::string> expected{
        "M 0,0,2", "S", b, "L 0,0,-5",
        "F " + std::to_string(k.half), "F " + std::to_string(k.quarter),
        "M 0,0,2", "M 0.15,0,2", "L 0.15,0,-5",  // up, across at safe_z, down at feed
        b,                                        // the skip's restore, without an event
        b, "L 0.75,0,-5"};                        // the next step's restore, and a full step
    // This must be an ASSERT: the range built on the next line would run past the end of a shorter
    // list.
    ASSERT_GE(ops.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(ops.begin(), ops.begin() + expected.size()), expected);

    const auto f = feed_changes(t);
    ASSERT_GE(f.size(), 3u);
    EXPECT_EQ(i64(*f[0]->meta, "old_feed_rate"), k.base);
    EXPECT_EQ(i64(*f[0]->meta, "new_feed_rate"), k.half);
    EXPECT_EQ(i64(*f[1]->meta, "old_feed_rate"), k.half);
    EXPECT_EQ(i64(*f[1]->meta, "new_feed_rate"), k.quarter);
    // The skip has already restored the base feed as a bare command, so the event of the following
    // step reports a change from the base feed to itself. The repeated command is expected output.
    EXPECT_EQ(i64(*f[2]->meta, "old_feed_rate"), k.base);  // from B to B
    EXPECT_EQ(i64(*f[2]->meta, "new_feed_rate"), k.base);
    EXPECT_EQ(f[0]->tool->pos_x, 0.3);  // at the half-step candidate
    EXPECT_EQ(f[1]->tool->pos_x, 0.15);
    EXPECT_EQ(f[2]->tool->pos_x, 0.15);
    // Feed change events take step numbers of their own. The three of them use 0 to 2, which is
    // why the first cut below carries number 3.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(f[i]->progress->step_idx, i);
    EXPECT_EQ(f.size(), 3u) << "no step after the first is shortened";

    const auto c = cuts(t);
    ASSERT_FALSE(c.empty());
    const MetaMap& first = *c.front()->meta;
    // The start marker waits for the first real cut; a skipped step does not use it up.
    EXPECT_NE(first.find("polygon_start"), nullptr);
    EXPECT_EQ(u32(first, "engagement_reductions"), 0u);
    // Distance and position part company here. The skip counts 0.6 and the cut another 0.6, giving
    // 1.2, while the tool stands at 0.75 because the skip advanced it by just a quarter step.
    EXPECT_NEAR(f64(first, "cumulative_distance"), 1.2, 1e-12);  // the skipped step counts as s
    EXPECT_EQ(c.front()->progress->step_idx, 3u);
    for (const auto* e : c) EXPECT_EQ(u32(*e->meta, "engagement_reductions"), 0u);
}

// The second row covers the lower end of the feed: halving 1 must not produce 0. Both feed
// commands and their events are still expected, although the number stays the same.
INSTANTIATE_TEST_SUITE_P(Feeds, ProfileOverload,
                         ::testing::Values(OverloadCase{1000, 500, 250}, OverloadCase{1, 1, 1}));

TEST(ProfileWalk, DefaultAreaThresholdIsEightyFivePercentOfTheCrescent) {
    const double r = 3, s = 0.6, c = s / (2 * r);
    // Area of a disk of radius r that an equal disk, shifted back by s, leaves uncovered: the full
    // disk minus the lens the two share. With r = 3 and s = 0.6 this is about 3.594, so 85 percent
    // of it is about 3.055.
    const double crescent = std::numbers::pi * r * r - 2 * r * r * std::acos(c) + (s / 2) * std::sqrt(4 * r * r - s * s);
    // Each call builds a fresh face, because a walk adds its sweeps to the cleared area and would
    // change the engagement of the next one. The check inside is an EXPECT since gtest's ASSERT
    // macros cannot be used in a lambda that returns a value.
    const auto walk = [&](double threshold, double angle) {
        FaceState face = far_cleared_face();
        asm_::Tracelet t;
        auto p = params(s, r, 0.2);
        p.engagement_area_threshold = threshold;
        p.engagement_angle_threshold = angle;
        EXPECT_TRUE(asm_::run_profile(face, t, square(0, 0, 12), p, feed_state(100), 0).has_value());
        return render(t.ops());
    };
    // The area decides alone once the angle threshold is out of reach.
    EXPECT_EQ(walk(0, 10), walk(0.85 * crescent, 10));
    // Guards the equality above against passing for no reason: a threshold of about 1.797 must
    // give another path, which shows that the area really steers the walk in this setup.
    EXPECT_NE(walk(0, 10), walk(0.5 * crescent, 10));
}

TEST(ProfileWalk, EveryStepSkippedRisesWhereItStandsBeforeTheTravelBack) {
    FaceState face = far_cleared_face();
    asm_::Tracelet t;
    auto p = params(3, 3, 0.2);
    p.engagement_angle_threshold = -1;  // every candidate overloaded
    ASSERT_TRUE(asm_::run_profile(face, t, square(0, 0, 10), p, State{}, 0).has_value());
    const auto ops = render(t.ops());
    EXPECT_TRUE(cuts(t).empty());
    ASSERT_GE(ops.size(), 3u);
    // The last skip ends at depth at its quarter point (0, 1.75 + ...); the tool rises there first.
    const std::string& rise = ops[ops.size() - 2];
    const std::string& down = ops[ops.size() - 3];
    EXPECT_EQ(down.substr(0, 2), "L ");
    // Cuts the x and y text out of the descent and puts the travel height behind it. For example
    // "L 4,1.5,-5" has its last comma at index 7, so five characters from index 2 give "4,1.5" and
    // the expected rise is "M 4,1.5,2".
    EXPECT_EQ(rise, "M " + down.substr(2, down.rfind(',') - 2) + ",2");
    EXPECT_EQ(ops.back(), "M 0,0,2");
    // Without a feed rate the approach takes three commands, so the loop starts at index 3. It
    // stops before the final rise and travel, which are checked above.
    for (std::size_t i = 3; i + 2 < ops.size(); ++i)
        if (ops[i][0] == 'M') EXPECT_EQ(ops[i].substr(ops[i].rfind(',')), ",2") << "no rapid at depth";
}

// A cancelled walk is a success with a flag, not an error. The check is first asked after the
// approach, so the tool still descends and must then be raised again, and the face gains no
// cleared area.
TEST(ProfileWalk, CancelledAtOnceDropsAndRetracts) {
    FaceState face;
    asm_::Tracelet t;
    auto p = params(3);
    int calls = 0;
    p.cancel_check = [&] { return ++calls > 0; };
    auto walk = asm_::run_profile_walk(face, t, square(2, 1, 10), p, feed_state(500), 0);
    ASSERT_TRUE(walk.has_value());
    EXPECT_TRUE(walk->cancelled);
    EXPECT_EQ(calls, 1);
    // The square starts at (2, 1) rather than at the origin, so a retract to a default position
    // would show up in this list.
    EXPECT_EQ(render(t.ops()), (std::vector<std::string>{"M 2,1,2", "S", "F 500", "L 2,1,-5", "M 2,1,2"}));
    ASSERT_EQ(t.events.size(), 2u);
    EXPECT_EQ(t.events[0].kind, kelvane::trace::k_event_init);
    EXPECT_EQ(t.events[1].kind, kelvane::trace::k_event_exit);
    EXPECT_EQ(walk->poses.second.pos, (Point3{2, 1, kZ}));
    EXPECT_TRUE(face.cleared.is_empty());
}

TEST(ProfileWalk, CancelledMidwayEndsWhereTheToolStands) {
    FaceState face;
    asm_::Tracelet t;
    auto p = params(3);
    int calls = 0;
    // The check is asked once before each step here, so answering on the third call leaves two
    // finished steps of 3 and the tool at x = 6.
    p.cancel_check = [&] { return ++calls == 3; };
    auto walk = asm_::run_profile_walk(face, t, square(0, 0, 10), p, State{}, 0);
    ASSERT_TRUE(walk.has_value());
    EXPECT_TRUE(walk->cancelled);
    EXPECT_EQ(walk->poses.second.pos, (Point3{6, 0, kZ}));
    // The retract goes straight up from the stopping point; a cancelled walk does not travel back
    // to the start as a finished one does.
    EXPECT_EQ(render(t.ops()).back(), "M 6,0,2");
}

TEST(ProfileWalk, TheFaceGetsItsClearedAreaBackFlatAndWhole) {
    // Over a large cleared set the walk keeps it in tiles while it runs: finished or cancelled, the face
    // holds one flat region again, what was cleared before (a ring far off, a disk of 600 points across
    // the walked square) included, and every walked position lies inside it.
    Polygon disk;
    // A circle of radius 16 around (10, 20). It overlaps the upper part of the walked square but
    // not its start: (0, 0) lies about 22.4 from the centre, so only the walk's own sweep can make
    // that point cleared.
    for (int i = 0; i < 600; ++i) disk.push_back({10 + 16 * std::cos(2 * std::numbers::pi * i / 600), 20 + 16 * std::sin(2 * std::numbers::pi * i / 600)});
    // With 0 no cancel check is installed and the lap is finished; with 3 the walk stops after two
    // steps. Both ways out have to turn the tiles back into one region.
    for (const int cancel_at : {0, 3}) {
        const Polygon before[2] = {square(1000, 1000, 1), disk};
        FaceState face(std::nullopt, StockRegion{}, ClearedArea::with_fragments(before));
        asm_::Tracelet t;
        auto p = params(1);
        int calls = 0;
        if (cancel_at) p.cancel_check = [&] { return ++calls == cancel_at; };
        auto walk = asm_::run_profile_walk(face, t, square(0, 0, 10), p, State{}, 0);
        ASSERT_TRUE(walk.has_value());
        EXPECT_EQ(walk->cancelled, cancel_at != 0);
        EXPECT_FALSE(face.cleared.is_tiled());
        // A negative signed distance means inside. The two probes are the centres of the far
        // square and of the disk, so losing either earlier fragment is noticed.
        EXPECT_LT(face.cleared.signed_boundary_distance({1000.5, 1000.5}), 0);
        EXPECT_LT(face.cleared.signed_boundary_distance({10, 20}), 0);
        for (const OpNode& n : t.ops().commands())
            if (std::holds_alternative<kelvane::ops::LineTo>(n.category) && n.end.z == kZ)
                EXPECT_LT(face.cleared.signed_boundary_distance({n.end.x, n.end.y}), 0) << cancel_at;
        // The 600-sided disk covers about 804.2 and the far square 1. Since a walk may only add to
        // the cleared area, the total cannot fall below 801.
        EXPECT_GT(face.cleared.total_area(), 1 + 800.0);
    }
}

// One set of walk numbers with a single bad value, and the error text expected for it without the
// common "degenerate geometry: " prefix.
struct BadNumber {
    double step, radius, safe, target;
    const char* text;
};

class ProfileBadNumbers : public ::testing::TestWithParam<BadNumber> {};

TEST_P(ProfileBadNumbers, RefusedBeforeAnythingIsWritten) {
    const BadNumber k = GetParam();
    FaceState face;
    asm_::Tracelet t;
    auto p = params(k.step, k.radius);
    p.safe_z = k.safe;
    p.target_z = k.target;
    // The side of 1000 gives the perimeter of 4000 quoted in the message about a step that is too
    // small.
    auto r = asm_::run_profile(face, t, square(0, 0, 1000), p, feed_state(100), 0);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), kelvane::ErrorKind::DegenerateGeometry);
    EXPECT_EQ(r.error().message(), std::string("degenerate geometry: ") + k.text);
    // Refusal must come before the first write: no command, no event and no change to the face, so
    // a caller can drop the error without cleaning up.
    EXPECT_EQ(t.ops().size(), 0u);
    EXPECT_TRUE(t.events.empty());
    EXPECT_TRUE(face.cleared.is_empty());
}

// The row with 1e-9 is positive and finite and still refused, because the limit depends on the
// perimeter: 4000 mm at that step would take 4e12 steps.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileBadNumbers,
    ::testing::Values(BadNumber{0, 3, 2, -5, "step_length must be a positive finite number"},
                      BadNumber{-1, 3, 2, -5, "step_length must be a positive finite number"},
                      BadNumber{NAN, 3, 2, -5, "step_length must be a positive finite number"},
                      BadNumber{INFINITY, 3, 2, -5, "step_length must be a positive finite number"},
                      BadNumber{1e-9, 3, 2, -5, "step_length 0.000000001 too small for a perimeter of 4000 mm"},
                      BadNumber{0.6, NAN, 2, -5, "tool_radius must be finite"},
                      BadNumber{0.6, 3, INFINITY, -5, "safe_z must be finite"},
                      BadNumber{0.6, 3, 2, NAN, "target_z must be finite"}));

TEST(ProfileWalk, TooFewPointsIsRefused) {
    FaceState face;
    asm_::Tracelet t;
    // Two points enclose no area. This is refused with its own message, again before any command
    // is written.
    auto r = asm_::run_profile(face, t, Polygon{{0, 0}, {1, 0}}, params(1), State{}, 0);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "degenerate geometry: offset polygon too small");
    EXPECT_EQ(t.ops().size(), 0u);
}

// The function returns the ring corners passed on the way from the first point to the second in
// ring direction, without the end points themselves.
TEST(ProfileIntermediateVertices, ForwardAndAfterAFullLap) {
    const std::vector<Point3> sq{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
    EXPECT_EQ(asm_::intermediate_vertices(sq, {5, 0, 0}, {5, 10, 0}), (std::vector<Point3>{sq[1], sq[2]}));
    // Equal points mean a whole lap, not an empty move. All four corners come back in the order
    // they are met, so the ring's first corner is last.
    EXPECT_EQ(asm_::intermediate_vertices(sq, {5, 0, 0}, {5, 0, 0}), (std::vector<Point3>{sq[1], sq[2], sq[3], sq[0]}));
    EXPECT_TRUE(asm_::intermediate_vertices(sq, {2, 0, 0}, {7, 0, 0}).empty());
    // A start at the very end of an edge counts as the start of the next one.
    EXPECT_TRUE(asm_::intermediate_vertices(sq, {10, 0, 0}, {10, 4, 0}).empty());
    // The way from the last edge to the first one wraps around and passes corner 0. In the next
    // line the move ends exactly on that corner, so it is not reported.
    EXPECT_EQ(asm_::intermediate_vertices(sq, {0, 4, 0}, {3, 0, 0}), (std::vector<Point3>{sq[0]}));
    EXPECT_TRUE(asm_::intermediate_vertices(sq, {0, 4, 0}, {0, 0, 0}).empty());
    EXPECT_TRUE(asm_::intermediate_vertices(sq, {5, 5, 0}, {5, 0, 0}).empty());  // off the ring
    EXPECT_TRUE(asm_::intermediate_vertices(std::vector<Point3>{{0, 0, 0}, {1, 0, 0}}, {0, 0, 0}, {1, 0, 0}).empty());
}

TEST(ProfileMeta, BuildersUseTheirKeys) {
    const Polygon tri{{0, 0}, {1, 0}, {0, 1}};
    const std::uint32_t order[] = {0};
    const MetaMap a = asm_::build_attrs(std::span<const Polygon>(&tri, 1), order);
    ASSERT_EQ(a.size(), 2u);
    const auto& polys = std::get<std::vector<MetaValue>>(at(a, "offset_polys").value);
    ASSERT_EQ(polys.size(), 1u);
    // A polygon is stored as a list of its points, so the triangle gives three entries with no
    // repeated closing point.
    EXPECT_EQ(std::get<std::vector<MetaValue>>(polys[0].value).size(), 3u);
    EXPECT_EQ(at(a, "walk_order"), MetaValue::list({MetaValue::u32(0)}));

    const MetaMap f = asm_::feed_change_meta(100, 50);
    EXPECT_EQ(f.size(), 4u);
    EXPECT_EQ(at(f, "feed_change"), MetaValue::boolean(true));
    EXPECT_EQ(i64(f, "current_feed_rate"), 50);
    EXPECT_EQ(i64(f, "old_feed_rate"), 100);

    // The flag decides whether the start key exists at all: seven keys without it, eight with it.
    EXPECT_EQ(asm_::cut_meta(1, 2, 3, false, 4, 5, 6, 7).size(), 7u);
    // The numbers all differ, so two swapped arguments of the builder would be caught by the
    // checks below.
    const MetaMap c = asm_::cut_meta(1, 2, 3, true, 4, 5, 6, 7);
    EXPECT_EQ(c.size(), 8u);
    EXPECT_EQ(u32(c, "target_polygon_idx"), 1u);
    EXPECT_EQ(i64(c, "current_feed_rate"), 2);
    EXPECT_EQ(u32(c, "engagement_reductions"), 3u);
    EXPECT_EQ(f64(c, "cumulative_distance"), 4);
    EXPECT_EQ(f64(c, "polygon_perimeter"), 5);
    EXPECT_EQ(f64(c, "wall_distance"), 6);
    EXPECT_EQ(f64(c, "step_length"), 7);
}

// ---- inner and outer --------------------------------------------------------------------------

namespace {

FaceState pocket(Polygon boundary, std::vector<Polygon> islands) {
    return FaceState(std::nullopt, StockRegion{std::move(boundary), std::move(islands)}, ClearedArea{});
}

// Sets the kind and the step alone. The tests below depend on the defaults for the rest: an offset
// of 3 from the wall and a target depth of -5.
asm_::ProfileSpec spec(asm_::ProfileKind kind = asm_::ProfileKind::Inner) {
    asm_::ProfileSpec s;
    s.kind = kind;
    s.params.step_length = 1;
    return s;
}

// Each polygon walk opens with one init event, so the indices collected here give the order in
// which the polygons were walked.
std::vector<std::uint32_t> walked(const asm_::Tracelet& t) {
    std::vector<std::uint32_t> out;
    for (const auto& e : t.events)
        if (e.kind == kelvane::trace::k_event_init) out.push_back(u32(*e.meta, "polygon_idx"));
    return out;
}

// Needs the tracelet's metadata to be set, so call it only after a profile that had something to
// walk.
std::size_t listed(const asm_::Tracelet& t) {
    return std::get<std::vector<MetaValue>>(at(*t.meta, "offset_polys").value).size();
}

}  // namespace

TEST(ProfileInner, WallThenIsland) {
    FaceState face = pocket(square(0, 0, 20), {square(8, 8, 4)});
    asm_::Tracelet t;
    auto r = asm_::profile_inner(face, t, spec(), State{});
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(walked(t), (std::vector<std::uint32_t>{0, 1}));
    ASSERT_EQ(listed(t), 2u);
    EXPECT_EQ(at(*t.meta, "walk_order"), MetaValue::list({MetaValue::u32(0), MetaValue::u32(1)}));
    // The wall is the 14 x 14 inset.
    const auto c = cuts(t);
    ASSERT_FALSE(c.empty());
    EXPECT_DOUBLE_EQ(f64(*c.front()->meta, "polygon_perimeter"), 56);
    const auto& tool = *c.front()->tool;
    // The test does not fix which corner the wall walk starts from; it accepts a first cut ending
    // on any side of the inset, whose lines lie at 3 and 17.
    EXPECT_TRUE(tool.pos_x == 3 || tool.pos_x == 17 || tool.pos_y == 3 || tool.pos_y == 17);
    // The island grown by 3 with round corners: 4 * 4 + 2 pi 3 around.
    EXPECT_NEAR(f64(*c.back()->meta, "polygon_perimeter"), 16 + 6 * std::numbers::pi, 0.05);
    EXPECT_EQ(u32(*c.back()->meta, "target_polygon_idx"), 1u);
    EXPECT_EQ(r->first.pos.z, -5);
}

TEST(ProfileInner, IslandsOutsideTheRegionAreNotWalked) {
    // Grown by 3, the first island reaches from -2.5 to 5.5 and so leaves the area the tool centre
    // may use. The other island keeps its index 2, so indices are not renumbered when one is left
    // out, although just two polygons are listed.
    FaceState face = pocket(square(0, 0, 20), {square(0.5, 0.5, 2), square(8, 8, 4)});
    asm_::Tracelet t;
    ASSERT_TRUE(asm_::profile_inner(face, t, spec(), State{}).has_value());
    EXPECT_EQ(walked(t), (std::vector<std::uint32_t>{0, 2}));
    EXPECT_EQ(listed(t), 2u);
}

TEST(ProfileInner, NearestIslandNext) {
    // The wall walk ends at its first vertex; the island nearest that point goes first.
    FaceState face = pocket(square(0, 0, 60), {square(40, 40, 4), square(10, 10, 4)});
    asm_::Tracelet t;
    ASSERT_TRUE(asm_::profile_inner(face, t, spec(), State{}).has_value());
    const auto order = walked(t);
    ASSERT_EQ(order.size(), 3u);
    const auto& wall = *t.meta;
    const auto& polys = std::get<std::vector<MetaValue>>(at(wall, "offset_polys").value);
    // The nesting is polygon, then point, then coordinate: this takes the first point of polygon
    // 0, the wall, and the next line reads its x.
    const auto& first = std::get<std::vector<MetaValue>>(std::get<std::vector<MetaValue>>(polys[0].value)[0].value);
    const double x0 = std::get<double>(first[0].value);
    EXPECT_EQ(order[1], x0 < 30 ? 2u : 1u);
}

TEST(ProfileInner, NothingToWalkWritesNothing) {
    // The 5 mm pocket vanishes when inset by 3 from both sides, and the default face has no region
    // at all. Both count as success with default poses, unlike the outer profile, which reports
    // missing geometry as an error.
    for (FaceState face : {pocket(square(0, 0, 5), {}), FaceState{}}) {
        asm_::Tracelet t;
        auto r = asm_::profile_inner(face, t, spec(), State{});
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(*r, asm_::Poses{});
        EXPECT_EQ(t.ops().size(), 0u);
        EXPECT_FALSE(t.meta.has_value());
        EXPECT_TRUE(face.cleared.is_empty());
    }
}

TEST(ProfileInner, CancelledWallWalkSkipsTheIslands) {
    FaceState face = pocket(square(0, 0, 20), {square(8, 8, 4)});
    asm_::Tracelet t;
    asm_::ProfileSpec s = spec();
    int calls = 0;
    s.params.cancel_check = [&] { return ++calls == 4; };
    ASSERT_TRUE(asm_::profile_inner(face, t, s, State{}).has_value());
    EXPECT_EQ(walked(t), (std::vector<std::uint32_t>{0}));
    // The count stays at 4, so after the cancelled wall walk the check is not asked again and no
    // island walk begins.
    EXPECT_EQ(calls, 4);
}

struct NonFinite {
    const char* name;
    // A plain function pointer that returns the field to spoil, so one test body can put NAN into
    // any of them. Lambdas convert to it as long as they capture nothing.
    double& (*field)(asm_::ProfileSpec&);
};

class ProfileNonFinite : public ::testing::TestWithParam<NonFinite> {};

TEST_P(ProfileNonFinite, RefusedByBothProfiles) {
    for (const auto kind : {asm_::ProfileKind::Inner, asm_::ProfileKind::Outer}) {
        FaceState face = pocket(square(0, 0, 20), {});
        asm_::Tracelet t;
        asm_::ProfileSpec s = spec(kind);
        GetParam().field(s) = NAN;
        auto r = kind == asm_::ProfileKind::Inner ? asm_::profile_inner(face, t, s, State{})
                                                  : asm_::profile_outer(face, t, s, State{});
        ASSERT_FALSE(r.has_value());
        // The name in the table must match the one in the message letter for letter, and both
        // profiles have to report it identically.
        EXPECT_EQ(r.error().message(), std::string("degenerate geometry: ") + GetParam().name + " must be finite");
        EXPECT_EQ(t.ops().size(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Fields, ProfileNonFinite,
                         ::testing::Values(
                             NonFinite{"tool_radius", [](asm_::ProfileSpec& s) -> double& { return s.params.tool_radius; }},
                             NonFinite{"stock_to_leave",
                                       [](asm_::ProfileSpec& s) -> double& { return s.params.stock_to_leave; }},
                             NonFinite{"wall_margin", [](asm_::ProfileSpec& s) -> double& { return s.wall_margin; }},
                             NonFinite{"safe_z", [](asm_::ProfileSpec& s) -> double& { return s.params.safe_z; }},
                             NonFinite{"target_z", [](asm_::ProfileSpec& s) -> double& { return s.params.target_z; }}));

TEST(ProfileOuter, FaceWithoutGeometry) {
    FaceState face;
    asm_::Tracelet t;
    auto r = asm_::profile_outer(face, t, spec(asm_::ProfileKind::Outer), State{});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "degenerate geometry: Part has no extractable boundary geometry");
    EXPECT_EQ(t.ops().size(), 0u);
}

TEST(ProfileOuter, WalksTheGrownOutline) {
    const Polygon outline = square(0, 0, 10);
    Part part = Part::from_polygons(outline, {}, {10, 10});
    // The reference points into the part, so the part has to stay alive for the whole walk.
    FaceState& face = part.face_mut("");
    asm_::Tracelet t;
    asm_::ProfileSpec s = spec(asm_::ProfileKind::Outer);
    s.wall_margin = 1;
    auto r = asm_::profile_outer(face, t, s, State{});
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(walked(t), (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(listed(t), 1u);
    const auto c = cuts(t);
    ASSERT_FALSE(c.empty());
    // The margin adds to the default offset: 3 + 1 = 4, and rounding four corners with that radius
    // adds one full circle of 8 pi to the 40 of straight sides, about 65.13 in all.
    EXPECT_NEAR(f64(*c.front()->meta, "polygon_perimeter"), 40 + 8 * std::numbers::pi, 0.05);
}

// ---- the assembler through the face loop --------------------------------------------------------

namespace {

// Lets the face loop run to its end: it discards progress and chunks and answers that nothing is
// cancelled.
class NoCallbacks final : public kelvane::ops::callbacks::Callbacks {
public:
    void report_progress(double, std::string_view) const override {}
    bool is_cancelled() const override { return false; }
    void emit_chunk(kelvane::ops::callbacks::ChunkPayload) const override {}
};

}  // namespace

TEST(ProfileAssembler, NamesAndVectorEffectOfTheSweptFragments) {
    EXPECT_EQ(asm_::make_assembler(spec())->name(), "profile_inner");
    EXPECT_EQ(asm_::make_assembler(spec(asm_::ProfileKind::Outer))->name(), "profile_outer");
    EXPECT_FALSE(asm_::make_assembler(spec())->whole_part_only());

    const Polygon boundary = square(0, 0, 20);
    const Polygon island = square(8, 8, 4);
    Part part = Part::from_polygons(boundary, std::span<const Polygon>(&island, 1), {20, 20});
    NoCallbacks cb;
    auto out = asm_::assemble_faces(*asm_::make_assembler(spec()), part, State{}, cb, {}, std::nullopt);
    ASSERT_TRUE(out.has_value()) << out.error();
    ASSERT_TRUE(out->material_effects.has_value());
    ASSERT_EQ(out->material_effects->size(), 1u);
    const auto& v = std::get<kelvane::ops::material::VectorEffect>(out->material_effects->front());
    EXPECT_EQ(v.z_to, -5.0);
    EXPECT_FALSE(v.z_from.has_value());
    // The effect must carry exactly the fragments the face holds after the walk, so what is
    // reported as removed and what later work on the part sees as cleared agree.
    EXPECT_EQ(v.polygons, part.face("")->cleared.copy_fragments());
    EXPECT_FALSE(v.polygons.empty());
}

TEST(ProfileAssembler, NothingWalkedPushesNoEffect) {
    const Polygon boundary = square(0, 0, 5);
    Part part = Part::from_polygons(boundary, {}, {5, 5});
    NoCallbacks cb;
    auto out = asm_::assemble_faces(*asm_::make_assembler(spec()), part, State{}, cb, {}, std::nullopt);
    ASSERT_TRUE(out.has_value()) << out.error();
    // Both an absent list and an empty one are accepted, since either says that no material was
    // removed.
    EXPECT_TRUE(!out->material_effects.has_value() || out->material_effects->empty());
}

TEST(ProfileAssembler, ErrorIsTheDisplayText) {
    Part part;
    NoCallbacks cb;
    auto out = asm_::assemble_faces(*asm_::make_assembler(spec(asm_::ProfileKind::Outer)), part, State{}, cb, {},
                                    std::nullopt);
    ASSERT_FALSE(out.has_value());
    // The face loop passes errors on as plain text. It must equal the message that profile_outer
    // gives directly, prefix included.
    EXPECT_EQ(out.error(), "degenerate geometry: Part has no extractable boundary geometry");
}

}  // namespace test_profile
