// The adaptive clearing assembler: its three modes, the region warnings, the fragments written back,
// the material effect, the plan region handed over by the compute node and the cache entry's commands.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include <limits>
#include <memory>
#include <optional>

#include "cnc/execution/compute.hpp"
#include "geo/shape/polygon/area.hpp"
#include "geo/shape/polygon/boolean.hpp"
#include "geo/shape/polygon/circle_polygon.hpp"
#include "ops/assembly/adaptive/assembler.hpp"
#include "ops/assembly/tracelet.hpp"
#include "ops/assembly/wavefront.hpp"
#include "pipeline_stub.hpp"

namespace test_adaptive_assembler {

namespace {

namespace ad = kelvane::ops::assembly::adaptive;
namespace asm_ = kelvane::ops::assembly;
namespace ex = kelvane::cnc::execution;
namespace rt = kelvane::pipeline;
namespace kops = kelvane::ops;
using kelvane::geo::Point2;
using kelvane::geo::Polygon;
using kelvane::geo::PolygonGroup;
using kops::feature::Region;
using kops::part::FaceState;
namespace poly = kelvane::geo::shape::polygon;

Polygon square(double x, double y, double side) { return {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}}; }

class Callbacks final : public kops::callbacks::Callbacks {
public:
    mutable std::vector<std::string> reports;
    mutable int cancel_after = -1;  // answers true from this call of is_cancelled on
    mutable int asked = 0;
    void report_progress(double, std::string_view m) const override { reports.emplace_back(m); }
    bool is_cancelled() const override { return cancel_after >= 0 && asked++ >= cancel_after; }
    void emit_chunk(kops::callbacks::ChunkPayload) const override {}
};

struct FaceRun {
    asm_::AssembleResult result;
    std::vector<asm_::AssemblyWarning> warnings;
    std::vector<kops::material::MaterialEffect> effects;
    std::size_t commands = 0;
    kelvane::geo::Point3 last{};   // where the tracelet's moves end
    kelvane::geo::Point3 first{};  // where they begin
};

FaceRun run(const asm_::Assembler& a, FaceState& face, const Callbacks& cb, const kelvane::ops::part::StockRegion* plan = nullptr,
            asm_::Tracelet* into = nullptr) {
    FaceRun r;
    asm_::Tracelet own;
    asm_::Tracelet& tracelet = into ? *into : own;
    const kops::State state;
    asm_::AssembleCtx ctx{std::nullopt, "7", plan, face, tracelet, state, cb, r.warnings, r.effects, {100, 100}, nullptr, {}};
    r.result = a.assemble(ctx);
    r.commands = tracelet.ops().size();
    r.last = tracelet.last_position();
    for (const kops::OpNode& n : tracelet.ops().commands())
        if (n.is_moving()) {
            r.first = n.end;
            break;
        }
    return r;
}

// Counts the calls and answers with fixed regions.
struct Finder {
    std::shared_ptr<int> calls = std::make_shared<int>(0);
    std::vector<Region> regions;
    std::vector<Region> operator()(std::span<const Point2>, std::span<const Polygon>, double, double) const {
        ++*calls;
        return regions;
    }
};

ad::AdaptiveClearingSpec spec() {
    ad::AdaptiveClearingSpec s;
    s.tool_radius = 2.0;
    s.step_over = 1.0;
    return s;
}

const PolygonGroup& fragments(const FaceState& f) { return f.cleared.fragments(); }

// The area of a outside b, both read under NonZero, mm².
double area_outside(const PolygonGroup& a, const PolygonGroup& b) {
    double out = 0;
    for (const Polygon& r : poly::get_polygons_group_difference(a, b)) out += poly::signed_area(r);
    return out;
}
// The seed disk of a region of the fixtures below (r_max 10, tool radius 2).
Polygon seed_of(const Region& r) { return poly::get_circle_polygon(r.entry_pt, 2.5, 32); }

TEST(AdaptiveClearingAssembler, WholeFaceSuccessFindsNoRegionsAndPushesTheFragments) {
    Finder finder;
    const ad::AdaptiveClearingAssembler a(spec(), finder);
    EXPECT_EQ(a.name(), "adaptive_clearing");
    FaceState face(std::nullopt, {square(0, 0, 30), {}}, {});
    Callbacks cb;
    FaceRun r = run(a, face, cb);
    ASSERT_TRUE(r.result) << r.result.error();
    EXPECT_EQ(*finder.calls, 0);
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_GT(r.commands, 10u);
    EXPECT_NE(r.result->first.pos, r.result->second.pos);
    ASSERT_EQ(r.effects.size(), 1u);
    const auto& v = std::get<kops::material::VectorEffect>(r.effects[0]);
    EXPECT_EQ(v.polygons, fragments(face));
    EXPECT_FALSE(v.z_from);
    EXPECT_EQ(v.z_to, -5.0);
    EXPECT_EQ(cb.reports, (std::vector<std::string>{"adaptive_clearing: assemble", "adaptive_clearing: done"}));
}

TEST(AdaptiveClearingAssembler, PlanRegionRunsTheFaceUnseeded) {
    Finder finder;
    const ad::AdaptiveClearingAssembler a(spec(), finder);
    FaceState face(std::nullopt, {square(0, 0, 30), {}}, {});
    const kelvane::ops::part::StockRegion plan{square(0, 0, 30), {}};
    Callbacks cb;
    FaceRun r = run(a, face, cb, &plan);
    ASSERT_TRUE(r.result) << r.result.error();
    EXPECT_EQ(r.result->first.pos, (kelvane::geo::Point3{0, 0, 0}));
    EXPECT_EQ(r.result->second.pos, (kelvane::geo::Point3{0, 0, 0}));
    EXPECT_EQ(r.commands, 0u);
    EXPECT_TRUE(r.effects.empty());
    EXPECT_TRUE(fragments(face).empty());
    EXPECT_EQ(*finder.calls, 0);
}

// Settings the walk refuses fail the node in either mode before any walk or region search, with the
// refusal's text (every region used to fail alike, and the node finished having cut nothing).
TEST(AdaptiveClearingAssembler, RefusedSettingsFailTheNodeBeforeAnyWalk) {
    const kelvane::ops::part::StockRegion plan{square(0, 0, 30), {}};
    for (const bool planned : {true, false}) {
        for (const auto& [edit, text] : std::vector<std::pair<std::function<void(ad::AdaptiveClearingSpec&)>, std::string>>{
                 {[](auto& s) { s.step_length = 0.0; }, "step_length must be positive and finite (got 0.0)"},
                 {[](auto& s) { s.step_length = 5e-324; },
                  "step_length must be at least 0.0002 for a tool of radius 2.0 (got 5e-324)"},
                 {[](auto& s) { s.safe_z = std::numeric_limits<double>::infinity(); }, "safe_z must be finite (got inf)"},
                 {[](auto& s) { s.max_deflection_deg = std::nan(""); },
                  "max_deflection_deg must not be negative or NaN (got nan)"}}) {
            Finder finder;
            ad::AdaptiveClearingSpec s = spec();
            edit(s);
            const ad::AdaptiveClearingAssembler a(s, finder);
            FaceState face(std::nullopt, {square(0, 0, 30), {}}, {});
            Callbacks cb;
            FaceRun r = run(a, face, cb, planned ? &plan : nullptr);
            ASSERT_FALSE(r.result);
            EXPECT_EQ(r.result.error(), text);
            EXPECT_EQ(r.commands, 0u);
            EXPECT_TRUE(r.warnings.empty());
            EXPECT_EQ(*finder.calls, 0);
        }
    }
}

TEST(AdaptiveClearingAssembler, PlanRegionFailureIsTheRunsText) {
    ad::AdaptiveClearingSpec s = spec();
    s.cancel_check = [] { return true; };  // the settings' own check: every walk fails
    const ad::AdaptiveClearingAssembler a(s);
    FaceState face(std::nullopt, {square(0, 0, 30), {}}, kops::part::ClearedArea::with_fragments(PolygonGroup{square(10, 10, 6)}));
    const kelvane::ops::part::StockRegion plan{square(0, 0, 30), {}};
    Callbacks cb;
    FaceRun r = run(a, face, cb, &plan);
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error(), kelvane::KelvaneError::cancelled().message());
}

