// The resume chain and its strategies on small pockets: a square pocket, a pocket with an island and a
// corridor with a medial axis.
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <bit>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <tbb/global_control.h>

#include "geo/algo/medial_axis.hpp"
#include "geo/shape/polygon/utilities.hpp"
#include "ops/assembly/adaptive/resume.hpp"
#include "ops/cut/stepper.hpp"
#include "ops/cut/valid_area.hpp"
#include "ops/part/part.hpp"
#include "prof_capture.hpp"

namespace test_adaptive_resume {

namespace {

using kelvane::geo::Point2;
using kelvane::geo::Point3;
using kelvane::geo::Polygon;
using kelvane::geo::PolygonGroup;
namespace adaptive = kelvane::ops::assembly::adaptive;
namespace cut = kelvane::ops::cut;
using kelvane::ops::ToolPose;
using kelvane::ops::part::ClearedArea;
using kelvane::ops::part::Part;
using adaptive::ResumeContext;
using adaptive::ResumeSource;

Polygon rect(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }
Polygon reversed(Polygon p) { return {p.rbegin(), p.rend()}; }

// A 40 x 40 pocket (optionally with islands), a radius-3 tool and the cleared fragments given.
struct Pocket {
    adaptive::AdaptiveClearingSpec spec;
    cut::StepperOptions opts;
    Part part;
    std::vector<Polygon> valid;
    std::vector<ToolPose> wall;
    std::vector<Point3> resumes;
    double step_length = 0.4;

