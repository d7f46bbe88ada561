// The internals behind the cleanup and node-editing methods that Python does not reach: the end-point
// grid's filing, the touched-command lists, arc removal's index shift and the join of two commands.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "geo/algo/cleanup.hpp"
#include "geo/algo/node_edit.hpp"

namespace test_cleanup_node_edit {

namespace {

using kelvane::geo::Command;
using kelvane::geo::Geometry;
using kelvane::geo::Point2;
using kelvane::geo::Point3;
namespace cleanup = kelvane::geo::algo::cleanup;
namespace node_edit = kelvane::geo::algo::node_edit;
using Key = cleanup::EndpointKey;

constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();
constexpr double k_inf = std::numeric_limits<double>::infinity();

std::vector<Key> around(const cleanup::EndpointGrid& g, double x, double y) {
    std::vector<Key> out;
    g.gather(g.cell_of(x, y), out);
    return out;
}

TEST(EndpointGrid, GathersTheBlockInKeyOrderAndRemovesBothEnds) {
    cleanup::EndpointGrid g(1.0);
    EXPECT_TRUE(g.empty());
    g.add(3, 1, 0.5, 0.5);
    g.add(1, 0, 1.5, 0.5);   // the next cell
    g.add(3, 0, -0.5, 0.5);  // the cell before
    g.add(2, 0, 2.5, 0.5);   // two cells away: outside the block of (0.5, 0.5)
    EXPECT_EQ(around(g, 0.5, 0.5), (std::vector<Key>{{1, 0}, {3, 0}, {3, 1}}));
    g.remove_contour(3);
    g.remove_contour(7);  // absent: nothing happens
    EXPECT_EQ(around(g, 0.5, 0.5), (std::vector<Key>{{1, 0}}));
    EXPECT_FALSE(g.empty());  // emptied cells stay
    g.add(1, 0, 2.5, 0.6);    // refiled: leaves its old cell
    EXPECT_EQ(around(g, 0.5, 0.5), std::vector<Key>{});
    EXPECT_EQ(around(g, 2.5, 0.5), (std::vector<Key>{{1, 0}, {2, 0}}));
    EXPECT_EQ(g.position({1, 0}).x, 2.5);
}

TEST(EndpointGrid, CellsSaturateAndNanIsCellZero) {
    cleanup::EndpointGrid g(k_nan);  // cell size 1e-9
    const auto big = g.cell_of(1e300, -1e300);
    EXPECT_EQ(big.x, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(big.y, std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(g.cell_of(k_nan, 0).x, 0);
    g.add(0, 0, 1e300, 0);
    g.add(1, 0, k_inf, 0);
    EXPECT_EQ(around(g, 1e300, 0).size(), 2u);  // the saturated block holds both, without wrapping around
}

TEST(EndpointGrid, NearestIsTheBlockScansChoice) {
    cleanup::EndpointGrid g(2.0);
    g.add(0, 0, 1, 0);
    g.add(0, 1, 0, 1);  // ties with (0, 0) at distance 1: the greater key
    g.add(5, 0, 5, 5);  // outside the block
    g.add(2, 1, k_nan, 0);
    EXPECT_EQ(g.nearest({0, 0}, 2.0), (Key{0, 1}));
    EXPECT_EQ(g.nearest({0, 0}, 0.5), std::nullopt);
    EXPECT_EQ(g.nearest({5, 5}, k_inf), (Key{5, 0}));
    g.remove_contour(0);
    EXPECT_EQ(g.nearest({0, 0}, k_inf), std::nullopt);  // (5, 5) lies beyond the 3 × 3 block of cell 2
}

std::vector<Command> closed_square() {
    Geometry g;
    g.move_to(0, 0, 0).line_to(1, 0, 0).line_to(1, 1, 0).line_to(0, 1, 0).line_to(0, 0, 0);
    g.move_to(5, 5, 0).line_to(6, 5, 0);
    return g.commands;
}

TEST(NodeEdit, TouchedCommandsOfTheSeamAndOfAnOpenEnd) {
    const auto c = closed_square();
    EXPECT_EQ(node_edit::node_commands(c, 0), (std::vector<std::size_t>{0, 1, 4}));
    EXPECT_EQ(node_edit::node_commands(c, 4), (std::vector<std::size_t>{4, 0, 1}));
    EXPECT_EQ(node_edit::node_commands(c, 2), (std::vector<std::size_t>{2, 3}));
    EXPECT_EQ(node_edit::node_commands(c, 6), (std::vector<std::size_t>{6}));
    EXPECT_EQ(node_edit::node_commands(c, 5), (std::vector<std::size_t>{5, 6}));
}

TEST(NodeEdit, ArcRemovalShiftsTheNodeByThePiecesBeforeIt) {
    Geometry g;
    g.move_to(1, 0, 0).arc_to(-1, 0, -1, 0, false, 0).arc_to(1, 0, 1, 0, false, 0).line_to(2, 0, 0);
    const std::size_t touched[] = {1, 2};
    const auto [c, node] = node_edit::without_arcs_at(g.commands, 2, touched);
    ASSERT_EQ(c.size(), 6u);  // two quarter pieces per half turn
    EXPECT_EQ(node, 4u);
    EXPECT_EQ(c[node].end.x, 1.0);
    EXPECT_TRUE(c[node].is_bezier());
    // Nothing touched is an arc: the list and index come back as they are.
    const std::size_t line_only[] = {3};
    EXPECT_EQ(node_edit::without_arcs_at(g.commands, 3, line_only).first, g.commands);
}

TEST(NodeEdit, MergedKeepsTheOuterHandles) {
    std::vector<Command> c{Command::move({0, 0, 0}), Command::line({1, 0, 0}),
                           Command::bezier({3, 0, 0}, {1, 1, 0}, {2, 1, 0}), Command::line({4, 0, 0})};
    EXPECT_EQ(node_edit::merged(c, 1, 2), Command::bezier({3, 0, 0}, {0, 0, 0}, {2, 1, 0}));
    EXPECT_EQ(node_edit::merged(c, 2, 3), Command::bezier({4, 0, 0}, {1, 1, 0}, {4, 0, 0}));
    EXPECT_EQ(node_edit::merged(c, 0, 1), Command::line({1, 0, 0}));
}

TEST(Cleanup, SamplePointsAreTheEndsThenThirtyThreeAlongThePath) {
    std::vector<Command> c{Command::move({0, 0, 0}), Command::line({32, 0, 0})};
    const auto s = cleanup::sample_points(c);
    ASSERT_EQ(s.size(), 35u);
    EXPECT_EQ(s[1], (Point2{32, 0}));
    for (std::size_t i = 0; i < 33; ++i) EXPECT_DOUBLE_EQ(s[2 + i].x, static_cast<double>(i));
    EXPECT_EQ(cleanup::sample_points(std::vector<Command>{Command::move({1, 2, 0})}).size(), 1u);
    EXPECT_TRUE(cleanup::contours_match({}, {}, 0.0));
}

TEST(Cleanup, CloseIfNearNeedsTwoDrawingCommands) {
    std::vector<Command> c{Command::move({0, 0, 0}), Command::line({1, 0, 0})};
    EXPECT_FALSE(cleanup::close_if_near(c, 5.0));
    c.push_back(Command::line({0.1, 0, 3}));
    EXPECT_FALSE(cleanup::close_if_near(c, k_nan));
    EXPECT_TRUE(cleanup::close_if_near(c, 0.1));
    EXPECT_EQ(c.back(), Command::line({0, 0, 0}));
    EXPECT_FALSE(cleanup::close_if_near(c, 1.0));  // now closed
}

}  // namespace

}  // namespace test_cleanup_node_edit
