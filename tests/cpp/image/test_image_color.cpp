// The native colour operations: the two sRGB tables, the shorter-length rule of the lookups, the dithered
// index arithmetic, the layout checks and the error values that Python never reaches.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "image/composite.hpp"
#include "image/convert.hpp"
#include "image/grayscale.hpp"
#include "image/srgb.hpp"

namespace test_image_color {

namespace srgb = kelvane::image::srgb;
namespace convert = kelvane::image::convert;
namespace grayscale = kelvane::image::grayscale;
namespace composite = kelvane::image::composite;
using Bytes = std::vector<std::uint8_t>;

// Samples the ends of both curves and the joint between their parts. The first table has one entry
// per byte; the second is indexed by light times 32768, so index 16384 is half light and 32768 is
// full light.
TEST(ImageSrgb, TablesHoldTheirTellingValues) {
    const auto& lin = srgb::SRGB_TO_LINEAR();
    const auto& enc = srgb::LINEAR_TO_SRGB();
    EXPECT_EQ(lin[0], 0.0f);
    EXPECT_EQ(lin[255], 1.0f);
    EXPECT_NEAR(lin[128], 0.21586f, 1e-5f);
    // As a fraction byte 10 is 0.0392, still on the straight part of the sRGB curve, which ends
    // near 0.04045; byte 11 is 0.0431 and takes the power part. Exact equality needs the two float
    // divisions in this order, since one combined divisor could round differently.
    EXPECT_EQ(lin[10], 10.0f / 255.0f / 12.92f);
    EXPECT_GT(lin[11], lin[10]);
    // Index 4 encodes to 4 / 32768 * 12.92 * 255 = 0.40 and rounds to 0, while index 5 gives 0.503
    // and is the first to reach 1.
    for (int i = 0; i <= 4; ++i) EXPECT_EQ(enc[i], 0) << i;
    EXPECT_EQ(enc[5], 1);
    EXPECT_EQ(enc[16384], 188);
    EXPECT_EQ(enc[32767], 255);
    EXPECT_EQ(enc[32768], 255);
    for (int b = 0; b < 256; ++b) EXPECT_EQ(srgb::linear_to_byte(enc, lin[b]), b);
    for (std::size_t i = 1; i < enc.size(); ++i) ASSERT_LE(enc[i - 1], enc[i]);
}

TEST(ImageSrgb, TablesAreBuiltOnceForAllThreads) {
    std::vector<const float*> seen(8);
    std::vector<std::thread> threads;
    // Each thread writes its own slot of a vector that no longer grows, so no lock is needed. The
    // index is captured by value because the loop moves on while the thread runs.
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = srgb::SRGB_TO_LINEAR().data(); });
    for (auto& t : threads) t.join();
    for (const float* p : seen) EXPECT_EQ(p, srgb::SRGB_TO_LINEAR().data());
    EXPECT_EQ(srgb::build_linear_to_srgb_lut(), srgb::LINEAR_TO_SRGB());
}

TEST(ImageSrgb, OnlyTheShorterLengthIsConverted) {
    std::vector<float> out(4, -7.0f);
    srgb::srgb_to_linear(Bytes{255, 0}, out);
    EXPECT_EQ(out, (std::vector<float>{1.0f, 0.0f, -7.0f, -7.0f}));
    // Five input bytes meet one output slot, so only out[0] is written and out[1] still holds the
    // 0 of the first call.
    srgb::srgb_to_linear(Bytes{255, 255, 255, 255, 255}, std::span<float>(out).first(1));
    EXPECT_EQ(out[1], 0.0f);
    Bytes bytes(3, 9);
    srgb::linear_to_srgb(std::vector<float>{0.5f, 1.0f, 0.0f, 1.0f}, std::span<std::uint8_t>(bytes).first(2));
    EXPECT_EQ(bytes, (Bytes{188, 255, 9}));
}

TEST(ImageSrgb, DitheredIndexArithmetic) {
    const auto& enc = srgb::LINEAR_TO_SRGB();
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const std::vector<float> input{0.0f, 1.0f, 5.0f / 32768, 5.0f / 32768, 0.5f, 0.5f, nan, 0.5f, 0.5f};
    // Noise is added in table steps, after scaling: 0 - 3 clamps to index 0, 32768 + 3 clamps to
    // the top, and 16384 + 0.49 rounds back to 16384, which is byte 188.
    const std::vector<float> noise{-3.0f, 3.0f, -0.5f, -0.51f, 0.49f, nan, 0.0f, inf, -inf};
    Bytes out(input.size() + 1, 77);
    srgb::linear_to_srgb_dithered(input, out, noise);
    // 5 - 0.5 = 4.5 rounds away from zero to 5; 4.49 rounds to 4; NaN index gives 0; infinities saturate.
    EXPECT_EQ(out, (Bytes{0, 255, enc[5], enc[4], 188, 0, 0, 255, 0, 77}));
    // The noise length limits the run as well: with one noise value the second byte keeps its 1.
    Bytes two(2, 1);
    srgb::linear_to_srgb_dithered(input, two, std::vector<float>{0.0f});
    EXPECT_EQ(two, (Bytes{0, 1}));
}

