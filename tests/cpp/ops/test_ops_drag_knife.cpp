// The drag knife writes long lists on the pool, every run of contours straight into its place: the
// result is the contour-by-contour rewrite's, bit for bit (commands, snapshots, their sharing and
// reference counts, extra axes, markers, last_move_to), on the pool and on one thread.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "ops/container/ops.hpp"
#include "ops/transform/contour_rewrites.hpp"

namespace test_ops_drag_knife {

namespace {

using namespace kelvane::ops;
namespace tf = kelvane::ops::transform;

constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }
bool same_point(Point3 a, Point3 b) { return same_bits(a.x, b.x) && same_bits(a.y, b.y) && same_bits(a.z, b.z); }
bool same_opt(const std::optional<double>& a, const std::optional<double>& b) {
    return a.has_value() == b.has_value() && (!a || same_bits(*a, *b));
}

bool same_state(const State& a, const State& b) {
    return same_bits(a.power, b.power) && a.feed_rate == b.feed_rate && a.rapid_rate == b.rapid_rate &&
           a.active_head_uid == b.active_head_uid && a.frequency == b.frequency && same_opt(a.pulse_width, b.pulse_width) &&
           same_opt(a.dwell_ms, b.dwell_ms) && a.spindle_rpm == b.spindle_rpm && a.coolant == b.coolant &&
           a.air_assist == b.air_assist && a.head_coolant == b.head_coolant && a.power_mode == b.power_mode;
}

// Field by field, NaN equal to the same NaN; payloads the rewrite shares from the source (extra axes,
// scan bytes, texts) must be the very same arrays.
bool same_node(const OpNode& a, const OpNode& b) {
    if (a.tag() != b.tag() || !same_point(a.end, b.end)) return false;
    if (a.extra_axes.data() != b.extra_axes.data() || a.extra_axes.size() != b.extra_axes.size()) return false;
    if (bool(a.state) != bool(b.state) || (a.state && !same_state(*a.state, *b.state))) return false;
    switch (a.tag()) {
        case OpTag::ArcTo: {
            const ArcData &x = *std::get<ArcTo>(a.category).data, &y = *std::get<ArcTo>(b.category).data;
            return same_bits(x.i, y.i) && same_bits(x.j, y.j) && x.clockwise == y.clockwise;
        }
        case OpTag::BezierTo: {
            const BezierData &x = *std::get<BezierTo>(a.category).data, &y = *std::get<BezierTo>(b.category).data;
            return same_point(x.control1, y.control1) && same_point(x.control2, y.control2);
        }
        case OpTag::QuadraticBezierTo:
            return same_point(std::get<QuadraticBezierTo>(a.category).control,
                              std::get<QuadraticBezierTo>(b.category).control);
        case OpTag::ScanTo:
            return std::get<ScanTo>(a.category).power_values.data() == std::get<ScanTo>(b.category).power_values.data();
        case OpTag::State: {
            const StateCommand &x = std::get<StateCommand>(a.category), &y = std::get<StateCommand>(b.category);
            return x.kind == y.kind && std::bit_cast<std::uint64_t>(x.value) == std::bit_cast<std::uint64_t>(y.value) &&
                   x.text == y.text;
        }
        default:
            return a.category == b.category;
    }
}

void expect_same(const Ops& got, const Ops& want) {
    ASSERT_EQ(got.size(), want.size());
    ASSERT_TRUE(same_point(got.last_move_to(), want.last_move_to()));
    for (std::size_t i = 0; i < want.size(); ++i) {
        ASSERT_TRUE(same_node(got[i], want[i])) << "command " << i;
        // Every reference to a snapshot is held by a command: none taken ahead and left over.
        ASSERT_EQ(got[i].state.use_count(), want[i].state.use_count()) << i;
        // Snapshots shared where the reference shares them.
        if (i > 0 && want[i].state && want[i - 1].state) {
            ASSERT_EQ(got[i].state.shares_with(got[i - 1].state), want[i].state.shares_with(want[i - 1].state)) << i;
        }
    }
}

// `contours` contours of a dozen kinds, cycled with a stride that is prime to the kinds so that every
// kind meets every other across the edges of the runs written on the pool: closed polygons, arcs and
// cubics, moves only, lone MoveTos, contours kept for a quadratic curve or a scan line (some cutting at
// power 0, some setting their own power), power, feed, dwell and custom commands inside and between
// contours, markers, commands with extra axes, NaN points and powers, the section left and re-entered,
// and a raster section inside.
Ops hostile(int contours) {
    Ops o;
    const AxisValue rotary[] = {{Axis::A, 30.0}};
    const std::uint8_t bytes[] = {3, 0, 200};
    const PowerValues scan_bytes = PowerValues::copy_of(bytes);
    o.set_power(0.6);
    o.line_to(1, 1, 0);  // before any section: copied through
    (void)o.ops_section_start(SectionType::VECTOR_OUTLINE, "w", std::nullopt);
    o.set_feed_rate(900);  // in the section before any MoveTo: copied through
    for (int c = 0; c < contours; ++c) {
        const double x = 7.0 * (c % 101), y = 9.0 * (c / 101);
        const int kind = (c * 7) % 13;
        switch (kind) {
            case 0:  // a closed square, a dwell at the start and a custom line at a corner
                o.move_to(x, y, 0);
                o.dwell(20);
                o.line_to(x + 3, y, 0);
                o.line_to(x + 3, y + 3, 0);
                o.custom("M7");
                o.line_to(x, y + 3, 0);
                o.line_to(x, y, 0);
                break;
            case 1:  // arcs both ways and a cubic, on a raised Z
                o.move_to(x, y, 1);
                o.arc_to(x + 2, y, 1, 0, false, 1);
                o.arc_to(x + 4, y, 1, 0, true, 1);
                o.bezier_to({x + 5, y + 1, 1}, {x + 6, y - 1, 1}, {x + 7, y, 1});
                o.line_to(x + 7, y + 2, 1.5);
                break;
            case 2:  // moves only, then a lone MoveTo
                o.move_to(x, y, 0);
                o.move_to(x + 1, y, 0);
                o.move_to(x + 2, y, 0);
                break;
            case 3:  // a quadratic curve: kept, and it cuts right after a pivot path left the power at 0
                o.move_to(x, y, 0);
                o.quadratic_bezier_to({x + 1, y + 1, 0}, {x + 2, y, 0});
                o.line_to(x + 3, y, 0);
                break;
            case 4:  // a scan line with its own power command before it: kept, no power added
                o.move_to(x, y, 0);
                o.set_power(0.3);
                o.scan_to(x + 3, y, 0, scan_bytes);
                break;
            case 5:  // power changes between the segments, extra axes on them, a marker inside
                o.move_to(x, y, 0, make_extra_axes(rotary));
                o.set_power(0.2 + 0.001 * (c % 50));
                o.line_to(x + 2, y + 1, 0, make_extra_axes(rotary));
                o.layer_start("L");
                o.set_power(0.9);
                o.line_to(x + 4, y, 0);
                o.set_feed_rate(1000 + c % 7);
                o.line_to(x + 4, y + 4, 0);
                break;
            case 6:  // the section left after an arc-out: a power command outside it, then back in to a
                      // kept cut, which needs no power command then
                (void)o.ops_section_end(SectionType::VECTOR_OUTLINE, std::nullopt);
                o.set_power(c % 2 ? 0.0 : 0.7);
                o.move_to(x, y, 0);
                o.line_to(x + 1, y, 0);
                (void)o.ops_section_start(SectionType::VECTOR_OUTLINE, "w", std::nullopt);
                o.move_to(x, y + 2, 0);
                o.quadratic_bezier_to({x + 1, y + 3, 0}, {x + 2, y + 2, 0});
                break;
            case 7:  // NaN points and a NaN power
                o.move_to(x, y, 0);
                o.line_to(k_nan, y, 0);
                o.set_power(k_nan);
                o.line_to(x + 1, k_nan, 0);
                o.line_to(x + 2, y + 2, 0);
                break;
            case 8:  // zero-length and collinear segments, and a reversal
                o.move_to(x, y, 0);
                o.line_to(x, y, 0);
                o.line_to(x + 1, y, 0);
                o.line_to(x + 2, y, 0);
                o.line_to(x + 1, y, 0);
                break;
            case 9:  // a raster section inside: its markers end the contour, its scan is copied through
                o.move_to(x, y, 0);
                o.line_to(x + 1, y + 1, 0);
                (void)o.ops_section_start(SectionType::RASTER_FILL, "r", RasterMode::CONSTANT_POWER);
                o.move_to(x, y + 1, 0);
                o.scan_to(x + 3, y + 1, 0, scan_bytes);
                (void)o.ops_section_end(SectionType::RASTER_FILL, RasterMode::CONSTANT_POWER);
                break;
            case 10:  // after an arc-out, a power-0 cut kept for its scan line (no power command added) that
                      // sets the power after its cut, so the cut kept after it gets no power command either
                o.move_to(x, y, 0);
                o.line_to(x + 1, y, 0);
                o.line_to(x + 1, y + 1, 0);
                o.set_power(0.0);
                o.move_to(x, y + 2, 0);
                o.scan_to(x + 2, y + 2, 0, scan_bytes);
                o.set_power(0.5);
                o.move_to(x, y + 3, 0);
                o.quadratic_bezier_to({x + 1, y + 4, 0}, {x + 2, y + 3, 0});
                break;
            case 11:  // a lone MoveTo with state commands after it
                o.move_to(x, y, 0);
                o.set_air_assist(AirAssistMode::ON);
                o.custom("M8");
                break;
            default:  // a triangle with a sharp tip
                o.move_to(x, y, 0);
                o.line_to(x + 5, y + 0.2, 0);
                o.line_to(x, y + 0.4, 0);
                break;
        }
    }
    (void)o.ops_section_end(SectionType::VECTOR_OUTLINE, std::nullopt);
    o.line_to(0, 0, 0);  // after the section: copied through
    return o;
}

// The bit a contour leaves for the next one carried over long runs: each group a triangle (its arc-out
// leaves the power at 0), then a run of lone MoveTos (kept, cutting nothing: the bit passes through them),
// then a contour kept for its quadratic curve, which cuts and so gets its power back first.  Most runs are
// short, some span thousands of contours, so that runs written on the pool begin with the bit set and
// some hold no pivot path at all.
Ops chained(int groups) {
    Ops o;
    o.set_power(0.4);
    (void)o.ops_section_start(SectionType::VECTOR_OUTLINE, "w", std::nullopt);
    for (int g = 0; g < groups; ++g) {
        const double x = 3.0 * g;
        o.move_to(x, 0, 0);
        o.line_to(x + 2, 0, 0);
        o.line_to(x + 1, 2, 0);
        o.line_to(x, 0, 0);
        const int run = g % 17 == 5 ? 2500 + g : g % 6;
        for (int k = 0; k < run; ++k) o.move_to(x, 1 + 0.001 * k, 0);
        if (g % 4 == 1) o.set_power(0.4 + 0.01 * (g % 9));  // inside the last lone contour: no cut
        o.move_to(x, 5, 0);
        o.quadratic_bezier_to({x + 1, 6, 0}, {x + 2, 5, 0});
    }
    (void)o.ops_section_end(SectionType::VECTOR_OUTLINE, std::nullopt);
    return o;
}

TEST(DragKnifePooledEdges, PowerLeftAtZeroIsCarriedAcrossRuns) {
    const Ops source = chained(400);
    Ops want = source;
    tf::detail::apply_drag_knife_contour_by_contour(want, {0.5, 30.0});
    Ops pooled = source;
    tf::apply_drag_knife(pooled, {0.5, 30.0});
    expect_same(pooled, want);
    Ops one = source;
    {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
        tf::apply_drag_knife(one, {0.5, 30.0});
    }
    expect_same(one, want);
}

struct Case {
    int contours;
    double offset, swivel;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.contours << " contours, offset " << c.offset << ", swivel " << c.swivel;
}

class DragKnifePooled : public testing::TestWithParam<Case> {};

TEST_P(DragKnifePooled, IsTheContourByContourRewrite) {
    const Case k = GetParam();
    const Ops source = hostile(k.contours);
    Ops want = source;
    tf::detail::apply_drag_knife_contour_by_contour(want, {k.offset, k.swivel});
    Ops pooled = source;
    tf::apply_drag_knife(pooled, {k.offset, k.swivel});
    expect_same(pooled, want);
    Ops one = source;
    {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
        tf::apply_drag_knife(one, {k.offset, k.swivel});
    }
    expect_same(one, want);
}

// A few contours (on the caller's thread), and lists long enough for the pool whose runs do not divide
// the count; swivel angles that lift at every corner, at none (NaN and 180) and at some.
INSTANTIATE_TEST_SUITE_P(Lists, DragKnifePooled,
                         testing::Values(Case{40, 0.5, 30.0}, Case{9000, 0.5, 30.0}, Case{10203, 0.25, 0.0},
                                         Case{10203, 1.5, 180.0}, Case{11001, 0.5, k_nan}),
                         [](const testing::TestParamInfo<Case>& i) { return "case" + std::to_string(i.index); });

TEST(DragKnifePooledEdges, ListWithoutAPivotPathIsCopiedAsItIs) {
    // Long, but nothing to rewrite: the commands come back as they are, each with its snapshot, and
    // last_move_to is what the contour-by-contour rewrite leaves.
    Ops source;
    (void)source.ops_section_start(SectionType::VECTOR_OUTLINE, "w", std::nullopt);
    for (int c = 0; c < 40000; ++c) {
        source.move_to(c, 0, 0);
        if (c % 3 == 0) source.set_power(0.1 * (c % 10));
    }
    (void)source.ops_section_end(SectionType::VECTOR_OUTLINE, std::nullopt);
    Ops want = source;
    tf::detail::apply_drag_knife_contour_by_contour(want, {0.5, 30.0});
    Ops pooled = source;
    tf::apply_drag_knife(pooled, {0.5, 30.0});
    expect_same(pooled, want);
    ASSERT_EQ(pooled.size(), source.size());
}

}  // namespace

}  // namespace test_ops_drag_knife