    explicit Pocket(const PolygonGroup& cleared, const PolygonGroup& islands = {},
                    PolygonGroup valid_area = {rect(3, 3, 37, 37)})
        : part(Part::from_polygons_initial(rect(0, 0, 40, 40), islands, cleared, {40, 40})), valid(std::move(valid_area)) {
        spec.tool_radius = 3.0;
        spec.step_over = 1.5;
        opts.valid_area = valid;
        opts.radius = 3.0;
        opts.step_length = step_length;
        opts.target_area_pd = cut::target_area_per_distance(3.0, 1.5, step_length);
        opts.max_deflection = 30.0 * M_PI / 180.0;
        opts.dir_sign = -1.0;
    }
    const kelvane::ops::part::FaceState& face() const { return *part.face(""); }
    ResumeContext ctx(Point3 segment_start = {}, double heading = 0, double last_area = -1,
                      Point3 last_pos = {}) const {
        return ResumeContext{spec, opts, face(), wall, resumes, 1.5, step_length, axis, segment_start, heading,
                             last_area, last_pos};
    }
    const adaptive::MedialAxis* axis = nullptr;
};

adaptive::Tool tool_at(Point3 p, double heading = 0) { return adaptive::Tool::make(p, heading, 3.0); }

struct Outputs {
    adaptive::ResumeOutcomes outcomes{};
    adaptive::ResumeDetails details{};
    adaptive::ResumeCandidates candidates{};
};

const PolygonGroup k_centre{rect(10, 10, 22, 22)};

TEST(ResumeGate, EqualAreaAndQuarterStepStayClosed) {
    Pocket pk(k_centre);
    const double area = pk.face().cleared.total_area();
    Outputs out;
    out.outcomes.fill(7), out.details.fill(7);
    for (auto& c : out.candidates) c = {true, {9, 9, 9}};
    const Outputs before = out;
    // Equal area; the tool exactly a quarter step (0.1) from the last resume.
    const auto ctx = pk.ctx({16, 16, -5}, 0, area, {0, 16, -5});
    auto r = adaptive::try_resume(ctx, tool_at({0.1, 16, -5}), out.outcomes, out.details, out.candidates);
    EXPECT_EQ(r.source, adaptive::k_no_resume);
    EXPECT_EQ(out.outcomes, before.outcomes);
    EXPECT_EQ(out.details, before.details);
    EXPECT_EQ(out.candidates, before.candidates);
    // A little further, or a little more area, opens it: the chain then clears the candidates and writes.
    for (const auto& [tool_x, last_area] : {std::pair{0.11, area}, std::pair{0.1, area - 2e-9}}) {
        Outputs o = before;
        o.outcomes.fill(0);
        adaptive::try_resume(pk.ctx({16, 16, -5}, 0, last_area, {0, 16, -5}), tool_at({tool_x, 16, -5}), o.outcomes,
                             o.details, o.candidates);
        EXPECT_NE(o.details, before.details);
    }
}

TEST(ResumeChain, WallHugWinsWithOutcomesZeroAndARepeatIsSkipped) {
    Pocket pk(k_centre);
    pk.wall = {ToolPose{{20, 16, -5}, 0.0}};
    Outputs out;
    const auto tool = tool_at({16, 16, -5});
    auto r = adaptive::try_resume(pk.ctx(), tool, out.outcomes, out.details, out.candidates);
    ASSERT_EQ(r.source, static_cast<std::uint8_t>(ResumeSource::WallHug));
    EXPECT_EQ(out.outcomes, adaptive::ResumeOutcomes{});
    EXPECT_EQ(out.details[0], 0);
    ASSERT_TRUE(out.candidates[0].present);
    EXPECT_EQ(out.candidates[0].pos, r.pose.pos);

    // The same pose as an earlier resume: outcome 2, detail 12, still a candidate; the chain goes on.
    pk.resumes = {r.pose.pos};
    Outputs again;
    auto r2 = adaptive::try_resume(pk.ctx(), tool, again.outcomes, again.details, again.candidates);
    EXPECT_EQ(again.outcomes[0], 2);
    EXPECT_EQ(again.details[0], adaptive::resume_detail::repeat);
    EXPECT_TRUE(again.candidates[0].present);
    EXPECT_EQ(again.candidates[0].pos, r.pose.pos);
    EXPECT_NE(r2.source, static_cast<std::uint8_t>(ResumeSource::WallHug));
}

// Right after a resume whose first step failed, nothing grew and the tool stands at the resume pose: the
// gate stays shut although that pose is now a tried point.  The search past the gate skips it and answers
// what the chain answers with it tried.
TEST(ResumeGate, TheSearchPastAShutGateSkipsTheTriedPose) {
    Pocket pk(k_centre);
    pk.wall = {ToolPose{{20, 16, -5}, 0.0}};
    const double area = pk.face().cleared.total_area();
    Outputs first;
    const auto r = adaptive::try_resume(pk.ctx(), tool_at({16, 16, -5}), first.outcomes, first.details, first.candidates);
    ASSERT_EQ(r.source, static_cast<std::uint8_t>(ResumeSource::WallHug));
    pk.resumes = {r.pose.pos};
    const auto ctx = pk.ctx(r.pose.pos, r.pose.heading, area, r.pose.pos);
    const auto there = tool_at(r.pose.pos, r.pose.heading);
    EXPECT_FALSE(adaptive::resume_gate_open(ctx, there));
    Outputs shut;
    EXPECT_EQ(adaptive::try_resume(ctx, there, shut.outcomes, shut.details, shut.candidates).source,
              adaptive::k_no_resume);
    Outputs past;
    const auto p = adaptive::search_resume(ctx, there, past.outcomes, past.details, past.candidates);
    ASSERT_NE(p.source, adaptive::k_no_resume);
    EXPECT_NE(p.source, static_cast<std::uint8_t>(ResumeSource::WallHug));
    EXPECT_EQ(past.outcomes[0], 2);
    EXPECT_EQ(past.details[0], adaptive::resume_detail::repeat);
    // As the chain answers when the gate opens on the tool's distance from the last resume position alone
    // (which nothing but the gate reads).
    Outputs open;
    const Point3 away{r.pose.pos.x + 1.0, r.pose.pos.y, r.pose.pos.z};
    const auto q = adaptive::try_resume(pk.ctx(r.pose.pos, r.pose.heading, area, away), there, open.outcomes,
                                        open.details, open.candidates);
    EXPECT_EQ(q.source, p.source);
    EXPECT_EQ(q.pose.pos, p.pose.pos);
}

TEST(ResumeChain, ChainOrderAndTags) {
    const auto& chain = adaptive::resume_chain();
    const char* labels[] = {"wall_hug", "segment", "mat", "frontier", "envelope", "island"};
    const int tags[] = {1, 2, 3, 4, 6, 5};
    for (std::size_t i = 0; i < chain.size(); ++i) {
        EXPECT_EQ(chain.entries[i].strategy->label(), labels[i]);
        EXPECT_EQ(static_cast<int>(chain.entries[i].tag), tags[i]);
    }
}

TEST(ResumeWallHug, NoPointsGiveFourAndABoundaryPointIsProbedWithoutANudge) {
    Pocket pk({rect(0, 10, 5, 20)});
    std::uint8_t detail = 0;
    EXPECT_FALSE(adaptive::resume_wall_hug().find_next(pk.ctx(), tool_at({3, 15, -5}), detail));
    EXPECT_EQ(detail, adaptive::resume_detail::no_wall_pose);
    // On the valid area's edge x = 3, heading into the material.
    pk.wall = {ToolPose{{3, 15, -5}, 0.0}};
    detail = 0;
    const auto pose = adaptive::resume_wall_hug().find_next(pk.ctx(), tool_at({3, 15, -5}), detail);
    ASSERT_TRUE(pose);
    EXPECT_EQ(pose->pos, (Point3{3, 15, -5}));
    EXPECT_EQ(detail, 0);
    // Nothing cleared: detail 1.
    Pocket empty({});
    empty.wall = pk.wall;
    detail = 0;
    EXPECT_FALSE(adaptive::resume_wall_hug().find_next(empty.ctx(), tool_at({3, 15, -5}), detail));
    EXPECT_EQ(detail, adaptive::resume_detail::no_fragments);
}

TEST(ResumeSegment, DetailCodes) {
    Pocket pk({rect(0, 10, 40, 20)});  // a strip across the pocket: heading west stays in cleared ground
    const auto tool = tool_at({10, 15, -5});
    struct Case {
        Point3 start;
        double heading;
        double last_area;
        std::uint8_t detail;
    };
    const double area = pk.face().cleared.total_area();
    for (const Case& c : {Case{{1, 15, -5}, 0, -1, adaptive::resume_detail::segment_outside},
                          Case{{10, 15, -5}, 0, area, adaptive::resume_detail::no_growth},
                          Case{{10, 15, -5}, M_PI, -1, 0}}) {
        std::uint8_t detail = 0;
        EXPECT_FALSE(adaptive::resume_segment().find_next(pk.ctx(c.start, c.heading, c.last_area), tool, detail));
        EXPECT_EQ(detail, c.detail) << c.start.x << " " << c.heading;
    }
    // Heading north from the strip the nudge meets the material and probes it.
    std::uint8_t detail = 0;
    const auto pose = adaptive::resume_segment().find_next(pk.ctx({10, 15, -5}, M_PI / 2, -1), tool, detail);
    ASSERT_TRUE(pose);
    EXPECT_EQ(pose->pos.z, -5);
    EXPECT_NEAR(pose->pos.x, 10, 1e-9);
    EXPECT_GT(pose->pos.y, 15);
}

TEST(ResumeSegment, HugeRadiusAndTinyStepEndTheNudge) {
    Pocket pk({rect(0, 10, 40, 20)});
    pk.spec.tool_radius = 1e300;
    pk.step_length = 1e-300;
    std::uint8_t detail = 0;
    EXPECT_FALSE(adaptive::resume_segment().find_next(pk.ctx({10, 15, -5}, M_PI, -1), tool_at({10, 15, -5}), detail));
}

TEST(ResumeMat, AxisCodes) {
    Pocket pk(k_centre);
    std::uint8_t detail = 0;
    EXPECT_FALSE(adaptive::resume_mat().find_next(pk.ctx(), tool_at({16, 16, -5}), detail));
    EXPECT_EQ(detail, adaptive::resume_detail::no_axis);
    adaptive::MedialAxis axis;
    axis.nodes = {{30, 30, 5}, {16, 16, 5}};
    axis.edges = {{0, 1}};
    pk.axis = &axis;
    detail = 0;
    EXPECT_FALSE(adaptive::resume_mat().find_next(pk.ctx(), tool_at({29, 29, -5}), detail));
    EXPECT_EQ(detail, adaptive::resume_detail::axis_start_uncut);
    adaptive::MedialAxis none;
    pk.axis = &none;
    detail = 0;
    EXPECT_FALSE(adaptive::resume_mat().find_next(pk.ctx(), tool_at({16, 16, -5}), detail));
    EXPECT_EQ(detail, adaptive::resume_detail::axis_start_uncut);
}

TEST(ResumeMat, CorridorCrossings) {
    // A 60 x 12 corridor, the axis along its centre, cleared at its west end: a region that touches the
    // walls (crossings whose probes fail: 6) or one that keeps off them (no contact vertex: 13).
    const Polygon corridor = rect(0, 0, 60, 12);
    auto axis = adaptive::MedialAxis::compute(corridor, {}, 0.0, 1.0);
    ASSERT_TRUE(axis.has_value()) << axis.error();
    ASSERT_FALSE(axis->nodes.empty());
    adaptive::AdaptiveClearingSpec spec;
    spec.tool_radius = 3.0;
    const std::vector<Polygon> valid{rect(3, 3, 57, 9)};
    cut::StepperOptions opts;
    opts.valid_area = valid;
    opts.radius = 3.0;
    opts.step_length = 0.6;
    opts.target_area_pd = cut::target_area_per_distance(3.0, 1.5, 0.6);
    opts.max_deflection = 30.0 * M_PI / 180.0;
    opts.dir_sign = -1.0;
    struct Case {
        Polygon cleared;
        std::uint8_t detail;
    };
    for (const Case& c : {Case{rect(4, 4, 20, 8), adaptive::resume_detail::no_contact},
                          Case{rect(0, 0, 20, 12), adaptive::resume_detail::no_axis}}) {
        Part part = Part::from_polygons_initial(corridor, {}, PolygonGroup{c.cleared}, {60, 12});
        const ResumeContext ctx{spec, opts, *part.face(""), {}, {}, 1.5, 0.6, &*axis, {}, 0, -1, {}};
        std::uint8_t detail = 0;
        const auto pose = adaptive::resume_mat().find_next(ctx, tool_at({10, 6, -5}), detail);
        if (pose) {
            // A crossing that does give a pose gives one a step cuts from.
            EXPECT_TRUE(adaptive::probe(ctx, pose->pos, pose->heading));
        } else {
            EXPECT_EQ(detail, c.detail);
        }
    }
}

TEST(ResumeFrontier, FrontierOnlyOutsideTheEnvelopeGivesNine) {
    Pocket pk({rect(0, 10, 2, 20)});  // within the tool radius of the wall
    std::uint8_t detail = 0;
    EXPECT_FALSE(adaptive::resume_frontier().find_next(pk.ctx(), tool_at({1, 15, -5}), detail));
    EXPECT_EQ(detail, adaptive::resume_detail::no_candidates);
    Pocket found(k_centre);
    detail = 0;
    const auto pose = adaptive::resume_frontier().find_next(found.ctx({16, 16, -5}), tool_at({16, 16, -5}), detail);
    ASSERT_TRUE(pose);
    EXPECT_EQ(detail, 0);
}

TEST(ResumeEnvelope, WalksTheEnvelopeAndGivesElevenWhenNoProbeCuts) {
    Pocket pk({rect(0, 10, 22, 22)});
    std::uint8_t detail = 0;
    EXPECT_TRUE(adaptive::resume_envelope().find_next(pk.ctx({16, 16, -5}), tool_at({16, 16, -5}), detail));
    // Everything cleared: no probe cuts.
    Pocket all({rect(0, 0, 40, 40)});
    detail = 0;
    EXPECT_FALSE(adaptive::resume_envelope().find_next(all.ctx({16, 16, -5}), tool_at({16, 16, -5}), detail));
    EXPECT_EQ(detail, adaptive::resume_detail::probes_failed);
}

// A cleared ring around an island hole of the given size.
PolygonGroup ring_with_hole(double w, double h) {
    return {rect(4, 4, 36, 36), reversed(rect(20, 20, 20 + w, 20 + h))};
}

TEST(ResumeIsland, HoleAreaThreshold) {
    struct Case {
        PolygonGroup cleared;
        bool walked;
    };
    for (const Case& c : {Case{{rect(4, 4, 36, 36)}, false}, Case{ring_with_hole(1.0, 0.5), false},
                          Case{ring_with_hole(8.0, 8.0), true}}) {
        Pocket pk(c.cleared);
        std::uint8_t detail = 0;
        const auto pose = adaptive::resume_island().find_next(pk.ctx(), tool_at({16, 16, -5}), detail);
        if (c.walked) {
            EXPECT_NE(detail, adaptive::resume_detail::no_holes);
            ASSERT_TRUE(pose);
        } else {
            EXPECT_EQ(detail, adaptive::resume_detail::no_holes);
            EXPECT_FALSE(pose);
        }
    }
}

TEST(ResumeIsland, RayMarchStartsAtTheOffset) {
    Pocket pk(ring_with_hole(8.0, 8.0));
    const auto ctx = pk.ctx();
    const double delta = 0.25 * pk.step_length;
    // From the hole's west edge outward (west), a clearance of 1: offset 0 starts on the boundary.
    for (const double f : {0.0, 0.35}) {
        const auto p = adaptive::island_ray_march(ctx, 1.0, {20, 24}, {-1, 0}, f);
        ASSERT_TRUE(p);
        const double t = 20 - p->x;
        EXPECT_NEAR(p->y, 24, 1e-12);
        EXPECT_GE(t, 1.0 - 1e-9);
        EXPECT_LT(t, 1.0 + delta + 1e-9);
        const double k = (t - f) / delta;
        EXPECT_NEAR(k, std::round(k), 1e-6) << f;
    }
    // Already a full clearance inside: the offset point itself.
    const auto p = adaptive::island_ray_march(ctx, 1.0, {20, 24}, {-1, 0}, 2.0);
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, (Point2{18, 24}));
}

// The march as first written: every point measured.
std::optional<Point2> plain_march(const cut::StepperOptions& opts, const ClearedArea& cleared, std::size_t n, double r,
                                  Point2 s, Point2 dir, double delta) {
    for (std::size_t i = 1; i <= n; ++i) {
        const double t = static_cast<double>(i) * delta;
        const Point2 q{s.x + t * dir.x, s.y + t * dir.y};
        if (!adaptive::point_in_valid_area(q, opts.valid_area)) return std::nullopt;
        if (r <= 0) return q;
        if (adaptive::engagement_angle(cleared, q, r) <= 1e-9) return q;
    }
    return std::nullopt;
}

TEST(ResumeProbes, MarchMeasuresOnlyWhereAPointCanBeClear) {
    // A cleared square with a hole, a thin bar and a sliver: distances that turn at corners and along
    // slivers.  Rays end exactly at the distance of a full radius (x = 19 on y = 16 for r = 3), one ulp
    // either side of it, and at random; the march that skips surely engaged points ends where the march
    // measuring every point ends.
    Pocket pk({rect(10, 10, 22, 22), reversed(rect(11.5, 11.5, 13.5, 13.5)), rect(5, 26, 35, 26.2), rect(24, 5, 24.05, 35)});
    const ClearedArea& cleared = pk.face().cleared;
    struct Ray {
        double r;
        Point2 s, dir;
        double delta;
    };
    std::vector<Ray> rays{{3.0, {25, 16}, {-1, 0}, 0.5},
                          {std::nextafter(3.0, 4.0), {25, 16}, {-1, 0}, 0.5},
                          {std::nextafter(3.0, 2.0), {25, 16}, {-1, 0}, 0.5},
                          {3.0, {16, 30}, {0, -1}, 0.25},
                          {0.5, {4, 26.1}, {1, 0}, 0.01},
                          {1e-3, {24.025, 4}, {0, 1}, 0.001}};
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(0, 1);
    for (int k = 0; k < 400; ++k) {
        const double a = 2 * M_PI * u(rng);
        rays.push_back({0.05 + 4 * u(rng), {3 + 34 * u(rng), 3 + 34 * u(rng)}, {std::cos(a), std::sin(a)},
                        0.005 + 0.6 * u(rng)});
    }
    int found = 0;
    for (std::size_t k = 0; k < rays.size(); ++k) {
        const Ray& y = rays[k];
        const std::size_t n = 2000;
        const auto fast = adaptive::march_to_clear(pk.opts, cleared, n, y.r, y.s, y.dir, y.delta);
        const auto plain = plain_march(pk.opts, cleared, n, y.r, y.s, y.dir, y.delta);
        ASSERT_EQ(fast.has_value(), plain.has_value()) << k;
        if (fast) {
            EXPECT_EQ(*fast, *plain) << k;
            ++found;
        }
    }
    EXPECT_GT(found, 20);
    EXPECT_EQ(adaptive::march_to_clear(pk.opts, cleared, 100, 3.0, {25, 16}, {-1, 0}, 0.5), (Point2{19, 16}));
}

// The ray march away from an island as first written: every point tested, validity first.
std::optional<Point2> plain_island_ray_march(const ResumeContext& ctx, double a, Point2 s, Point2 m, double f) {
    const auto answers = [&](Point2 p) {
        return adaptive::inside_valid_area(ctx, p) && ctx.face.cleared.signed_boundary_distance(p) <= -a;
    };
    const Point2 p0{s.x + f * m.x, s.y + f * m.y};
    if (answers(p0)) return p0;
    const double delta = 0.25 * ctx.step_length;
    const double count = std::ceil(4.0 * a / delta);  // saturated at the march cap; NaN gives 0
    const std::size_t n = count >= 0x1p20 ? std::size_t{1} << 20 : count > 0 ? static_cast<std::size_t>(count) : 0;
    for (std::size_t i = 1; i <= n; ++i) {
        const double t = static_cast<double>(i) * delta + f;
        const Point2 p{s.x + t * m.x, s.y + t * m.y};
        if (answers(p)) return p;
    }
    return std::nullopt;
}

TEST(ResumeIsland, RayMarchPassesOverOnlyPointsThatCannotAnswer) {
    // Cleared ground with a hole, a thin bar and a sliver; a valid area with a hole of its own and a thin
    // bar, so that deep points can be invalid and valid ones shallow.  Rays reach a full clearance exactly
    // (a = 3 from the fragment edge at x = 10: the point x = 13), with one ulp more or less, and at random;
    // every answer must be the plain march's, bit for bit.
    const PolygonGroup valid{rect(3, 3, 37, 37), reversed(rect(24, 24, 30, 30)), rect(5, 33, 35, 33.1)};
    Pocket pk({rect(10, 10, 30, 30), reversed(rect(18, 18, 22, 22)), rect(5, 32, 35, 32.2), rect(33, 5, 33.05, 35)},
              {}, valid);
    struct Ray {
        double a;
        Point2 s, m;
        double f;
    };
    std::vector<Ray> rays{{3.0, {10, 16}, {1, 0}, 0.0},
                          {std::nextafter(3.0, 4.0), {10, 16}, {1, 0}, 0.0},
                          {std::nextafter(3.0, 2.0), {10, 16}, {1, 0}, 0.0},
                          {3.0, {18, 20}, {-1, 0}, 1.5},
                          {std::nextafter(2.0, 3.0), {18, 20}, {-1, 0}, 0.05},
                          {0.05, {20, 32.1}, {0, 1}, 0.0},
                          {3.0, {22, 27}, {1, 0}, 0.0},
                          {3.0, {std::nan(""), 20}, {1, 0}, 0.0},
                          {3.0, {18, 20}, {-1, 0}, std::nan("")},
                          {std::nan(""), {18, 20}, {-1, 0}, 0.0},
                          {1e3, {18, 20}, {-1, 0}, 0.0}};
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0, 1);
    for (int k = 0; k < 600; ++k) {
        const double t = 2 * M_PI * u(rng);
        rays.push_back({0.02 + 4 * u(rng), {3 + 34 * u(rng), 3 + 34 * u(rng)}, {std::cos(t), std::sin(t)}, 2 * u(rng)});
    }
    EXPECT_EQ(plain_island_ray_march(pk.ctx(), 3.0, {10, 16}, {1, 0}, 0.0), (Point2{13, 16}));
    int found = 0;
    const adaptive::ValidArea prepared(pk.valid, true);  // with the disk of its hole
    for (const double step : {0.4, 0.07}) {
        pk.step_length = step;
        adaptive::ResumeMemo memo;
        ResumeContext with_memo = pk.ctx();
        with_memo.memo = &memo;
        ResumeContext with_valid = with_memo;
        with_valid.valid = &prepared;
        for (std::size_t k = 0; k < rays.size(); ++k) {
            const Ray& y = rays[k];
            const auto plain = plain_island_ray_march(pk.ctx(), y.a, y.s, y.m, y.f);
            // One ray never spends the budget.
            for (const ResumeContext& c : {pk.ctx(), with_memo, with_valid}) {
                memo.points_left = adaptive::k_resume_point_budget;
                const auto fast = adaptive::island_ray_march(c, y.a, y.s, y.m, y.f);
                ASSERT_EQ(fast.has_value(), plain.has_value()) << k << " " << step;
                using Bits = std::array<std::uint64_t, 2>;
                if (fast) {
                    EXPECT_EQ(std::bit_cast<Bits>(*fast), std::bit_cast<Bits>(*plain)) << k;
                }
            }
            found += plain.has_value();
        }
    }
    EXPECT_GT(found, 200);
}

