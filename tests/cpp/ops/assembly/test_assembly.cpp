// The assembler framework from the engine side: the face loop with its roll-back of failed faces, the
// tracelet's chunks, polylines, drain and cut-back, the trace helpers, and the custom, frame and helix
// assemblers driven through the loop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "ops/assembly/assembly.hpp"
#include "ops/assembly/contour.hpp"
#include "ops/assembly/custom.hpp"
#include "ops/assembly/frame.hpp"
#include "ops/assembly/helix.hpp"
#include "ops/assembly/trace_utils.hpp"
#include "ops/assembly/tracelet.hpp"
#include "trace/trace_file.hpp"

namespace test_assembly {

namespace asm_ = kelvane::ops::assembly;
using kelvane::geo::Point2;
using kelvane::geo::Point3;
using kelvane::geo::Polygon;
using kelvane::ops::OpNode;
using kelvane::ops::Ops;
using kelvane::ops::OpTag;
using kelvane::ops::State;
using kelvane::ops::part::Part;

namespace {

// The ring has four points, starts at the corner (x, y) and leaves out the closing point. For s >
// 0 it runs counter-clockwise.
Polygon square(double x, double y, double s) { return {{x, y}, {x + s, y}, {x + s, y + s}, {x, y + s}}; }

// A part with the default face and faces "2" and "1" (added out of order).
Part three_faces() {
    // The constructor already supplies the default face, whose id is the empty string, so the part
    // ends up with three faces.
    Part part(std::nullopt, {100.0, 50.0});
    (void)part.add_face("2", std::nullopt);
    (void)part.add_face("1", std::nullopt);
    return part;
}

class Callbacks final : public kelvane::ops::callbacks::Callbacks {
public:
    // Mutable because report_progress is const. The text is kept as a std::string since a
    // string_view need not outlive the call.
    mutable std::vector<std::pair<double, std::string>> reports;
    bool cancelled = false;
    void report_progress(double f, std::string_view m) const override { reports.emplace_back(f, std::string(m)); }
    bool is_cancelled() const override { return cancelled; }
    void emit_chunk(kelvane::ops::callbacks::ChunkPayload) const override {}
};

// Writes a line per face, records an event, pushes an effect and cuts a square into the face; then fails
// on the faces named in `fail_on` with "bad {face}", or reports "cancelled" on `cancel_on`.
struct Probe {
    static constexpr std::string_view k_name = "probe";
    std::set<std::string> fail_on;
    std::optional<std::string> cancel_on;
    bool whole = false;
};

// Inherits Probe so that the overload of assemble_spec for Probe takes it too. The constant below
// is the one thing that sets it apart.
struct Whole : Probe {
    static constexpr bool k_whole_part_only = true;
};

// Null except while a Visits object lives, so probes run without one log nothing.
std::vector<std::string>* g_visits = nullptr;

// Everything a face can leave behind (ops, an event, steps, meta, an effect, a cut) is written
// before the failure checks, so a failing face gives the loop something of each kind to roll back.
// Coordinates follow the face id: face "2" works from x = 20 to 21, which lets a test tell from a
// position which face wrote it.
asm_::AssembleResult assemble_spec(const Probe& p, asm_::AssembleCtx& ctx) {
    if (g_visits) g_visits->push_back(ctx.face_id);
    // std::stod throws on an empty string, so the default face gets its 0 without it.
    const double x = ctx.face_id.empty() ? 0.0 : std::stod(ctx.face_id) * 10;
    const Point3 pts[] = {{x, 0, 0}, {x + 1, 0, 0}};
    // With move_first true the two points become a move to x and a line to x + 1, two motions per
    // face.
    ctx.tracelet.write_polyline(pts, true, nullptr);
    ctx.tracelet.events.push_back({});
    // Five steps a face, so the counter tells how many faces were kept: two give 10.
    ctx.tracelet.step_counter += 5;
    kelvane::trace::MetaMap m;
    asm_::meta_insert_bool(m, ctx.face_id, true);
    // Replaces the whole map rather than adding to it, so after a run the meta holds the key of
    // the last face that was kept.
    ctx.tracelet.meta = m;
    ctx.material_effects.emplace_back(kelvane::ops::material::VectorEffect{{square(x, 0, 1)}, {}, {}});
    const Polygon sq = square(x, 0, 1);
    // Cuts the part's own face, not a copy held by the result, which is why a failure later in
    // this function has to be undone on the part as well.
    ctx.face.cleared.cut(std::span<const Polygon>(&sq, 1));
    if (p.fail_on.contains(ctx.face_id)) return std::unexpected("bad " + ctx.face_id);
    // The same error channel as a failure; the text "cancelled" alone tells the loop to stop
    // instead of noting a warning and going on.
    if (p.cancel_on == ctx.face_id) return std::unexpected(std::string("cancelled"));
    return asm_::Poses{{{x, 0, 0}, 0.0}, {{x + 1, 0, 0}, 1.0}};
}

// Points g_visits at its own list for its lifetime. A second Visits made while one is alive takes
// the log over, and the destructor sets null rather than going back to the earlier list, so the
// first then receives nothing more.
struct Visits {
    std::vector<std::string> ids;
    Visits() { g_visits = &ids; }
    ~Visits() { g_visits = nullptr; }
};

// State commands are skipped, so the count and positions depend on moves, lines and arcs alone.
// Travel moves count as motions too.
std::vector<Point3> motion_ends(const Ops& ops) {
    std::vector<Point3> out;
    for (const OpNode& n : ops.commands())
        if (n.is_moving()) out.push_back(n.end);
    return out;
}

// Without a face id every face is a candidate; with one, just that face is assembled. Each call
// starts from a default State and default burn parameters.
auto run(const asm_::Assembler& a, Part& part, const Callbacks& cb, std::optional<std::string> face = std::nullopt) {
    return asm_::assemble_faces(a, part, State{}, cb, {}, face);
}

}  // namespace

// ---- the face loop --------------------------------------------------------------------------------

TEST(AssemblyFaceLoop, EveryFaceInOrderAndTheFrameOnce) {
    Part part = three_faces();
    Callbacks cb;
    Visits v;
    auto out = run(*asm_::make_assembler(Probe{}), part, cb);
    ASSERT_TRUE(out.has_value());
    // The faces were added as "2", "1" but are visited in id order, with the empty id first.
    EXPECT_EQ(v.ids, (std::vector<std::string>{"", "1", "2"}));
    EXPECT_TRUE(out->warnings.empty());
    // The output starts where the first face starts and ends where the last one ends: face "2"
    // runs from 20 to 20 + 1 = 21.
    EXPECT_EQ(out->start.pos, (Point3{0, 0, 0}));
    EXPECT_EQ(out->end.pos, (Point3{21, 0, 0}));
    ASSERT_TRUE(out->material_effects.has_value());
    EXPECT_EQ(out->material_effects->size(), 3u);
    ASSERT_TRUE(out->cleared_fragments.has_value());
    EXPECT_EQ(out->cleared_fragments->size(), 3u);
    EXPECT_EQ(out->source_dimensions, (Point2{100, 50}));

    // A fresh part, because the run above has cut all three faces of the first one.
    Part again = three_faces();
    auto framed = run(*asm_::make_assembler(asm_::FrameSpec{"outside", 1.0}), again, cb);
    ASSERT_TRUE(framed.has_value());
    // Five motions in all. Running the frame once for each of the three faces would give 15.
    EXPECT_EQ(motion_ends(framed->ops).size(), 5u);
    EXPECT_TRUE(framed->is_scalable);
    // The optionals themselves are empty here, which is different from holding an empty list.
    EXPECT_FALSE(framed->material_effects.has_value());
    EXPECT_FALSE(framed->cleared_fragments.has_value());

    // Takes the log over from `v`, so its list holds the visits of the next run alone.
    Visits named;
    auto one = run(*asm_::make_assembler(Probe{}), part, cb, std::string("2"));
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(named.ids, (std::vector<std::string>{"2"}));
}

TEST(AssemblyFaceLoop, WholePartAssemblerRunsOnTheDefaultFace) {
    Part part = three_faces();
    Callbacks cb;
    Visits v;
    auto out = run(*asm_::make_assembler(Whole{}), part, cb);
    ASSERT_TRUE(out.has_value());
    // The part has three faces, yet the whole-part flag cuts the run down to a single visit.
    EXPECT_EQ(v.ids, (std::vector<std::string>{""}));
}

TEST(AssemblyFaceLoop, AFailedFaceLeavesNothingBehind) {
    Part part = three_faces();
    Callbacks cb;
    // Passed in by the test, so that its events, step counter and meta can be looked at after the
    // loop is done.
    asm_::Tracelet tracelet;
    auto out = asm_::assemble_faces(*asm_::make_assembler(Probe{{"1"}}), part, State{}, cb, {}, std::nullopt, tracelet);
    // One failed face does not fail the run as long as another succeeds; it turns into a warning
    // that carries the face id and the error text.
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->warnings.size(), 1u);
    EXPECT_EQ(out->warnings[0],
              (asm_::AssemblyWarning{asm_::AssemblyWarningKind::FACE_FAILED, "1", "bad 1", std::nullopt}));
    // Faces "" and "2" wrote; the lines of "1" are gone and "2" followed straight on from "".
    EXPECT_EQ(motion_ends(out->ops), (std::vector<Point3>{{0, 0, 0}, {1, 0, 0}, {20, 0, 0}, {21, 0, 0}}));
    // The probe records one event for each face it runs on, so two are left once that of "1" is
    // dropped.
    EXPECT_EQ(tracelet.events.size(), 2u);
    // 5 from the default face and 5 from "2"; the 5 added by "1" are taken back.
    EXPECT_EQ(tracelet.step_counter, 10u);
    ASSERT_TRUE(tracelet.meta.has_value());
    EXPECT_NE(tracelet.meta->find("2"), nullptr);
    EXPECT_EQ(tracelet.meta->find("1"), nullptr);
    EXPECT_EQ(out->material_effects->size(), 2u);
    EXPECT_EQ(out->cleared_fragments->size(), 2u);
    // The roll-back reaches the part too: the square that "1" cut before failing is gone, while
    // the cut of "2" stays.
    EXPECT_TRUE(part.face("1")->cleared.is_empty());
    EXPECT_FALSE(part.face("2")->cleared.is_empty());
    EXPECT_EQ(out->start.pos, (Point3{0, 0, 0}));
    EXPECT_EQ(out->end.pos, (Point3{21, 0, 0}));
}

