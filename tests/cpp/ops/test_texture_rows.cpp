// Horizontal scan lines of the power texture against the byte-by-byte painting they must equal: each
// byte's span, on every brush row, with the library's ceil and floor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "ops/convert/texture.hpp"

namespace test_texture_rows {

namespace {

namespace conv = kelvane::ops::convert;
using Bytes = std::vector<std::uint8_t>;

std::int32_t sat32(double v) {
    if (std::isnan(v)) return 0;
    if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

void reference(Bytes& t, int w, int h, int row, const Bytes& bytes, double u0, double du, int radius) {
    if (row < 0 || row >= h || bytes.empty()) return;
    const std::int64_t r = std::max(radius, 0);
    const double rd = static_cast<double>(r);
    double u = u0;
    for (const std::uint8_t b : bytes) {
        const double next = u + du;
        if (b != 0) {
            const double a = std::min(u, next), e = std::max(u, next);
            const std::int64_t c0 = std::max<std::int64_t>(0, sat32(std::ceil(a - rd - 0.5)));
            const std::int64_t c1 = std::min<std::int64_t>(w - 1, sat32(std::floor(e + rd - 0.5)));
            for (std::int64_t y = std::max<std::int64_t>(0, row - r); y <= std::min<std::int64_t>(h - 1, row + r); ++y)
                for (std::int64_t c = c0; c <= c1; ++c) {
                    auto& p = t[static_cast<std::size_t>(y * w + c)];
                    p = std::max(p, b);
                }
        }
        u = next;
    }
}

TEST(TextureRows, EqualTheBytewisePaintingOnRandomLines) {
    std::mt19937_64 rng(20261215);
    const auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const double big = 2147483648.0;
    // Starts and steps that are ordinary, on pixel edges and centres, near and past the int32 range, and
    // not finite.
    const std::vector<double> odd_starts = {0.0, 0.5, -0.5, 39.5, -big, big - 1.0, 1e15, -1e300, 1e300,
                                            std::numeric_limits<double>::infinity(), std::nan("")};
    const std::vector<double> odd_steps = {1.0, -1.0, 0.5, 1e-9, 0.0, -0.0, 1e9, -big, 1e300,
                                           -std::numeric_limits<double>::infinity(), std::nan("")};
    for (int trial = 0; trial < 20000; ++trial) {
        const int w = pick(1, 40), h = pick(1, 12);
        const int row = pick(-3, h + 2);
        const int radius = trial % 50 == 0   ? std::numeric_limits<std::int32_t>::max()
                           : trial % 50 == 1 ? pick(60, 70)
                                             : pick(-1, 6);
        // Quarter-pixel starts with steps of exactly one pixel are summed without rounding.
        const int kind = pick(0, 9);
        const double u0 = kind == 0   ? odd_starts[pick(0, static_cast<int>(odd_starts.size()) - 1)]
                          : kind < 5 ? pick(-80, 240) / 4.0
                                     : uniform(-20.0, 60.0);
        const int step = pick(0, 9);
        const double du = step == 0  ? odd_steps[pick(0, static_cast<int>(odd_steps.size()) - 1)]
                          : step < 5 ? (pick(0, 1) ? 1.0 : -1.0)
                                     : (pick(0, 1) ? 1.0 : -1.0) * uniform(0.01, 4.0);
        Bytes bytes(static_cast<std::size_t>(pick(0, 30)));
        for (auto& b : bytes) b = pick(0, 3) == 0 ? 0 : static_cast<std::uint8_t>(pick(1, 255));
        Bytes before(static_cast<std::size_t>(w) * h);
        for (auto& b : before) b = pick(0, 2) == 0 ? static_cast<std::uint8_t>(pick(0, 255)) : 0;
        Bytes want = before, got = before;
        reference(want, w, h, row, bytes, u0, du, radius);
        conv::rasterize_horizontal({got.data(), w, h}, row, bytes, u0, du, radius);
        ASSERT_EQ(got, want) << "trial " << trial << ": " << w << "x" << h << " row " << row << " radius " << radius
                             << " u0 " << u0 << " du " << du << " bytes " << bytes.size();
    }
}

// Long lines: the span of every byte, summed position by position, stays inside the row painted once.
TEST(TextureRows, LongLinesEqualTheBytewisePainting) {
    for (const double du : {0.1, 1.0 / 3.0, -0.7, 1.3, 1.0, -1.0}) {
        for (const int radius : {1, 3}) {
            const int w = 5000, h = 9;
            Bytes bytes(20000);
            for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<std::uint8_t>(k * 37 % 256);
            const double u0 = du > 0 ? -3.25 : 4999.75;
            Bytes want(static_cast<std::size_t>(w) * h, 0), got = want;
            reference(want, w, h, 4, bytes, u0, du, radius);
            conv::rasterize_horizontal({got.data(), w, h}, 4, bytes, u0, du, radius);
            EXPECT_EQ(got, want) << du << " " << radius;
        }
    }
}

// Positions summed step by step can end past u0 + n·du: here the last byte reaches one column further
// (248.50000000000006 against 248.49999999999997, 1965.5000000000005 against 1965.4999999999998).
TEST(TextureRows, TheLastSummedPositionDecidesTheReach) {
    struct Case {
        double u0, du;
        int w;
        std::int64_t last;  // the last column painted at radius 1
    };
    for (const Case c : {Case{-5.0, 16.9, 300, 249}, Case{5.5, 130.66666666666666, 2000, 1966}}) {
        const Bytes bytes(15, 200);
        Bytes want(static_cast<std::size_t>(c.w) * 3, 0), got = want;
        reference(want, c.w, 3, 1, bytes, c.u0, c.du, 1);
        conv::rasterize_horizontal({got.data(), c.w, 3}, 1, bytes, c.u0, c.du, 1);
        EXPECT_EQ(want[static_cast<std::size_t>(c.w + c.last)], 200) << c.du;
        EXPECT_EQ(want[static_cast<std::size_t>(c.w + c.last + 1)], 0) << c.du;
        EXPECT_EQ(got, want) << c.du;
    }
}

// One-pixel steps from 0.5 + 2^-50: the summed positions lose the 2^-50 at 8.5, where the bytes from then
// on cover two columns each; u0 + k would keep covering one.  Backwards from 29.5 − 2^-48 (towards 0) the
// sums stay exact.
TEST(TextureRows, UnitStepsThatRoundWhenSummedFollowTheSum) {
    for (const double du : {1.0, -1.0}) {
        const double u0 = du > 0 ? 0.5 + std::ldexp(1.0, -50) : 29.5 - std::ldexp(1.0, -48);
        Bytes bytes(24);
        for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<std::uint8_t>(10 + 10 * k);
        for (const int radius : {0, 1}) {
            Bytes want(30 * 3, 0), got = want;
            reference(want, 30, 3, 1, bytes, u0, du, radius);
            conv::rasterize_horizontal({got.data(), 30, 3}, 1, bytes, u0, du, radius);
            EXPECT_EQ(got, want) << du << " " << radius;
        }
    }
}

}  // namespace

}  // namespace test_texture_rows
