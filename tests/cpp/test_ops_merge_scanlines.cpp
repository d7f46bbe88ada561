/*
 * Tests the steps that join scan rows lying on one line. A move and the cut after it become a
 * candidate, which is described from its low to its high end whatever the cutting direction.
 * Candidates are gathered in units split at workpieces and sections, then bucketed into rows,
 * where angles on either side of 180° are brought into one frame. The whole merge runs through a
 * spec applied to a context, and a cancelled run must leave the number of commands unchanged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "ops/container/ops.hpp"
#include "ops/transform/merge_scanlines.hpp"

using namespace kelvane::ops;
using namespace kelvane::ops::transform::scanline_merge;
using kelvane::ops::transform::MergeScanlinesSpec;

namespace {

// Row k becomes the move at index 2k and the scan at 2k + 1, the index pair that make_candidate
// takes.
Ops scan_rows(std::initializer_list<std::pair<std::pair<double, double>, std::vector<std::uint8_t>>> rows,
              double y = 0) {
    Ops ops;
    for (const auto& [xs, bytes] : rows) {
        ops.move_to(xs.first, y, 0);
        ops.scan_to(xs.second, y, 0, PowerValues::copy_of(bytes));
    }
    return ops;
}

}  // namespace

TEST(ScanlineMergeCandidate, BackwardScanCountsItsZerosFromTheLowEnd) {
    // Cut from x 6 to x 0: stored bytes run right to left, so the lo end (x 0) holds the last byte.
    Ops ops = scan_rows({{{6, 0}, {0, 9, 8, 7, 0, 0}}}, 2.0);
    const auto c = make_candidate(ops, 0, 1);
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->forward);
    EXPECT_TRUE(c->is_scan);
    EXPECT_EQ(c->lo.x, 0);
    EXPECT_EQ(c->hi.x, 6);
    // Six bytes over a length of 6 cover one unit each. The last two zeros lie at x 0 to 2 and the
    // first one at x 5 to 6, which leaves power from 2 to 5.
    EXPECT_EQ(c->lead_zeros, 2u);
    EXPECT_EQ(c->trail_zeros, 1u);
    EXPECT_DOUBLE_EQ(c->power_lo, 2);
    EXPECT_DOUBLE_EQ(c->power_hi, 5);
    EXPECT_DOUBLE_EQ(c->perp, 2);  // θ folds to 0 for a row cut leftward
    EXPECT_EQ(c->angle_key, 0);
    EXPECT_TRUE(c->power.shares_with(std::get<ScanTo>(ops[1].category).power_values));
}

TEST(ScanlineMergeCandidate, RowsThatAreNoCandidate) {
    Ops ops;
    ops.move_to(0, 0, 0);
    ops.line_to(5, 0, 0);  // no snapshot
    ops.move_to(0, 0, 0);
    ops.scan_to(5, 0, 0, PowerValues::copy_of(std::vector<std::uint8_t>{0, 0}));
    ops.move_to(1, 1, 0);
    // The byte is at full power, so it is the length of 1e-10 that rules this scan out.
    ops.scan_to(1, 1 + 1e-10, 0, PowerValues::copy_of(std::vector<std::uint8_t>{255}));
    ops.move_to(0, 0, 0);
    ops.arc_to(2, 0, 1, 0, false, 0);
    ops.set_power(0.5);
    ops.move_to(0, 0, 0);
    ops.line_to(5, 0, 0);
    ops.preload_state();
    EXPECT_FALSE(make_candidate(ops, 0, 1));
    EXPECT_FALSE(make_candidate(ops, 2, 3));
    EXPECT_FALSE(make_candidate(ops, 4, 5));
    EXPECT_FALSE(make_candidate(ops, 6, 7));
    // The power command sits at index 8, which puts the last move and line at 9 and 10.
    const auto line = make_candidate(ops, 9, 10);
    ASSERT_TRUE(line);
    EXPECT_FALSE(line->is_scan);
    EXPECT_EQ(line->state->power, 0.5);
    EXPECT_DOUBLE_EQ(line->power_hi - line->power_lo, 5);
}

TEST(ScanlineMergeTiming, TrapezoidalMoveTime) {
    // 100 mm/s at 1000 mm/s²: 0.1 s to speed up and 10 mm to speed up and stop again.
    EXPECT_DOUBLE_EQ(move_time(20, 100, 1000), 0.3);
    // The ramps take 10 mm and 0.2 s, and the other 35 mm at full speed take 0.35 s.
    EXPECT_DOUBLE_EQ(move_time(45, 100, 1000), 0.55);
    // 5 mm is too short to reach 100 mm/s, so the speed peaks halfway: each half of 2.5 mm takes
    // sqrt(2 × 2.5 / 1000) s.
    EXPECT_DOUBLE_EQ(move_time(5, 100, 1000), 2 * std::sqrt(5.0 / 1000));
    EXPECT_EQ(move_time(0, 100, 1000), 0);
    EXPECT_EQ(move_time(1, 0, 1000), std::numeric_limits<double>::infinity());
    EXPECT_EQ(move_time(1, 100, 0), std::numeric_limits<double>::infinity());
}

TEST(ScanlineMergeUnits, WorkpieceStartsBeforeASectionChangeBelongToTheLaterUnit) {
    Ops ops;
    for (const auto& [uid, mode] : {std::pair{"a", RasterMode::DITHER}, std::pair{"b", RasterMode::CONSTANT_POWER}}) {
        // Each workpiece adds eight commands, so the second one starts at index 8 and its section
        // at 9.
        ops.workpiece_start(uid);
        ASSERT_TRUE(ops.ops_section_start(SectionType::RASTER_FILL, uid, mode));
        for (double x : {0.0, 11.0}) {
            ops.move_to(x, 0, 0);
            ops.scan_to(x + 10, 0, 0, PowerValues::copy_of(std::vector<std::uint8_t>(10, 255)));
        }
        ASSERT_TRUE(ops.ops_section_end(SectionType::RASTER_FILL, mode));
        ops.workpiece_end(uid);
    }
    ops.preload_state();
    const std::vector<Unit> units = find_units(ops);
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].start, 0u);
    EXPECT_EQ(units[0].end, 8u);  // it ran to the second section's start, index 9
    EXPECT_EQ(units[1].start, 8u);
    EXPECT_EQ(units[1].end, ops.size());
    EXPECT_EQ(units[0].raster_mode, RasterMode::DITHER);
    EXPECT_EQ(units[1].raster_mode, RasterMode::CONSTANT_POWER);
    EXPECT_EQ(units[1].candidates.size(), 2u);
}

TEST(ScanlineMergeRows, AClusterAcross180DegreesIsComparedInOneFrame) {
    const double t = std::tan(0.05 * std::numbers::pi / 180);
    Ops ops;
    ops.move_to(0, 0, 0);
    ops.scan_to(10, 10 * t, 0, PowerValues::copy_of(std::vector<std::uint8_t>(10, 255)));
    ops.move_to(30, -30 * t, 0);  // cut leftward at 179.95°, on a line through the origin
    ops.scan_to(20, -20 * t, 0, PowerValues::copy_of(std::vector<std::uint8_t>{0, 255, 255, 0, 0, 0, 0, 0, 0, 0}));
    std::vector<Candidate> cands{*make_candidate(ops, 0, 1), *make_candidate(ops, 2, 3)};
    EXPECT_EQ(cands[1].angle_key, 1799);
    EXPECT_TRUE(cands[1].forward);
    // The candidates are rewritten in place, which is why cands[1] is checked both before and
    // after this call.
    const auto rows = bucket_rows(cands, 0.05);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (std::vector<std::size_t>{0, 1}));
    // Restated about the axis at −0.05°: lo is now the x 20 end, cut from the hi end.
    EXPECT_FALSE(cands[1].forward);
    EXPECT_NEAR(cands[1].lo.x, 20, 1e-12);
    EXPECT_NEAR(cands[1].perp, 0, 1e-12);
    // Bytes run from x 30 down to x 20, one per unit of x. Seen from x 20, seven zeros come first,
    // then power from about 27 to 29, then one zero.
    EXPECT_EQ(cands[1].lead_zeros, 7u);
    EXPECT_EQ(cands[1].trail_zeros, 1u);
    EXPECT_NEAR(cands[1].power_lo, 27, 1e-4);  // along the tilted axis: 27 / cos 0.05°
    EXPECT_NEAR(cands[1].power_hi, 29, 1e-4);
}

TEST(ScanlineMergeTransformer, ACancelledMergeMarksTheContext) {
    struct CancelAll final : kelvane::ops::callbacks::Callbacks {
        void report_progress(double, std::string_view) const override {}
        bool is_cancelled() const override { return true; }
        void emit_chunk(kelvane::ops::callbacks::ChunkPayload) const override {}
    } cancel;
    Ops ops = scan_rows({{{0, 10}, std::vector<std::uint8_t>(10, 255)}, {{11, 21}, std::vector<std::uint8_t>(10, 255)}});
    const Ops before = ops.copy();
    kelvane::ops::transform::TransformContext context{ops, cancel};
    MergeScanlinesSpec{0, 6000, 12000, 100, 0.05}.apply(context);
    EXPECT_TRUE(context.cancelled);
    EXPECT_EQ(ops.size(), before.size());
    EXPECT_TRUE(ops[1].state);  // the snapshots stay
}
