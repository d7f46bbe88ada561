// Line work split over the thread pool: the same results as one thread and as the plain computation.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include <tbb/global_control.h>

#include "geo/algo/smooth.hpp"
#include "ops/container/ops.hpp"
#include "ops/container/structure.hpp"
#include "ops/transform/contour_rewrites.hpp"
#include "ops/transform/merge_lines.hpp"
#include "ops/transform/specs.hpp"

namespace test_pooled_line_work {

using kelvane::geo::Point3;
using kelvane::geo::Polygon3;
using kelvane::ops::container::Ops;
namespace smooth = kelvane::geo::algo::smooth;

namespace {

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

void expect_same_points(const Polygon3& a, const Polygon3& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        ASSERT_TRUE(same_bits(a[i].x, b[i].x) && same_bits(a[i].y, b[i].y) && same_bits(a[i].z, b[i].z)) << i;
}

void expect_same_ops(const Ops& a, const Ops& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(a[i].tag(), b[i].tag()) << i;
        ASSERT_TRUE(same_bits(a[i].end.x, b[i].end.x) && same_bits(a[i].end.y, b[i].end.y) &&
                    same_bits(a[i].end.z, b[i].end.z))
            << i;
        ASSERT_TRUE(a[i].category == b[i].category) << i;
    }
}

template <class F>
auto one_thread(F&& f) {
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    return f();
}

// A wandering chain with sharp turns every few hundred points.
Polygon3 wander(std::size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> turn(0.0, 0.05);
    Polygon3 out{{0, 0, 0}};
    double heading = 0;
    for (std::size_t i = 1; i < n; ++i) {
        heading += turn(rng) + (i % 377 == 0 ? 2.0 : 0.0);
        out.push_back({out.back().x + std::cos(heading), out.back().y + std::sin(heading), 0.25 * (i % 5)});
    }
    return out;
}

// The open pass as written: every interior point the weighted sum, in tap order, of the clamped taps.
Polygon3 plain_open_pass(const Polygon3& p, const std::vector<double>& w) {
    if (p.size() <= 2) return p;
    Polygon3 out = p;
    const auto h = static_cast<std::ptrdiff_t>((w.size() - 1) / 2);
    const auto last = static_cast<std::ptrdiff_t>(p.size()) - 1;
    for (std::ptrdiff_t i = 1; i < last; ++i) {
        double sx = 0, sy = 0;
        for (std::ptrdiff_t k = 0; k < static_cast<std::ptrdiff_t>(w.size()); ++k) {
            const std::ptrdiff_t j = std::clamp<std::ptrdiff_t>(i - h + k, 0, last);
            sx += w[static_cast<std::size_t>(k)] * p[static_cast<std::size_t>(j)].x;
            sy += w[static_cast<std::size_t>(k)] * p[static_cast<std::size_t>(j)].y;
        }
        out[static_cast<std::size_t>(i)] = {sx, sy, p[static_cast<std::size_t>(i)].z};
    }
    return out;
}

}  // namespace

