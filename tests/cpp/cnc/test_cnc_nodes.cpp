// The CNC execution nodes: callbacks adapters, assembler compute, aggregate, encode, fold and machine
// transform, run directly and through the runner.
#include <gtest/gtest.h>
#include <limits>
#include <functional>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <numbers>

#include "cnc/execution/aggregate.hpp"
#include "cnc/execution/callbacks.hpp"
#include "cnc/execution/compute.hpp"
#include "cnc/execution/encode.hpp"
#include "cnc/execution/machine_transform.hpp"
#include "ops/assembly/tracelet.hpp"
#include "pipeline_stub.hpp"

namespace test_cnc_nodes {

namespace {

namespace ex = kelvane::cnc::execution;
namespace rt = kelvane::pipeline;
namespace kops = kelvane::ops;
using kelvane::geo::Point2;
using kelvane::geo::Point3;
using kelvane::geo::Polygon;
using kops::assembly::AssembleCtx;
using kops::assembly::AssembleResult;
using kops::assembly::AssemblyOutput;
using kops::assembly::Poses;

// Collects what a node reports.
struct Reports final : rt::Callbacks {
    std::vector<std::pair<double, std::string>> progress;
    std::vector<rt::OwnedValue> chunks;
    bool cancel = false;
    void report_progress(double f, std::string_view m) override { progress.emplace_back(f, std::string(m)); }
    bool is_cancelled() override { return cancel; }
    void emit_chunk(rt::OwnedValue p) override { chunks.push_back(std::move(p)); }
};

// The unit square, with four points; the cache size check further down counts them.
const Polygon k_square{{0, 0}, {1, 0}, {1, 1}, {0, 1}};

// Per face: a line to `to`, a cleared square, then success or the failure text.
struct FacePlan {
    Point3 to;
    // Empty means the face succeeds; otherwise this becomes the assembler's error.
    std::string fails;
};
struct StubAssembler final : kops::assembly::Assembler {
    // Looked up with at(), which throws for a face without a plan. A test that plans the default
    // face alone therefore also sets `whole`, so that face "2" is not assembled.
    std::map<std::string, FacePlan> plans;
    // Held by pointer so that copies and clones of the stub share one counter: a test reads the
    // calls through its own `a` although the node runs a copy. It also lets the const assemble
    // count.
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    bool whole = false;
    AssembleResult assemble(AssembleCtx& ctx) const override {
        ++*calls;
        const FacePlan& p = plans.at(ctx.face_id);
        ctx.tracelet.push_raw(kops::OpNode::move_to({0, 0, 0}));
        ctx.tracelet.push_raw(kops::OpNode::line_to(p.to));
        // Commands and cleared area are changed before the failure is returned, so a failing face
        // leaves traces behind that the node has to undo.
        ctx.face.cleared.set_fragments({k_square});
        if (!p.fails.empty()) return std::unexpected(p.fails);
        // The start pose is the origin and the end pose is the planned target, which is what the
        // tests compare with the output's start and end.
        return Poses{{{0, 0, 0}, 0}, {p.to, 0}};
    }
    std::string_view name() const override { return "stub"; }
    bool whole_part_only() const override { return whole; }
    std::unique_ptr<Assembler> boxed_clone() const override { return std::make_unique<StubAssembler>(*this); }
    kops::assembly::SpecRef as_any() const override { return {}; }
};

// A part with the default face and face "2".
ex::AssemblerComputeFields fields(StubAssembler a, Point2 size = {10, 10}) {
    ex::AssemblerComputeFields f;
    f.part = kops::part::Part(std::nullopt, size);
    (void)f.part.add_face("2", std::nullopt);
    // A non-default power, which shows up in the output as one state command ahead of the faces'
    // commands.
    f.state.power = 0.5;
    f.assembler = std::make_shared<StubAssembler>(std::move(a));
    return f;
}


// Unwraps a successful result and moves the payload out. A failed result is reported with its
// text, but the check does not stop the test, and T has to be the type the node really returned.
template <class T>
T take(rt::StageResult r) {
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().display());
    return std::move(*r->get_mut<T>());
}

// Success gives the empty text, so a single comparison checks both that the node failed and what
// it said.
std::string failure(const rt::StageResult& r) { return r ? "" : r.error().display(); }

// The kinds of the commands in order, for tests where coordinates do not matter.
std::vector<kops::OpTag> tags(const kops::Ops& o) {
    std::vector<kops::OpTag> out;
    for (const auto& c : o.commands()) out.push_back(c.tag());
    return out;
}

// ---- callbacks adapters ---------------------------------------------------------------------------

TEST(CncCallbacks, ScaledBandIsLinearAndUnclampedAndChunksArriveAsPayloads) {
    Reports r;
    const ex::OpsCallbacksAdapter adapter(r);
    // The adapter turns the ops library's callbacks into the node's, and the band then rescales
    // the progress passed through it. `r` must outlive both.
    const ex::ScaledCallbacks band = ex::transformer_band(adapter);
    band.report_progress(0.5, "t");
    band.report_progress(2.0, "u");
    band.emit_chunk({"text", 3, 4});
    ASSERT_EQ(r.progress.size(), 2u);
    // The band starts at 0.8 and is 0.2 wide: 0.5 becomes 0.8 + 0.2 × 0.5 = 0.9. A fraction of 2.0
    // becomes 1.2, so nothing is cut off at 1.
    EXPECT_DOUBLE_EQ(r.progress[0].first, 0.9);
    EXPECT_EQ(r.progress[0].second, "t");
    EXPECT_DOUBLE_EQ(r.progress[1].first, 1.2);
    ASSERT_EQ(r.chunks.size(), 1u);
    const auto* c = r.chunks[0].get<kops::callbacks::ChunkPayload>();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(*c, (kops::callbacks::ChunkPayload{"text", 3, 4}));
}

// ---- assembler compute -----------------------------------------------------------------------------

TEST(AssemblerCompute, FailedFaceLeavesNoCommandsAndItsClearedAreaAsBefore) {
    StubAssembler a;
    // The default face fails after the stub has pushed its commands and set its cleared square;
    // face "2" succeeds, so the run as a whole still gives an output.
    a.plans[""] = {{9, 9, -1}, "boom"};
    a.plans["2"] = {{5, 5, 0}, ""};
    ex::AssemblerCompute node(fields(a));
    // The face starts with an empty cleared area. Were the stub's square left in place after the
    // failure, the emptiness check below would find it.
    node.part_mut().face_mut("").cleared.set_fragments({});
    Reports r;
    AssemblyOutput out = take<AssemblyOutput>(node.run(r, {}));
    // SetPower, then face 2's move and line only.
    EXPECT_EQ(tags(out.ops), (std::vector<kops::OpTag>{kops::OpTag::State, kops::OpTag::MoveTo, kops::OpTag::LineTo}));
    EXPECT_EQ(out.ops[2].end, (Point3{5, 5, 0}));
    // A failed face next to a successful one becomes a warning that names the face and carries the
    // assembler's text; it does not fail the node.
    ASSERT_EQ(out.warnings.size(), 1u);
    EXPECT_EQ(out.warnings[0].face_id, "");
    EXPECT_EQ(out.warnings[0].detail, "boom");
    EXPECT_TRUE(node.part().face("")->cleared.fragments().empty());
    // Start and end come from face "2", as the failed face contributes no poses; its target (9, 9,
    // -1) must not appear.
    EXPECT_EQ(out.start.pos, (Point3{0, 0, 0}));
    EXPECT_EQ(out.end.pos, (Point3{5, 5, 0}));
    ASSERT_TRUE(out.cleared_fragments);
    // One fragment, the square of face "2"; the failed face adds none to the output.
    EXPECT_EQ(out.cleared_fragments->size(), 1u);
    EXPECT_EQ(r.progress.back(), (std::pair<double, std::string>{1.0, "compute: done"}));
}

TEST(AssemblerCompute, TheNodeAndTheAssemblerDriverPackageTheSameOutput) {
    StubAssembler a;
    a.plans[""] = {{9, 9, -1}, ""};
    // One face fails between two that succeed, so the comparison covers warnings as well as
    // commands.
    a.plans["1"] = {{7, 7, 0}, "boom"};
    a.plans["2"] = {{5, 5, 0}, ""};
    ex::AssemblerComputeFields f = fields(a, {10, 20});
    (void)f.part.add_face("1", std::nullopt);
    // Part and state are copied before the fields are moved into the node, so the direct call
    // starts from the same input and not from what the node has already changed.
    kops::part::Part part = f.part.copy_without_image_source();
    const kops::State state = f.state;
    ex::AssemblerCompute node(std::move(f));
    Reports r;
    const AssemblyOutput from_node = take<AssemblyOutput>(node.run(r, {}));
    // The same assembler, without transformers or a chosen face, called directly; its output is
    // the reference for the node's.
    auto direct = kops::assembly::assemble_faces(a, part, state, kops::callbacks::NoCallbacks{}, {}, std::nullopt);
    ASSERT_TRUE(direct.has_value()) << direct.error();
    EXPECT_EQ(tags(from_node.ops), tags(direct->ops));
    // Bounded by both sizes, so if the counts differ, which the tag comparison reports, the loop
    // does not read past the shorter list.
    for (std::size_t i = 0; i < from_node.ops.size() && i < direct->ops.size(); ++i)
        EXPECT_EQ(from_node.ops[i].end, direct->ops[i].end) << i;
    EXPECT_EQ(from_node.warnings, direct->warnings);
    EXPECT_EQ(from_node.cleared_fragments, direct->cleared_fragments);
    EXPECT_EQ(from_node.source_dimensions, direct->source_dimensions);
    EXPECT_EQ(from_node.start.pos, direct->start.pos);
    EXPECT_EQ(from_node.end.pos, direct->end.pos);
    EXPECT_EQ(from_node.is_scalable, direct->is_scalable);
    ASSERT_EQ(from_node.warnings.size(), 1u);
    // The agreement alone could hold for two wrong outputs, so the end pose is also checked
    // against the known target of face "2".
    EXPECT_EQ(from_node.end.pos, (Point3{5, 5, 0}));
}

TEST(AssemblerCompute, AllFacesFailingJoinsTheTextsAndCancelledStopsAtOnce) {
    StubAssembler a;
    a.plans[""] = {{1, 1, 0}, "A"};
    a.plans["2"] = {{1, 1, 0}, "B"};
    ex::AssemblerCompute both(fields(a));
    Reports r;
    // With no face left to give an output, the failure texts are joined in face order with "; ".
    EXPECT_EQ(failure(both.run(r, {})), "A; B");

    // This exact text is how an assembler signals cancellation: the node returns an error of kind
    // Cancelled and does not collect the text as a face failure.
    a.plans[""].fails = "cancelled";
    ex::AssemblerCompute cancelled(fields(a));
    const rt::StageResult c = cancelled.run(r, {});
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().kind(), rt::ErrorKind::Cancelled);
    // Two calls from the first node and one from the second, all seen through the shared counter.
    EXPECT_EQ(*a.calls, 3);  // the second face never ran
}

