// The walk's caches and memos change no result: a clearing walk and a profile walk cut exactly the same
// with every cache off, and with them on again after that (thread-local entries left by earlier walks).
#include <gtest/gtest.h>

#include "meta_bits.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <tbb/global_control.h>

#include "ops/assembly/adaptive/clearing.hpp"
#include "ops/assembly/adaptive/resume.hpp"
#include "ops/assembly/profile/engine.hpp"
#include "ops/assembly/tracelet.hpp"
#include "ops/part/part.hpp"
#include "ops/part/walk_caches.hpp"

namespace test_walk_caches {

namespace {

namespace adaptive = kelvane::ops::assembly::adaptive;
namespace asm_ = kelvane::ops::assembly;
using kelvane::geo::Point2;
using kelvane::geo::Polygon;
using kelvane::geo::PolygonGroup;
using kelvane::ops::State;
using kelvane::trace::MetaMap;
using kelvane::trace::MetaValue;
using kelvane::ops::part::FaceState;
using kelvane::ops::part::Part;
using kelvane::ops::part::walk_caches_enabled;
using kelvane::ops::part::WalkCachesOff;

Polygon circle(double cx, double cy, double r, int n = 32) {
    Polygon p;
    for (int i = 0; i < n; ++i) {
        const double a = 2.0 * std::numbers::pi * i / n;
        p.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    return p;
}

State cutting_state() {
    State s;
    s.power = 1.0;
    s.feed_rate = 1200;
    return s;
}

// Two 24 mm rooms joined by a 5.2 mm corridor that a 4 mm tool barely passes, an island in each room, the
// first room seeded: the walk stalls against the islands and in the corridor's mouth, and its resume
// searches find the way on.
Part island_rooms() {
    const Polygon boundary{{0, 0},   {24, 0},  {24, 9.4},  {34, 9.4},  {34, 0},  {58, 0},
                           {58, 24}, {34, 24}, {34, 14.6}, {24, 14.6}, {24, 24}, {0, 24}};
    const PolygonGroup islands{circle(14, 12, 3, 24), {{42, 8}, {50, 8}, {50, 16}, {42, 16}}};
    return Part::from_polygons_initial(boundary, islands, PolygonGroup{circle(5, 5, 2.5)}, {60, 30});
}

adaptive::AdaptiveClearingSpec spec_r2() {
    adaptive::AdaptiveClearingSpec s;
    s.tool_radius = 2.0;
    s.step_over = 1.0;
    s.target_z = -1.0;
    return s;
}

struct Walk {
    kelvane::ops::Ops ops;
    std::vector<asm_::TraceEventData> events;
    PolygonGroup fragments;
    std::uint64_t searches = 0;
    FaceState face;
};

Walk clear_rooms() {
    Part part = island_rooms();
    asm_::Tracelet tracelet;
    const adaptive::ResumeWork before = adaptive::resume_work();
    const auto r = adaptive::adaptive_clearing(part.face_mut(""), tracelet, spec_r2(), cutting_state());
    EXPECT_TRUE(r) << r.error().message();
    Walk w;
    w.ops = tracelet.ops();
    w.events = tracelet.events;
    w.fragments = part.face_mut("").cleared.copy_fragments();
    w.searches = adaptive::resume_work().searches - before.searches;
    w.face = part.face_mut("").clone();
    return w;
}

using kelvane::testing::same_bits;

// The first event where two traces part, and what parts them (events print as bytes); empty when none.
std::string first_difference(const std::vector<asm_::TraceEventData>& a, const std::vector<asm_::TraceEventData>& b) {
    if (a.size() != b.size()) return std::to_string(a.size()) + " events against " + std::to_string(b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        std::string out;
        if (a[i].tool != b[i].tool) out += " tool";
        if (a[i].progress != b[i].progress) out += " progress";
        if (a[i].kind != b[i].kind || a[i].move_kind != b[i].move_kind) out += " kind";
        if (a[i].meta.has_value() != b[i].meta.has_value()) {
            out += " meta";
        } else if (a[i].meta) {
            for (const auto& [key, value] : *a[i].meta) {
                const MetaValue* other = b[i].meta->find(key);
                if (!other || !same_bits(*other, value)) out += " " + key;
            }
            if (a[i].meta->size() != b[i].meta->size()) out += " keys";
        }
        if (!out.empty()) return "event " + std::to_string(i) + ":" + out;
    }
    return "";
}

void expect_same_walk(const Walk& a, const Walk& b) {
    ASSERT_EQ(a.ops.commands().size(), b.ops.commands().size());
    EXPECT_TRUE(std::ranges::equal(a.ops.commands(), b.ops.commands()));
    EXPECT_EQ(first_difference(a.events, b.events), "");
    EXPECT_EQ(a.fragments, b.fragments);
}

TEST(WalkCaches, GuardsNestAndTheCachesComeBackAfterTheLast) {
    ASSERT_TRUE(walk_caches_enabled());
    {
        const WalkCachesOff outer;
        EXPECT_FALSE(walk_caches_enabled());
        {
            const WalkCachesOff inner;
            EXPECT_FALSE(walk_caches_enabled());
        }
        EXPECT_FALSE(walk_caches_enabled());
    }
    EXPECT_TRUE(walk_caches_enabled());
}

class WalkCachesOnThreads : public ::testing::TestWithParam<int> {};

// On one thread the resume search tests its samples in order; on the pool it tests them in chunks and
// hands the probe answers on through tapes.  Either way the caches must not show in the toolpath.
TEST_P(WalkCachesOnThreads, ClearingWalkIsTheSameWithoutTheCaches) {
    const tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(GetParam()));
    const Walk on = clear_rooms();
    // The fixture must reach the second room through the corridor, after stalls.
    ASSERT_GT(on.searches, 3u);
    ASSERT_GT(on.ops.commands().size(), 200u);
    double right_room = 0;
    for (const Polygon& ring : on.fragments)
        for (const Point2& p : ring) right_room = std::max(right_room, p.x);
    ASSERT_GT(right_room, 50.0);
    Walk off;
    {
        const WalkCachesOff no_caches;
        off = clear_rooms();
    }
    expect_same_walk(on, off);
    expect_same_walk(on, clear_rooms());  // on again, over what the earlier walks left in the thread caches
}

INSTANTIATE_TEST_SUITE_P(Threads, WalkCachesOnThreads, ::testing::Values(1, 4));

// Four 20 mm rooms in a row joined by 6 mm corridors, the first seeded: by the time the walk clears the
// last, the first rooms' walls and envelope are far from any stock, and the searches probe their samples
// again after every cut elsewhere.
Part room_row() {
    Polygon boundary;
    constexpr int n = 4;
    constexpr double room = 20, corridor = 8, width = 6, low = 0.5 * (room - width), high = 0.5 * (room + width);
    for (int i = 0; i < n; ++i) {
        const double x0 = i * (room + corridor);
        if (i > 0) boundary.push_back({x0, low});
        boundary.push_back({x0, 0});
        boundary.push_back({x0 + room, 0});
        if (i + 1 < n) boundary.push_back({x0 + room, low});
    }
    for (int i = n - 1; i >= 0; --i) {
        const double x0 = i * (room + corridor);
        if (i + 1 < n) boundary.push_back({x0 + room, high});
        boundary.push_back({x0 + room, room});
        boundary.push_back({x0, room});
        if (i > 0) boundary.push_back({x0, high});
    }
    return Part::from_polygons_initial(boundary, {}, PolygonGroup{circle(10, 10, 2.5)}, {4 * room + 3 * corridor, room});
}

struct Counted {
    Walk walk;
    adaptive::ResumeWork work;
};

Counted clear_counted(Part part) {
    asm_::Tracelet tracelet;
    const adaptive::ResumeWork before = adaptive::resume_work();
    const auto r = adaptive::adaptive_clearing(part.face_mut(""), tracelet, spec_r2(), cutting_state());
    EXPECT_TRUE(r) << r.error().message();
    const adaptive::ResumeWork after = adaptive::resume_work();
    Counted c;
    c.walk.ops = tracelet.ops();
    c.walk.events = tracelet.events;
    c.walk.fragments = part.face_mut("").cleared.copy_fragments();
    c.work = {after.searches - before.searches, after.points - before.points, after.steps - before.steps,
              after.kept - before.kept, after.samples - before.samples, after.regional - before.regional,
              after.cuts - before.cuts};
    return c;
}

class KeptProbesOnThreads : public ::testing::TestWithParam<int> {};

// Probe answers kept over states of the cleared area (while the fragments round the probe are the same)
// change nothing a walk cuts, on one thread and on the pool (where they pass through tapes), and spare
// most of the steps of the searches that follow cuts far away.
TEST_P(KeptProbesOnThreads, WalksCutTheSameWithFewerSteps) {
    const tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(GetParam()));
    for (const bool row : {false, true}) {
        SCOPED_TRACE(row ? "room row" : "island rooms");
        Counted plain;
        {
            const adaptive::KeptProbesOff off;
            plain = clear_counted(row ? room_row() : island_rooms());
        }
        EXPECT_EQ(plain.work.kept, 0u);
        const Counted kept = clear_counted(row ? room_row() : island_rooms());
        expect_same_walk(plain.walk, kept.walk);
        EXPECT_EQ(kept.work.searches, plain.work.searches);
        EXPECT_EQ(kept.work.points, plain.work.points);
        ASSERT_GT(plain.work.searches, 10u);
        if (row) {
            // Steps per search: the far rooms' samples are answered from the memo.  (The island rooms'
            // walk keeps only a few answers, within what the pool's look-ahead varies by.)
            EXPECT_LT(kept.work.steps * 4, plain.work.steps * 3) << kept.work.steps << " of " << plain.work.steps;
            EXPECT_LT(kept.work.steps, plain.work.steps);
        }
        EXPECT_GT(kept.work.kept, 0u);
        // The row's far rooms: some kept answers read from their region's stamp alone.
        if (row) EXPECT_GT(kept.work.regional, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, KeptProbesOnThreads, ::testing::Values(1, 4));

// The frontier and axis candidates answered from an earlier state (their marches and steps skipped while
// the region round them is unchanged) cut the same walk as with every cache off and as with only the
// keeping off, and take the same points from the budgets.  The island rooms cut close to the candidates
// they test again (their regions change between searches, and none is answered from an earlier state);
// the room row leaves the first rooms' frontier unchanged for many searches, whose candidates are
// answered again and spare their steps, and many of its probes are answered by their region's stamp
// without a cut of their own box.
TEST(KeptCandidates, WalksCutTheSameAsWithoutTheCaches) {
    const tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
    for (const bool row : {false, true}) {
        SCOPED_TRACE(row ? "room row" : "island rooms");
        const auto part = [&] { return row ? room_row() : island_rooms(); };
        Counted off, plain;
        {
            const WalkCachesOff no_caches;
            off = clear_counted(part());
        }
        {
            const adaptive::KeptProbesOff no_keeping;
            plain = clear_counted(part());
        }
        const Counted kept = clear_counted(part());
        // Either switch turns every kept answer off, the probes' region stamps with them.
        for (const Counted* c : {&off, &plain}) {
            EXPECT_EQ(c->work.samples, 0u);
            EXPECT_EQ(c->work.kept, 0u);
            EXPECT_EQ(c->work.regional, 0u);
            EXPECT_EQ(c->work.cuts, 0u);
        }
        expect_same_walk(off.walk, kept.walk);
        expect_same_walk(plain.walk, kept.walk);
        EXPECT_EQ(kept.work.searches, off.work.searches);
        EXPECT_EQ(kept.work.points, off.work.points);
        if (row) {
            EXPECT_GT(kept.work.samples, 0u);
            EXPECT_GT(kept.work.regional, 0u);
            EXPECT_LT(kept.work.steps, plain.work.steps);
        }
    }
}

// The profile walk reads the tracker's cut areas, boundary distances, local merges and compaction.
TEST(WalkCaches, ProfileWalkOverAClearedFaceIsTheSameWithoutTheCaches) {
    const Walk cleared = clear_rooms();
    asm_::ProfileParams p;
    p.step_length = 0.5;
    p.target_z = -1;
    p.safe_z = 2;
    p.tolerance = 0.1;
    p.tool_radius = 2;
    p.expansion_batch_size = 20;
    p.engagement_area_threshold = 0.3;
    p.engagement_angle_threshold = std::numbers::pi / 2;
    p.feed_reduction_factor = 0.5;
    // The first room's walls and the island's, one tool radius out.
    const Polygon wall{{2, 2}, {22, 2}, {22, 22}, {2, 22}};
    const auto profile = [&] {
        FaceState face = cleared.face.clone();
        asm_::Tracelet t;
        const auto r = asm_::run_profile(face, t, wall, p, cutting_state(), 0);
        EXPECT_TRUE(r) << r.error().message();
        const auto s = asm_::run_profile(face, t, circle(14, 12, 5, 48), p, cutting_state(), 1);
        EXPECT_TRUE(s) << s.error().message();
        return std::pair{std::move(t), face.cleared.copy_fragments()};
    };
    const auto on = profile();
    ASSERT_GT(on.first.ops().commands().size(), 50u);
    std::optional<std::pair<asm_::Tracelet, PolygonGroup>> off;
    {
        const WalkCachesOff no_caches;
        off.emplace(profile());
    }
    EXPECT_TRUE(std::ranges::equal(on.first.ops().commands(), off->first.ops().commands()));
    EXPECT_EQ(first_difference(on.first.events, off->first.events), "");
    EXPECT_EQ(on.second, off->second);
}

}  // namespace

}  // namespace test_walk_caches
