#pragma once
// Auto levels and the linear stretch of a gray image (one byte per pixel; the shape does not matter).
#include <cstdint>
#include <span>
#include <utility>

#include "lib/error.hpp"

namespace kelvane::image::grayscale {

// (black, white) from the histogram, clipping `clip_percent` % of the pixels at each end: black is the
// value where the count from 0 upward first reaches ceil(n·p ÷ 100) (0 when that is 0; capped at 253),
// white where the count from 255 downward first reaches n − floor(n·(100 − p) ÷ 100) (255 when that is 0),
// raised to black + 2.  The counts are in 32-bit floats up to 2²⁴ pixels and in doubles above (where a
// 32-bit n is no longer exact).  Odd percentages saturate into the fallbacks; (0, 255) for no pixels.
std::pair<std::uint8_t, std::uint8_t> compute_auto_levels(std::span<const std::uint8_t> gray, float clip_percent);

// output[k] = round((clamp(input[k], black, white) − black) ÷ (white − black) × 255), in 32-bit floats,
// halves away from zero, for k below the shorter length.  Fails when black is not below white.
Status normalize_grayscale(std::span<const std::uint8_t> input, std::uint8_t black, std::uint8_t white,
                           std::span<std::uint8_t> output);

}  // namespace kelvane::image::grayscale
