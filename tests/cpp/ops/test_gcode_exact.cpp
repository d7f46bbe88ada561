// The G-code encoder's fast paths against the general ones: the integer fixed-decimal writers against the
// fixed formatter, split templates against scanning rendering, and whole encodings against the encoder
// as first written, on inputs chosen to separate them.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fstring/named.hpp"
#include "gcode_reference_encoder.hpp"
#include "lib/float_format.hpp"
#include "ops/convert/gcode.hpp"

namespace test_gcode_exact {

namespace {

namespace conv = kelvane::ops::convert;
namespace fstring = kelvane::fstring;
using kelvane::ops::Axis;
using kelvane::ops::AxisValue;
using kelvane::ops::Ops;
using kelvane::ops::Point3;

// The fixed text with trailing zeros and point dropped, as the encoder first wrote numbers.
std::string reference_trimmed(double v, int precision) {
    std::string s;
    gcode_reference::write_scaled(s, precision, v);
    return s;
}

std::string fast_or_empty(double v, int precision, bool& wrote) {
    char buf[kelvane::k_fixed_trimmed_fast_room + 8];
    char* e = kelvane::write_float_fixed_trimmed_fast(buf, v, precision);
    wrote = e != nullptr;
    return wrote ? std::string(buf, e) : std::string();
}

// The untrimmed fixed text as std::to_chars writes it, NaN and the infinities spelled as the formatter
// spells them: what append_float_fixed wrote before its integer route.
std::string reference_fixed(double v, int precision) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    std::string buf(static_cast<std::size_t>(precision) + 400, '\0');
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, precision);
    return std::string(buf.data(), r.ptr);
}

void expect_same_number(double v, int precision) {
    std::string fixed;
    kelvane::append_float_fixed(fixed, v, precision, 0);
    EXPECT_EQ(fixed, reference_fixed(v, precision)) << std::hexfloat << v << " precision " << precision;

    bool wrote = false;
    const std::string want = reference_trimmed(v, precision);
    const std::string fast = fast_or_empty(v, precision, wrote);
    const bool in_range = std::isfinite(v) && std::fabs(v) < 9007199254740992.0 && precision >= 0 && precision <= 17;
    EXPECT_EQ(wrote, in_range) << std::hexfloat << v << " precision " << precision;
    if (wrote) {
        EXPECT_EQ(fast, want) << std::hexfloat << v << " precision " << precision;
    }
    std::string general = "#";
    kelvane::append_float_fixed_trimmed(general, v, precision);
    EXPECT_EQ(general, "#" + want) << std::hexfloat << v << " precision " << precision;
}

std::vector<double> adversarial_values() {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> v = {0.0,
                             -0.0,
                             0.5,
                             1.5,
                             2.5,
                             0.125,
                             0.0625,
                             2.675,
                             1.0005,
                             0.9995,
                             9.9995,
                             -9.9995,
                             999.9995,
                             9.9999999,
                             99.99999999999999,
                             0.49999999999999994,
                             0.5000000000000001,
                             -0.0004,
                             -0.0005,
                             -0.0006,
                             1e-300,
                             -1e-300,
                             5e-324,
                             2.2250738585072014e-308,
                             2.225073858507201e-308,  // largest subnormal
                             1e-17,
                             4.9e-18,
                             0.1,
                             0.2,
                             0.3,
                             1.0 / 3.0,
                             2.0 / 3.0,
                             123.456,
                             -123.4565,
                             4503599627370495.5,  // 2^52 - 0.5: the last half
                             4503599627370496.5,  // not representable: rounds to an integer
                             9007199254740991.0,  // 2^53 - 1
                             9007199254740992.0,  // 2^53: the general formatter
                             -9007199254740992.0,
                             1e16,
                             1.5e17,
                             1e300,
                             std::numeric_limits<double>::max(),
                             inf,
                             -inf,
                             std::numeric_limits<double>::quiet_NaN(),
                             -std::numeric_limits<double>::quiet_NaN()};
    // Exact ties at every precision p: odd / 2^(p+1), with and without an integer part, both signs.
    for (int p = 0; p <= 18; ++p)
        for (double odd : {1.0, 3.0, 5.0, 7.0, 99.0, 12345.0})
            for (double ip : {0.0, 1.0, 2.0, 1e6, 4503599627370494.0}) {
                const double t = ip + std::ldexp(odd, -(p + 1));
                v.push_back(t);
                v.push_back(-t);
                v.push_back(std::nextafter(t, 0.0));
                v.push_back(std::nextafter(t, inf));
            }
    // Decimals a step past each side of a rounding boundary, and values that round up into a carry.
    for (int p = 0; p <= 17; ++p) {
        const double step = std::pow(10.0, -p);
        for (double base : {0.0, 7.0, 299.0, 1e9}) {
            const double b = base + 0.5 * step;
            v.push_back(std::nextafter(b, 0.0));
            v.push_back(std::nextafter(b, inf));
            v.push_back(base + 1.0 - 0.4 * step);
        }
    }
    // Products with 10^p near 2^52, where the doubles are half-integers and then integers apart.
    std::mt19937_64 rng(52);
    for (int p = 0; p <= 17; ++p) {
        const double edge = std::ldexp(1.0, 52) / std::pow(10.0, p);
        v.push_back(edge);
        v.push_back(std::nextafter(edge, 0.0));
        v.push_back(std::nextafter(edge, inf));
        for (int k = 0; k < 40; ++k)
            v.push_back(edge * (0.25 + static_cast<double>(rng() % 1000000) / 500000.0));
    }
    return v;
}

