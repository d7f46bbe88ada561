// Ops::ops_section_wrap: the markers put around the commands in place, equal to a section built by
// copying, without touching another Ops that shares the list.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "ops/container/ops.hpp"

namespace test_ops_section_wrap {

using kelvane::geo::Point3;
using kelvane::ops::Ops;
using kelvane::ops::RasterMode;
using kelvane::ops::SectionType;

namespace {

// Gives n + 1 commands, one move and then n lines, with y cycling through 0, 1 and 2; lines(0) is
// the move alone.
Ops lines(int n) {
    Ops o;
    o.move_to(0, 0, 0);
    for (int i = 1; i <= n; ++i) o.line_to(double(i), double(i % 3), 0);
    return o;
}

// Builds the reference section by marker, copied body, marker. The name is fixed to "piece", so a
// wrap compared with it must pass the same name.
Ops copied_section(const Ops& body, SectionType type, std::optional<RasterMode> mode) {
    Ops out;
    EXPECT_TRUE(out.ops_section_start(type, "piece", mode));
    out.extend(body);
    EXPECT_TRUE(out.ops_section_end(type, mode));
    return out;
}

// Sizes are compared first because this form of std::equal would read past the end of a shorter b.
bool same_commands(const Ops& a, const Ops& b) {
    return a.size() == b.size() && std::equal(a.commands().begin(), a.commands().end(), b.commands().begin());
}

}  // namespace

TEST(OpsSectionWrap, EqualsTheSectionBuiltByCopying) {
    // Empty, one command, a small buffer, and one large enough to live in a mapping of its own.
    for (int n : {-1, 0, 7, 120000}) {
        SCOPED_TRACE(n);
        // -1 selects an Ops with no commands at all, which lines(0) cannot give.
        Ops body = n < 0 ? Ops() : lines(n);
        const Point3 last = body.last_move_to();
        // Must be built before the wrap, which changes body itself.
        const Ops expected = copied_section(body, SectionType::RASTER_FILL, RasterMode::DITHER);
        ASSERT_TRUE(body.ops_section_wrap(SectionType::RASTER_FILL, "piece", RasterMode::DITHER));
        EXPECT_TRUE(same_commands(body, expected));
        EXPECT_EQ(body.last_move_to(), last);
    }
    Ops outline = lines(3);
    ASSERT_TRUE(outline.ops_section_wrap(SectionType::VECTOR_OUTLINE, "piece", std::nullopt));
    // The reference starts from a new lines(3), since outline already carries its markers here.
    EXPECT_TRUE(same_commands(outline, copied_section(lines(3), SectionType::VECTOR_OUTLINE, std::nullopt)));
}

TEST(OpsSectionWrap, ASharedListIsLeftToItsOtherHolder) {
    const Ops original = lines(5);
    Ops sharing = original;
    ASSERT_TRUE(sharing.ops_section_wrap(SectionType::RASTER_FILL, "piece", RasterMode::CONSTANT_POWER));
    // One move, five lines and the two markers make 8.
    EXPECT_EQ(sharing.size(), 8u);
    EXPECT_TRUE(same_commands(original, lines(5)));
}

TEST(OpsSectionWrap, AModeThatDoesNotFitIsRefusedWithNothingChanged) {
    struct Case {
        SectionType type;
        std::optional<RasterMode> mode;
        const char* text;
    };
    for (const Case& c : {Case{SectionType::RASTER_FILL, std::nullopt,
                               "invalid command: RasterFill section without raster_mode is invalid"},
                          Case{SectionType::VECTOR_OUTLINE, RasterMode::DITHER,
                               "invalid command: VectorOutline section with raster_mode=Dither is invalid"}}) {
        Ops body = lines(4);
        const auto s = body.ops_section_wrap(c.type, "piece", c.mode);
        // Stops here if the wrap succeeded, so error() is read only from a failed result.
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().message(), c.text);
        // A marker left behind by a refused wrap would show up as a size difference.
        EXPECT_TRUE(same_commands(body, lines(4)));
    }
}

}  // namespace test_ops_section_wrap
