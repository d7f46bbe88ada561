// Records that Python does not see: the chord rows of the crossing tests and the contour hierarchy's
// infos, depths and parents.
#include <gtest/gtest.h>

#include <vector>

#include "geo/algo/intersect.hpp"
#include "geo/algo/regions/hierarchy.hpp"

using kelvane::geo::Command;
using kelvane::geo::Geometry;
using kelvane::geo::Point3;
namespace intersect = kelvane::geo::algo::intersect;
namespace regions = kelvane::geo::algo::regions;

namespace {

// Draws an axis-parallel ring with its lower left corner at (x0, y0). The last line returns to the
// start, so the outline carries that corner twice: five points, not four.
Geometry square(double x0, double y0, double s) {
    Geometry g;
    g.move_to(x0, y0, 0).line_to(x0 + s, y0, 0).line_to(x0 + s, y0 + s, 0).line_to(x0, y0 + s, 0).line_to(x0, y0, 0);
    return g;
}

// Both arcs give their centre as an offset from their own start, so -r and then r lead to the same
// (cx, cy). The two ends lie on one horizontal line: an outline built from command ends alone
// would have no area.
Geometry two_arc_circle(double cx, double cy, double r) {
    Geometry g;
    g.move_to(cx + r, cy, 0).arc_to(cx - r, cy, -r, 0, false, 0).arc_to(cx + r, cy, r, 0, false, 0);
    return g;
}

}  // namespace

// The move yields no row, yet it keeps its place in the numbering, so the second line reports row
// 2, and its end (5, 5) is where that line begins.
TEST(CommandSegments, RowsSkipMovesAndStartTheFirstCommandAtTheOrigin) {
    const std::vector<Command> cmds = {Command::line({2, 1, 0}), Command::move({5, 5, 0}), Command::line({6, 7, 0})};
    const auto rows = intersect::precompute_cmd_segments(cmds);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].row, 0u);
    EXPECT_EQ(rows[0].segments.front().first, (Point3{0, 0, 0}));
    EXPECT_EQ(rows[0].min.x, 0.0);
    EXPECT_EQ(rows[0].max.y, 1.0);
    EXPECT_EQ(rows[1].row, 2u);
    EXPECT_EQ(rows[1].min.x, 5.0);
    EXPECT_EQ(rows[1].max.y, 7.0);
}

// A half turn about the origin from (1, 0) over the top to (-1, 0). Chord ends may miss the
// topmost point, hence the slack of 0.02 on the height.
TEST(CommandSegments, AnArcGivesOneRowOfChords) {
    Geometry g;
    g.move_to(1, 0, 0).arc_to(-1, 0, -1, 0, false, 0);
    const auto rows = intersect::precompute_cmd_segments(g.commands);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_GT(rows[0].segments.size(), 4u);
    EXPECT_NEAR(rows[0].max.y, 1.0, 0.02);
}

// The contour at index 2 lies in areas of 900 and 400 and takes the 400 one, index 1, as its
// parent. The last contour has only two points: it gets no info and depth -1, but still holds its
// slot, so results line up with the input.
TEST(ContourHierarchy, NestedSquaresCountEveryContainerAndKeepTheSmallestAsParent) {
    const std::vector<Geometry> cs = {square(0, 0, 30), square(5, 5, 20), square(10, 10, 10), square(100, 0, 1),
                                      Geometry{}.move_to(0, 0, 0).line_to(1, 1, 0)};
    const auto h = regions::build_hierarchy(cs);
    EXPECT_EQ(h.depths, (std::vector<std::int32_t>{0, 1, 2, 0, -1}));
    EXPECT_FALSE(h.parents[0]);
    EXPECT_EQ(h.parents[1], 0u);
    EXPECT_EQ(h.parents[2], 1u);
    EXPECT_FALSE(h.infos[4]);
    EXPECT_DOUBLE_EQ(h.infos[0]->area, 900.0);
    EXPECT_EQ(h.infos[0]->polygon.size(), 5u);
}

// The exact area is 100 pi, about 314.159, and the slack covers an outline made of chords. The
// container comes after its content in the input, so the parent search must look at later contours
// too.
TEST(ContourHierarchy, ATwoArcCircleIsMeasuredByItsOutline) {
    const std::vector<Geometry> cs = {square(-2, -2, 4), two_arc_circle(0, 0, 10)};
    const auto h = regions::build_hierarchy(cs);
    ASSERT_TRUE(h.infos[1]);
    EXPECT_NEAR(h.infos[1]->area, 314.159, 1.5);
    EXPECT_EQ(h.depths, (std::vector<std::int32_t>{1, 0}));
    EXPECT_EQ(h.parents[0], 1u);
    // The box is exact: the arcs' extremes, not their ends.
    EXPECT_DOUBLE_EQ(h.infos[1]->bbox.y_max, 10.0);
}

// Identical squares do not count as containing each other, so both stay at depth 0, while the
// small square counts both. With areas tied at 100, the lower index wins.
TEST(ContourHierarchy, EqualContainersGiveTheFirstAsParent) {
    const std::vector<Geometry> cs = {square(0, 0, 10), square(0, 0, 10), square(2, 2, 2)};
    const auto h = regions::build_hierarchy(cs);
    EXPECT_EQ(h.depths, (std::vector<std::int32_t>{0, 0, 2}));
    EXPECT_EQ(h.parents[2], 0u);
}