TEST(GcodeFastNumbers, AdversarialValuesAtEveryPrecision) {
    const std::vector<double> values = adversarial_values();
    for (int p = 0; p <= 20; ++p)
        for (double v : values) expect_same_number(v, p);
    for (int p : {30, 64, 65, 255}) expect_same_number(0.1, p);
}

TEST(GcodeFastNumbers, RandomBitPatternsAndScaledDecimals) {
    std::mt19937_64 rng(20261215);
    for (int n = 0; n < 40000; ++n) {
        // Any sign and mantissa, exponents from the subnormals to past 2^53.
        const std::uint64_t mant = rng() & ((std::uint64_t{1} << 52) - 1);
        const std::uint64_t expo = 1023 - 70 + rng() % 130;
        const double v = std::bit_cast<double>((rng() & (std::uint64_t{1} << 63)) | (expo << 52) | mant);
        // Coordinates as jobs hold them: decimals scaled by the units.
        const double d = static_cast<double>(static_cast<std::int64_t>(rng() % 2000000) - 1000000) / 1000.0;
        const double scaled = d * 25.4;
        const int p = static_cast<int>(rng() % 18);
        expect_same_number(v, p);
        expect_same_number(d, p);
        expect_same_number(scaled, p);
        expect_same_number(d / 25.4, p);
    }
}

// Renders the split template as the encoder does: text pieces as they are, a slot's value, or the
// value formatted by the placeholder's spec.
std::string render_compiled(const fstring::CompiledTemplate& t, const std::vector<std::string>& values) {
    std::string out;
    for (const auto& pc : t.pieces()) {
        if (pc.slot < 0) out += pc.text;
        else if (!pc.has_spec) out += values[static_cast<std::size_t>(pc.slot)];
        else fstring::append_formatted_value(out, values[static_cast<std::size_t>(pc.slot)], pc.spec);
    }
    return out;
}

TEST(GcodeFastNumbers, EveryShortFractionAroundTheTabledIntegers) {
    // Precisions 1 to 3 write fractions, and integer parts below 1000, from tables: every fraction, with
    // integer parts at the ends of the table and past it, both signs, on and next to each decimal.
    for (int p = 1; p <= 3; ++p) {
        const double scale = std::pow(10.0, p);
        for (double ip : {0.0, 9.0, 10.0, 99.0, 100.0, 999.0, 1000.0, 123456.0})
            for (int f = 0; f < static_cast<int>(scale); ++f) {
                const double v = ip + f / scale;
                for (double w : {v, -v, std::nextafter(v, 0.0), std::nextafter(v, 1e9)}) expect_same_number(w, p);
            }
    }
}