// Two regions (the left and the right square of a 60 x 20 pocket) and a fragment between them.
struct RegionFixture {
    Finder finder;
    FaceState face{std::nullopt, {square(0, 0, 20), {}}, {}};
    Polygon orphan = square(28, 8, 4);
    RegionFixture() {
        face.stock_region.boundary = {{0, 0}, {60, 0}, {60, 20}, {0, 20}};
        finder.regions = {{square(0, 0, 20), 400, {10, 10}, 10}, {square(40, 0, 20), 400, {50, 10}, 10}};
        face.cleared.set_fragments({orphan});
    }
};

TEST(AdaptiveClearingAssembler, EveryRegionFailingIsASuccessWithOneWarningEach) {
    RegionFixture f;
    ad::AdaptiveClearingSpec s = spec();
    s.cancel_check = [] { return true; };  // the settings' own check: every walk fails
    const ad::AdaptiveClearingAssembler a(s, f.finder);
    Callbacks cb;
    FaceRun r = run(a, f.face, cb);
    ASSERT_TRUE(r.result) << r.result.error();
    EXPECT_EQ(*f.finder.calls, 1);
    // The output starts where the whole-face attempt's moves do (its entry before its first check), at
    // the origin when it made none.
    EXPECT_EQ(r.result->first.pos, r.commands ? r.first : (kelvane::geo::Point3{0, 0, 0}));
    ASSERT_EQ(r.warnings.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(r.warnings[i].kind, asm_::AssemblyWarningKind::REGION_FAILED);
        EXPECT_EQ(r.warnings[i].face_id, "7");
        EXPECT_EQ(r.warnings[i].region, i);
        EXPECT_EQ(r.warnings[i].detail, kelvane::KelvaneError::cancelled().message());
    }
    // Each region's seed, with what its walk's entry swept round it, beside the fragment that lies in no
    // region.
    const Region& r0 = f.finder.regions[0];
    const Region& r1 = f.finder.regions[1];
    EXPECT_EQ(fragments(f.face).size(), 3u);
    EXPECT_NEAR(area_outside({seed_of(r0), seed_of(r1), f.orphan}, fragments(f.face)), 0, 1e-5);
    EXPECT_NEAR(area_outside(fragments(f.face), {r0.polygon, r1.polygon, f.orphan}), 0, 1e-5);
    ASSERT_EQ(r.effects.size(), 1u);
    EXPECT_EQ(std::get<kops::material::VectorEffect>(r.effects[0]).polygons, fragments(f.face));
}