// Within about 2.2e-5 of a diagonal edge about 4.5e-5 long the containment test counts a point as on the
// edge, so the computed signed distance takes the wrong sign there and jumps by up to about 4.5e-5 across
// the edge.  The cleared ground has such an edge at a corner of its outline (a point just outside reads as
// cleared) and at a corner of a hole (a point just inside the cleared ground reads as uncleared), with and
// without nine small fragments far away (the windowed distance).  Each march starts at or reaches the
// edge's band; the plain march answers on a point whose bound from the last measured one claimed it could
// not, and the march that passes over points must answer the same.
TEST(ResumeProbes, MarchesAnswerAsMeasuringBesideAShortEdge) {
    const double leg = 3.162e-5;  // the edge's length is leg * sqrt 2, about 4.47e-5
    const auto cut_corner = [&](double x0, double y0, double x1, double y1) {
        return Polygon{{x0, y0}, {x1, y0}, {x1, y1 - leg}, {x1 - leg, y1}, {x0, y1}};
    };
    const Point2 n{M_SQRT1_2, M_SQRT1_2};  // the outward normal of both short edges
    const auto beside = [&](Point2 corner, double h) {  // h along n from the short edge's midpoint
        return Point2{corner.x - leg / 2 + h * n.x, corner.y - leg / 2 + h * n.y};
    };
    const Point2 outer{35, 35}, hole{20, 20};
    PolygonGroup frags{cut_corner(5, 5, 35, 35), reversed(cut_corner(15, 15, 20, 20))};
    PolygonGroup windowed = frags;
    for (int k = 0; k < 9; ++k) windowed.push_back(rect(6 + k, 6, 6.5 + k, 6.5));
    using Bits = std::array<std::uint64_t, 2>;
    const auto bits = [](const std::optional<Point2>& p) { return p ? std::bit_cast<Bits>(*p) : Bits{}; };
    for (const PolygonGroup& cleared_frags : {frags, windowed}) {
        Pocket pk(cleared_frags);
        const ClearedArea& cleared = pk.face().cleared;
        // The premise: the band flips the sign on both edges.
        ASSERT_LT(cleared.signed_boundary_distance(beside(outer, 2e-5)), 0);
        ASSERT_GT(cleared.signed_boundary_distance(beside(hole, 1.5e-5)), 0);
        ASSERT_GT(cleared.signed_boundary_distance(beside(outer, 3e-5)), 0);
        struct MarchCase {
            double r;
            Point2 s, dir;
            double delta;
        };
        const std::vector<MarchCase> marches{
            // Toward the outline with a radius below the band: the point read as cleared answers.
            {1e-5, beside(outer, 1e-4), {-n.x, -n.y}, 5e-6},
            {1.5e-5, beside(outer, 6e-5), {-n.x, -n.y}, 2.5e-6},
            // Away from the hole, first measured on the band (read as uncleared): the point a full radius
            // on answers.
            {1.0, beside(hole, 1.5e-5 - 0.25), n, 0.25},
            {0.5, beside(hole, 2e-5 - 0.1), n, 0.1},
            // Near the band's outer rim, a point just short of a full radius on: a bound that allows for
            // less than the whole jump passes over it.
            {1.0, beside(hole, 2.2e-5 - (1 - 2.05e-5) / 4), n, (1 - 2.05e-5) / 4},
        };
        for (std::size_t k = 0; k < marches.size(); ++k) {
            const MarchCase& m = marches[k];
            const auto plain = plain_march(pk.opts, cleared, 100, m.r, m.s, m.dir, m.delta);
            ASSERT_TRUE(plain) << k;
            EXPECT_EQ(bits(adaptive::march_to_clear(pk.opts, cleared, 100, m.r, m.s, m.dir, m.delta)), bits(plain)) << k;
        }
        struct RayCase {
            double a;
            Point2 s, m;
            double step_length;
        };
        const std::vector<RayCase> rays{
            // From the band away from the hole: the point a deep on answers.
            {1.0, beside(hole, 1.5e-5), n, 0.4},
            {0.3, beside(hole, 2e-5), n, 0.2},
            {1.0, beside(hole, 2.2e-5), n, (1 - 2e-5) / 2.5},
            // Toward the outline with a clearance below the band: the point read as cleared answers.
            {1e-5, beside(outer, 4e-5), {-n.x, -n.y}, 2e-5},
        };
        for (std::size_t k = 0; k < rays.size(); ++k) {
            const RayCase& y = rays[k];
            pk.step_length = y.step_length;
            const auto plain = plain_island_ray_march(pk.ctx(), y.a, y.s, y.m, 0.0);
            ASSERT_TRUE(plain) << k;
            adaptive::ResumeMemo memo;
            ResumeContext with_memo = pk.ctx();
            with_memo.memo = &memo;
            for (const ResumeContext& c : {pk.ctx(), with_memo})
                EXPECT_EQ(bits(adaptive::island_ray_march(c, y.a, y.s, y.m, 0.0)), bits(plain)) << k;
        }
    }
}