TEST(GcodeFastTemplates, SplitTemplatesRenderAsTheScanningRenderer) {
    const std::vector<std::string_view> names = {"x", "x_cmd", "power", "n"};
    const std::vector<std::vector<std::string>> value_sets = {
        {"12.5", " X12.5", "600", "-0"},     {"", "", "nan", "1e400"},      {"abc", "{x}", "inf", " 7"},
        {"-0.0005", "}", "1e-7", "12345678901234567890"}, {"+3", ".5", "5.", "0x10"}};
    const char* templates[] = {
        "",
        "G1{x_cmd}",
        "{x}{x}{x:.2f}{x:d}{x:}{x:.0}{x:.3f}{x:.65536}{x:.65535f}{x:foo}{x:.2f:3}",
        "{unknown} {a.b} {x.y} {x[0]} {power.} {.power}",
        "{{x}} {x}} {{x} }{x}{",
        "{x",
        "x}{",
        "{}{:}{:x}",
        "M4 S{power:.0f} {power:d} {power:.+2} {power:.-2} {power:.2F}",
        "{n:d}{n}{n:.1f}",
        "line\r\n{x_cmd}\rnext\n{power}",
        "{x_cmd\n}{x\n:.2f}",
        "unicode \xc3\xa9 {x} \xe2\x80\x83",
    };
    for (const char* tmpl : templates) {
        // Every prefix of the names: a name outside it is no variable at all.
        for (std::size_t k = 0; k <= names.size(); ++k) {
            const std::vector<std::string_view> known(names.begin(), names.begin() + static_cast<long>(k));
            const fstring::CompiledTemplate t(tmpl, known);
            EXPECT_EQ(t.has_line_break(), std::string_view(tmpl).find_first_of("\r\n") != std::string_view::npos);
            for (const auto& values : value_sets) {
                fstring::NamedVars vars;
                for (std::size_t i = 0; i < k; ++i) vars.push(known[i], values[i]);
                EXPECT_EQ(render_compiled(t, values), fstring::render_named(tmpl, vars))
                    << "template " << tmpl << " with " << k << " names";
            }
        }
    }
}

// ---- whole encodings -------------------------------------------------------------------------------

struct Scenario {
    conv::GcodeDialectSpec dialect;
    conv::EncodeContext context;
};

conv::EncodeContext laser_context() {
    conv::EncodeContext c;
    c.default_head_uid = "laser";
    c.heads.push_back({"laser", 0, 1000.0});
    c.heads.push_back({"diode", 7, 40.0});
    return c;
}

std::vector<Scenario> scenarios() {
    std::vector<Scenario> out;
    out.push_back({conv::GcodeDialectSpec{}, conv::EncodeContext{}});
    out.push_back({conv::GcodeDialectSpec{}, laser_context()});

    Scenario odd{conv::GcodeDialectSpec{}, laser_context()};
    conv::GcodeDialectSpec& d = odd.dialect;
    d.travel_move = "G0{x}{x_cmd}{y:.1f}{z_cmd}{power}{i}{f_command}{s_command}{extra_cmd}";
    d.linear_move = "G1{x_cmd:.2f}{y_cmd}{extra_cmd}{f_command}{s_command} P{power:.0f} {unknown} {a.b} {x:d}";
    d.arc_cw = "G2{x_cmd}{y_cmd} I{i} J{j:.1f} P{p}{f_command}";
    d.arc_ccw = "G3{x_cmd}{y_cmd}\r\n I{i}\r J{j}\n";
    d.bezier_cubic = "G5 I{i} J{j} P{p} Q{q:.4f}{x_cmd}{y_cmd}{z_cmd}{s_command}";
    d.laser_on = "M3 S{power:d}{x}";
    d.focus_laser_on = "M3 S{power} ; focus";
    d.set_speed = "F{speed}";
    d.dwell = "G4 P{milliseconds:.0f} S{seconds}";
    d.tool_change = "T{tool_number:.2f}";
    d.spindle_on_cw = "M3 S{rpm:d}";
    d.preamble = {"G21", "G90 ; {machine.name}"};
    d.can_g0_with_speed = true;
    d.modal_feedrate = true;
    d.gcode_precision = 4;
    odd.context.unit_scale = 1.0 / 25.4;
    odd.context.gcode_precision = 2;
    odd.context.max_travel_speed = 3000;
    odd.context.path_vars["machine.name"] = "bench";
    out.push_back(odd);

    Scenario cont{conv::GcodeDialectSpec{}, laser_context()};
    cont.dialect.continuous_laser_mode = true;
    cont.dialect.omit_unchanged_coords = false;
    cont.dialect.can_g0_with_speed = true;
    cont.dialect.bezier_cubic = "G5{x_cmd}{y_cmd} I{i} J{j} P{p} Q{q}";
    cont.dialect.gcode_precision = 0;
    cont.context.has_z_axis = false;
    cont.context.power_cap = 0.7;
    out.push_back(cont);

    // Precisions past the integer writer's range, and a scale that sends coordinates past 2^53.
    for (std::uint8_t p : {17, 18, 40}) {
        Scenario wide{conv::GcodeDialectSpec{}, laser_context()};
        wide.dialect.gcode_precision = p;
        wide.context.unit_scale = p == 40 ? 1e14 : 25.4;
        out.push_back(wide);
    }

    // Markers that carry state: path variables merged per layer and workpiece, work offsets per layer,
    // macros that include others and one that includes itself.
    Scenario marked{conv::GcodeDialectSpec{}, laser_context()};
    marked.dialect.inject_wcs_after_preamble = true;
    marked.dialect.preamble = {"G21 ; {machine.name} {layer.speed}"};
    marked.context.active_wcs = "G54";
    marked.context.layer_wcs = {{"layer", "G55"}, {"second", "G54"}};
    marked.context.path_vars["machine.name"] = "bench";
    marked.context.layer_path_vars["layer"] = {{"layer.speed", "fast"}, {"machine.name", "renamed"}};
    marked.context.layer_path_vars["second"] = {{"layer.speed", "slow"}};
    marked.context.workpiece_path_vars["wp"] = {{"wp.name", "plate"}};
    conv::MacroTable& m = marked.context.macros;
    m.all_macros["inner"] = {"inner", {"; inner {layer.speed}", "@include(missing)"}, true};
    m.all_macros["loop"] = {"loop", {"; loop", "@include(loop)"}, true};
    m.all_macros["off"] = {"off", {"; never"}, false};
    m.layer_start = conv::Macro{"start", {"; layer {machine.name}", "@include(inner)", "@include(off)"}, true};
    m.layer_end = conv::Macro{"end", {"@include(loop)", "; {wp.name}"}, true};
    m.workpiece_start = conv::Macro{"wps", {"; workpiece {wp.name} {layer.speed}"}, true};
    out.push_back(marked);
    return out;
}