TEST(AdaptiveClearingAssembler, RegionsClearedOneByOneStartWhereTheMovesDoAndEndWithTheLast) {
    RegionFixture f;
    ad::AdaptiveClearingSpec s = spec();
    // The whole-face walk stops at its first check; the region walks and the last walk run to the end.
    auto checks = std::make_shared<int>(0);
    s.cancel_check = [checks] { return (*checks)++ == 0; };
    const ad::AdaptiveClearingAssembler a(s, f.finder);
    Callbacks cb;
    FaceRun r = run(a, f.face, cb);
    ASSERT_TRUE(r.result) << r.result.error();
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_EQ(*f.finder.calls, 1);
    const auto in = [](kelvane::geo::Point3 p, double x0) { return p.x >= x0 && p.x <= x0 + 20 && p.y >= 0 && p.y <= 20; };
    // The stopped whole-face walk left its rapid to its start: the output starts there, where a join to it
    // must land; the regions' walks follow it, and the output ends where the last moves do.
    EXPECT_EQ(r.result->first.pos, r.first);
    EXPECT_FALSE(in(r.first, 0) || in(r.first, 40)) << r.first.x;
    EXPECT_EQ(r.result->second.pos, r.last);
    EXPECT_GT(r.commands, 100u);
    // Both rooms cleared, the fragment between them kept, and the stock between the rooms, which no region
    // holds, cleared by the last walk over the whole face.
    const PolygonGroup& kept = fragments(f.face);
    EXPECT_NEAR(area_outside({f.orphan}, kept), 0, 1e-9);
    const kops::part::ClearedArea cleared = kops::part::ClearedArea::with_fragments(kept);
    EXPECT_LT(cleared.remaining_area({square(0, 0, 20), {}}), 30.0);
    EXPECT_LT(cleared.remaining_area({square(40, 0, 20), {}}), 30.0);
    EXPECT_LT(cleared.remaining_area(f.face.stock_region), 3 * 30.0);
}