TEST(AssemblyFaceLoop, RollBackKeepsWhatTheFaceHadBefore) {
    // Face "1" has a cut before the run, so a roll-back that merely emptied the face would show up
    // here.
    Part part = three_faces();
    const Polygon before = square(50, 20, 2);
    part.face_mut("1").cleared.cut(std::span<const Polygon>(&before, 1));
    // Area and fragments are both noted: equal area alone could hide fragments that were split or
    // reordered.
    const double area = part.face("1")->cleared.total_area();
    const auto fragments = part.face("1")->cleared.copy_fragments();
    Callbacks cb;
    // An interval of 1 sends a chunk after each write, so the lines of the failing faces have
    // already been flushed when they are rolled back.
    asm_::Tracelet tracelet = asm_::Tracelet::with_callback([](asm_::ProgressEvent) {}, 1);
    auto out = asm_::assemble_faces(*asm_::make_assembler(Probe{{"1", "2"}}), part, State{}, cb, {}, std::nullopt,
                                    tracelet);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->warnings.size(), 2u);
    EXPECT_DOUBLE_EQ(part.face("1")->cleared.total_area(), area);
    EXPECT_EQ(part.face("1")->cleared.copy_fragments(), fragments);
    EXPECT_TRUE(part.face("2")->cleared.is_empty());
    // The flushed length must come down with the ops. Were it left beyond their end, the next
    // chunk would start past the last command.
    EXPECT_LE(tracelet.flushed_len(), tracelet.ops().size());
    // Both later faces were cut away, so the position is again the end of the default face's line.
    EXPECT_EQ(tracelet.last_position(), (Point3{1, 0, 0}));
    ASSERT_EQ(out->cleared_fragments->size(), 1u);  // only the default face succeeded
}

