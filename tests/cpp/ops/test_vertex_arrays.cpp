// The vertex arrays of an Ops: the three segment groups, the grey levels, the current point through every
// kind of move, and the vertex-array encoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "ops/container/ops.hpp"
#include "ops/convert/vertex_arrays.hpp"
#include "ops/transform/linearize.hpp"
#include "progress_recorder.hpp"

namespace test_vertex_arrays {

namespace {

namespace conv = kelvane::ops::convert;
using kelvane::ops::Ops;
using kelvane::ops::OpNode;
using kelvane::ops::Point3;
using kelvane::ops::PowerValues;
using Floats = std::vector<float>;

// The braced bytes go through a vector because a span is made from a contiguous container, which
// then lives until copy_of returns.
PowerValues pv(std::initializer_list<std::uint8_t> b) {
    const std::vector<std::uint8_t> v(b);
    return PowerValues::copy_of(std::span<const std::uint8_t>(v));
}

// Expected colours for one powered segment per level: two equal RGBA vertices, so eight floats
// each. For example level 51 gives 0.2, 0.2, 0.2, 1 twice. The division is done in float because
// the tests compare the arrays exactly, with no tolerance.
Floats grey(std::initializer_list<int> levels) {
    Floats out;
    for (const int k : levels)
        for (int v = 0; v < 2; ++v) {
            const float g = static_cast<float>(k) / 255.0f;
            out.insert(out.end(), {g, g, g, 1.0f});
        }
    return out;
}

TEST(VertexArrays, EmptyOpsGivesFourEmptySequences) {
    EXPECT_EQ(Ops().to_vertex_arrays(), conv::VertexArrays{});
}

// The level is the power times 255, cut down to an integer and capped at 255: 0.5 gives 127.5 and
// so 127, while 1.5 gives 255. A power of 0.001 falls to level 0 yet still counts as powered, so
// the sorting goes by the power and not by the level. Zero, negative and NaN powers all land in
// the zero-power group, which carries no colours.
TEST(VertexArrays, PowerInForceSortsCutsAndSetsTheirLevel) {
    struct Case {
        double power;
        int level;  // −1: the cut goes to zero_power_verts
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Case c : {Case{0.5, 127}, Case{1.5, 255}, Case{0.001, 0}, Case{1.0, 255}, Case{0.0, -1},
                         Case{-1.0, -1}, Case{nan, -1}}) {
        Ops ops;
        // A first move has no point before it to travel from, so travel_verts is expected to stay
        // empty below.
        ops.move_to(0, 0, 0);
        ops.set_power(c.power);
        ops.line_to(10, 0, 0);
        const conv::VertexArrays v = ops.to_vertex_arrays();
        const Floats seg{0, 0, 0, 10, 0, 0};
        EXPECT_TRUE(v.travel_verts.empty()) << c.power;
        if (c.level >= 0) {
            EXPECT_EQ(v.powered_verts, seg) << c.power;
            EXPECT_EQ(v.powered_attrib, grey({c.level})) << c.power;
            EXPECT_TRUE(v.zero_power_verts.empty()) << c.power;
        } else {
            EXPECT_EQ(v.zero_power_verts, seg) << c.power;
            EXPECT_TRUE(v.powered_verts.empty() && v.powered_attrib.empty()) << c.power;
        }
    }
}

// Each segment starts where the last moving command ended, whichever group that command went to.
// The first cut ends at (1, 2, 3), so the first travel starts there; the second move ends at (7,
// 8, 9), where the powered cut begins. A power of 0.2 gives level 51.
TEST(VertexArrays, TravelAndTheCurrentPoint) {
    Ops ops;
    ops.line_to(1, 2, 3);  // from the origin, no power: zero power
    ops.move_to(4, 5, 6);
    ops.move_to(7, 8, 9);
    ops.set_feed_rate(1000);  // other state commands and markers change nothing
    ops.job_start();
    ops.set_power(0.2);
    ops.line_to(1, 1, 1);
    ops.set_power(0);
    ops.line_to(2, 2, 2);
    const conv::VertexArrays v = ops.to_vertex_arrays();
    EXPECT_EQ(v.zero_power_verts, (Floats{0, 0, 0, 1, 2, 3, 1, 1, 1, 2, 2, 2}));
    EXPECT_EQ(v.travel_verts, (Floats{1, 2, 3, 4, 5, 6, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(v.powered_verts, (Floats{7, 8, 9, 1, 1, 1}));
    EXPECT_EQ(v.powered_attrib, grey({51}));

    // Three moves give two travel segments, because the first one only sets the current point.
    Ops moves;
    moves.move_to(1, 0, 0);
    moves.move_to(2, 0, 0);
    moves.move_to(3, 1, 0);
    const conv::VertexArrays m = moves.to_vertex_arrays();
    EXPECT_EQ(m.travel_verts, (Floats{1, 0, 0, 2, 0, 0, 2, 0, 0, 3, 1, 0}));
    EXPECT_TRUE(m.powered_verts.empty() && m.zero_power_verts.empty());
}

// 1e-50 is below the smallest float above zero and becomes 0. 16777217 is 2^24 + 1, halfway
// between two floats, and the tie goes to the even one, 16777216.
TEST(VertexArrays, CoordinatesRoundToNearestFloat) {
    Ops ops;
    ops.move_to(0.1, 1e-50, 2.5);
    ops.move_to(1.0 / 3.0, 16777217.0, 0);
    EXPECT_EQ(ops.to_vertex_arrays().travel_verts,
              (Floats{0.1f, 0.0f, 2.5f, 1.0f / 3.0f, 16777216.0f, 0.0f}));
}

// Only the zero-power runs of a scan line enter the arrays; the powered bytes, and the power in force,
// are the texture's.
TEST(VertexArrays, ScanLinesGiveTheirZeroPowerRuns) {
    struct Case {
        std::initializer_list<std::uint8_t> bytes;
        Floats zero;
    };
    // The bytes divide the line evenly. Over a length of 4, the bytes 0, 9, 0, 0 cover one unit
    // each, so the zero runs are 0 to 1 and 2 to 4, neighbouring zeros being joined into one
    // segment. A line without bytes adds nothing.
    const Case cases[] = {
        {{0, 9, 0, 0}, {0, 0, 0, 1, 0, 0, 2, 0, 0, 4, 0, 0}},
        {{7, 7, 7}, {}},
        {{0, 0}, {0, 0, 0, 4, 0, 0}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        Ops ops;
        ops.set_power(0.7);
        ops.scan_to(4, 0, 0, pv(c.bytes));
        ops.line_to(4, 1, 0);  // starts at the scan line's end, still at power 0.7
        const conv::VertexArrays v = ops.to_vertex_arrays();
        EXPECT_EQ(v.zero_power_verts, c.zero) << c.bytes.size();
        EXPECT_EQ(v.powered_verts, (Floats{4, 0, 0, 4, 1, 0})) << c.bytes.size();
        // 0.7 times 255 is 178.5, cut down to 178. Only the line after the scan contributes a
        // colour.
        EXPECT_EQ(v.powered_attrib, grey({178}));
    }
}

// The cut segments of a curve, chained from its start, are the lineariser's moves; the command after
// it starts at the curve's end.
Floats chain(Point3 start, const Ops& moves) {
    // Turns a list of moves into segment vertices, six floats per move. A node holds only its end,
    // so the start is carried along from one move to the next; nodes that do not move are skipped
    // and leave it unchanged.
    Floats out;
    Point3 from = start;
    for (const OpNode& n : moves.commands()) {
        if (!n.is_moving()) continue;
        for (const Point3 p : {from, n.end}) out.insert(out.end(), {float(p.x), float(p.y), float(p.z)});
        from = n.end;
    }
    return out;
}

TEST(VertexArrays, CurvesAreCutAsTheLineariserCutsThem) {
    const Point3 s{1, 2, 0.5};
    using Add = void (*)(Ops&);
    const std::pair<const char*, Add> curves[] = {
        {"arc ccw", [](Ops& o) { o.arc_to(7, -1, 3, -1, false, 1.5); }},
        {"arc cw", [](Ops& o) { o.arc_to(7, -1, 3, -1, true, 1.5); }},
        {"full circle", [](Ops& o) { o.arc_to(1, 2, 2, 0, false, 0.5); }},
        {"cubic", [](Ops& o) { o.bezier_to({2, 6, 0}, {5, -4, 2}, {7, -1, 1.5}); }},
        {"quadratic", [](Ops& o) { o.quadratic_bezier_to({4, 8, 0}, {7, -1, 1.5}); }},
    };
    for (const auto& [name, add] : curves) {
        // The curve is also added to an Ops of its own so that it can be read back as node 0 and
        // given to the lineariser with the same start point.
        Ops one;
        add(one);
        const OpNode curve = one[0];
        Ops ops;
        ops.move_to(s.x, s.y, s.z);
        ops.set_power(1.0);
        add(ops);
        // The power is switched off after the curve so that the closing line lands in another
        // group. Its first vertex then shows the current point the curve left behind.
        ops.set_power(0.0);
        ops.line_to(0, 0, 0);
        const conv::VertexArrays v = ops.to_vertex_arrays();
        const Floats want = chain(s, kelvane::ops::transform::linearize_node(curve, s));
        // More than six floats means more than one segment. Without this check a curve replaced by
        // a single chord on both sides would still pass.
        ASSERT_GT(want.size(), 6u) << name;
        EXPECT_EQ(v.powered_verts, want) << name;
        // Each segment has six position floats and eight colour floats, hence the division by 6
        // and the factor 8.
        EXPECT_EQ(v.powered_attrib.size(), want.size() / 6 * 8) << name;
        const Point3 end = curve.end;
        EXPECT_EQ(v.zero_power_verts, (Floats{float(end.x), float(end.y), float(end.z), 0, 0, 0})) << name;
    }
}

// A quadratic is drawn as the cubic with controls two thirds of the way to its control point.
TEST(VertexArrays, QuadraticIsItsEquivalentCubic) {
    Ops quad, cubic;
    for (Ops* o : {&quad, &cubic}) {
        o->move_to(0, 0, 0);
        o->set_power(0.5);
    }
    // From (0, 0) two thirds of the way to (3, 6) is (2, 4), and from (6, 0) it is (4, 4): the two
    // controls given to the cubic.
    quad.quadratic_bezier_to({3, 6, 0}, {6, 0, 0});
    cubic.bezier_to({2, 4, 0}, {4, 4, 0}, {6, 0, 0});
    EXPECT_EQ(quad.to_vertex_arrays(), cubic.to_vertex_arrays());
}

using Recorder = kelvane::test::ProgressRecorder;

// The encoder returns the same arrays as to_vertex_arrays, with one report at the start and one at
// the end. When the callbacks already say cancelled, it returns the error before the first report.
TEST(VertexEncoder, EncodesWithTwoReportsOrIsCancelledWithNone) {
    Ops ops;
    ops.move_to(0, 0, 0);
    ops.move_to(1, 0, 0);
    Recorder cb;
    const auto r = conv::VertexSpec{}.encode(ops, cb);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, ops.to_vertex_arrays());
    const std::vector<std::pair<double, std::string>> want{{0.0, "vertex: encode"}, {1.0, "vertex: done"}};
    EXPECT_EQ(cb.reports, want);

    Recorder cancelled;
    cancelled.cancelled = true;
    const auto c = conv::VertexSpec{}.encode(ops, cancelled);
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error(), kelvane::KelvaneError::runtime_error("cancelled"));
    EXPECT_TRUE(cancelled.reports.empty());
}

}  // namespace

}  // namespace test_vertex_arrays