TEST(AdaptiveClearingAssembler, ARegionFailingAfterItsMovesEndsThePosesWhereTheMovesEnd) {
    // The whole-face walk stops at its first check, the second region's walk at its first check in its
    // room, after its travel to its start; the last walk fails on reaching that room and is undone.
    RegionFixture f;
    asm_::Tracelet tracelet;
    ad::AdaptiveClearingSpec s = spec();
    s.cancel_check = [&tracelet, checks = std::make_shared<int>(0)] {
        return (*checks)++ == 0 || tracelet.last_position().x >= 40.0;
    };
    const ad::AdaptiveClearingAssembler a(s, f.finder);
    Callbacks cb;
    FaceRun r = run(a, f.face, cb, nullptr, &tracelet);
    ASSERT_TRUE(r.result) << r.result.error();
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_EQ(r.warnings[0].region, 1u);
    EXPECT_GE(r.last.x, 40.0);
    EXPECT_EQ(r.result->second.pos, r.last);
}

TEST(AdaptiveClearingAssembler, CancellationBetweenRegionsWritesTheCollectedFragmentsBack) {
    RegionFixture f;
    ad::AdaptiveClearingSpec s = spec();
    s.cancel_check = [] { return true; };  // the settings' own check: every walk fails
    const ad::AdaptiveClearingAssembler a(s, f.finder);
    Callbacks cb;
    cb.cancel_after = 1;  // the start passes; the test after the first region cancels
    FaceRun r = run(a, f.face, cb);
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error(), "cancelled");
    // The first region's seed and what its walk swept, and the orphan; the second region was never scoped.
    EXPECT_EQ(fragments(f.face).size(), 2u);
    EXPECT_NEAR(area_outside({seed_of(f.finder.regions[0]), f.orphan}, fragments(f.face)), 0, 1e-5);
    EXPECT_NEAR(area_outside(fragments(f.face), {f.finder.regions[0].polygon, f.orphan}), 0, 1e-5);
    EXPECT_EQ(r.warnings.size(), 1u);
}