// One strategy of a search visits at most k_resume_point_budget points; past the budget its walk ends as
// if it had found nothing.
TEST(ResumeBudget, AWalkStopsWhenItsPointsAreSpent) {
    Pocket all({rect(0, 0, 40, 40)});  // nothing left to cut: the envelope walk visits every sample
    const auto tool = tool_at({16, 16, -5});
    const auto walk = [&](std::size_t budget) {
        adaptive::ResumeMemo memo;
        memo.points_left = budget;
        ResumeContext ctx = all.ctx({16, 16, -5});
        ctx.memo = &memo;
        std::uint8_t detail = 0;
        const auto pose = adaptive::resume_envelope().find_next(ctx, tool, detail);
        EXPECT_FALSE(pose);
        EXPECT_EQ(detail, adaptive::resume_detail::probes_failed);
        return budget - memo.points_left;
    };
    // The default budget: the envelope's 136 mm at the step's spacing (0.4 mm), all of it.
    const std::size_t samples = walk(adaptive::k_resume_point_budget);
    EXPECT_GE(samples, 340u);
    EXPECT_LE(samples, 350u);
    EXPECT_EQ(walk(100), 100u);
    EXPECT_EQ(walk(0), 0u);

    // A budget too small for the first cutting sample hides it; the chain gives every strategy the full
    // budget again.
    Pocket pk({rect(0, 10, 22, 22)});
    adaptive::ResumeMemo memo;
    ResumeContext ctx = pk.ctx({16, 16, -5});
    ctx.memo = &memo;
    std::uint8_t detail = 0;
    ASSERT_TRUE(adaptive::resume_envelope().find_next(ctx, tool, detail));
    const std::size_t used = adaptive::k_resume_point_budget - memo.points_left;
    ASSERT_GE(used, 2u);
    memo.points_left = used - 1;
    EXPECT_FALSE(adaptive::resume_envelope().find_next(ctx, tool, detail));
    memo.points_left = used;
    EXPECT_TRUE(adaptive::resume_envelope().find_next(ctx, tool, detail));
}

TEST(ResumeProbes, MarchAndOffset) {
    Pocket pk(k_centre);
    const auto ctx = pk.ctx();
    // An empty valid area stops every march at its first point.
    cut::StepperOptions none = pk.opts;
    none.valid_area = {};
    EXPECT_FALSE(adaptive::march_to_clear(none, pk.face().cleared, 100, 1.0, {16, 16}, {1, 0}, 0.1));
    // r <= 0 takes the first point; n = 0 nothing.
    EXPECT_EQ(adaptive::march_to_clear(pk.opts, pk.face().cleared, 5, 0.0, {16, 16}, {1, 0}, 0.5), (Point2{16.5, 16}));
    EXPECT_FALSE(adaptive::march_to_clear(pk.opts, pk.face().cleared, 0, 0.0, {16, 16}, {1, 0}, 0.5));
    // From the material, the march reaches a clear disk.
    const auto q = adaptive::march_to_clear(pk.opts, pk.face().cleared, 200, 3.0, {25, 16}, {-1, 0}, 0.1);
    ASSERT_TRUE(q);
    EXPECT_LE(q->x, 19 + 1e-9);
    // probe keeps z; offset_and_probe from uncut material returns the spec's target_z.
    pk.spec.target_z = -7;
    const auto a = adaptive::offset_and_probe(pk.ctx(), {21.5, 16, -1}, 3.0, 0.0);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->pos.z, -7);
    const auto b = adaptive::probe(ctx, {19, 16, -1}, 0.0);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->pos, (Point3{19, 16, -1}));
}

TEST(PolygonVertexWalk, VisitorStopsAndMatchesTheList) {
    const Polygon pent{{0, 0}, {2, 0}, {3, 1}, {1, 2}, {-1, 1}};
    for (const bool fwd : {true, false})
        for (const std::uint64_t stride : {1u, 2u, 4u, 7u}) {
            const auto list = kelvane::geo::shape::polygon::walk_polygon_vertices(pent, 3, fwd, stride);
            std::vector<kelvane::geo::shape::polygon::WalkEntry> seen;
            kelvane::geo::shape::polygon::walk_polygon_vertices(pent, 3, fwd, stride, [&](auto e) {
                seen.push_back(e);
                return false;
            });
            EXPECT_EQ(seen, list);
        }
    int calls = 0;
    const auto hit = kelvane::geo::shape::polygon::walk_polygon_vertices(pent, 0, true, 1, [&](auto e) {
        ++calls;
        return e.index == 2 ? std::optional<std::size_t>(e.index) : std::nullopt;
    });
    EXPECT_EQ(hit, std::optional<std::size_t>(2));
    EXPECT_EQ(calls, 3);
    const Polygon two{{0, 0}, {1, 0}};
    EXPECT_FALSE(kelvane::geo::shape::polygon::walk_polygon_vertices(two, 0, true, 1, [&](auto) { return true; }));
}

// A probe deep inside cleared ground is answered without its step when every fragment is a solid ring;
// the answers must be those of the full step, also at the depth where the step's trial disks just touch
// uncut ground, and with fragments that disable the shortcut (a hole, a sliver).
TEST(ResumeProbes, SkippedStepsGiveTheFullStepsAnswers) {
    const PolygonGroup hole_inside{rect(3, 3, 37, 37), reversed(rect(18, 18, 22, 22))};
    const PolygonGroup sliver{rect(3, 3, 37, 37), {{30, 30}, {31, 31}, {32, 32}}};
    // A hole whose box holds points far from the hole itself: the cut then takes its full sweep.
    const PolygonGroup diagonal_hole{rect(3, 3, 37, 37), reversed({{8, 30}, {30, 8}, {30, 30}})};
    const std::vector<std::pair<PolygonGroup, bool>> cases{{{rect(3, 3, 37, 37)}, true},
                                                           {{rect(3, 3, 37, 20), rect(3, 15, 37, 37)}, true},
                                                           {hole_inside, false},
                                                           {diagonal_hole, false},
                                                           {sliver, false}};
    for (const auto& [frags, solid] : cases) {
        Pocket pk(frags);
        const ResumeContext plain = pk.ctx({20, 20, -5});
        adaptive::ResumeMemo memo;
        ResumeContext with_memo = plain;
        with_memo.memo = &memo;
        // The fragment edge at x = 3: the step's trial disks reach it from x = 3 + r + step = 6.4.
        const double depth = 3.0 + 3.0 + pk.step_length;
        std::vector<Point2> points{{20, 20}, {16, 16}, {12, 12}, {20, 16.5}};
        for (double d : {0.0, 1e-12, 1e-9, 1e-7, 1e-3, 0.05, 0.3})
            for (double sign : {-1.0, 1.0}) points.push_back({depth + sign * d, 20}), points.push_back({20, 37 - depth - sign * d});
        for (const Point2& p : points)
            for (double h : {0.0, M_PI / 2, M_PI, -M_PI / 2, 2.5, -0.7}) {
                const auto a = adaptive::probe(plain, {p.x, p.y, -5}, h), b = adaptive::probe(with_memo, {p.x, p.y, -5}, h);
                ASSERT_EQ(a.has_value(), b.has_value()) << p.x << " " << p.y << " " << h;
                if (a) EXPECT_TRUE(a->pos == b->pos && a->heading == b->heading) << p.x << " " << p.y << " " << h;
            }
        ASSERT_TRUE(memo.loose_fragments);
        EXPECT_EQ(memo.loose_fragments->loose.empty(), solid);
    }
}