TEST(AssemblerCompute, FaceChoiceSizeAndRegionPlan) {
    StubAssembler a;
    // Whole-part mode. Face "2" has no plan, so assembling it would throw from the stub.
    a.whole = true;
    a.plans[""] = {{1, 1, 0}, ""};
    // A width of zero: a part without a real size must give no source dimensions.
    ex::AssemblerComputeFields f = fields(a, {0, 10});
    f.region_plan = kelvane::ops::part::StockRegion{k_square, {}};
    // A copy, taken before the fields move into the node, to compare with the face after the run.
    const kops::part::StockRegion before = f.part.face("")->stock_region;
    ex::AssemblerCompute node(std::move(f));
    Reports r;
    AssemblyOutput out = take<AssemblyOutput>(node.run(r, {}));
    EXPECT_EQ(*a.calls, 1);  // whole-part: the default face only
    EXPECT_FALSE(out.source_dimensions);
    // The region plan serves the run, and the face's own stock region is the same afterwards.
    EXPECT_EQ(node.part().face("")->stock_region, before);
}

TEST(AssemblerCompute, StateInjectionTakesTheLastQualifyingSource) {
    StubAssembler a;
    a.plans["9"] = {{1, 1, 0}, "stop"};  // fails, so the face keeps what was injected
    ex::AssemblerComputeFields f = fields(a);
    // The part built by fields() has the default face and "2" but no "9", so this face comes into
    // being through the node.
    f.face_id = "9";
    // The four keys cover a usable source, an absent one, a second usable one and an output of the
    // wrong type. The last usable one wins, so the unusable "other" behind it must not clear or
    // fail the injection.
    f.state_source_keys = {"first", "missing", "second", "other"};
    ex::AssemblerCompute node(std::move(f));
    // An output that carries nothing but one cleared polygon, which is what makes a source
    // qualify.
    auto with_fragments = [](Polygon p) {
        AssemblyOutput o;
        o.cleared_fragments = kelvane::geo::PolygonGroup{std::move(p)};
        return rt::SharedValue(rt::OwnedValue::of(std::move(o)));
    };
    // A triangle, so that the second source can be told from the first one and from the square the
    // stub sets itself.
    const Polygon tri{{0, 0}, {4, 0}, {0, 4}};
    rt::Outputs outputs{{"first", with_fragments(k_square)},
                        {"second", with_fragments(tri)},
                        {"other", rt::SharedValue(rt::OwnedValue::of(1))}};
    Reports r;
    EXPECT_EQ(failure(node.run(r, outputs)), "stop");
    // The stub replaced the area with its square and then failed, so what remains is the area from
    // before the call: the injected triangle.
    EXPECT_EQ(node.part().face("9")->cleared.fragments(), kelvane::geo::PolygonGroup{tri});
}

TEST(AssemblerCompute, TransformerProgressInTheBandThenDone) {
    // A transformer that appends one custom command and reports its own name. It keeps a view of
    // the name, so the text must outlive it; the test passes literals.
    struct Named final : kops::transform::Transformer {
        std::string_view n;
        explicit Named(std::string_view n) : n(n) {}
        kops::transform::Phase phase() const override { return kops::transform::Phase::PostProcessing; }
        void apply(kops::transform::TransformContext& c) const override { c.ops.custom(n); }
        std::string_view name() const override { return n; }
        std::uint64_t cache_key() const override { return 0; }
    };
    StubAssembler a;
    a.plans[""] = {{1, 1, 0}, ""};
    a.whole = true;
    ex::AssemblerComputeFields f = fields(a);
    f.transformers.push_back(std::make_unique<Named>("t0"));
    f.transformers.push_back(std::make_unique<Named>("t1"));
    ex::AssemblerCompute node(std::move(f));
    Reports r;
    (void)take<AssemblyOutput>(node.run(r, {}));
    // Guards the index n - 3 below against wrapping when too few reports arrived.
    ASSERT_GE(r.progress.size(), 3u);
    const auto n = r.progress.size();
    // Two transformers share the band from 0.8 to 1.0: the first reports at 0.8 + 0.2 × 0/2 and
    // the second at 0.8 + 0.2 × 1/2 = 0.9. The end of the run follows as the last report.
    EXPECT_EQ(r.progress[n - 3], (std::pair<double, std::string>{0.8, "t0"}));
    EXPECT_DOUBLE_EQ(r.progress[n - 2].first, 0.9);
    EXPECT_EQ(r.progress[n - 1], (std::pair<double, std::string>{1.0, "compute: done"}));
}