// A job of every command kind, with coordinates that repeat, nearly repeat, tie and go negative.
Ops mixed_job(std::uint64_t seed, int commands = 400) {
    std::mt19937_64 rng(seed);
    auto coord = [&] {
        switch (rng() % 6) {
            case 0: return static_cast<double>(rng() % 7);
            case 1: return std::ldexp(static_cast<double>(rng() % 64) - 32, -5);  // ties at low precision
            case 2: return -0.0004;
            case 3: return (static_cast<double>(rng() % 200000) - 100000) / 1000.0;
            case 4: return 5e-7;
            default: return std::bit_cast<double>((rng() >> 12) | (std::uint64_t{0x3FF} << 52)) * 300.0;
        }
    };
    // Extra axes that come back to the same values, and a replaced Y.
    const std::vector<AxisValue> axis_sets[] = {
        {{Axis::A, 1.5}, {Axis::U, -2.0}}, {{Axis::A, -0.25}}, {{Axis::U, 7.0}, {Axis::Y, 3.0}}};
    auto axes = [&] { return kelvane::ops::make_extra_axes(axis_sets[rng() % 3]); };
    const std::uint8_t powers[] = {0, 0, 128, 128, 255, 255, 10, 10};
    Ops ops;
    ops.job_start();
    for (int n = 0; n < commands; ++n) {
        switch (rng() % 25) {
            case 0: ops.move_to(coord(), coord(), coord()); break;
            case 1:
            case 2:
            case 3: ops.line_to(coord(), coord(), rng() % 4 ? 0.0 : coord()); break;
            case 4: ops.arc_to(coord(), coord(), coord(), coord(), rng() % 2 == 0, 0.0); break;
            case 5: ops.bezier_to({coord(), coord(), 0}, {coord(), coord(), 0}, {coord(), coord(), 0}); break;
            case 6: ops.quadratic_bezier_to({coord(), coord(), 0}, {coord(), coord(), 0}); break;
            case 7: ops.scan_to(coord(), coord(), 0, kelvane::ops::PowerValues::copy_of(powers)); break;
            case 8: ops.set_power(static_cast<double>(rng() % 5) / 4.0); break;
            case 9: ops.set_feed_rate(static_cast<std::int32_t>(rng() % 3) * 750); break;
            case 10: ops.set_rapid_rate(static_cast<std::int32_t>(rng() % 3) * 2500); break;
            case 11: ops.dwell(static_cast<double>(rng() % 3000) / 7.0); break;
            case 12: ops.set_head(rng() % 2 ? "diode" : "laser"); break;
            case 13: ops.set_spindle_rpm(static_cast<std::uint32_t>(rng() % 3) * 12000); break;
            case 14: ops.set_coolant(static_cast<kelvane::ops::CoolantMode>(rng() % 3)); break;
            case 15: ops.set_air_assist(static_cast<kelvane::ops::AirAssistMode>(rng() % 2)); break;
            case 16: ops.set_power_mode(static_cast<kelvane::ops::PowerMode>(rng() % 2)); break;
            case 17: ops.custom(rng() % 2 ? "M3\nG4 P1" : "; {machine.name}\r"); break;
            case 18: ops.line_to(coord(), coord(), 0.0, axes()); break;
            case 19: ops.move_to(coord(), coord(), 0.0, axes()); break;
            case 20: ops.layer_start("layer"); break;
            case 21: ops.layer_start("second"); break;
            case 22: ops.workpiece_start("wp"); break;
            case 23: ops.workpiece_end("wp"); break;
            default: ops.layer_end("layer"); break;
        }
    }
    ops.job_end();
    return ops;
}