// A hole or a sliver among the fragments stops the skip only near it: within sqrt(2) (h + r) + step of its
// box centre (h its box's half diagonal), where the cut's whole-disk shortcut may see it.  Probes along
// the uncut band x < 3 at depths from r + step to r + 6 steps (where a step that cut anything would look
// ahead into the band), beside a small hole, a long diagonal hole and a zero-area ring, and on circles at
// that distance from each (just inside, on, just outside): every answer must be the full step's.  Deep
// probes far from all three run no step.
TEST(ResumeProbes, LooseFragmentsStopTheSkipOnlyNearThem) {
    const double r = 3.0;
    struct Loose {
        Polygon ring;
        Point2 centre;
        double half_diagonal;
    };
    const std::vector<Loose> loose{{reversed(rect(9, 18, 11, 20)), {10, 19}, std::sqrt(2.0)},
                                   {reversed({{9, 33}, {14, 28}, {14.5, 28.5}, {9.5, 33.5}}), {11.75, 30.75}, 0.5 * std::hypot(5.5, 5.5)},
                                   {{{10, 8}, {11, 9}, {12, 10}}, {11, 9}, std::sqrt(2.0)}};
    PolygonGroup frags{rect(3, 3, 37, 37)};
    for (const Loose& l : loose) frags.push_back(l.ring);
    Pocket pk(frags);
    const double sl = pk.step_length;
    using Bits = std::array<std::uint64_t, 3>;
    const auto bits = [](const std::optional<ToolPose>& p) {
        return p ? Bits{std::bit_cast<std::uint64_t>(p->pos.x), std::bit_cast<std::uint64_t>(p->pos.y),
                        std::bit_cast<std::uint64_t>(p->heading)}
                 : Bits{};
    };
    std::vector<Point2> points;
    for (double y = 4; y <= 36; y += 0.5)
        for (double d : {0.0, 1e-9, 1e-6, 1e-3, 0.05, 0.3, 1.0, 2.0, 2.4})
            points.push_back({3 + r + sl + d, y});
    for (const Loose& l : loose) {
        const double reach = std::sqrt(2.0) * (l.half_diagonal + r) + sl;
        for (double e : {-1e-3, -1e-9, 0.0, 1e-9, 1e-6, 1e-3})
            for (int k = 0; k < 24; ++k) {
                const double a = 2 * M_PI * k / 24;
                points.push_back({l.centre.x + (reach + e) * std::cos(a), l.centre.y + (reach + e) * std::sin(a)});
            }
    }
    adaptive::ResumeMemo memo;
    ResumeContext with_memo = pk.ctx();
    with_memo.memo = &memo;
    int answered = 0;
    for (const Point2& p : points)
        for (double h : {M_PI, M_PI - 0.3, M_PI + 0.3, M_PI / 2, -M_PI / 2, 0.0}) {
            const auto a = adaptive::probe(pk.ctx(), {p.x, p.y, -5}, h);
            ASSERT_EQ(bits(a), bits(adaptive::probe(with_memo, {p.x, p.y, -5}, h))) << p.x << " " << p.y << " " << h;
            answered += a.has_value();
        }
    EXPECT_GT(answered, 50);
    ASSERT_TRUE(memo.loose_fragments);
    EXPECT_EQ(memo.loose_fragments->loose.size(), loose.size());
    // Deep and far from every loose ring: the steps run without the memo, none with it.
    const auto steps_run = [&](bool skip) {
        const std::string out = kelvane::test::on_fresh_thread([&] {
            adaptive::ResumeMemo m;
            ResumeContext c = pk.ctx();
            if (skip) c.memo = &m;
            for (double x = 24; x <= 30; x += 1)
                for (double y = 10; y <= 30; y += 1) EXPECT_FALSE(adaptive::probe(c, {x, y, -5}, 0.7));
        });
        const std::string key = "ops::assembly::adaptive::resume::probe:";
        const auto at = out.find(key);
        if (at == std::string::npos) return 0L;
        const auto calls = out.find(" calls", at);
        const auto start = out.rfind(')', calls) + 1;
        return std::stol(out.substr(start, calls - start));
    };
    EXPECT_EQ(steps_run(false), 7 * 21);
    EXPECT_EQ(steps_run(true), 0);
}

// A prepared valid area finds the rings to test through a grid over their boxes (holes first) and answers
// points deep inside a disk clear of a ring's edges from the disk's centre; it must answer as the plain
// scan everywhere.  The rings: a pocket shell with rounded holes (the tool envelope of a pocket with
// islands), a second shell, a C-shaped shell whose box centre lies outside it, a tiny ring, a ring of two
// points, and, in the second set, a ring with a NaN and a ring at huge coordinates.  Points: random, on
// vertices and edges, just either side of each disk's rim and of each edge's midpoint, and non-finite.
TEST(ValidArea, GridAndDisksAnswerAsThePlainScan) {
    const auto circle = [](double cx, double cy, double r, int n, bool ccw) {
        Polygon c;
        for (int i = 0; i < n; ++i) {
            const double a = 2 * M_PI * (ccw ? i : -i) / n;
            c.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
        }
        return c;
    };
    std::vector<Polygon> rings{rect(3, 3, 197, 117)};
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 3; ++j) rings.push_back(circle(20 + 40 * i, 20 + 35 * j, 6.7 + 0.1 * j, 58, false));
    rings.push_back(rect(210, 0, 260, 40));
    rings.push_back({{270, 0}, {320, 0}, {320, 10}, {280, 10}, {280, 30}, {320, 30}, {320, 40}, {270, 40}});
    rings.push_back(rect(330, 0, 330 + 1e-5, 1e-5));
    rings.push_back({{0, 0}, {5, 5}});
    std::vector<Polygon> hostile = rings;
    hostile.push_back({{400, 0}, {450, 0}, {std::nan(""), 30}, {400, 40}});
    hostile.push_back(rect(1e120, 1e120, 3e120, 3e120));

    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    for (const auto* set : {&rings, &hostile}) {
        const adaptive::ValidArea plain(*set), prepared(*set, true);
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> ux(-20, 470), uy(-20, 140), unit(-1, 1);
        std::vector<Point2> pts{{nan, 50}, {50, nan}, {inf, 50}, {-inf, -inf}, {2e120, 2e120}, {1e300, 50}};
        for (int i = 0; i < 40000; ++i) pts.push_back({ux(rng), uy(rng)});
        for (const Polygon& r : *set) {
            if (r.size() < 3) continue;
            double x0 = inf, x1 = -inf, y0 = inf, y1 = -inf;
            for (const Point2& q : r) x0 = std::min(x0, q.x), x1 = std::max(x1, q.x), y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
            const Point2 o{0.5 * x0 + 0.5 * x1, 0.5 * y0 + 0.5 * y1};
            for (std::size_t k = 0; k < r.size(); ++k) {
                const Point2 a = r[k], b = r[(k + 1) % r.size()], m{0.5 * a.x + 0.5 * b.x, 0.5 * a.y + 0.5 * b.y};
                pts.push_back(a);
                pts.push_back(m);
                // Along the ray from the box centre through the vertex and the edge midpoint, just short of and
                // just past them (where a disk reaching too far would answer wrongly).
                for (const Point2 t : {a, m})
                    for (double f : {1 - 1e-3, 1 - 1e-6, 1 - 1e-9, 1 + 1e-9, 1 + 1e-6, 1 + 1e-3})
                        pts.push_back({o.x + f * (t.x - o.x), o.y + f * (t.y - o.y)});
                for (int j = 0; j < 4; ++j) pts.push_back({m.x + 1e-3 * unit(rng), m.y + 1e-3 * unit(rng)});
            }
        }
        int inside = 0, held = 0;
        for (const Point2& p : pts) {
            const bool want = plain.contains(p);
            ASSERT_EQ(prepared.contains(p), want) << p.x << " " << p.y;
            inside += want;
            // A hole's disk holding p: p and the points just inside the disk's rim are all outside.
            const auto disk = prepared.hole_disk_at(p);
            if (!disk) continue;
            ++held;
            ASSERT_TRUE(disk->holds(p));
            ASSERT_FALSE(want) << p.x << " " << p.y;
            const double rim = std::sqrt(disk->radius_sq) * (1 - 1e-12);
            for (int k = 0; k < 8; ++k) {
                const Point2 q{disk->centre.x + rim * std::cos(k * M_PI / 4), disk->centre.y + rim * std::sin(k * M_PI / 4)};
                if (disk->holds(q)) ASSERT_FALSE(plain.contains(q)) << q.x << " " << q.y;
            }
        }
        EXPECT_GT(inside, 10000);
        EXPECT_GT(held, 500);
        EXPECT_FALSE(plain.hole_disk_at({20, 20}));  // a plain area keeps no disks
    }
}

