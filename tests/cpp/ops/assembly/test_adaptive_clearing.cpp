// The adaptive clearing walk on small pockets: the feed move after a route that stops short of the
// resume pose, runs that share a tracelet, routing failures, refused parameters and cancellation.
#include <gtest/gtest.h>

#include "meta_bits.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "ops/assembly/adaptive/clearing.hpp"
#include "ops/assembly/adaptive/resume.hpp"
#include "ops/assembly/adaptive/trace_meta.hpp"
#include "ops/assembly/tracelet.hpp"
#include "ops/cut/stepper.hpp"
#include "ops/part/part.hpp"
#include "trace/move_kind.hpp"

#include <tbb/global_control.h>

namespace test_adaptive_clearing {

namespace {

using kelvane::ErrorKind;
using kelvane::KelvaneError;
using kelvane::geo::Point2;
using kelvane::geo::Point3;
using kelvane::geo::Polygon;
using kelvane::geo::PolygonGroup;
namespace adaptive = kelvane::ops::assembly::adaptive;
using kelvane::ops::OpNode;
using kelvane::ops::OpTag;
using kelvane::ops::State;
using kelvane::ops::assembly::TraceEventData;
using kelvane::ops::assembly::Tracelet;
using kelvane::ops::part::Part;
using kelvane::trace::MetaValue;

Polygon rect(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }
Polygon circle(double cx, double cy, double r, int n = 32) {
    Polygon p;
    for (int i = 0; i < n; ++i) {
        const double a = 2.0 * std::numbers::pi * i / n;
        p.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    return p;
}
// An L-shaped pocket seeded in its corner; its walk resumes after a frontier route among others.
const Polygon k_l_shape{{0, 0}, {60, 0}, {60, 20}, {20, 20}, {20, 60}, {0, 60}};
Part l_pocket() { return Part::from_polygons_initial(k_l_shape, {}, PolygonGroup{circle(10, 10, 5)}, {60, 60}); }

adaptive::AdaptiveClearingSpec spec_r3() {
    adaptive::AdaptiveClearingSpec s;
    s.tool_radius = 3.0;
    s.step_over = 1.5;
    return s;
}

State cutting_state() {
    State s;
    s.power = 1.0;
    s.feed_rate = 1200;
    return s;
}

std::uint32_t u32_at(const TraceEventData& e, const char* key) {
    return std::get<std::uint32_t>(e.meta->find(key)->value);
}
bool is_cut(const TraceEventData& e) {
    return e.kind == kelvane::trace::k_event_move && e.move_kind == std::uint8_t(kelvane::trace::MoveKind::Cut);
}

TEST(AdaptiveClearing, RouteEndingShortOfTheResumePoseIsFollowedByOneFeedMove) {
    Part part = l_pocket();
    Tracelet tracelet;
    const auto spec = spec_r3();
    auto poses = adaptive::adaptive_clearing(part.face_mut(""), tracelet, spec, cutting_state());
    ASSERT_TRUE(poses) << poses.error().message();
    const auto& events = tracelet.events;
    const auto commands = tracelet.ops().commands();
    int frontier_routes = 0, short_routes = 0, other_routes = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const TraceEventData& e = events[i];
        if (e.kind != kelvane::trace::k_event_resume) continue;
        const Point3 p{e.tool->pos_x, e.tool->pos_y, e.tool->pos_z};
        const std::size_t k = e.progress->ops_len;
        ASSERT_GE(k, 2u);
        const OpNode& last = commands[k - 1];
        const bool frontier = u32_at(e, "route_source") == std::uint32_t(adaptive::RouteSource::Frontier);
        frontier_routes += frontier;
        // A frontier route ends at its last waypoint, any route whose tool disk at p would reach into
        // uncut material at a clear point beside it: exactly one feed move to p at the cutting depth.
        if (frontier || last.tag() == OpTag::LineTo) {
            ++short_routes;
            EXPECT_EQ(commands[k - 2].tag(), OpTag::MoveTo);
            EXPECT_TRUE(commands[k - 2].end.x != p.x || commands[k - 2].end.y != p.y);
            EXPECT_EQ(last.tag(), OpTag::LineTo);
            EXPECT_EQ(last.end, (Point3{p.x, p.y, spec.target_z}));
        } else {
            // Otherwise the route ends at p or above it: no move is added.
            ++other_routes;
            EXPECT_EQ(last.tag(), OpTag::MoveTo);
            EXPECT_EQ(last.end.x, p.x);
            EXPECT_EQ(last.end.y, p.y);
        }
        // The next cut starts at the resume pose and is the next command.
        std::size_t j = i + 1;
        while (j < events.size() && !is_cut(events[j])) ++j;
        if (j == events.size()) continue;
        EXPECT_EQ(events[j].tool->prev_x, p.x);
        EXPECT_EQ(events[j].tool->prev_y, p.y);
        EXPECT_EQ(events[j].progress->ops_len, k + 1);
        EXPECT_EQ(commands[k].tag(), OpTag::LineTo);
    }
    EXPECT_GE(short_routes, frontier_routes);
    EXPECT_GE(short_routes, 1);
    EXPECT_GE(other_routes, 1);
}

TEST(AdaptiveClearing, RunAfterAnotherOnTheSameTraceletLiftsOverEverything) {
    Part first = l_pocket();
    Part second = Part::from_polygons_initial(rect(100, 0, 140, 30), {}, PolygonGroup{circle(120, 15, 4)}, {40, 30});
    auto spec = spec_r3();
    spec.safe_z = 7.5;
    Tracelet tracelet;
    auto a = adaptive::adaptive_clearing(first.face_mut(""), tracelet, spec, cutting_state());
    ASSERT_TRUE(a) << a.error().message();
    // On an empty tracelet the first move is the rapid to the start.
    const auto first_move = [&](std::size_t from) {
        const auto c = tracelet.ops().commands();
        std::size_t i = from;
        while (i < c.size() && !c[i].is_moving()) ++i;
        return i;
    };
    const std::size_t i0 = first_move(0);
    EXPECT_EQ(tracelet.ops().commands()[i0].tag(), OpTag::MoveTo);
    EXPECT_EQ(tracelet.ops().commands()[i0].end, a->first.pos);

    const Point3 here = tracelet.last_position();
    const std::size_t events_before = tracelet.events.size();
    const std::size_t ops_before = tracelet.ops().size();
    auto b = adaptive::adaptive_clearing(second.face_mut(""), tracelet, spec, cutting_state());
    ASSERT_TRUE(b) << b.error().message();
    ASSERT_GT(tracelet.events.size(), events_before);
    EXPECT_EQ(tracelet.events[events_before].kind, kelvane::trace::k_event_init);
    EXPECT_EQ(tracelet.events[events_before].progress->ops_len, ops_before);
    const auto c = tracelet.ops().commands();
    const std::size_t i1 = first_move(ops_before);
    ASSERT_LT(i1 + 3, c.size());
    const Point3 start = b->first.pos;
    EXPECT_EQ(c[i1].tag(), OpTag::MoveTo);
    EXPECT_EQ(c[i1].end, (Point3{here.x, here.y, 7.5}));
    EXPECT_EQ(c[i1 + 1].tag(), OpTag::MoveTo);
    EXPECT_EQ(c[i1 + 1].end, (Point3{start.x, start.y, 7.5}));
    // The start lies on the seed's edge, half the tool disk over stock no move has cut: the tool comes
    // down onto it at the feed.
    EXPECT_EQ(c[i1 + 2].tag(), OpTag::LineTo);
    EXPECT_EQ(c[i1 + 2].end, start);
    EXPECT_EQ(c[i1 + 3].tag(), OpTag::LineTo);
    // The added rapids record no event: the first cut of the second run starts at its start.
    const TraceEventData& cut = tracelet.events[events_before + 1];
    ASSERT_TRUE(is_cut(cut));
    EXPECT_EQ(cut.tool->prev_x, start.x);
    EXPECT_EQ(cut.progress->ops_len, i1 + 4);
}

TEST(AdaptiveClearing, CandidatesThatFailToRouteAreNotRetriedAndEndInRoutingError) {
    Part part = l_pocket();
    Tracelet tracelet;
    std::vector<Point3> targets;
    const adaptive::ResumeTravel blocked = [&](Tracelet&, const kelvane::ops::part::ClearedArea&,
                                               const adaptive::MedialAxis*, Point3, Point3 to,
                                               const kelvane::ops::part::FaceState&, const adaptive::AdaptiveClearingSpec&,
                                               adaptive::RouteDetails*, std::span<const kelvane::geo::Polygon>) -> kelvane::Result<adaptive::RouteSource> {
        targets.push_back(to);
        return kelvane::fail(KelvaneError::routing_error("blocked"));
    };
    auto r = adaptive::adaptive_clearing(part.face_mut(""), tracelet, spec_r3(), cutting_state(), blocked);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), KelvaneError::routing_error("all resume candidates failed routing"));
    ASSERT_GE(targets.size(), 1u);
    for (std::size_t i = 0; i < targets.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_GT(std::hypot(targets[i].x - targets[j].x, targets[i].y - targets[j].y), 0.0) << i << ' ' << j;
    // The exit event is recorded before the failure, with a repeat among the outcome codes.
    const TraceEventData& exit = tracelet.events.back();
    EXPECT_EQ(exit.kind, kelvane::trace::k_event_exit);
    EXPECT_FALSE(exit.progress.has_value());
    const auto& reasons = std::get<std::vector<MetaValue>>(exit.meta->find("resume_reasons")->value);
    EXPECT_TRUE(std::any_of(reasons.begin(), reasons.end(),
                            [](const MetaValue& v) { return std::get<std::uint32_t>(v.value) == 2; }));
    const auto& point = std::get<std::vector<MetaValue>>(exit.meta->find("resume_point")->value);
    EXPECT_EQ(std::get<double>(point[0].value), targets.back().x);

    // Another travel failure ends the run with that error.
    Part again = l_pocket();
    Tracelet t2;
    const adaptive::ResumeTravel broken = [](Tracelet&, const kelvane::ops::part::ClearedArea&, const adaptive::MedialAxis*,
                                             Point3, Point3, const kelvane::ops::part::FaceState&,
                                             const adaptive::AdaptiveClearingSpec&,
                                             adaptive::RouteDetails*, std::span<const kelvane::geo::Polygon>) -> kelvane::Result<adaptive::RouteSource> {
        return kelvane::fail(KelvaneError::clipping_error("boom"));
    };
    auto r2 = adaptive::adaptive_clearing(again.face_mut(""), t2, spec_r3(), cutting_state(), broken);
    ASSERT_FALSE(r2);
    EXPECT_EQ(r2.error(), KelvaneError::clipping_error("boom"));
}

TEST(AdaptiveClearing, RefusedParametersAreNamedAndNothingIsRecorded) {
    const double nan = std::nan(""), inf = INFINITY;
    struct Case {
        void (*set)(adaptive::AdaptiveClearingSpec&);
        const char* text;
    };
    const Case cases[] = {
        {[](auto& s) { s.max_deflection_deg = -1; }, "max_deflection_deg must not be negative or NaN (got -1.0)"},
        {[](auto& s) { s.max_deflection_deg = std::nan(""); }, "max_deflection_deg must not be negative or NaN (got nan)"},
        {[](auto& s) { s.step_length = 0; }, "step_length must be positive and finite (got 0.0)"},
        {[](auto& s) { s.step_length = INFINITY; }, "step_length must be positive and finite (got inf)"},
        {[](auto& s) { s.tool_radius = std::nan(""); }, "tool_radius must be finite (got nan)"},
        {[](auto& s) { s.step_over = INFINITY; }, "step_over must be finite (got inf)"},
        {[](auto& s) { s.target_z = -INFINITY; }, "target_z must be finite (got -inf)"},
        {[](auto& s) { s.safe_z = std::nan(""); }, "safe_z must be finite (got nan)"},
        {[](auto& s) { s.area_tolerance = INFINITY; }, "area_tolerance must be finite (got inf)"},
        {[](auto& s) { s.tolerance = std::nan(""); }, "tolerance must be finite (got nan)"},
        {[](auto& s) { s.tool_radius = -2; }, "tool_radius must be positive (got -2.0)"},
        {[](auto& s) { s.step_over = -1; }, "step_over must be positive (got -1.0)"},
        {[](auto& s) { s.step_over = 0; }, "step_over must be positive (got 0.0)"},
        {[](auto& s) { s.step_over = 6.5; }, "step_over must not exceed the tool diameter 6.0 (got 6.5)"},
        {[](auto& s) { s.target_z = s.safe_z; }, "target_z must be below safe_z 2.0 (got 2.0)"},
    };
    (void)nan, (void)inf;
    for (const Case& c : cases) {
        auto spec = spec_r3();
        c.set(spec);
        EXPECT_EQ(adaptive::refused_clearing_parameter(spec), std::optional<std::string>(c.text));
        Part part = l_pocket();
        Tracelet tracelet;
        auto r = adaptive::adaptive_clearing(part.face_mut(""), tracelet, spec, cutting_state());
        ASSERT_FALSE(r) << c.text;
        EXPECT_NE(r.error().message().find(c.text), std::string::npos) << r.error().message();
        EXPECT_TRUE(tracelet.ops().empty());
        EXPECT_TRUE(tracelet.events.empty());
        EXPECT_FALSE(tracelet.meta.has_value());
    }
    // Zero deflection and a step-over of the full tool diameter are usable.
    auto spec = spec_r3();
    spec.max_deflection_deg = 0;
    spec.step_over = 2 * spec.tool_radius;
    EXPECT_EQ(adaptive::refused_clearing_parameter(spec), std::nullopt);
}

TEST(AdaptiveClearing, CancellationKeepsTheSweepsOfEveryEmittedMove) {
    const auto spec_cancelled_at = [](int* calls, int at) {
        auto s = spec_r3();
        s.cancel_check = [calls, at] { return ++*calls >= at; };
        return s;
    };
    // The number of the cancel check that the first stall makes before its resume search: the one after
    // the top of the iteration whose step failed, the first check that saw the events the travel sees
    // (the search's walks check too, and add no event).
    int calls = 0, stall_check = 0;
    {
        Part part = l_pocket();
        Tracelet tracelet;
        std::vector<std::size_t> events_at_check;
        auto spec = spec_r3();
        spec.cancel_check = [&] {
            events_at_check.push_back(tracelet.events.size());
            ++calls;
            return false;
        };
        const adaptive::ResumeTravel travel = [&](Tracelet& t, const kelvane::ops::part::ClearedArea& c,
                                                  const adaptive::MedialAxis* axis, Point3 from, Point3 to,
                                                  const kelvane::ops::part::FaceState& f,
                                                  const adaptive::AdaptiveClearingSpec& s, adaptive::RouteDetails* d, std::span<const kelvane::geo::Polygon> standing) {
            if (stall_check == 0) {
                const auto first = std::find(events_at_check.begin(), events_at_check.end(), t.events.size());
                stall_check = static_cast<int>(first - events_at_check.begin()) + 2;
            }
            return adaptive::emit_resume_travel(t, c, axis, from, to, f, s, d, standing);
        };
        ASSERT_TRUE(adaptive::adaptive_clearing(part.face_mut(""), tracelet, spec, cutting_state(), travel));
    }
    ASSERT_GT(stall_check, 30);
    // At the top of an iteration (an exit event is recorded) and at the stall (none is).
    for (const int at : {stall_check - 7, stall_check}) {
        calls = 0;
        Part part = l_pocket();
        Tracelet tracelet;
        auto r = adaptive::adaptive_clearing(part.face_mut(""), tracelet, spec_cancelled_at(&calls, at), cutting_state());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), ErrorKind::Cancelled);
        EXPECT_EQ(tracelet.events.back().kind == kelvane::trace::k_event_exit, at != stall_check) << at;
        const kelvane::ops::part::ClearedArea& cleared = part.face("")->cleared;
        EXPECT_FALSE(cleared.batch_active());
        // The disk at the end of every emitted cutting move lies in the cleared area.
        const auto last_cut = std::find_if(tracelet.events.rbegin(), tracelet.events.rend(), is_cut);
        ASSERT_NE(last_cut, tracelet.events.rend());
        int cuts = 0;
        for (const TraceEventData& e : tracelet.events) {
            if (!is_cut(e)) continue;
            ++cuts;
            EXPECT_LT(cleared.signed_boundary_distance({e.tool->pos_x, e.tool->pos_y}), -2.8) << at << ' ' << cuts;
        }
        EXPECT_GT(cuts, 20);
    }
}

}  // namespace