TEST(AssemblerCompute, CacheEntryAndRestoreCarryTheFaceFragments) {
    StubAssembler a;
    a.plans[""] = {{1, 1, 0}, ""};
    a.whole = true;
    ex::AssemblerCompute node(fields(a));
    Reports r;
    rt::StageResult out = node.run(r, {});
    ASSERT_TRUE(out);
    // The entry is optional: a pair of the stored value and the size the cache accounts for it.
    rt::PreparedEntry entry = node.prepare_cache_entry(out->view());
    ASSERT_TRUE(entry);
    const auto* cached = entry->first.get<AssemblyOutput>();
    ASSERT_NE(cached, nullptr);
    // A fixed 280, 72 for each command, and for the one cleared square 24 plus 16 for each of its
    // four points. With three commands that is 280 + 216 + 24 + 64 = 584.
    EXPECT_EQ(entry->second, 280u + 72u * cached->ops.size() + 24u + 16u * 4u);

    // This node has not run, so the square on its face can come from the entry alone.
    ex::AssemblerCompute fresh(fields(a));
    ASSERT_TRUE(fresh.restore_from_cache(entry->first.view()));
    EXPECT_EQ(fresh.part().face("")->cleared.fragments(), kelvane::geo::PolygonGroup{k_square});
    AssemblyOutput emptied;
    // A fragment list that is present but empty must clear the face; it does not mean "leave the
    // face as it is".
    emptied.cleared_fragments = kelvane::geo::PolygonGroup{};
    ASSERT_TRUE(fresh.restore_from_cache(rt::OwnedValue::of(std::move(emptied)).view()));
    EXPECT_TRUE(fresh.part().face("")->cleared.fragments().empty());
    // An entry of another type is an error with a text, so a wrong value cannot pass for a
    // restored one.
    EXPECT_EQ(failure(fresh.restore_from_cache(rt::OwnedValue::of(1).view())),
              "cache type mismatch: expected AssemblyOutput");
}

TEST(AssemblerCompute, FingerprintedEntriesRestoreOnlyForTheSameFingerprint) {
    StubAssembler a;
    a.plans[""] = {{1, 1, 0}, ""};
    a.whole = true;
    auto cache = rt::stubs::new_cache();
    // Runs a new node under the same key against the shared cache, so successive calls differ in
    // the fingerprint alone. Whether the node computed or restored shows in the stub's call count,
    // which all these nodes share.
    auto run_with = [&](std::optional<std::uint64_t> fp) {
        ex::AssemblerComputeFields f = fields(a);
        f.content_fingerprint = fp;
        rt::NodeRequest req;
        req.stage = std::unique_ptr<rt::Compute>(std::make_unique<ex::AssemblerCompute>(std::move(f)));
        req.key = "step:0";
        req.callbacks = std::make_unique<rt::NoCallbacks>();
        // A request owns its stage and callbacks and can only be moved; a braced list would have
        // to copy it.
        std::vector<rt::NodeRequest> list;
        list.push_back(std::move(req));
        rt::stubs::Recorder rec;
        ASSERT_TRUE(rt::stubs::run(std::move(list), rec, cache));
        // The empty outcome stands for success, so a failed run is not mistaken for one that
        // restored.
        EXPECT_EQ(rec.outcome("step:0"), "");
    };
    run_with(1);
    EXPECT_EQ(*a.calls, 1);
    run_with(2);  // a different fingerprint recomputes and replaces the entry
    EXPECT_EQ(*a.calls, 2);
    run_with(2);  // the same one restores
    EXPECT_EQ(*a.calls, 2);
    run_with(std::nullopt);  // a node without one restores any entry
    EXPECT_EQ(*a.calls, 2);
    // The entry stored last carries fingerprint 2, so 1 no longer matches and the count rises to
    // 3. One key holds one entry, and the first result is gone.
    run_with(1);
    EXPECT_EQ(*a.calls, 3);
}

// ---- aggregate --------------------------------------------------------------------------------------

rt::SharedValue assembly(Point3 start, Point3 end, std::optional<Point2> size = std::nullopt, bool scalable = true) {
    // A step of two commands, a rapid to the start and a feed line to the end, with the poses that
    // linking reads. When start and end are equal the line has no length, but the rapid still
    // shows in moves().
    AssemblyOutput o;
    o.ops.move_to(start.x, start.y, start.z);
    o.ops.line_to(end.x, end.y, end.z);
    o.start.pos = start;
    o.end.pos = end;
    o.source_dimensions = size;
    o.is_scalable = scalable;
    return rt::SharedValue(rt::OwnedValue::of(std::move(o)));
}

// The targets of the rapids alone. It shows what linking added along with the first move of each
// step, and leaves out the feed lines.
std::vector<Point3> moves(const kops::Ops& o) {
    std::vector<Point3> out;
    for (const auto& c : o.commands())
        if (c.tag() == kops::OpTag::MoveTo) out.push_back(c.end);
    return out;
}

// One group with the inputs in the order of the keys, joined one after another at the given safe
// height. The other settings keep their defaults, so a test changes just the field it is about.
ex::AggregateSpec linked(std::vector<std::string> keys, double safe_z) {
    ex::AggregateSpec s;
    ex::AggregateGroup g;
    for (auto& k : keys) g.inputs.push_back({.source_key = k});
    g.link_mode = ex::LinkMode::sequential(safe_z);
    s.groups.push_back(std::move(g));
    return s;
}

TEST(OpsAggregate, SequentialLinkingRetractsTravelsPlungesAndLiftsAtTheEnd) {
    rt::Outputs outputs{{"a", assembly({10, 0, 0}, {10, 0, -5})},
                        {"b", assembly({0, 0, -5}, {0, 0, -5})},
                        {"same_xy", assembly({0, 0, 2}, {0, 0, 2})}};
    ex::OpsAggregate node(linked({"a", "b"}, 2));
    Reports r;
    const auto out = take<ex::AggregateOutput>(node.run(r, outputs));
    // The rapids in turn: a's own move, the retract above its end, the travel at height 2, the
    // plunge to b's start, b's own move to that same point, and the lift at the end.
    EXPECT_EQ(moves(out.ops), (std::vector<Point3>{{10, 0, 0}, {10, 0, 2}, {0, 0, 2}, {0, 0, -5}, {0, 0, -5}, {0, 0, 2}}));
    // The spec names no machine rates, so there is nothing to estimate a time from.
    EXPECT_FALSE(out.time_estimate);

    // Starting at the previous end's x, y and at safe_z: the retract only; no final lift at safe_z.
    ex::OpsAggregate no_travel(linked({"b", "same_xy"}, 2));
    const auto joined = take<ex::AggregateOutput>(no_travel.run(r, outputs));
    EXPECT_EQ(moves(joined.ops), (std::vector<Point3>{{0, 0, -5}, {0, 0, 2}, {0, 0, 2}}));
}

// A step that makes its own entry: a rapid to the top over its start, a feed move down to the start pose.
rt::SharedValue entering(Point3 start, double top) {
    AssemblyOutput o;
    o.ops.move_to(start.x, start.y, top);
    o.ops.line_to(start.x, start.y, start.z);
    // Start and end pose are both the bottom of the entry, while the first command goes to `top`.
    // Linking therefore has to look at the first move and not at the pose alone.
    o.start.pos = o.end.pos = start;
    return rt::SharedValue(rt::OwnedValue::of(std::move(o)));
}

