// The work of the resume searches at a tiny step length: bounded in points visited and stepper calls,
// whatever the machine's load.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "ops/assembly/adaptive/clearing.hpp"
#include "ops/assembly/adaptive/resume.hpp"
#include "ops/assembly/tracelet.hpp"
#include "ops/part/part.hpp"
#include "trace/move_kind.hpp"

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

}  // namespace