namespace {

std::vector<std::string> keys(const kelvane::trace::MetaMap& m) {
    std::vector<std::string> out;
    for (const auto& [k, v] : m) out.push_back(k);
    return out;
}

TEST(AdaptiveTraceMeta, AttributesWithAndWithoutAMedialAxis) {
    const Polygon boundary = rect(0, 0, 40, 30);
    const PolygonGroup islands{rect(10, 10, 12, 12)}, seed{circle(20, 20, 3, 8)};
    const auto spec = spec_r3();
    const auto plain = adaptive::build_attrs(spec, boundary, islands, seed, nullptr);
    EXPECT_EQ(keys(plain), (std::vector<std::string>{"boundary", "islands", "seed", "tool_radius"}));
    EXPECT_EQ(plain.find("tool_radius")->kind(), MetaValue::F64);
    const auto& b = std::get<std::vector<MetaValue>>(plain.find("boundary")->value);
    ASSERT_EQ(b.size(), 4u);
    EXPECT_EQ(b[2], MetaValue::list({MetaValue::f64(40), MetaValue::f64(30)}));
    EXPECT_EQ(std::get<std::vector<MetaValue>>(plain.find("seed")->value).size(), 1u);

    auto axis = adaptive::MedialAxis::compute(boundary, islands, 3.0, 3.0);
    ASSERT_TRUE(axis);
    const auto full = adaptive::build_attrs(spec, boundary, islands, seed, &*axis);
    EXPECT_EQ(keys(full), (std::vector<std::string>{"boundary", "islands", "mat_clearances", "mat_edges", "mat_nodes",
                                                    "mat_root", "seed", "tool_radius"}));
    const auto& nodes = std::get<std::vector<MetaValue>>(full.find("mat_nodes")->value);
    const auto& edges = std::get<std::vector<MetaValue>>(full.find("mat_edges")->value);
    ASSERT_EQ(nodes.size(), axis->nodes.size());
    ASSERT_EQ(edges.size(), axis->edges.size());
    ASSERT_FALSE(edges.empty());
    EXPECT_EQ(edges[0], MetaValue::list({MetaValue::u32(static_cast<std::uint32_t>(axis->edges[0].first)),
                                         MetaValue::u32(static_cast<std::uint32_t>(axis->edges[0].second))}));
    EXPECT_EQ(full.find("mat_root")->kind(), MetaValue::U32);
    EXPECT_EQ(std::get<std::vector<MetaValue>>(full.find("mat_clearances")->value)[0],
              MetaValue::f64(axis->nodes[0].clearance));
}

TEST(AdaptiveTraceMeta, ResumeAndExitMaps) {
    const Part part = Part::from_polygons_initial(rect(0, 0, 40, 30), {}, PolygonGroup{rect(10, 10, 20, 20)}, {40, 30});
    const auto& face = *part.face("");
    adaptive::ResumeRecord rec;
    rec.outcomes = {2, 1, 0, 0, 0, 0};
    rec.details = {12, 4, 0, 0, 0, 0};
    rec.route_details = {1, 0, 0, 0};
    rec.candidates[0] = {true, {11, 12, -5}};
    rec.resume_point = {11, 12, -5};
    const std::vector<kelvane::ops::ToolPose> wall{{{1, 2, -5}, 0.5}};
    const std::vector<std::uint32_t> counts{1, 0};
    const double total = face.cleared.total_area(), remaining = face.cleared.remaining_area(face.stock_region);
    const auto resume = adaptive::resume_exit_meta(total, remaining, rec, wall, counts,
                                                   adaptive::ResumeSources{3, adaptive::RouteSource::ZHop});
    EXPECT_EQ(keys(resume), (std::vector<std::string>{"candidates", "remaining_area", "resume_details", "resume_point",
                                                      "resume_reasons", "resume_source", "route_details",
                                                      "route_source", "total_area", "wall_hug_points",
                                                      "wall_hug_segment_counts"}));
    EXPECT_EQ(*resume.find("resume_source"), MetaValue::u32(3));
    EXPECT_EQ(*resume.find("route_source"), MetaValue::u32(4));
    EXPECT_EQ(*resume.find("total_area"), MetaValue::f64(100));
    EXPECT_EQ(*resume.find("remaining_area"), MetaValue::f64(1100));
    const auto& cands = std::get<std::vector<MetaValue>>(resume.find("candidates")->value);
    ASSERT_EQ(cands.size(), 6u);
    EXPECT_EQ(cands[0], MetaValue::list({MetaValue::f64(11), MetaValue::f64(12), MetaValue::f64(-5)}));
    for (std::size_t i = 1; i < 6; ++i)
        for (const MetaValue& v : std::get<std::vector<MetaValue>>(cands[i].value))
            EXPECT_TRUE(std::isnan(std::get<double>(v.value)));
    EXPECT_EQ(*resume.find("resume_reasons"),
              MetaValue::list({MetaValue::u32(2), MetaValue::u32(1), MetaValue::u32(0), MetaValue::u32(0),
                               MetaValue::u32(0), MetaValue::u32(0)}));
    EXPECT_EQ(*resume.find("wall_hug_points"), MetaValue::list({MetaValue::list({MetaValue::f64(1), MetaValue::f64(2)})}));
    EXPECT_EQ(*resume.find("wall_hug_segment_counts"), MetaValue::list({MetaValue::u32(1), MetaValue::u32(0)}));

    const auto exit = adaptive::resume_exit_meta(total, remaining, rec, wall, counts, std::nullopt);
    EXPECT_EQ(exit.find("resume_source"), nullptr);
    EXPECT_EQ(exit.find("route_source"), nullptr);
    EXPECT_EQ(exit.size(), resume.size() - 2);
}

}  // namespace