TEST(OpsAggregate, ThePlungeStopsAtTheTopOfAStepsOwnEntry) {
    rt::Outputs outputs{{"a", assembly({10, 0, 0}, {10, 0, -5})},
                        {"low_top", entering({0, 0, -5}, 1)},
                        {"high_top", entering({0, 0, -5}, 3)},
                        {"elsewhere", entering({0, 0, -5}, 1)}};
    Reports r;
    ex::OpsAggregate low(linked({"a", "low_top"}, 2));
    // As in the plain join, but the plunge ends at height 1, the top of the step's own entry, and
    // the step's own rapid repeats that point. The feed down to -5 is a line and so is not listed.
    EXPECT_EQ(moves(take<ex::AggregateOutput>(low.run(r, outputs)).ops),
              (std::vector<Point3>{{10, 0, 0}, {10, 0, 2}, {0, 0, 2}, {0, 0, 1}, {0, 0, 1}, {0, 0, 2}}));
    // A top above the safe height: no plunge at all.
    ex::OpsAggregate high(linked({"a", "high_top"}, 2));
    // The step's own rapid goes from height 2 up to 3, so a plunge before it would only be undone.
    EXPECT_EQ(moves(take<ex::AggregateOutput>(high.run(r, outputs)).ops),
              (std::vector<Point3>{{10, 0, 0}, {10, 0, 2}, {0, 0, 2}, {0, 0, 3}, {0, 0, 2}}));
    // Placed elsewhere, the first move is over the placed start: the same join, shifted.
    ex::AggregateSpec spec = linked({"a", "elsewhere"}, 2);
    // The fourth column holds the shift, here 5 in x. The travel and the entry top are compared
    // after placement, so x is 5 in both.
    spec.groups[0].inputs[1].placement_matrix = {{{1, 0, 0, 5}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    ex::OpsAggregate placed(std::move(spec));
    EXPECT_EQ(moves(take<ex::AggregateOutput>(placed.run(r, outputs)).ops),
              (std::vector<Point3>{{10, 0, 0}, {10, 0, 2}, {5, 0, 2}, {5, 0, 1}, {5, 0, 1}, {5, 0, 2}}));
}

// A group one tool cuts: each join's plunge, as (was it a rapid, its landing point), and the warnings.
std::pair<std::vector<std::pair<bool, Point3>>, std::vector<std::string>> plunges(const rt::Outputs& outputs,
                                                                                 std::vector<std::string> keys,
                                                                                 double radius) {
    // The plunge is told apart by shape, not by position in the list: from exactly the safe height
    // 2, straight down, at the same x and y. The caller's steps must not make such a move
    // themselves.
    ex::AggregateSpec spec = linked(std::move(keys), 2);
    spec.groups[0].landing_tool_radius = radius;
    ex::OpsAggregate node(std::move(spec));
    Reports r;
    const auto out = take<ex::AggregateOutput>(node.run(r, outputs));
    std::vector<std::pair<bool, Point3>> found;
    // Begins at height 0, so no plunge can match before the first retract has reached height 2.
    Point3 at{};
    for (const auto& c : out.ops.commands()) {
        if (!c.is_moving()) continue;
        // Exact comparison works because the safe height is passed through unchanged. After the
        // plunge the tool is below 2, so the step's own first move is not counted again.
        if (at.z == 2 && c.end.z < 2 && c.end.x == at.x && c.end.y == at.y)
            found.emplace_back(c.tag() == kops::OpTag::MoveTo, c.end);
        at = c.end;
    }
    return {found, out.warnings};
}

TEST(OpsAggregate, AJoinRapidsDownOnlyWhereTheToolsFootprintIsCut) {
    // "a" cuts a 10 mm line at -5; the tool radius is 1.  Beside the line, the footprint's part beyond
    // the band (its radius shrunk by the touch tolerance, 0.995: 0.604 mm²) is uncut; below it, all of it.
    rt::Outputs outputs{{"a", assembly({0, 0, -5}, {10, 0, -5})},
                        {"on_the_cut", assembly({5, 0, -5}, {5, 0, -5})},
                        {"above_it", assembly({5, 0, -4}, {5, 0, -4})},
                        {"beside_it", assembly({5, 0.5, -5}, {5, 0.5, -5})},
                        {"below_it", assembly({5, 0, -6}, {5, 0, -6})},
                        {"at_its_end", assembly({10, 0, -5}, {10, 0, -5})}};
    // `rapid` is the expected kind of plunge; a null warning means that none may be issued.
    struct Case {
        const char* key;
        double radius;
        bool rapid;
        const char* warning;
    };
    const std::vector<Case> cases{
        {"on_the_cut", 1, true, nullptr},
        {"above_it", 1, true, nullptr},
        {"beside_it", 1, false,
         "the join to beside_it descends at the feed to (5.000, 0.500, -5.000): 0.604 mm² of the tool's footprint "
         "there is not known to be cut"},
        {"below_it", 1, false,
         "the join to below_it descends at the feed to (5.000, 0.000, -6.000): 3.110 mm² of the tool's footprint "
         "there is not known to be cut"},
        // where the tool stood last, whatever its radius
        {"at_its_end", 0, true, nullptr},
        {"on_the_cut", 0, false,
         "the join to on_the_cut descends at the feed to (5.000, 0.000, -5.000): no step names the tool's radius, "
         "so its footprint there is not known to be cut"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const auto [found, warnings] = plunges(outputs, {"a", c.key}, c.radius);
        // The checks below read the first plunge, so there must be exactly one.
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].first, c.rapid);
        // Rapid or feed, the join ends at the step's start pose; the choice changes the speed and
        // not the place.
        EXPECT_EQ(found[0].second, outputs.at(c.key).get<AssemblyOutput>()->start.pos);
        EXPECT_EQ(warnings, c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{});
    }
}

TEST(OpsAggregate, NestedAggregatesAreNeitherPlacedNorLinked) {
    // A single line and no rapid, so in the moves below this input can show up only through what
    // linking adds around it.
    kops::Ops nested;
    nested.line_to(7, 7, 7);
    rt::Outputs outputs{{"a", assembly({0, 0, 0}, {10, 0, -1})},
                        {"n", rt::SharedValue(rt::OwnedValue::of(ex::AggregateOutput{nested, 3.0}))},
                        {"b", assembly({0, 0, -1}, {0, 0, -1})}};
    ex::AggregateSpec s = linked({"a", "n", "b"}, 2);
    // A shift of 100 in x that must have no effect, since nested output is joined as it stands.
    s.groups[0].inputs[1].placement_matrix[0][3] = 100;
    ex::OpsAggregate node(std::move(s));
    Reports r;
    const auto out = take<ex::AggregateOutput>(node.run(r, outputs));
    // a, the nested line unmoved, then b linked from a's end.
    ASSERT_EQ(out.ops[2].end, (Point3{7, 7, 7}));
    // The retract after the nested line is at x = 10, where "a" ended, and not at 7, so the nested
    // output does not count as a previous step either.
    EXPECT_EQ(moves(out.ops), (std::vector<Point3>{{0, 0, 0}, {10, 0, 2}, {0, 0, 2}, {0, 0, -1}, {0, 0, -1}, {0, 0, 2}}));
}

// The input's line ends at (10, 4), and `expected_x` is where 10 goes when a step of size `source`
// is fitted to `target`.
struct ScaleCase {
    Point2 source;
    std::pair<double, double> target;
    double expected_x;
};
class AggregateScaling : public ::testing::TestWithParam<ScaleCase> {};

// One factor serves both axes, the smaller of the two ratios: from 100 × 50 to 50 × 40 they are
// 0.5 and 0.8, so x becomes 5 and y becomes 2.
TEST_P(AggregateScaling, BothDimensionsMustDifferBeforeAnInputIsScaled) {
    const ScaleCase c = GetParam();
    rt::Outputs outputs{{"a", assembly({0, 0, 0}, {10, 4, 0}, c.source)}};
    ex::AggregateSpec s;
    s.groups.push_back({.inputs = {{.source_key = "a", .target_dimensions = c.target}}});
    // Placement comes after scaling. With factor 0.5, y is 4 × 0.5 + 1 = 3; the other order would
    // give 2.5.
    s.groups[0].inputs[0].placement_matrix[1][3] = 1;  // then placed: y + 1
    ex::OpsAggregate node(std::move(s));
    Reports r;
    const auto out = take<ex::AggregateOutput>(node.run(r, outputs));
    EXPECT_DOUBLE_EQ(out.ops[1].end.x, c.expected_x);
    EXPECT_DOUBLE_EQ(out.ops[1].end.y, 4 * c.expected_x / 10 + 1);
}

// In turn: equal heights, so no scaling although the widths differ; both differ, factor 0.5; a
// zero target width, which is not scaled; and an enlargement with ratios 2 and 4, where 2 is used.
INSTANTIATE_TEST_SUITE_P(Cases, AggregateScaling,
                         ::testing::Values(ScaleCase{{100, 50}, {50, 50}, 10}, ScaleCase{{100, 50}, {50, 40}, 5},
                                           ScaleCase{{100, 50}, {0, 40}, 10}, ScaleCase{{100, 50}, {200, 200}, 20}));

TEST(OpsAggregate, MarkersProgressEstimateAndFailures) {
    rt::Outputs outputs{{"a", assembly({0, 0, 0}, {10, 0, 0})}, {"x", rt::SharedValue(rt::OwnedValue::of(1))}};
    ex::AggregateSpec s;
    s.wrap_start.push_back(ex::Marker::job_start());
    // Three groups from the same source, without a link mode, so the joining adds no moves of its
    // own.
    for (int i = 0; i < 3; ++i) s.groups.push_back({.inputs = {{.source_key = "a"}}});
    s.wrap_end.push_back(ex::Marker::job_end());
    // The first rate is zero, and the third being set is not enough for an estimate; the timed
    // spec below has it the other way round.
    s.machine = {0, 0, 500};
    ex::OpsAggregate no_estimate(std::move(s));
    Reports r;
    const auto out = take<ex::AggregateOutput>(no_estimate.run(r, outputs));
    EXPECT_FALSE(out.time_estimate);
    // One start marker, three times the two commands of "a", and one end marker.
    EXPECT_EQ(out.ops.size(), 8u);
    ASSERT_EQ(r.progress.size(), 4u);
    EXPECT_EQ(r.progress[1].second, "aggregate: group 2/3");
    // A group's report gives the share finished before it: the third of three reports 2/3. One
    // closing report follows, which makes four.
    EXPECT_DOUBLE_EQ(r.progress[2].first, 2.0 / 3.0);
    EXPECT_EQ(r.progress[3], (std::pair<double, std::string>{1.0, "aggregate: done"}));

    ex::AggregateSpec timed;
    timed.groups.push_back({.inputs = {{.source_key = "a"}}});
    timed.machine = {1000, 0, 0};
    ex::OpsAggregate with_estimate(std::move(timed));
    const auto t = take<ex::AggregateOutput>(with_estimate.run(r, outputs));
    ASSERT_TRUE(t.time_estimate);
    EXPECT_GT(*t.time_estimate, 0);

    // A source that is absent and one of the wrong type fail with different texts, each naming the
    // key.
    EXPECT_EQ(failure(ex::OpsAggregate(linked({"gone"}, 1)).run(r, outputs)), "missing dependency: gone");
    EXPECT_EQ(failure(ex::OpsAggregate(linked({"x"}, 1)).run(r, outputs)), "cannot aggregate output for dep: x");
    EXPECT_EQ(failure(ex::OpsAggregate(linked({}, 1)).restore_from_cache(rt::OwnedValue::of(1).view())),
              "cache type mismatch: expected AggregateOutput");
}

// A non-finite placement, target size, safe height or machine rate fails the node before anything is
// joined: placed or linked through it, the moves would carry NaN or infinite coordinates into the G-code.
TEST(OpsAggregate, NonFiniteNumbersFailTheNode) {
    rt::Outputs outputs{{"a", assembly({0, 0, 0}, {10, 0, 0})}, {"b", assembly({0, 0, 0}, {10, 0, 0})}};
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    // Begins with a valid two-step group and lets the test spoil a single field, so the failure
    // text can be traced to that field. The values come last in the chain: build, edit, run,
    // return the text.
    const auto with = [&](const std::function<void(ex::AggregateSpec&)>& edit) {
        ex::AggregateSpec s = linked({"a", "b"}, 2);
        edit(s);
        Reports r;
        return failure(ex::OpsAggregate(std::move(s)).run(r, outputs));
    };
    // The second input is spoiled here and the first one in the next check, so the name in the
    // message has to follow the input concerned.
    EXPECT_EQ(with([&](auto& s) { s.groups[0].inputs[1].placement_matrix[0][3] = nan; }),
              "aggregate: non-finite value in placement_matrix of input 'b'");
    // Negative infinity in the second of the two values, so both the sign and the position are
    // covered.
    EXPECT_EQ(with([&](auto& s) { s.groups[0].inputs[0].target_dimensions.second = -inf; }),
              "aggregate: non-finite value in target_dimensions of input 'a'");
    EXPECT_EQ(with([&](auto& s) { s.groups[0].link_mode = ex::LinkMode::sequential(inf); }),
              "aggregate: non-finite value in safe_z of the link mode of group 0");
    EXPECT_EQ(with([&](auto& s) { s.groups[0].landing_tool_radius = nan; }),
              "aggregate: non-finite value in landing_tool_radius of group 0");
    EXPECT_EQ(with([&](auto& s) { s.machine.acceleration = inf; }),
              "aggregate: non-finite value in acceleration of the machine");
}

// ---- encode and fold ---------------------------------------------------------------------------------

TEST(EncoderCompute, NeverCachedAndReportsMissingSources) {
    // An encoder that reports the number of commands it was given as a chunk. That makes visible
    // which ops reached it, although its encoded output is empty.
    struct Count final : kops::convert::Encoder {
        std::expected<kops::convert::EncodeOutput, std::string> encode(const kops::Ops& o,
                                                                        const kops::callbacks::Callbacks& cb) const override {
            cb.emit_chunk({"n", static_cast<std::uint32_t>(o.size()), 0});
            return kops::convert::EncodeOutput{};
        }
        std::string_view name() const override { return "count"; }
    };
    ex::EncoderCompute node("agg", std::make_unique<Count>());
    // No key means that the runner neither stores nor looks up this node, so a restore has nothing
    // to work from and answers with an error.
    EXPECT_FALSE(node.cache_key("k"));
    EXPECT_EQ(failure(node.restore_from_cache(rt::OwnedValue::of(1).view())), "not cached");
    Reports r;
    // The absent source and the one without ops are told apart, and both texts name the key.
    EXPECT_EQ(failure(node.run(r, {})), "missing dependency: agg");
    EXPECT_EQ(failure(node.run(r, {{"agg", rt::SharedValue(rt::OwnedValue::of(1))}})), "cannot get Ops from dep: agg");
    kops::Ops joined;
    joined.line_to(1, 1, 1);
    joined.line_to(2, 2, 2);
    ASSERT_TRUE(node.run(r, {{"agg", rt::SharedValue(rt::OwnedValue::of(ex::AggregateOutput{joined, {}}))}}));
    ASSERT_EQ(r.chunks.size(), 1u);
    // The chunk carries 2, the number of joined lines, so the encoder received the aggregate's
    // ops.
    EXPECT_EQ(r.chunks[0].get<kops::callbacks::ChunkPayload>()->first, 2u);
}

// ---- machine transform ---------------------------------------------------------------------------------

kops::Ops layered(std::string_view uid, std::vector<kops::OpNode> inside) {
    kops::Ops o;
    o.line_to(1, 2, 3);
    o.layer_start(uid);
    for (auto& n : inside) o.push_command(std::move(n));
    o.layer_end(uid);
    o.line_to(4, 5, 6);
    return o;
}

// Runs the node on one aggregate and returns what comes out; the key of the source is filled in
// here, so callers set just the transform fields. A failure is reported through take().
ex::AggregateOutput transformed(ex::MachineTransformFields f, kops::Ops in, std::optional<double> estimate = {}) {
    f.source_key = "src";
    ex::MachineTransformCompute node(std::move(f));
    Reports r;
    return take<ex::AggregateOutput>(
        node.run(r, {{"src", rt::SharedValue(rt::OwnedValue::of(ex::AggregateOutput{std::move(in), estimate}))}}));
}

// A circumference of 10π and a cylinder direction of length 2 along y, so an x of 3 ends up at y =
// 6 and a y of 10π is one full turn.
ex::RotaryMappingSpec rotary(std::string layer) {
    return {.layer_uid = std::move(layer), .diameter = 10, .gear_ratio = 1, .cylinder_dir = {0, 2, 0},
            .rotary_axis = "A"};
}

// Copied into a vector, so that the values can be compared and printed as a list.
std::vector<kops::AxisValue> axes(const kops::OpNode& n) { return {n.extra_axes.begin(), n.extra_axes.end()}; }

TEST(MachineTransform, IdentityZFlipAndWorkOffsets) {
    const kops::Ops in = layered("L", {kops::OpNode::line_to({15, 1, 2})});
    const auto same = transformed({}, in, 12.5);
    EXPECT_EQ(same.ops.commands().size(), in.size());
    EXPECT_EQ(same.ops[2].end, (Point3{15, 1, 2}));
    // The time estimate of the source passes through unchanged.
    EXPECT_EQ(same.time_estimate, 12.5);

    ex::MachineTransformFields flip;
    flip.reverse_z = true;
    flip.default_wcs_offset = {10, 0, 0};
    const auto out = transformed(std::move(flip), in);
    // The offset is subtracted and z changes sign: (15, 1, 2) becomes (15 - 10, 1, -2). The
    // default offset also reaches the line outside the layer, whose x goes from 1 to -9.
    EXPECT_EQ(out.ops[2].end, (Point3{5, 1, -2}));
    EXPECT_EQ(out.ops[0].end, (Point3{-9, 2, -3}));

    ex::MachineTransformFields by_layer;
    by_layer.layer_wcs_offsets = {{"L", {1, 1, 1}}};
    const auto l = transformed(std::move(by_layer), in);
    // The layer's own offset takes 1 from each coordinate inside it. Outside it no default is set,
    // so the first line stays where it was.
    EXPECT_EQ(l.ops[2].end, (Point3{14, 0, 1}));
    EXPECT_EQ(l.ops[0].end, (Point3{1, 2, 3}));
}

TEST(MachineTransform, RotaryMappingAngleSignAndSingleAxisValue) {
    const double y = 10 * std::numbers::pi;
    // The command already has a value for axis A. The mapping must replace it, since two values
    // for one axis in a command would contradict each other.
    const kops::AxisValue old{kops::Axis::A, 7};
    const kops::Ops in = layered("L", {kops::OpNode::line_to({3, y, 1}, kops::make_extra_axes(std::span(&old, 1)))});
    ex::MachineTransformFields f;
    // The first mapping belongs to another layer, so the match has to go by layer and not by
    // position.
    f.rotary_mappings = {rotary("other"), rotary("L")};
    f.rotary_mappings[1].axis_position_3d = {0, 0.5, 0};
    const auto out = transformed(std::move(f), in);
    // y = 10π over a circumference of 10π is one turn, so A is 360, and the old 7 is gone.
    EXPECT_EQ(axes(out.ops[2]), (std::vector<kops::AxisValue>{{kops::Axis::A, 360}}));
    // x along the cylinder direction, 3 × 2, plus the axis position of 0.5.
    EXPECT_DOUBLE_EQ(out.ops[2].end.y, 3 * 2 + 0.5);
    EXPECT_TRUE(axes(out.ops[0]).empty());  // outside the layer

    ex::MachineTransformFields rev;
    rev.rotary_mappings = {rotary("L")};
    rev.rotary_mappings[0].reverse = true;
    EXPECT_DOUBLE_EQ(axes(transformed(std::move(rev), in).ops[2])[0].value, -360);
}

// The parameter is the mapping's `reverse` flag.
class ReplacedAxis : public ::testing::TestWithParam<bool> {};

TEST_P(ReplacedAxis, LinearAxisTakesTheDistanceAndDropsTheRotaryValue) {
    const kops::Ops in = layered("L", {kops::OpNode::line_to({3, 10 * std::numbers::pi, 1})});
    ex::MachineTransformFields f;
    f.rotary_mappings = {rotary("L")};
    f.rotary_mappings[0].replaced_axis = "Y";
    f.rotary_mappings[0].mm_per_rotation = 40;
    f.rotary_mappings[0].reverse = GetParam();
    const auto out = transformed(std::move(f), in);
    // One full turn at 40 mm per rotation is 40 mm. It is the same with `reverse`, because the
    // sign is turned once for the angle and once more for the distance.
    EXPECT_DOUBLE_EQ(out.ops[2].end.y, 40);
    // The distance on the linear axis stands in for the angle, so no rotary value may remain.
    EXPECT_TRUE(out.ops[2].extra_axes.is_null());
}

INSTANTIATE_TEST_SUITE_P(Reverse, ReplacedAxis, ::testing::Bool());

// A replaced rotary axis moves each curve's converted y: an arc's j stays in j; Bézier and quadratic
// control y go into x for "X", into z for "Z", stay in y for "Y" and become 0 for any other letter, while
// the end takes the distance in x, z, or y.  Another axis's value stays.
class ReplacedAxisCurves : public ::testing::TestWithParam<std::tuple<std::string, bool>> {};

TEST_P(ReplacedAxisCurves, CurveDataFollowsTheReplacedAxis) {
    const auto& [letter, reverse] = GetParam();
    // A value on an axis the mapping does not concern; it must still be there on the Bézier
    // command afterwards.
    const kops::AxisValue b{kops::Axis::B, 3};
    const Point3 end{2, 5, 7};
    // One command of each curve kind with a common end, so a single expected end point serves for
    // all three, at indices 2, 3 and 4.
    const kops::Ops in = layered("L", {kops::OpNode::arc_to(end, 1.5, 0.75, true),
                                       kops::OpNode::bezier_to({1, 2, 3}, {4, -6, 8}, end, kops::make_extra_axes(std::span(&b, 1))),
                                       kops::OpNode::quadratic_bezier_to({-1, 9, 4}, end)});
    ex::MachineTransformFields f;
    f.rotary_mappings = {rotary("L")};
    f.rotary_mappings[0].replaced_axis = letter;
    f.rotary_mappings[0].mm_per_rotation = 40;
    f.rotary_mappings[0].reverse = reverse;
    const auto out = transformed(std::move(f), in);
    // Degrees as the mapping computes them (diameter 10, gear ratio 1), then millimetres per rotation.
    auto converted = [&](double y) {
        double a = y / (3.141592653589793 * 10) * 360.0 * 1;
        if (reverse) a = -a;
        double v = a * 40 / 360.0;
        return reverse ? -v : v;
    };
    // Where a control point's converted y goes. Its old y becomes 0 unless the letter is "Y", and
    // the coordinate it moves into loses its former value.
    auto control = [&](Point3 c) {
        const double v = converted(c.y);
        if (letter == "X") return Point3{v, 0, c.z};
        if (letter == "Z") return Point3{c.x, 0, v};
        if (letter == "Y") return Point3{c.x, v, c.z};
        return Point3{c.x, 0, c.z};
    };
    // For the end (2, 5, 7), "X" gives (6.366, 4, 7), "Z" gives (2, 4, 6.366), and "Y" or another
    // letter gives (2, 6.366, 7). In the last case the distance takes the place of the mapped y of
    // 4.
    const double v = converted(end.y), mapped_y = end.x * 2;  // the mapped end y: x × cylinder_dir.y
    const Point3 want_end = letter == "X"   ? Point3{v, mapped_y, end.z}
                            : letter == "Z" ? Point3{end.x, mapped_y, v}
                                            : Point3{end.x, v, end.z};
    auto near = [](Point3 a, Point3 b) {
        return std::abs(a.x - b.x) < 1e-12 && std::abs(a.y - b.y) < 1e-12 && std::abs(a.z - b.z) < 1e-12;
    };
    for (std::size_t i : {2u, 3u, 4u}) {
        EXPECT_TRUE(near(out.ops[i].end, want_end)) << letter << " " << i;
    }
    const auto& arc = std::get<kops::ArcTo>(out.ops[2].category);
    // An arc's j is an offset and stays in j whatever the letter: 0.75 × 40 / (10π) = 0.955. The i
    // offset is not touched.
    EXPECT_DOUBLE_EQ(arc.data->j, converted(0.75));
    EXPECT_DOUBLE_EQ(arc.data->i, 1.5);
    const auto& bz = std::get<kops::BezierTo>(out.ops[3].category);
    EXPECT_TRUE(near(bz.data->control1, control({1, 2, 3}))) << letter;
    EXPECT_TRUE(near(bz.data->control2, control({4, -6, 8}))) << letter;
    EXPECT_TRUE(near(std::get<kops::QuadraticBezierTo>(out.ops[4].category).control, control({-1, 9, 4}))) << letter;
    EXPECT_TRUE(out.ops[2].extra_axes.is_null());
    EXPECT_EQ(axes(out.ops[3]), (std::vector<kops::AxisValue>{b}));
}

// "W" stands for the letters without an axis of their own here; with both values of `reverse` this
// makes eight runs.
INSTANTIATE_TEST_SUITE_P(Letters, ReplacedAxisCurves,
                         ::testing::Combine(::testing::Values("X", "Y", "Z", "W"), ::testing::Bool()));

TEST(MachineTransform, NonFiniteMappingFailsTheNode) {
    const kops::Ops in = layered("L", {kops::OpNode::line_to({3, 1, 1})});
    // The name that must appear in the error, and the edit that spoils the field.
    struct Case {
        std::string field;
        std::function<void(ex::MachineTransformFields&)> set;
    };
    const double nan = std::nan("");
    const std::vector<Case> cases{
        {"gear_ratio", [&](auto& f) { f.rotary_mappings[0].gear_ratio = nan; }},
        {"cylinder_dir", [&](auto& f) { f.rotary_mappings[0].cylinder_dir[1] = INFINITY; }},
        {"axis_position_3d", [&](auto& f) { f.rotary_mappings[0].axis_position_3d[1] = nan; }},
        {"world_to_machine", [&](auto& f) { f.world_to_machine[0][1] = nan; }},
    };
    for (const Case& c : cases) {
        ex::MachineTransformFields f;
        f.source_key = "src";
        f.rotary_mappings = {rotary("L")};
        // Runs after the mapping has been added, because three of the edits write to its first
        // element.
        c.set(f);
        ex::MachineTransformCompute node(std::move(f));
        Reports r;
        EXPECT_EQ(failure(node.run(r, {{"src", rt::SharedValue(rt::OwnedValue::of(ex::AggregateOutput{in, {}}))}})),
                  "machine transform: non-finite value in " + c.field);
    }
    ex::MachineTransformFields zero;  // a NaN diameter gives 0 degrees
    zero.rotary_mappings = {rotary("L")};
    zero.rotary_mappings[0].diameter = nan;
    EXPECT_DOUBLE_EQ(axes(transformed(std::move(zero), in).ops[2])[0].value, 0);
}

// The commands of one layer, cycling through every motion kind, old axis values and state commands.
std::vector<kops::OpNode> mixed_commands(std::size_t n, double y_scale) {
    // Case 4 uses both values, case 5 the second alone. A mapping to A or B thus meets commands
    // that already hold the mapped axis, another axis, both or neither.
    const kops::AxisValue ab[2] = {{kops::Axis::A, 7}, {kops::Axis::B, -2}};
    std::vector<kops::OpNode> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i);
        const Point3 p{std::sin(t * 0.01) * 5, t * y_scale, 1.0 + static_cast<double>(i % 5)};
        switch (i % 7) {
            case 0: out.push_back(kops::OpNode::line_to(p)); break;
            case 1: out.push_back(kops::OpNode::arc_to(p, 0.5, 0.1 * static_cast<double>(i % 4), i % 2 == 0)); break;
            case 2: out.push_back(kops::OpNode::bezier_to({1, t * 0.02, 0}, {2, -t * 0.01, 1}, p)); break;
            case 3: out.push_back(kops::OpNode::quadratic_bezier_to({0.5, t * 0.03, 2}, p)); break;
            case 4: out.push_back(kops::OpNode::line_to(p, kops::make_extra_axes(std::span(ab, 2)))); break;
            case 5: out.push_back(kops::OpNode::move_to(p, kops::make_extra_axes(std::span(ab + 1, 1)))); break;
            // A command without a position, which has to keep its place between the moves.
            default: out.push_back(kops::OpNode::state_command(kops::StateCommand::set_power(0.5))); break;
        }
    }
    return out;
}

