/*
 * Checks that the edge ramp refuses short or overflowing buffer sizes and gives the expected value
 * for a lone pixel.
 */
#include <gtest/gtest.h>

#include <vector>

#include "image/ramp.hpp"

namespace test_image_ramp {

namespace kr = kelvane::image::ramp;

TEST(ImageRamp, ShortBuffersAreRefused) {
    const std::vector<std::uint8_t> mask(5, 1);
    std::vector<float> out(6, 7.0f);
    EXPECT_FALSE(kr::edge_ramp(mask, 3, 2, out, 1.0, {1.0, 1.0}));
    EXPECT_FALSE(kr::edge_ramp(std::vector<std::uint8_t>(6, 1), 3, 2, std::span<float>(out).first(5), 0.0, {1, 1}));
    EXPECT_FALSE(kr::edge_ramp(mask, SIZE_MAX, 2, out, 1.0, {1.0, 1.0}));
    // The 7.0 fill reveals a write made before a refusal.
    for (float v : out) EXPECT_EQ(v, 7.0f);
}

TEST(ImageRamp, SinglePixelHalfStep) {
    const std::vector<std::uint8_t> mask{1};
    std::vector<float> out(1);
    ASSERT_TRUE(kr::edge_ramp(mask, 1, 1, out, 2.0, {4.0, 4.0}));
    // 0.0625 is 2^-4, exact in float, so plain equality works.
    EXPECT_EQ(out[0], 0.0625f);
}

}  // namespace test_image_ramp