void expect_same_encoding(const kelvane::Result<conv::EncodeResult>& got, const conv::EncodeResult& want,
                          const std::string& what) {
    ASSERT_TRUE(got.has_value()) << what;
    ASSERT_EQ(got->text, want.text) << what;
    ASSERT_EQ(got->op_to_machine_code, want.op_to_machine_code) << what;
    ASSERT_EQ(got->machine_code_to_op, want.machine_code_to_op) << what;
}

TEST(GcodeFastEncoder, EncodesAsTheFirstEncoderOnMixedJobs) {
    const kelvane::ops::callbacks::NoCallbacks cb;
    const std::vector<Scenario> all = scenarios();
    for (std::uint64_t seed = 1; seed <= 12; ++seed) {
        const Ops ops = mixed_job(seed);
        for (std::size_t k = 0; k < all.size(); ++k)
            expect_same_encoding(conv::encode_gcode(ops, all[k].dialect, all[k].context, cb),
                                 gcode_reference::encode(ops, all[k].dialect, all[k].context),
                                 "seed " + std::to_string(seed) + " scenario " + std::to_string(k));
    }
}

// The output grows past its first room (48 bytes per command) when lines are long.
TEST(GcodeFastEncoder, LongLinesOutgrowTheFirstRoom) {
    Ops ops;
    ops.set_power(0.5);
    ops.set_feed_rate(1000);
    for (int i = 0; i < 3000; ++i) ops.line_to(i * 1.0000001, -i * 3.3333333, i * 0.5);
    conv::GcodeDialectSpec d;
    d.gcode_precision = 12;
    d.linear_move = "G1{x_cmd}{y_cmd}{z_cmd}{f_command}{s_command} ; x={x} y={y} z={z} power={power}";
    const conv::EncodeContext c = laser_context();
    const auto got = conv::encode_gcode(ops, d, c, kelvane::ops::callbacks::NoCallbacks{});
    ASSERT_TRUE(got.has_value());
    EXPECT_GT(got->text.size(), 48u * ops.size());
    EXPECT_EQ(*got, gcode_reference::encode(ops, d, c));
}

// ---- encoding in stretches ------------------------------------------------------------------------

// Stretches of every small length put their borders at every kind of command: inside runs of state
// changes, between a curve and its scan, around markers whose path variables and macros later lines use.
TEST(GcodeStretches, EveryStretchLengthEncodesAsOnePass) {
    const kelvane::ops::callbacks::NoCallbacks cb;
    const std::vector<Scenario> all = scenarios();
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
        const Ops ops = mixed_job(seed);
        for (std::size_t k = 0; k < all.size(); ++k) {
            const conv::EncodeResult want = gcode_reference::encode(ops, all[k].dialect, all[k].context);
            for (std::size_t stretch : {1, 2, 3, 7, 64, 399, 401})
                expect_same_encoding(conv::encode_gcode_in_stretches(ops, all[k].dialect, all[k].context, cb, stretch),
                                     want, "seed " + std::to_string(seed) + " scenario " + std::to_string(k) +
                                               " stretch " + std::to_string(stretch));
        }
    }
}

// A job long enough for the default split, pooled and on one thread.
TEST(GcodeStretches, LongJobsOnThePoolAndOnOneThreadAsTheFirstEncoder) {
    const kelvane::ops::callbacks::NoCallbacks cb;
    const Ops ops = mixed_job(99, 70000);
    const std::vector<Scenario> all = scenarios();
    for (const std::size_t k : {std::size_t{1}, std::size_t{2}, all.size() - 1}) {
        const conv::EncodeResult want = gcode_reference::encode(ops, all[k].dialect, all[k].context);
        expect_same_encoding(conv::encode_gcode(ops, all[k].dialect, all[k].context, cb), want,
                             "pooled scenario " + std::to_string(k));
        tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        expect_same_encoding(conv::encode_gcode(ops, all[k].dialect, all[k].context, cb), want,
                             "one thread scenario " + std::to_string(k));
        expect_same_encoding(conv::encode_gcode_in_stretches(ops, all[k].dialect, all[k].context, cb, 5000), want,
                             "stretches on one thread, scenario " + std::to_string(k));
    }
}