// Long layers are mapped in parallel stretches: each command comes out as it does alone in its layer (a
// true fourth axis, a replaced axis, a layer without mapping, a layer left open at the end), and the
// failure reported is the first one in command order, wherever the other failures lie.
TEST(MachineTransform, LongLayersMapEachCommandAsAlone) {
    // 53473 commands, not a multiple of 16384, so a division into stretches of that length leaves
    // a shorter last one.
    const std::size_t n = 3 * 16384 + 4321;
    const std::vector<std::pair<std::string, std::vector<kops::OpNode>>> layers = {
        {"rot", mixed_commands(n, 0.01)}, {"none", mixed_commands(40000, 0.02)}, {"lin", mixed_commands(n, -0.03)},
        {"open", mixed_commands(n, 0.005)}};
    kops::Ops in;
    in.line_to(1, 2, 3);
    for (const auto& [uid, commands] : layers) {
        in.layer_start(uid);
        for (const auto& c : commands) in.push_command(c);
        // The last layer is not closed, so the line added after it still lies inside it.
        if (uid != "open") in.layer_end(uid);
        in.line_to(4, 5, 6);  // outside any layer, except after the open one
    }
    // Made anew for each run, since the node takes the fields over. Layer "none" gets no mapping;
    // "rot" keeps its rotary axis, while "lin" and "open" replace theirs by a linear one.
    auto fields = [] {
        ex::MachineTransformFields f;
        f.rotary_mappings = {rotary("rot"), rotary("lin"), rotary("open")};
        f.rotary_mappings[0].axis_position_3d = {0, 0.5, 0};
        f.rotary_mappings[1].replaced_axis = "Z";
        f.rotary_mappings[1].mm_per_rotation = 40;
        f.rotary_mappings[1].rotary_axis = "B";
        f.rotary_mappings[2].reverse = true;
        f.rotary_mappings[2].replaced_axis = "X";
        return f;
    };
    const auto whole = transformed(fields(), in);
    ASSERT_EQ(whole.ops.size(), in.size());
    // The index of the next layer's start: 1, after the single line at the front. Stepping over
    // the start then makes it the index of the layer's first command.
    std::size_t at = 1;
    for (const auto& [uid, commands] : layers) {
        ++at;  // the layer start
        // Checks a sample, as each check runs a whole transform: 0, 37, 74 and so on up to 999,
        // then 1000, 1037. Both sides of each full thousand are tested, and since 37 is no
        // multiple of 7 the command kinds take turns.
        for (std::size_t i = 0; i < commands.size(); i += (i % 1000 == 999 ? 1 : 37)) {
            // The same command in a layer of its own with the same fields, where index 2 is its
            // place, serves as the expected value.
            const auto alone = transformed(fields(), layered(uid, {commands[i]}));
            ASSERT_EQ(whole.ops[at + i], alone.ops[2]) << uid << " " << i;
        }
        // Past the commands, the layer end where there is one, and the line that follows.
        at += commands.size() + (uid != "open" ? 1 : 0) + 1;
    }

    // Non-finite values in two layers: an infinite y in "rot" (degrees: "diameter"), and every command of
    // "lin" (cylinder_dir).  The first in order is reported, whichever layer comes first.
    for (const bool rot_first : {true, false}) {
        kops::Ops bad;
        auto add = [&](const std::string& uid, bool poison_one) {
            bad.layer_start(uid);
            auto commands = mixed_commands(n, 0.01);
            // Close to the end of its layer, while "lin" fails from its first mapped command. A
            // search by stretches that kept the first failure found, and not the first in order,
            // would name the wrong field.
            if (poison_one) commands[n - 10] = kops::OpNode::line_to({0, INFINITY, 0});
            for (auto& c : commands) bad.push_command(std::move(c));
            bad.layer_end(uid);
        };
        // "rot" is the poisoned layer in both rounds; only the order of the two layers changes.
        add(rot_first ? "rot" : "lin", rot_first);
        add(rot_first ? "lin" : "rot", !rot_first);
        ex::MachineTransformFields f = fields();
        f.rotary_mappings[1].cylinder_dir = {0, INFINITY, 0};
        f.source_key = "src";
        ex::MachineTransformCompute node(std::move(f));
        Reports r;
        EXPECT_EQ(failure(node.run(r, {{"src", rt::SharedValue(rt::OwnedValue::of(ex::AggregateOutput{bad, {}}))}})),
                  std::string("machine transform: non-finite value in ") + (rot_first ? "diameter" : "cylinder_dir"));
    }
}

