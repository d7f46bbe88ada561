/*
 * Checks three groups of operations on command lists: the small selection helpers, the state
 * synchroniser, and the edits made directly on a list. Selection tests feed literal ranges, points
 * and bytes and compare whole results, so order counts as well as content. The synchroniser tests
 * reuse one StateSync over several calls, because what it emits depends on the values recorded by
 * earlier calls. The edit tests often copy the list first, then check that the copy keeps its old
 * commands while payloads may stay shared.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "geo/matrix.hpp"
#include "ops/container/ops.hpp"
#include "ops/transform/select.hpp"
#include "ops/transform/sync.hpp"

namespace test_ops_edit {

namespace {

using namespace kelvane::ops;
using transform::StateSync;

std::vector<CommandType> types(const Ops& o) {
    std::vector<CommandType> t;
    for (const OpNode& n : o.commands()) t.push_back(n.command_type());
    return t;
}

// ---- selection steps ------------------------------------------------------------------------------

TEST(OpsSelect, RegionFilterKeepsRegionsOfThreePointsOrMoreInOrder) {
    using kelvane::geo::Polygon;
    // Point counts of 3, 2, 0 and 4 lie on both sides of the limit of three, with the short
    // regions between the kept ones so that a change of order would show.
    const Polygon tri{{0, 0}, {1, 0}, {0, 1}}, two{{0, 0}, {1, 1}}, none{},
        square{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const std::vector<Polygon> in{tri, two, none, square};
    EXPECT_EQ(transform::regions_with_area(in), (std::vector<Polygon>{tri, square}));
    const std::vector<Polygon> thin{two, none, {{1, 1}}};
    EXPECT_TRUE(transform::regions_with_area(thin).empty());
}

// For the piece 5 to 10, {4, 6} is clipped to {5, 6}, {8, 11} to {8, 10} and {2, 12} to {5, 10}.
// {3, 5} and {10, 14} only touch an end, so they give nothing, and neither does the tab with a NaN
// start. Results follow the order of the tabs and may overlap each other.
TEST(OpsSelect, TabOverlapsTakeStrictOverlapsClippedToThePiece) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<transform::TabRegion> tabs{{0, 2}, {3, 5}, {4, 6}, {5, 9}, {8, 11}, {2, 12}, {10, 14}, {nan, 7}};
    EXPECT_EQ(transform::tab_overlaps_of_piece(tabs, 5, 10),
              (std::vector<transform::DistanceRange>{{5, 6}, {5, 9}, {8, 10}, {5, 10}}));
}

TEST(OpsSelect, VertexIndicesAreTheMovesAndLinesOfTheRange) {
    Ops o;
    o.move_to(0, 0, 0);
    o.set_power(1);
    o.line_to(1, 0, 0);
    o.line_to(2, 0, 0);
    o.layer_start("x");
    o.scan_to(3, 0, 0, PowerValues::copy_of(std::vector<std::uint8_t>{1}));
    o.move_to(4, 0, 0);
    o.arc_to(5, 0, 1, 0, true, 0);
    o.line_to(6, 0, 0);
    using V = std::vector<std::size_t>;
    // The end index is exclusive: 3 to 3 is empty although command 3 is a line. An end beyond the
    // list, such as 100, stops at the last command. The scan at 5 and the arc at 7 move the head
    // but are not counted as vertices.
    EXPECT_EQ(transform::vertex_indices(o, 0, 9), (V{0, 2, 3, 6, 8}));
    EXPECT_EQ(transform::vertex_indices(o, 1, 4), (V{2, 3}));
    EXPECT_EQ(transform::vertex_indices(o, 3, 3), V{});
    EXPECT_EQ(transform::vertex_indices(o, 7, 100), V{8});
}

TEST(OpsSelect, PoweredStretchReadsRowOrderWithoutLeadAndTrail) {
    using B = std::vector<std::uint8_t>;
    const B p{0, 0, 7, 9, 0};
    B out{1};
    // Skipping 2 leading and 1 trailing byte of five leaves 7 and 9, appended after the 1 already
    // in the output.
    transform::append_powered_stretch(out, p, true, 2, 1);
    EXPECT_EQ(out, (B{1, 7, 9}));
    const B back{0, 0, 7, 9, 0};  // row order 0, 9, 7, 0, 0 when read backward
    B b;
    // Lead and trail count in row order, not storage order: dropping 1 from the front and 2 from
    // the back of 0, 9, 7, 0, 0 leaves 9, 7.
    transform::append_powered_stretch(b, back, false, 1, 2);
    EXPECT_EQ(b, (B{9, 7}));
    B none;
    // Lead plus trail equal to the five bytes, or a lead of 9 beyond them, must append nothing; an
    // unsigned length computed by plain subtraction would wrap in the last case.
    transform::append_powered_stretch(none, p, true, 3, 2);
    transform::append_powered_stretch(none, p, true, 0, 5);
    transform::append_powered_stretch(none, p, true, 9, 0);
    EXPECT_TRUE(none.empty());
}

// ---- StateSync ------------------------------------------------------------------------------------

TEST(OpsStateSync, EmitsInFixedOrderAndNothingTheSecondTime) {
    // Fields are set in a different order from the expected commands, so the order comes from the
    // synchroniser. Dwell and spindle speed are set too, yet produce no command.
    State t;
    t.power = 0.5;
    t.feed_rate = 1000;
    t.pulse_width = 2.0;
    t.coolant = CoolantMode::FLOOD;
    t.active_head_uid = "h1";
    t.dwell_ms = 4.0;
    t.spindle_rpm = 100;
    StateSync sync;
    Ops o;
    sync.sync(o, t, false);
    EXPECT_EQ(types(o), (std::vector<CommandType>{CommandType::SET_POWER, CommandType::SET_FEED_RATE,
                                                   CommandType::SET_PULSE_WIDTH, CommandType::SET_COOLANT,
                                                   CommandType::SET_HEAD}));
    sync.sync(o, t, false);
    EXPECT_EQ(o.size(), 5u);
    t.active_head_uid = "h2";
    t.power = 0.5 + 1e-17;  // within the epsilon
    sync.sync(o, t, false);
    EXPECT_EQ(types(o).back(), CommandType::SET_HEAD);
    EXPECT_EQ(o.size(), 6u);
}

TEST(OpsStateSync, AbsentModeForgetsTheEmittedValue) {
    State flood;
    flood.coolant = CoolantMode::FLOOD;
    StateSync sync;
    Ops o;
    // Passing true leaves power out, so the coolant command is the only one counted.
    sync.sync(o, flood, true);
    ASSERT_EQ(o.size(), 1u);
    sync.sync(o, State{}, true);  // absent: nothing emitted, but the record forgets FLOOD
    EXPECT_EQ(o.size(), 1u);
    EXPECT_FALSE(sync.emitted.coolant);
    sync.sync(o, flood, true);
    EXPECT_EQ(o.size(), 2u);
}

// Unlike an absent coolant mode, an absent feed rate leaves the recorded 500 in place. NaN never
// compares equal, even to itself, so a NaN pulse width looks changed on every call and is sent
// again.
TEST(OpsStateSync, AbsentRatesKeepTheRecordAndNanPulseWidthAlwaysEmits) {
    State t;
    t.feed_rate = 500;
    t.pulse_width = std::numeric_limits<double>::quiet_NaN();
    t.power = 1.0;
    StateSync sync;
    Ops o;
    sync.sync(o, t, true);  // power skipped
    EXPECT_EQ(types(o), (std::vector<CommandType>{CommandType::SET_FEED_RATE, CommandType::SET_PULSE_WIDTH}));
    // Skipping power also leaves its record alone: it stays 0.0 although the target asks for 1.0.
    EXPECT_EQ(sync.emitted.power, 0.0);
    State later;
    later.pulse_width = t.pulse_width;
    sync.sync(o, later, true);
    EXPECT_EQ(types(o).back(), CommandType::SET_PULSE_WIDTH);
    EXPECT_EQ(o.size(), 3u);
    EXPECT_EQ(sync.emitted.feed_rate, 500);
}

// ---- core edits -----------------------------------------------------------------------------------

TEST(OpsEdit, SplitAtRefusesAnUnpairedTypeAsAValue) {
    Ops o;
    o.line_to(1, 0, 0);
    const auto r = o.split_at(CommandType::LAYER_END);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), kelvane::ErrorKind::InvalidCommand);
    EXPECT_EQ(r.error().text(), "split_at: LAYER_END is not a paired start marker");
    // The type is checked even when there is nothing to split, so an empty list still refuses
    // MOVE_TO, while a valid start marker succeeds with an empty result.
    EXPECT_FALSE(Ops{}.split_at(CommandType::MOVE_TO));
    EXPECT_TRUE(Ops{}.split_at(CommandType::WORKPIECE_START)->empty());
}

TEST(OpsEdit, TransformInstallsANewListAndSharesScanBytes) {
    Ops o;
    o.move_to(1, 1, 0);
    o.scan_to(2, 1, 0, PowerValues::copy_of(std::vector<std::uint8_t>{1, 2}));
    // The copy shares the command list until the edit, which is what makes the later check for a
    // new list meaningful.
    const Ops before = o;
    o.translate(1, 0, 0);
    EXPECT_FALSE(o.shares_commands_with(before));
    EXPECT_EQ(before[0].end, (Point3{1, 1, 0}));
    EXPECT_TRUE(std::get<ScanTo>(o[1].category).power_values.shares_with(std::get<ScanTo>(before[1].category).power_values));
    EXPECT_EQ(o.last_move_to(), (Point3{2, 1, 0}));
}

// Offsets are subtracted: 10, 10, 10 with {1, 2, 3} gives 9, 8, 7. The second entry for the same
// layer is ignored; applying it would give 1, 1, 1 or 0, -1, -2.
TEST(OpsEdit, TranslateLayersFirstEntryWinsAndCopiesASharedList) {
    Ops o;
    o.layer_start("a");
    o.line_to(10, 10, 10);
    const Ops before = o;
    const std::vector<std::pair<std::string, Point3>> offsets{{"a", {1, 2, 3}}, {"a", {9, 9, 9}}};
    o.translate_layers({0, 0, 0}, offsets);
    EXPECT_EQ(o[1].end, (Point3{9, 8, 7}));
    EXPECT_EQ(before[1].end, (Point3{10, 10, 10}));
}

TEST(OpsEdit, LinearizersKeepLastMoveToAndSubOpsChecksEveryIndex) {
    Ops o;
    o.move_to(0, 0, 0);
    o.arc_to(2, 0, 1, 0, false, 0);
    // A value that matches no command's end, so recomputing it from the MoveTo at the origin would
    // be noticed.
    o.set_last_move_to({7, 7, 7});
    o.linearize_all();
    EXPECT_EQ(o.last_move_to(), (Point3{7, 7, 7}));
    // The second index is one past the end; one bad index refuses the whole selection, even though
    // index 0 is valid.
    const std::vector<std::size_t> bad{0, o.size()};
    EXPECT_FALSE(o.sub_ops(bad));
    EXPECT_FALSE(o.linearize(o.size(), {}));
    const std::vector<std::size_t> good{1, 0};
    const auto part = o.sub_ops(good);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->size(), 2u);
    // The selection does not inherit the 7, 7, 7 set on its source.
    EXPECT_EQ(part->last_move_to(), (Point3{0, 0, 0}));
}

}  // namespace

}  // namespace test_ops_edit
