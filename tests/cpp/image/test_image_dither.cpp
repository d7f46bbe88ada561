/*
 * Checks the dither functions at their limits: buffers too short for the image, images with a zero
 * side, and kernels looked up by name. Output buffers start with a value that is neither 0 nor 1,
 * so a byte still holding it was not written. That is how a refused or empty call is told from one
 * that ran.
 */
#include <gtest/gtest.h>

#include <vector>

#include "image/dither.hpp"

namespace test_image_dither {

namespace kd = kelvane::image::dither;

TEST(ImageDither, ShortBuffersAreRefused) {
    std::vector<std::uint8_t> gray(5, 128), out(6, 7);
    EXPECT_FALSE(kd::apply_error_diffusion_dither(gray, 3, 2, kd::STUCKI, false, false, out));
    EXPECT_FALSE(kd::apply_error_diffusion_dither(std::vector<std::uint8_t>(6), 3, 2, kd::STUCKI, false, false,
                                                  std::span<std::uint8_t>(out).first(5)));
    EXPECT_FALSE(kd::apply_halftone_dither(gray, 3, 2, false, out, 1.0, 0.0, 1.0, 1.0));
    EXPECT_FALSE(kd::apply_newsprint_dither(gray, 3, 2, 1, false, 1.0, 1.0, out));
    EXPECT_FALSE(kd::apply_minimum_run_length(std::span<std::uint8_t>(out).first(5), 3, 2, 2));
    // An order-2 matrix needs 4 entries and this one has 3. The two calls after it pass an order
    // and then a cell size of zero, by which the pattern lookup would have to divide.
    const std::vector<float> matrix{0, 2, 3};
    EXPECT_FALSE(kd::apply_bayer_dither(std::vector<std::uint8_t>(6), 3, 2, matrix, 2, false, 1, out));
    EXPECT_FALSE(kd::apply_bayer_dither(std::vector<std::uint8_t>(6), 3, 2, matrix, 0, false, 1, out));
    EXPECT_FALSE(kd::apply_bayer_dither(std::vector<std::uint8_t>(6), 3, 2, matrix, 1, false, 0, out));
    EXPECT_FALSE(kd::apply_floyd_steinberg_dither(gray, 3, 2, false, std::span<std::uint8_t>(out).first(5)));
    EXPECT_FALSE(kd::apply_error_diffusion_dither(gray, SIZE_MAX, 2, kd::STUCKI, false, false, out));
    for (auto v : out) EXPECT_EQ(v, 7);  // nothing written by a refused call
}

TEST(ImageDither, FloydSteinbergCountsMissingPixelsBlack) {
    const std::vector<std::uint8_t> gray(2, 255);
    std::vector<std::uint8_t> out(6, 7);
    ASSERT_TRUE(kd::apply_floyd_steinberg_dither(gray, 3, 2, false, out));
    // The two white pixels leave no error to pass on; the four missing ones count as black, which
    // is written as 1.
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0, 0, 1, 1, 1, 1}));
}

TEST(ImageDither, KernelsByExactName) {
    EXPECT_EQ(kd::diffusion_kernel_by_name("sierra_lite"), &kd::SIERRA_LITE);
    EXPECT_EQ(kd::diffusion_kernel_by_name("Sierra_lite"), nullptr);
    EXPECT_EQ(kd::diffusion_kernel_by_name("sierra"), &kd::SIERRA);
    // Atkinson's divisor is 8, so weights that add up to 6 pass on three quarters of the error and
    // drop the rest.
    int sum = 0;
    for (const auto& e : kd::ATKINSON.entries) sum += e.weight;
    EXPECT_EQ(sum, 6);
    EXPECT_EQ(kd::SPOT_CDF().size(), 65536u);
    EXPECT_TRUE(std::is_sorted(kd::SPOT_CDF().begin(), kd::SPOT_CDF().end()));
}

TEST(ImageDither, EmptyImagesTouchNothing) {
    std::vector<std::uint8_t> out(4, 7);
    const std::vector<std::uint8_t> gray(4, 100);
    for (auto [w, h] : {std::pair<std::size_t, std::size_t>{0, 4}, {4, 0}, {0, 0}}) {
        EXPECT_TRUE(kd::apply_floyd_steinberg_dither(gray, w, h, false, out));
        EXPECT_TRUE(kd::apply_error_diffusion_dither(gray, w, h, kd::STUCKI, false, true, out));
    }
    for (auto v : out) EXPECT_EQ(v, 7);
}

}  // namespace test_image_dither