// A whole-face walk on a 60 x 20 pocket that fails once it has cleared round its start, over both halves:
// the cleared set it leaves is one fragment across the two regions.  Each half's walk starts from that
// set inside it and cuts only what is still uncut; the face ends holding every cut once.
TEST(AdaptiveClearingAssembler, RegionWalksStartFromWhatTheFailedWholeFaceWalkCleared) {
    constexpr int k_fail_at = 800;  // the whole-face walk's check that fails it
    const Polygon left = {{0, 0}, {30, 0}, {30, 20}, {0, 20}}, right = {{30, 0}, {60, 0}, {60, 20}, {30, 20}};
    asm_::Tracelet tracelet;
    FaceState face(std::nullopt, {{{0, 0}, {60, 0}, {60, 20}, {0, 20}}, {}}, {});
    // What the whole-face walk left: its cleared set and its commands.
    PolygonGroup whole;
    std::size_t whole_commands = 0;
    const ad::RegionFinder finder = [&](std::span<const Point2>, std::span<const Polygon>, double, double) {
        whole = face.cleared.copy_fragments();
        whole_commands = tracelet.ops().size();
        return std::vector<Region>{{left, 600, {15, 10}, 10}, {right, 600, {45, 10}, 10}};
    };
    ad::AdaptiveClearingSpec s = spec();
    s.cancel_check = [checks = std::make_shared<int>(0)] { return ++*checks == k_fail_at; };
    const ad::AdaptiveClearingAssembler a(s, finder);
    Callbacks cb;
    const FaceRun r = run(a, face, cb, nullptr, &tracelet);
    ASSERT_TRUE(r.result) << r.result.error();
    EXPECT_TRUE(r.warnings.empty());
    const kops::part::ClearedArea before = kops::part::ClearedArea::with_fragments(whole);
    ASSERT_EQ(whole.size(), 1u);
    ASSERT_GT(kops::part::ClearedArea::with_fragments(before.inside(left)).total_area(), 100.0);
    ASSERT_GT(kops::part::ClearedArea::with_fragments(before.inside(right)).total_area(), 100.0);

    // The region walks' moves at depth: their length over stock the whole-face walk had cleared (each
    // move's fresh area outside that set below 0.001 mm²) against their whole length.
    kops::part::ClearedArea swept = before.clone();
    swept.begin_batch();
    double length = 0, over_cleared = 0;
    const auto commands = tracelet.ops().commands();
    ASSERT_GT(commands.size(), whole_commands);
    for (std::size_t i = whole_commands; i < commands.size(); ++i) {
        const kops::OpNode& n = commands[i];
        const kelvane::geo::Point3 p = commands[i - 1].end;
        if (!std::holds_alternative<kops::LineTo>(n.category) || p.z != s.target_z || n.end.z != s.target_z) continue;
        const Point2 from{p.x, p.y}, to{n.end.x, n.end.y};
        const double l = std::hypot(to.x - from.x, to.y - from.y);
        length += l;
        if (before.cut_area(from, to, s.tool_radius) < 1e-3) over_cleared += l;
        ASSERT_TRUE(swept.expand_batched(from, to, s.tool_radius));
    }
    swept.commit_batch();
    // Walks that started each half from a seed re-cut what the whole-face walk had cleared there (a fifth
    // of their length and more); what remains is the links over it to the stock left.
    EXPECT_GT(length, 100.0);
    EXPECT_LT(over_cleared, 0.05 * length);
    // The face holds both walks' cuts, but for slivers its compaction simplified away (within the 0.1 mm
    // tolerance, most along the walls), each place once: its fragments' areas sum to the area they cover.
    const PolygonGroup inner = {{{0.5, 0.5}, {59.5, 0.5}, {59.5, 19.5}, {0.5, 19.5}}};
    EXPECT_LT(area_outside(poly::get_polygons_group_intersection(swept.fragments(), inner), fragments(face)), 0.2);
    double covered = 0;
    for (const Polygon& p : poly::get_polygons_union(fragments(face))) covered += poly::signed_area(p);
    EXPECT_NEAR(face.cleared.total_area(), covered, 1e-6);
}

TEST(AdaptiveClearingAssembler, NoRegionsFailsWithTheWholeFaceText) {
    Finder finder;
    ad::AdaptiveClearingSpec s = spec();
    s.cancel_check = [] { return true; };  // the settings' own check: the whole-face walk fails
    const ad::AdaptiveClearingAssembler a(s, finder);
    FaceState face(std::nullopt, {square(0, 0, 30), {}}, {});
    Callbacks cb;
    FaceRun r = run(a, face, cb);
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error(), kelvane::KelvaneError::cancelled().message());
    EXPECT_EQ(*finder.calls, 1);
    EXPECT_EQ(cb.reports, std::vector<std::string>{"adaptive_clearing: assemble"});
}

TEST(AdaptiveClearingAssembler, CloneKeepsTheWholeSpec) {
    ad::AdaptiveClearingSpec s = spec();
    s.trace_path = "walk.trace";
    s.cancel_check = [] { return true; };
    const ad::AdaptiveClearingAssembler a(s);
    const std::unique_ptr<asm_::Assembler> c = a.boxed_clone();
    const auto* copy = c->as_any().get<ad::AdaptiveClearingSpec>();
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, &a.spec());
    EXPECT_EQ(copy->trace_path, s.trace_path);
    ASSERT_TRUE(copy->cancel_check);
    EXPECT_TRUE(copy->cancel_check());
    EXPECT_TRUE(c->is_scalable());
    EXPECT_FALSE(c->whole_part_only());
}