// The mapping, the world→machine matrix and the work offset made in one pass give what the three steps
// give one after another: a mirroring matrix that keeps arcs, a shear that turns them into lines (then
// step by step), with and without a rotary mapping, over layers long enough to be split.
TEST(MachineTransform, OnePassEqualsTheStepsInTurn) {
    // 50151 commands in the layer and as many behind it, so mapped and unmapped stretches are both
    // long.
    const std::size_t n = 3 * 16384 + 999;
    kops::Ops in;
    in.move_to(-3, 4, 5);
    in.layer_start("rot");
    for (auto& c : mixed_commands(n, 0.01)) in.push_command(std::move(c));
    in.layer_end("rot");
    for (auto& c : mixed_commands(n, -0.02)) in.push_command(std::move(c));
    // Swaps x and y, scales both by -2 and shifts: (1, 2, 3) becomes (-3, 1, -1). The scale is
    // equal in x and y, so a circle stays a circle and arcs survive.
    const ex::MatrixRows mirror{{{0, -2, 0, 1}, {-2, 0, 0, 3}, {0, 0, 1, -4}, {0, 0, 0, 1}}};
    // Half of y is added to x, which would turn a circle into an ellipse, so arcs cannot be kept
    // as arcs.
    const ex::MatrixRows shear{{{1, 0.5, 0, 1}, {0, 1, 0, 3}, {0, 0, 2, -4}, {0, 0, 0, 1}}};
    for (const bool with_mapping : {true, false})
        for (const auto& rows : {mirror, shear})
            for (const bool offset : {true, false}) {
                auto mapped = [&] {
                    ex::MachineTransformFields f;
                    if (with_mapping) f.rotary_mappings = {rotary("rot")};
                    return f;
                };
                kops::Ops expected = with_mapping ? transformed(mapped(), in).ops : in;
                ex::MatrixRows flipped = rows;
                // Turning the sign of the third row is the z flip applied after the matrix. The
                // offset comes later and is not flipped: with the mirror, z = 3 gives -(3 - 4) = 1
                // and then 1 - 3 = -2.
                for (double& v : flipped[2]) v = -v;
                expected.transform(ex::matrix_of_rows(flipped));
                // The work offset as a matrix: it is subtracted, hence the negative shifts.
                if (offset) expected.transform(ex::matrix_of_rows({{{1, 0, 0, -1}, {0, 1, 0, -2}, {0, 0, 1, -3}, {0, 0, 0, 1}}}));

                ex::MachineTransformFields f = mapped();
                f.world_to_machine = rows;
                f.reverse_z = true;
                if (offset) f.default_wcs_offset = {1, 2, 3};
                const auto out = transformed(std::move(f), in);
                // Must hold before the comparison, as std::equal reads the second list for the
                // length of the first. With the shear the counts can differ from the input's,
                // since arcs are replaced by lines.
                ASSERT_EQ(out.ops.size(), expected.size()) << with_mapping << offset;
                // Exact equality, without a tolerance: the single pass has to round as the
                // separate steps do.
                EXPECT_TRUE(std::equal(out.ops.commands().begin(), out.ops.commands().end(), expected.commands().begin()))
                    << with_mapping << " " << (rows == mirror) << " " << offset;
                // The ops keep the last rapid's target beside the commands, so a difference there
                // would not show in the comparison above.
                EXPECT_EQ(out.ops.last_move_to(), expected.last_move_to());
            }
}