TEST(AssemblyFaceLoop, Cancellation) {
    Part part = three_faces();
    Callbacks cb;
    // Set before the run starts, so the loop has to stop ahead of its first face, which the empty
    // visit list shows.
    cb.cancelled = true;
    Visits v;
    auto out = run(*asm_::make_assembler(Probe{}), part, cb);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), "cancelled");
    EXPECT_TRUE(v.ids.empty());

    Callbacks live;
    // Here the host never asks to stop; face "1" itself returns "cancelled" after the default face
    // has succeeded. The run as a whole fails, unlike with any other error text from one face.
    auto mid = run(*asm_::make_assembler(Probe{{}, std::string("1")}), part, live);
    ASSERT_FALSE(mid.has_value());
    EXPECT_EQ(mid.error(), "cancelled");

    Part p2 = three_faces();
    auto custom = run(*asm_::make_assembler(asm_::CustomSpec{{"M3"}}), p2, cb);
    ASSERT_FALSE(custom.has_value());
    EXPECT_EQ(custom.error(), "cancelled");
}

TEST(AssemblyFaceLoop, FailuresJoinedWhenNoFaceSucceeds) {
    Part part = three_faces();
    Callbacks cb;
    auto out = run(*asm_::make_assembler(Probe{{"", "1", "2"}}), part, cb);
    ASSERT_FALSE(out.has_value());
    // The errors are joined with "; " in visiting order. The default face's text is "bad " with an
    // empty id after it, hence the space before the first semicolon.
    EXPECT_EQ(out.error(), "bad ; bad 1; bad 2");
    // A run that fails as a whole still undoes the cuts of each face it tried.
    for (const std::string id : {"", "1", "2"}) EXPECT_TRUE(part.face(id)->cleared.is_empty());
}

// Fails every face after a region warning of its own, noting the stock outline it was given.
struct RegionsFail {
    static constexpr std::string_view k_name = "regions_fail";
};

// Null outside the region plan test, which sets and resets it by hand.
std::vector<std::size_t>* g_outline_sizes = nullptr;

// Overload resolution on the spec type picks this one for RegionsFail. It always fails, but first
// leaves a region warning, so each face yields two texts for the join rules to choose between.
asm_::AssembleResult assemble_spec(const RegionsFail&, asm_::AssembleCtx& ctx) {
    // Notes the size of the outline as the assembler sees it, which tells a plan from the real
    // stock by its number of points.
    if (g_outline_sizes) g_outline_sizes->push_back(ctx.face.stock_region.boundary.size());
    ctx.warnings.push_back({asm_::AssemblyWarningKind::REGION_FAILED, ctx.face_id, "region " + ctx.face_id, 0});
    return std::unexpected("bad " + ctx.face_id);
}

TEST(AssemblyFaceLoop, TheJoinRuleNamesTheFailureOfARunWithNoFaceLeft) {
    const auto a = asm_::make_assembler(RegionsFail{});
    // run_faces works through the ids it is handed, so the default face stays out of this run.
    const std::vector<std::string> ids{"1", "2"};
    Callbacks cb;
    const kelvane::ops::material::BurnParams burn{};
    const State state{};
    struct Case {
        asm_::FailureJoin join;
        const char* text;
    };
    for (const Case c : {Case{asm_::FailureJoin::FACE_ERRORS, "bad 1; bad 2"},
                         Case{asm_::FailureJoin::WARNING_DETAILS, "region 1; bad 1; region 2; bad 2"}}) {
        Part part = three_faces();
        asm_::Tracelet tracelet;
        // The nullptr is the place of the region plan: without one each face works on its own
        // stock. The last field picks which texts make up the failure.
        auto run = asm_::run_faces({*a, part, state, cb, burn, nullptr, c.join}, ids, tracelet);
        // The outer result holds a value even though both faces failed. Their joined text is in
        // `failure`, so a caller must check both.
        ASSERT_TRUE(run.has_value());
        ASSERT_TRUE(run->failure.has_value());
        EXPECT_EQ(*run->failure, c.text);
        EXPECT_TRUE(run->succeeded.empty());
        // Two per face, the region's and the face's own, under either rule: the join rule shapes
        // the text, not the list. The region warnings outlast the roll-back of their faces.
        EXPECT_EQ(run->warnings.size(), 4u);
    }
    Part part = three_faces();
    auto out = run(*a, part, cb, std::string("1"));
    ASSERT_FALSE(out.has_value());
    // assemble_faces joins the face errors alone; under the other rule this would read "region 1;
    // bad 1".
    EXPECT_EQ(out.error(), "bad 1");

    // No face at all is no failure under either rule.
    for (const asm_::FailureJoin join : {asm_::FailureJoin::FACE_ERRORS, asm_::FailureJoin::WARNING_DETAILS}) {
        asm_::Tracelet tracelet;
        auto none = asm_::run_faces({*a, part, state, cb, burn, nullptr, join}, {}, tracelet);
        ASSERT_TRUE(none.has_value());
        EXPECT_FALSE(none->failure.has_value());
    }
}

