// Image kernels that split rows over the TBB pool give the bytes of a one-thread run.
#include <gtest/gtest.h>

#include <tbb/global_control.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "image/convert.hpp"
#include "image/dither.hpp"

namespace test_image_pooled {

namespace kd = kelvane::image::dither;
namespace kc = kelvane::image::convert;

namespace {

std::vector<std::uint8_t> noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) b = static_cast<std::uint8_t>(rng());
    return v;
}

// The result of `run` on the whole pool and on one thread; both must agree byte for byte.
template <class T>
void expect_pooled_as_one_thread(const std::function<std::vector<T>()>& run) {
    const std::vector<T> pooled = run();
    std::vector<T> single;
    {
        tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        single = run();
    }
    ASSERT_EQ(pooled.size(), single.size());
    EXPECT_EQ(std::memcmp(pooled.data(), single.data(), pooled.size() * sizeof(T)), 0);
}

// Wide enough for a band of a few rows, tall enough for many bands and a short last one.
constexpr std::size_t k_width = 1237, k_height = 611;

}  // namespace

TEST(ImagePooled, HalftoneBandsMatchOneThread) {
    const auto gray = noise(k_width * k_height, 1);
    for (double angle : {0.0, 37.5})
        expect_pooled_as_one_thread<std::uint8_t>([&] {
            std::vector<std::uint8_t> out(gray.size());
            EXPECT_TRUE(kd::apply_halftone_dither(gray, k_width, k_height, false, out, 0.7, angle, 12.0, 9.0));
            return out;
        });
}

TEST(ImagePooled, BayerBandsMatchOneThread) {
    const auto gray = noise(k_width * k_height, 2);
    std::vector<float> matrix(16 * 16);
    for (std::size_t i = 0; i < matrix.size(); ++i) matrix[i] = static_cast<float>((i * 97) % 256);
    for (std::size_t cell : {1, 5})
        expect_pooled_as_one_thread<std::uint8_t>([&] {
            std::vector<std::uint8_t> out(gray.size());
            EXPECT_TRUE(kd::apply_bayer_dither(gray, k_width, k_height, matrix, 16, true, cell, out));
            return out;
        });
}

TEST(ImagePooled, GrayscaleBandsMatchOneThread) {
    const std::size_t stride = k_width + 3;  // rows with a gap between them
    auto rgba = noise(4 * stride * k_height, 3);
    for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = i % 7 == 0 ? 0 : rgba[i];
    expect_pooled_as_one_thread<std::uint8_t>([&] {
        std::vector<std::uint8_t> gray(k_width * k_height);
        std::vector<float> alpha(gray.size());
        EXPECT_TRUE(kc::rgba_to_grayscale(rgba, k_width, k_height, stride, gray, alpha));
        std::vector<std::uint8_t> both(gray);
        const auto* a = reinterpret_cast<const std::uint8_t*>(alpha.data());
        both.insert(both.end(), a, a + alpha.size() * sizeof(float));
        return both;
    });
}

}  // namespace test_image_pooled
