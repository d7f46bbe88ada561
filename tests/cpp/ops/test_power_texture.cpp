// The power texture of an Ops' scan lines: mapping, the max blend, the pen, the pen radius and sizing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "ops/container/ops.hpp"
#include "ops/convert/texture.hpp"
#include "progress_recorder.hpp"

namespace test_power_texture {

namespace {

namespace conv = kelvane::ops::convert;
using kelvane::KelvaneError;
using kelvane::ops::Ops;
using kelvane::ops::PowerValues;
using Bytes = std::vector<std::uint8_t>;

PowerValues pv(std::initializer_list<std::uint8_t> b) {
    const Bytes v(b);
    return PowerValues::copy_of(std::span<const std::uint8_t>(v));
}

// 40 × 20 pixels at 10 px/mm from the origin.
Bytes tex40x20(const Ops& ops, int radius = 0) {
    auto r = ops.to_texture(40, 20, radius, {10, 10}, {0, 0});
    EXPECT_TRUE(r.has_value());
    return r.value_or(Bytes{});
}

Bytes rows_cols(int w, int h, int r0, int r1, int c0, int c1, std::uint8_t v) {
    Bytes t(static_cast<std::size_t>(w) * h, 0);
    for (int y = r0; y <= r1; ++y)
        for (int x = c0; x <= c1; ++x) t[static_cast<std::size_t>(y) * w + x] = v;
    return t;
}

TEST(PowerTexture, RowFiveExample) {
    Ops ops;
    ops.move_to(1, 1.5, 0);
    ops.scan_to(2, 1.5, 0, pv({200}));
    EXPECT_EQ(tex40x20(ops), rows_cols(40, 20, 5, 5, 10, 19, 200));
}

TEST(PowerTexture, CrossingScansKeepTheLargerByteInEitherOrder) {
    for (const bool high_first : {false, true}) {
        Ops ops;
        const auto horizontal = [&](std::uint8_t v) {
            ops.move_to(0, 1, 0);
            ops.scan_to(4, 1, 0, pv({v}));
        };
        const auto vertical = [&](std::uint8_t v) {
            ops.move_to(2, 0, 0);
            ops.scan_to(2, 2, 0, pv({v}));
        };
        if (high_first) {
            horizontal(90);
            vertical(30);
        } else {
            vertical(30);
            horizontal(90);
        }
        const Bytes t = tex40x20(ops);
        EXPECT_EQ(t[10 * 40 + 20], 90) << high_first;
        EXPECT_EQ(t[0 * 40 + 20], 30) << high_first;
    }
}

// A horizontal line y mm above the bottom edge: row round(20 − 10·y); row 20 lies outside.
TEST(PowerTexture, BottomEdgeHalfPixelRule) {
    struct Case {
        double y;
        bool painted;
    };
    for (const Case c : {Case{0.0, false}, Case{0.04, false}, Case{0.06, true}}) {
        Ops ops;
        ops.move_to(0, c.y, 0);
        ops.scan_to(4, c.y, 0, pv({77}));
        const Bytes t = tex40x20(ops);
        EXPECT_EQ(t, c.painted ? rows_cols(40, 20, 19, 19, 0, 39, 77) : Bytes(800, 0)) << c.y;
    }
}

// The pen follows every moving command; before any, it is at the origin.
TEST(PowerTexture, ScanStartsAtTheEndOfThePreviousMovingCommand) {
    Ops via_line;
    via_line.move_to(0, 1, 0);
    via_line.line_to(0.2, 1, 0);
    via_line.set_power(0.5);
    via_line.scan_to(1.2, 1, 0, pv({5, 9}));
    Ops direct;
    direct.move_to(0.2, 1, 0);
    direct.scan_to(1.2, 1, 0, pv({5, 9}));
    EXPECT_EQ(tex40x20(via_line), tex40x20(direct));
    EXPECT_NE(tex40x20(direct), Bytes(800, 0));

    Ops first;
    first.scan_to(1, 0.55, 0, pv({60}));
    Ops from_origin;
    from_origin.move_to(0, 0, 0);
    from_origin.scan_to(1, 0.55, 0, pv({60}));
    EXPECT_EQ(tex40x20(first), tex40x20(from_origin));
    EXPECT_EQ(tex40x20(first)[15 * 40 + 10], 60);
}

TEST(PowerTexture, RadiusOneBandAroundTheDiagonalClippedAtTheEdges) {
    Ops ops;
    ops.move_to(0, 2.0, 0);   // pixel (0, 0)
    ops.scan_to(0.5, 1.5, 0, pv({40}));  // pixel (5, 5)
    const Bytes t = tex40x20(ops, 1);
    Bytes want(800, 0);
    for (int k = 0; k <= 5; ++k)
        for (int y = std::max(0, k - 1); y <= k + 1; ++y)
            for (int x = std::max(0, k - 1); x <= k + 1; ++x) want[static_cast<std::size_t>(y) * 40 + x] = 40;
    EXPECT_EQ(t, want);
}

TEST(PowerTexture, ZeroBytesPaintNothingAlsoWithARadius) {
    for (const int radius : {0, 2}) {
        Ops ops;
        ops.move_to(0, 1, 0);
        ops.scan_to(3, 1, 0, pv({0, 0, 0}));
        ops.move_to(0, 0, 0);
        ops.scan_to(3, 2, 0, pv({0, 0}));
        EXPECT_EQ(tex40x20(ops, radius), Bytes(800, 0)) << radius;
    }
}

TEST(PowerTexture, Sizes) {
    Ops ops;
    ops.move_to(0, 0, 0);
    ops.scan_to(1, 0.5, 0, pv({1}));
    EXPECT_EQ(ops.to_texture(0, 50, 0, {1, 1}, {0, 0}), Bytes{});
    EXPECT_EQ(ops.to_texture(50, 0, 0, {1, 1}, {0, 0}), Bytes{});
    struct Case {
        int w, h;
        const char* error;
    };
    for (const Case c : {Case{-1, 5, "texture size must not be negative: -1x5"},
                         Case{5, -3, "texture size must not be negative: 5x-3"},
                         Case{65536, 32768, "texture too large: 65536x32768"},
                         Case{46341, 46341, "texture too large: 46341x46341"}}) {
        const auto r = ops.to_texture(c.w, c.h, 0, {1, 1}, {0, 0});
        ASSERT_FALSE(r.has_value()) << c.w << "x" << c.h;
        EXPECT_EQ(r.error(), KelvaneError::memory_error(c.error));
    }
}

// Reference: the unskipped walk of one byte's line with per-pixel clipping.
void naive_line(Bytes& t, int w, int h, double u0, double w0, double u1, double w1, int r, std::uint8_t v) {
    long x = std::lround(u0), y = std::lround(w0);
    const long x1 = std::lround(u1), y1 = std::lround(w1);
    const long dx = std::labs(x1 - x), dy = -std::labs(y1 - y);
    const long sx = x < x1 ? 1 : -1, sy = y < y1 ? 1 : -1;
    long err = dx + dy;
    for (;;) {
        for (long yy = y - r; yy <= y + r; ++yy)
            for (long xx = x - r; xx <= x + r; ++xx)
                if (xx >= 0 && xx < w && yy >= 0 && yy < h) {
                    auto& p = t[static_cast<std::size_t>(yy) * w + xx];
                    p = std::max(p, v);
                }
        if (x == x1 && y == y1) break;
        const long e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

TEST(PowerTexture, SkippingOutsideBytesChangesNoPixel) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> pos(-60, 80);
    std::uniform_int_distribution<int> val(0, 255), rad(0, 3), len(1, 5);
    constexpr int W = 23, H = 17;
    for (int trial = 0; trial < 400; ++trial) {
        Bytes got(W * H, 0), want(W * H, 0);
        const double u0 = pos(rng), w0 = pos(rng), u1 = pos(rng), w1 = pos(rng);
        const int n = len(rng), r = rad(rng);
        Bytes b(static_cast<std::size_t>(n));
        for (auto& x : b) x = static_cast<std::uint8_t>(val(rng));
        const double du = (u1 - u0) / n, dw = (w1 - w0) / n;
        conv::rasterize_diagonal({got.data(), W, H}, u0, w0, du, dw, b, r);
        double u = u0, ww = w0;
        for (const auto v : b) {
            if (v) naive_line(want, W, H, u, ww, u + du, ww + dw, r, v);
            u += du;
            ww += dw;
        }
        ASSERT_EQ(got, want) << trial;
    }
}

// One byte's line from (u0, w0) to (u1, w1) in pixel coordinates.
// With the bound of the clipped painting: no more runs than the image's longer side, whatever the radius.
Bytes diagonal(int w, int h, double u0, double w0, double u1, double w1, int r, std::uint8_t v = 99) {
    Bytes t(static_cast<std::size_t>(w) * h, 0);
    const std::uint8_t b[] = {v};
    const std::uint64_t stamps = conv::rasterize_diagonal({t.data(), w, h}, u0, w0, u1 - u0, w1 - w0, b, r);
    EXPECT_LE(stamps, static_cast<std::uint64_t>(std::max(w, h))) << u0 << "," << w0 << " -> " << u1 << "," << w1;
    return t;
}

Bytes walked(int w, int h, double u0, double w0, double u1, double w1, int r, std::uint8_t v = 99) {
    Bytes t(static_cast<std::size_t>(w) * h, 0);
    naive_line(t, w, h, u0, w0, u1, w1, r, v);
    return t;
}

// Lines that enter the image late or leave it early: the walk starts and stops at the image, and must
// paint exactly what the whole walk paints.
TEST(PowerTexture, ClippedWalkPaintsWhatTheWholeWalkPaints) {
    constexpr int W = 23, H = 17;
    struct Case {
        double u0, w0, u1, w1;
        int r;
    };
    const Case cases[] = {
        {-3000, 5.2, 3000, 9.7, 0},      // shallow, both ends far outside
        {3000, 9.7, -3000, 5.2, 0},      // the same, walked backwards
        {4.4, -2500, 15.6, 2600, 0},     // steep
        {15.6, 2600, 4.4, -2500, 1},     // steep, backwards, with a band
        {-40, -40, 60, 60, 0},           // 45°, through two corners
        {-40, 56, 56, -40, 2},           // 45° through the other two corners
        {-1000, -1003, 1000, 1010, 3},   // just off 45°, grazing the corners
        {-100, 16.49, 100, 16.51, 0},    // along the bottom row
        {-100, -0.49, 100, 2.5, 0},      // entering through the top edge
        {-700, 17.2, 900, 30, 1},        // below the image, only the band reaches it
        {-700, 18.6, 900, 30, 1},        // below it, out of reach of the band
        {24.2, -900, 24.4, 900, 1},      // right of it, the band reaches column 22
        {-5, 8, 11, 8.3, 0},             // starts outside, ends inside
        {11, 8, 11.4, 8000, 0},          // starts inside, ends far outside
        {-1e5, -3e5, 1e5, 3e5, 2},       // slope 3 through the middle
        {-30, 3, 50, 12, 7},             // a band wider than the gaps between rows
        {-300, -200, 300, 260, 40},      // stamps larger than the image
        {2, 2, 2.4, 2.2, 5},             // one point, its stamp clipped at two edges
        {30, -5, 31, 40, 9},             // right of the image, only the band's edge reaches it
    };
    for (const Case& c : cases)
        EXPECT_EQ(diagonal(W, H, c.u0, c.w0, c.u1, c.w1, c.r), walked(W, H, c.u0, c.w0, c.u1, c.w1, c.r))
            << c.u0 << "," << c.w0 << " -> " << c.u1 << "," << c.w1 << " r=" << c.r;

    std::mt19937 rng(11);
    std::uniform_real_distribution<double> far(-4000, 4000), near(-8, 30), unit(0, 1);
    std::uniform_int_distribution<int> rad(0, 12);
    for (int trial = 0; trial < 600; ++trial) {
        // One end near the image and one far away, or both far, so most lines cross the image.
        double u0 = near(rng), w0 = near(rng), u1 = far(rng), w1 = far(rng);
        if (unit(rng) < 0.3) u0 = far(rng), w0 = -w1 + near(rng);
        if (unit(rng) < 0.5) std::swap(u0, u1), std::swap(w0, w1);
        const int r = rad(rng);
        ASSERT_EQ(diagonal(W, H, u0, w0, u1, w1, r), walked(W, H, u0, w0, u1, w1, r))
            << trial << ": " << u0 << "," << w0 << " -> " << u1 << "," << w1 << " r=" << r;
    }
}

// Every line between integer points around a small image, for the pen radii that matter: ties of the
// walk's closed forms at half steps, lines along and across the edges, single points.
TEST(PowerTexture, EveryShortLineAroundASmallImageMatchesTheWholeWalk) {
    constexpr int W = 9, H = 7;
    for (int r = 0; r <= 2; ++r)
        for (int x0 = -4; x0 <= W + 3; ++x0)
            for (int y0 = -4; y0 <= H + 3; ++y0)
                for (int x1 = -4; x1 <= W + 3; ++x1)
                    for (int y1 = -4; y1 <= H + 3; ++y1)
                        ASSERT_EQ(diagonal(W, H, x0, y0, x1, y1, r), walked(W, H, x0, y0, x1, y1, r))
                            << x0 << "," << y0 << " -> " << x1 << "," << y1 << " r=" << r;
}

// Lines whose ends lie near the 32-bit limit: the whole walk would take billions of steps, the clipped
// one only the steps inside the image.
TEST(PowerTexture, LinesFromTheFarOutsideWalkOnlyTheImage) {
    constexpr int W = 30, H = 20;
    const double big = 2.0e9;
    const auto pixels = [&](auto&& on) {
        Bytes t(W * H, 0);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (on(x, y)) t[static_cast<std::size_t>(y) * W + x] = 99;
        return t;
    };
    // Slope 1 through the origin pixel: the diagonal x = y.
    EXPECT_EQ(diagonal(W, H, -big, -big, big, big, 0), pixels([](int x, int y) { return x == y; }));
    // Slope 2 from (−a, −2a): the walk moves x once every two steps in y, at the odd ones: x = ⌊(y + 1)/2⌋.
    EXPECT_EQ(diagonal(W, H, -1.0e9, -2.0e9, 1.0e9, 2.0e9, 0),
              pixels([](int x, int y) { return x == (y + 1) / 2; }));
    // Nearly flat across the whole range: row 7, all columns, and rows 6 to 8 with a radius of 1.
    EXPECT_EQ(diagonal(W, H, -big, 7.2, big, 7.4, 0), pixels([](int, int y) { return y == 7; }));
    EXPECT_EQ(diagonal(W, H, big, 7.4, -big, 7.2, 1), pixels([](int, int y) { return y >= 6 && y <= 8; }));
    // Saturated ends: beyond the 32-bit range the ends clamp and the line still crosses the image.
    EXPECT_EQ(diagonal(W, H, -1e300, 3.0, 1e300, 3.0 + 1e-200, 0), pixels([](int, int y) { return y == 3; }));
    // Stamps as large as the 32-bit range: every pixel, in as many runs as there are rows.
    EXPECT_EQ(diagonal(W, H, -big, -big, big, big, 2147483647), pixels([](int, int) { return true; }));
    EXPECT_EQ(diagonal(W, H, -big, big, 2e9, -2e9 + 3, 1000000000), pixels([](int, int) { return true; }));
    // Radius-2 squares along the slope-1 diagonal from far outside: the band |x − y| ≤ 4.
    EXPECT_EQ(diagonal(W, H, big, big, -big, -big, 2), pixels([](int x, int y) { return std::abs(x - y) <= 4; }));
    // Crossing nothing of the image: no pixel.
    EXPECT_EQ(diagonal(W, H, -big, -big + 100, big, big + 100, 0), Bytes(W * H, 0));
}

TEST(PowerTexture, MaxFillMatchesBytewiseMaxAtEveryLengthAndOffset) {
    std::mt19937 rng(3);
    Bytes base(100);
    for (auto& x : base) x = static_cast<std::uint8_t>(rng());
    for (std::size_t off = 0; off < 5; ++off)
        for (std::size_t n = 0; n + off <= base.size(); n += 7) {
            Bytes got = base, want = base;
            conv::max_fill(got.data() + off, n, 128);
            for (std::size_t i = off; i < off + n; ++i) want[i] = std::max<std::uint8_t>(want[i], 128);
            ASSERT_EQ(got, want) << off << " " << n;
        }
}

}  // namespace

namespace {

using Recorder = kelvane::test::ProgressRecorder;

TEST(TextureEncoder, PaintsAtRadiusZeroAndReportsTwoSteps) {
    Ops ops;
    ops.move_to(1, 1.5, 0);
    ops.scan_to(2, 1.5, 0, pv({200}));
    Recorder cb;
    const auto r = conv::TextureSpec{40, 20, {10, 10}, {0, 0}}.encode(ops, cb);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->width_px, 40u);
    EXPECT_EQ(r->height_px, 20u);
    EXPECT_EQ(r->power_texture, rows_cols(40, 20, 5, 5, 10, 19, 200));
    const std::vector<std::pair<double, std::string>> want{{0.0, "texture: encode"}, {1.0, "texture: done"}};
    EXPECT_EQ(cb.reports, want);
}

TEST(TextureEncoder, ErrorsAndEmptySizes) {
    Ops ops;
    Recorder cancelled;
    cancelled.cancelled = true;
    const auto c = conv::TextureSpec{4, 4, {1, 1}, {0, 0}}.encode(ops, cancelled);
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error(), KelvaneError::runtime_error("cancelled"));
    EXPECT_TRUE(cancelled.reports.empty());
    struct Case {
        std::uint32_t w, h;
        const char* error;  // null: an empty texture of that size
    };
    for (const Case k : {Case{65536, 32768, "texture too large: 65536x32768"},
                         Case{4294967295u, 2, "texture too large: 4294967295x2"},
                         Case{4294967295u, 0, nullptr}, Case{0, 3000000000u, nullptr}}) {
        Recorder cb;
        const auto r = conv::TextureSpec{k.w, k.h, {1, 1}, {0, 0}}.encode(ops, cb);
        if (k.error) {
            ASSERT_FALSE(r.has_value()) << k.w << "x" << k.h;
            EXPECT_EQ(r.error(), KelvaneError::runtime_error(k.error));
        } else {
            ASSERT_TRUE(r.has_value()) << k.w << "x" << k.h;
            EXPECT_EQ(r->width_px, k.w);
            EXPECT_TRUE(r->power_texture.empty());
        }
    }
}

}  // namespace

}  // namespace test_power_texture