TEST(AssemblyFaceLoop, ARegionPlanStandsInForTheStockWhileEachFaceAssembles) {
    const auto a = asm_::make_assembler(RegionsFail{});
    Part part = Part::from_polygons(square(0, 0, 40), {}, {40, 40});
    // `auto` without a reference makes this a copy, so it still holds the outline from before the
    // run when compared at the end.
    const auto stock = part.face("")->stock_region;
    // A triangle, so an assembler that was given the plan notes 3 points.
    const kelvane::ops::part::StockRegion plan{{{0, 0}, {10, 0}, {5, 8}}, {}};
    std::vector<std::size_t> outlines;
    g_outline_sizes = &outlines;
    Callbacks cb;
    asm_::Tracelet tracelet;
    // The same face twice: the plan has to be in place again on the second visit, after the first
    // one failed and was rolled back.
    const std::vector<std::string> ids{"", ""};
    auto run = asm_::run_faces({*a, part, State{}, cb, {}, &plan}, ids, tracelet);
    // Reset ahead of the assertions, since a failing ASSERT returns at once and would leave the
    // global pointing at a dead local vector.
    g_outline_sizes = nullptr;
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(outlines, (std::vector<std::size_t>{3, 3}));
    // The plan is in place just while a face assembles; afterwards the face has its own stock
    // back, even though both visits failed.
    EXPECT_EQ(part.face("")->stock_region, stock);
}

TEST(AssemblyFaceLoop, FrameOfZeroSizeFailsTheNode) {
    // Zero width alone is enough to make the size invalid.
    Part part(std::nullopt, {0.0, 50.0});
    Callbacks cb;
    auto out = run(*asm_::make_assembler(asm_::FrameSpec{}), part, cb);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), "contour error: Part has invalid or zero size");
    // The start is reported before the failure, and no "done" follows it.
    EXPECT_EQ(cb.reports, (std::vector<std::pair<double, std::string>>{{0.0, "frame: assemble"}}));
}

TEST(AssemblyFaceLoop, CustomLinesAndProgressTexts) {
    Part part(std::nullopt, {10.0, 10.0});
    Callbacks cb;
    // The second entry holds a line break. It must stay one command with the break inside, not be
    // split into two.
    auto a = asm_::make_assembler(asm_::CustomSpec{{"G0 X1", "M3\nM4"}});
    EXPECT_FALSE(a->is_scalable());
    EXPECT_EQ(a->name(), "custom");
    auto out = run(*a, part, cb);
    ASSERT_TRUE(out.has_value());
    std::vector<std::string> texts;
    for (const OpNode& n : out->ops.commands())
        if (const auto* c = std::get_if<kelvane::ops::StateCommand>(&n.category))
            if (c->kind == kelvane::ops::StateKind::Custom) texts.emplace_back(c->text.view());
    EXPECT_EQ(texts, (std::vector<std::string>{"G0 X1", "M3\nM4"}));
    // Custom text has no motion to take a pose from, so the start stays at the default pose.
    EXPECT_EQ(out->start, kelvane::ops::ToolPose{});
    EXPECT_EQ(cb.reports,
              (std::vector<std::pair<double, std::string>>{{0.0, "custom: assemble"}, {1.0, "custom: done"}}));
}

TEST(AssemblyFaceLoop, HelixFailureIsTheDisplayText) {
    Part part(std::nullopt, {10.0, 10.0});
    Callbacks cb;
    // The NaN is the pitch. It has to be refused by name instead of finding its way into the
    // computed points.
    asm_::HelixSpec spec{{{0, 0}, 1, 1, 0, -1, std::nan("")}};
    auto out = run(*asm_::make_assembler(spec), part, cb);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), "internal error: pitch must be finite");
    // Just the opening report, as with any node that fails before it is done.
    EXPECT_EQ(cb.reports.size(), 1u);

    // The rest of the spec is unchanged, so the success below shows that the pitch was the sole
    // cause of the failure.
    spec.params.pitch = 0.5;
    Callbacks ok;
    auto good = run(*asm_::make_assembler(spec), part, ok);
    ASSERT_TRUE(good.has_value());
    EXPECT_EQ(ok.reports.back(), (std::pair<double, std::string>{1.0, "helix: done"}));
    EXPECT_EQ(good->start.pos, (Point3{1, 0, 0}));
    EXPECT_FALSE(part.face("")->cleared.is_empty());
}

TEST(AssemblyInterface, DefaultsAndCopies) {
    auto helix = asm_::make_assembler(asm_::HelixSpec{});
    EXPECT_TRUE(helix->is_scalable());
    EXPECT_FALSE(helix->whole_part_only());
    auto frame = asm_::make_assembler(asm_::FrameSpec{});
    EXPECT_TRUE(frame->whole_part_only());
    auto clone = frame->boxed_clone();
    // `get` returns null when the stored spec has another type, so a non-null pointer proves that
    // the clone kept its FrameSpec.
    ASSERT_NE(clone->as_any().get<asm_::FrameSpec>(), nullptr);
    // Different addresses: the clone owns a spec of its own and does not share that of its source.
    EXPECT_NE(clone->as_any().get<asm_::FrameSpec>(), frame->as_any().get<asm_::FrameSpec>());
    EXPECT_EQ(clone->as_any().get<asm_::HelixSpec>(), nullptr);
    asm_::AssemblyOutput o;
    o.ops.move_to(1, 2, 3);
    o.warnings.push_back({});
    // The stored output must be independent of its source: clearing the warnings of `o` afterwards
    // must not reach it.
    const asm_::AssemblyOutput kept = frame->store_cache(o);
    o.warnings.clear();
    EXPECT_EQ(kept.warnings.size(), 1u);
    EXPECT_EQ(frame->restore_cache(kept).ops.size(), 1u);
}

// ---- the tracelet ---------------------------------------------------------------------------------

TEST(Tracelet, WithoutCallbackNothingIsCounted) {
    asm_::Tracelet t;
    for (int i = 0; i < 5; ++i) t.push_raw(OpNode::line_to({double(i), 0, 0}));
    // With no callback there is nobody to flush to, so both counters stay at 0 however much is
    // written. The last position is kept up all the same.
    EXPECT_EQ(t.pushes_since_flush(), 0u);
    EXPECT_EQ(t.flushed_len(), 0u);
    EXPECT_EQ(t.last_position(), (Point3{4, 0, 0}));
}