// The walk polls the node's cancellation at its first check and every 256 checks after: cancelled at the
// fourth poll, it stops within 768 iterations, reports "cancelled" and splits nothing into regions.
TEST(AdaptiveClearingAssembler, TheWalkPollsTheNodesCancellationAndStopsSoonAfter) {
    Finder finder;
    const ad::AdaptiveClearingAssembler a(spec(), finder);
    const auto face = [] { return FaceState(std::nullopt, {square(0, 0, 60), {}}, {}); };
    FaceState whole = face();
    Callbacks plain;
    plain.cancel_after = 1 << 30;  // counts the polls, never cancels
    const FaceRun full = run(a, whole, plain);
    ASSERT_TRUE(full.result) << full.result.error();
    EXPECT_GT(plain.asked, 12);  // the begin check, then one poll per 256 iterations
    ASSERT_GT(full.commands, 3000u);

    FaceState f = face();
    Callbacks cb;
    cb.cancel_after = 4;  // the begin check and three polls pass
    const FaceRun r = run(a, f, cb);
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error(), "cancelled");
    EXPECT_EQ(cb.asked, 5);
    EXPECT_LT(r.commands, 3 * 256 + 20u);
    EXPECT_GT(r.commands, 2 * 256u);
    EXPECT_EQ(*finder.calls, 0);
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_EQ(cb.reports, std::vector<std::string>{"adaptive_clearing: assemble"});
}

// A walk that a run limit ends keeps what it cut and warns with the stock it left; the compute node
// hands the warning on in its output.
TEST(AdaptiveClearingAssembler, AWalkALimitEndsWarnsWithTheStockLeft) {
    const ad::ClearingLimits limits{300, ad::k_clearing_resume_limit};
    const auto a = std::make_shared<ad::AdaptiveClearingAssembler>(spec(), Finder{}, limits);
    FaceState face(std::nullopt, {square(0, 0, 30), {}}, {});
    Callbacks cb;
    FaceRun r = run(*a, face, cb);
    ASSERT_TRUE(r.result) << r.result.error();
    ASSERT_EQ(r.warnings.size(), 1u);
    const asm_::AssemblyWarning& w = r.warnings[0];
    EXPECT_EQ(w.kind, asm_::AssemblyWarningKind::STOCK_LEFT);
    EXPECT_EQ(asm_::warning_kind_text(w.kind), "stock_left");
    EXPECT_EQ(w.face_id, "7");
    EXPECT_FALSE(w.region);
    EXPECT_TRUE(w.detail.starts_with("adaptive_clearing stopped at its step budget of 300 stepper calls with "))
        << w.detail;
    EXPECT_TRUE(w.detail.ends_with(" mm² of reachable stock left uncut")) << w.detail;
    EXPECT_EQ(r.effects.size(), 1u);
    // The same assembler's clone keeps the limits.
    FaceState again(std::nullopt, {square(0, 0, 30), {}}, {});
    EXPECT_EQ(run(*a->boxed_clone(), again, cb).warnings, r.warnings);
    // The public limits clear the pocket without a warning.
    FaceState whole(std::nullopt, {square(0, 0, 30), {}}, {});
    EXPECT_TRUE(run(ad::AdaptiveClearingAssembler(spec()), whole, cb).warnings.empty());

    ex::AssemblerCompute node([&] {
        ex::AssemblerComputeFields f;
        f.part = kops::part::Part::from_polygons(square(0, 0, 30), {}, {30, 30});
        f.state.power = 1.0;
        f.assembler = a;
        return f;
    }());
    struct Quiet final : rt::Callbacks {
        void report_progress(double, std::string_view) override {}
        bool is_cancelled() override { return false; }
        void emit_chunk(rt::OwnedValue) override {}
    } quiet;
    auto out = node.run(quiet, {});
    ASSERT_TRUE(out.has_value());
    const auto* o = out->view().get<asm_::AssemblyOutput>();
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(o->warnings.size(), 1u);
    EXPECT_EQ(o->warnings[0].kind, asm_::AssemblyWarningKind::STOCK_LEFT);
    EXPECT_EQ(o->warnings[0].face_id, "");
    EXPECT_EQ(o->warnings[0].detail, w.detail);
}