// Stretches whose text outgrows its share of the room: after stretches that write nothing (moved down
// in place), or running into the next stretch's share (copied out), and every stretch at once.
TEST(GcodeStretches, TextsThatOutgrowTheirRoomJoinAsOnePass) {
    conv::GcodeDialectSpec d;
    d.gcode_precision = 12;
    d.linear_move = "G1{x_cmd}{y_cmd}{z_cmd}{f_command}{s_command} ; x={x} y={y} z={z} power={power}";
    const conv::EncodeContext c = laser_context();
    const kelvane::ops::callbacks::NoCallbacks cb;
    Ops quiet_then_long;
    for (int i = 0; i < 2000; ++i) quiet_then_long.set_feed_rate(1000);
    quiet_then_long.set_power(0.5);
    for (int i = 0; i < 300; ++i) quiet_then_long.line_to(i * 1.0000001, -i * 3.3333333, i * 0.5);
    for (int i = 0; i < 2000; ++i) quiet_then_long.move_to(i % 7, i % 3, 0);
    Ops short_then_long;
    short_then_long.set_power(0.5);
    for (int i = 0; i < 900; ++i) short_then_long.move_to(i % 7, i % 3, 0);
    for (int i = 0; i < 900; ++i) short_then_long.line_to(i * 1.0000001, -i * 3.3333333, i * 0.5);
    for (const Ops* ops : {&quiet_then_long, &short_then_long})
        for (std::size_t stretch : {1, 100, 1000}) {
            const conv::EncodeResult want = gcode_reference::encode(*ops, d, c);
            expect_same_encoding(conv::encode_gcode_in_stretches(*ops, d, c, cb, stretch), want,
                                 "stretch " + std::to_string(stretch));
        }
}

struct CountingPolls final : kelvane::ops::callbacks::Callbacks {
    mutable int polls = 0;
    int cancel_at_poll = -1;
    void report_progress(double, std::string_view) const override {}
    bool is_cancelled() const override { return polls++ == cancel_at_poll; }
    void emit_chunk(kelvane::ops::callbacks::ChunkPayload) const override {}
};

// Polls, cancellation and a refused expansion come where the one-pass encoder has them.
TEST(GcodeStretches, PollsCancelsAndRefusesAsOnePass) {
    const Ops ops = mixed_job(5, 5200);
    Scenario sc = scenarios().back();
    for (const int cancel_at : {-1, 0, 1, 3, 5, 6}) {
        CountingPolls one, split;
        one.cancel_at_poll = split.cancel_at_poll = cancel_at;
        const auto want = conv::encode_gcode_in_stretches(ops, sc.dialect, sc.context, one, 0);
        const auto got = conv::encode_gcode_in_stretches(ops, sc.dialect, sc.context, split, 700);
        EXPECT_EQ(split.polls, one.polls) << cancel_at;
        ASSERT_EQ(got.has_value(), want.has_value()) << cancel_at;
        if (want) EXPECT_EQ(*got, *want);
        else EXPECT_EQ(got.error(), want.error());
    }
    // A layer-end macro that fans out past the cap stops both at the first layer end.
    conv::MacroTable& m = sc.context.macros;
    std::vector<std::string> twenty(20, "@include(d0)");
    for (int level = 0; level < 6; ++level)
        m.all_macros["d" + std::to_string(level)] = {"d" + std::to_string(level),
                                                     std::vector<std::string>(20, "@include(d" + std::to_string(level + 1) + ")"),
                                                     true};
    m.all_macros["d6"] = {"d6", {"; leaf"}, true};
    m.layer_end = conv::Macro{"wide", twenty, true};
    CountingPolls one, split;
    const auto want = conv::encode_gcode_in_stretches(ops, sc.dialect, sc.context, one, 0);
    const auto got = conv::encode_gcode_in_stretches(ops, sc.dialect, sc.context, split, 700);
    ASSERT_FALSE(want.has_value());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), want.error());
    EXPECT_EQ(split.polls, one.polls);
}

}  // namespace

// ---- encoding into the caller's room ---------------------------------------------------------------

