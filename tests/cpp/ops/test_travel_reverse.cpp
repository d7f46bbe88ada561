// A reversed path written command by command (Ops::reversed_command), as travel ordering writes the
// segments it takes backwards, against Ops::flip_ops of the same path: the same commands, bit for bit,
// with the same shared snapshots and extra-axis lists, after flip_ops' own head.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <bit>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "ops/callbacks.hpp"
#include "ops/container/ops.hpp"
#include "ops/transform/optimize/detail.hpp"
#include "ops/transform/optimize/optimize.hpp"

namespace test_travel_reverse {

namespace {

namespace kops = kelvane::ops;
using kops::OpNode;
using kops::OpTag;
using kops::Point3;

std::vector<std::uint64_t> bits_of(const OpNode& n) {
    std::vector<std::uint64_t> out;
    const auto add = [&](Point3 p) {
        for (double v : {p.x, p.y, p.z}) out.push_back(std::bit_cast<std::uint64_t>(v));
    };
    add(n.end);
    if (n.tag() == OpTag::ArcTo) {
        const auto& d = *std::get<kops::ArcTo>(n.category).data;
        out.insert(out.end(), {std::bit_cast<std::uint64_t>(d.i), std::bit_cast<std::uint64_t>(d.j), d.clockwise});
    } else if (n.tag() == OpTag::BezierTo) {
        const auto& d = *std::get<kops::BezierTo>(n.category).data;
        add(d.control1);
        add(d.control2);
    } else if (n.tag() == OpTag::QuadraticBezierTo) {
        add(std::get<kops::QuadraticBezierTo>(n.category).control);
    } else if (n.tag() == OpTag::ScanTo) {
        for (std::uint8_t b : std::get<kops::ScanTo>(n.category).power_values.span()) out.push_back(b);
    }
    return out;
}

// Every kind of moving command, signed zeros and arcs both ways, extra axes on some and a snapshot of
// its own on each.
kops::Ops every_kind() {
    kops::Ops o;
    const kops::AxisValue a{kops::Axis::A, 1.5}, b{kops::Axis::B, -0.0};
    o.move_to(-0.0, 0.0, 2, kops::make_extra_axes(std::span(&a, 1)));
    o.line_to(3, -0.0, 0);
    o.arc_to(5, 1, 0.75, -2.5, true, -1.5, kops::make_extra_axes(std::span(&b, 1)));
    o.arc_to(1.0 / 3, 7, -1e-300, 4, false, 0);
    o.bezier_to({1, 2, 3}, {4, -0.0, 6}, {7, 8, 9});
    o.quadratic_bezier_to({0.1, 0.2, 0.3}, {1e300, -1e300, 0});
    const std::vector<std::uint8_t> powers{0, 7, 255, 9, 1};
    o.scan_to(2, 2, 0, kops::PowerValues::copy_of(powers), kops::make_extra_axes(std::span(&a, 1)));
    o.move_to(4, 4, 0);
    o.line_to(0.5, 0.25, 0);
    for (std::size_t i = 0; i < o.size(); ++i) {
        kops::State s;
        s.power = 0.1 * static_cast<double>(i + 1);
        EXPECT_TRUE(o.set_state_at(i, s));
    }
    return o;
}

TEST(TravelReverse, CommandByCommandIsFlipOps) {
    const kops::Ops path = every_kind();
    for (std::size_t len = 1; len <= path.size(); ++len) {
        const kops::Ops seg = path.extract_range(0, len);
        const kops::Ops want = seg.flip_ops();
        ASSERT_EQ(want.size(), len);
        // The head: a MoveTo to the last end with the first command's snapshot, as the writer makes it.
        EXPECT_EQ(want[0].end, seg[len - 1].end);
        EXPECT_TRUE(want[0].state.shares_with(seg[0].state));
        for (std::size_t k = len - 1; k >= 1; --k) {
            const OpNode got = kops::Ops::reversed_command(seg[k], seg[k - 1].end);
            const OpNode& ref = want[len - k];
            SCOPED_TRACE(testing::Message() << "length " << len << " command " << k);
            EXPECT_EQ(got.tag(), ref.tag());
            EXPECT_TRUE(got == ref);
            EXPECT_EQ(bits_of(got), bits_of(ref));
            EXPECT_TRUE(got.state.shares_with(seg[k].state));
            EXPECT_TRUE(got.extra_axes == ref.extra_axes);
        }
    }
}

// The reversed scan line owns its powers: the source keeps its order.
TEST(TravelReverse, ScanPowersAreCopiedNotShared) {
    const kops::Ops path = every_kind();
    const OpNode& scan = path[6];
    ASSERT_EQ(scan.tag(), OpTag::ScanTo);
    const OpNode got = kops::Ops::reversed_command(scan, path[5].end);
    const auto src = std::get<kops::ScanTo>(scan.category).power_values.span();
    const auto rev = std::get<kops::ScanTo>(got.category).power_values.span();
    EXPECT_EQ(std::vector<std::uint8_t>(src.begin(), src.end()), (std::vector<std::uint8_t>{0, 7, 255, 9, 1}));
    EXPECT_EQ(std::vector<std::uint8_t>(rev.begin(), rev.end()), (std::vector<std::uint8_t>{1, 9, 255, 7, 0}));
}

}  // namespace

// Large enough that the rewrite's room is faulted in on the pool while the ordering runs: the result is
// that of a one-thread run, command for command.
namespace {

kops::Ops random_paths(std::size_t n, unsigned seed) {
    std::mt19937_64 rnd(seed);
    std::uniform_real_distribution<double> u(0, 500);
    kops::Ops o;
    o.set_power(1.0);
    for (std::size_t k = 0; k < n; ++k) {
        o.move_to(u(rnd), u(rnd), 0);
        o.line_to(u(rnd), u(rnd), 0);
        if (k % 3 == 0) o.arc_to(u(rnd), u(rnd), 1.5, -0.5, k % 2, 0);
        if (k % 7 == 0) o.set_power(0.5 + 0.25 * (k % 2));
    }
    return o;
}

TEST(TravelReverse, PooledRewriteIsTheOneThreadOne) {
    const kops::Ops input = random_paths(60000, 5);
    ASSERT_GT(input.size() * sizeof(OpNode), std::size_t{4} << 20);
    kops::Ops pooled = input, single = input;
    const kelvane::ops::transform::OptimizeSpec spec{.allow_flip = true};
    (void)kelvane::ops::transform::optimize_travel(pooled, spec, kelvane::ops::callbacks::NoCallbacks{});
    {
        tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        (void)kelvane::ops::transform::optimize_travel(single, spec, kelvane::ops::callbacks::NoCallbacks{});
    }
    ASSERT_EQ(pooled.size(), single.size());
    ASSERT_GT(pooled.size(), input.size() / 2);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < pooled.size(); ++i)
        differing += !(pooled[i] == single[i]) || bits_of(pooled[i]) != bits_of(single[i]);
    EXPECT_EQ(differing, 0u);
    // The input, whose list the copies shared, is untouched.
    const kops::Ops again = random_paths(60000, 5);
    ASSERT_EQ(input.size(), again.size());
    differing = 0;
    for (std::size_t i = 0; i < input.size(); ++i) differing += bits_of(input[i]) != bits_of(again[i]);
    EXPECT_EQ(differing, 0u);
}

}  // namespace

}  // namespace test_travel_reverse
