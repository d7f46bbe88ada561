// The anti-aliased line drawer (no Python face): the order and weights of its plots, the blend, the
// buffer bounds, and the shortened walk of segments with far or infinite ends against the plain walk.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "image/wu_line.hpp"
#include "lib/numeric.hpp"

namespace test_image_wu_line {

namespace wu = kelvane::image::wu_line;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr wu::Colour k_white{255, 255, 255, 255};
constexpr double k_inf = std::numeric_limits<double>::infinity();

// How a reference drawer finds the minor coordinate of an interior position: by adding the gradient
// at every step (the drawer as written), or as yend1 + g·(k − A1) (the bounded drawer's stepping).
enum class Minor { Summed, Product };

// The drawer without any cut, every major position from end to end (only for ends a few pixels out).
void reference_line(Bytes& buf, std::size_t w, std::size_t h, const wu::Colour& c, double x0, double y0,
                    double x1, double y1, Minor minor = Minor::Summed) {
    std::span<std::uint8_t> s(buf);
    if (std::abs(x0 - x1) < 1e-9 && std::abs(y0 - y1) < 1e-9) return wu::plot(s, w, h, c, x0, y0, 1.0);
    const bool steep = std::abs(y1 - y0) > std::abs(x1 - x0);
    if (steep) std::swap(x0, y0), std::swap(x1, y1);
    if (x0 > x1) std::swap(x0, x1), std::swap(y0, y1);
    auto put = [&](double a, double b, double cov) {
        steep ? wu::plot(s, w, h, c, b, a, cov) : wu::plot(s, w, h, c, a, b, cov);
    };
    const double g = std::abs(x1 - x0) > 1e-9 ? (y1 - y0) / (x1 - x0) : 0.0;
    const double a1 = std::floor(x0 + 0.5), e1 = y0 + g * (a1 - x0), gap1 = a1 - (x0 + 0.5) + 1;
    put(a1, std::floor(e1), (1 - (e1 - std::floor(e1))) * gap1);
    put(a1, std::floor(e1) + 1, (e1 - std::floor(e1)) * gap1);
    const double a2 = std::floor(x1 + 0.5), e2 = y1 + g * (a2 - x1), gap2 = (x1 + 0.5) - a2;
    put(a2, std::floor(e2), (1 - (e2 - std::floor(e2))) * gap2);
    put(a2, std::floor(e2) + 1, (e2 - std::floor(e2)) * gap2);
    double y = e1;
    for (double k = a1 + 1; k <= a2 - 1; ++k) {
        y = minor == Minor::Summed ? y + g : e1 + g * (k - a1);
        put(k, std::floor(y), 1 - (y - std::floor(y)));
        put(k, std::floor(y) + 1, y - std::floor(y));
    }
}

// Each line drawn into a w × h bitmap between two guard zones of `guard` bytes leaves the guards as
// they were.
template <class Draw>
void expect_guards_intact(std::size_t w, std::size_t h, std::size_t guard,
                          const std::vector<std::array<double, 4>>& lines, Draw&& draw) {
    for (const auto& l : lines) {
        Bytes block(guard + w * h * 4 + guard, 0xAB);
        std::fill(block.begin() + guard, block.end() - guard, 0);
        std::span<std::uint8_t> bitmap(block.data() + guard, w * h * 4);
        draw(bitmap, w, h, k_white, l[0], l[1], l[2], l[3]);
        for (std::size_t k = 0; k < guard; ++k) {
            ASSERT_EQ(block[k], 0xAB) << l[0] << " " << l[1] << " " << l[2] << " " << l[3];
            ASSERT_EQ(block[block.size() - 1 - k], 0xAB) << l[0] << " " << l[1] << " " << l[2] << " " << l[3];
        }
    }
}

struct Canvas {
    std::size_t w, h;
    Bytes px;
    Canvas(std::size_t w_, std::size_t h_, std::uint8_t fill = 0) : w(w_), h(h_), px(w_ * h_ * 4, fill) {}
    void line(double x0, double y0, double x1, double y1, const wu::Colour& c = k_white) {
        wu::draw_line_aa(px, w, h, c, x0, y0, x1, y1);
    }
    std::uint8_t at(std::size_t x, std::size_t y, std::size_t ch = 0) const { return px[4 * (y * w + x) + ch]; }
    // White over black: the byte is trunc(255 · coverage).
    static std::uint8_t cov(double c) { return static_cast<std::uint8_t>(255 * c); }
};

}  // namespace

