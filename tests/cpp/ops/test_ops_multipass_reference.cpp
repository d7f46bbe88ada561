// Multipass against its first form: each pass a copy of the whole sequence, transformed, then appended.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "geo/matrix.hpp"
#include "ops/container/ops.hpp"
#include "ops/transform/contour_rewrites.hpp"
#include "ops/transform/specs.hpp"

namespace test_ops_multipass_reference {

namespace {

using namespace kelvane::ops;
using kelvane::ops::container::Ops;

// Builds pass j as the untouched base lowered by |j × step|, so depth never accumulates from one
// pass to the next. With a step of 0.5, passes 1 and 2 lie 0.5 and 1.0 below the source.
Ops reference_multipass(const Ops& ops, std::uint32_t passes, double z_step_down) {
    if (passes <= 1 || ops.empty()) return ops.copy();
    const Ops base = ops.copy();
    Ops out = ops.copy();
    // Counting starts at 1 because `out` already holds pass 0, the unshifted sequence.
    for (std::uint32_t j = 1; j < passes; ++j) {
        Ops piece = base.copy();
        kelvane::geo::Matrix4 m;
        // The fourth column is the translation. The absolute value makes a step of -0.3 go down
        // just as 0.3 does.
        m.w = {0.0, 0.0, -std::fabs(static_cast<double>(j) * z_step_down), 1.0};
        piece.transform(m);
        out.extend(piece);
    }
    Ops result = ops.copy();
    result.replace_all(out);
    return result;
}

// Every kind of moving command, with the payloads a pass moves (arc centres, curve controls), state,
// markers and extra axes.
Ops mixed() {
    Ops o;
    const std::uint8_t powers[] = {4, 5, 6};
    const AxisValue rotary[] = {{Axis::A, 45.0}};
    for (int i = 0; i < 40; ++i) {
        switch (i % 8) {
            case 0: o.move_to(i, 0.1 * i, 0.3); break;
            case 1: o.arc_to(i, 1, 0.5, -0.25, i % 2 == 0, -0.1); break;
            case 2: o.bezier_to({1, 0.5, 0.2}, {2, 1, -0.7}, {double(i), 0, 1e-3}); break;
            case 3: o.quadratic_bezier_to({0.3, 0.1, 2.5}, {double(i), 2, 0}); break;
            case 4: o.scan_to(i, 2, 0.75, PowerValues::copy_of(powers)); break;
            case 5: o.set_power(i * 0.01); break;
            case 6: o.line_to(i, 3, 0.1 * i, make_extra_axes(rotary)); break;
            default: o.workpiece_start("w" + std::to_string(i)); break;
        }
    }
    // This point is the end of no move above, so the last_move_to comparison can't match by
    // picking up a command's end instead.
    o.set_last_move_to({7, 8, 9});
    return o;
}

}  // namespace

TEST(MultipassReference, PassesMatchCopyTransformAndAppend) {
    const Ops source = mixed();
    // One pass takes the early return of the reference. A step of 1e-17 vanishes when taken from a
    // z of 0.3 but survives on a z of 0, so the order of the floating-point operations shows in
    // the exact comparison below.
    for (std::uint32_t passes : {1u, 2u, 3u, 7u})
        for (double step : {0.0, 0.5, -0.3, 1e-17}) {
            Ops ours = source.copy();
            kelvane::ops::transform::apply_multipass(ours, {passes, step});
            const Ops want = reference_multipass(source, passes, step);
            ASSERT_EQ(ours.size(), want.size()) << passes << " " << step;
            for (std::size_t i = 0; i < ours.size(); ++i) ASSERT_EQ(ours[i], want[i]) << passes << " " << step << " " << i;
            EXPECT_EQ(ours.last_move_to(), want.last_move_to());
        }
    // The source, whose curve payloads the passes shared, is unchanged.
    const Ops again = mixed();
    ASSERT_EQ(source.size(), again.size());
    for (std::size_t i = 0; i < source.size(); ++i) EXPECT_EQ(source[i], again[i]) << i;
}

}  // namespace test_ops_multipass_reference