TEST(MachineTransform, LayerAndDefaultTransformersApplyToTheirOwnRuns) {
    // Appends its text as a command at the end of the ops it is given, so the position of the text
    // shows which run it was applied to.
    struct Mark final : kops::transform::Transformer {
        std::string text;
        explicit Mark(std::string t) : text(std::move(t)) {}
        kops::transform::Phase phase() const override { return kops::transform::Phase::PostProcessing; }
        void apply(kops::transform::TransformContext& c) const override { c.ops.custom(text); }
        std::string_view name() const override { return text; }
        std::uint64_t cache_key() const override { return 0; }
    };
    ex::MachineTransformFields f;
    f.default_transformers.push_back(std::make_unique<Mark>("d"));
    std::vector<kops::transform::TransformerPtr> l;
    l.push_back(std::make_unique<Mark>("l"));
    f.layer_transformers.emplace_back("L", std::move(l));
    const auto out = transformed(std::move(f), layered("L", {kops::OpNode::line_to({1, 1, 1})}));
    // line, "d" | layer start, line, layer end, "l" | line, "d".
    ASSERT_EQ(out.ops.size(), 8u);
    // Custom commands are held as state commands; std::get throws if another kind stands at the
    // index.
    auto text = [&](std::size_t i) {
        return std::get<kops::StateCommand>(out.ops[i].category).text.view();
    };
    // "d" appears after each of the two runs outside the layer and "l" once after the layer end,
    // so a layer with its own transformers does not get the defaults too.
    EXPECT_EQ(text(1), "d");
    EXPECT_EQ(out.ops[2].tag(), kops::OpTag::Marker);
    EXPECT_EQ(text(5), "l");
    EXPECT_EQ(text(7), "d");
}

}  // namespace

