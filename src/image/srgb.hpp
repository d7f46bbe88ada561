#pragma once
// sRGB transfer as table lookups: bytes to linear light through a 256-entry float table, linear light
// back to bytes through a 32,769-entry byte table indexed in steps of 1/32768 (both 0.0 and 1.0 have an
// entry).  Each table is built once per process, on first use, and is read-only afterwards.
#include <array>
#include <cstdint>
#include <span>

namespace kelvane::image::srgb {

using SrgbToLinearTable = std::array<float, 256>;
using LinearToSrgbTable = std::array<std::uint8_t, 32769>;

// Entry i: the linear value of sRGB byte i, in 32-bit floats (linear segment up to 0.04045).
SrgbToLinearTable build_srgb_to_linear_lut();
// Entry i: the sRGB byte of linear i / 32768, rounded halves away from zero and clamped to 0..255.
LinearToSrgbTable build_linear_to_srgb_lut();

// The process-wide tables, built under a once-only initialisation.
const SrgbToLinearTable& SRGB_TO_LINEAR();
const LinearToSrgbTable& LINEAR_TO_SRGB();

// The byte-table index of a linear value: round(clamp(v, 0, 1) × 32768), halves away from zero; NaN
// gives 0.  The product is exact in floats, and adding 0.5 in doubles is exact, so truncation rounds.
inline std::uint32_t linear_index(float v) {
    float c = v > 0.0f ? v : 0.0f;
    c = c < 1.0f ? c : 1.0f;
    return static_cast<std::uint32_t>(static_cast<double>(c * 32768.0f) + 0.5);
}

// The sRGB byte of a linear value through `table` (LINEAR_TO_SRGB()).
inline std::uint8_t linear_to_byte(const LinearToSrgbTable& table, float v) { return table[linear_index(v)]; }

// output[k] = SRGB_TO_LINEAR()[input[k]] for k below the shorter length; the rest of output is left.
void srgb_to_linear(std::span<const std::uint8_t> input, std::span<float> output);
// output[k] = the table byte of input[k] for k below the shorter length.
void linear_to_srgb(std::span<const float> input, std::span<std::uint8_t> output);
// For k below the shortest length: t = clamp(input[k], 0, 1) × 32768 + noise[k], rounded halves away
// from zero to a saturated 32-bit integer (NaN gives 0) and clamped to 0..32768; output[k] = table[t].
// The noise is in table steps, so ±0.5 only decides the rounding between neighbouring entries.
void linear_to_srgb_dithered(std::span<const float> input, std::span<std::uint8_t> output,
                             std::span<const float> noise);

}  // namespace kelvane::image::srgb