TEST(WuPlot, BlendTruncatesAndTreatsAllFourBytesAlike) {
    Bytes px{0, 255, 100, 10};
    wu::plot(px, 1, 1, {255, 255, 0, 255}, 0.5, 0.5, 0.5);
    EXPECT_EQ(px, (Bytes{127, 255, 50, 132}));  // 127.5, 255, 50, 132.5 truncated
    wu::plot(px, 1, 1, {1, 2, 3, 4}, 0.0, 0.0, 1.5);  // coverage >= 1 copies
    EXPECT_EQ(px, (Bytes{1, 2, 3, 4}));
    for (double c : {0.0, -1.0, std::nan("")}) {
        wu::plot(px, 1, 1, {9, 9, 9, 9}, 0.0, 0.0, c);
        EXPECT_EQ(px, (Bytes{1, 2, 3, 4})) << c;
    }
}

TEST(WuPlot, BoundsOfBitmapAndBuffer) {
    // A 3 × 2 bitmap whose buffer holds only 4 pixels (and 3 stray bytes): the rest are skipped.
    Bytes px(4 * 4 + 3, 0);
    auto hit = [&](double x, double y) {
        std::fill(px.begin(), px.end(), 0);
        wu::plot(px, 3, 2, k_white, x, y, 1.0);
        return std::count(px.begin(), px.end(), 255);
    };
    EXPECT_EQ(hit(0, 0), 4);
    EXPECT_EQ(hit(0, 1), 4);  // pixel 3, the last whole one
    EXPECT_EQ(hit(1, 1), 0);  // pixel 4 is not wholly in the buffer
    EXPECT_EQ(hit(3, 0), 0);
    EXPECT_EQ(hit(-0.5, 0), 0);
    EXPECT_EQ(hit(0, 2), 0);
    EXPECT_EQ(hit(std::nan(""), std::nan("")), 4);  // NaN converts to 0
    EXPECT_EQ(hit(k_inf, 0), 0);
    EXPECT_EQ(hit(-k_inf, 0), 0);
    // y·width overflows 64 bits: still outside.
    const std::size_t huge = std::size_t{1} << 62;
    std::fill(px.begin(), px.end(), 0);
    wu::plot(px, huge, huge, k_white, 1.0, 8.0, 1.0);
    EXPECT_EQ(std::count(px.begin(), px.end(), 255), 0);
}

struct Expect {
    std::size_t x, y;
    double coverage;
};

struct LineCase {
    const char* name;
    double x0, y0, x1, y1;
    std::vector<Expect> pixels;  // every other pixel stays 0
};

class WuLine : public testing::TestWithParam<LineCase> {};

