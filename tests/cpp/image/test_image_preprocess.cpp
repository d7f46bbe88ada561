/*
 * Drives the preprocessing calls on tiny hand-made images and lists, checking refused buffer
 * lengths, a very long disjoint-set chain, the numbering of labels, and the adaptive threshold.
 * Each test builds its own input, and the last one reads the profiler text that a fresh thread
 * leaves behind.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "image/preprocess.hpp"
#include "prof/prof.hpp"
#include "prof_capture.hpp"

namespace test_image_preprocess {

namespace kp = kelvane::image::preprocess;

TEST(ImagePreprocess, BufferSizeMismatch) {
    const std::vector<std::uint8_t> five(5, 1);
    auto g = kp::grayscale_to_binary(five, 3, 2, 127, false, true);
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().text(), "gray buffer size mismatch");
    auto a = kp::get_component_areas(five, 2, 2);  // longer than the image is refused too
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().text(), "binary buffer size mismatch");
    EXPECT_FALSE(kp::filter_components(five, 3, 2, 2));
    // SIZE_MAX × 2 does not fit in size_t, so the size check must refuse it.
    EXPECT_FALSE(kp::denoise_binary(five, SIZE_MAX, 2));
}

TEST(ImagePreprocess, FindFollowsDeepChainsIteratively) {
    const std::uint32_t n = 2'000'000;
    kp::DisjointSet set(n);
    // Each element points at the one before, so find(n) climbs 1,999,999 links; recursion that
    // deep could exhaust the stack.
    for (std::uint32_t i = 2; i <= n; ++i) set.set_parent(i, i - 1);
    EXPECT_EQ(set.find(n), 1u);
    EXPECT_EQ(set.find(n / 2), 1u);
}

TEST(ImagePreprocess, LabelsInRasterOrderOfFirstPixel) {
    // Row 0: a pixel of the second component sits right of the first one's top.
    const std::vector<std::uint8_t> image{1, 0, 0, 1, 1, 0, 1, 0, 0, 0, 0, 0};
    const kp::Components c = kp::connected_components_8(image, 4, 3);
    // Pixels (3, 0) and (2, 1) touch only at a corner, which joins them under 8-connectivity.
    EXPECT_EQ(c.labels, (std::vector<std::uint32_t>{1, 0, 0, 2, 1, 0, 2, 0, 0, 0, 0, 0}));
    EXPECT_EQ(c.areas, (std::vector<std::uint32_t>{2, 2}));
}

TEST(ImagePreprocess, AdaptiveThresholdIsProfiledOnEveryReturn) {
    const std::string out = kelvane::test::on_fresh_thread([] {
        const std::vector<std::uint32_t> none, two{500, 600}, gap{3, 4, 5, 200, 220};
        EXPECT_EQ(kp::compute_adaptive_threshold(none), 0u);
        EXPECT_EQ(kp::compute_adaptive_threshold(two), 2u);
        EXPECT_EQ(kp::compute_adaptive_threshold(gap), 6u);
    });
    EXPECT_NE(out.find("image::preprocess::compute_adaptive_threshold: "), std::string::npos) << out;
    EXPECT_NE(out.find("      3 calls, avg "), std::string::npos) << out;
}

}  // namespace test_image_preprocess
