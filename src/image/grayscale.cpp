/*
 * Finds the black and white points of a gray image and stretches its bytes between them. A 256-bin
 * histogram is scanned from the dark end for one point and from the light end for the other, each
 * scan stopping once a share of the pixels set by the clip percentage is reached. The stretch then
 * goes through a lookup table, and accepts only a black point below the white one.
 */
#include "image/grayscale.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace kelvane::image::grayscale {
namespace {

// A float count to an unsigned one with saturation: negative and NaN give 0.
template <class F>
std::uint64_t to_count(F v) {
    if (!(v > 0)) return 0;
    // Converting a float outside the integer's range is undefined, so 2⁶⁴ and above must be caught
    // before the cast.
    if (v >= static_cast<F>(18446744073709551616.0)) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

std::array<std::uint64_t, 256> histogram(std::span<const std::uint8_t> gray) {
    // Four interleaved 32-bit counters, so runs of equal bytes do not serialise on one memory cell; flushed
    // into the 64-bit totals before a 32-bit counter could overflow.
    std::array<std::uint64_t, 256> total{};
    // A full chunk adds 2²⁸ to each of the four counters, well inside 32 bits.
    constexpr std::size_t k_chunk = std::size_t{1} << 30;
    for (std::size_t begin = 0; begin < gray.size(); begin += k_chunk) {
        const std::size_t n = std::min(k_chunk, gray.size() - begin);
        const std::uint8_t* p = gray.data() + begin;
        std::array<std::array<std::uint32_t, 256>, 4> h{};
        std::size_t i = 0;
        for (; i + 4 <= n; i += 4) {
            ++h[0][p[i]];
            ++h[1][p[i + 1]];
            ++h[2][p[i + 2]];
            ++h[3][p[i + 3]];
        }
        for (; i < n; ++i) ++h[0][p[i]];
        for (const auto& counts : h)
            for (std::size_t v = 0; v < 256; ++v) total[v] += counts[v];
    }
    return total;
}

}  // namespace

std::pair<std::uint8_t, std::uint8_t> compute_auto_levels(std::span<const std::uint8_t> gray, float clip_percent) {
    if (gray.empty()) return {0, 255};
    const auto counts = histogram(gray);
    const std::uint64_t pixels = gray.size();
    std::uint64_t low = 0, keep = 0, n = 0;
    // Floats hold every integer up to 2²⁴ exactly, so n still equals the pixel count; larger
    // images need doubles. With 1000 pixels and 1 percent, low is 10, keep 990 and high 10.
    if (pixels <= (std::uint64_t{1} << 24)) {
        const float nf = static_cast<float>(pixels), p = clip_percent;
        low = to_count(std::ceil(nf * p / 100.0f));
        keep = to_count(std::floor(nf * (100.0f - p) / 100.0f));
        n = to_count(nf);
    } else {
        const double nd = static_cast<double>(pixels), p = clip_percent;
        low = to_count(std::ceil(nd * p / 100.0));
        keep = to_count(std::floor(nd * (100.0 - p) / 100.0));
        n = pixels;
    }
    int black = 0;
    if (low > 0) {
        std::uint64_t total = 0;
        for (int v = 0; v < 256; ++v) {
            total += counts[static_cast<std::size_t>(v)];
            if (total >= low) {
                // Capped at 253 so that black + 2 still fits a byte.
                black = std::min(v, 253);
                break;
            }
        }
    }
    const std::uint64_t high = n - keep;  // wraps for p < 0, as the fallback expects
    // Stays 255 when high is 0, or when it wrapped to a count the scan cannot reach.
    int white = 255;
    if (high > 0) {
        std::uint64_t total = 0;
        for (int v = 255; v >= 0; --v) {
            total += counts[static_cast<std::size_t>(v)];
            if (total >= high) {
                white = v;
                break;
            }
        }
    }
    // Keeps the points apart on flat images: with every pixel 200 and 1 percent clipped, both
    // scans stop at 200 and white becomes 202.
    white = std::max(white, black + 2);
    return {static_cast<std::uint8_t>(black), static_cast<std::uint8_t>(white)};
}

Status normalize_grayscale(std::span<const std::uint8_t> input, std::uint8_t black, std::uint8_t white,
                           std::span<std::uint8_t> output) {
    // Also keeps range at 1 or more, so the division below is never by zero.
    if (black >= white) return fail(KelvaneError::image_error("black_point must be less than white_point"));
    // The map of each byte value, computed by the per-pixel formula once per value.
    std::array<std::uint8_t, 256> map{};
    const float b = black, range = static_cast<float>(white - black);
    for (int v = 0; v < 256; ++v) {
        const float c = std::clamp(static_cast<float>(v), b, static_cast<float>(white));
        // With black 50 and white 200, byte 125 gives 75 / 150 × 255 = 127.5, stored as 128.
        map[static_cast<std::size_t>(v)] =
            static_cast<std::uint8_t>(std::clamp(std::round((c - b) / range * 255.0f), 0.0f, 255.0f));
    }
    // Spans of different lengths are not an error: output bytes past the shorter length keep their
    // old values.
    const std::size_t n = std::min(input.size(), output.size());
    const std::uint8_t* in = input.data();
    std::uint8_t* out = output.data();
    for (std::size_t k = 0; k < n; ++k) out[k] = map[in[k]];
    return {};
}

}  // namespace kelvane::image::grayscale