TEST(ImageConvert, LayoutBytesUseCheckedArithmetic) {
    // The size is 4 * ((height - 1) * stride + width), as the last row needs no gap after it: 4 *
    // (6 + 3) = 36. The flag takes off one byte, the last pixel's alpha.
    EXPECT_EQ(convert::layout_bytes(3, 2, 6), 36u);
    EXPECT_EQ(convert::layout_bytes(3, 2, 6, true), 35u);
    EXPECT_EQ(convert::layout_bytes(0, 5, 6), 0u);
    // With no rows the result is 0; taking the alpha byte off must not wrap below it.
    EXPECT_EQ(convert::layout_bytes(5, 0, 6, true), 0u);
    EXPECT_EQ(convert::layout_bytes(4, 3, 0), 16u);
    const std::size_t max = std::numeric_limits<std::size_t>::max();
    EXPECT_EQ(convert::layout_bytes(1, 2, std::size_t{1} << 62), std::nullopt);  // would wrap to 4
    EXPECT_EQ(convert::layout_bytes(max, 1, 0), std::nullopt);
    EXPECT_EQ(convert::layout_bytes(1, max, 2), std::nullopt);
    EXPECT_EQ(convert::layout_bytes(max / 4, 1, 0), max / 4 * 4);
}

TEST(ImageConvert, ShortBuffersAndOutputsFailWithoutWriting) {
    Bytes rgba(7, 50);
    Bytes gray(2, 9);
    std::vector<float> alpha(2, 9.0f);
    auto r = convert::rgba_to_grayscale(rgba, 2, 1, 2, gray, alpha);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "image error: buffer too short: need 8 bytes, got 7");
    EXPECT_EQ(gray, Bytes(2, 9));
    // The in-place form accepts the same 7 bytes for two pixels, because the one missing byte is
    // the last alpha.
    EXPECT_TRUE(convert::rgba_to_grayscale_inplace(rgba, 2, 1, 2));
    EXPECT_EQ(rgba[6], rgba[4]);
    Bytes full(8, 255), out(1);
    EXPECT_FALSE(convert::rgba_to_binary(full, 2, 1, 2, 128, false, out));
    EXPECT_FALSE(convert::rgba_to_grayscale(full, 2, 1, 2, gray, std::span<float>(alpha).first(1)));
}

TEST(ImageGrayscale, NormalizeRefusesAnEmptyRangeAsAValue) {
    Bytes in{1, 2, 3}, out(3, 9);
    for (auto [black, white] : {std::pair{10, 10}, std::pair{11, 10}, std::pair{255, 0}}) {
        auto r = grayscale::normalize_grayscale(in, black, white, out);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "image error: black_point must be less than white_point");
    }
    EXPECT_EQ(out, Bytes(3, 9));
    // The range 1 to 3 maps 2 to 127.5, which rounds to 128. The third input has no room in the
    // two-byte span, so the 9 stays.
    ASSERT_TRUE(grayscale::normalize_grayscale(in, 1, 3, std::span<std::uint8_t>(out).first(2)));
    EXPECT_EQ(out, (Bytes{0, 128, 9}));
}

TEST(ImageGrayscale, AutoLevelsFallbacks) {
    using L = std::pair<std::uint8_t, std::uint8_t>;
    EXPECT_EQ(grayscale::compute_auto_levels({}, 1.0f), L(0, 255));
    const Bytes ramp{0, 10, 20, 30, 40, 50, 60, 70, 80, 90};
    EXPECT_EQ(grayscale::compute_auto_levels(ramp, 10.0f), L(0, 90));    // low 1, high 1
    // The percentage is cut from each end by pixel count: 20 % of ten pixels is two, so the levels
    // are the second lowest and the second highest value.
    EXPECT_EQ(grayscale::compute_auto_levels(ramp, 20.0f), L(10, 80));
    EXPECT_EQ(grayscale::compute_auto_levels(ramp, 0.0f), L(0, 255));
    EXPECT_EQ(grayscale::compute_auto_levels(ramp, std::numeric_limits<float>::infinity()), L(0, 2));
    EXPECT_EQ(grayscale::compute_auto_levels(ramp, -std::numeric_limits<float>::infinity()), L(0, 255));
}