TEST(PooledSmoothing, OpenPassInBlocksIsThePlainPass) {
    // Long enough to be filtered in blocks (and block ends not on a multiple of four), with kernels
    // from one tap beyond each side up to wider than the shorter chains.
    for (std::int32_t amount : {1, 100, 900}) {
        const std::vector<double> w = smooth::compute_gaussian_kernel(amount).weights;
        for (std::size_t n : {std::size_t{3}, std::size_t{40}, std::size_t{200'003}}) {
            const Polygon3 chain = wander(n, static_cast<unsigned>(n + amount));
            expect_same_points(smooth::smooth_sub_segment(chain, w), plain_open_pass(chain, w));
        }
    }
}

TEST(PooledSmoothing, LongChainsAsOneThread) {
    const Polygon3 chain = wander(300'000, 5);
    for (double threshold : {0.0, 30.0, 179.0}) {
        const Polygon3 pooled = smooth::smooth_polyline_3d(chain, 100, false, threshold);
        expect_same_points(pooled, one_thread([&] { return smooth::smooth_polyline_3d(chain, 100, false, threshold); }));
    }
}

TEST(PooledSmoothing, OpsSmoothAsOneThread) {
    // Line paths of every length between curves, a lone move, state commands and a closed loop.
    Ops ops;
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> step(-1.0, 1.0);
    for (int path = 0; path < 300; ++path) {
        const double y = 10.0 * path;
        ops.set_power(0.1 * (path % 7));
        ops.move_to(0, y, 0);
        const int points = path % 11 == 0 ? 1 : 2 + (path * 37) % 400;
        for (int k = 1; k <= points; ++k) ops.line_to(0.7 * k, y + step(rng), 0);
        if (path % 13 == 0) ops.bezier_to({1, y + 1, 0}, {2, y - 1, 0}, {3, y, 0});
        if (path % 17 == 0) ops.arc_to(5, y, 1, 0, path % 2 == 0, 0);
        if (path % 19 == 0) {
            ops.move_to(0, y, 0);
            ops.line_to(4, y, 0);
            ops.line_to(4, y + 4, 0);
            ops.line_to(0, y + 4, 0);
            ops.line_to(0, y, 0);
        }
        if (path % 23 == 0) ops.move_to(1, y, 0);
    }
    for (std::uint32_t amount : {1u, 50u, 400u}) {
        Ops pooled = ops;
        pooled.smooth(amount, 30.0);
        Ops serial = ops;
        one_thread([&] {
            serial.smooth(amount, 30.0);
            return 0;
        });
        expect_same_ops(pooled, serial);
    }
}

// Ops::smooth written out plainly: arcs as lines, then each line-only path (a move and its lines) as
// a move to the first filtered point and a line to each further one, everything else moved over.
Ops plain_smooth(const Ops& input, std::uint32_t amount, double threshold) {
    Ops src = input;
    src.linearize_arcs();
    Ops out = src;
    out.clear();
    for (const auto& g : kelvane::ops::container::structure::segment_indices(src)) {
        bool lines = g.size() >= 2 && src[g[0]].tag() == kelvane::ops::OpTag::MoveTo;
        for (std::size_t k = 1; lines && k < g.size(); ++k) lines = src[g[k]].tag() == kelvane::ops::OpTag::LineTo;
        if (!lines) {
            for (std::size_t idx : g) (void)out.copy_command_from(src, idx);
            continue;
        }
        Polygon3 points;
        for (std::size_t idx : g) points.push_back(src[idx].end);
        const Polygon3 s = smooth::smooth_polyline_3d(points, static_cast<std::int32_t>(amount), std::nullopt, threshold);
        for (std::size_t k = 0; k < s.size(); ++k) {
            if (k == 0) out.move_to(s[k].x, s[k].y, s[k].z);
            else out.line_to(s[k].x, s[k].y, s[k].z);
        }
    }
    return out;
}

TEST(OpsSmooth, EachLinePathIsRebuiltFromItsFilteredPoints) {
    // Line paths carrying snapshots and extra axes (the rebuilt ones carry neither), paths of two and
    // three points, with or without paths ending in a cubic (moved over as they are) and paths ending
    // in an arc (smoothed as lines), state commands between paths, and a lone move last, so the last
    // move target comes from the copied part.
    const kelvane::ops::AxisValue axis{kelvane::ops::Axis::A, 2.5};
    for (const auto& [arcs, cubics] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
        Ops ops;
        std::mt19937_64 rng(29);
        std::uniform_real_distribution<double> step(-1.0, 1.0);
        for (int path = 0; path < 60; ++path) {
            const double y = 10.0 * path;
            ops.set_power(0.1 * (path % 5));
            ops.move_to(0, y, 0.1 * path);
            const int points = path % 7 == 0 ? 1 : path % 7 == 1 ? 2 : 3 + (path * 53) % 300;
            for (int k = 1; k <= points; ++k)
                ops.line_to(0.6 * k, y + step(rng), 0,
                            k % 9 == 0 ? kelvane::ops::make_extra_axes({&axis, 1}) : kelvane::ops::ExtraAxes{});
            if (cubics && path % 11 == 3) ops.bezier_to({1, y + 1, 0}, {2, y - 1, 0}, {3, y, 0});
            if (arcs && path % 13 == 4) ops.arc_to(5, y, 1, 0, path % 2 == 0, 0);
        }
        ops.preload_state();
        for (bool lone_move_last : {false, true}) {
            if (lone_move_last) ops.move_to(-7, -7, -7);
            for (std::uint32_t amount : {1u, 50u, 400u}) {
                Ops got = ops;
                got.smooth(amount, 30.0);
                const Ops want = plain_smooth(ops, amount, 30.0);
                expect_same_ops(got, want);
                for (std::size_t i = 0; i < got.size(); ++i) {
                    EXPECT_EQ(static_cast<bool>(got[i].state), static_cast<bool>(want[i].state)) << i;
                    EXPECT_EQ(static_cast<bool>(got[i].extra_axes), static_cast<bool>(want[i].extra_axes)) << i;
                }
                const auto m = got.last_move_to(), w = want.last_move_to();
                EXPECT_TRUE(same_bits(m.x, w.x) && same_bits(m.y, w.y) && same_bits(m.z, w.z)) << amount;
            }
        }
    }
}

TEST(MergeLines, CellBlocksOnThePoolAsOneThread) {
    // Squares sharing their edges over 300 x 300 mm and strokes along the grid lines, so that pairs meet
    // in cells of many blocks, block ends included.
    Ops ops;
    for (int i = 0; i < 60; ++i)
        for (int j = 0; j < 60; ++j) {
            const double x = 5.0 * i, y = 5.0 * j;
            ops.move_to(x, y, 0);
            ops.line_to(x + 5, y, 0);
            ops.line_to(x + 5, y + 5, 0);
            ops.line_to(x, y + 5, 0);
            ops.line_to(x, y, 0);
        }
    std::mt19937_64 rng(83);
    std::uniform_real_distribution<double> along(-3.0, 300.0), length(0.001, 8.0), offset(-0.012, 0.012);
    for (int k = 0; k < 20'000; ++k) {
        const double row = 5.0 * static_cast<double>(rng() % 61), a = along(rng), b = a + length(rng);
        if (k % 2 == 0) {
            ops.move_to(a, row + offset(rng), 0);
            ops.line_to(b, row, 0);
        } else {
            ops.move_to(row, a, 0);
            ops.line_to(row + offset(rng), b, 0);
        }
    }
    for (double tolerance : {0.0, 0.01, 0.5}) {
        Ops pooled = ops;
        kelvane::ops::transform::merge_overlapping_lines(pooled, {tolerance});
        Ops serial = ops;
        one_thread([&] {
            kelvane::ops::transform::merge_overlapping_lines(serial, {tolerance});
            return 0;
        });
        ASSERT_LT(pooled.size(), ops.size()) << tolerance;
        expect_same_ops(pooled, serial);
    }
}

TEST(DragKnife, SegmentsCarryTheSnapshotsOfTheirSources) {
    // Power and feed change between the segments of each contour; every rewritten segment carries the
    // running state of the segment it came from, in order.
    Ops ops;
    (void)ops.ops_section_start(kelvane::ops::SectionType::VECTOR_OUTLINE, "w", std::nullopt);
    for (int c = 0; c < 50; ++c) {
        const double x = 20.0 * c;
        ops.set_power(0.5);
        ops.move_to(x, 0, 0);
        for (int k = 1; k <= 6; ++k) {
            if (k % 2 == 0) ops.set_power(0.1 * k + 0.01 * c);
            if (k % 3 == 0) ops.set_feed_rate(100 * k + c);
            ops.line_to(x + (k % 2 ? 5.0 : 0.0), 3.0 * k, 0);
        }
    }
    (void)ops.ops_section_end(kelvane::ops::SectionType::VECTOR_OUTLINE, std::nullopt);
    Ops source = ops;
    source.preload_state();
    kelvane::ops::transform::apply_drag_knife(ops, {0.5, 30.0});
    std::vector<kelvane::ops::State> expected, got;
    for (const auto& n : source.commands())
        if (n.tag() == kelvane::ops::OpTag::LineTo) expected.push_back(*n.state);
    for (const auto& n : ops.commands())
        if (n.tag() == kelvane::ops::OpTag::LineTo) {
            ASSERT_TRUE(n.state);
            got.push_back(*n.state);
        }
    EXPECT_EQ(got, expected);
}

}  // namespace test_pooled_line_work
