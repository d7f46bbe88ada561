#pragma once
// Clearing backgrounds of ARGB32 buffers (layout as in image/convert.hpp): only the alpha byte of a pixel
// is ever written, and only with 0.
#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/error.hpp"

namespace kelvane::image::transparency {

// Alpha 0 for each pixel whose brightness (77·R + 150·G + 29·B) >> 8 of the stored bytes is at least
// `threshold`.  Fails, writing nothing, on a buffer short of the layout.
Status make_transparent_by_brightness(std::span<std::uint8_t> rgba, std::size_t width, std::size_t height,
                                      std::size_t stride, std::uint8_t threshold);
// Alpha 0 for each pixel whose stored colour is not exactly (r, g, b).
Status make_transparent_except_color(std::span<std::uint8_t> rgba, std::size_t width, std::size_t height,
                                     std::size_t stride, std::uint8_t r, std::uint8_t g, std::uint8_t b);

}  // namespace kelvane::image::transparency
