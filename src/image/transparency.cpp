/*
 * Zeroes the alpha of the pixels a predicate picks, walking the buffer row by row. The two public
 * functions supply only the predicate; clear_where checks the layout before its first write and
 * passes a failure on as an image error.
 */
#include "image/transparency.hpp"

#include "image/convert.hpp"

namespace kelvane::image::transparency {
namespace {

template <class Clear>
Status clear_where(std::span<std::uint8_t> rgba, std::size_t width, std::size_t height, std::size_t stride,
                   Clear&& clear) {
    if (auto s = convert::check_layout(rgba.size(), width, height, stride); !s)
        return fail(KelvaneError::image_error(s.error().text()));
    if (width == 0 || height == 0) return {};
    for (std::size_t y = 0; y < height; ++y) {
        // The stride counts pixels: with stride 10, row 2 starts at byte 80.
        std::uint8_t* p = rgba.data() + 4 * y * stride;
        for (std::size_t x = 0; x < width; ++x, p += 4)
            if (clear(p)) p[3] = 0;
    }
    return {};
}

}  // namespace

Status make_transparent_by_brightness(std::span<std::uint8_t> rgba, std::size_t width, std::size_t height,
                                      std::size_t stride, std::uint8_t threshold) {
    return clear_where(rgba, width, height, stride, [threshold](const std::uint8_t* p) {
        // Bytes lie blue, green, red, alpha. The weights add up to 256, so white gives exactly
        // 255, and threshold 0 clears every pixel.
        return ((77u * p[2] + 150u * p[1] + 29u * p[0]) >> 8) >= threshold;
    });
}

Status make_transparent_except_color(std::span<std::uint8_t> rgba, std::size_t width, std::size_t height,
                                     std::size_t stride, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return clear_where(rgba, width, height, stride,
                       [=](const std::uint8_t* p) { return p[0] != b || p[1] != g || p[2] != r; });
}

}  // namespace kelvane::image::transparency