namespace {

struct LimitedRun {
    bool ok = false;
    std::vector<OpNode> commands;
    std::vector<std::uint8_t> kinds;
    std::size_t cuts = 0;  // cutting events
};

LimitedRun run_limited(const adaptive::ClearingLimits& limits) {
    Part part = l_pocket();
    Tracelet tracelet;
    static const adaptive::ResumeTravel travel = [](Tracelet& t, const kelvane::ops::part::ClearedArea& c,
                                                    const adaptive::MedialAxis* axis, Point3 from, Point3 to,
                                                    const kelvane::ops::part::FaceState& f,
                                                    const adaptive::AdaptiveClearingSpec& s,
                                                    adaptive::RouteDetails* d, std::span<const kelvane::geo::Polygon> standing) {
        return adaptive::emit_resume_travel(t, c, axis, from, to, f, s, d, standing);
    };
    auto r = adaptive::adaptive_clearing(part.face_mut(""), tracelet, spec_r3(), cutting_state(), travel, limits);
    LimitedRun out;
    out.ok = r.has_value();
    const auto commands = tracelet.ops().commands();
    out.commands.assign(commands.begin(), commands.end());
    for (const TraceEventData& e : tracelet.events) {
        out.kinds.push_back(e.kind);
        out.cuts += is_cut(e) ? 1 : 0;
    }
    return out;
}

// Where two command lists first differ (the shorter one's length when one is a prefix of the other),
// or -1 when they are equal.
long first_difference(const std::vector<OpNode>& a, const std::vector<OpNode>& b) {
    const auto m = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return m.first == a.end() && m.second == b.end() ? -1 : static_cast<long>(m.first - a.begin());
}

// The index just past the n-th cutting event's command in the unlimited run's commands.
std::size_t commands_through_cut(const Tracelet& tracelet, std::size_t n) {
    std::size_t seen = 0;
    for (const TraceEventData& e : tracelet.events)
        if (is_cut(e) && ++seen == n) return e.progress->ops_len;
    return 0;
}

}  // namespace