TEST(ImageComposite, BufferSizesAreChecked) {
    Bytes target(4 * 6, 0);
    composite::ViewParams v{.pixels = Bytes(4, 255), .width = 1, .height = 1};
    EXPECT_FALSE(composite::composite_views_into(target, 3, 3, {&v, 1}));
    composite::ViewParams short_view{.pixels = Bytes(7, 255), .width = 2, .height = 1};
    EXPECT_FALSE(composite::composite_views_into(target, 3, 2, {&short_view, 1}));
    EXPECT_EQ(target, Bytes(24, 0));
    v.dst_x = 2;
    v.dst_y = 1;
    ASSERT_TRUE(composite::composite_views_into(target, 3, 2, {&v, 1}));
    // Pixel (2, 1) is number 1 * 3 + 2 = 5, so its bytes start at 20; pixel 4, its left neighbour,
    // must stay untouched.
    EXPECT_EQ(target[4 * 5], 255);
    EXPECT_EQ(target[4 * 4], 0);
}

// The wide gray kernel against the plain one, gray bytes and alpha floats bit for bit: every colour
// under a few alphas (where index ties and the luma's order of sums show), every alpha with every colour
// byte in each channel, random pixels, and widths that leave every tail length, with a stride wider than
// the row.
TEST(ImageConvert, WideGrayKernelIsThePlainOne) {
    const auto compare = [](const std::vector<std::uint8_t>& px, std::size_t width, std::size_t stride) {
        const std::size_t pixels = px.size() / 4;
        // The last row needs only width pixels, not a whole stride: 151072 pixels at width 1000
        // and stride 1003 give 150072 / 1003 + 1 = 150 rows. The buffer must hold at least one
        // row, or the unsigned subtraction would wrap.
        const std::size_t height = (pixels - width) / stride + 1;
        const std::size_t n = width * height;
        Bytes plain_gray(n), wide_gray(n);
        std::vector<float> plain_alpha(n), wide_alpha(n);
        convert::allow_wide_kernels(false);
        ASSERT_TRUE(convert::rgba_to_grayscale(px, width, height, stride, plain_gray, plain_alpha));
        convert::allow_wide_kernels(true);
        ASSERT_TRUE(convert::rgba_to_grayscale(px, width, height, stride, wide_gray, wide_alpha));
        ASSERT_EQ(wide_gray, plain_gray);
        // Float equality would accept -0 for 0, so the alphas are compared as raw bytes.
        ASSERT_EQ(std::memcmp(wide_alpha.data(), plain_alpha.data(), n * sizeof(float)), 0);
    };
    std::vector<std::uint8_t> cube(std::size_t{4} << 24);
    for (const std::uint32_t alpha : {255u, 254u, 77u}) {
        SCOPED_TRACE(alpha);
        for (std::uint32_t c = 0; c < (1u << 24); ++c) {
            // The low three bytes are the colour and the top one is the alpha; on a little-endian
            // machine the copy lays them out in memory as R, G, B, A.
            const std::uint32_t v = c | alpha << 24;
            std::memcpy(&cube[4 * std::size_t{c}], &v, 4);
        }
        compare(cube, 4096, 4096);
    }
    std::vector<std::uint8_t> px;
    for (int a = 0; a < 256; ++a)
        for (int c = 0; c < 256; ++c) {
            px.insert(px.end(), {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c * 7 + 3),
                                 static_cast<std::uint8_t>(255 - c), static_cast<std::uint8_t>(a)});
            px.insert(px.end(), {static_cast<std::uint8_t>(c * 13), static_cast<std::uint8_t>(c),
                                 static_cast<std::uint8_t>(c / 2), static_cast<std::uint8_t>(a)});
        }
    std::uint32_t seed = 12345;
    for (int k = 0; k < 4 * 20000; ++k) {
        // Unsigned overflow wraps by definition, so the sequence repeats exactly on each run. The
        // top byte is used because the low bits of such a generator have short periods.
        seed = seed * 1664525u + 1013904223u;
        px.push_back(static_cast<std::uint8_t>(seed >> 24));
    }
    std::vector<std::pair<std::size_t, std::size_t>> layouts = {{px.size() / 4, px.size() / 4}, {1000, 1003}};
    for (std::size_t w = 1; w <= 17; ++w) layouts.push_back({w, w + 2});
    for (const auto& [width, stride] : layouts) {
        SCOPED_TRACE(testing::Message() << width << " wide, stride " << stride);
        compare(px, width, stride);
    }
}

}  // namespace test_image_color