TEST_P(WuLine, CoveragesAndUntouchedPixels) {
    const LineCase& c = GetParam();
    for (bool reversed : {false, true}) {
        Canvas canvas(10, 10);
        reversed ? canvas.line(c.x1, c.y1, c.x0, c.y0) : canvas.line(c.x0, c.y0, c.x1, c.y1);
        Canvas expected(10, 10);
        for (const Expect& e : c.pixels)
            for (std::size_t ch = 0; ch < 4; ++ch) expected.px[4 * (e.y * 10 + e.x) + ch] = Canvas::cov(e.coverage);
        EXPECT_EQ(canvas.px, expected.px) << c.name << (reversed ? " reversed" : "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WuLine,
    testing::Values(
        LineCase{"horizontal on pixel centres", 2, 3, 6, 3, {{2, 3, 0.5}, {3, 3, 1}, {4, 3, 1}, {5, 3, 1}, {6, 3, 0.5}}},
        LineCase{"end gaps", 2.2, 3, 6.2, 3, {{2, 3, 0.3}, {3, 3, 1}, {4, 3, 1}, {5, 3, 1}, {6, 3, 0.7}}},
        LineCase{"45 degrees", 0, 0, 4, 4, {{0, 0, 0.5}, {1, 1, 1}, {2, 2, 1}, {3, 3, 1}, {4, 4, 0.5}}},
        LineCase{"between two rows", 1, 2.5, 4, 2.5, {{1, 2, 0.25}, {1, 3, 0.25}, {2, 2, 0.5}, {2, 3, 0.5},
                                                      {3, 2, 0.5}, {3, 3, 0.5}, {4, 2, 0.25}, {4, 3, 0.25}}}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(WuLine, EndCoveragesAreComputedFromTheEndGaps) {
    // The gap-weighted ends of (2.2, 3)-(6.2, 3) are 0.3 and 0.7 up to rounding of 2.7 and 6.7.
    Canvas canvas(10, 10);
    canvas.line(2.2, 3, 6.2, 3);
    EXPECT_EQ(canvas.at(2, 3), Canvas::cov(std::floor(2.2 + 0.5) - (2.2 + 0.5) + 1));
    EXPECT_EQ(canvas.at(6, 3), Canvas::cov((6.2 + 0.5) - std::floor(6.2 + 0.5)));
}

TEST(WuLine, SteepLineVisitsOnePairPerRow) {
    Canvas canvas(10, 10);
    canvas.line(1, 0, 2, 9);
    for (std::size_t y = 0; y < 10; ++y) {
        std::vector<std::size_t> xs;
        for (std::size_t x = 0; x < 10; ++x)
            if (canvas.at(x, y)) xs.push_back(x);
        ASSERT_FALSE(xs.empty()) << y;
        ASSERT_LE(xs.size(), 2u) << y;
        if (xs.size() == 2) {
            EXPECT_EQ(xs[1], xs[0] + 1) << y;
        }
        EXPECT_TRUE(xs[0] == 1 || xs[0] == 2) << y;
    }
    Canvas reference(10, 10);
    reference_line(reference.px, 10, 10, k_white, 1, 0, 2, 9);
    EXPECT_EQ(canvas.px, reference.px);
}

TEST(WuLine, SinglePointWritesTheExactColour) {
    const wu::Colour colour{10, 20, 30, 40};
    for (auto [dx, dy] : {std::pair{0.0, 0.0}, {5e-10, -5e-10}}) {
        Canvas canvas(10, 10, 7);
        canvas.line(3.7, 2.2, 3.7 + dx, 2.2 + dy, colour);
        Canvas expected(10, 10, 7);
        std::copy(colour.begin(), colour.end(), expected.px.begin() + 4 * (2 * 10 + 3));
        EXPECT_EQ(canvas.px, expected.px);
    }
}

TEST(WuLine, BlendOverWhiteAndBlack) {
    Canvas black(10, 10, 0), white(10, 10, 255);
    black.line(2, 3, 6, 3);
    white.line(2, 3, 6, 3);
    EXPECT_EQ(black.at(2, 3), 127);
    EXPECT_EQ(white.at(2, 3), 255);
}

TEST(WuLine, SegmentsInsideMatchThePlainWalkByteForByte) {
    std::mt19937_64 rng(29);
    std::uniform_real_distribution<double> coord(0.0, 39.999);
    for (int i = 0; i < 2000; ++i) {
        const double x0 = coord(rng), y0 = coord(rng) * 0.75, x1 = coord(rng), y1 = coord(rng) * 0.75;
        Bytes ours(40 * 30 * 4, 90), plain(40 * 30 * 4, 90);
        wu::draw_line_aa(ours, 40, 30, {200, 10, 60, 255}, x0, y0, x1, y1);
        reference_line(plain, 40, 30, {200, 10, 60, 255}, x0, y0, x1, y1);
        ASSERT_EQ(ours, plain) << x0 << "," << y0 << " " << x1 << "," << y1;
    }
}

TEST(WuLine, SegmentsPartlyOutsideDrawTheSamePixels) {
    // A shortened walk sums the skipped gradients in one product, so a byte may differ by one rounding.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> coord(-60.0, 100.0);
    for (int i = 0; i < 2000; ++i) {
        const double x0 = coord(rng), y0 = coord(rng), x1 = coord(rng), y1 = coord(rng);
        Bytes ours(40 * 30 * 4, 0), plain(40 * 30 * 4, 0);
        wu::draw_line_aa(ours, 40, 30, k_white, x0, y0, x1, y1);
        reference_line(plain, 40, 30, k_white, x0, y0, x1, y1);
        for (std::size_t k = 0; k < ours.size(); ++k) {
            ASSERT_EQ(ours[k] == 0, plain[k] == 0) << k << " " << x0 << "," << y0 << " " << x1 << "," << y1;
            ASSERT_LE(std::abs(ours[k] - plain[k]), 1) << k;
        }
    }
}

TEST(WuLine, TouchesNothingOutsideItsBuffer) {
    // The bitmap is a window into a larger block whose guard bytes must stay as they are.
    constexpr std::size_t w = 8, h = 6, guard = 64;
    const double far = 1e300, big = 9.2e18;
    const std::vector<std::array<double, 4>> lines{
        {-5, 2, 20, 3},      {3, -10, 4, 20},  {-far, 1, far, 4}, {2, -far, 5, far},
        {-k_inf, 2, 4, 2},   {3, 1, 3, k_inf}, {-k_inf, -k_inf, k_inf, k_inf},
        {std::nan(""), 1, 4, 2},  {-big, -big, big, big}, {0, 0, 1e17, 3},
        {7.9, 5.9, 1e300, 5.9}, {-1e300, 0.5, 7.5, 0.5}};
    expect_guards_intact(w, h, guard, lines, wu::draw_line_aa);
    // A buffer shorter than the bitmap: only the pixels that fit.
    Bytes block(guard + 10 * 4 + guard, 0xAB);
    std::fill(block.begin() + guard, block.end() - guard, 0);
    wu::draw_line_aa(std::span<std::uint8_t>(block.data() + guard, 10 * 4), w, h, k_white, 0, 0.5, 7, 5.5);
    for (std::size_t k = 0; k < guard; ++k) ASSERT_EQ(block[block.size() - 1 - k], 0xAB);
}

TEST(WuLine, FarEndsDrawTheirInsidePart) {
    // A horizontal line from far left to x = 5 on row 2 fills columns 0..4 fully and ends at 0.5.
    for (double start : {-1e300, -9.2e18, -1e6}) {
        Canvas canvas(8, 4);
        canvas.line(start, 2, 5, 2);
        for (std::size_t x = 0; x < 8; ++x)
            EXPECT_EQ(canvas.at(x, 2), x < 5 ? 255 : x == 5 ? 127 : 0) << start << " " << x;
        for (std::size_t x = 0; x < 8; ++x) EXPECT_EQ(canvas.at(x, 1) + canvas.at(x, 3), 0) << start;
    }
    // An infinite end makes its own end and the walk NaN (0 × ∞), which draw nothing; the finite end stays.
    Canvas inf(8, 4), end_only(8, 4);
    inf.line(-k_inf, 2, 5, 2);
    end_only.line(5, 2, 5.5, 2);
    std::fill(end_only.px.begin(), end_only.px.end(), 0);
    for (std::size_t ch = 0; ch < 4; ++ch) end_only.px[4 * (2 * 8 + 5) + ch] = 127;
    EXPECT_EQ(inf.px, end_only.px);
    // Slanted from far away: the part inside is the same line as one from a near point on it.
    Canvas far(40, 30), near(40, 30);
    far.line(-1e6, -1e6 * 0.5 + 10, 30, 25);
    near.line(-10, 5, 30, 25);
    for (std::size_t k = 0; k < far.px.size(); ++k) ASSERT_LE(std::abs(far.px[k] - near.px[k]), 1) << k;
}

TEST(WuLineBounded, CutWalkDrawsExactlyTheUncutWalk) {
    // Segments inside, across and far beside a small bitmap, against the same stepping over every position.
    std::mt19937_64 rng(41);
    std::uniform_real_distribution<double> near(-20.0, 60.0), far(-3000.0, 3000.0);
    for (int i = 0; i < 4000; ++i) {
        auto& d = i % 2 ? near : far;
        const double x0 = d(rng), y0 = d(rng), x1 = d(rng), y1 = d(rng);
        Bytes ours(40 * 30 * 4, 90), plain(40 * 30 * 4, 90);
        wu::draw_line_aa_bounded(ours, 40, 30, {200, 10, 60, 255}, x0, y0, x1, y1);
        reference_line(plain, 40, 30, {200, 10, 60, 255}, x0, y0, x1, y1, Minor::Product);
        ASSERT_EQ(ours, plain) << x0 << "," << y0 << " " << x1 << "," << y1;
    }
    // Lines that graze the bitmap's edges, where the cut decides pixel by pixel.
    for (int i = 0; i < 2000; ++i) {
        const double t = near(rng);
        const double lines[][4] = {{-2000, -1.2 + i * 1e-3, 2000, -0.2 + i * 1e-3},
                                   {t, -2000, t + 0.5 + i * 1e-4, 2000},
                                   {-2000, 29.0 + i * 1e-3, 2000, 30.5 - i * 1e-3}};
        for (const auto& l : lines) {
            Bytes ours(40 * 30 * 4, 0), plain(40 * 30 * 4, 0);
            wu::draw_line_aa_bounded(ours, 40, 30, k_white, l[0], l[1], l[2], l[3]);
            reference_line(plain, 40, 30, k_white, l[0], l[1], l[2], l[3], Minor::Product);
            ASSERT_EQ(ours, plain) << l[0] << "," << l[1] << " " << l[2] << "," << l[3];
        }
    }
}

TEST(WuLineBounded, EqualsThePlainDrawerWhereTheSumsAreExact) {
    const std::vector<std::array<double, 4>> lines{{2, 3, 6, 3},    {2.2, 3, 6.2, 3}, {0, 0, 4, 4},
                                                   {1, 0, 3, 8},    {6, 3, 2, 3},     {3.7, 2.2, 3.7, 2.2},
                                                   {-50, 2, 5, 2},  {2, -50, 2, 50},  {0.5, 0.25, 8.5, 2.25}};
    for (const auto& l : lines) {
        Canvas plain(10, 10, 30);
        plain.line(l[0], l[1], l[2], l[3]);
        Bytes ours(10 * 10 * 4, 30);
        wu::draw_line_aa_bounded(ours, 10, 10, k_white, l[0], l[1], l[2], l[3]);
        EXPECT_EQ(ours, plain.px) << l[0] << "," << l[1] << " " << l[2] << "," << l[3];
    }
}

TEST(WuLineBounded, TouchesNothingOutsideItsBuffer) {
    constexpr std::size_t w = 8, h = 6, guard = 64;
    const double far = 1e300, big = 9.2e18;
    const std::vector<std::array<double, 4>> lines{
        {-5, 2, 20, 3},      {3, -10, 4, 20},  {-far, 1, far, 4}, {2, -far, 5, far},
        {-k_inf, 2, 4, 2},   {3, 1, 3, k_inf}, {-k_inf, -k_inf, k_inf, k_inf},
        {std::nan(""), 1, 4, 2},  {-big, -big, big, big}, {0, 0, 1e17, 3},
        {7.9, 5.9, 1e300, 5.9}, {-1e300, 0.5, 7.5, 0.5}, {-far, -far * 0.5, far, far * 0.5 + 3}};
    expect_guards_intact(w, h, guard, lines, wu::draw_line_aa_bounded);
    // A buffer shorter than the bitmap: only the pixels that fit, as the uncut walk draws them.
    for (const auto& l : lines) {
        Bytes block(guard + 10 * 4 + guard, 0xAB), plain(10 * 4, 0);
        std::fill(block.begin() + guard, block.end() - guard, 0);
        wu::draw_line_aa_bounded(std::span<std::uint8_t>(block.data() + guard, 10 * 4), w, h, k_white, l[0], l[1],
                                 l[2], l[3]);
        for (std::size_t k = 0; k < guard; ++k) ASSERT_EQ(block[block.size() - 1 - k], 0xAB);
        if (std::abs(l[0]) < 100 && std::abs(l[1]) < 100 && std::abs(l[2]) < 100 && std::abs(l[3]) < 100) {
            reference_line(plain, w, h, k_white, l[0], l[1], l[2], l[3], Minor::Product);
            EXPECT_TRUE(std::equal(plain.begin(), plain.end(), block.begin() + guard)) << l[0] << "," << l[1];
        }
    }
    Bytes block(guard + 10 * 4 + guard, 0xAB), plain(10 * 4, 0);
    std::fill(block.begin() + guard, block.end() - guard, 0);
    wu::draw_line_aa_bounded(std::span<std::uint8_t>(block.data() + guard, 10 * 4), w, h, k_white, 0, 0.5, 7, 5.5);
    reference_line(plain, w, h, k_white, 0, 0.5, 7, 5.5, Minor::Product);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), block.begin() + guard));
    // A far horizontal line still fills its inside part.
    Bytes row(8 * 4 * 4, 0);
    wu::draw_line_aa_bounded(row, 8, 4, k_white, -1e300, 2, 5, 2);
    for (std::size_t x = 0; x < 8; ++x) EXPECT_EQ(row[4 * (2 * 8 + x)], x < 5 ? 255 : x == 5 ? 127 : 0) << x;
}

TEST(WuLineRows, BandsDrawnApartComposeTheWholeDrawing) {
    // Many overlapping translucent segments, where a blend out of order changes the bytes; each band is
    // drawn with all segments before the next band starts, against every segment drawn whole in turn.
    std::mt19937_64 rng(43);
    std::uniform_real_distribution<double> near(-8.0, 48.0), far(-3000.0, 3000.0), unit(0.0, 1.0);
    constexpr std::size_t w = 40, h = 30;
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<std::array<double, 4>> lines;
        for (int i = 0; i < 60; ++i) {
            auto& d = i % 5 == 4 ? far : near;
            lines.push_back({d(rng), d(rng), d(rng), d(rng)});
        }
        lines.push_back({-1e300, 3.5 + trial * 0.1, 50, 3.6});
        lines.push_back({5.5, 5.5, 5.5 + 1e-10, 5.5});
        lines.push_back({std::nan(""), 1, 4, 2});
        std::vector<std::size_t> cuts{0};
        for (std::size_t r = 1; r < h; ++r)
            if (unit(rng) < 0.2) cuts.push_back(r);
        cuts.push_back(h + 3);  // the last band reaches past the bitmap
        const wu::Colour colour{150, 90, 30, 170};
        Bytes whole(w * h * 4, 40), banded(w * h * 4, 40);
        for (const auto& l : lines) wu::draw_line_aa_bounded(whole, w, h, colour, l[0], l[1], l[2], l[3]);
        for (std::size_t b = 0; b + 1 < cuts.size(); ++b) {
            Bytes alone(w * h * 4, 40);
            for (const auto& l : lines) {
                wu::draw_line_aa_rows(banded, w, h, cuts[b], cuts[b + 1], colour, l[0], l[1], l[2], l[3]);
                wu::draw_line_aa_rows(alone, w, h, cuts[b], cuts[b + 1], colour, l[0], l[1], l[2], l[3]);
            }
            // A band writes its own rows only.
            for (std::size_t k = 0; k < alone.size(); ++k) {
                const std::size_t row = k / (4 * w);
                if (row < cuts[b] || row >= cuts[b + 1]) {
                    ASSERT_EQ(alone[k], 40) << b << " " << k;
                }
            }
        }
        ASSERT_EQ(banded, whole) << trial;
    }
}

