// The work of the resume searches at a tiny step length: bounded in points visited and stepper calls,
// whatever the machine's load.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>
#include <optional>
#include <numbers>

#include "ops/assembly/adaptive/clearing.hpp"
#include "ops/assembly/adaptive/resume.hpp"
#include "ops/assembly/tracelet.hpp"
#include "ops/part/part.hpp"
#include "trace/move_kind.hpp"

namespace test_adaptive_resume_work {

namespace {

namespace adaptive = kelvane::ops::assembly::adaptive;
using kelvane::geo::Polygon;
using kelvane::geo::PolygonGroup;

Polygon circle(double cx, double cy, double r, int n) {
    Polygon p;
    for (int i = 0; i < n; ++i) {
        const double a = 2.0 * std::numbers::pi * i / n;
        p.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    return p;
}

// The walks of a resume search sample at the step length: at 1e-3 mm one search on this pocket once
// visited tens of millions of points.  Each strategy now stops at its point budget.
TEST(AdaptiveResumeWork, ATinyStepLengthKeepsEveryResumeSearchWithinItsPointBudget) {
    const Polygon pocket{{0, 0}, {100, 0}, {100, 60}, {0, 60}};
    auto part = kelvane::ops::part::Part::from_polygons_initial(pocket, {}, PolygonGroup{circle(50, 30, 7.5, 32)},
                                                                {600, 400});
    adaptive::AdaptiveClearingSpec spec;
    spec.tool_radius = 3.0;
    spec.step_over = 1.5;
    spec.step_length = 1e-3;
    spec.target_z = -1.0;
    kelvane::ops::State state;
    kelvane::ops::assembly::Tracelet tracelet;
    const adaptive::ResumeWork before = adaptive::resume_work();
    (void)adaptive::adaptive_clearing(part.face_mut(""), tracelet, spec, state);  // may end without a resume
    const adaptive::ResumeWork after = adaptive::resume_work();
    const std::uint64_t searches = after.searches - before.searches, points = after.points - before.points;
    std::uint64_t cuts = 0;
    for (const auto& e : tracelet.events)
        cuts += e.kind == kelvane::trace::k_event_move && e.move_kind == std::uint8_t(kelvane::trace::MoveKind::Cut);
    // The run takes 8 searches, 2 budgets' worth of points (2^19) and about 2,400 steps; the bounds leave
    // room for changes of the walk, not for a search that walks the pocket at the step length.
    ASSERT_GE(searches, 1u);
    EXPECT_LE(points, searches * adaptive::k_resume_strategies * adaptive::k_resume_point_budget);
    EXPECT_LE(searches, 64u);
    EXPECT_LE(points, std::uint64_t{1} << 21);
    EXPECT_LE(cuts, 20'000u);
}

// A cancellation that comes while a resume search walks stops the walk: every loop of the search asks
// the run's check (the pooled walk that collects its samples first asked it nowhere, and at a step of
// 1e-3 mm a search ran for minutes).  The check answers true once 500 checks in a row saw no new move
// event (inside a search; the search asks once per 16 points); the run then ends cancelled within the
// samples the pool has in hand.
TEST(AdaptiveResumeWork, ACancellationDuringAResumeSearchStopsIt) {
    const Polygon pocket{{0, 0}, {100, 0}, {100, 60}, {0, 60}};
    for (const bool one_thread : {false, true}) {
        std::optional<tbb::global_control> single;
        if (one_thread) single.emplace(tbb::global_control::max_allowed_parallelism, 1);
        auto part = kelvane::ops::part::Part::from_polygons_initial(pocket, {}, PolygonGroup{circle(50, 30, 7.5, 32)},
                                                                    {600, 400});
        kelvane::ops::assembly::Tracelet tracelet;
        adaptive::AdaptiveClearingSpec spec;
        spec.tool_radius = 3.0;
        spec.step_over = 1.5;
        spec.step_length = 1e-3;
        spec.target_z = -1.0;
        std::size_t events = 0, quiet = 0, after = 0;
        bool cancelled = false;
        spec.cancel_check = [&] {
            if (cancelled) return ++after, true;
            quiet = tracelet.events.size() == events ? quiet + 1 : 0;
            events = tracelet.events.size();
            return cancelled = quiet >= 500;
        };
        kelvane::ops::State state;
        const adaptive::ResumeWork before = adaptive::resume_work();
        const auto r = adaptive::adaptive_clearing(part.face_mut(""), tracelet, spec, state);
        const adaptive::ResumeWork end = adaptive::resume_work();
        ASSERT_FALSE(r) << "one thread " << one_thread;
        EXPECT_EQ(r.error().kind(), kelvane::ErrorKind::Cancelled);
        // The search asks no more; the points are those of the checks before it, and of the samples in hand.
        EXPECT_LE(after, 64u);
        EXPECT_LE(end.points - before.points, 16u * 500u + 2 * 2'048u);
    }
}

}  // namespace

}  // namespace test_adaptive_resume_work
