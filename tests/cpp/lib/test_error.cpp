/*
 * Checks the text and numbering of KelvaneError, and that an error survives being returned through
 * Result. A table drives the main test: each row builds one error through its factory and holds
 * the tag, the user-facing message and the debug form expected from it. The remaining tests cover
 * quoting inside the debug form and the error's kind after it has passed through fail. The
 * expected strings are exact, so rewording a message or renumbering a tag has to be matched here.
 */
#include <gtest/gtest.h>

#include "lib/error.hpp"

namespace test_error {

using kelvane::AxisRepr;
using kelvane::KelvaneError;

TEST(KelvaneError, MessagesAndTags) {
    struct Case {
        KelvaneError e;
        int tag;
        const char* message;
        const char* debug;
    };
    // Tags run from 0 to 22 in row order. The debug form is the variant name with its payload in
    // parentheses: strings are quoted, numbers are bare, and a variant without payload, such as
    // Cancelled, has no parentheses. The last three rows have messages without a prefix, so their
    // text reaches the user exactly as given.
    const Case cases[] = {
        {KelvaneError::svg_parse_error("x"), 0, "failed to parse SVG: x", "SvgParseError(\"x\")"},
        {KelvaneError::svg_invalid_path("p"), 1, "invalid SVG path data: p", "SvgInvalidPath(\"p\")"},
        {KelvaneError::svg_empty_path(), 2, "SVG path data is empty", "SvgEmptyPath"},
        {KelvaneError::empty_geometry(), 3, "geometry is empty", "EmptyGeometry"},
        {KelvaneError::degenerate_geometry("d"), 4, "degenerate geometry: d", "DegenerateGeometry(\"d\")"},
        {KelvaneError::invalid_polygon(2), 5, "polygon must have at least 3 vertices, got 2", "InvalidPolygon(2)"},
        {KelvaneError::contour_error("c"), 6, "contour error: c", "ContourError(\"c\")"},
        {KelvaneError::unknown_command_type(-1), 7, "unknown command type: -1", "UnknownCommandType(-1)"},
        {KelvaneError::invalid_command("i"), 8, "invalid command: i", "InvalidCommand(\"i\")"},
        {KelvaneError::serialization_error("s"), 9, "serialization error: s", "SerializationError(\"s\")"},
        {KelvaneError::multi_axis(AxisRepr{3}), 10, "AxisRepr(3) combines multiple axes, expected a single axis",
         "MultiAxis(AxisRepr(3))"},
        {KelvaneError::not_single_axis(AxisRepr{3}), 11, "AxisRepr(3) is not a single axis", "NotSingleAxis(AxisRepr(3))"},
        {KelvaneError::nesting_error("n"), 12, "nesting error: n", "NestingError(\"n\")"},
        {KelvaneError::image_error("m"), 13, "image error: m", "ImageError(\"m\")"},
        {KelvaneError::clipping_error("k"), 14, "clipping error: k", "ClippingError(\"k\")"},
        {KelvaneError::fitting_error("f"), 15, "fitting error: f", "FittingError(\"f\")"},
        {KelvaneError::resume_point_not_found("r"), 16, "resume point not found: r", "ResumePointNotFound(\"r\")"},
        {KelvaneError::cancelled(), 17, "cancelled", "Cancelled"},
        {KelvaneError::routing_error("q"), 18, "routing error: q", "RoutingError(\"q\")"},
        {KelvaneError::internal_error("z"), 19, "internal error: z", "InternalError(\"z\")"},
        {KelvaneError::value_error("v w"), 20, "v w", "ValueError(\"v w\")"},
        {KelvaneError::runtime_error("r w"), 21, "r w", "RuntimeError(\"r w\")"},
        {KelvaneError::memory_error("m w"), 22, "m w", "MemoryError(\"m w\")"},
    };
    for (const Case& c : cases) {
        // The message is streamed to show which row failed, since all rows share these lines.
        EXPECT_EQ(c.e.tag(), c.tag) << c.message;
        EXPECT_EQ(c.e.message(), c.message);
        EXPECT_EQ(c.e.debug(), c.debug);
    }
}

TEST(KelvaneError, DebugEscapesQuotes) {
    // The payload is the three characters a"b. Its debug form must put a backslash before the
    // inner quote, so that the quote can't be taken for the end of the string.
    EXPECT_EQ(KelvaneError::svg_parse_error("a\"b").debug(), "SvgParseError(\"a\\\"b\")");
}

TEST(KelvaneError, TravelsInExpected) {
    // The Result holds an int on success, so the value returned by fail has to convert to a Result
    // of an unrelated value type.
    kelvane::Result<int> r = kelvane::fail(KelvaneError::invalid_polygon(1));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), kelvane::ErrorKind::InvalidPolygon);
}

}  // namespace test_error