// ---- through the compute node ------------------------------------------------------------------

struct Reports final : rt::Callbacks {
    std::vector<std::string> progress;
    void report_progress(double, std::string_view m) override { progress.emplace_back(m); }
    bool is_cancelled() override { return false; }
    void emit_chunk(rt::OwnedValue) override {}
};

ex::AssemblerComputeFields node_fields(std::shared_ptr<const asm_::Assembler> a) {
    ex::AssemblerComputeFields f;
    f.part = kops::part::Part::from_polygons(square(0, 0, 30), {}, {30, 30});
    f.state.power = 1.0;
    f.assembler = std::move(a);
    return f;
}

TEST(AdaptiveClearingAssembler, ComputeNodeHandsThePlanRegionOver) {
    ex::AssemblerComputeFields f = node_fields(std::make_shared<ad::AdaptiveClearingAssembler>(spec()));
    f.region_plan = kelvane::ops::part::StockRegion{square(0, 0, 30), {}};
    ex::AssemblerCompute node(std::move(f));
    Reports r;
    auto out = node.run(r, {});
    ASSERT_TRUE(out.has_value());
    const auto* o = out->view().get<asm_::AssemblyOutput>();
    ASSERT_NE(o, nullptr);
    EXPECT_FALSE(o->material_effects);  // unseeded: nothing to clear from, nothing cleared
    EXPECT_EQ(o->ops.size(), 1u);       // the state alone
}

TEST(AdaptiveClearingAssembler, CacheEntryHasCommandsOfItsOwn) {
    auto a = std::make_shared<ad::AdaptiveClearingAssembler>(spec());
    ex::AssemblerCompute node(node_fields(a));
    Reports r;
    auto out = node.run(r, {});
    ASSERT_TRUE(out.has_value());
    const auto* fresh = out->view().get<asm_::AssemblyOutput>();
    ASSERT_NE(fresh, nullptr);
    ASSERT_GT(fresh->ops.size(), 10u);
    rt::PreparedEntry entry = node.prepare_cache_entry(out->view());
    ASSERT_TRUE(entry);
    const auto* stored = entry->first.view().get<asm_::AssemblyOutput>();
    ASSERT_NE(stored, nullptr);
    EXPECT_FALSE(stored->ops.shares_commands_with(fresh->ops));
    EXPECT_EQ(stored->ops.size(), fresh->ops.size());
    EXPECT_EQ(stored->ops.commands()[5].end, fresh->ops.commands()[5].end);
    ASSERT_TRUE(stored->material_effects);
    EXPECT_EQ(stored->material_effects->size(), 1u);
    // The default copy shares them.
    const asm_::AssemblyOutput plain = asm_::make_assembler(asm_::AdaptiveWavefrontSpec{})->store_cache(*fresh);
    EXPECT_TRUE(plain.ops.shares_commands_with(fresh->ops));
}

// Cancellation is polled by work, within the rings and the waves: a request stops the run at the next
// poll, with "cancelled" and nothing polled or cut after it.
TEST(AdaptiveWavefrontAssembler, CancellationStopsTheWaves) {
    const auto a = asm_::make_assembler(asm_::AdaptiveWavefrontSpec{1.0, -1.0, 0.01, 0.05});
    const Polygon plate{{0, 0}, {60, 0}, {60, 24}, {0, 24}};
    Callbacks whole;
    whole.cancel_after = 1'000'000;  // counts the polls, never cancels
    FaceState all(std::nullopt, {plate, {}}, {});
    ASSERT_TRUE(run(*a, all, whole).result);
    const int polls = whole.asked;  // the start, then one per 4,096 points of work
    ASSERT_GE(polls, 10);
    for (int after : {1, 3, polls / 2}) {
        Callbacks cb;
        cb.cancel_after = after;
        FaceState face(std::nullopt, {plate, {}}, {});
        FaceRun r = run(*a, face, cb);
        ASSERT_FALSE(r.result);
        EXPECT_EQ(r.result.error(), "cancelled");
        EXPECT_EQ(cb.asked, after + 1);  // nothing polled (or cut) once the answer was yes
    }
}