namespace room_tests {

// The result as the encoder leaves it in `room`: the text read back from `buffer` when it is there, and
// with ranges in the room, the ranges read from it and the owners packed from them and read back.
void read_back(kelvane::Result<conv::EncodeResult>& r, const conv::TextRoom& room, const std::string& buffer,
               std::size_t commands) {
    if (!r) return;
    if (room.used) {
        EXPECT_TRUE(r->text.empty());
        EXPECT_LE(*room.used, room.size);
        r->text.assign(buffer.data(), *room.used);
    }
    if (room.ranges) {
        EXPECT_TRUE(r->op_to_machine_code.empty());
        EXPECT_TRUE(r->machine_code_to_op.empty());
        r->op_to_machine_code.assign(room.ranges, room.ranges + commands);
        std::vector<std::uint8_t> packed(4 * room.lines + 8, 0xAB);  // and 2 owners' worth past the end
        // In two pieces, the second first, as the pool may pack them.
        const std::size_t half = commands / 2;
        conv::pack_owners_of_ranges(r->op_to_machine_code, half, commands, room.lines, packed.data());
        conv::pack_owners_of_ranges(r->op_to_machine_code, 0, half, room.lines, packed.data());
        for (std::size_t k = 4 * room.lines; k < packed.size(); ++k) EXPECT_EQ(packed[k], 0xAB);
        for (std::size_t line = 0; line < room.lines; ++line) {
            std::int32_t v;
            std::memcpy(&v, packed.data() + 4 * line, 4);
            r->machine_code_to_op.push_back(v);
        }
    }
}

// The encoding with a text room of `room_size` bytes (filled with '#' first; none for 0) and, when
// `with_ranges`, a room for the ranges (filled with scrap), read back (read_back).
kelvane::Result<conv::EncodeResult> encode_into_room(const Ops& ops, const conv::GcodeDialectSpec& d,
                                                     const conv::EncodeContext& c, std::size_t stretch,
                                                     std::size_t room_size, bool with_ranges, bool* in_room) {
    std::string buffer(room_size, '#');
    std::vector<conv::OpLineRange> ranges(ops.size(), conv::OpLineRange{-7, 99});
    conv::TextRoom room{room_size ? buffer.data() : nullptr, buffer.size(), std::size_t{12345},
                        with_ranges ? ranges.data() : nullptr, 777};
    auto r = conv::encode_gcode_in_stretches(ops, d, c, kelvane::ops::callbacks::NoCallbacks{}, stretch, &room);
    *in_room = room.used.has_value();
    read_back(r, room, buffer, ops.size());
    return r;
}

// Mixed jobs ending in an empty custom line (whose line feed the text loses) or not, in one pass and in
// stretches, with a room of the encoder's own size (the text stays there) and rooms too small for it.
TEST(GcodeTextRoom, TextsLeftInTheRoomOrMovedOutReadAsWithoutOne) {
    const std::vector<Scenario> all = scenarios();
    int left_in_room = 0, moved_out = 0;
    for (std::uint64_t seed = 1; seed <= 3; ++seed)
        for (const bool blank_end : {false, true}) {
            Ops ops = mixed_job(seed);
            if (blank_end) ops.custom("");
            for (std::size_t k = 0; k < all.size(); ++k) {
                const conv::EncodeResult want = gcode_reference::encode(ops, all[k].dialect, all[k].context);
                // The blank last line keeps its place in the maps but not its line feed.
                if (blank_end) {
                    const auto lines = static_cast<std::int32_t>(want.machine_code_to_op.size());
                    ASSERT_EQ(want.op_to_machine_code.back(), (conv::OpLineRange{lines - 1, 1}));
                    ASSERT_FALSE(want.text.ends_with("\n\n"));
                }
                for (const std::size_t stretch : {0, 1, 64, 401}) {
                    const std::size_t full = conv::gcode_text_room(ops.size());
                    for (const std::size_t size : {full, full - 1, want.text.size(), std::size_t{0}})
                    for (const bool with_ranges : {false, true}) {
                        bool in_room = false;
                        const std::string what = "seed " + std::to_string(seed) + " scenario " + std::to_string(k) +
                                                 " stretch " + std::to_string(stretch) + " room " + std::to_string(size) +
                                                 (with_ranges ? " with ranges" : "");
                        expect_same_encoding(encode_into_room(ops, all[k].dialect, all[k].context, stretch, size,
                                                              with_ranges, &in_room),
                                             want, what);
                        // In stretches the room must hold every share.
                        if (stretch != 0 && ops.size() > stretch && size < full) EXPECT_FALSE(in_room) << what;
                        ++(in_room ? left_in_room : moved_out);
                    }
                }
            }
        }
    EXPECT_GT(left_in_room, 20);
    EXPECT_GT(moved_out, 20);
}

// Short lines (well inside the room each command starts with): moves, lines, arcs, a few power changes
// and non-ASCII comments, and a blank last line.
Ops lines_and_arcs(int count) {
    Ops ops;
    ops.set_feed_rate(1500);
    for (int i = 0; i < count; ++i) {
        const double x = (i % 977) * 0.37, y = (i % 613) * 0.11;
        if (i % 100 == 0) ops.move_to(x, y, 0.0);
        else if (i % 10 == 5) ops.arc_to(x, y, 0.25, -0.5, i % 20 == 5, 0.0);
        else if (i % 1000 == 7) ops.set_power(0.3 + (i % 3000) * 1e-4);
        else if (i % 5000 == 9) ops.custom("; caf\xc3\xa9 " + std::to_string(i));
        else ops.line_to(x, y, 0.0);
    }
    ops.custom("");
    return ops;
}

// A long job through the default split with the room, pooled and on one thread; lines long enough to
// outgrow the shares move the text out of the room.
TEST(GcodeTextRoom, LongJobsOnThePoolAndOnOneThread) {
    const Ops ops = lines_and_arcs(70000);
    const std::vector<Scenario> all = scenarios();
    conv::GcodeDialectSpec wide = all[1].dialect;
    wide.gcode_precision = 12;
    wide.linear_move = "G1{x_cmd}{y_cmd}{z_cmd}{f_command}{s_command} ; x={x} y={y} z={z} power={power}";
    for (const conv::GcodeDialectSpec* d : {&all[1].dialect, static_cast<const conv::GcodeDialectSpec*>(&wide)}) {
        const conv::EncodeResult want = gcode_reference::encode(ops, *d, all[1].context);
        for (const int threads : {0, 1}) {
            std::optional<tbb::global_control> one;
            if (threads == 1) one.emplace(tbb::global_control::max_allowed_parallelism, 1);
            std::string buffer(conv::gcode_text_room(ops.size()), '#');
            std::vector<conv::OpLineRange> ranges(ops.size());
            conv::TextRoom room{buffer.data(), buffer.size(), {}, ranges.data()};
            auto got = conv::encode_gcode(ops, *d, all[1].context, kelvane::ops::callbacks::NoCallbacks{}, &room);
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(room.used.has_value(), d == &all[1].dialect) << threads;
            read_back(got, room, buffer, ops.size());
            expect_same_encoding(got, want, "threads " + std::to_string(threads));
        }
    }
}

// A split encoding knows a text it left in the room ASCII: one comment, plain or not, in the first
// stretch, a middle one or the last.
TEST(GcodeTextRoom, SplitEncodingsKnowTheTextAscii) {
    const Scenario sc = scenarios()[1];
    for (const char* comment : {"; plain", "; caf\xc3\xa9"})
        for (const int at : {0, 1550, 2999}) {
            Ops ops;
            ops.set_power(0.5);
            for (int i = 0; i < 3000; ++i) {
                if (i == at) ops.custom(comment);
                ops.line_to(i * 0.25, (i % 7) * 0.5, 0.0);
            }
            const conv::EncodeResult want = gcode_reference::encode(ops, sc.dialect, sc.context);
            for (const std::size_t stretch : {0, 100}) {
                std::string buffer(conv::gcode_text_room(ops.size()), '#');
                conv::TextRoom room{buffer.data(), buffer.size()};
                auto got = conv::encode_gcode_in_stretches(ops, sc.dialect, sc.context,
                                                           kelvane::ops::callbacks::NoCallbacks{}, stretch, &room);
                ASSERT_TRUE(room.used.has_value());
                read_back(got, room, buffer, ops.size());
                expect_same_encoding(got, want, std::string(comment) + " at " + std::to_string(at));
                EXPECT_EQ(room.ascii, stretch != 0 && comment[2] == 'p') << comment << " at " << at;
            }
        }
}

}  // namespace room_tests

// The stretches' texts are moved down in waves; on one thread a wave moves its pieces last to first, so
// a piece scheduled before an earlier one whose bytes its place covers overwrites them.
TEST(GcodeStretches, JoinMovesOnOneThreadAsOnePass) {
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    const kelvane::ops::callbacks::NoCallbacks cb;
    const std::vector<Scenario> all = scenarios();
    const Ops ops = room_tests::lines_and_arcs(6000);
    for (const std::size_t k : {std::size_t{0}, std::size_t{1}}) {
        const conv::EncodeResult want = gcode_reference::encode(ops, all[k].dialect, all[k].context);
        for (const std::size_t stretch : {1, 5, 40, 333})
            expect_same_encoding(conv::encode_gcode_in_stretches(ops, all[k].dialect, all[k].context, cb, stretch), want,
                                 "scenario " + std::to_string(k) + " stretch " + std::to_string(stretch));
    }
}

}  // namespace test_gcode_exact
