/*
 * Pins down the data model of a single command: its type codes and names, its category, its
 * payloads, and the state and axis values that go with it. An OpNode gets its CommandType from the
 * variant it holds, and the code tables have to agree with that. Payloads are shared between
 * copies and split off at the first write, which the copy tests prove by comparing addresses and
 * use counts before and after a change. Other tests fix the difference between an empty value and
 * no value, and how state commands write into a State.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ops/axis.hpp"
#include "ops/enums.hpp"
#include "ops/state.hpp"
#include "ops/types.hpp"

namespace test_ops_command_model {

namespace {

using namespace kelvane::ops;

TEST(OpsCommandType, ByteConversionAcceptsExactlyTheTableCodes) {
    int accepted = 0;
    // Trying all 256 bytes proves both directions: an accepted byte keeps its number as the enum
    // value and survives the trip through its name and back, and a refused one names itself in the
    // error. The count of 29 catches a code that is added or dropped unnoticed.
    for (int b = 0; b < 256; ++b) {
        auto r = command_type_from_byte(static_cast<std::uint8_t>(b));
        if (r) {
            ++accepted;
            EXPECT_EQ(static_cast<int>(*r), b);
            EXPECT_EQ(command_type_from_name(name(*r)), *r) << b;
        } else {
            EXPECT_EQ(r.error().message(),
                      "No discriminant in enum `CommandType` matches the value `" + std::to_string(b) + "`");
        }
    }
    EXPECT_EQ(accepted, 29);
    for (int b : {0, 8, 9, 13, 14, 19, 24, 29, 31, 99, 110, 255})
        EXPECT_FALSE(command_type_from_byte(static_cast<std::uint8_t>(b))) << b;
}

TEST(OpsCommandType, FromNameIsExact) {
    EXPECT_EQ(command_type_from_name("MOVE_TO"), CommandType::MOVE_TO);
    EXPECT_EQ(command_type_from_name("SCAN_LINE"), CommandType::SCAN_LINE);
    EXPECT_EQ(command_type_from_name("STATE_BLOCK_END"), CommandType::STATE_BLOCK_END);
    // Parsing neither trims, folds case nor accepts a prefix, and it does not take the mixed-case
    // variant name. The empty text gives nullopt like any other unknown name.
    for (const char* bad : {"move_to", "MOVE_TO ", " MOVE_TO", "", "ScanLine", "MOVE"})
        EXPECT_EQ(command_type_from_name(bad), std::nullopt) << bad;
    EXPECT_EQ(name(CommandType::QUADRATIC_BEZIER_TO), "QUADRATIC_BEZIER_TO");
    EXPECT_EQ(variant_name(CommandType::SCAN_LINE), "ScanLine");
}

TEST(OpsCommandType, Categories) {
    // The expected category is worked out from the code alone: 100 and above is a marker, the six
    // codes listed here move, and the remaining ones are state. A new moving command has to be
    // added to this list, or the loop expects STATE for it.
    const std::vector<int> moving = {1, 2, 3, 4, 6, 7};
    for (CommandType t : k_command_types) {
        const int c = static_cast<int>(t);
        const CommandCategory want = c >= 100 ? CommandCategory::MARKER
                                     : std::find(moving.begin(), moving.end(), c) != moving.end()
                                         ? CommandCategory::MOVING
                                         : CommandCategory::STATE;
        EXPECT_EQ(category(t), want) << c;
    }
    EXPECT_EQ(category(CommandType::DWELL), CommandCategory::STATE);
    EXPECT_EQ(category(CommandType::CUSTOM), CommandCategory::STATE);
    EXPECT_EQ(category(CommandType::OPS_SECTION_START), CommandCategory::MARKER);
}

TEST(OpsSectionAndRaster, NamesAndParsing) {
    EXPECT_EQ(section_type_from_name("VECTOR_OUTLINE"), SectionType::VECTOR_OUTLINE);
    EXPECT_EQ(section_type_from_name("RASTER_FILL"), SectionType::RASTER_FILL);
    // The debug name is for display only: parsing takes the upper-case name and refuses
    // "RasterFill", although debug_name returns exactly that.
    for (const char* bad : {"RasterFill", "raster_fill", "RASTER_FILL ", ""})
        EXPECT_EQ(section_type_from_name(bad), std::nullopt) << bad;
    EXPECT_EQ(debug_name(SectionType::VECTOR_OUTLINE), "VectorOutline");
    EXPECT_EQ(debug_name(SectionType::RASTER_FILL), "RasterFill");
    EXPECT_EQ(debug_name(RasterMode::VARIABLE_POWER), "VariablePower");
    EXPECT_EQ(debug_name(RasterMode::CONSTANT_POWER), "ConstantPower");
    EXPECT_EQ(debug_name(RasterMode::DEPTH_MAP), "DepthMap");
    EXPECT_EQ(debug_name(RasterMode::DITHER), "Dither");
    // Raster mode bytes run from 1 to 4. Zero is left free to mean no mode, which is how a section
    // marker stores a missing one.
    EXPECT_EQ(raster_mode_from_byte(0), std::nullopt);
    EXPECT_EQ(raster_mode_from_byte(4), RasterMode::DITHER);
    EXPECT_EQ(raster_mode_from_byte(5), std::nullopt);
}

TEST(OpsCommand, CommandTypeFollowsTheVariant) {
    EXPECT_EQ(OpNode::move_to({1, 2, 3}).command_type(), CommandType::MOVE_TO);
    EXPECT_EQ(OpNode::arc_to({1, 2, 3}, 1, 0, true).command_type(), CommandType::ARC_TO);
    EXPECT_EQ(OpNode::bezier_to({}, {}, {}).command_type(), CommandType::BEZIER_TO);
    EXPECT_EQ(OpNode::quadratic_bezier_to({}, {}).command_type(), CommandType::QUADRATIC_BEZIER_TO);
    const std::uint8_t p[] = {1, 2};
    EXPECT_EQ(OpNode::scan_to({}, std::span(p)).command_type(), CommandType::SCAN_LINE);
    // Every state kind maps through its table; its category is STATE by tag and by code.
    for (int k = 0; k < k_state_kinds; ++k) {
        StateCommand c;
        // The cast walks the kinds by number, so it relies on StateKind values running without
        // gaps from 0 to k_state_kinds - 1.
        c.kind = static_cast<StateKind>(k);
        OpNode n = OpNode::state_command(c);
        EXPECT_EQ(n.command_category(), CommandCategory::STATE);
        EXPECT_EQ(category(n.command_type()), CommandCategory::STATE) << k;
    }
    EXPECT_EQ(OpNode::state_command(StateCommand::set_power(0.5)).command_type(), CommandType::SET_POWER);
    EXPECT_EQ(OpNode::state_command(StateCommand::dwell(3)).command_type(), CommandType::DWELL);
    EXPECT_EQ(OpNode::state_command(StateCommand::custom(SharedText::of("M7"))).command_type(), CommandType::CUSTOM);
    for (int k = 0; k < k_marker_kinds; ++k) {
        OpNode n = OpNode::marker(Marker::of(static_cast<MarkerKind>(k)));
        // A marker's code is 100 plus its kind, so the order of MarkerKind is part of the code
        // table: moving an enumerator would change the type its markers report.
        EXPECT_EQ(static_cast<int>(n.command_type()), 100 + k);
        EXPECT_EQ(n.command_category(), CommandCategory::MARKER);
    }
    EXPECT_EQ(OpNode::line_to({}).command_category(), CommandCategory::MOVING);
}

// Commands sit side by side in one list, so each added byte is paid per command: 200000 of them
// take 14.4 MB at 72 bytes. A field that grows the record fails here.
TEST(OpsCommand, RecordIsSmall) { EXPECT_EQ(sizeof(OpNode), 72u); }

TEST(OpsCommand, CopySharesBytesTextsAxesAndSnapshot) {
    const std::uint8_t p[] = {0, 128, 255};
    const AxisValue ax[] = {{Axis::A, 90.0}};
    OpNode scan = OpNode::scan_to({1, 0, 0}, std::span(p), make_extra_axes(ax));
    State s;
    s.power = 0.5;
    s.active_head_uid = "laser";
    scan.set_state(s);

    OpNode copy = scan;
    EXPECT_EQ(copy, scan);
    // These references point into the two commands rather than at handles of their own, so they
    // add nothing to the use count. One holder in scan and one in copy make 2.
    const auto& a = std::get<ScanTo>(scan.category).power_values;
    const auto& b = std::get<ScanTo>(copy.category).power_values;
    EXPECT_TRUE(a.shares_with(b));
    EXPECT_EQ(a.use_count(), 2u);
    EXPECT_TRUE(copy.extra_axes.shares_with(scan.extra_axes));
    ASSERT_TRUE(copy.state);
    EXPECT_TRUE(copy.state.shares_with(scan.state));
    // Writing through the copy's handle first gives it a snapshot of its own. Without that split
    // the new power would also show up in scan.
    copy.state->power = 1.0;
    EXPECT_FALSE(copy.state.shares_with(scan.state));
    copy.state->active_head_uid = "other";
    EXPECT_EQ(scan.state->power, 0.5);
    EXPECT_EQ(scan.state->active_head_uid, "laser");

    // Making the copy's powers writable copies them: the first command still sees its bytes.
    auto w = std::get<ScanTo>(copy.category).power_values.make_unique();
    // The write lands in the copy's own buffer. The copy has given up its hold on the shared
    // bytes, so the original's use count falls from 2 to 1.
    w[0] = 77;
    EXPECT_EQ(a[0], 0);
    EXPECT_FALSE(a.shares_with(std::get<ScanTo>(copy.category).power_values));
    EXPECT_EQ(a.use_count(), 1u);

    // Replacing the copy's extra axes leaves the original's list alone.
    copy.set_extra_axes({});
    // Setting an empty list this way leaves the axes null. It also drops the copy's hold on the
    // shared list, which leaves scan as its only holder.
    EXPECT_TRUE(copy.extra_axes.is_null());
    EXPECT_EQ(scan.extra_axes.size(), 1u);
    EXPECT_EQ(scan.extra_axes.use_count(), 1u);
}

TEST(OpsCommand, CopySharesItsArcAndCurveRecordsUntilWritten) {
    OpNode arc = OpNode::arc_to({1, 1, 0}, 0.5, -0.5, true);
    OpNode copy = arc;
    auto& d1 = std::get<ArcTo>(arc.category).data;
    auto& d2 = std::get<ArcTo>(copy.category).data;
    // Calling get() does not split the record, even through a non-const reference, so it can be
    // used to test for sharing. The write through the arrow below is what gives the copy its own
    // record.
    EXPECT_EQ(d1.get(), d2.get());
    d2->i = 9;
    EXPECT_NE(d1.get(), d2.get());
    EXPECT_EQ(d1->i, 0.5);
    EXPECT_NE(copy, arc);

    OpNode bez = OpNode::bezier_to({1, 0, 0}, {2, 0, 0}, {3, 0, 0});
    OpNode bcopy = bez;
    EXPECT_EQ(std::get<BezierTo>(bez.category).data.get(), std::get<BezierTo>(bcopy.category).data.get());
    EXPECT_EQ(bcopy, bez);
    std::get<BezierTo>(bcopy.category).data->control2.x = 5;
    // The write went to the copy's record, so the original still reads 2. Equality compares the
    // contents, and the two commands now differ.
    EXPECT_EQ(std::get<BezierTo>(bez.category).data->control2.x, 2);
    EXPECT_NE(bcopy, bez);
}

TEST(OpsCommand, TextsAreShared) {
    OpNode head = OpNode::state_command(StateCommand::set_head(SharedText::of("h1")));
    OpNode copy = head;
    // Copying a command copies the handle to its text, not the characters. State commands and
    // markers keep their texts in separate variants, so both are checked.
    EXPECT_TRUE(std::get<StateCommand>(copy.category).text.shares_with(std::get<StateCommand>(head.category).text));
    OpNode layer = OpNode::marker(Marker::of(MarkerKind::LayerStart, SharedText::of("L")));
    OpNode lcopy = layer;
    EXPECT_TRUE(std::get<Marker>(lcopy.category).text.shares_with(std::get<Marker>(layer.category).text));
    EXPECT_EQ(std::get<Marker>(lcopy.category).text.view(), "L");
}

TEST(OpsCommand, EmptyExtraAxesAreNotNone) {
    // Passing an empty list makes a list with no entries, while leaving the argument out makes a
    // null handle. Equality tells the two apart, so code must not treat size 0 as proof that no
    // axes were given.
    OpNode a = OpNode::line_to({}, make_extra_axes({}));
    EXPECT_FALSE(a.extra_axes.is_null());
    EXPECT_EQ(a.extra_axes.size(), 0u);
    EXPECT_TRUE(OpNode::line_to({}).extra_axes.is_null());
    EXPECT_NE(a, OpNode::line_to({}));
    // An empty section workpiece UID is a text, not none.
    Marker m = Marker::section_start(SectionType::RASTER_FILL, RasterMode::DITHER, SharedText::of(""));
    EXPECT_FALSE(m.text.is_null());
    EXPECT_EQ(m.raster(), RasterMode::DITHER);
    // A missing raster mode is stored as byte 0, the value raster_mode_from_byte turns back into
    // nullopt.
    EXPECT_EQ(Marker::section_end(SectionType::VECTOR_OUTLINE, std::nullopt).raster_mode, 0);
}

TEST(OpsCommand, StateCommandsSetTheirField) {
    State s;
    StateCommand::set_feed_rate(1200).apply_to(s);
    // Four billion is above 2147483647, the largest signed 32-bit value, so the speed has to pass
    // through the command and the State as an unsigned or wider number.
    StateCommand::set_spindle_rpm(4000000000u).apply_to(s);
    StateCommand::set_coolant(CoolantMode::MIST).apply_to(s);
    StateCommand::set_head(SharedText::of("h")).apply_to(s);
    StateCommand::custom(SharedText::of("M8")).apply_to(s);
    StateCommand::dwell(2.5).apply_to(s);
    EXPECT_EQ(s.feed_rate, 1200);
    EXPECT_EQ(s.spindle_rpm, 4000000000u);
    EXPECT_EQ(s.coolant, CoolantMode::MIST);
    EXPECT_EQ(s.active_head_uid, "h");
    EXPECT_EQ(s.dwell_ms, 2.5);
    // Fields that no command has touched keep their defaults: power is 0 and the rapid rate is
    // absent rather than 0.
    EXPECT_EQ(s.power, 0.0);
    EXPECT_EQ(s.rapid_rate, std::nullopt);
    // Equality includes the kind: the same number as a feed rate and as a rapid rate makes two
    // different commands.
    EXPECT_NE(StateCommand::set_feed_rate(1), StateCommand::set_rapid_rate(1));
    EXPECT_EQ(StateCommand::set_power(0.25), StateCommand::set_power(0.25));
}

TEST(OpsState, AllowRapidChangeComparesTheAuxiliaryTriple) {
    State base;
    State powered;
    powered.power = 1.0;
    powered.power_mode = PowerMode::CONSTANT;
    // Only coolant, air assist and head coolant are compared, so a change of power, power mode or
    // feed rate does not stand in the way.
    EXPECT_TRUE(base.allow_rapid_change(powered));
    State coolant_off;
    coolant_off.coolant = CoolantMode::OFF;
    // A State that never had its coolant set does not count as one with coolant OFF, so this pair
    // is refused.
    EXPECT_FALSE(base.allow_rapid_change(coolant_off));
    State air1, air2;
    air1.air_assist = air2.air_assist = AirAssistMode::ON;
    air2.feed_rate = 10;
    EXPECT_TRUE(air1.allow_rapid_change(air2));
    air2.head_coolant = HeadCoolantMode::OFF;
    EXPECT_FALSE(air1.allow_rapid_change(air2));
}

TEST(OpsAxis, SetOperationsAndLabels) {
    // Seven axes fill the low seven bits, and the complement stays inside them: 127 - 1 = 126 for
    // everything but X. A plain byte complement would also set the eighth bit and give 254.
    EXPECT_EQ((~Axis::X).bits, 126);
    EXPECT_EQ((~Axis{}).bits, 127);
    for (int v = 0; v < 128; ++v) EXPECT_EQ((~~Axis{static_cast<std::uint8_t>(v)}).bits, v);
    EXPECT_EQ((Axis::X | Axis::Y).bits, 3);
    // The label has three forms: a bare letter for one axis, a joined list for several, and the
    // hex value when no axis is set.
    EXPECT_EQ((Axis::X | Axis::Y).label(), "Axis(X | Y)");
    EXPECT_EQ((Axis::X & Axis::Y).label(), "Axis(0x0)");
    EXPECT_EQ((Axis::X ^ (Axis::X | Axis::U)).label(), "U");
    EXPECT_EQ((~Axis{}).label(), "Axis(X | Y | Z | A | B | C | U)");
    std::vector<Axis> singles;
    (Axis::Z | Axis::X).for_each_single([&](Axis a) { singles.push_back(a); });
    // Axes are visited from the lowest bit up, whatever order they were combined in, so Z | X
    // yields X first.
    EXPECT_EQ(singles, (std::vector<Axis>{Axis::X, Axis::Z}));
    EXPECT_EQ(Axis::from_name("B"), Axis::B);
    for (const char* bad : {"x", "XY", "", " X", "W"}) EXPECT_EQ(Axis::from_name(bad), std::nullopt) << bad;
}

TEST(OpsAxis, AssertSingleAxis) {
    EXPECT_TRUE(Axis::U.assert_single_axis());
    auto two = (Axis::X | Axis::Y).assert_single_axis();
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error().message(), "AxisRepr(3) combines multiple axes, expected a single axis");
    auto none = Axis{}.assert_single_axis();
    ASSERT_FALSE(none);
    // An empty set fails the same check as a combined one and gets the same wording; only the
    // number in brackets tells them apart.
    EXPECT_EQ(none.error().message(), "AxisRepr(0) combines multiple axes, expected a single axis");
}

}  // namespace

}  // namespace test_ops_command_model