TEST(WuLineRows, EmptyOrOutsideWindowDrawsNothingAndShortBuffersStayInside) {
    Bytes bitmap(8 * 6 * 4, 0);
    wu::draw_line_aa_rows(bitmap, 8, 6, 3, 3, k_white, 0, 0, 7, 5);
    wu::draw_line_aa_rows(bitmap, 8, 6, 4, 2, k_white, 0, 0, 7, 5);
    wu::draw_line_aa_rows(bitmap, 8, 6, 6, 90, k_white, 0, 0, 7, 5);
    EXPECT_EQ(bitmap, Bytes(8 * 6 * 4, 0));
    // A buffer of 10 pixels for an 8 × 6 bitmap: rows 1.. of it, drawn by band, are the whole drawing's.
    constexpr std::size_t guard = 64;
    for (const auto& l : std::vector<std::array<double, 4>>{{0, 0.5, 7, 5.5}, {0.2, 0, 1.7, 5.5}, {-9, 1.2, 30, 1.4}}) {
        Bytes block(guard + 10 * 4 + guard, 0xAB), whole(10 * 4, 0);
        std::fill(block.begin() + guard, block.end() - guard, 0);
        const std::span<std::uint8_t> inner(block.data() + guard, 10 * 4);
        for (std::size_t r = 0; r < 6; ++r) wu::draw_line_aa_rows(inner, 8, 6, r, r + 1, k_white, l[0], l[1], l[2], l[3]);
        wu::draw_line_aa_bounded(whole, 8, 6, k_white, l[0], l[1], l[2], l[3]);
        EXPECT_TRUE(std::equal(whole.begin(), whole.end(), inner.begin())) << l[0];
        for (std::size_t k = 0; k < guard; ++k) ASSERT_EQ(block[block.size() - 1 - k], 0xAB);
    }
}

