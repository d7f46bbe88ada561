#pragma once
// ARGB32 buffers (premultiplied; bytes blue, green, red, alpha; rows of `stride` pixels, of which the
// first `width` are read) to gray, binary and gray-in-place.  Brightness is the luma
// (0.2989·R + 0.587·G) + 0.114·B of linear values, in 32-bit floats, encoded back through the sRGB table.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "lib/error.hpp"

namespace kelvane::image::convert {

// Bytes a width × height layout at `stride` pixels a row needs: 4·((height − 1)·stride + width) for non-zero
// sizes, else 0; with `through_red` one less (the buffer may end after the last pixel's red byte).  Nullopt
// when the count does not fit a size_t.
std::optional<std::size_t> layout_bytes(std::size_t width, std::size_t height, std::size_t stride,
                                        bool through_red = false);
// Fails (ValueError, "buffer too short: …") when a buffer of `size` bytes is too short for the layout.
Status check_layout(std::size_t size, std::size_t width, std::size_t height, std::size_t stride,
                    bool through_red = false);

// Gray bytes and alpha floats (alpha ÷ 255) at index y·width + x: colour unpremultiplied (divisor
// max(alpha ÷ 255, 1e-6), byte truncated) and composited over white in linear light, so transparent
// pixels are white.  Fails on a short buffer or outputs shorter than width × height.
Status rgba_to_grayscale(std::span<const std::uint8_t> rgba, std::size_t width, std::size_t height,
                         std::size_t stride, std::span<std::uint8_t> gray, std::span<float> alpha);
// Replaces blue, green and red of each pixel by the gray byte of its stored bytes; alpha is neither read
// nor written, so the buffer may end after the last red byte.
Status rgba_to_grayscale_inplace(std::span<std::uint8_t> rgba, std::size_t width, std::size_t height,
                                 std::size_t stride);
// 0/1 per pixel from the gray of the stored bytes: 0 where alpha is 0; else 1 when gray < threshold
// (gray > threshold with `invert`).
Status rgba_to_binary(std::span<const std::uint8_t> rgba, std::size_t width, std::size_t height,
                      std::size_t stride, std::uint8_t threshold, bool invert, std::span<std::uint8_t> output);

// Whether rgba_to_grayscale may use the processor's wide registers (AVX2) where it has them (the
// default), or only the baseline ones; the bytes are the same.  For tests of both.
void allow_wide_kernels(bool allow);

}  // namespace kelvane::image::convert
