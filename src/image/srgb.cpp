/*
 * Builds two lookup tables from the sRGB curves and converts spans by indexing them, so no power
 * function runs per sample once they exist. Each accessor keeps its table in a function-local
 * static, whose initialisation C++ runs once even when threads race for it. Plain encoding takes
 * its index from linear_to_byte, while the dithered one computes its own because the noise has to
 * be added before rounding.
 */
#include "image/srgb.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvane::image::srgb {
namespace {

// Round halves away from zero, saturated to a 32-bit integer; NaN gives 0.
std::int32_t round_saturated(float t) {
    if (!(t == t)) return 0;
    const float r = std::round(t);
    // 2^31 is exact as a float but the largest int32 is not, so the test is against 2^31;
    // converting an out-of-range float would be undefined.
    if (r >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
    if (r < -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(r);
}

}  // namespace

SrgbToLinearTable build_srgb_to_linear_lut() {
    SrgbToLinearTable t{};
    for (int i = 0; i < 256; ++i) {
        const float c = static_cast<float>(i) / 255.0f;
        // Byte 10 (0.0392) takes the linear piece, byte 11 (0.0431) the power piece.
        t[static_cast<std::size_t>(i)] = c <= 0.04045f ? c / 12.92f : ::powf((c + 0.055f) / 1.055f, 2.4f);
    }
    return t;
}

LinearToSrgbTable build_linear_to_srgb_lut() {
    LinearToSrgbTable t{};
    const float e = static_cast<float>(1.0 / 2.4);
    for (std::size_t i = 0; i < t.size(); ++i) {
        const float v = static_cast<float>(i) * (1.0f / 32768.0f);
        // Entry 16384 has v = 0.5, so s is about 0.7354 and the byte 188.
        const float s = v <= 0.0031308f ? 12.92f * v : 1.055f * ::powf(v, e) - 0.055f;
        const float byte = std::round(s * 255.0f);
        t[i] = static_cast<std::uint8_t>(std::clamp(byte, 0.0f, 255.0f));
    }
    return t;
}

const SrgbToLinearTable& SRGB_TO_LINEAR() {
    static const SrgbToLinearTable table = build_srgb_to_linear_lut();
    return table;
}

const LinearToSrgbTable& LINEAR_TO_SRGB() {
    static const LinearToSrgbTable table = build_linear_to_srgb_lut();
    return table;
}

void srgb_to_linear(std::span<const std::uint8_t> input, std::span<float> output) {
    const auto& table = SRGB_TO_LINEAR();
    const std::size_t n = std::min(input.size(), output.size());
    const std::uint8_t* in = input.data();
    float* out = output.data();
    for (std::size_t k = 0; k < n; ++k) out[k] = table[in[k]];
}

void linear_to_srgb(std::span<const float> input, std::span<std::uint8_t> output) {
    const auto& table = LINEAR_TO_SRGB();
    const std::size_t n = std::min(input.size(), output.size());
    const float* in = input.data();
    std::uint8_t* out = output.data();
    for (std::size_t k = 0; k < n; ++k) out[k] = linear_to_byte(table, in[k]);
}

void linear_to_srgb_dithered(std::span<const float> input, std::span<std::uint8_t> output,
                             std::span<const float> noise) {
    const auto& table = LINEAR_TO_SRGB();
    const std::size_t n = std::min({input.size(), output.size(), noise.size()});
    for (std::size_t k = 0; k < n; ++k) {
        float c = input[k] > 0.0f ? input[k] : 0.0f;
        c = c < 1.0f ? c : 1.0f;
        // Noise can leave the table's range: c = 1 with noise 0.5 rounds to 32769 and is clamped
        // to the last entry, 32768.
        const std::int32_t t = std::clamp(round_saturated(c * 32768.0f + noise[k]), 0, 32768);
        output[k] = table[static_cast<std::size_t>(t)];
    }
}

}  // namespace kelvane::image::srgb
