/*
 * Builds small traces in memory and checks the queries that read them: the toolpath, the root span
 * and the list of sources. A helper makes move events whose source text is derived from their span
 * number, and the tests join these with hand-filled spans.
 */
#include <gtest/gtest.h>

#include "trace/trace_file.hpp"

namespace test_trace_file_toolpath {

using namespace kelvane::trace;

namespace {

// The y position is the negated x, so swapped coordinates would show up in the expected points.
TraceEvent move(std::uint32_t span, double x, std::optional<std::uint8_t> kind, bool with_tool = true) {
    TraceEvent e;
    e.kind = k_event_move;
    e.span = span;
    e.source = "s" + std::to_string(span);
    e.move_kind = kind;
    if (with_tool) {
        ToolSnapshot t{};
        t.pos_x = x;
        t.pos_y = -x;
        e.tool = t;
    }
    return e;
}

}  // namespace

TEST(TraceQueries, ToolpathFiltersMovesWithToolsBySpan) {
    Trace t;
    // The third event has no tool snapshot and so gives no point, even though its span matches. A
    // missing move kind does not drop an event; it is passed on as empty.
    t.events = {move(1, 1.0, 0), move(2, 2.0, std::nullopt), move(1, 3.0, 1, false), move(1, 4.0, 2)};
    TraceEvent other = move(1, 9.0, 0);
    other.kind = k_event_init;
    t.events.push_back(other);
    EXPECT_EQ(toolpath(t, std::nullopt),
              (std::vector<ToolpathPoint>{{1.0, -1.0, 0}, {2.0, -2.0, std::nullopt}, {4.0, -4.0, 2}}));
    EXPECT_EQ(toolpath(t, 1u), (std::vector<ToolpathPoint>{{1.0, -1.0, 0}, {4.0, -4.0, 2}}));
    EXPECT_TRUE(toolpath(t, 7u).empty());
}

// Span 0 names a parent, so the root is the first span with parent 0, at index 1. Sources come in
// order of first appearance, spans before events, with the second "b" dropped and no sorting.
TEST(TraceQueries, RootAndSources) {
    Trace t;
    EXPECT_FALSE(root_span(t));
    t.spans.resize(3);
    t.spans[0].parent = 5;
    t.spans[0].source = "b";
    t.spans[1].parent = 0;
    t.spans[1].source = "a";
    t.spans[2].parent = 0;
    t.spans[2].source = "b";
    t.events = {move(1, 0.0, 0)};
    EXPECT_EQ(root_span(t), 1u);
    EXPECT_EQ(sources(t), (std::vector<std::string_view>{"b", "a", "s1"}));
}

}  // namespace test_trace_file_toolpath
