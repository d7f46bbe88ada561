/*
 * Checks how one node of a command sequence is turned into straight moves, either as a new
 * sequence or appended to one that already exists. Arcs and Béziers become line moves, while a
 * scan becomes a power command and a line move for each run of equal bytes. Two ownership rules
 * run through the checks: the produced moves share the source node's extra-axis list, and the
 * source node may itself live in the output. Nodes that hold only state or a marker must add
 * nothing.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ops/container/ops.hpp"
#include "ops/transform/linearize.hpp"

namespace {

using namespace kelvane::ops;
using transform::linearize_node;
using transform::linearize_node_into;

ExtraAxes two_axes() {
    const std::vector<AxisValue> v{{Axis::A, 1.5}, {Axis::U, -2.0}};
    return make_extra_axes(v);
}

// The appending form keeps what the caller already built and shares the node's extra-axis list with
// every produced move instead of copying it.
TEST(OpsLinearize, IntoAppendsAfterExistingCommandsAndSharesTheAxisList) {
    Ops out;
    out.move_to(1, 2, 3);
    out.set_power(0.25);
    const OpNode arc = OpNode::arc_to({10, 0, 0}, 5, 0, true, two_axes());
    const std::vector<std::uint8_t> bytes{9, 9, 200};
    const OpNode scan = OpNode::scan_to({4, 0, 0}, bytes, two_axes());

    linearize_node_into(out, arc, {0, 0, 0});
    // The arc is a half circle of radius 5, about 15.71 long, so 158 moves come to just under 0.1
    // each.
    const std::size_t after_arc = out.size();
    EXPECT_EQ(after_arc, 2u + 158u);
    linearize_node_into(out, scan, {0, 0, 0});
    // Bytes 9, 9, 200 form two runs, each giving a power command and a line move. Three bytes over
    // a length of 4 take 4/3 each, so the first run ends at x 8/3.
    ASSERT_EQ(out.size(), after_arc + 4);

    EXPECT_EQ(out[0].tag(), OpTag::MoveTo);
    EXPECT_EQ(out.last_move_to(), (Point3{1, 2, 3}));
    for (std::size_t i = 2; i < out.size(); ++i) {
        const OpNode& n = out[i];
        if (n.tag() == OpTag::State) {
            EXPECT_TRUE(n.extra_axes.is_null());
            continue;
        }
        EXPECT_EQ(n.tag(), OpTag::LineTo);
        const OpNode& source = i < after_arc ? arc : scan;
        EXPECT_TRUE(n.extra_axes.shares_with(source.extra_axes)) << i;
    }
    EXPECT_EQ(out[after_arc - 1].end, (Point3{10, 0, 0}));
    EXPECT_EQ(out[after_arc + 1].end, (Point3{8.0 / 3.0, 0, 0}));
    EXPECT_EQ(out[after_arc + 3].end, (Point3{4, 0, 0}));
}

// A node taken from the output itself stays valid while the output grows and moves its buffer.
TEST(OpsLinearize, NodeMayBeACommandOfTheOutput) {
    Ops out;
    std::vector<std::uint8_t> bytes(64);
    for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = k % 2 ? 200 : 10;
    out.scan_to(64, 0, 0, PowerValues::copy_of(bytes), two_axes());
    linearize_node_into(out, out[0], {0, 0, 0});
    // Neighbouring bytes differ, so none join into a run: 64 bytes give 128 commands behind the
    // original scan at index 0.
    ASSERT_EQ(out.size(), 1 + 2 * bytes.size());
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        const OpNode& power = out[1 + 2 * k];
        const OpNode& cut = out[2 + 2 * k];
        ASSERT_EQ(power.tag(), OpTag::State);
        EXPECT_EQ(std::get<StateCommand>(power.category).value.f64, bytes[k] / 255.0);
        ASSERT_EQ(cut.tag(), OpTag::LineTo);
        EXPECT_EQ(cut.end, (Point3{static_cast<double>(k + 1), 0, 0}));
        EXPECT_TRUE(cut.extra_axes.shares_with(out[0].extra_axes));
    }
}

TEST(OpsLinearize, StateAndMarkerCommandsGiveNothing) {
    const OpNode nodes[] = {OpNode::state_command(StateCommand::set_power(0.5)),
                            OpNode::state_command(StateCommand::dwell(3)), OpNode::marker(Marker::of(MarkerKind::JobStart))};
    for (const OpNode& n : nodes) {
        EXPECT_TRUE(linearize_node(n, {1, 2, 3}).empty());
        Ops out;
        out.line_to(1, 1, 1);
        linearize_node_into(out, n, {1, 2, 3});
        EXPECT_EQ(out.size(), 1u);
    }
}

TEST(OpsLinearize, BezierToCarriesTheGivenList) {
    const ExtraAxes extra = two_axes();
    const Ops out = transform::linearize_bezier_to({0, 0, 0}, {0, 4, 0}, {4, 4, 0}, {4, 0, 0}, extra);
    ASSERT_GT(out.size(), 4u);
    EXPECT_LE(out.size(), 1024u);
    for (const OpNode& n : out.commands()) {
        EXPECT_EQ(n.tag(), OpTag::LineTo);
        EXPECT_TRUE(n.extra_axes.shares_with(extra));
    }
    EXPECT_EQ(out[out.size() - 1].end, (Point3{4, 0, 0}));
    // Without extra axes the moves hold a null list.
    const Ops bare = transform::linearize_bezier_to({0, 0, 0}, {0, 4, 0}, {4, 4, 0}, {4, 0, 0}, {});
    EXPECT_TRUE(bare[0].extra_axes.is_null());
}

}  // namespace