// try_resume keeps the thread's prepared valid area while the rings are the same; rings changed in place
// (the same memory, other values) must be prepared again: each call answers as on a fresh thread.
TEST(ResumeChain, ValidAreaChangedInPlaceAnswersAsOnAFreshThread) {
    Pocket pk(k_centre);
    const auto run = [&] {
        Outputs out;
        const auto res = adaptive::try_resume(pk.ctx({16, 16, -5}, 0.3), tool_at({16, 16, -5}, 0.3), out.outcomes,
                                              out.details, out.candidates);
        return std::tuple{res.source, res.pose.pos, res.pose.heading, out.outcomes, out.details, out.candidates};
    };
    for (const Polygon& ring : {rect(3, 3, 37, 37), rect(3, 3, 14, 37), rect(3, 3, 37, 37), rect(20, 3, 37, 37)}) {
        pk.valid[0] = ring;
        decltype(run()) fresh;
        std::thread([&] { fresh = run(); }).join();
        EXPECT_TRUE(run() == fresh) << ring[2].x;
    }
}

// In a chain run a point may be judged deep inside cleared ground from the last distance the run measured
// (the distance moves no faster than the point) rather than measured.  Probes and the segment strategy's
// nudge run after such a measured point must answer as without it: pairs of points whose bound lands just
// either side of the probe's depth (r + step) and of the nudge's engagement threshold, measured points on a
// fragment edge, inside a fragment's hole, between overlapping fragments, and non-finite or huge ones.
TEST(ResumeProbes, BoundsFromTheLastMeasuredPointAnswerAsMeasuring) {
    const PolygonGroup holed{rect(3, 3, 37, 37), reversed(rect(18, 18, 22, 22))};
    const std::vector<PolygonGroup> cases{{rect(3, 3, 37, 37)}, {rect(3, 3, 37, 24), rect(3, 16, 37, 37)}, holed,
                                          {rect(3, 3, 37, 20), rect(3, 20, 37, 37)}};
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(0, 1);
    using Bits = std::array<std::uint64_t, 3>;
    const auto bits = [](const std::optional<ToolPose>& p) {
        return p ? Bits{std::bit_cast<std::uint64_t>(p->pos.x), std::bit_cast<std::uint64_t>(p->pos.y),
                        std::bit_cast<std::uint64_t>(p->heading)}
                 : Bits{};
    };
    int answered = 0;
    for (const PolygonGroup& frags : cases) {
        Pocket pk(frags);
        const double depth = 3.0 + pk.step_length;  // r + step
        // Measured points q, and for each the probes p: from q toward the fragment edge x = 3 to where the
        // bound d(q) + |p - q| meets -depth, with a few ulps and 1e-12 .. 1e-3 on either side.
        std::vector<Point2> qs{{20, 20}, {12, 12}, {3, 20}, {3 + 1e-4, 20}, {3 - 1e-4, 20}, {20, 16}, {20, 24},
                               {20, 20.5}, {std::nan(""), 20}, {1e200, 20}};
        for (int k = 0; k < 30; ++k) qs.push_back({3 + 34 * u(rng), 3 + 34 * u(rng)});
        for (const Point2& q : qs) {
            const double dq = pk.face().cleared.signed_boundary_distance(q);
            std::vector<Point2> ps{{q.x - 1, q.y}, {q.x + 1, q.y}, {q.x, q.y + 0.3}, {std::nan(""), 5}, {1e200, 20}};
            if (std::isfinite(dq) && dq < -depth)
                for (double e : {-1e-3, -1e-9, -1e-12, -1e-15, 0.0, 1e-15, 1e-12, 1e-9, 1e-3}) {
                    const double t = -dq - depth + e;
                    ps.push_back({q.x - t, q.y});
                    ps.push_back({q.x, q.y + t});
                }
            for (int k = 0; k < 10; ++k) ps.push_back({3 + 34 * u(rng), 3 + 34 * u(rng)});
            for (const Point2& p : ps)
                for (double h : {M_PI, 0.0, M_PI / 2, -M_PI / 2, 2 * M_PI * u(rng)}) {
                    adaptive::ResumeMemo memo;
                    ResumeContext with_memo = pk.ctx();
                    with_memo.memo = &memo;
                    (void)adaptive::probe(with_memo, {q.x, q.y, -5}, h);  // measures q
                    const auto plain = adaptive::probe(pk.ctx(), {p.x, p.y, -5}, h);
                    ASSERT_EQ(bits(adaptive::probe(with_memo, {p.x, p.y, -5}, h)), bits(plain))
                        << q.x << " " << q.y << " -> " << p.x << " " << p.y << " " << h;
                    answered += plain.has_value();
                    // The nudge from p: its points are judged from q (or the last one measured) first.
                    std::uint8_t d1 = 0, d2 = 0;
                    const auto tool = tool_at({p.x, p.y, -5});
                    (void)adaptive::probe(with_memo, {q.x, q.y, -5}, h);
                    const auto a = adaptive::resume_segment().find_next(pk.ctx({p.x, p.y, -5}, h), tool, d1);
                    ResumeContext seg = pk.ctx({p.x, p.y, -5}, h);
                    seg.memo = &memo;
                    const auto b = adaptive::resume_segment().find_next(seg, tool, d2);
                    ASSERT_EQ(bits(a), bits(b)) << "nudge " << q.x << " " << q.y << " -> " << p.x << " " << p.y << " " << h;
                    ASSERT_EQ(d1, d2);
                }
        }
    }
    EXPECT_GT(answered, 100);
}

// A probe is also skipped when the step's first three trials (the heading and the two clamped steering
// bounds) are each outside the valid area or enclosed by a fragment, one of them inside.  Poses beside the
// valid area's wall x = 3 with a long step (2.5, below r = 3): the straight trial falls outside, the two
// deflected ones inside, one of them at r + delta from the fragment edge y = 20 (delta from -1e-3 to
// 1e-3, through the rounding margin), for the cleared ground below and above the edge; the same away
// from the wall, where a trial just touching the edge lets the step succeed; then random
// poses near both, all three trials outside, a hole, overlapping fragments, no deflection, deflection
// past the steering bounds, bounds out of order or NaN, and non-finite or huge poses and headings.  Every
// answer must be the full step's.
TEST(ResumeProbes, TrialsOutsideOrEnclosedSkipTheStepExactly) {
    const PolygonGroup holed{rect(0, 0, 40, 20), reversed(rect(30, 10, 32, 12))};
    const std::vector<std::pair<PolygonGroup, double>> cases{{{rect(0, 0, 40, 20)}, -1},
                                                             {{rect(0, 20, 40, 40)}, 1},
                                                             {{rect(0, 0, 40, 12), rect(0, 8, 40, 20)}, -1},
                                                             {holed, -1}};
    using Bits = std::array<std::uint64_t, 3>;
    const auto bits = [](const std::optional<ToolPose>& p) {
        return p ? Bits{std::bit_cast<std::uint64_t>(p->pos.x), std::bit_cast<std::uint64_t>(p->pos.y),
                        std::bit_cast<std::uint64_t>(p->heading)}
                 : Bits{};
    };
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> u(0, 1);
    int skipped_kind = 0, answered = 0;
    for (const auto& [frags, side] : cases) {
        Pocket pk(frags);
        pk.step_length = 2.5;
        pk.opts.step_length = 2.5;
        pk.opts.target_area_pd = cut::target_area_per_distance(3.0, 1.5, 2.5);
        const double md = pk.opts.max_deflection, sl = 2.5;
        struct Pose {
            Point2 p;
            double h;
        };
        std::vector<Pose> poses;
        // Heading west from x = 5.45: the straight trial at x = 2.95, the deflected ones at x = 3.285.
        for (double delta : {-1e-3, -1e-6, -1e-8, -5e-9, -1e-9, -1e-12, 0.0, 1e-12, 1e-9, 3e-8, 1e-7, 1e-6, 1e-3}) {
            const double y = side < 0 ? 20 - 3 - delta - sl * std::sin(md) : 20 + 3 + delta + sl * std::sin(md);
            poses.push_back({{5.45, y}, M_PI});
            poses.push_back({{5.45, y}, std::nextafter(M_PI, 0.0)});
            // Away from the wall all three trials stand inside; the one deflected toward the edge touches it,
            // and a step further along it cuts enough for the step to succeed.
            poses.push_back({{20, y}, M_PI});
            poses.push_back({{20, y}, 0.0});
        }
        for (int k = 0; k < 300; ++k)
            poses.push_back({{3 + 4 * u(rng), 20 + side * (3 + 4 * u(rng))}, M_PI + 0.6 * (u(rng) - 0.5)});
        for (int k = 0; k < 100; ++k) poses.push_back({{3 + 34 * u(rng), 3 + 34 * u(rng)}, 2 * M_PI * u(rng)});
        poses.push_back({{1.0, 20 + side * 6}, M_PI});  // every trial outside
        poses.push_back({{std::nan(""), 10}, M_PI});
        poses.push_back({{5.45, 10}, std::nan("")});
        poses.push_back({{1e200, 10}, M_PI});
        poses.push_back({{5.45, 10}, 1e300});
        for (const double deflection : {md, 0.0, 1.2, 4.0})
            for (const auto& [lo, hi] : {std::pair{-cut::k_quarter_pi, cut::k_quarter_pi}, std::pair{0.3, -0.3},
                                         std::pair{std::nan(""), 0.2}}) {
                pk.opts.max_deflection = deflection;
                pk.opts.angle_min = lo;
                pk.opts.angle_max = hi;
                const adaptive::ValidArea valid(pk.valid, true);
                for (const Pose& q : poses) {
                    adaptive::ResumeMemo memo;
                    ResumeContext fast = pk.ctx();
                    fast.memo = &memo;
                    fast.valid = &valid;
                    const auto plain = adaptive::probe(pk.ctx(), {q.p.x, q.p.y, -5}, q.h);
                    ASSERT_EQ(bits(adaptive::probe(fast, {q.p.x, q.p.y, -5}, q.h)), bits(plain))
                        << q.p.x << " " << q.p.y << " " << q.h << " " << deflection << " " << lo;
                    answered += plain.has_value();
                    // The skip by the trials (not by the depth at p): the depth at p is below r + step.
                    skipped_kind += !plain && pk.face().cleared.signed_boundary_distance(q.p) > -(3 + sl);
                }
            }
    }
    EXPECT_GT(answered, 100);
    EXPECT_GT(skipped_kind, 100);
}

