/*
 * Checks how parse_encode_context turns JSON text into an EncodeContext, and the exact wording and
 * position of its errors. Tests of accepted input go through ok(), which yields the parsed value,
 * and the error checks go through err(), which yields the message with its common prefix removed.
 * Both helpers record non-fatal failures and still return something, so one bad input does not
 * stop the remaining checks. Success cases compare fields; failures are mostly rows of a
 * parameterised table, where each row runs as its own test.
 */
#include <gtest/gtest.h>

#include <string>

#include "ops/convert/encode_context.hpp"

namespace test_encode_context {

namespace {

using kelvane::ops::convert::EncodeContext;
using kelvane::ops::convert::parse_encode_context;

EncodeContext ok(const std::string& text) {
    auto r = parse_encode_context(text);
    EXPECT_TRUE(r.has_value()) << text << " -> " << (r ? "" : r.error().message());
    // Falls back to a default context on failure, because dereferencing an empty result would be
    // undefined and the EXPECT above does not end the test.
    return r ? *r : EncodeContext{};
}

constexpr std::string_view k_prefix = "failed to deserialise encode context: ";

// The reader's own text, after the prefix every failure carries (a ValueError at the Python door).
std::string err(const std::string& text) {
    auto r = parse_encode_context(text);
    EXPECT_FALSE(r.has_value()) << text;
    // Unexpected success has no error to read, so leave before error() is called; the empty string
    // also fails the caller's comparison.
    if (r) return {};
    EXPECT_EQ(r.error().kind(), kelvane::ErrorKind::ValueError);
    const std::string m = r.error().message();
    EXPECT_TRUE(m.starts_with(k_prefix)) << m;
    // Without the prefix the whole message is returned, so the caller's mismatch shows the full
    // text instead of a tail cut at the wrong place.
    return m.starts_with(k_prefix) ? m.substr(k_prefix.size()) : m;
}

TEST(EncodeContext, EmptyObjectGivesTheDefaults) {
    const EncodeContext c = ok("{}");
    // This equality holds whatever the defaults are, so the lines below pin the actual values.
    EXPECT_EQ(c, EncodeContext{});
    EXPECT_EQ(c.gcode_precision, 3);
    EXPECT_EQ(c.max_travel_speed, 0.0);
    EXPECT_EQ(c.unit_scale, 1.0);
    EXPECT_TRUE(c.has_z_axis);
    EXPECT_FALSE(c.power_cap);
    EXPECT_FALSE(c.macros.layer_start);
    EXPECT_EQ(ok(" \t\r\n{}\n "), EncodeContext{});
}

TEST(EncodeContext, FieldsAndForms) {
    // The J delimiter is needed because "@include(x)" contains a parenthesis followed by a quote,
    // which would end a plain raw string. The input mixes named and positional forms for heads and
    // macros, gives integers for floating-point fields, and ends with an unlisted member whose
    // nested value must be skipped without an error.
    const EncodeContext c = ok(R"J({
        "gcode_precision": 0, "max_travel_speed": 3000, "unit_scale": 1, "default_head_uid": "h1",
        "heads": [{"uid": "h1", "tool_number": 4294967295, "max_power": 1000}, ["h2", 2, 500.5]],
        "active_wcs": "G54", "layer_wcs": {"L1": "G55"},
        "macros": {"layer_start": {"name": "ls", "code": ["M3", "@include(x)"]}, "layer_end": null,
                   "workpiece_start": {"name": "w", "code": [], "enabled": false},
                   "all_macros": {"x": ["x", ["G4 P1"]], "y": ["y", [], false]}},
        "path_vars": {"job.name": "a", "job.name": "b"}, "layer_path_vars": {"L1": {"layer.name": "one"}},
        "workpiece_path_vars": {}, "has_z_axis": false, "power_cap": 0.5,
        "unlisted": {"deep": [1, {"x": [null, true]}]}})J");
    EXPECT_EQ(c.gcode_precision, 0);
    EXPECT_EQ(c.max_travel_speed, 3000.0);
    ASSERT_EQ(c.heads.size(), 2u);
    // 4294967295 is 2^32 - 1, the largest u32; the table below shows 4294967296 being rejected.
    EXPECT_EQ(c.heads[0].tool_number, 4294967295u);
    EXPECT_EQ(c.heads[1].uid, "h2");
    EXPECT_EQ(c.heads[1].max_power, 500.5);
    EXPECT_EQ(c.layer_wcs.at("L1"), "G55");
    // Fatal, because the next lines dereference layer_start.
    ASSERT_TRUE(c.macros.layer_start);
    EXPECT_TRUE(c.macros.layer_start->enabled);
    EXPECT_EQ(c.macros.layer_start->code.size(), 2u);
    EXPECT_FALSE(c.macros.layer_end);
    EXPECT_FALSE(c.macros.workpiece_start->enabled);
    // The two-element form ["x", [...]] leaves out the third element, so enabled takes its default
    // of true, as it does for layer_start in the named form.
    EXPECT_TRUE(c.macros.all_macros.at("x").enabled);
    EXPECT_FALSE(c.macros.all_macros.at("y").enabled);
    EXPECT_EQ(c.path_vars.at("job.name"), "b");  // the last of a repeated map member wins
    EXPECT_EQ(c.layer_path_vars.at("L1").at("layer.name"), "one");
    EXPECT_FALSE(c.has_z_axis);
    EXPECT_EQ(c.power_cap, 0.5);
}

TEST(EncodeContext, ArrayForms) {
    // Elements fill fields by position, and a short array leaves the rest at their defaults. Heads
    // are stricter: ["a", 1] is an invalid length in the table below.
    const EncodeContext c = ok("[3, 0.0, 25.4]");
    EXPECT_EQ(c.gcode_precision, 3);
    EXPECT_EQ(c.max_travel_speed, 0.0);
    EXPECT_EQ(c.unit_scale, 25.4);
    EXPECT_TRUE(c.has_z_axis);
    EXPECT_EQ(ok("[]"), EncodeContext{});
    EXPECT_EQ(ok(R"({"macros": [null, {"name": "e", "code": ["M5"]}]})").macros.layer_end->name, "e");
    EXPECT_FALSE(ok(R"({"power_cap": null})").power_cap);
    // All 13 positions are given here, with power_cap last; null leaves it unset, whereas null for
    // has_z_axis is a type error.
    EXPECT_FALSE(ok(R"([3, 0, 1, "", [], "", {}, {}, {}, {}, {}, true, null])").power_cap);
    // A 14th element is rejected at its own first character, column 55, rather than ignored.
    EXPECT_EQ(err(R"([3, 0, 1, "", [], "", {}, {}, {}, {}, {}, true, null, 1])"), "trailing characters at line 1 column 55");
}

// One input and its expected message, written without the prefix since err() strips it.
struct Case {
    const char* text;
    const char* error;
};

class EncodeContextErrors : public testing::TestWithParam<Case> {};

TEST_P(EncodeContextErrors, ExactText) { EXPECT_EQ(err(GetParam().text), GetParam().error); }

// Columns count from 1 and restart after a newline; empty input reports column 0. The position
// depends on the kind of error: a duplicate field points at the closing quote of the repeated key
// (column 21 in the first row), while a missing field points at the last character before the
// closing brace. In the raw strings \n and \r are JSON escapes, so the line-break rows test the
// decoded value.
INSTANTIATE_TEST_SUITE_P(
    Table, EncodeContextErrors,
    testing::Values(
        Case{R"({"heads": [], "heads": []})", "duplicate field `heads` at line 1 column 21"},
        Case{R"({"macros": {"all_macros": {}, "all_macros": {}}})", "duplicate field `all_macros` at line 1 column 42"},
        Case{R"({"heads": [{"uid": "a", "uid": "b"}]})", "duplicate field `uid` at line 1 column 29"},
        Case{R"({"macros": {"layer_start": {"name": "a", "code": [], "code": []}}})",
             "duplicate field `code` at line 1 column 59"},
        Case{R"({"heads": [{"uid": "a", "tool_number": 1}]})", "missing field `max_power` at line 1 column 40"},
        Case{R"({"heads": [{}]})", "missing field `uid` at line 1 column 12"},
        Case{R"({"heads": [{"uid": "a", "max_power": 1}]})", "missing field `tool_number` at line 1 column 38"},
        Case{R"({"macros": {"layer_start": {}}})", "missing field `name` at line 1 column 28"},
        Case{R"({"macros": {"layer_start": {"name": "x"}}})", "missing field `code` at line 1 column 39"},
        Case{R"({"heads": [["a", 1]]})", "invalid length 2, expected struct LaserHeadSpec with 3 elements at line 1 column 18"},
        Case{R"({"macros": {"layer_start": ["a"]}})", "invalid length 1, expected struct Macro with 3 elements at line 1 column 31"},
        Case{"5", "invalid type: integer `5`, expected struct EncodeContext at line 1 column 1"},
        Case{R"("x")", "invalid type: string \"x\", expected struct EncodeContext at line 1 column 3"},
        Case{R"({"macros": 1})", "invalid type: integer `1`, expected struct MacroTable at line 1 column 12"},
        Case{R"({"heads": [true]})", "invalid type: boolean `true`, expected struct LaserHeadSpec at line 1 column 15"},
        Case{R"({"macros": {"layer_end": "m"}})", "invalid type: string \"m\", expected struct Macro at line 1 column 28"},
        Case{R"({"gcode_precision": 3.0})", "invalid type: floating point `3.0`, expected u8 at line 1 column 23"},
        Case{R"({"gcode_precision": 256})", "invalid value: integer `256`, expected u8 at line 1 column 23"},
        Case{R"({"gcode_precision": -1})", "invalid value: integer `-1`, expected u8 at line 1 column 22"},
        Case{R"({"heads": [["a", 4294967296, 1]]})", "invalid value: integer `4294967296`, expected u32 at line 1 column 27"},
        Case{R"({"unit_scale": "1"})", "invalid type: string \"1\", expected f64 at line 1 column 18"},
        Case{R"({"path_vars": {"a.b": 12}})", "invalid type: integer `12`, expected a string at line 1 column 24"},
        Case{R"({"has_z_axis": null})", "invalid type: null, expected a boolean at line 1 column 19"},
        Case{R"({"heads": {}})", "invalid type: map, expected a sequence at line 1 column 10"},
        Case{R"({"path_vars": {"job.name": "a\nb"}})", "path variable `job.name` contains a line break at line 1 column 33"},
        Case{R"({"layer_path_vars": {"L": {"k.x": "\r"}}})", "path variable `k.x` contains a line break at line 1 column 38"},
        Case{"{} {}", "trailing characters at line 1 column 4"},
        Case{"{}x", "trailing characters at line 1 column 3"},
        Case{"", "EOF while parsing a value at line 1 column 0"},
        Case{"{\"a\": [1, 2,]}", "trailing comma at line 1 column 13"},
        Case{"{\n  \"a\" 1}", "expected `:` at line 2 column 7"},
        Case{"{\"a\": 01}", "invalid number at line 1 column 8"},
        Case{"{\"a\": 1e999}", "number out of range at line 1 column 11"},
        Case{"{\"a\": \"\\q\"}", "invalid escape at line 1 column 9"},
        Case{"{\"active_wcs\": \"G54", "EOF while parsing a string at line 1 column 19"}));

TEST(EncodeContext, DepthIsBounded) {
    // The object is one level and the 127 arrays bring the total to 128, the deepest nesting
    // accepted. The arrays sit under an unlisted member, so the limit covers skipped values too.
    const std::string ok_deep = "{\"x\": " + std::string(127, '[') + std::string(127, ']') + "}";
    EXPECT_TRUE(parse_encode_context(ok_deep).has_value());
    const std::string deep = "{\"x\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
    // The text before the brackets takes 6 columns, so column 134 is the 128th bracket, which
    // would open level 129. Parsing stops there, however many of the 100000 brackets follow.
    EXPECT_EQ(err(deep), "recursion limit exceeded at line 1 column 134");
}

}  // namespace

}  // namespace test_encode_context
