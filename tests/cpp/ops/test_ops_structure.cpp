/*
 * Checks how a command list is cut into sections, state blocks, segments and sub-paths, and which
 * rectangles enclose it. A test builds a small Ops by appending commands, and markers take an
 * index like other commands, so the expected indices can be counted straight from the build calls.
 * Sections found by iter_sections feed the state block queries, which must be given the same list
 * that the section came from. The last two tests turn to extents, where power, travel moves and
 * extra axes decide what counts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ops/container/ops.hpp"
#include "ops/container/structure.hpp"

namespace test_ops_structure {

namespace {

using namespace kelvane::ops;
namespace st = kelvane::ops::container::structure;
using IL = std::vector<std::vector<std::size_t>>;

TEST(OpsStructure, SectionWalkWithLooseCommandsUnclosedStartsAndStrayEnds) {
    Ops ops;
    ASSERT_TRUE(ops.ops_section_start(SectionType::VECTOR_OUTLINE, "w", std::nullopt));
    ops.line_to(1, 0, 0);
    ops.line_to(2, 0, 0);
    ASSERT_TRUE(ops.ops_section_end(SectionType::VECTOR_OUTLINE, std::nullopt));
    // Comes after the end marker at index 3, so index 4 is reported as a second entry that has no
    // section type.
    ops.line_to(3, 0, 0);
    auto s = st::iter_sections(ops);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].section_type, SectionType::VECTOR_OUTLINE);
    EXPECT_EQ(s[0].marker_indices, (std::vector<std::size_t>{0, 3}));
    EXPECT_EQ(s[0].content_indices, (std::vector<std::size_t>{1, 2}));
    EXPECT_FALSE(s[1].section_type);
    EXPECT_EQ(s[1].content_indices, (std::vector<std::size_t>{4}));

    Ops two;
    ASSERT_TRUE(two.ops_section_start(SectionType::RASTER_FILL, "", RasterMode::DITHER));
    // The raster section has no end marker. This second start closes it, which leaves its marker
    // list with just the start at index 0.
    ASSERT_TRUE(two.ops_section_start(SectionType::VECTOR_OUTLINE, "", std::nullopt));
    auto t = st::iter_sections(two);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].marker_indices, (std::vector<std::size_t>{0}));
    EXPECT_EQ(t[0].raster_mode, RasterMode::DITHER);
    EXPECT_EQ(t[1].marker_indices, (std::vector<std::size_t>{1}));
    EXPECT_EQ(st::sections_by_mode(two, RasterMode::DITHER).size(), 1u);
    EXPECT_EQ(st::sections_by_type(two, SectionType::VECTOR_OUTLINE).size(), 1u);

    Ops stray;
    ASSERT_TRUE(stray.ops_section_end(SectionType::VECTOR_OUTLINE, std::nullopt));
    stray.move_to(1, 1, 0);
    // An end without a start forms an entry of its own with no content, and the move after it goes
    // into a separate one.
    auto u = st::iter_section_ranges(stray);
    ASSERT_EQ(u.size(), 2u);
    EXPECT_EQ(u[0].marker_indices, (std::vector<std::size_t>{0}));
    EXPECT_TRUE(u[0].content_indices.empty());
    EXPECT_EQ(u[1].content_indices, (std::vector<std::size_t>{1}));
    EXPECT_TRUE(st::iter_sections(Ops{}).empty());
}

// Indices that the tests below rely on: 0 section start, 1 to 3 "cell-1", 4 to 6 "cells", 7 to 9
// "cell-22", 10 and 11 the unnamed empty block, 12 a line outside the blocks, 13 section end.
Ops section_with_blocks() {
    Ops ops;
    (void)ops.ops_section_start(SectionType::VECTOR_OUTLINE, "", std::nullopt);
    for (const char* name : {"cell-1", "cells", "cell-22"}) {
        ops.state_block_start(std::string_view(name));
        ops.line_to(1, 1, 0);
        ops.state_block_end();
    }
    ops.state_block_start(std::nullopt);
    ops.state_block_end();
    ops.line_to(2, 2, 0);
    (void)ops.ops_section_end(SectionType::VECTOR_OUTLINE, std::nullopt);
    return ops;
}

TEST(OpsStructure, StateBlocksAndNamePatterns) {
    const Ops ops = section_with_blocks();
    const auto sec = st::iter_sections(ops).at(0);
    auto all = st::state_blocks(ops, sec);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 4u);
    EXPECT_EQ((*all)[0].name.view(), "cell-1");
    EXPECT_EQ((*all)[0].marker_indices, (std::vector<std::size_t>{1, 3}));
    EXPECT_EQ((*all)[0].content_indices, (std::vector<std::size_t>{2}));
    // The hyphen must match literally, so "cells" is left out and two of the three named blocks
    // remain.
    auto cells = st::state_blocks_by_name(ops, sec.marker_indices, sec.content_indices, "cell-*");
    ASSERT_EQ(cells->size(), 2u);
    EXPECT_EQ((*cells)[1].name.view(), "cell-22");
    // Gives three of the four blocks: a block without a name does not match even a bare star.
    EXPECT_EQ(st::state_blocks_by_name(ops, sec.marker_indices, sec.content_indices, "*")->size(), 3u);
    EXPECT_EQ(st::state_blocks_by_name(ops, sec.marker_indices, sec.content_indices, "cells")->size(), 1u);
    // None of the names ends in "l". A pattern has to cover the whole name, and finding nothing
    // gives an empty list, not an error.
    EXPECT_EQ(st::state_blocks_by_name(ops, sec.marker_indices, sec.content_indices, "c*l")->size(), 0u);
    EXPECT_EQ(st::state_blocks_all(ops)->size(), 4u);
}

TEST(OpsStructure, StateBlockErrorsAndForeignIndices) {
    struct Case {
        int shape;
        const char* text;
    };
    for (const Case c : {Case{0, "nested StateBlockStart detected"},
                         Case{1, "StateBlockEnd without matching StateBlockStart"}, Case{2, "unclosed StateBlockStart"}}) {
        Ops ops;
        (void)ops.ops_section_start(SectionType::VECTOR_OUTLINE, "", std::nullopt);
        // The comma operator puts both starts under the one condition, so shape 0 opens a second
        // block inside the first.
        if (c.shape == 0) ops.state_block_start(std::nullopt), ops.state_block_start(std::nullopt);
        if (c.shape == 1) ops.state_block_end();
        if (c.shape == 2) ops.state_block_start(std::nullopt);
        auto r = st::state_blocks_all(ops);
        ASSERT_FALSE(r);
        // An out-of-range failure is told apart first, because the lines below dereference the
        // error object.
        ASSERT_FALSE(r.error().out_of_range());
        EXPECT_EQ(r.error().error->kind(), kelvane::ErrorKind::InvalidCommand);
        EXPECT_EQ(r.error().error->text(), c.text);
    }
    const Ops longer = section_with_blocks();
    const auto sec = st::iter_sections(longer).at(0);
    Ops shorter;
    shorter.line_to(1, 1, 1);
    // The section was taken from the longer list, so its indices run up to 13 while this list
    // holds a single command.
    auto r = st::state_blocks(shorter, sec);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().out_of_range());
    // Index 0 exists and index 1 is one past the end. One bad index fails the whole call instead
    // of giving a partial copy.
    EXPECT_FALSE(st::ops_from_indices(shorter, {0, 1}));
    // Indices may repeat and go backwards: the result is command 2 twice, then the start marker,
    // in the order asked for.
    auto copy = st::ops_from_indices(longer, {2, 2, 0});
    ASSERT_TRUE(copy);
    ASSERT_EQ(copy->size(), 3u);
    EXPECT_EQ((*copy)[1], longer[2]);
    EXPECT_EQ(copy->last_move_to(), Point3{});
}

enum K { M, L, P, D };
// One letter gives one command, so a position in the argument list is also the index expected
// below. Coordinates are fixed because just the kinds matter.
Ops build(std::initializer_list<K> ks) {
    Ops ops;
    for (K k : ks) {
        if (k == M) ops.move_to(1, 1, 0);
        if (k == L) ops.line_to(2, 2, 0);
        if (k == P) ops.set_power(0.5);
        if (k == D) ops.dwell(1);
    }
    return ops;
}

TEST(OpsStructure, SegmentsAndSubpaths) {
    // A power command closes an open group and stands alone, but with no group open it starts one.
    // Hence M, L, P, P, L gives {0, 1}, {2}, {3, 4}, while P, P, L gives three groups.
    EXPECT_EQ(st::segment_indices(build({M, L, P, L, L})), (IL{{0, 1}, {2}, {3, 4}}));
    EXPECT_EQ(st::segment_indices(build({P, L, L})), (IL{{0, 1, 2}}));
    EXPECT_EQ(st::segment_indices(build({P, P, L})), (IL{{0}, {1}, {2}}));
    EXPECT_EQ(st::segment_indices(build({M, L, P, P, L})), (IL{{0, 1}, {2}, {3, 4}}));
    // Commands before the first move join its sub-path, and a trailing dwell stays with the last
    // one. Later moves start a new sub-path even when the one before drew nothing.
    EXPECT_EQ(st::subpath_indices(build({P, M, L, M, L, D})), (IL{{0, 1, 2}, {3, 4, 5}}));
    EXPECT_EQ(st::subpath_indices(build({M, M, L})), (IL{{0}, {1, 2}}));
    EXPECT_TRUE(st::segment_indices(Ops{}).empty());
    EXPECT_TRUE(st::subpath_indices(Ops{}).empty());
}

TEST(OpsExtents, RectanglesAndBoxStep) {
    Ops ops;
    ops.move_to(10, 10, 0);
    ops.line_to(20, 15, 0);
    EXPECT_EQ(ops.rect(false), (kelvane::geo::Rect{10, 10, 20, 15}));
    // Passing true also takes in this tracked point, although no command goes there: x now starts
    // at -5 and y reaches 30.
    ops.set_last_move_to({-5, 30, 0});
    EXPECT_EQ(ops.rect(true), (kelvane::geo::Rect{-5, 10, 20, 30}));
    Ops first;
    // With no move before it the line starts at the origin, which therefore belongs to the box.
    first.line_to(5, 5, 0);
    EXPECT_EQ(first.rect(false), (kelvane::geo::Rect{0, 0, 5, 5}));
    Ops moves;
    moves.move_to(1, 2, 0);
    EXPECT_FALSE(moves.rect(false));
    EXPECT_TRUE(moves.rect(true));
    Ops circle;
    circle.move_to(10, 0, 0);
    // Start and end coincide, which means a full circle. Its centre is (10 - 3, 0) = (7, 0) with
    // radius 3, so x runs from 4 to 10.
    circle.arc_to(10, 0, -3, 0, false, 0);
    EXPECT_EQ(circle.rect(false), (kelvane::geo::Rect{4, -3, 10, 3}));
    Ops bez;
    // The box encloses the control points, so y spans -10 to 10 although the curve stays within
    // about 2.9 of the axis.
    bez.bezier_to({0, 10, 0}, {10, -10, 0}, {10, 0, 0});
    EXPECT_EQ(bez.rect(false), (kelvane::geo::Rect{0, -10, 10, 10}));
    EXPECT_FALSE(Ops{}.rect(true));
    EXPECT_FALSE(Ops{}.powered_rect());
    EXPECT_FALSE(Ops{}.scanline_bbox());
}

TEST(OpsExtents, PoweredRectAndScanlines) {
    Ops ops;
    ops.line_to(1, 1, 0);
    EXPECT_FALSE(ops.powered_rect());
    ops.set_power(0);
    ops.line_to(2, 2, 0);
    EXPECT_FALSE(ops.powered_rect());
    ops.set_power(0.5);
    ops.line_to(3, 4, 0);
    EXPECT_EQ(ops.powered_rect(), (kelvane::geo::Rect{2, 2, 3, 4}));

    Ops scan;
    const std::uint8_t bytes[] = {0, 0, 255, 255, 0};
    // Five values over a length of 10 make steps of 2. The nonzero values at positions 2 and 3
    // cover x from 4 to 8.
    scan.scan_to(10, 0, 0, PowerValues::copy_of(bytes));
    EXPECT_EQ(scan.powered_rect(), (kelvane::geo::Rect{4, 0, 8, 0}));
    Ops dark;
    const std::uint8_t zero[] = {0, 0};
    dark.scan_to(10, 0, 0, PowerValues::copy_of(zero));
    EXPECT_FALSE(dark.powered_rect());

    Ops rot;
    const AxisValue a90[] = {{Axis::A, 90}};
    rot.move_to(0, 0, 0, make_extra_axes(a90));
    rot.scan_to(10, 0, 0, PowerValues::copy_of(bytes), make_extra_axes(a90));
    EXPECT_EQ(rot.scanline_bbox(), (kelvane::geo::Rect{0, 90, 10, 0}));
    const AxisValue ya[] = {{Axis::Y, 7}, {Axis::A, 3}};
    const AxisValue z[] = {{Axis::Z, 7}};
    Ops mix;
    mix.line_to(1, 2, 0, make_extra_axes(ya));
    mix.line_to(1, 2, 0, make_extra_axes(z));
    mix.set_power(1);
    // The value of axis A replaces y, here 3 instead of 2, while the Y and Z entries have no
    // effect. The axes themselves and the power command are carried over.
    const Ops baked = mix.bake_visual_positions();
    EXPECT_EQ(baked[0].end, (Point3{1, 3, 0}));
    EXPECT_EQ(baked[1].end, (Point3{1, 2, 0}));
    EXPECT_EQ(baked[0].extra_axes, mix[0].extra_axes);
    EXPECT_EQ(baked.size(), 3u);
}

}  // namespace

}  // namespace test_ops_structure