// A 30 x 30 pocket whose top edge is a sawtooth of `teeth` teeth of height `h` (upwards, or into the
// pocket for a negative h): two vertices per tooth.
Polygon sawtooth_pocket(int teeth, double h) {
    Polygon p{{0, 0}, {30, 0}};
    const double w = 30.0 / teeth;
    for (int i = 0; i < teeth; ++i) {
        p.push_back({30.0 - i * w, 30.0});
        p.push_back({30.0 - (i + 1) * w, 30.0 + h});
    }
    return p;
}

// The waves end once one clears nothing: the next would bite the same stock out of the same cleared
// area.  Teeth 0.6 to 0.75 mm wide (45 of them is 92 vertices) with a square island ran every one of
// the 1,000 waves there, each a union of the whole cleared area; without the island they end at once.
TEST(AdaptiveWavefrontAssembler, SawtoothPocketsEndWithTheirLastGrowth) {
    const auto a = asm_::make_assembler(asm_::AdaptiveWavefrontSpec{});
    const Polygon island{{12, 12}, {18, 12}, {18, 18}, {12, 18}};
    struct Case {
        int teeth;
        double h;
        bool with_island;
    };
    for (const Case c : {Case{45, 0.67, false}, Case{45, 0.67, true}, Case{40, 0.67, true}, Case{50, -0.67, true},
                         Case{50, 0.67, true}, Case{25, 1.2, true}}) {
        SCOPED_TRACE(testing::Message() << c.teeth << " teeth of " << c.h << (c.with_island ? " with the island" : ""));
        Callbacks cb;
        cb.cancel_after = 1'000'000;  // counts the polls (the start, then by work), never cancels
        FaceState face(std::nullopt, {sawtooth_pocket(c.teeth, c.h), c.with_island ? PolygonGroup{island} : PolygonGroup{}}, {});
        const FaceRun r = run(*a, face, cb);
        ASSERT_TRUE(r.result) << r.result.error();
        EXPECT_GT(r.commands, 300u);
        EXPECT_LE(cb.asked, 40);  // 15 mm from the pole to the walls at a step-over of 2: a few waves of work
        EXPECT_LE(face.cleared.len(), 20u);
    }
}

// The core's own guard behind the Python Part, which refuses such rings first: nothing is cut.
TEST(AdaptiveWavefrontAssembler, RefusesAStockCoordinateThatIsNotFinite) {
    const auto a = asm_::make_assembler(asm_::AdaptiveWavefrontSpec{});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    FaceState face(std::nullopt, {Polygon{{0, 0}, {nan, 0}, {10, 10}}, {}}, {});
    Callbacks cb;
    FaceRun r = run(*a, face, cb);
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error(), "the face's stock region has a coordinate that is not finite");
    EXPECT_EQ(r.commands, 0u);
}

TEST(AdaptiveWavefrontAssembler, IgnoresThePlanRegionAndPushesNothing) {
    const auto a = asm_::make_assembler(asm_::AdaptiveWavefrontSpec{2.0, -1.0, 0.01, 0.0});
    EXPECT_EQ(a->name(), "wavefront");
    FaceState face(std::nullopt, {square(0, 0, 20), {}}, {});
    const kelvane::ops::part::StockRegion plan{square(100, 100, 5), {}};
    Callbacks cb;
    FaceRun r = run(*a, face, cb, &plan);
    ASSERT_TRUE(r.result) << r.result.error();
    EXPECT_GT(r.commands, 10u);
    EXPECT_TRUE(r.effects.empty());
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_EQ(cb.reports, (std::vector<std::string>{"wavefront: assemble", "wavefront: done"}));
    cb.cancel_after = 0;
    FaceRun cancelled = run(*a, face, cb);
    ASSERT_FALSE(cancelled.result);
    EXPECT_EQ(cancelled.result.error(), "cancelled");
    EXPECT_EQ(cancelled.commands, 0u);
}

}  // namespace

}  // namespace test_adaptive_assembler
