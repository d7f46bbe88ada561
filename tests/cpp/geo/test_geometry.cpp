// The path container's own rules: extending (itself included), clearing, curve conversion and the
// command indexing every accessor shares.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "geo/geometry.hpp"

namespace test_geometry {

using kelvane::geo::Command;
using kelvane::geo::Geometry;
using kelvane::geo::Point2;
using kelvane::geo::Point3;
using kelvane::geo::Rect;

namespace {

// Five commands in all: the move, three drawn lines, and the line back to (0, 0, 0) that
// close_path appends. The counts and offsets in the tests below rest on this.
Geometry square() {
    Geometry g;
    g.move_to(0, 0, 0).line_to(1, 0, 0).line_to(1, 1, 0).line_to(0, 1, 0).close_path();
    return g;
}

// The centre is given as an offset from the start, so (1, 0) + (-1, 0) puts it at the origin. The
// end equals the start, which makes a whole turn and not an empty arc. Adding the arc also leaves
// uniform_scalable false.
Geometry with_arc() {
    Geometry g;
    g.move_to(1, 0, 0).arc_to(1, 0, -1, 0, false, 0);  // full circle about the origin
    return g;
}

}  // namespace

// The combined flag is the logical and of both, so one path that cannot be scaled uniformly marks
// the result. The four rows cover every pairing.
TEST(GeometryExtend, AppendsAndCombinesTheFlag) {
    struct Case {
        bool a, b, expected;
    } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
    for (const Case& c : cases) {
        Geometry a = square(), b = with_arc();
        // Both flags are set by hand because with_arc alone would give only false for b.
        a.uniform_scalable = c.a;
        b.uniform_scalable = c.b;
        a.extend(b);
        // Five commands of the square and two of the arc path, so b's commands begin at index 5.
        ASSERT_EQ(a.commands.size(), 7u);
        EXPECT_EQ(a.commands[5], b.commands[0]);
        EXPECT_EQ(a.commands[6], b.commands[1]);
        EXPECT_EQ(a.uniform_scalable, c.expected);
        EXPECT_EQ(a.last_move_to, (Point3{0, 0, 0}));  // not the other's move
    }
}

TEST(GeometryExtend, WithItselfAppendsOneCopy) {
    Geometry g = square();
    g.commands.shrink_to_fit();  // the append must reallocate while reading its own commands
    const Geometry before = g;
    g.extend(g);
    ASSERT_EQ(g.commands.size(), 10u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(g.commands[i], before.commands[i]);
        EXPECT_EQ(g.commands[i + 5], before.commands[i]);
    }
    // Extending an empty path with itself must end with nothing appended.
    Geometry empty;
    empty.extend(empty);
    EXPECT_TRUE(empty.empty());
}

TEST(GeometryClear, KeepsLastMoveToAndResetsTheFlag) {
    Geometry g = with_arc();
    g.move_to(3, 4, 5);
    ASSERT_FALSE(g.uniform_scalable);
    g.clear();
    EXPECT_TRUE(g.empty());
    EXPECT_TRUE(g.uniform_scalable);
    EXPECT_EQ(g.last_move_to, (Point3{3, 4, 5}));
    // With no commands left, close_path still draws to last_move_to, which shows that the point
    // kept by clear is in use and not just stored.
    g.close_path();
    ASSERT_EQ(g.commands.size(), 1u);
    EXPECT_EQ(g.commands[0], Command::line({3, 4, 5}));
}

TEST(GeometryUpgradeToScalable, ConvertsArcsAndLeavesAnEmptyPathAlone) {
    Geometry empty;
    // The flag starts false so that an early return shows: the empty path keeps false, while the
    // path of plain lines further down is set to true.
    empty.uniform_scalable = false;
    empty.upgrade_to_scalable();
    EXPECT_TRUE(empty.empty());
    EXPECT_FALSE(empty.uniform_scalable);

    Geometry g = with_arc();
    g.upgrade_to_scalable();
    // The move stays, and the full circle becomes four quarter-turn curves: 1 + 4 = 5.
    ASSERT_EQ(g.commands.size(), 5u);
    EXPECT_TRUE(g.commands[0].is_move());
    for (std::size_t i = 1; i < 5; ++i) EXPECT_TRUE(g.commands[i].is_bezier());
    EXPECT_TRUE(g.uniform_scalable);

    // Without arcs the commands stay and the flag is set anyway.
    Geometry lines = square();
    lines.uniform_scalable = false;
    lines.upgrade_to_scalable();
    EXPECT_EQ(lines.commands, square().commands);
    EXPECT_TRUE(lines.uniform_scalable);
}

TEST(GeometryArcToAsBezier, StartsAtTheCurrentPointAndKeepsTheState) {
    // Before any command the arc starts at last_move_to, not at the origin.
    Geometry g;
    g.last_move_to = {1, 0, 0};
    g.uniform_scalable = false;
    g.arc_to_as_bezier(1, 0, -1, 0, false, 0);
    ASSERT_EQ(g.commands.size(), 4u);
    // Control arm length for a quarter of a unit circle, about 0.5523. The tangent at (1, 0)
    // points straight up, so the first control point is (1, k).
    const double k = 4.0 / 3.0 * std::tan(M_PI / 8);
    EXPECT_NEAR(g.commands[0].control1().x, 1.0, 1e-12);
    EXPECT_NEAR(g.commands[0].control1().y, k, 1e-12);
    EXPECT_NEAR(g.commands[0].end.y, 1.0, 1e-12);
    EXPECT_NEAR(g.commands[3].end.x, 1.0, 1e-12);
    EXPECT_FALSE(g.uniform_scalable);
    EXPECT_EQ(g.last_move_to, (Point3{1, 0, 0}));

    // After a command it starts at that command's end; a zero sweep adds nothing.
    Geometry h;
    h.move_to(5, 5, 0).line_to(2, 0, 0).arc_to_as_bezier(2, 0, -1, 0, true, 0);
    // The move, the line and four quarter curves.
    EXPECT_EQ(h.commands.size(), 6u);
    EXPECT_NEAR(h.commands[2].control1().x, 2.0, 1e-12);  // leaves (2, 0), not last_move_to (5, 5)
    Geometry none;
    // A zero centre offset gives radius 0, so no curve is added although the end (2, 0) differs
    // from the start.
    none.move_to(1, 0, 0).arc_to_as_bezier(2, 0, 0, 0, true, 0);  // start on the centre
    EXPECT_EQ(none.commands.size(), 1u);
}

TEST(GeometryLinearize, FlattensAndKeepsTheFlag) {
    Geometry g = with_arc();
    g.linearize(0.1);
    EXPECT_GT(g.commands.size(), 2u);
    for (std::size_t i = 1; i < g.commands.size(); ++i) EXPECT_EQ(g.commands[i].kind, Command::Kind::Line);
    // The flag stays false even though only lines remain after the move, unlike
    // upgrade_to_scalable, which sets it.
    EXPECT_FALSE(g.uniform_scalable);
    Geometry empty;
    EXPECT_TRUE(empty.linearize(0.1).empty());
}

TEST(GeometryIndexing, NegativeAndPastTheEndNameNoCommand) {
    const Geometry g = square();
    const std::int64_t n = static_cast<std::int64_t>(g.commands.size());
    // An index of -1 does not count back from the end. The extreme values catch arithmetic or
    // narrowing that would wrap into the valid range 0 to 4.
    for (std::int64_t i : {std::int64_t{-1}, n, n + 1, std::numeric_limits<std::int64_t>::min(),
                           std::numeric_limits<std::int64_t>::max()})
        EXPECT_EQ(g.command_at(i), nullptr) << i;
    ASSERT_NE(g.command_at(0), nullptr);
    EXPECT_EQ(g.command_at(0), &g.commands[0]);
    EXPECT_EQ(g.command_at(n - 1), &g.commands.back());
    EXPECT_EQ(Geometry{}.command_at(0), nullptr);

    const auto past = g.commands.size();
    EXPECT_FALSE(g.segment_bounds(past));
    EXPECT_FALSE(g.point_at(past, 0.5));
    EXPECT_FALSE(g.tangent_at(past, 0.5));
    // Adding 1 to this index wraps to 0, so a bounds test written that way would let it through.
    EXPECT_FALSE(g.segment_bounds(std::numeric_limits<std::size_t>::max()));
}

TEST(GeometryIndexing, ACommandStartsWhereThePreviousEnded) {
    // The first command starts at the origin whatever last_move_to says.
    Geometry g;
    g.last_move_to = {7, 7, 0};
    g.line_to(2, 0, 0).line_to(2, 4, 0);
    EXPECT_EQ(g.start_of(0), (Point3{0, 0, 0}));
    EXPECT_EQ(g.start_of(1), (Point3{2, 0, 0}));
    EXPECT_EQ(g.start_of(2), (Point3{2, 4, 0}));  // one past the last: where a new command would start
    // Halfway from (0, 0) to (2, 0); starting from last_move_to would give (4.5, 3.5).
    EXPECT_EQ(*g.point_at(0, 0.5), (Point3{1, 0, 0}));
    EXPECT_EQ(*g.point_at(1, 0.5), (Point3{2, 2, 0}));
    // The step (0, 4) comes back at unit length, as (0, 1).
    const Point2 t = *g.tangent_at(1, 0.0);
    EXPECT_DOUBLE_EQ(t.x, 0.0);
    EXPECT_DOUBLE_EQ(t.y, 1.0);
    const Rect b = *g.segment_bounds(1);
    EXPECT_EQ((std::array<double, 4>{b.x_min, b.y_min, b.x_max, b.y_max}), (std::array<double, 4>{2, 0, 2, 4}));
    // A move has no point, direction or box.
    const Geometry s = square();
    EXPECT_FALSE(s.point_at(0, 0.5));
    EXPECT_FALSE(s.tangent_at(0, 0.5));
    EXPECT_FALSE(s.segment_bounds(0));
}

}  // namespace test_geometry
