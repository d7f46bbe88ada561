/*
 * Tests Ops as a list of commands that copies share until one of them changes, together with the
 * time index cached beside it. Editing an Ops may do two separate things, make its list exclusive
 * and mark the cache dirty, and the container tests pin which calls do which. The time tests
 * follow the cache from ensure_time_index through reuse, rebuilding and copying, and check the
 * duration of single commands. The last tests use long lists to exercise growth, bulk appending
 * and destruction, comparing them with one call per point or with use counts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <limits>
#include <string>
#include <new>
#include <thread>
#include <vector>

#include "ops/callbacks.hpp"
#include "ops/container/ops.hpp"
#include "ops/container/time.hpp"

namespace test_ops_container {

namespace {

using namespace kelvane::ops;
namespace time_model = kelvane::ops::container::time;

// Reads the mark without rebuilding anything. The handle from lock_time_cache is a temporary that
// ends with this statement, so the helper holds nothing when it returns.
bool dirty(const Ops& ops) { return ops.lock_time_cache()->dirty.load(); }

Ops two_lines() {
    Ops ops;
    ops.move_to(0, 0, 0);
    ops.line_to(10, 0, 0);
    ops.line_to(10, 10, 0);
    return ops;
}

TEST(OpsCallbacks, NoCallbacksNeverCancels) {
    const callbacks::NoCallbacks none;
    const callbacks::Callbacks& cb = none;
    EXPECT_FALSE(cb.is_cancelled());
    // Progress values of 0, 0.5 and 1, a 65536-byte chunk and an empty one are all accepted, and
    // none of them may turn into a cancellation.
    for (int i = 0; i < 3; ++i) cb.report_progress(i / 2.0, "step");
    cb.emit_chunk({std::string(1 << 16, 'x'), 1, 2});
    cb.emit_chunk({});
    EXPECT_FALSE(cb.is_cancelled());
}

TEST(OpsContainer, CopiesShareTheListUntilOneChanges) {
    Ops a = two_lines();
    Ops b = a;
    EXPECT_TRUE(a.shares_commands_with(b));
    // The address of the list shows who copied: the append must give b a new list and leave a's
    // where it was, so pointers into a stay valid.
    const OpNode* a_items = a.commands().data();
    b.line_to(0, 10, 0);
    EXPECT_FALSE(a.shares_commands_with(b));
    EXPECT_EQ(a.commands().data(), a_items);  // the holder that did not change keeps its list
    EXPECT_EQ(a.size(), 3u);
    EXPECT_EQ(b.size(), 4u);
}

TEST(OpsContainer, CopiesOnOtherThreadsStayIndependent) {
    const Ops base = two_lines();
    std::vector<Ops> copies(4, base);
    std::vector<std::thread> threads;
    for (auto& c : copies)
        threads.emplace_back([&c] {
            // The four copies start on the same list as base, so the first append on each thread
            // detaches from it while the others may be doing the same. The share count has to
            // stand that, and each copy ends at 3 + 1000 commands.
            for (int i = 0; i < 1000; ++i) c.line_to(i, i, 0);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(base.size(), 3u);
    for (const auto& c : copies) EXPECT_EQ(c.size(), 1003u);
}

TEST(OpsContainer, RefusedSectionMarkerStillMakesTheListExclusive) {
    Ops a = two_lines();
    // Building the index before copying gives both lists a clean cache, so a dirty mark seen later
    // on b must come from b's own calls.
    a.ensure_time_index(1000, 3000, 1000);
    Ops b = a;
    const kelvane::Status s = b.ops_section_start(SectionType::RASTER_FILL, "wp", std::nullopt);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "invalid command: RasterFill section without raster_mode is invalid");
    EXPECT_FALSE(a.shares_commands_with(b));
    EXPECT_EQ(b.size(), 3u);
    // The refused call has split the list but added nothing, so the cached times still fit and the
    // mark stays clear. The accepted marker below sets it.
    EXPECT_FALSE(dirty(b));
    ASSERT_TRUE(b.ops_section_start(SectionType::VECTOR_OUTLINE, "", std::nullopt));
    const auto& m = std::get<Marker>(b[3].category);
    // An empty workpiece name is kept as a text of length zero, not turned into a null one.
    EXPECT_TRUE(m.text && m.text.view().empty());
    EXPECT_TRUE(dirty(b));
}

TEST(OpsContainer, ExtendWithNothingTouchesNothing) {
    Ops a = two_lines();
    const Ops b = a;
    a.ensure_time_index(1000, 3000, 1000);
    a.extend(Ops{});
    EXPECT_TRUE(a.shares_commands_with(b));
    EXPECT_FALSE(dirty(a));
    // Here the source is the very list being grown, so the append has to take the original three
    // commands once and stop, giving 6. The earlier copy b keeps its 3.
    a.extend(a);
    EXPECT_EQ(a.size(), 6u);
    EXPECT_EQ(b.size(), 3u);
}

TEST(OpsContainer, SetPowerLeavesTheMarkOtherBuildersSetIt) {
    Ops ops = two_lines();
    ops.ensure_time_index(1000, 3000, 1000);
    // set_power adds a command without setting the mark. The index is then one entry short, and
    // the length check in ensure_time_index has to notice that.
    ops.set_power(0.5);
    ops.apply_state(State{});
    EXPECT_FALSE(dirty(ops));
    State s;
    s.coolant = CoolantMode::FLOOD;
    ops.apply_state(s);
    EXPECT_TRUE(dirty(ops));
    // Rebuilding clears the mark that the coolant change set, so the calls below are checked from
    // a clean start.
    ops.ensure_time_index(1000, 3000, 1000);
    ops.set_last_move_to({1, 2, 3});
    ops.preload_state();
    ops.set_state_on_moving(State{});
    ASSERT_TRUE(ops.set_extra_axes(1, std::vector<AxisValue>{{Axis::A, 1.0}}));
    EXPECT_FALSE(dirty(ops));
}

TEST(OpsContainer, OutOfRangeIndicesTouchNothing) {
    Ops a = two_lines();
    const Ops b = a;
    // The list has indices 0 to 2, so 3 is the first one refused. The check has to come before the
    // list is made exclusive, or these failed calls would cost a full copy and end the sharing.
    EXPECT_FALSE(a.copy_command_from(b, 3));
    EXPECT_FALSE(a.transfer_command_from(b, 99));
    EXPECT_FALSE(a.set_state_at(3, State{}));
    EXPECT_FALSE(a.set_extra_axes(3, {}));
    EXPECT_TRUE(a.shares_commands_with(b));
    EXPECT_TRUE(a.copy_command_from(a, 1));  // the receiver as its own source
    EXPECT_EQ(a.size(), 4u);
    EXPECT_EQ(a[3], b[1]);
}

TEST(OpsContainer, RepetitionOverflowThrowsBeforeCopying) {
    const Ops ops = two_lines();
    // Three times this count no longer fits in size_t. With 2^60 the count itself fits, but the
    // bytes for that many commands do not, so both products have to be checked before memory is
    // requested.
    EXPECT_THROW(ops * (std::numeric_limits<std::size_t>::max() / 2), std::bad_alloc);
    EXPECT_THROW(ops * (std::size_t{1} << 60), std::bad_alloc);
    EXPECT_EQ((ops * 0).size(), 0u);
    EXPECT_EQ((ops * 3).size(), 9u);
    // Index 3 is the first command of the second repetition, so the copies follow each other in
    // order.
    EXPECT_EQ((ops * 3)[3], ops[0]);
}

TEST(OpsContainer, CapPowerCopiesSharedScanBytesOnly) {
    Ops a;
    const std::uint8_t bytes[] = {10, 200, 255};
    a.scan_to(1, 0, 0, PowerValues::copy_of(bytes));
    a.scan_to(2, 0, 0, PowerValues::copy_of(std::vector<std::uint8_t>{1, 2}));
    const Ops b = a;
    // This handle keeps the second scan's bytes alive for comparison: if the cap copied them
    // needlessly, the list would end up holding another buffer.
    const auto low = std::get<ScanTo>(a[1].category).power_values;
    a.cap_power(0.5);
    // The cap becomes a byte as 0.5 * 255 = 127.5, rounded to 128, and 200 is lowered to it. The
    // write goes to a copy of the bytes, so b still reads 200.
    EXPECT_EQ(std::get<ScanTo>(a[0].category).power_values.span()[1], 128);
    EXPECT_EQ(std::get<ScanTo>(b[0].category).power_values.span()[1], 200);
    // Bytes already under the cap stay shared.
    EXPECT_TRUE(std::get<ScanTo>(a[1].category).power_values.shares_with(low));
}

TEST(OpsTime, IndexIsRebuiltOncePerChangeOrParameterSet) {
    Ops ops = two_lines();
    // The address of the index shows whether it was rebuilt: the same pointer means the cached one
    // was returned, a different one means new parameters forced a rebuild.
    const double* first = ops.ensure_time_index(1000, 3000, 1000)->index.data();
    EXPECT_EQ(ops.ensure_time_index(1000, 3000, 1000)->index.data(), first);
    const double* other = ops.ensure_time_index(600, 3000, 1000)->index.data();
    EXPECT_NE(other, first);
    EXPECT_EQ(ops.ensure_time_index(600, 3000, 1000)->index.data(), other);
    const double nan = std::nan("");
    const double* a = ops.ensure_time_index(nan, 3000, 1000)->index.data();
    EXPECT_NE(ops.ensure_time_index(nan, 3000, 1000)->index.data(), a);  // NaN never matches
    ops.ensure_time_index(600, 3000, 1000);
    ops.set_power(1.0);  // not marked: the length check rebuilds
    EXPECT_EQ(ops.ensure_time_index(600, 3000, 1000)->index.size(), 4u);
    ops.invalidate_time_cache();
    EXPECT_TRUE(dirty(ops));
    // Invalidating sets the mark but keeps the parameters of the last build, so the stored feed
    // rate is still 600.
    EXPECT_EQ(ops.lock_time_cache()->params->default_feed_rate, 600);
}

TEST(OpsTime, CopiesCarryTheCacheAndSharedWrappersStartFresh) {
    Ops ops = two_lines();
    ops.ensure_time_index(1000, 3000, 1000);
    const Ops copy = ops;
    EXPECT_FALSE(dirty(copy));
    // The copy even holds the same index buffer, so asking it for times with the same parameters
    // needs no new calculation. Ops::sharing takes over the commands alone and starts dirty, with
    // no parameters.
    EXPECT_EQ(copy.lock_time_cache()->index.data(), ops.lock_time_cache()->index.data());
    const Ops fresh = Ops::sharing(ops);
    EXPECT_TRUE(fresh.shares_commands_with(ops));
    EXPECT_TRUE(dirty(fresh));
    EXPECT_FALSE(fresh.lock_time_cache()->params);
}

TEST(OpsTime, CommandDurationCarriesTheMotionState) {
    Point3 pos;
    double feed = 1000, rapid = 3000;
    const OpNode move = OpNode::move_to({10, 0, 5});
    // Rates are per minute and only X and Y count as distance: 3000 is 50 per second. At an
    // acceleration of 1000, speeding up and slowing down take 0.05 s and 1.25 units each, and the
    // remaining 7.5 units take 0.15 s, so the sum is 0.25 s. The 5 units in Z add nothing.
    EXPECT_DOUBLE_EQ(time_model::command_duration(move, pos, feed, rapid, 1000), 0.25);
    EXPECT_EQ(pos, (Point3{10, 0, 5}));
    const OpNode rate = OpNode::state_command(StateCommand::set_feed_rate(600));
    EXPECT_EQ(time_model::command_duration(rate, pos, feed, rapid, 1000), 0.0);
    // The rate command takes no time itself but writes the new feed through the reference, so the
    // caller has to pass the same variables from one command to the next.
    EXPECT_EQ(feed, 600);
    const OpNode z_only = OpNode::line_to({10, 0, -3});
    // A move in Z alone lasts 0 s, yet the position has to follow it, or the next command would
    // start from the wrong height.
    EXPECT_EQ(time_model::command_duration(z_only, pos, feed, rapid, 0), 0.0);
    EXPECT_EQ(pos.z, -3);
    const OpNode dwell = OpNode::state_command(StateCommand::dwell(1500));
    EXPECT_EQ(time_model::command_duration(dwell, pos, feed, rapid, 0), 1.5);
    const OpNode marker = OpNode::marker(Marker::of(MarkerKind::JobEnd));
    EXPECT_EQ(time_model::command_duration(marker, pos, feed, rapid, 0), 0.0);
    EXPECT_EQ(pos, (Point3{10, 0, -3}));
}

TEST(OpsTime, CumulativeIndexEndsAtTheEstimate) {
    Ops ops = two_lines();
    ops.arc_to(0, 10, -5, 0, false, 0);
    ops.bezier_to({0, 5, 0}, {5, 5, 0}, {5, 0, 0});
    ops.dwell(100);
    const auto index = time_model::compute_cumulative_time_index(ops, 1000, 3000, 1000);
    ASSERT_EQ(index.size(), ops.size());
    // An entry includes the duration of its own command, so the last one is the whole job's time.
    EXPECT_EQ(index.back(), ops.estimate_time(1000, 3000, 1000));
    // A time equal to a command's end selects that command. NaN gives index 0, and a command index
    // past the end gives the total.
    EXPECT_EQ(ops.find_index_at_time(index[2], 1000, 3000, 1000), 2u);
    EXPECT_EQ(ops.find_index_at_time(std::nan(""), 1000, 3000, 1000), 0u);
    EXPECT_EQ(ops.get_cumulative_time_at(100, 1000, 3000, 1000), index.back());
}

}  // namespace

namespace {

TEST(OpsContainer, GrowthRelocatesCommandsWithTheirPayloads) {
    // Past the size at which the list moves to a mapping of its own, and then grown by remapping.
    Ops ops;
    State s;
    s.active_head_uid = "head";
    constexpr int n = 200000;
    for (int i = 0; i < n; ++i) {
        // Each arc gets its own axis list and a direction that depends on i, so an arc whose
        // payload was lost or swapped while the list grew is found by the checks below.
        ops.arc_to(i, 0, 1, 0, i % 2 == 0, 0, make_extra_axes(std::vector<AxisValue>{{Axis::A, double(i)}}));
        if (i % 1000 == 0) ops.set_head("h" + std::to_string(i));
    }
    ops.preload_state();
    const Ops copy = ops;
    // The copy still shares the list, so this append has to duplicate more than 200000 commands
    // before it adds one. The loop below compares the two lists command by command.
    ops.line_to(0, 0, 0);
    ASSERT_EQ(copy.size(), ops.size() - 1);
    for (std::size_t i = 0; i < copy.size(); ++i) ASSERT_EQ(copy[i], ops[i]) << i;
    std::size_t arcs = 0;
    for (const OpNode& c : copy.commands()) {
        if (c.tag() != OpTag::ArcTo) continue;
        const auto& arc = *std::get<ArcTo>(c.category).data;
        EXPECT_EQ(arc.clockwise, arcs % 2 == 0);
        EXPECT_EQ(c.extra_axes[0].value, double(arcs));
        ASSERT_TRUE(c.state);
        EXPECT_EQ(c.state->active_head_uid.has_value(), arcs > 0);  // the first head follows the first arc
        ++arcs;
    }
    EXPECT_EQ(arcs, std::size_t(n));
    ops.clear();
    EXPECT_EQ(ops.size(), 0u);
    // The cleared list is filled again from the copy, which must not have lost its commands when
    // ops was cleared.
    ops.extend(copy);
    EXPECT_EQ(ops.size(), copy.size());
}

}  // namespace

namespace {

// The commands one move_to/line_to call per point makes.
Ops polyline_by_calls(Ops base, std::span<const Point3> points, bool move_first) {
    // The base is taken by value, so these appends split it from the caller's list. Only the first
    // point can become a move; an empty run returns the base unchanged.
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i == 0 && move_first) base.move_to(points[i].x, points[i].y, points[i].z);
        else base.line_to(points[i].x, points[i].y, points[i].z);
    }
    return base;
}

}  // namespace

// The one-run polyline equals the calls per point: no points, one, runs across the chunk edges of the
// parallel path, after existing commands and on a list another Ops still shares (which keeps its own).
TEST(OpsContainer, AppendPolylineEqualsOneCallPerPoint) {
    Ops shared;
    shared.set_power(0.5);
    shared.move_to(-1, -2, -3);
    shared.line_to(4, 5, 6);
    // 65536 is exactly two runs of 32768, and 3 * 32768 + 7 leaves a short run of seven at the
    // end.
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{65536},
                                std::size_t{3 * 32768 + 7}})
        for (const bool move_first : {false, true})
            for (const bool after_existing : {false, true}) {
                std::vector<Point3> points;
                // The coordinates depend on i, so a point written to the wrong place shows up as a
                // difference.
                for (std::size_t i = 0; i < n; ++i)
                    points.push_back({std::sin(0.001 * i) * 50, i * 0.25 - 3, -1e-3 * static_cast<double>(i % 97)});
                const Ops base = after_existing ? shared : Ops{};
                Ops bulk = base;
                bulk.append_polyline(points, move_first);
                const Ops calls = polyline_by_calls(base, points, move_first);
                ASSERT_EQ(bulk.size(), calls.size()) << n << move_first;
                EXPECT_TRUE(std::equal(bulk.commands().begin(), bulk.commands().end(), calls.commands().begin()))
                    << n << " " << move_first << " " << after_existing;
                // Without a leading move, or with no points, the last move has to stay what it was
                // in the base; with one it becomes the first point.
                EXPECT_EQ(bulk.last_move_to(), calls.last_move_to()) << n << move_first;
                EXPECT_EQ(base.size(), after_existing ? 3u : 0u);
            }
    EXPECT_EQ(shared.size(), 3u);
}

// A long list is destroyed in parallel chunks: every command lets go of what it shares, whatever chunk
// it falls in, on destruction and on clear.
TEST(OpsContainer, DestroyingALongListReleasesEveryCommand) {
    const AxisValue a{Axis::A, 1};
    const ExtraAxes shared = make_extra_axes(std::span(&a, 1));
    for (const std::size_t n : {std::size_t{5}, std::size_t{3 * 32768 + 11}, std::size_t{200000}}) {
        {
            Ops o;
            for (std::size_t i = 0; i < n; ++i) {
                if (i % 3 == 0) o.line_to(1, 2, 3, shared);
                else o.line_to(1, 2, 3);
            }
            // Commands 0, 3, 6 and so on hold the list, which is n / 3 rounded up, plus the one
            // handle in this test. For n = 5 these are commands 0 and 3, so the count is 3.
            EXPECT_EQ(shared.use_count(), 1 + (n + 2) / 3);
        }
        // The list has gone out of scope here. A count above 1 would mean that some command was
        // not destroyed, and a lower one is impossible while this handle lives.
        EXPECT_EQ(shared.use_count(), 1u) << n;
    }
}

}  // namespace test_ops_container