TEST(WuLineLevel, HorizontalAndVerticalLinesMatchThePlainWalkOverAnyGround) {
    // Level lines take a shortened walk that blends a run of pixels from their old words, computing a blend
    // once per change of ground colour.  A ground of runs of a few colours makes the cached blend hit and
    // miss; lines overlap, cross the edges, start and end on whole and half pixels, and are translucent so
    // that a wrong order or a stale cached word changes the bytes.
    std::mt19937_64 rng(61);
    std::uniform_real_distribution<double> coord(-6.0, 66.0);
    std::uniform_int_distribution<int> pick(0, 3), run(1, 9);
    const std::uint32_t grounds[] = {0xFFFFFFFFu, 0x00000000u, 0x80402010u, 0xFFFFFF00u};
    constexpr std::size_t w = 60, h = 44;
    for (int trial = 0; trial < 300; ++trial) {
        Bytes ground(w * h * 4);
        for (std::size_t i = 0; i < w * h;) {
            const std::uint32_t word = grounds[pick(rng)];
            for (int n = run(rng); n > 0 && i < w * h; --n, ++i) std::memcpy(ground.data() + 4 * i, &word, 4);
        }
        Bytes ours = ground, plain = ground, rows = ground;
        const wu::Colour colour{static_cast<std::uint8_t>(rng()), 30, 200, static_cast<std::uint8_t>(rng())};
        for (int i = 0; i < 40; ++i) {
            double a = coord(rng), b = coord(rng), c = coord(rng);
            if (i % 4 == 0) a = std::round(a), c = std::round(c) + 0.5;  // whole and half-pixel ends
            if (i % 3 == 0) b = std::round(b);                           // coverage 1 and 0
            const bool vertical = i % 2 == 1;
            const double x0 = vertical ? b : a, y0 = vertical ? a : b, x1 = vertical ? b : c, y1 = vertical ? c : b;
            wu::draw_line_aa(ours, w, h, colour, x0, y0, x1, y1);
            reference_line(plain, w, h, colour, x0, y0, x1, y1);
            wu::draw_line_aa_rows(rows, w, h, 0, h, colour, x0, y0, x1, y1);
            ASSERT_EQ(ours, plain) << trial << " " << x0 << "," << y0 << " " << x1 << "," << y1;
            ASSERT_EQ(rows, plain) << trial << " " << x0 << "," << y0 << " " << x1 << "," << y1;
        }
    }
}

}  // namespace test_image_wu_line