// The step budget counts stepper calls over the whole run: the stalling call of a segment is one of them,
// and a budget spent by that call still lets the resume travel be emitted before the run finishes.  The
// limited runs are prefixes of the unlimited one.
TEST(AdaptiveClearing, StepBudgetAndResumeLimitEndTheRunAsASuccess) {
    Part part = l_pocket();
    Tracelet full;
    ASSERT_TRUE(adaptive::adaptive_clearing(part.face_mut(""), full, spec_r3(), cutting_state()));
    // n1 cuts before the first resume; the call after them stalled.
    std::size_t n1 = 0, first_resume = 0, n2 = 0;
    for (std::size_t i = 0; i < full.events.size(); ++i) {
        const TraceEventData& e = full.events[i];
        if (e.kind == kelvane::trace::k_event_resume) {
            if (first_resume) break;
            first_resume = i;
        } else if (is_cut(e)) {
            (first_resume ? n2 : n1) += 1;
        }
    }
    ASSERT_GT(first_resume, 0u);
    ASSERT_GE(n1, 10u);
    ASSERT_GE(n2, 5u);
    const auto all = full.ops().commands();
    const auto prefix = [&](std::size_t len) { return std::vector<OpNode>(all.begin(), all.begin() + len); };
    // The unlimited run's event kinds through its event `last`, then `exits` exit events.
    const auto kinds = [&](std::size_t last, std::size_t exits) {
        std::vector<std::uint8_t> k;
        for (std::size_t i = 0; i <= last; ++i) k.push_back(full.events[i].kind);
        k.insert(k.end(), exits, kelvane::trace::k_event_exit);
        return k;
    };
    const auto cut_event = [&](std::size_t n) {
        std::size_t seen = 0;
        for (std::size_t i = 0; i < full.events.size(); ++i)
            if (is_cut(full.events[i]) && ++seen == n) return i;
        return std::size_t{0};
    };

    // Spent inside the first segment: its first n1 - 3 cuts, then the exit.
    const LimitedRun a = run_limited({n1 - 3, adaptive::k_clearing_resume_limit});
    EXPECT_TRUE(a.ok);
    EXPECT_TRUE(a.kinds == kinds(cut_event(n1 - 3), 1)) << a.cuts;
    EXPECT_EQ(first_difference(a.commands, prefix(commands_through_cut(full, n1 - 3))), -1);

    // Spent by the stalling call: the travel to the resume pose, then the exit.
    const LimitedRun b = run_limited({n1 + 1, adaptive::k_clearing_resume_limit});
    EXPECT_TRUE(b.ok);
    EXPECT_TRUE(b.kinds == kinds(first_resume, 1)) << b.cuts;
    EXPECT_EQ(first_difference(b.commands, prefix(full.events[first_resume].progress->ops_len)), -1);

    // Spent in the second segment, five calls after the stall.
    const LimitedRun c = run_limited({n1 + 1 + 5, adaptive::k_clearing_resume_limit});
    EXPECT_TRUE(c.ok);
    EXPECT_TRUE(c.kinds == kinds(cut_event(n1 + 5), 1)) << c.cuts;
    EXPECT_EQ(first_difference(c.commands, prefix(commands_through_cut(full, n1 + 5))), -1);

    // One resume allowed: the second stall records the exit twice, nothing more is emitted.
    const LimitedRun d = run_limited({adaptive::k_clearing_step_budget, 1});
    EXPECT_TRUE(d.ok);
    EXPECT_TRUE(d.kinds == kinds(cut_event(n1 + n2), 2)) << d.cuts;
    EXPECT_EQ(first_difference(d.commands, prefix(commands_through_cut(full, n1 + n2))), -1);

    // The public entry point runs with the default limits.
    const LimitedRun e = run_limited({});
    EXPECT_EQ(first_difference(e.commands, prefix(all.size())), -1);
}