// A chain run reuses the frontier and the frontier strategy's candidates of the thread's last run while
// the union of the fragments (by identity), the stock and the envelope are the same.  Runs in turn on a
// cut area, on its clone (same fragments, its own union), with another tool radius and on another area
// must each answer as on a fresh thread.
TEST(ResumeChain, RunsInTurnOnOneThreadAnswerAsOnFreshThreads) {
    Pocket a(k_centre);
    a.part.face_mut("").cleared.cut_fast(PolygonGroup{rect(22, 10, 30, 16)});
    Pocket b(k_centre);
    b.part.face_mut("").cleared = a.face().cleared.clone();
    Pocket c(PolygonGroup{rect(8, 8, 26, 26)});
    struct Answer {
        adaptive::ResumeResult result;
        Outputs out;
        bool operator==(const Answer& o) const {
            return result.source == o.result.source && result.pose.pos == o.result.pose.pos &&
                   result.pose.heading == o.result.pose.heading && out.outcomes == o.out.outcomes &&
                   out.details == o.out.details && out.candidates == o.out.candidates;
        }
    };
    const auto run = [](const Pocket& pk, double radius) {
        Answer ans;
        const auto tool = adaptive::Tool::make({16, 16, -5}, 0.3, radius);
        // The segment start outside the valid area: the frontier strategy is reached.
        ans.result = adaptive::try_resume(pk.ctx({1, 1, -5}, 0.3), tool, ans.out.outcomes, ans.out.details,
                                          ans.out.candidates);
        return ans;
    };
    const std::vector<std::pair<const Pocket*, double>> turns{{&a, 3.0}, {&b, 3.0}, {&a, 2.5}, {&c, 3.0}, {&a, 3.0}};
    for (const auto& [pk, radius] : turns) {
        Answer fresh;
        std::thread([&, pk = pk, radius = radius] { fresh = run(*pk, radius); }).join();
        EXPECT_TRUE(run(*pk, radius) == fresh) << radius;
        EXPECT_EQ(fresh.out.details[1], adaptive::resume_detail::segment_outside);
        EXPECT_EQ(fresh.result.source, static_cast<std::uint8_t>(ResumeSource::Frontier));
    }
}

}  // namespace

namespace {

// A walk's probe memo kept over searches: a search on the same state answers as a fresh one and is partly
// answered from the memo; one point probed with two headings (away from the uncut edge: no cut; along it: a
// cut) keeps two answers; once the cleared area changes (here so that the wall point the first search
// resumed at cuts nothing any more), answers of the old state are never given.
TEST(ResumeProbes, AWalksProbeMemoAnswersAsFreshProbesAndForgetsAChangedArea) {
    Pocket pk(k_centre);
    pk.wall = {ToolPose{{20, 16, -5}, M_PI}, ToolPose{{20, 16, -5}, M_PI / 2}};
    const auto tool = tool_at({16, 16, -5}, 0.3);
    adaptive::ProbeMemo memo;
    const auto run = [&](adaptive::ProbeMemo* probes) {
        Outputs out;
        ResumeContext ctx = pk.ctx({16, 16, -5}, 0.3);
        ctx.probes = probes;
        const auto res = adaptive::try_resume(ctx, tool, out.outcomes, out.details, out.candidates);
        return std::tuple{res.source, res.pose.pos, std::bit_cast<std::uint64_t>(res.pose.heading), out.outcomes,
                          out.details, out.candidates};
    };
    const auto first = run(nullptr);
    ASSERT_EQ(std::get<0>(first), static_cast<std::uint8_t>(ResumeSource::WallHug));
    EXPECT_TRUE(run(&memo) == first);
    const std::uint64_t stored_hits = memo.hits();
    EXPECT_TRUE(run(&memo) == first);
    EXPECT_GT(memo.hits(), stored_hits);
    // Clear round the pose found: its probe now cuts nothing, so an answer kept from before would differ.
    const Point3 at = std::get<1>(first);
    pk.part.face("")->cleared.expand_step({at.x - 1, at.y}, {at.x + 1, at.y}, 4.5);
    const auto fresh = run(nullptr);
    EXPECT_FALSE(std::get<1>(fresh) == at);
    EXPECT_TRUE(run(&memo) == fresh);
    EXPECT_TRUE(run(&memo) == fresh);
}

}  // namespace

namespace {

// A walk's samples are tested several at a time over the pool and read in walk order: the pose, the points
// left of the budget and the probe memo's answers are those of the walk on one thread, whichever sample
// ends it and wherever the budget runs out (within a sample's march too, where a test that ran beside others
// is run again in place).  The memo check walks again: a probe kept by the first walk is answered from it.
struct WalkAnswer {
    bool found = false;
    std::array<std::uint64_t, 4> pose{};
    std::size_t points_left = 0;
    std::uint64_t repeat_hits = 0;
    bool operator==(const WalkAnswer&) const = default;
};

TEST(ResumeWalks, SamplesTestedOverThePoolAnswerAsTheWalkInOrder) {
    Pocket pk(k_centre);
    // Tried points on the first samples of the frontier walk: they are passed over.
    pk.resumes = {{10.0, 10.0, -5}, {10.7, 10.0, -5}};
    const PolygonGroup frontier{rect(10, 10, 22, 22)};
    // From uncut stock into the cleared square and out again: the samples that cut come late in the walk.
    const PolygonGroup strip{rect(4, 15.9, 30, 16.1)};
    const PolygonGroup envelope{rect(3, 3, 37, 37)};
    const auto walk = [&](const PolygonGroup& polys, adaptive::WalkTest test, std::size_t budget) {
        adaptive::ResumeMemo memo;
        memo.points_left = budget;
        adaptive::ProbeMemo probes;
        ResumeContext ctx = pk.ctx({4, 16, -5}, 0);
        ctx.memo = &memo;
        ctx.probes = &probes;
        const auto p = adaptive::walk_and_probe(ctx, polys, 3.0, adaptive::WalkParams{}, test);
        WalkAnswer a;
        a.found = p.has_value();
        if (p) a.pose = {std::bit_cast<std::uint64_t>(p->pos.x), std::bit_cast<std::uint64_t>(p->pos.y),
                         std::bit_cast<std::uint64_t>(p->pos.z), std::bit_cast<std::uint64_t>(p->heading)};
        a.points_left = memo.points_left;
        // The same walk again on the probe memo: every probe it makes is answered from what the first kept.
        const std::uint64_t hits = probes.hits();
        memo.points_left = budget;
        memo.last_distance.reset();
        (void)adaptive::walk_and_probe(ctx, polys, 3.0, adaptive::WalkParams{}, test);
        a.repeat_hits = probes.hits() - hits;
        return a;
    };
    std::size_t found = 0, spent = 0, answered = 0;
    for (const auto& [polys, test] : {std::pair{&frontier, adaptive::WalkTest::OffsetAndProbe},
                                      std::pair{&strip, adaptive::WalkTest::Probe},
                                      std::pair{&strip, adaptive::WalkTest::OffsetAndProbe},
                                      std::pair{&envelope, adaptive::WalkTest::Probe}}) {
        for (const std::size_t budget : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{20},
                                         std::size_t{45}, std::size_t{90}, std::size_t{400}, adaptive::k_resume_point_budget}) {
            WalkAnswer one;
            {
                tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
                one = walk(*polys, test, budget);
            }
            const WalkAnswer pooled = walk(*polys, test, budget);
            EXPECT_TRUE(pooled == one) << "walk " << (polys == &frontier ? "frontier" : polys == &strip ? "strip" : "envelope")
                                       << " budget " << budget << ": found " << pooled.found << " / " << one.found
                                       << ", points left " << pooled.points_left << " / " << one.points_left
                                       << ", memo answers " << pooled.repeat_hits << " / " << one.repeat_hits;
            found += one.found;
            spent += one.points_left == 0;
            answered += one.repeat_hits > 0;
        }
    }
    // Both endings are reached: walks that find a pose, and walks whose budget runs out.
    EXPECT_GT(found, 4u);
    EXPECT_GT(spent, 4u);
    EXPECT_GT(answered, 20u);
}

