// Command payloads (state snapshot, arc and Bézier records) are shared between copies and copied on the
// first write: a write through one command never shows in another, equality compares values, and
// copies sharing payloads may be made and destroyed on several threads at once.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "ops/state.hpp"
#include "ops/types.hpp"

#ifndef KELVANE_SHARED_PAYLOAD_NODES_ONLY
#include "geo/matrix.hpp"
#include "ops/container/ops.hpp"
#include "ops/transform/contour_rewrites.hpp"
#include <map>
#include <optional>
#include <tbb/global_control.h>
#endif

namespace test_ops_shared_payload {

namespace {

using namespace kelvane::ops;

State laser_state() {
    State s;
    s.power = 0.5;
    s.feed_rate = 1200;
    s.active_head_uid = "laser";
    return s;
}

OpNode arc_node() {
    OpNode n = OpNode::arc_to({1, 1, 0}, 0.5, -0.5, true);
    n.set_state(laser_state());
    return n;
}

OpNode bezier_node() {
    OpNode n = OpNode::bezier_to({1, 0, 0}, {2, 1, 0}, {3, 0, 0});
    n.set_state(laser_state());
    return n;
}

ArcData& arc_of(OpNode& n) { return *std::get<ArcTo>(n.category).data; }
BezierData& bezier_of(OpNode& n) { return *std::get<BezierTo>(n.category).data; }

struct Mutation {
    const char* name;
    OpNode (*make)();
    std::function<void(OpNode&)> write;
};

TEST(OpsSharedPayload, WriteThroughACopyLeavesTheSourceAlone) {
    const std::vector<Mutation> cases = {
        {"state ->", arc_node, [](OpNode& n) { n.state->power = 1.0; }},
        {"state -> text", arc_node, [](OpNode& n) { n.state->active_head_uid = "other"; }},
        {"state *", arc_node, [](OpNode& n) { *n.state = State{}; }},
        {"state make_unique", arc_node, [](OpNode& n) { n.state.make_unique()->feed_rate.reset(); }},
        {"set_state value", arc_node, [](OpNode& n) { n.set_state(State{}); }},
        {"set_state box", arc_node, [](OpNode& n) { n.set_state(Box<State>(State{})); }},
        {"clear_state", arc_node, [](OpNode& n) { n.clear_state(); }},
        {"arc ->", arc_node, [](OpNode& n) { std::get<ArcTo>(n.category).data->i = 9; }},
        {"arc -> clockwise", arc_node, [](OpNode& n) { std::get<ArcTo>(n.category).data->clockwise = false; }},
        {"arc *", arc_node, [](OpNode& n) { arc_of(n) = ArcData{2, 3, false}; }},
        {"arc reset", arc_node, [](OpNode& n) { std::get<ArcTo>(n.category).data.reset(); }},
        {"bezier ->", bezier_node, [](OpNode& n) { std::get<BezierTo>(n.category).data->control1.x = 7; }},
        {"bezier *", bezier_node, [](OpNode& n) { bezier_of(n).control2 = {0, 0, 9}; }},
        {"bezier make_unique",
         bezier_node, [](OpNode& n) { std::get<BezierTo>(n.category).data.make_unique()->control2.y = -1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const OpNode fresh = c.make();
        OpNode source = c.make();
        OpNode copy = source;
        OpNode second = source;  // a third holder: the write must not reach it either
        EXPECT_TRUE(copy.state.shares_with(source.state));
        c.write(copy);
        EXPECT_EQ(source, fresh);
        EXPECT_EQ(second, fresh);
        EXPECT_NE(copy, fresh);
        // The written copy holds its own payload now: writing the source again does not reach it.
        const OpNode written = copy;
        c.write(source);
        EXPECT_EQ(second, fresh);
        EXPECT_EQ(copy, written);
    }
}

TEST(OpsSharedPayload, SoleHolderWritesInPlace) {
    OpNode n = arc_node();
    const State* before = n.state.get();
    n.state->power = 0.25;
    EXPECT_EQ(n.state.get(), before);
    EXPECT_EQ(n.state.use_count(), 1u);
    {
        const OpNode copy = n;
        EXPECT_EQ(n.state.use_count(), 2u);
    }
    EXPECT_EQ(n.state.use_count(), 1u);
    n.state->power = 0.75;
    EXPECT_EQ(n.state.get(), before);
}

TEST(OpsSharedPayload, EqualityComparesValues) {
    // Separately built payloads with equal values are equal; none equals only none.
    EXPECT_EQ(arc_node(), arc_node());
    EXPECT_EQ(bezier_node(), bezier_node());
    OpNode bare = arc_node();
    bare.clear_state();
    EXPECT_NE(bare, arc_node());
    EXPECT_EQ(Box<ArcData>(), Box<ArcData>());
    EXPECT_NE(Box<ArcData>(ArcData{}), Box<ArcData>());

    // A shared value is still compared: a NaN snapshot is unequal even to a copy sharing it.
    OpNode nan = arc_node();
    nan.state->power = std::numeric_limits<double>::quiet_NaN();
    const OpNode copy = nan;
    ASSERT_TRUE(copy.state.shares_with(nan.state));
    EXPECT_NE(copy, nan);
    Box<ArcData> a(ArcData{std::nan(""), 0, false});
    const Box<ArcData> b = a;
    EXPECT_FALSE(a == b);
}

TEST(OpsSharedPayload, CopiesMadeAndDestroyedOnSeveralThreads) {
    std::vector<OpNode> source;
    for (int i = 0; i < 64; ++i) source.push_back(i % 2 ? arc_node() : bezier_node());
    const std::vector<OpNode> fresh = source;  // shares too; compared against values below
    constexpr int k_threads = 8, k_rounds = 200;
    std::vector<std::thread> pool;
    for (int t = 0; t < k_threads; ++t) {
        pool.emplace_back([&source, t] {
            for (int r = 0; r < k_rounds; ++r) {
                std::vector<OpNode> mine = source;  // shared payloads, counts changed from every thread
                if ((r + t) % 3 == 0) {
                    for (OpNode& n : mine) {
                        n.state->power = t;
                        if (auto* a = std::get_if<ArcTo>(&n.category)) a->data->i = r;
                        if (auto* b = std::get_if<BezierTo>(&n.category)) b->data->control1.x = r;
                    }
                }
                std::vector<OpNode> again = mine;
                mine.clear();
            }
        });
    }
    for (auto& th : pool) th.join();
    for (std::size_t i = 0; i < source.size(); ++i) {
        EXPECT_EQ(source[i], i % 2 ? arc_node() : bezier_node());
        EXPECT_EQ(source[i].state.use_count(), 2u);  // source and fresh
    }
}

// Values that count their destructions, to see when a batch frees the last holder's value.
int g_counted_freed = 0;
struct Counted {
    int v = 0;
    Counted(int x) : v(x) {}
    Counted(const Counted&) = default;
    ~Counted() { ++g_counted_freed; }
};

// Holders made and dropped through a batch: counts are exact once the run ends, whether the run
// ends by settle(), by another value or by the batch's end, across the batch's refill steps.
TEST(OpsSharedPayload, BatchedHoldersCountExactlyWhenTheRunEnds) {
    for (const std::size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 100u, 4095u, 4096u, 4097u, 20000u}) {
        SCOPED_TRACE(n);
        Box<Counted> a(Counted{1}), b(Counted{2});
        std::vector<Box<Counted>> held;
        {
            BoxBatch<Counted> batch;
            for (std::size_t i = 0; i < n; ++i) held.push_back(batch.share(a));
            EXPECT_GE(a.use_count(), n + 1);
            // Another value ends a's run.
            held.push_back(batch.share(b));
            EXPECT_EQ(a.use_count(), n + 1);
            for (std::size_t i = 0; i < n; ++i) EXPECT_TRUE(held[i].shares_with(a));
            EXPECT_TRUE(held.back().shares_with(b));
            EXPECT_TRUE(batch.share(Box<Counted>{}).use_count() == 0);  // none stays none
        }
        EXPECT_EQ(b.use_count(), 2u);
        {
            BoxBatch<Counted> batch;
            for (auto& h : held) batch.drop(h);
            for (const auto& h : held) EXPECT_FALSE(h);
            batch.settle();
            EXPECT_EQ(a.use_count(), 1u);
            EXPECT_EQ(b.use_count(), 1u);
            // Shares and drops of one run give back together.
            Box<Counted> x = batch.share(a), y = batch.share(a);
            batch.drop(x);
        }
        EXPECT_EQ(a.use_count(), 1u);
    }
    // The batch holding the last references frees the value, once.
    g_counted_freed = 0;
    {
        BoxBatch<Counted> batch;
        Box<Counted> only(Counted{3});
        g_counted_freed = 0;
        std::vector<Box<Counted>> copies;
        for (int i = 0; i < 10; ++i) copies.push_back(batch.share(only));
        batch.drop(only);
        for (auto& c : copies) batch.drop(c);
        EXPECT_EQ(g_counted_freed, 0);
        batch.settle();
        EXPECT_EQ(g_counted_freed, 1);
    }
    EXPECT_EQ(g_counted_freed, 1);
}

#ifndef KELVANE_SHARED_PAYLOAD_NODES_ONLY

using kelvane::ops::container::Ops;

// Arcs, curves and lines under two state runs, snapshots preloaded.
Ops sample_ops() {
    Ops o;
    o.set_power(0.5);
    o.set_feed_rate(1000);
    o.move_to(0, 0, 0);
    o.line_to(1, 0, 0);
    o.arc_to(2, 1, 0, 1, true, 0);
    o.set_power(0.8);
    o.bezier_to({2, 2, 0}, {3, 2, 0}, {3, 3, 0});
    o.line_to(4, 3, 0);
    o.preload_state();
    return o;
}

TEST(OpsSharedPayload, PreloadShareOneSnapshotPerRunOfMovingCommands) {
    const Ops o = sample_ops();
    const auto c = o.commands();
    // Commands: power, feed, move, line, arc, power, bezier, line.
    ASSERT_EQ(c.size(), 8u);
    EXPECT_TRUE(c[2].state.shares_with(c[3].state));
    EXPECT_TRUE(c[2].state.shares_with(c[4].state));
    EXPECT_FALSE(c[4].state.shares_with(c[6].state));
    EXPECT_TRUE(c[6].state.shares_with(c[7].state));
    for (std::size_t i : {2u, 3u, 4u, 6u, 7u}) EXPECT_EQ(*c[i].state, o.state_at(i));

    // Writing one command's snapshot leaves its neighbours in the same run alone.
    Ops w = sample_ops();
    w.edit_commands()[3].state->power = 0.1;
    EXPECT_EQ(w[2].state->power, 0.5);
    EXPECT_EQ(w[4].state->power, 0.5);
    EXPECT_EQ(w[3].state->power, 0.1);
}

TEST(OpsSharedPayload, EditingACopiedOpsLeavesTheSourceAlone) {
    kelvane::geo::Matrix4 mirror;
    mirror.x = {-1, 0, 0, 0};
    mirror.w = {5, 1, 0, 1};
    const std::vector<std::pair<const char*, std::function<void(Ops&)>>> cases = {
        {"transform", [&](Ops& o) { o.transform(mirror); }},
        {"translate", [](Ops& o) { o.translate(1, 2, 3); }},
        {"rotate", [](Ops& o) { o.rotate(30, 1, 1); }},
        {"translate_layers", [](Ops& o) { o.translate_layers({1, 1, 0}, {}); }},
        {"set_state_at", [](Ops& o) { ASSERT_TRUE(o.set_state_at(4, State{})); }},
        {"set_state_on_moving", [](Ops& o) { o.set_state_on_moving(State{}); }},
        {"edit state", [](Ops& o) { o.edit_commands()[6].state->feed_rate = 5; }},
        {"edit arc", [](Ops& o) { std::get<ArcTo>(o.edit_commands()[4].category).data->j = -4; }},
        {"edit bezier", [](Ops& o) { std::get<BezierTo>(o.edit_commands()[6].category).data->control2.z = 1; }},
        {"preload after a new state", [](Ops& o) {
             o.edit_commands()[0] = OpNode::state_command(StateCommand::set_power(0.1));
             o.preload_state();
         }},
    };
    const Ops fresh = sample_ops();
    const std::vector<OpNode> expected(fresh.commands().begin(), fresh.commands().end());
    for (const auto& [name, edit] : cases) {
        SCOPED_TRACE(name);
        Ops source = sample_ops();
        Ops copy = source;
        edit(copy);
        EXPECT_FALSE(copy.shares_commands_with(source));
        ASSERT_EQ(source.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(source[i], sample_ops()[i]) << i;
        bool changed = false;
        for (std::size_t i = 0; i < expected.size(); ++i) changed |= !(copy[i] == source[i]);
        EXPECT_TRUE(changed);
    }
}

TEST(OpsSharedPayload, OpsCopiedAndEditedOnSeveralThreads) {
    const Ops source = sample_ops();
    std::vector<std::thread> pool;
    for (int t = 0; t < 8; ++t) {
        pool.emplace_back([&source, t] {
            for (int r = 0; r < 200; ++r) {
                Ops mine = source;
                if ((r + t) % 2) mine.translate(t, r, 0);
                Ops other = mine;
                other.set_state_on_moving(State{});
            }
        });
    }
    for (auto& th : pool) th.join();
    const Ops fresh = sample_ops();
    for (std::size_t i = 0; i < fresh.size(); ++i) EXPECT_EQ(source[i], fresh[i]);
}

// Lists past the size that gets a mapping of its own: freed mappings are reused by the next lists,
// both when a list first outgrows the heap and when a mapped list grows again.
TEST(OpsSharedPayload, LongListsCopiedInChunksKeepEveryCommandAndShare) {
    // Long enough to be copied in parallel chunks, with every kind of command at chunk borders and
    // between them.
    Ops o;
    const std::uint8_t powers[] = {1, 2, 3};
    const AxisValue rotary[] = {{Axis::A, 90.0}};
    for (int i = 0; i < 150000; ++i) {
        switch (i % 9) {
            case 0: o.move_to(i, 0, 0); break;
            case 1: o.arc_to(i, 1, 0.5, -0.5, i % 2 == 0, 0); break;
            case 2: o.bezier_to({1, 0, 0}, {2, 1, 0}, {double(i), 0, 0}); break;
            case 3: o.scan_to(i, 2, 0, PowerValues::copy_of(powers)); break;
            case 4: o.workpiece_start("part " + std::to_string(i)); break;
            case 5: o.set_power(i * 1e-6); break;
            case 6: o.line_to(i, 3, 0, make_extra_axes(rotary)); break;
            default: o.line_to(i, 4, 0); break;
        }
    }
    o.preload_state();
    const std::size_t arc_at = 1;
    const auto arc_refs = [&] { return std::get<ArcTo>(o[arc_at].category).data.use_count(); };
    ASSERT_EQ(arc_refs(), 1u);
    {
        Ops copy = o;
        copy.line_to(-1, -1, 0);  // makes the list its own: every command copied
        ASSERT_EQ(copy.size(), o.size() + 1);
        for (std::size_t i = 0; i < o.size(); ++i) ASSERT_EQ(copy[i], o[i]) << i;
        EXPECT_EQ(arc_refs(), 2u);
        Ops twice;
        twice.extend(copy);
        twice.extend(o);
        ASSERT_EQ(twice.size(), 2 * o.size() + 1);
        for (std::size_t i = 0; i < o.size(); ++i) ASSERT_EQ(twice[copy.size() + i], o[i]) << i;
    }
    EXPECT_EQ(arc_refs(), 1u);
}

TEST(OpsSharedPayload, LargeListsReuseFreedStorageIntact) {
    constexpr int k_count = 200000;  // 14 MB of commands
    const auto build = [](int n, double scale) {
        Ops o;
        o.set_power(0.5);
        for (int i = 0; i < n; ++i) o.line_to(i * scale, -i * scale, 0);
        return o;
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::vector<Ops> freed;
        for (int k = 1; k <= 3; ++k) freed.push_back(build(k_count * k, 1.0));
        freed.clear();
        Ops fresh = build(k_count, 2.0);
        Ops bigger = build(4 * k_count, 3.0);
        Ops copy = fresh;
        copy.translate(1, 0, 0);  // a private copy of the list, built in reused storage
        ASSERT_EQ(fresh.size(), k_count + 1u);
        ASSERT_EQ(bigger.size(), 4u * k_count + 1u);
        for (int i = 0; i < k_count; ++i) {
            ASSERT_EQ(fresh[i + 1].end.x, i * 2.0);
            ASSERT_EQ(copy[i + 1].end.x, i * 2.0 + 1);
            ASSERT_EQ(copy[i + 1].end.y, -i * 2.0);
        }
        for (int i = 0; i < 4 * k_count; ++i) ASSERT_EQ(bigger[i + 1].end.y, -i * 3.0);
        EXPECT_EQ(std::get<StateCommand>(bigger[0].category).value.f64, 0.5);
    }
}


// Long lists of runs sharing snapshots, with snapshots and power bytes also held outside the list: once
// the list is freed (in chunks on the pool, or on one thread) every outside holder is the last again.
TEST(OpsSharedPayload, FreedListsReleaseSharedSnapshotsAndPowersExactly) {
    for (const bool one_thread : {false, true}) {
        SCOPED_TRACE(one_thread);
        std::optional<tbb::global_control> limit;
        if (one_thread) limit.emplace(tbb::global_control::max_allowed_parallelism, 1);
        std::vector<Box<State>> states;
        std::vector<PowerValues> powers;
        {
            Ops o;
            const std::uint8_t bytes[] = {9, 8, 7};
            for (int i = 0; i < 150000; ++i) {
                // Runs of 1 to 7 moving commands between power changes, one scan line in each.
                if (i % 7 == 0 || i % 11 == 0) o.set_power(i * 1e-6);
                else if (i % 13 == 0) o.scan_to(i, 0, 0, PowerValues::copy_of(bytes));
                else if (i % 5 == 0) o.move_to(i, 1, 0);
                else o.line_to(i, 2, 0);
            }
            o.preload_state();
            // Every run's snapshot once, and every scan line's bytes.
            for (std::size_t i = 0; i < o.size(); ++i) {
                if (o[i].state && (states.empty() || !states.back().shares_with(o[i].state)))
                    states.push_back(o[i].state);
                if (const auto* s = std::get_if<ScanTo>(&o[i].category)) powers.push_back(s->power_values);
            }
            ASSERT_GT(states.size(), 1000u);
            ASSERT_GT(powers.size(), 1000u);
            Ops cleared = o;
            cleared.line_to(0, 0, 0);  // a list of its own
            cleared.clear();
        }
        for (const auto& s : states) EXPECT_EQ(s.use_count(), 1u);
        for (const auto& p : powers) EXPECT_EQ(p.use_count(), 1u);
    }
}

// The contour rewrites share snapshots through a batch: in the result every snapshot is held by
// exactly the commands holding it, on lines enough to pass the batch's refill steps.
TEST(OpsSharedPayload, RewritesLeaveSnapshotCountsExact) {
    namespace tf = kelvane::ops::transform;
    const auto raster = [] {
        Ops o;
        (void)o.ops_section_start(SectionType::RASTER_FILL, "w", RasterMode::CONSTANT_POWER);
        const std::uint8_t bytes[] = {1, 2, 3, 4};
        for (int k = 0; k < 9000; ++k) {
            if (k % 3000 == 0) o.set_power(0.1 * (k / 3000 + 1));
            o.move_to(0, k, 0);
            if (k % 2) o.scan_to(10, k, 0, PowerValues::copy_of(bytes));
            else o.line_to(10, k, 0);
        }
        (void)o.ops_section_end(SectionType::RASTER_FILL, RasterMode::CONSTANT_POWER);
        return o;
    };
    const auto outline = [] {
        Ops o;
        o.set_power(0.8);
        (void)o.ops_section_start(SectionType::VECTOR_OUTLINE, "w", std::nullopt);
        for (int k = 0; k < 3000; ++k) {
            o.move_to(0, k, 0);
            o.line_to(1, k, 0);
            o.line_to(1, k + 0.5, 0);
            o.line_to(0, k, 0);
        }
        (void)o.ops_section_end(SectionType::VECTOR_OUTLINE, std::nullopt);
        o.line_to(5, 5, 0);  // outside the section: copied through
        return o;
    };
    const std::vector<std::pair<const char*, std::function<Ops()>>> cases = {
        {"overscan", [&] { Ops o = raster(); tf::apply_overscan(o, {2.0}); return o; }},
        {"lead in and out", [&] { Ops o = outline(); tf::apply_lead_in_out(o, {1.0, 1.0}); return o; }},
        {"drag knife", [&] { Ops o = outline(); tf::apply_drag_knife(o, {0.5, 30.0}); return o; }},
        {"tangential knife", [&] { Ops o = outline(); tf::apply_tangential_knife(o, {10.0, 1.0, 5.0}); return o; }},
    };
    for (const auto& [name, rewrite] : cases) {
        SCOPED_TRACE(name);
        const Ops out = rewrite();
        std::map<const State*, std::size_t> holders;
        for (const OpNode& n : out.commands())
            if (n.state) ++holders[n.state.get()];
        ASSERT_FALSE(holders.empty());
        for (const OpNode& n : out.commands()) {
            if (!n.state) continue;
            ASSERT_EQ(n.state.use_count(), holders[n.state.get()]);
        }
    }
}

#endif

}  // namespace

}  // namespace test_ops_shared_payload