TEST(Tracelet, ChunksEveryIntervalWrites) {
    // Each pair is the total number of commands written so far and the number of commands in that
    // chunk.
    std::vector<std::pair<std::uint64_t, std::size_t>> chunks;
    auto t = asm_::Tracelet::with_callback(
        [&](asm_::ProgressEvent e) {
            // std::get throws if the event holds another alternative, so this also demands that
            // each event sent here is a chunk.
            const auto& c = std::get<asm_::OpsChunk>(e);
            chunks.emplace_back(c.total, c.ops.size());
        },
        3);
    for (int i = 0; i < 7; ++i) t.push_raw(OpNode::line_to({double(i), 0, 0}));
    // Seven writes at an interval of 3 flush after the third and the sixth; the seventh stays
    // pending.
    EXPECT_EQ(chunks, (std::vector<std::pair<std::uint64_t, std::size_t>>{{3, 3}, {6, 3}}));
    Ops block;
    block.move_to(9, 9, 0);
    block.line_to(8, 8, 0);
    t.extend(block);  // one write
    t.extend(block);
    // The interval counts writes, not commands. The pending write and the two extends make 3,
    // which triggers the flush. The total is then 7 + 2 + 2 = 11, and the chunk holds the 11 - 6 =
    // 5 commands since the last one.
    EXPECT_EQ(chunks.back(), (std::pair<std::uint64_t, std::size_t>{11, 5}));
    EXPECT_EQ(t.last_position(), (Point3{8, 8, 0}));
    // Differs from the last position, because the block goes on with a line after its move.
    EXPECT_EQ(t.ops().last_move_to(), (Point3{9, 9, 0}));
}

TEST(Tracelet, PolylineWithAndWithoutMoveFirst) {
    const Point3 pts[] = {{1, 0, 0}, {2, 0, 0}, {3, 1, 0}};
    for (const bool move_first : {true, false}) {
        for (const bool callback : {false, true}) {
            // Both ways are tried since a polyline may be cut into chunks on its way in; an
            // interval of 2 is shorter than the three points. The resulting ops have to be the
            // same.
            asm_::Tracelet t = callback ? asm_::Tracelet::with_callback([](asm_::ProgressEvent) {}, 2) : asm_::Tracelet{};
            State s;
            s.power = 0.5;
            t.write_polyline(pts, move_first, &s);
            std::vector<OpTag> tags;
            for (const OpNode& n : t.ops().commands())
                if (n.is_moving()) tags.push_back(n.tag());
            // All three points are written in either case. Without move_first the first one is
            // reached by a line instead of a travel move.
            EXPECT_EQ(tags, (std::vector<OpTag>{move_first ? OpTag::MoveTo : OpTag::LineTo, OpTag::LineTo,
                                                OpTag::LineTo}));
            EXPECT_FALSE(t.ops()[0].is_moving());  // the state first
            EXPECT_EQ(t.last_position(), (Point3{3, 1, 0}));
        }
    }
}

TEST(Tracelet, DrainSynthesisesMoveEvents) {
    asm_::Tracelet t;
    t.push_raw(OpNode::move_to({1, 0, 0}));
    Ops state;
    state.set_power(0.5);
    t.extend(state);
    t.push_raw(OpNode::line_to({1, 2, 0}));
    const auto events = t.drain();
    // Three commands but two events: setting the power is no motion and gets none.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].move_kind, std::uint8_t(1));  // travel
    EXPECT_EQ(events[1].move_kind, std::uint8_t(0));  // cut
    EXPECT_EQ(events[0].kind, 13);
    // The path starts at the origin, so the move to (1, 0) points along +x: atan2(0, 1) = 0.
    EXPECT_EQ(events[0].tool->heading, 0.0);
    // From (1, 0) to (1, 2) dx is 0 and dy is 2, a quarter turn.
    EXPECT_EQ(events[1].tool->heading, std::numbers::pi / 2);
    EXPECT_EQ((Point3{events[1].tool->prev_x, events[1].tool->prev_y, events[1].tool->prev_z}), (Point3{1, 0, 0}));
    // Steps count motions, so the state command between the two leaves no gap. `ops_len` below
    // counts all commands, 3 with that one.
    EXPECT_EQ(events[0].progress->step_idx, 0u);
    EXPECT_EQ(events[1].progress->step_idx, 1u);
    EXPECT_EQ(events[0].progress->ops_len, 3u);
    EXPECT_EQ(events[1].progress->ops_len, 3u);
    // The first drain moved the cursor to the end of the ops, so no motion is handed out twice.
    EXPECT_TRUE(t.drain().empty());

    // A point straight above keeps the previous heading.
    t.push_raw(OpNode::line_to({0, 0, 0}));
    t.push_raw(OpNode::line_to({0, 0, -1}));
    const auto more = t.drain();
    ASSERT_EQ(more.size(), 2u);
    EXPECT_EQ(more[1].tool->heading, more[0].tool->heading);
}

