#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ops/container/ops.hpp"
#include "ops/transform/linearize.hpp"

namespace test_ops_linearize {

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
    const std::size_t after_arc = out.size();
    EXPECT_EQ(after_arc, 2u + 158u);
    linearize_node_into(out, scan, {0, 0, 0});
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
    const Ops bare = transform::linearize_bezier_to({0, 0, 0}, {0, 4, 0}, {4, 4, 0}, {4, 0, 0}, {});
    EXPECT_TRUE(bare[0].extra_axes.is_null());
}

// ---- whole-sequence linearisers -------------------------------------------------------------------

enum class Pick { All, Arcs, Curves };

bool picked(Pick pick, const OpNode& n) {
    switch (pick) {
        case Pick::All: return true;
        case Pick::Arcs: return n.tag() == OpTag::ArcTo;
        case Pick::Curves: return n.tag() == OpTag::BezierTo || n.tag() == OpTag::QuadraticBezierTo;
    }
    return false;
}

// The plain walk: every command copied or rebuilt into a new sequence, from the first MoveTo's end
// for linearize_all and the origin otherwise.
Ops rebuilt(const Ops& src, Pick pick) {
    Point3 cur{};
    if (pick == Pick::All)
        for (const OpNode& n : src.commands())
            if (n.tag() == OpTag::MoveTo) {
                cur = n.end;
                break;
            }
    Ops out;
    for (const OpNode& n : src.commands()) {
        if (!n.is_moving() || !picked(pick, n)) {
            out.push_command(n);
            if (n.is_moving()) cur = n.end;
            continue;
        }
        const std::size_t before = out.size();
        linearize_node_into(out, n, cur);
        for (std::size_t k = out.size(); k > before; --k)
            if (out[k - 1].is_moving()) {
                cur = out[k - 1].end;
                break;
            }
    }
    return out;
}

void run(Ops& o, Pick pick) {
    switch (pick) {
        case Pick::All: o.linearize_all(); return;
        case Pick::Arcs: o.linearize_arcs(); return;
        case Pick::Curves: o.linearize_curves(); return;
    }
}

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Same commands bit for bit: kind and payload, end-point bit patterns (so -0.0 against 0.0 counts),
// and the very same snapshot and extra-axis handles.
void expect_same_commands(const Ops& got, const Ops& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        const OpNode &a = got[i], &b = want[i];
        EXPECT_TRUE(a.category == b.category) << i;
        EXPECT_EQ(bits(a.end.x), bits(b.end.x)) << i;
        EXPECT_EQ(bits(a.end.y), bits(b.end.y)) << i;
        EXPECT_EQ(bits(a.end.z), bits(b.end.z)) << i;
        EXPECT_TRUE(a.state.shares_with(b.state)) << i;
        EXPECT_TRUE(a.extra_axes.shares_with(b.extra_axes)) << i;
    }
}

const std::vector<AxisValue> k_axes{{Axis::B, 3.0}};

// Travel, cuts with and without extra axes, a negative zero, state commands and markers: nothing any
// of the three linearisers changes.
void lines(Ops& o) {
    o.move_to(-0.0, 1, 0);
    o.set_power(0.5);
    o.layer_start("a");
    o.line_to(3, 1, -0.0, make_extra_axes(k_axes));
    o.line_to(3, 4, 0);
    o.set_feed_rate(1200);
    o.move_to(5, 5, 1);
    o.line_to(6, 5, 1);
    o.layer_end("a");
}

struct Case {
    std::string name;
    std::function<void(Ops&)> build;
    Pick pick;
    bool untouched;
};

std::vector<Case> cases() {
    const auto arc = [](Ops& o) { o.arc_to(2, 0, 1, 0, false, 0, make_extra_axes(k_axes)); };
    const auto cubic = [](Ops& o) { o.bezier_to({1, 2, 0}, {3, 2, 0}, {4, 0, 0}); };
    const auto quadratic = [](Ops& o) { o.quadratic_bezier_to({2, 3, 0}, {4, 0, 0}); };
    const std::vector<std::uint8_t> bytes{0, 0, 255};
    const auto scan = [bytes](Ops& o) { o.scan_to(9, 5, 0, PowerValues::copy_of(bytes)); };
    const auto snapshots = [](Ops& o) {
        lines(o);
        o.preload_state();
    };
    // One snapshot, on the very last command.
    const auto last_snapshot = [](Ops& o) {
        lines(o);
        o.line_to(7, 7, 0);
        o.edit_commands().back().set_state(State{});
    };
    std::vector<Case> out{{"empty", [](Ops&) {}, Pick::All, true}};
    for (Pick p : {Pick::All, Pick::Arcs, Pick::Curves}) out.push_back({"lines", lines, p, true});
    for (Pick p : {Pick::All, Pick::Arcs, Pick::Curves}) {
        // A selected command at the very start (before any MoveTo) or at the very end.
        out.push_back({"arc first", [=](Ops& o) { arc(o); lines(o); }, p, p == Pick::Curves});
        out.push_back({"arc last", [=](Ops& o) { lines(o); arc(o); }, p, p == Pick::Curves});
        out.push_back({"cubic only, last", [=](Ops& o) { lines(o); cubic(o); }, p, p == Pick::Arcs});
        out.push_back({"quadratic only, first", [=](Ops& o) { quadratic(o); lines(o); }, p, p == Pick::Arcs});
        out.push_back({"scan line last", [=](Ops& o) { lines(o); scan(o); }, p, p != Pick::All});
        // linearize_all drops the snapshots of moves and lines; the others keep them.
        out.push_back({"snapshots", snapshots, p, p != Pick::All});
        out.push_back({"snapshot on the last line", last_snapshot, p, p != Pick::All});
    }
    return out;
}

// Every sequence comes out as the plain walk builds it; one the walk would rebuild equal keeps its
// list, shared with the copies made before, and its time index.
TEST(OpsLinearizeWhole, MatchesThePlainWalkAndLeavesUntouchedSequencesShared) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name + " / pick " + std::to_string(static_cast<int>(c.pick)));
        Ops o;
        c.build(o);
        const Ops want = rebuilt(o, c.pick);
        const Ops before = o;
        const std::vector<OpNode> old_nodes(o.commands().begin(), o.commands().end());
        (void)o.ensure_time_index(1000, 3000, 500);
        run(o, c.pick);
        expect_same_commands(o, want);
        // (An empty sequence holds no list to share.)
        EXPECT_EQ(o.shares_commands_with(before), c.untouched && !before.empty());
        EXPECT_EQ(o.lock_time_cache()->dirty.load(), !c.untouched);
        // The copy made before keeps the old commands either way.
        ASSERT_EQ(before.size(), old_nodes.size());
        for (std::size_t i = 0; i < old_nodes.size(); ++i) EXPECT_TRUE(before[i] == old_nodes[i]) << i;
    }
}

}  // namespace

}  // namespace test_ops_linearize
