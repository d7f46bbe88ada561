/*
 * Checks four parts of the ops transforms: running a batch in phase order, hashing specs into
 * cache keys, correcting Z from a height grid, and finding where a pass starts and ends. Recorder
 * logs callback calls, and Probe writes into that same log, so one list of strings shows how
 * questions, progress reports and applications interleave. For the keys, Bytes builds the expected
 * byte stream by hand and hashes it with the library's own siphash13, so those comparisons test
 * field order and encoding. One literal digest pins the final value itself.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "lib/siphash.hpp"
#include "ops/callbacks.hpp"
#include "ops/transform/link.hpp"
#include "ops/transform/mesh_correction.hpp"
#include "ops/transform/specs.hpp"

namespace test_ops_transform {

namespace {

using namespace kelvane::ops;
using namespace kelvane::ops::transform;

// ---- batch application --------------------------------------------------------------------------

// Records every call, and answers true to the is_cancelled() call with index `cancel_at` (−1: never).
struct Recorder final : callbacks::Callbacks {
    // Mutable, as is the question counter, because the callback overrides are const and still have
    // to record.
    mutable std::vector<std::string> events;
    int cancel_at = -1;
    mutable int questions = 0;
    void report_progress(double f, std::string_view m) const override {
        // to_string gives six decimals and substr cuts them without rounding, so 0.125 becomes
        // "0.12" and one third becomes "0.33". Expected strings must be written truncated.
        events.push_back("progress " + std::to_string(f).substr(0, 4) + " " + std::string(m));
    }
    bool is_cancelled() const override {
        events.push_back("cancelled?");
        // The counter is compared before it is incremented, so indices start at 0 and -1 never
        // matches. Only the one matching call answers true; later calls answer false again.
        return questions++ == cancel_at;
    }
    void emit_chunk(callbacks::ChunkPayload) const override { events.push_back("chunk"); }
};

// A transformer that logs its application into the callbacks' event list, and optionally reports
// cancellation through the context.
struct Probe final : Transformer {
    Phase ph;
    std::string label;
    bool cancel = false;
    Probe(Phase p, std::string l, bool c = false) : ph(p), label(std::move(l)), cancel(c) {}
    Phase phase() const override { return ph; }
    void apply(TransformContext& c) const override {
        // The unchecked cast requires that a batch containing a Probe is run with a Recorder as
        // its callbacks.
        static_cast<const Recorder&>(c.callbacks).events.push_back("apply " + label);
        // Each application appends exactly one command, which lets the tests read the number of
        // transformers that ran from ops.size().
        c.ops.line_to(1, 2, 3);
        // The flag is set after the command is added, so a cancelling Probe still leaves its own
        // work in the ops.
        if (cancel) c.cancelled = true;
    }
    std::string_view name() const override { return label; }
    std::uint64_t cache_key() const override { return 0; }
};

std::vector<TransformerPtr> probes(std::initializer_list<std::pair<Phase, const char*>> items) {
    std::vector<TransformerPtr> out;
    for (auto [p, l] : items) out.push_back(std::make_unique<Probe>(p, l));
    return out;
}

TEST(ApplyTransformers, EmptyListCallsNothing) {
    Ops ops;
    Recorder r;
    std::vector<TransformerPtr> none;
    // False means the batch was not cancelled. With no transformers, even the cancellation
    // question is skipped.
    EXPECT_FALSE(apply_transformers(ops, none, r));
    EXPECT_TRUE(r.events.empty());
}

TEST(ApplyTransformers, SortsStablyByPhaseAndReportsBeforeEach) {
    // The specs' own names and phases: [overscan, smooth, crop, tabs] runs smooth, crop, tabs, overscan.
    std::vector<TransformerPtr> batch;
    batch.push_back(make_transformer(OverscanSpec{1.0}));
    batch.push_back(make_transformer(SmoothSpec{1, 2.0}));
    batch.push_back(make_transformer(CropSpec{0.1, 0.0, {}}));
    batch.push_back(make_transformer(TabsSpec{0.0, 1.0, {}}));
    Ops ops;
    Recorder r;
    EXPECT_FALSE(apply_transformers(ops, batch, r));
    // The fraction is the index divided by the batch size, here 0/4 to 3/4, and is reported before
    // the transformer runs. The batch itself therefore never reports 1.00. The ops are empty, and
    // these four transformers add no events of their own.
    EXPECT_EQ(r.events, (std::vector<std::string>{"cancelled?", "progress 0.00 smooth", "cancelled?",
                                                  "progress 0.25 crop", "cancelled?", "progress 0.50 tabs",
                                                  "cancelled?", "progress 0.75 overscan"}));
    // The caller's list is left sorted.
    EXPECT_EQ(batch[0]->name(), "smooth");
    EXPECT_EQ(batch[3]->name(), "overscan");
}

TEST(ApplyTransformers, SamePhaseKeepsItsOrder) {
    // "tabs" is placed ahead of "crop" within one phase, so a sort that broke ties by name would
    // fail here.
    auto batch = probes({{Phase::PostProcessing, "z"}, {Phase::PathInterruption, "tabs"},
                         {Phase::PathInterruption, "crop"}, {Phase::GeometryRefinement, "a"}});
    Ops ops;
    Recorder r;
    apply_transformers(ops, batch, r);
    std::vector<std::string> applied;
    // rfind with position 0 can match only at the start, which makes it a prefix test; 6 is the
    // length of "apply ".
    for (const auto& e : r.events)
        if (e.rfind("apply ", 0) == 0) applied.push_back(e.substr(6));
    EXPECT_EQ(applied, (std::vector<std::string>{"a", "tabs", "crop", "z"}));
}

TEST(ApplyTransformers, SingleTransformerOneQuestionOneReport) {
    auto batch = probes({{Phase::PostProcessing, "only"}});
    Ops ops;
    Recorder r;
    EXPECT_FALSE(apply_transformers(ops, batch, r));
    EXPECT_EQ(r.events, (std::vector<std::string>{"cancelled?", "progress 0.00 only", "apply only"}));
    EXPECT_EQ(ops.size(), 1u);
}

TEST(ApplyTransformers, CancellationBeforeTheThirdKeepsTheFirstTwo) {
    auto batch = probes({{Phase::GeometryRefinement, "a"}, {Phase::GeometryRefinement, "b"},
                         {Phase::GeometryRefinement, "c"}, {Phase::GeometryRefinement, "d"}});
    Ops ops;
    Recorder r;
    // Index 2 is the third question. Transformers a and b have each added a command by then, and c
    // gets neither a progress report nor an application, so the log ends with the question.
    r.cancel_at = 2;
    EXPECT_TRUE(apply_transformers(ops, batch, r));
    EXPECT_EQ(ops.size(), 2u);
    EXPECT_EQ(r.events.back(), "cancelled?");
    EXPECT_EQ(std::count_if(r.events.begin(), r.events.end(), [](auto& e) { return e.rfind("progress", 0) == 0; }), 2);
}

TEST(ApplyTransformers, ContextCancellationStopsRightAfterThatTransformer) {
    std::vector<TransformerPtr> batch;
    batch.push_back(std::make_unique<Probe>(Phase::GeometryRefinement, "a"));
    batch.push_back(std::make_unique<Probe>(Phase::PathInterruption, "b", true));
    batch.push_back(std::make_unique<Probe>(Phase::PostProcessing, "c"));
    Ops ops;
    Recorder r;
    EXPECT_TRUE(apply_transformers(ops, batch, r));
    // Recorder never answers true here; the context flag alone stops the batch. It is seen before
    // the next question, so nothing follows "apply b".
    EXPECT_EQ(r.events, (std::vector<std::string>{"cancelled?", "progress 0.00 a", "apply a", "cancelled?",
                                                  "progress 0.33 b", "apply b"}));
}

// ---- cache keys ---------------------------------------------------------------------------------

struct Bytes {
    std::vector<unsigned char> b;
    // The 0xFF byte ends the name. It cannot occur in UTF-8 text, so the end of a name cannot be
    // confused with its characters.
    explicit Bytes(std::string_view name) : b(name.begin(), name.end()) { b.push_back(0xFF); }
    Bytes& u64(std::uint64_t v) {
        // Least significant byte first, whatever the host order: u64(2) appends 2 and then seven
        // zero bytes.
        for (int i = 0; i < 8; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
        return *this;
    }
    Bytes& u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
        return *this;
    }
    // Hashes the bit pattern, not the numeric value, so 0.0 and -0.0 give different streams.
    Bytes& f64(double v) { return u64(std::bit_cast<std::uint64_t>(v)); }
    Bytes& byte(unsigned char v) {
        b.push_back(v);
        return *this;
    }
    std::uint64_t key() const { return kelvane::siphash13(b); }
};

TEST(CacheKey, OverscanMatchesTheKnownDigest) {
    // A literal value also catches a change in the hash function, which the Bytes comparisons
    // would miss because both sides would change together.
    EXPECT_EQ(OverscanSpec{1.0}.cache_key(), 0xb07e53a5c7588b0cULL);
    EXPECT_EQ(make_transformer(OverscanSpec{1.0})->cache_key(), 0xb07e53a5c7588b0cULL);
}

TEST(CacheKey, StreamsFollowTheFieldOrderAndEncodings) {
    EXPECT_EQ((SmoothSpec{7, 30.0}.cache_key()), Bytes("smooth").u32(7).f64(30.0).key());
    EXPECT_EQ((MergeLinesSpec{0.1}.cache_key()), Bytes("merge_lines").f64(0.1).key());
    EXPECT_NE((MergeLinesSpec{0.0}.cache_key()), (MergeLinesSpec{-0.0}.cache_key()));
    EXPECT_EQ((MultiPassSpec{3, -0.5}.cache_key()), Bytes("multipass").u32(3).f64(-0.5).key());
    EXPECT_EQ((MergeScanlinesSpec{1, 2, 3, 4, 5}.cache_key()),
              Bytes("merge_scanlines").f64(1).f64(2).f64(3).f64(4).f64(5).key());
    EXPECT_EQ((LeadInOutSpec{1, 2}.cache_key()), Bytes("lead_in_out").f64(1).f64(2).key());
    EXPECT_EQ((DragKnifeSpec{1, 2}.cache_key()), Bytes("drag_knife").f64(1).f64(2).key());
    EXPECT_EQ((TangentialKnifeSpec{1, 2, 3}.cache_key()), Bytes("tangential_knife").f64(1).f64(2).f64(3).key());
    EXPECT_EQ((BidirScanOffsetSpec{0.25}.cache_key()), Bytes("bidir_scan_offset").f64(0.25).key());
    // The points are written flat with no count before them; each one takes three doubles.
    EXPECT_EQ((TabsSpec{0.5, 0.8, {{1, 2, 3}, {4, 5, 6}}}.cache_key()),
              Bytes("tabs").f64(0.5).f64(0.8).f64(1).f64(2).f64(3).f64(4).f64(5).f64(6).key());
    // Each region is preceded by its own point count, but the list of regions has none: 2, the
    // four coordinates, then 0 for the empty region.
    EXPECT_EQ((CropSpec{0.3, 1.5, {{{0, 0}, {1, 0}}, {}}}.cache_key()),
              Bytes("crop").f64(0.3).f64(1.5).u64(2).f64(0).f64(0).f64(1).f64(0).u64(0).key());
    MeshCorrectionSpec mesh{1, 2, 3, 4, {5, 6}, 2, 1, 0.5};
    // The height list carries its count and comes before the two grid dimensions, which are hashed
    // as 64-bit values.
    EXPECT_EQ(mesh.cache_key(),
              Bytes("mesh_correction").f64(1).f64(2).f64(3).f64(4).u64(2).f64(5).f64(6).u64(2).u64(1).f64(0.5).key());
}

TEST(CacheKey, OptimizeHashesFlagsTextsAndTheNestedKey) {
    OptimizeSpec plain{true, false, {"a", "bc"}, std::nullopt, true, false};
    Bytes head("optimize");
    // Flags take one byte each. The texts are counted and each ends in 0xFF; without that
    // separator {"a", "bc"} and {"ab", "c"} would give the same bytes.
    head.byte(1).byte(0).u64(2).byte('a').byte(0xFF).byte('b').byte('c').byte(0xFF).byte(1).byte(0);
    // Bytes appends in place, so the shared head is copied before each of the two endings is
    // added.
    Bytes absent = head;
    // An absent nested spec is written as a zero u64, so the stream has the same length in both
    // cases.
    EXPECT_EQ(plain.cache_key(), absent.u64(0).key());
    OptimizeSpec nested = plain;
    nested.merge_scanlines = MergeScanlinesSpec{1, 2, 3, 4, 5};
    Bytes present = head;
    // The nested spec contributes its finished 64-bit key, not its separate fields.
    EXPECT_EQ(nested.cache_key(), present.u64(nested.merge_scanlines->cache_key()).key());
}

TEST(CacheKey, EqualValuesWithDifferentBitsDifferAndNaNIsStable) {
    // Equality and key equality are not interchangeable: the two zeros compare equal but have
    // different keys, while a NaN spec differs from itself yet keeps one key.
    EXPECT_TRUE((MergeLinesSpec{0.0} == MergeLinesSpec{-0.0}));
    EXPECT_NE(MergeLinesSpec{0.0}.cache_key(), MergeLinesSpec{-0.0}.cache_key());
    const MergeLinesSpec nan{std::numeric_limits<double>::quiet_NaN()};
    EXPECT_FALSE(nan == nan);
    EXPECT_EQ(nan.cache_key(), MergeLinesSpec{std::numeric_limits<double>::quiet_NaN()}.cache_key());
    // No region and one empty region: the empty region adds its zero count.
    EXPECT_NE((CropSpec{0.1, 0, {}}.cache_key()), (CropSpec{0.1, 0, {{}}}.cache_key()));
}

TEST(Specs, NamesPhasesAndPositionSensitivity) {
    const auto crop = make_transformer(CropSpec{});
    EXPECT_EQ(crop->name(), "crop");
    EXPECT_EQ(crop->phase(), Phase::PathInterruption);
    EXPECT_TRUE(crop->position_sensitive());
    EXPECT_FALSE(make_transformer(TabsSpec{})->position_sensitive());
    EXPECT_EQ(make_transformer(MeshCorrectionSpec{})->phase(), Phase::PostProcessing);
    EXPECT_EQ(make_transformer(OptimizeSpec{})->phase(), Phase::GeometryRefinement);
}

// ---- mesh correction ------------------------------------------------------------------------------

MeshCorrectionSpec grid2x2() { return {0, 0, 10, 10, {0, 10, 20, 30}, 2, 2, 0.0}; }

TEST(MeshCorrection, ProgressAtEveryStrideThenOne) {
    // With 16 commands the reports come at every second index, 0/16, 2/16 up to 14/16, which makes
    // eight. With 5 they come at every index. The closing 1.00 adds one more in both cases.
    for (const auto& [n, expected] : {std::pair<int, int>{16, 8 + 1}, {5, 5 + 1}}) {
        Ops ops;
        for (int i = 0; i < n; ++i) ops.line_to(i, 0, 0);
        Recorder r;
        ASSERT_EQ(mesh_correction(ops, grid2x2(), r).value(), MeshOutcome::Done);
        // The extra 1 is the single cancellation question, asked once however many commands there
        // are.
        ASSERT_EQ(r.events.size(), static_cast<std::size_t>(1 + expected)) << n;
        EXPECT_EQ(r.events[0], "cancelled?");
        EXPECT_EQ(r.events[2], n == 16 ? "progress 0.12 mesh_correction" : "progress 0.20 mesh_correction");
        EXPECT_EQ(r.events.back(), "progress 1.00 mesh_correction");
    }
}

TEST(MeshCorrection, EmptyOpsReportsNothingAndKeepsItsCache) {
    Ops ops;
    (void)ops.ensure_time_index(1000, 3000, 500);
    Recorder r;
    EXPECT_EQ(mesh_correction(ops, grid2x2(), r).value(), MeshOutcome::Done);
    EXPECT_EQ(r.events, std::vector<std::string>{"cancelled?"});
    // With no command to change, the time index built above stays valid. A run that does change
    // commands marks it dirty.
    EXPECT_FALSE(ops.lock_time_cache()->dirty.load());
}

TEST(MeshCorrection, CancelledAtItsQuestionLeavesTheOpsAndSharersUnchanged) {
    Ops ops;
    ops.move_to(5, 5, 0);
    const Ops before = ops;
    Recorder r;
    r.cancel_at = 0;
    EXPECT_EQ(mesh_correction(ops, grid2x2(), r).value(), MeshOutcome::Cancelled);
    EXPECT_EQ(ops.commands()[0].end.z, 0.0);
    // Through the transformer, the context records it.
    TransformContext c{ops, r};
    // The recorder's counter is not reset, so its next question has index 1.
    r.cancel_at = 1;
    grid2x2().apply(c);
    EXPECT_TRUE(c.cancelled);
    // A successful run copies a shared list first.
    Recorder quiet;
    EXPECT_EQ(mesh_correction(ops, grid2x2(), quiet).value(), MeshOutcome::Done);
    // Inside this grid the height works out as x + 2y, so (5, 5) gives 15, the mean of the four
    // corners 0, 10, 20 and 30.
    EXPECT_EQ(ops.commands()[0].end.z, 15.0);
    EXPECT_EQ(before.commands()[0].end.z, 0.0);
}

TEST(MeshCorrection, CorrectsControlPointsAtTheirOwnPositionsAndSkipsNonFiniteEnds) {
    Ops ops;
    ops.move_to(0, 0, 1);
    ops.bezier_to({10, 0, 0}, {0, 10, 0}, {10, 10, 0});
    ops.quadratic_bezier_to({5, 5, 0}, {0, 0, 0});
    ops.arc_to(10, 0, 5, 0, true, 0);
    ops.line_to(std::nan(""), 5, 0);
    ops.set_power(0.5);
    ops.move_to(100, 100, 0);
    MeshCorrectionSpec spec = grid2x2();
    // The offset is added on top of the grid height and the command's own Z: the first move ends
    // at 1 + 0 + 1 = 2.
    spec.z_offset = 1.0;
    callbacks::NoCallbacks none;
    ASSERT_TRUE(mesh_correction(ops, spec, none));
    const auto c = ops.commands();
    EXPECT_EQ(c[0].end.z, 2.0);
    const auto& b = *std::get<BezierTo>(c[1].category).data;
    // Each control point is looked up at its own x and y: (10, 0) gives 10 + 1 and (0, 10) gives
    // 20 + 1. Using the end point's height for all three would bend the curve wrongly.
    EXPECT_EQ(b.control1.z, 11.0);
    EXPECT_EQ(b.control2.z, 21.0);
    EXPECT_EQ(c[1].end.z, 31.0);
    EXPECT_EQ(std::get<QuadraticBezierTo>(c[2].category).control.z, 16.0);
    const auto& arc = *std::get<ArcTo>(c[3].category).data;
    EXPECT_EQ(c[3].end.z, 11.0);
    // The arc's centre offset and direction must survive, since only Z is corrected.
    EXPECT_EQ(arc.i, 5.0);
    EXPECT_TRUE(arc.clockwise);
    // A NaN coordinate has no place in the grid, so this end keeps its Z and does not even receive
    // the offset.
    EXPECT_EQ(c[4].end.z, 0.0);
    // (100, 100) lies outside the grid and gets the height of the nearest corner, 30, plus the
    // offset.
    EXPECT_EQ(c[6].end.z, 31.0);
    // The ops keep the last move position apart from the command list, so it has to be corrected
    // along with it.
    EXPECT_EQ(ops.last_move_to().z, 31.0);
    EXPECT_TRUE(ops.lock_time_cache()->dirty.load());
}

TEST(MeshCorrection, InvalidGridChangesNothingThroughTheTransformer) {
    Ops ops;
    ops.line_to(1, 1, 0);
    MeshCorrectionSpec bad = grid2x2();
    bad.dx = 0;
    Recorder r;
    TransformContext c{ops, r};
    bad.apply(c);
    EXPECT_FALSE(c.cancelled);
    // A zero spacing is rejected before the cancellation question, and the transformer does not
    // turn that rejection into a cancellation.
    EXPECT_TRUE(r.events.empty());
    EXPECT_EQ(ops.commands()[0].end.z, 0.0);
}

// ---- pass linking -------------------------------------------------------------------------------

TEST(LinkPasses, EntryAndExitPoints) {
    Ops state_only;
    state_only.set_power(1);
    // State commands such as set_power have no position, so a pass made only of them has no entry
    // point.
    EXPECT_FALSE(find_pass_entry(state_only));
    EXPECT_FALSE(find_pass_exit(Ops{}));
    Ops p;
    p.set_power(1);
    p.line_to(3, 4, 0);
    p.move_to(7, 8, 9);
    p.line_to(1, 1, 1);
    p.set_power(0);
    // The move's end is preferred even though a line comes before it. The exit is the last end
    // point, found by passing over the trailing set_power.
    EXPECT_EQ(*find_pass_entry(p), (Point3{7, 8, 9}));
    EXPECT_EQ(*find_pass_exit(p), (Point3{1, 1, 1}));
    Ops cut_only;
    cut_only.line_to(3, 4, 0);
    // Without any move, the entry falls back to the end of the first line.
    EXPECT_EQ(*find_pass_entry(cut_only), (Point3{3, 4, 0}));
}

}  // namespace

}  // namespace test_ops_transform