// The limits grow with the stock area at the settings' cut per step, never below the floor given, and stay
// the floor where the cut per step is not a usable number.
TEST(AdaptiveClearing, LimitsScaleWithThePocketAndNeverFallBelowTheFloor) {
    const adaptive::AdaptiveClearingSpec s = spec_r3();
    const adaptive::ClearingLimits floor{};
    const double per_step = kelvane::ops::cut::target_area_per_distance(3.0, 1.5, 0.6) * 0.6;
    const auto budget_for = [&](double area) {
        return static_cast<std::uint64_t>(std::ceil(adaptive::k_clearing_step_margin * area / per_step));
    };
    // A small pocket: the step budget stays; the resumes follow it.
    const adaptive::ClearingLimits small = adaptive::scaled_clearing_limits(floor, 6000.0, 0, s);
    EXPECT_EQ(small.step_budget, adaptive::k_clearing_step_budget);
    EXPECT_EQ(small.resume_limit, adaptive::k_clearing_step_budget / adaptive::k_clearing_calls_per_resume);
    EXPECT_GE(small.resume_limit, adaptive::k_clearing_resume_limit);
    // 500 x 300 mm: three full-engagement steps per step its area needs.
    const adaptive::ClearingLimits large = adaptive::scaled_clearing_limits(floor, 150'000.0, 20, s);
    EXPECT_EQ(large.step_budget, budget_for(150'000.0));
    EXPECT_GT(large.step_budget, 4 * adaptive::k_clearing_step_budget);
    EXPECT_EQ(large.resume_limit, (large.step_budget + adaptive::k_clearing_calls_per_resume - 1) /
                                      adaptive::k_clearing_calls_per_resume);
    // A field of islands: resumes for each.
    const adaptive::ClearingLimits field = adaptive::scaled_clearing_limits(floor, 6000.0, 1200, s);
    EXPECT_EQ(field.step_budget, adaptive::k_clearing_step_budget);
    EXPECT_EQ(field.resume_limit, 1200 * adaptive::k_clearing_resumes_per_island);
    // A huge one stops at the cap; a floor above the scaled values is kept.
    EXPECT_EQ(adaptive::scaled_clearing_limits(floor, 1e12, 0, s).step_budget, adaptive::k_clearing_step_budget_cap);
    const adaptive::ClearingLimits high{adaptive::k_clearing_step_budget_cap + 1, 4'000'000'000u};
    const adaptive::ClearingLimits kept = adaptive::scaled_clearing_limits(high, 150'000.0, 20, s);
    EXPECT_EQ(kept.step_budget, high.step_budget);
    EXPECT_EQ(kept.resume_limit, high.resume_limit);
    // No usable area or cut per step: the floor.
    adaptive::AdaptiveClearingSpec no_cut = s;
    no_cut.step_over = -1.0;
    for (const auto& [area, spec] : {std::pair{0.0, s}, {std::nan(""), s}, {INFINITY, s}, {150'000.0, no_cut}}) {
        const adaptive::ClearingLimits l = adaptive::scaled_clearing_limits(floor, area, 20, spec);
        EXPECT_EQ(l.step_budget, floor.step_budget) << area;
        EXPECT_EQ(l.resume_limit, floor.resume_limit) << area;
    }
}

// A run that the step budget or the resume limit ends says so, with the actionable stock it left; a run
// that finishes names no limit and gives no warning.
TEST(AdaptiveClearing, ARunALimitEndsReportsTheStockItLeft) {
    const auto ended = [](const adaptive::ClearingLimits& limits) {
        Part part = l_pocket();
        Tracelet tracelet;
        adaptive::ClearingEnd end;
        EXPECT_TRUE(adaptive::adaptive_clearing(part.face_mut(""), tracelet, spec_r3(), cutting_state(), end, limits));
        const kelvane::ops::part::StockRegion region{k_l_shape, {}};
        EXPECT_EQ(end.stock_left, end.limit == adaptive::ClearingEnd::Limit::None
                                      ? 0.0
                                      : part.face("")->cleared.actionable_remaining(region, 1.5 * 0.6));
        return end;
    };
    const adaptive::ClearingEnd budget = ended({200, adaptive::k_clearing_resume_limit});
    EXPECT_EQ(budget.limit, adaptive::ClearingEnd::Limit::StepBudget);
    EXPECT_EQ(budget.limits.step_budget, 200u);
    EXPECT_GT(budget.stock_left, 1000.0);
    const std::optional<std::string> text = adaptive::stock_left_warning(budget, spec_r3());
    ASSERT_TRUE(text);
    char area[64];
    std::snprintf(area, sizeof area, "%.1f", budget.stock_left);
    EXPECT_EQ(*text, std::string("adaptive_clearing stopped at its step budget of 200 stepper calls with ") + area +
                         " mm² of reachable stock left uncut");

    const adaptive::ClearingEnd resumes = ended({adaptive::k_clearing_step_budget, 1});
    EXPECT_EQ(resumes.limit, adaptive::ClearingEnd::Limit::ResumeLimit);
    ASSERT_TRUE(adaptive::stock_left_warning(resumes, spec_r3()));
    EXPECT_TRUE(adaptive::stock_left_warning(resumes, spec_r3())->starts_with(
        "adaptive_clearing stopped at its resume limit of 1 resumes with "));
    // Less than area_tolerance left is no stock left.
    adaptive::AdaptiveClearingSpec tolerant = spec_r3();
    tolerant.area_tolerance = resumes.stock_left + 1.0;
    EXPECT_FALSE(adaptive::stock_left_warning(resumes, tolerant));

    const adaptive::ClearingEnd done = ended(adaptive::k_scaled_clearing_limits);
    EXPECT_EQ(done.limit, adaptive::ClearingEnd::Limit::None);
    EXPECT_TRUE(done.limits.scaled);
    EXPECT_FALSE(adaptive::stock_left_warning(done, spec_r3()));
}

namespace {

using kelvane::testing::same_bits;

struct TracedRun {
    std::string error;  // empty on success
    std::vector<OpNode> commands;
    std::vector<TraceEventData> events;
};

TracedRun traced_run(const std::function<Part()>& make, std::uint64_t batch, bool pooled, bool traced = true,
                     std::uint64_t step_budget = adaptive::k_clearing_step_budget, adaptive::ClearingEnd* end = nullptr) {
    Part part = make();
    Tracelet tracelet = traced ? Tracelet() : Tracelet::untraced();
    adaptive::AdaptiveClearingSpec spec = spec_r3();
    spec.expansion_batch_size = batch;
    static const adaptive::ResumeTravel travel = [](Tracelet& t, const kelvane::ops::part::ClearedArea& c,
                                                    const adaptive::MedialAxis* axis, Point3 from, Point3 to,
                                                    const kelvane::ops::part::FaceState& f,
                                                    const adaptive::AdaptiveClearingSpec& s,
                                                    adaptive::RouteDetails* d, std::span<const kelvane::geo::Polygon> standing) {
        return adaptive::emit_resume_travel(t, c, axis, from, to, f, s, d, standing);
    };
    adaptive::ClearingLimits limits;
    limits.pooled_trace = pooled;
    limits.step_budget = step_budget;
    const auto r = adaptive::adaptive_clearing(part.face_mut(""), tracelet, spec, cutting_state(), travel, limits, end);
    const auto commands = tracelet.ops().commands();
    return {r ? "" : r.error().message(), {commands.begin(), commands.end()}, std::move(tracelet.events)};
}

// The event's "remaining_area" (travel events have none: 0).
double remaining_at(const TraceEventData& e) {
    const MetaValue* v = e.meta ? e.meta->find("remaining_area") : nullptr;
    return v ? std::get<double>(v->value) : 0.0;
}

// The traced remaining areas and the cuts' engagements are computed on the pool from copies of the
// fragments while the walk goes on, and the tried resume points are emptied by the engagements at the
// next stall.  Whatever the thread count, every event holds the values the plain computation gives when
// the event is recorded, and the toolpath is the same: a copy taken late, a value reused across a merge,
// or cuts recorded after a stall in the same state of the fragments and never computed, show as
// different values, on the L pocket scaled by `k` (the start disk kept).  A merge
// after every step makes a new value for nearly every event, more than can wait at once.  The pocket
// with the island may fail after its exit event when the material under it is out of reach: a failed
// run's events are joined as well.
void expect_traced_measures_match(double k) {
    Polygon l = k_l_shape;
    for (Point2& q : l) q = {q.x * k, q.y * k};
    const std::function<Part()> bare = [&] {
        return Part::from_polygons_initial(l, {}, PolygonGroup{circle(10 * k, 10 * k, 5)}, {60 * k, 60 * k});
    };
    const std::function<Part()> with_island = [&] {
        return Part::from_polygons_initial(l, PolygonGroup{rect(35 * k, 5 * k, 45 * k, 12 * k)},
                                           PolygonGroup{circle(10 * k, 10 * k, 5)}, {60 * k, 60 * k});
    };
    for (const std::function<Part()>* part : {&bare, &with_island}) {
        for (const std::uint64_t batch : {std::uint64_t{1}, std::uint64_t{20}}) {
            const TracedRun plain = traced_run(*part, batch, false);
            const TracedRun pooled = traced_run(*part, batch, true);
            TracedRun one;
            {
                tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
                one = traced_run(*part, batch, true);
            }
            ASSERT_GT(plain.events.size(), 100u);
            if (part == &bare || !plain.error.empty())
                EXPECT_EQ(plain.error, part == &bare ? "" : "resume point not found: all resume strategies failed");
            std::size_t resumes = 0, changes = 0;
            double last = -1;
            for (const TraceEventData& e : plain.events) {
                resumes += e.kind == kelvane::trace::k_event_resume;
                if (!e.meta || !e.meta->find("remaining_area")) continue;
                changes += remaining_at(e) != last;
                last = remaining_at(e);
                EXPECT_FALSE(std::isnan(last));
            }
            EXPECT_GT(resumes, 0u);
            EXPECT_GT(changes, batch == 1 ? 100u : 10u);
            for (const TracedRun* run : {&pooled, static_cast<const TracedRun*>(&one)}) {
                EXPECT_EQ(run->error, plain.error);
                EXPECT_EQ(first_difference(run->commands, plain.commands), -1) << batch;
                ASSERT_EQ(run->events.size(), plain.events.size()) << batch;
                for (std::size_t i = 0; i < plain.events.size(); ++i) {
                    const TraceEventData &a = run->events[i], &b = plain.events[i];
                    ASSERT_TRUE(a.tool == b.tool && a.progress == b.progress && a.kind == b.kind &&
                                a.move_kind == b.move_kind && a.meta.has_value() == b.meta.has_value())
                        << "event " << i << " batch " << batch;
                    ASSERT_TRUE(!a.meta || same_bits(*a.meta, *b.meta))
                        << "event " << i << " batch " << batch << ": remaining " << remaining_at(a) << " against "
                        << remaining_at(b);
                }
            }
        }
    }
}

}  // namespace

// Half the size still makes over 500 events, 50 resumes and 50 changed values a run.
TEST(AdaptiveClearing, TracedMeasuresAreThoseOfTheFragmentsAtEachEvent) { expect_traced_measures_match(0.5); }

TEST(AdaptiveClearing, SlowTracedMeasuresOnTheFullPocketAreThoseOfTheFragments) { expect_traced_measures_match(1.0); }

// An untraced tracelet, whose events nobody reads, gets no remaining areas (NaN in every event) and
// the same toolpath, the same end of the run (the stock-left warning's area) and the same other trace
// values: pooled or not, a run that finishes and one that its step budget ends with stock left.
TEST(AdaptiveClearing, AnUntracedRunLeavesOutTheRemainingAreasAlone) {
    for (const bool pooled : {false, true}) {
        for (const std::uint64_t budget : {std::uint64_t{300}, adaptive::k_clearing_step_budget}) {
            adaptive::ClearingEnd traced_end, untraced_end;
            const TracedRun traced = traced_run(&l_pocket, 20, pooled, true, budget, &traced_end);
            const TracedRun untraced = traced_run(&l_pocket, 20, pooled, false, budget, &untraced_end);
            ASSERT_GT(traced.events.size(), 100u);
            EXPECT_EQ(untraced.error, traced.error);
            EXPECT_EQ(first_difference(untraced.commands, traced.commands), -1) << budget;
            EXPECT_EQ(untraced_end.limit, traced_end.limit);
            EXPECT_EQ(std::bit_cast<std::uint64_t>(untraced_end.stock_left), std::bit_cast<std::uint64_t>(traced_end.stock_left));
            EXPECT_EQ(traced_end.limit, budget == 300 ? adaptive::ClearingEnd::Limit::StepBudget
                                                      : adaptive::ClearingEnd::Limit::None);
            ASSERT_EQ(untraced.events.size(), traced.events.size());
            std::size_t with_remaining = 0;
            for (std::size_t i = 0; i < traced.events.size(); ++i) {
                const TraceEventData &a = untraced.events[i], &b = traced.events[i];
                ASSERT_TRUE(a.tool == b.tool && a.progress == b.progress && a.kind == b.kind &&
                            a.move_kind == b.move_kind && a.meta.has_value() == b.meta.has_value())
                    << "event " << i;
                if (!a.meta) continue;
                kelvane::trace::MetaMap without = *b.meta;
                if (b.meta->find("remaining_area")) {
                    ++with_remaining;
                    EXPECT_FALSE(std::isnan(remaining_at(b))) << "event " << i;
                    EXPECT_TRUE(std::isnan(remaining_at(a))) << "event " << i;
                    without.insert("remaining_area", MetaValue::f64(remaining_at(a)));
                }
                ASSERT_TRUE(same_bits(*a.meta, without)) << "event " << i;
            }
            EXPECT_GT(with_remaining, 100u);
        }
    }
}

namespace {

// One action on a TraceDeferral: a cut event ending at `at` with the cleared area's growth since the last
// resume, a stall (with the answer it must give), or a sweep that changes the fragments.
struct DeferralStep {
    enum Kind { Cut, Stall, Sweep } kind;
    Point2 at{};
    double growth = 0;
    bool engaged = false;  // a stall's answer
};

struct DeferralRun {
    std::vector<bool> stalls;
    std::vector<TraceEventData> events;
};

DeferralRun run_deferral(const std::vector<DeferralStep>& steps, bool pooled, double least_growth = 0.0,
                         bool remaining = true, std::size_t* remaining_computations = nullptr) {
    using kelvane::ops::part::ClearedArea;
    const kelvane::ops::part::StockRegion region{rect(-40, -40, 40, 40), {rect(20, 20, 30, 30)}};
    ClearedArea cleared = ClearedArea::with_fragments(PolygonGroup{circle(0, 0, 10, 48)});
    DeferralRun out;
    constexpr double r = 3.0;
    adaptive::TraceDeferral deferred(region, r, out.events, pooled, remaining);
    bool inline_engaged = false;  // the walk's own comparison for the cuts known at once
    for (const DeferralStep& s : steps) {
        if (s.kind == DeferralStep::Sweep) {
            cleared.expand_step({0, 0}, s.at, 4.0);
        } else if (s.kind == DeferralStep::Stall) {
            out.stalls.push_back(deferred.engaged_since_last_stall(least_growth) || inline_engaged);
            inline_engaged = false;
        } else {
            adaptive::CutRecord c;
            const bool known = deferred.engagement(cleared, out.events.size(), s.at, s.growth, c);
            inline_engaged = inline_engaged || (known && s.growth >= std::max(c.eng_area, least_growth));
            TraceEventData e;
            adaptive::Tool tool = adaptive::Tool::make({s.at.x, s.at.y, 0}, 0, r);
            e.meta = adaptive::cut_meta(tool, cleared.total_area(), deferred.remaining(cleared, out.events.size()), c);
            out.events.push_back(std::move(e));
        }
    }
    deferred.join();
    if (remaining_computations) *remaining_computations = deferred.remaining_computations();
    return out;
}

}  // namespace

// A stall answers whether some cut since the previous stall had gained at least its engagement area;
// the deferred engagements and remaining areas written at the join are those computed inline.  A cut deep
// in the cleared disk engages nothing, one at its edge engages about half the tool.  The cuts after a
// stall in the same state of the fragments go to a task of their own, and so do the cuts of more states
// than may wait at once (on one thread no task runs before a stall).
TEST(AdaptiveTraceDeferral, StallsSeeEveryCutSinceThePreviousOneAndTheValuesAreTheInlineOnes) {
    using S = DeferralStep;
    const S deep{S::Cut, {1, 1}, 0.0}, edge{S::Cut, {10, 0}, 0.5}, edge_grown{S::Cut, {10, 0}, 100.0};
    std::vector<S> steps{deep, edge, {S::Stall, {}, 0, true},       edge, {S::Stall, {}, 0, false},
                         deep, {S::Stall, {}, 0, true},             edge, edge_grown, {S::Stall, {}, 0, true},
                         {S::Sweep, {4, 0}}, edge, {S::Stall, {}, 0, false}};
    // Many states of the fragments between two stalls, each swept a little further round.
    for (int k = 0; k < 3 * adaptive::TraceDeferral::k_max_pending; ++k) {
        const double a = 0.1 * k;
        steps.push_back({S::Sweep, {6 * std::cos(a), 6 * std::sin(a)}});
        steps.push_back({S::Cut, {14 * std::cos(a + 0.1), 14 * std::sin(a + 0.1)}, 0.5});
    }
    steps.push_back({S::Stall, {}, 0, false});
    steps.push_back(deep);
    steps.push_back({S::Stall, {}, 0, true});

    std::vector<bool> expected;
    for (const S& s : steps)
        if (s.kind == S::Stall) expected.push_back(s.engaged);
    const DeferralRun plain = run_deferral(steps, false);
    EXPECT_EQ(plain.stalls, expected);
    DeferralRun one;
    {
        tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
        one = run_deferral(steps, true);
    }
    const DeferralRun pooled = run_deferral(steps, true);
    for (const DeferralRun* run : {&pooled, static_cast<const DeferralRun*>(&one)}) {
        const DeferralRun& r = *run;
        EXPECT_EQ(r.stalls, expected) << (run == &one ? "one thread" : "pool");
        ASSERT_EQ(r.events.size(), plain.events.size());
        for (std::size_t i = 0; i < plain.events.size(); ++i)
            EXPECT_TRUE(same_bits(*r.events[i].meta, *plain.events[i].meta)) << "event " << i;
    }
}

// A cut that engages nothing (deep in the cleared disk) counts only once the area has grown by the least
// growth the walk asks for: re-sweeping cleared ground grows it by no more than the unions' rounding.
TEST(AdaptiveTraceDeferral, ACutThatEngagesNothingCountsOnlyPastTheLeastGrowth) {
    using S = DeferralStep;
    const std::vector<S> steps{{S::Cut, {1, 1}, 1e-9}, {S::Stall, {}, 0, false}, {S::Cut, {1, 1}, 0.05},
                               {S::Stall, {}, 0, false}, {S::Cut, {1, 1}, 0.2},  {S::Stall, {}, 0, true},
                               {S::Cut, {10, 0}, 0.5},  {S::Stall, {}, 0, false}};
    std::vector<bool> expected;
    for (const S& s : steps)
        if (s.kind == S::Stall) expected.push_back(s.engaged);
    EXPECT_EQ(run_deferral(steps, false, 0.1).stalls, expected);
    EXPECT_EQ(run_deferral(steps, true, 0.1).stalls, expected);
    // Without a least growth the rounding-level growth counts.
    EXPECT_EQ(run_deferral(steps, true).stalls, (std::vector<bool>{true, true, true, false}));
}

// Without the remaining areas (an untraced run) none is computed, while the stalls' answers and the
// engagements are the same; with them, one per state of the fragments that events were recorded in.
TEST(AdaptiveTraceDeferral, WithoutRemainingAreasNoneIsComputed) {
    using S = DeferralStep;
    std::vector<S> steps{{S::Cut, {1, 1}, 0.0}, {S::Cut, {10, 0}, 0.5}, {S::Stall, {}, 0, true}};
    for (int k = 0; k < 3 * adaptive::TraceDeferral::k_max_pending; ++k) {
        const double a = 0.1 * k;
        steps.push_back({S::Sweep, {6 * std::cos(a), 6 * std::sin(a)}});
        steps.push_back({S::Cut, {14 * std::cos(a + 0.1), 14 * std::sin(a + 0.1)}, 0.5});
        if (k % 5 == 4) steps.push_back({S::Stall, {}, 0, false});
    }
    const std::size_t states = 1 + 3 * adaptive::TraceDeferral::k_max_pending;
    for (const bool pooled : {false, true}) {
        std::size_t with = 0, without = 0;
        const DeferralRun traced = run_deferral(steps, pooled, 0.0, true, &with);
        const DeferralRun untraced = run_deferral(steps, pooled, 0.0, false, &without);
        EXPECT_EQ(with, states) << pooled;
        EXPECT_EQ(without, 0u) << pooled;
        EXPECT_EQ(untraced.stalls, traced.stalls);
        ASSERT_EQ(untraced.events.size(), traced.events.size());
        for (std::size_t i = 0; i < traced.events.size(); ++i) {
            kelvane::trace::MetaMap expected = *traced.events[i].meta;
            EXPECT_FALSE(std::isnan(remaining_at(traced.events[i])));
            EXPECT_TRUE(std::isnan(remaining_at(untraced.events[i])));
            expected.insert("remaining_area", MetaValue::f64(remaining_at(untraced.events[i])));
            EXPECT_TRUE(same_bits(*untraced.events[i].meta, expected)) << "event " << i;
        }
    }
}

// A walk starts with compaction re-armed: what it cuts follows from the fragments it starts from, not
// from when the face's tracker last compacted (a restored or copied face would otherwise cut differently).
TEST(AdaptiveClearing, AWalkCutsTheSameWhateverTheTrackerLastCompacted) {
    Part compacted = l_pocket(), fresh = l_pocket();
    kelvane::ops::part::FaceState& face = compacted.face_mut("");
    // A 100-gon seed that compacts to itself: the tracker then waits for 201 points, past the threshold.
    face.cleared.set_fragments({circle(10, 10, 5, 100)});
    face.cleared.compact_if_needed_threshold(face.stock_region, 0, 1e-4);
    ASSERT_EQ(face.cleared.compaction_rearm_points(), 201u);
    fresh.face_mut("").cleared.set_fragments(face.cleared.copy_fragments());
    ASSERT_EQ(fresh.face_mut("").cleared.compaction_rearm_points(), 0u);
    Tracelet a, b;
    ASSERT_TRUE(adaptive::adaptive_clearing(face, a, spec_r3(), cutting_state()));
    ASSERT_TRUE(adaptive::adaptive_clearing(fresh.face_mut(""), b, spec_r3(), cutting_state()));
    EXPECT_EQ(a.ops().commands().size(), b.ops().commands().size());
    EXPECT_TRUE(std::ranges::equal(a.ops().commands(), b.ops().commands()));
}

namespace {

// Two 20 mm rooms joined by a 3 mm corridor, the first seeded: a 4 mm tool cannot pass the corridor, so
// no strategy of the resume chain reaches the second room.
// A walk of the face "" with a tool of radius `r`, step-over 1 and the given depth: its error text ("" on
// success) and its end; the moves go to `tracelet`.
struct WalkRun {
    std::string error;
    adaptive::ClearingEnd end;
};

WalkRun walk_face(Part& part, Tracelet& tracelet, const adaptive::ClearingLimits& limits, double r, double z,
                  const std::function<void(adaptive::AdaptiveClearingSpec&)>& more = {}) {
    adaptive::AdaptiveClearingSpec spec;
    spec.tool_radius = r;
    spec.step_over = 1.0;
    spec.target_z = z;
    if (more) more(spec);
    WalkRun out;
    const auto run = adaptive::adaptive_clearing(part.face_mut(""), tracelet, spec, cutting_state(), out.end, limits);
    out.error = run ? "" : run.error().message();
    return out;
}

struct RoomsRun : WalkRun {
    std::size_t commands = 0;
};

RoomsRun rooms_behind_a_corridor(const adaptive::ClearingLimits& limits) {
    const Polygon boundary{{0, 0},   {20, 0},   {20, 8.5},   {30, 8.5}, {30, 0},   {50, 0},
                           {50, 20}, {30, 20},  {30, 11.5},  {20, 11.5}, {20, 20}, {0, 20}};
    Part part = Part::from_polygons_initial(boundary, {}, PolygonGroup{circle(10, 10, 3)}, {60, 60});
    Tracelet tracelet;
    RoomsRun out{walk_face(part, tracelet, limits, 2.0, -1.0)};
    out.commands = tracelet.ops().commands().size();
    return out;
}

}  // namespace

// The walk's last resort and what a caller makes of a walk that finds no way in: off, the walk fails as the
// chain alone decides (the assembler's first whole-face attempt, whose failure splits the face); off but
// kept, it ends as a success whose end names the stock left (a warning of the plan's step); on (the
// default), it enters the second room from above and finishes.
TEST(AdaptiveClearing, StockNoResumeStrategyReachesIsEnteredFromAboveOrNamed) {
    adaptive::ClearingLimits off = adaptive::k_scaled_clearing_limits;
    off.reach_stock = false;
    const RoomsRun failed = rooms_behind_a_corridor(off);
    EXPECT_EQ(failed.error, "resume point not found: all resume strategies failed");

    off.keep_moves_without_pose = true;
    const RoomsRun kept = rooms_behind_a_corridor(off);
    EXPECT_EQ(kept.error, "");
    EXPECT_EQ(kept.end.limit, adaptive::ClearingEnd::Limit::NoPose);
    EXPECT_GT(kept.end.stock_left, 300.0);  // the second room, less the corridor's mouth
    EXPECT_EQ(kept.commands, failed.commands);
    adaptive::AdaptiveClearingSpec spec;
    spec.tool_radius = 2.0;
    const std::optional<std::string> warning = adaptive::stock_left_warning(kept.end, spec);
    ASSERT_TRUE(warning.has_value());
    EXPECT_TRUE(warning->starts_with("adaptive_clearing found no tool position of radius 2 mm that reaches it, with "))
        << *warning;
    EXPECT_TRUE(warning->ends_with(" mm² of reachable stock left uncut")) << *warning;

    const RoomsRun entered = rooms_behind_a_corridor(adaptive::k_scaled_clearing_limits);
    EXPECT_EQ(entered.error, "");
    EXPECT_EQ(entered.end.limit, adaptive::ClearingEnd::Limit::None);
    EXPECT_GT(entered.commands, kept.commands);
}

namespace {

// A room cleared to the walls' reach but for crumbs 5 mm or more from the walls (by default a 20 mm room
// and three crumbs 0.9 x 0.5 mm: each below the island strategy's least hole, 0.5 mm², and the area
// tolerance, the three together above it).  The walk starts at the top-left corner heading into the wall.
struct CrumbsRun : WalkRun {
    std::vector<OpNode> commands;
    std::vector<std::uint32_t> sources;
    double actionable_left = 0;
};

CrumbsRun crumbs_apart_from_the_walls(const adaptive::ClearingLimits& limits, double side = 20,
                                      std::vector<Point2> centres = {{10, 5.5}, {14.5, 10}, {10, 14.5}},
                                      double w = 0.9, double h = 0.5) {
    constexpr double r = 2;
    Polygon reach;
    const double corners[4][3] = {{side - r, r, -90}, {side - r, side - r, 0}, {r, side - r, 90}, {r, r, 180}};
    for (const auto& [cx, cy, a0] : corners)
        for (int k = 0; k <= 16; ++k) {
            const double a = (a0 + 90.0 * k / 16) * std::numbers::pi / 180;
            reach.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
        }
    PolygonGroup cleared{reach};
    for (const Point2 c : centres) {
        Polygon crumb = rect(c.x - w / 2, c.y - h / 2, c.x + w / 2, c.y + h / 2);
        std::reverse(crumb.begin(), crumb.end());
        cleared.push_back(std::move(crumb));
    }
    Part part = Part::from_polygons_initial(rect(0, 0, side, side), {}, cleared, {side, side});
    Tracelet tracelet;
    CrumbsRun out{walk_face(part, tracelet, limits, r, -5.0, [&](adaptive::AdaptiveClearingSpec& spec) {
        spec.start_pos = Point3{4, side - 4, -5};
        spec.start_heading = std::numbers::pi / 2;
    })};
    const auto commands = tracelet.ops().commands();
    out.commands.assign(commands.begin(), commands.end());
    for (const TraceEventData& e : tracelet.events)
        if (e.kind == kelvane::trace::k_event_resume) out.sources.push_back(u32_at(e, "resume_source"));
    const auto& face = *part.face("");
    const double step_length = adaptive::AdaptiveClearingSpec{}.step_length;
    out.actionable_left = face.cleared.actionable_remaining(face.stock_region, 1.5 * step_length);
    return out;
}

}  // namespace

// No strategy of the chain reaches the crumbs (they lie apart from the walls, the frontier walked and the
// axis, and below the least hole); the walk failed with ResumePointNotFound on the splitting attempt and
// entered a crumb from above otherwise.  Probed round, a pose beside one takes it in a step at depth, on
// both, the same moves: the pose comes before any entry from above.
TEST(AdaptiveClearing, CrumbsNoStrategyReachesAreTakenByAStepFromBesideThem) {
    adaptive::ClearingLimits splitting = adaptive::k_scaled_clearing_limits;
    splitting.reach_stock = false;
    const CrumbsRun split = crumbs_apart_from_the_walls(splitting);
    const CrumbsRun whole = crumbs_apart_from_the_walls(adaptive::k_scaled_clearing_limits);
    for (const CrumbsRun* run : {&split, &whole}) {
        EXPECT_EQ(run->error, "");
        EXPECT_EQ(run->end.limit, adaptive::ClearingEnd::Limit::None);
        ASSERT_FALSE(run->sources.empty());
        for (const std::uint32_t s : run->sources) EXPECT_EQ(s, std::uint32_t(adaptive::ResumeSource::Approach));
        // Taken until what is left is below the area tolerance (the three held 1.35 mm²).
        EXPECT_LT(run->actionable_left, 1.0);
    }
    EXPECT_EQ(split.commands.size(), whole.commands.size());
    EXPECT_TRUE(std::equal(split.commands.begin(), split.commands.end(), whole.commands.begin(), whole.commands.end(),
                           [](const OpNode& a, const OpNode& b) {
                               return a.end.x == b.end.x && a.end.y == b.end.y && a.end.z == b.end.z;
                           }));
}

// Twelve crumbs 0.5 x 0.3 mm, 7 mm apart: each below the least cut a step takes (0.18 mm² here), together
// above the area tolerance.  No step cuts them from anywhere: the splitting attempt failed on them, the
// walk otherwise entered each from above.  The walk ends at once, both ways alike, and says what it left.
TEST(AdaptiveClearing, CrumbsBelowTheLeastCutOfAStepEndTheWalkWithWhatItLeft) {
    std::vector<Point2> centres;
    for (const double t : {13.0, 20.0, 27.0})
        for (const Point2 c : {Point2{t, 7}, Point2{t, 33}, Point2{7, t}, Point2{33, t}}) centres.push_back(c);
    adaptive::ClearingLimits splitting = adaptive::k_scaled_clearing_limits;
    splitting.reach_stock = false;
    const CrumbsRun split = crumbs_apart_from_the_walls(splitting, 40, centres, 0.5, 0.3);
    const CrumbsRun whole = crumbs_apart_from_the_walls(adaptive::k_scaled_clearing_limits, 40, centres, 0.5, 0.3);
    for (const CrumbsRun* run : {&split, &whole}) {
        EXPECT_EQ(run->error, "");
        EXPECT_EQ(run->end.limit, adaptive::ClearingEnd::Limit::Crumbs);
        EXPECT_NEAR(run->end.stock_left, 12 * 0.15, 0.05);
        EXPECT_TRUE(run->sources.empty());
        EXPECT_EQ(run->commands.size(), split.commands.size());
    }
    adaptive::AdaptiveClearingSpec spec;
    spec.tool_radius = 2.0;
    spec.step_over = 1.0;
    const std::optional<std::string> warning = adaptive::stock_left_warning(split.end, spec);
    ASSERT_TRUE(warning.has_value());
    EXPECT_EQ(*warning, "adaptive_clearing left crumbs of stock too small and far apart for a step to cut the least "
                        "it takes (0.18 mm²), with 1.8 mm² of reachable stock left uncut");
    // Crumbs a step does take (0.45 mm² each) are no such end.
    const CrumbsRun taken = crumbs_apart_from_the_walls(splitting, 40, centres, 0.9, 0.5);
    EXPECT_EQ(taken.end.limit, adaptive::ClearingEnd::Limit::None);
}

}  // namespace test_adaptive_clearing