namespace {

// The move events as first written: count the motions, then one event after another.
std::vector<asm_::TraceEventData> plain_move_events(std::span<const OpNode> commands, std::size_t from) {
    std::vector<asm_::TraceEventData> out;
    // Position and heading start from zero for each drain, not from where the previous drain
    // ended. The first event of a later drain therefore has the origin as its previous point.
    Point3 prev{};
    double heading = 0;
    for (std::size_t i = from; i < commands.size(); ++i) {
        const OpNode& n = commands[i];
        if (!n.is_moving()) continue;
        const double dx = n.end.x - prev.x, dy = n.end.y - prev.y;
        // Plunges and moves of up to 1e-12 on both axes keep the old heading; atan2 of such a
        // small difference would give a direction made of rounding noise.
        if (std::abs(dx) > 1e-12 || std::abs(dy) > 1e-12) heading = std::atan2(dy, dx);
        asm_::TraceEventData e;
        e.tool = kelvane::trace::ToolSnapshot{n.end.x, n.end.y, n.end.z, heading, prev.x, prev.y, prev.z};
        // Read before the push, so the size is the zero-based step number of this motion.
        e.progress = kelvane::trace::ProgressSnapshot{static_cast<std::uint32_t>(out.size()),
                                                      static_cast<std::uint32_t>(commands.size()), 0};
        // Travel for MoveTo alone; lines and arcs alike are cuts.
        e.move_kind = std::uint8_t(n.tag() == OpTag::MoveTo ? 1 : 0);
        out.push_back(e);
        // Moved on even when the heading was kept, so the next difference is taken from the true
        // position.
        prev = n.end;
    }
    return out;
}

}  // namespace

// State commands mixed in (leading, between moves, trailing, nothing else), arcs, moves of no or of
// sub-threshold length, and a second drain that starts mid-way: each drain equals the plain events of
// the commands since the one before.
TEST(Tracelet, DrainEqualsThePlainEventsOfTheCommandsSinceTheLastDrain) {
    Ops power;
    power.set_power(0.25);
    // Each round has its purpose: nothing at all; a plunge, a step of 1e-13 that must not turn the
    // heading, and an arc; then lines of no length from the origin and one to (-1, -1e-11), where
    // the tiny negative y makes the heading close to -pi instead of +pi.
    const std::vector<std::vector<OpNode>> rounds = {
        {},
        {OpNode::move_to({1, 1, 5}), OpNode::line_to({1, 1, 0}), OpNode::line_to({1 + 1e-13, 1, -1}),
         OpNode::arc_to({3, 1, -1}, 1, 0, true), OpNode::line_to({3, -2, -1}), OpNode::move_to({-4, 7, 2})},
        {OpNode::line_to({0, 0, 0}), OpNode::line_to({0, 0, 0}), OpNode::line_to({-1, -1e-11, 0})},
    };
    for (const bool state_first : {false, true}) {
        asm_::Tracelet t;
        if (state_first) t.extend(power);
        for (const auto& round : rounds) {
            // Taken before this round is pushed, as drain() itself moves the cursor.
            const std::size_t from = t.drain_cursor();
            for (std::size_t i = 0; i < round.size(); ++i) {
                t.push_raw(round[i]);
                // After every second motion. In the round of six the last one falls on i = 5, so a
                // state command also trails; in the round of three it stands between motions.
                if (i % 2 == 1) t.extend(power);
            }
            const auto expected = plain_move_events(t.ops().commands(), from);
            EXPECT_EQ(t.drain(), expected) << state_first << " " << round.size();
            // The cursor goes to the very end, past trailing state commands too, though they yield
            // no event.
            EXPECT_EQ(t.drain_cursor(), t.ops().size());
        }
        t.extend(power);  // only a state command since the last drain
        EXPECT_TRUE(t.drain().empty());
    }
    // A long polyline: the events of write_polyline's run.
    asm_::Tracelet t;
    std::vector<Point3> points;
    // A spiral-like zigzag: i % 3 is 0 for every third point, which puts it on y = 0, so the
    // heading swings back and forth over the whole run.
    for (int i = 0; i < 5000; ++i) points.push_back({std::cos(i * 0.01) * i, std::sin(i * 0.01) * (i % 3), -0.001 * i});
    State state;
    t.write_polyline(points, true, &state);
    EXPECT_EQ(t.drain(), plain_move_events(t.ops().commands(), 0));
}

