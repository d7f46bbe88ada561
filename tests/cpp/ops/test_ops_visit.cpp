/*
 * Checks that in-place edits of a toolpath, per moving command or per layer, reach the right
 * commands and leave the container consistent even when the callback throws midway. Each test
 * starts from the same small two-layer path and compares the x coordinates left afterwards, plus
 * the time estimate or the command count.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ops/container/ops.hpp"

namespace test_ops_visit {

namespace {

using namespace kelvane::ops;

// Eight commands, four of them moving with end x 0, 1, 2, 3; the first and last lie outside both
// layers, so a splice that disturbs its surroundings shows up.
Ops two_layers() {
    Ops o;
    o.move_to(0, 0, 0);
    o.layer_start("a");
    o.line_to(1, 0, 0);
    o.layer_end("a");
    o.layer_start("b");
    o.line_to(2, 0, 0);
    o.layer_end("b");
    o.line_to(3, 0, 0);
    return o;
}

std::vector<double> xs(const Ops& o) {
    std::vector<double> v;
    for (const OpNode& n : o.commands())
        if (n.is_moving()) v.push_back(n.end.x);
    return v;
}

// The cached estimate is what a stale mark shows: the edit must not keep the old figure.
TEST(OpsVisit, EditMovingChangesEveryMovingCommandAndTheEstimateFollows) {
    Ops o = two_layers();
    const double before = o.estimate_time(600, 600, 0);
    o.edit_moving([](OpNode& n) { n.end.x *= 10; });
    EXPECT_EQ(xs(o), (std::vector<double>{0, 10, 20, 30}));
    EXPECT_GT(o.estimate_time(600, 600, 0), before * 5);
}

TEST(OpsVisit, EditMovingCutShortKeepsTheVisitedEditsAndMarksTheCache) {
    Ops o = two_layers();
    // Asked before the edit so that a figure exists to go stale; the last check fails if the throw
    // skips the mark.
    const double before = o.estimate_time(600, 600, 0);
    int seen = 0;
    EXPECT_THROW(o.edit_moving([&](OpNode& n) {
        // Throws before touching the third command, so only x 0 and 1 become 100 and 101.
        if (++seen == 3) throw std::runtime_error("stop");
        n.end.x += 100;
    }),
                 std::runtime_error);
    EXPECT_EQ(xs(o), (std::vector<double>{100, 101, 2, 3}));
    EXPECT_NE(o.estimate_time(600, 600, 0), before);
}

TEST(OpsVisit, ReplaceLayersSplicesEachReplacementInPlace) {
    Ops o = two_layers();
    std::vector<std::string> uids;
    o.replace_layers([&](std::string_view uid, Ops layer) {
        uids.emplace_back(uid);
        // The layer arrives with its start and end markers around the one line.
        EXPECT_EQ(layer.size(), 3u);
        Ops out;
        out.line_to(uid == "a" ? 7 : 8, 0, 0);
        return out;
    });
    EXPECT_EQ(uids, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(xs(o), (std::vector<double>{0, 7, 8, 3}));
    // The replacements carry no markers, so 8 - 2 * 3 + 2 * 1 = 4 commands remain.
    EXPECT_EQ(o.size(), 4u);
}

TEST(OpsVisit, ReplaceLayersCutShortKeepsEarlierReplacementsAndTheRest) {
    Ops o = two_layers();
    EXPECT_THROW(o.replace_layers([](std::string_view uid, Ops) {
        if (uid == "b") throw std::runtime_error("stop");
        Ops out;
        out.line_to(7, 0, 0);
        return out;
    }),
                 std::runtime_error);
    EXPECT_EQ(xs(o), (std::vector<double>{0, 7, 2, 3}));
    // Only "a" shrank from three commands to one: 8 - 3 + 1 = 6, with "b" still whole, markers
    // included.
    EXPECT_EQ(o.size(), 6u);
}

}  // namespace

}  // namespace test_ops_visit