namespace {

// The cached size: 288, 16 per void-polygon point, and the stored bytes of the depth field and surface
// map when present; anything but a material state is not cached.
TEST(MaterialFoldCompute, CacheEntrySizeCountsPointsAndStoredFields) {
    namespace mat = kops::material;
    ex::MaterialFoldCompute node(mat::MaterialFoldSpec{}, {});
    EXPECT_FALSE(node.prepare_cache_entry(rt::OwnedValue::of(1).view()));
    mat::MaterialState s;
    // Reads `s` by reference, so each call sizes the state as it is by then, and stores a copy so
    // that `s` can still be changed. A refused entry is reported and counts as 0.
    auto size_of = [&] {
        auto entry = node.prepare_cache_entry(rt::OwnedValue::of(s).view());
        EXPECT_TRUE(entry);
        return entry ? entry->second : 0;
    };
    EXPECT_EQ(size_of(), 288u);
    s.void_polygons = {{{0, 0}, {1, 0}, {1, 1}}, {{2, 2}, {3, 2}, {3, 3}, {2, 3}, {2.5, 2.5}}};
    // Three and five points make eight, so 288 + 128 = 416; the number of polygons plays no part.
    EXPECT_EQ(size_of(), 288u + 16 * 8);
    // 100000 equal values, which compress well.
    auto surface = kelvane::CompressedArray::from_vec_f32(std::vector<float>(100000, 0.5f));
    auto depth = kelvane::CompressedArray::from_vec_f32({1.0f, 2.0f, 3.0f});
    ASSERT_TRUE(surface && depth);
    // Without this gap between the two sizes, the check below could not tell whether stored or
    // unpacked bytes are counted.
    ASSERT_LT(surface->compressed_size(), surface->uncompressed_size());  // the stored bytes count
    s.surface_map = *surface;
    s.depth_field = *depth;
    EXPECT_EQ(size_of(), 288u + 16 * 8 + surface->compressed_size() + depth->compressed_size());
}

TEST(MaterialFoldCompute, EntriesTakeUpstreamEffectsOnlyWhenTheOutputCarriesSome) {
    namespace mat = kops::material;
    auto vector_effect = [](Polygon p) { return mat::MaterialEffect{mat::VectorEffect{{std::move(p)}, {}, {}}}; };
    mat::MaterialFoldSpec spec;
    spec.stock = mat::PrismaticStock{{{{0, 0}, {10, 0}, {10, 10}, {0, 10}}}, 3.0};
    // Three entries for three situations: "a" has an output with effects, "b" an output without,
    // and "gone" has no output.
    spec.entries = {{"a", {}, {}}, {"b", {vector_effect(k_square)}, {}}, {"gone", {vector_effect(k_square)}, {}}};
    ex::MaterialFoldCompute node(std::move(spec), {"a", "b", "gone"});
    AssemblyOutput with;
    // Two effects for an entry that began with none, so taking them over shows in the count.
    with.material_effects = std::vector<mat::MaterialEffect>{vector_effect({{2, 2}, {3, 2}, {3, 3}}),
                                                             vector_effect(k_square)};
    rt::Outputs outputs{{"a", rt::SharedValue(rt::OwnedValue::of(std::move(with)))},
                        {"b", rt::SharedValue(rt::OwnedValue::of(AssemblyOutput{}))}};
    Reports r;
    ASSERT_TRUE(node.run(r, outputs)) << failure(node.run(r, outputs));
    // "a" now has the two effects of its output. "b" and "gone" keep the one effect from the spec,
    // because an output without effects, or no output, must not empty an entry.
    EXPECT_EQ(node.spec().entries[0].effects.size(), 2u);
    EXPECT_EQ(node.spec().entries[1].effects.size(), 1u);
    EXPECT_EQ(node.spec().entries[2].effects.size(), 1u);
    EXPECT_EQ(r.progress.back(), (std::pair<double, std::string>{1.0, "fold: done"}));
    EXPECT_EQ(failure(node.restore_from_cache(rt::OwnedValue::of(1).view())),
              "cache type mismatch: expected MaterialState");
}

}  // namespace

}  // namespace test_cnc_nodes