// The wall-hug strategy's probes run the same way: wall points deep in the cleared square (their steps cut
// nothing) fail before the one near its edge answers, and without it the chain goes on to the next
// strategies.
TEST(ResumeWalks, WallHugProbesOverThePoolAnswerAsInOrder) {
    Pocket pk(k_centre);
    const std::vector<ToolPose> failing{ToolPose{{15, 15, -5}, 0}, ToolPose{{17, 15, -5}, 1}, ToolPose{{17, 17, -5}, 2},
                                        ToolPose{{15, 17, -5}, 3}, ToolPose{{16, 16, -5}, 4}, ToolPose{{16.5, 15.5, -5}, 5}};
    std::size_t wall_hug = 0;
    for (const bool with_edge : {true, false}) {
        pk.wall = failing;
        if (with_edge) pk.wall.insert(pk.wall.begin() + 5, ToolPose{{20, 16, -5}, M_PI / 2});
        const auto run = [&] {
            Outputs out;
            const auto res = adaptive::try_resume(pk.ctx({16, 16, -5}, 0.3), tool_at({16, 16, -5}, 0.3), out.outcomes,
                                                  out.details, out.candidates);
            return std::tuple{res.source, res.pose.pos, std::bit_cast<std::uint64_t>(res.pose.heading), out.outcomes,
                              out.details, out.candidates};
        };
        decltype(run()) one;
        {
            tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
            one = run();
        }
        EXPECT_TRUE(run() == one) << with_edge;
        wall_hug += std::get<0>(one) == static_cast<std::uint8_t>(ResumeSource::WallHug);
        EXPECT_EQ(std::get<0>(one) == static_cast<std::uint8_t>(ResumeSource::WallHug), with_edge)
            << std::get<1>(one).x << " " << std::get<1>(one).y;
    }
    EXPECT_EQ(wall_hug, 1u);
}

}  // namespace

namespace {

// A walk's probe memo over states of the cleared area.  After a change every probe answers as a fresh probe
// does; a probe whose box the change missed is answered from the earlier state, one whose box it reached is
// probed again.  The change is one swept step; the probes a grid over the valid area with three headings.
// The cases: stock just inside and just outside one probe's box (kept_box below), a sliver along a wall,
// a cut round an island (a hole in the cleared set) and one in a corridor's mouth.
struct KeptCase {
    const char* name;
    PolygonGroup cleared;
    PolygonGroup islands;
    PolygonGroup valid;
    Point2 from, to;
    double radius;
    // Whether the change reaches the box of the probe at (12, 30) (1), misses it and every ring in it (0), or
    // merges with a ring that reaches into it (-1: kept or not, as the ring's points come out).
    int reaches = -1;
};


// The box half side the memo compares round a point of the Pocket (radius 3, step 0.4): 1.25 r + 6 s.
constexpr double k_kept_half = 1.25 * 3.0 + 6 * 0.4;

TEST(ResumeProbes, AnswersKeptOverStatesAreThoseOfFreshProbes) {
    const Polygon corridor_rooms{{3, 3}, {17, 3}, {17, 18}, {23, 18}, {23, 3}, {37, 3},
                                 {37, 37}, {23, 37}, {23, 22}, {17, 22}, {17, 37}, {3, 37}};
    // The probe (12, 30) sees a box of half side k_kept_half; a disk of radius 1 at x = 19.15 +- 0.05 ends
    // just outside or just inside it.
    const double edge = 12 + k_kept_half + 1;
    const std::vector<KeptCase> cases{
        {"just outside the box", k_centre, {}, {rect(3, 3, 37, 37)}, {edge + 0.05, 30}, {edge + 0.05, 30.2}, 1, 0},
        {"just inside the box", k_centre, {}, {rect(3, 3, 37, 37)}, {edge - 0.05, 30}, {edge - 0.05, 30.2}, 1, 1},
        {"sliver along a wall", k_centre, {}, {rect(3, 3, 37, 37)}, {3, 26}, {3, 33}, 3, 1},
        {"round an island", {rect(10, 10, 22, 22), rect(21, 21, 35, 35), reversed(rect(24, 24, 32, 32))},
         {rect(26, 26, 30, 30)}, {rect(3, 3, 37, 37), reversed(rect(23, 23, 33, 33))}, {22, 33.5}, {33.5, 33.5}, 1.5, 0},
        {"corridor mouth", {rect(5, 5, 15, 35)}, {}, {corridor_rooms}, {17, 20}, {20, 20}, 2.5, -1},
    };
    std::vector<Point2> points{{12, 30}};
    for (double x = 4; x <= 36; x += 2.5)
        for (double y = 4; y <= 36; y += 2.5) points.push_back({x, y});
    const std::array<double, 3> headings{0.0, M_PI / 2, 1.25 * M_PI};
    for (const KeptCase& c : cases) {
        SCOPED_TRACE(c.name);
        Pocket pk(c.cleared, c.islands, c.valid);
        adaptive::ProbeMemo memo;
        const auto answers = [&](adaptive::ProbeMemo* probes) {
            ResumeContext ctx = pk.ctx();
            ctx.probes = probes;
            std::vector<std::optional<std::array<std::uint64_t, 3>>> out;
            for (const Point2 p : points)
                for (const double h : headings) {
                    const auto pose = adaptive::probe(ctx, {p.x, p.y, -5}, h);
                    out.push_back(pose ? std::optional{std::array{std::bit_cast<std::uint64_t>(pose->pos.x),
                                                                  std::bit_cast<std::uint64_t>(pose->pos.y),
                                                                  std::bit_cast<std::uint64_t>(pose->heading)}}
                                       : std::nullopt);
                }
            return out;
        };
        const auto before = answers(&memo);
        ASSERT_EQ(memo.kept_hits(), 0u);
        pk.part.face("")->cleared.expand_step(c.from, c.to, c.radius);
        const auto fresh = answers(nullptr);
        const std::uint64_t kept_before = memo.kept_hits();
        // The probe at (12, 30) first, alone: kept only when the change missed its box.
        {
            ResumeContext ctx = pk.ctx();
            ctx.probes = &memo;
            for (const double h : headings) (void)adaptive::probe(ctx, {12, 30, -5}, h);
            if (c.reaches >= 0) EXPECT_EQ(memo.kept_hits() - kept_before, c.reaches ? 0u : 3u);
        }
        EXPECT_EQ(answers(&memo), fresh);
        // Some answers moved (a stale one would show), and many were kept.
        std::size_t moved = 0;
        for (std::size_t i = 0; i < fresh.size(); ++i) moved += fresh[i] != before[i];
        EXPECT_GT(moved, 0u);
        EXPECT_GT(memo.kept_hits() - kept_before, fresh.size() / 8);
        // Once more on the same state: every answer from the memo.
        const std::uint64_t hits = memo.hits();
        EXPECT_EQ(answers(&memo), fresh);
        EXPECT_EQ(memo.hits() - hits, fresh.size());
    }
}

// A probe's region is the square of the grid that holds its point, grown by the margin: it holds the
// probe's box where that box reaches over the square's edges.  The probe at (21, 16) (box half side 6.15)
// lies in the square [19.5, 26] x [13, 19.5] of a grid of side 6.5 and reaches over all four of its edges.
// Its answers are kept, then matched after a cut far away by the cut of their own box (which gives them the
// region's stamp).  Then a cut inside the box but over the square's upper edge is seen (the probe runs
// again); one beyond the box but inside the grown square renews the region's stamp, and the answer is kept
// after the cut of its own box; one beyond the grown square leaves the stamp, which alone keeps the answer.
struct RegionCase {
    const char* name;
    Point2 at;
    double radius;
    std::uint64_t kept, regional;
};

TEST(ResumeProbes, AProbesRegionHoldsItsBoxOverTheSquaresEdges) {
    const std::vector<RegionCase> cases{
        {"in the box, over the square's upper edge", {23.2, 20.9}, 1.2, 0, 0},
        {"beyond the box, in the grown square", {30.5, 24.5}, 1.0, 3, 0},
        {"beyond the grown square", {35, 32}, 1.0, 3, 3},
    };
    const std::array<double, 3> headings{0.0, M_PI / 2, -M_PI / 2};
    for (const RegionCase& c : cases) {
        SCOPED_TRACE(c.name);
        Pocket pk(k_centre);
        // A first cut far away (the tracker's first cut writes its rings anew).
        pk.part.face("")->cleared.expand_step({35, 5}, {35, 5.1}, 1.0);
        adaptive::ProbeMemo memo;
        memo.regions(6.5, 3.0);
        const auto answers = [&](adaptive::ProbeMemo* probes) {
            ResumeContext ctx = pk.ctx();
            ctx.probes = probes;
            std::vector<std::optional<std::uint64_t>> out;
            for (const double h : headings) {
                const auto pose = adaptive::probe(ctx, {21, 16, -5}, h);
                out.push_back(pose ? std::optional{std::bit_cast<std::uint64_t>(pose->heading)} : std::nullopt);
            }
            return out;
        };
        const auto first = answers(&memo);
        ASSERT_EQ(memo.kept_hits(), 0u);
        pk.part.face("")->cleared.expand_step({5, 35}, {5, 35.1}, 1.0);
        const auto before = answers(&memo);
        EXPECT_EQ(before, first);
        ASSERT_EQ(memo.kept_hits(), headings.size());
        ASSERT_EQ(memo.region_hits(), 0u);
        pk.part.face("")->cleared.expand_step(c.at, {c.at.x, c.at.y + 0.1}, c.radius);
        const auto fresh = answers(nullptr);
        EXPECT_EQ(answers(&memo), fresh);
        EXPECT_EQ(memo.kept_hits() - headings.size(), c.kept);
        EXPECT_EQ(memo.region_hits(), c.regional);
        // The cut in the box moves an answer: one kept from before would show.
        if (c.kept == 0) EXPECT_NE(fresh, before);
    }
}

}  // namespace

}  // namespace test_adaptive_resume