namespace {

// Collects what for_each_event visits and, on the side, holds event_count to the same number, so
// the two cannot disagree for any result passed in here.
std::vector<asm_::TraceEventData> events_as_read(const asm_::AssemblyResult& r) {
    std::vector<asm_::TraceEventData> out;
    asm_::for_each_event(r, [&](const asm_::TraceEventData& e) { out.push_back(e); });
    EXPECT_EQ(asm_::event_count(r), out.size());
    return out;
}

// An unreadable file gives an empty vector, not an error. Two missing files would thus compare
// equal, which is why the caller also checks that the content is not empty.
std::vector<char> file_bytes(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::vector<char> out;
    if (!f) return out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

}  // namespace

// A result that makes its move events as they are read holds the trace drain() would have stored: the
// same events (after an earlier drain, with state commands around and between the moves, moves of no
// length, nothing but state commands) and the same trace file; recorded events are stored as they are.
TEST(Tracelet, DrainIntoGivesTheEventsDrainStores) {
    Ops power;
    power.set_power(0.25);
    const std::vector<OpNode> early = {OpNode::move_to({1, 1, 5}), OpNode::line_to({1, 1, 0})};
    const std::vector<std::vector<OpNode>> lasts = {
        {},
        {OpNode::line_to({1 + 1e-13, 1, -1}), OpNode::arc_to({3, 1, -1}, 1, 0, true), OpNode::line_to({3, 1, -4}),
         OpNode::move_to({-4, 7, 2}), OpNode::line_to({0, 0, 0}), OpNode::line_to({0, 0, 0})},
    };
    int case_index = 0;
    // Eight cases: drained before or not, with or without a recorded event, and with no or some
    // motions at the end.
    for (const bool drained_before : {false, true})
        for (const bool recorded : {false, true})
            for (const auto& last : lasts) {
                // Draining uses up a tracelet, so the same input is fed to two of them, one for
                // each way of draining.
                auto feed = [&](asm_::Tracelet& t) {
                    t.extend(power);
                    for (const OpNode& n : early) t.push_raw(n);
                    // Moves the cursor past the early motions, so the later drain must leave them
                    // out even though they are still in the ops.
                    if (drained_before) (void)t.drain();
                    for (std::size_t i = 0; i < last.size(); ++i) {
                        t.push_raw(last[i]);
                        if (i % 2 == 0) t.extend(power);
                    }
                    if (recorded) {
                        asm_::TraceEventData e;
                        e.kind = kelvane::trace::k_event_resume;
                        t.events.push_back(e);
                    }
                    t.meta = kelvane::trace::MetaMap{};
                };
                asm_::Tracelet stored_t, read_t;
                feed(stored_t);
                feed(read_t);
                asm_::AssemblyResult stored, as_read;
                stored.events = stored_t.drain();
                stored.meta = stored_t.meta;
                // Last, because into_ops consumes the tracelet: the events and the meta have to be
                // taken out before.
                stored.ops = std::move(stored_t).into_ops();
                read_t.drain_into(as_read);
                as_read.meta = read_t.meta;
                as_read.ops = std::move(read_t).into_ops();
                // Set just when the events are still to be made from the ops. A recorded event
                // rules that out, as then the stored list is the trace.
                EXPECT_EQ(as_read.move_events_from.has_value(), !recorded) << case_index;
                // Read after `ops` has been filled in, since the events of such a result are
                // derived from its commands.
                EXPECT_EQ(events_as_read(as_read), stored.events) << case_index;
                // The same reader also has to pass stored events through unchanged.
                EXPECT_EQ(events_as_read(stored), stored.events) << case_index;
                const std::string a = ::testing::TempDir() + "drain_stored.klvn",
                                  b = ::testing::TempDir() + "drain_as_read.klvn";
                ASSERT_TRUE(asm_::write_trace(stored, a, "helix", "Entry").has_value());
                ASSERT_TRUE(asm_::write_trace(as_read, b, "helix", "Entry").has_value());
                EXPECT_EQ(file_bytes(a), file_bytes(b)) << case_index;
                EXPECT_FALSE(file_bytes(a).empty());
                std::remove(a.c_str());
                std::remove(b.c_str());
                ++case_index;
            }
}

TEST(Tracelet, SelfRecordedEventsComeBackAsTheyAre) {
    asm_::Tracelet t;
    t.push_raw(OpNode::move_to({1, 0, 0}));
    asm_::TraceEventData e;
    e.kind = 14;
    t.events.push_back(e);
    const auto events = t.drain();
    // The move pushed above yields no event: once a tracelet holds recorded events, drain() hands
    // those out and makes none from the ops.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], e);
    EXPECT_TRUE(t.events.empty());
    // The recorded event is gone, and the pushed move does not turn up late as an event either.
    EXPECT_TRUE(t.drain().empty());
}

TEST(Tracelet, CutBackRestoresTheMark) {
    asm_::Tracelet t = asm_::Tracelet::with_callback([](asm_::ProgressEvent) {}, 1);
    Ops first;
    first.move_to(1, 1, 0);
    t.extend(first);
    (void)t.drain();
    // Taken after one command was written, flushed and drained, so the flushed length and the
    // drain cursor are both 1 at this point.
    const auto mark = t.mark();
    Ops other;
    other.move_to(5, 5, 5);
    t.extend(other);
    t.push_raw(OpNode::line_to({7, 7, 7}));
    t.events.push_back({});
    t.step_counter = 9;
    t.meta = kelvane::trace::MetaMap{};
    // Since the mark, two writes brought the ops to 3 commands, all flushed at an interval of 1,
    // and an event, steps and meta were added. All of that has to go.
    t.cut_back(mark);
    EXPECT_EQ(t.ops().size(), 1u);
    // The move to (5, 5, 5) came later, so the cached last move has to be put back as well, not
    // just the list shortened.
    EXPECT_EQ(t.ops().last_move_to(), (Point3{1, 1, 0}));
    EXPECT_EQ(t.last_position(), (Point3{1, 1, 0}));
    EXPECT_EQ(t.flushed_len(), 1u);
    EXPECT_EQ(t.drain_cursor(), 1u);
    EXPECT_TRUE(t.events.empty());
    EXPECT_EQ(t.step_counter, 0u);
    EXPECT_FALSE(t.meta.has_value());
    t.push_raw(OpNode::line_to({2, 1, 0}));
    // One event for the new line alone: the move before the mark is not drained again, and nothing
    // that was cut shows up.
    EXPECT_EQ(t.drain().size(), 1u);
}

// ---- helpers --------------------------------------------------------------------------------------

TEST(AssemblyHelpers, OutlineOffsetAndMeta) {
    EXPECT_TRUE(asm_::wrap_vector_outline(Ops{}, "frame").empty());
    // Case does not matter, but the word must match exactly: "inside " with its trailing space
    // counts as unknown and gets 0, like the centerline. Outside gives a positive offset, inside a
    // negative one.
    for (const auto& [side, t] : std::vector<std::pair<std::string, double>>{
             {"outside", 2}, {"OutSide", 2}, {"inside", -2}, {"INSIDE", -2}, {"centerline", 0}, {"", 0}, {"inside ", 0}})
        EXPECT_EQ(asm_::compute_total_offset(side, 2.0), t) << side;

    const Point2 pts[] = {{0, 0}, {1, 2}};
    using kelvane::trace::MetaValue;
    EXPECT_EQ(asm_::polygon_to_meta(pts),
              MetaValue::list({MetaValue::list({MetaValue::f64(0), MetaValue::f64(0)}),
                               MetaValue::list({MetaValue::f64(1), MetaValue::f64(2)})}));
    EXPECT_EQ(asm_::xy_points_to_meta({}), MetaValue::list({}));
    kelvane::trace::MetaMap m;
    asm_::meta_insert_f64(m, "a", 1.5);
    asm_::meta_insert_u32(m, "a", 7);
    asm_::meta_insert_i64(m, "b", -1);
    // Inserting "a" a second time replaces both value and type, so there are two entries, not
    // three.
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(*m.find("a"), MetaValue::u32(7));
}

TEST(AssemblyHelpers, GeneratorLimits) {
    // The limit itself is still allowed; one more point fails.
    EXPECT_TRUE(asm_::require_point_count("helix", 10'000'000).has_value());
    EXPECT_EQ(asm_::require_point_count("ramp", 10'000'001).error().message(),
              "internal error: ramp would need 10000001 points (limit 10000000)");
    // Huge, infinite and NaN counts print as a short figure, never as 300 digits or "nan".
    const std::pair<double, const char*> counts[] = {
        {999'999'999'999'999.0, "999999999999999"},
        {1.7e308, "about 1.7e+308"},
        {INFINITY, "an unbounded number of"},
        {NAN, "an unbounded number of"},
        {-NAN, "an unbounded number of"},
    };
    for (const auto& [points, text] : counts)
        EXPECT_EQ(asm_::require_point_count("spiral", points).error().message(),
                  std::string("internal error: spiral would need ") + text + " points (limit 10000000)");
    // Both b and c are bad; the first in list order is the one named.
    EXPECT_EQ(asm_::require_finite({{"a", 1}, {"b", NAN}, {"c", INFINITY}}).error().message(),
              "internal error: b must be finite");
    const Point3 one[] = {{1, 2, 3}};
    EXPECT_EQ(asm_::start_pose(one), (kelvane::ops::ToolPose{{1, 2, 3}, 0}));
}

TEST(AssemblyHelix, ManyPointsFailBeforeAnythingIsWritten) {
    Part part(std::nullopt, {10.0, 10.0});
    asm_::Tracelet t;
    // A depth of 1000 at 0.001 a turn makes a million turns. With about 2 * pi / 0.1 = 62.8 steps
    // in each, that is some 62.8 million points, well over the limit.
    asm_::HelixSpec spec{{{0, 0}, 1, 1, 0, -1000, 0.001, asm_::HelixDirection::CW, 0.1}};
    auto r = asm_::generate_helix(part.face_mut(""), t, spec, State{});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(asm_::failure_text(r.error()), "internal error: helix would need 62831855 points (limit 10000000)");
    // The count is checked up front, so a refused helix needs no roll-back: neither ops nor
    // cleared area were touched.
    EXPECT_TRUE(t.ops().empty());
    EXPECT_TRUE(part.face("")->cleared.is_empty());
}

// ---- the trace file -------------------------------------------------------------------------------

TEST(AssemblyTrace, SelfTracedEventsWrittenByKind) {
    asm_::AssemblyResult r;
    kelvane::trace::MetaMap attrs;
    asm_::meta_insert_u32(attrs, "regions", 2);
    r.meta = attrs;
    asm_::TraceEventData init;
    init.kind = kelvane::trace::k_event_init;
    init.tool = kelvane::trace::ToolSnapshot{1, 2, 3, 0.5, 1, 2, 3};
    // It does carry a tool and meta, which have to survive the trip through the file.
    asm_::TraceEventData move;  // no move kind: written as a cut
    move.kind = kelvane::trace::k_event_move;
    move.tool = kelvane::trace::ToolSnapshot{4, 5, 6, 0, 1, 2, 3};
    kelvane::trace::MetaMap m;
    asm_::meta_insert_f64(m, "engagement", 0.25);
    move.meta = m;
    asm_::TraceEventData resume;
    resume.kind = kelvane::trace::k_event_resume;
    // A kind the reader does not know, used to show that it is neither lost on writing nor fatal
    // on reading.
    asm_::TraceEventData odd;
    odd.kind = 42;
    odd.progress = kelvane::trace::ProgressSnapshot{7, 8, 1};
    r.events = {init, move, resume, odd};

    const std::string path = ::testing::TempDir() + "assembly_self_traced.klvn";
    ASSERT_TRUE(asm_::write_trace(r, path, "adaptive", "Pocket").has_value());
    auto t = kelvane::trace::read_trace(path);
    ASSERT_TRUE(t.has_value()) << t.error().message;
    // The result's meta ends up as the attributes of the second span, which also bears the label
    // passed to write_trace.
    ASSERT_EQ(t->spans.size(), 2u);
    EXPECT_EQ(t->spans[1].attrs, attrs);
    EXPECT_EQ(t->spans[1].label, "Pocket");
    // Kind 42 is written as its own record, which the reader counts and passes over.
    auto data = kelvane::trace::read_trace_file(path);
    ASSERT_TRUE(data.has_value());
    // Eight records stand for four events, so the other four are not events. The odd one, fourth
    // in the list, is at index 5 of the file.
    EXPECT_EQ(data->count, 8u);
    kelvane::trace::TraceEvent expected{42, 3, 2, "adaptive", std::nullopt, std::nullopt, odd.progress, std::nullopt};
    const auto bytes = kelvane::trace::encode(expected);
    ASSERT_TRUE(bytes.has_value());
    const auto record = data->record(5);
    // Compared as encoded bytes, because the decoded trace no longer contains this event.
    EXPECT_EQ(std::vector<std::uint8_t>(record.begin(), record.end()), *bytes);
    // Four were written; the unknown kind is left out here without making read_trace fail.
    ASSERT_EQ(t->events.size(), 3u);
    EXPECT_EQ(t->events[0].kind, kelvane::trace::k_event_init);
    EXPECT_EQ(t->events[0].tool, init.tool);
    // The event was written without progress, and it reads back as a default snapshot.
    EXPECT_EQ(t->events[0].progress, kelvane::trace::ProgressSnapshot{});
    EXPECT_EQ(t->events[1].move_kind, std::uint8_t(0));
    EXPECT_EQ(t->events[1].meta, m);
    EXPECT_EQ(t->events[2].kind, kelvane::trace::k_event_resume);
    // The assembler name given to write_trace becomes the source of each event.
    for (const auto& e : t->events) EXPECT_EQ(e.source, "adaptive");
    std::remove(path.c_str());
}

}  // namespace test_assembly
