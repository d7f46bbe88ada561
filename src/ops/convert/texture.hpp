#pragma once
// Painting scan-line power bytes into a single-channel texture (max blend).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "lib/error.hpp"
#include "ops/callbacks.hpp"
#include "ops/container/ops.hpp"

namespace kelvane::ops::convert {

// A width × height byte raster, row-major, row 0 at the top.
struct TextureView {
    std::uint8_t* data;
    std::int32_t width;
    std::int32_t height;
};

// Paints the bytes of one scan line lying on row `row`: byte k covers columns whose centre lies within
// [min(u_k, u_k+1) − r, max(u_k, u_k+1) + r] (u_k = u0 + du added k times), on rows row − r to row + r.
// Nothing is painted when `row` lies outside the texture.
void rasterize_horizontal(TextureView tex, std::int32_t row, std::span<const std::uint8_t> bytes, double u0,
                          double du, std::int32_t radius);

// Paints the bytes of one slanted scan line: byte k walks Bresenham's line between the rounded ends of its
// stretch, stamping a (2r + 1)-pixel square at every point.  The work is bounded by the image, not by the
// line: with radius 0 only the stretch of the walk inside the image is walked (entered with the state the
// whole walk has there, so the pixels are the same); with a radius the union of the stamps is painted as
// one column run per row.  Returns the number of runs painted: at most max(width, height) per byte.
std::uint64_t rasterize_diagonal(TextureView tex, double u0, double w0, double du, double dw,
                                 std::span<const std::uint8_t> bytes, std::int32_t radius);

// dst[i] = max(dst[i], value) over n bytes, 16 bytes per step where the span is long.
void max_fill(std::uint8_t* dst, std::size_t n, std::uint8_t value);

// The texture encoder's result.
struct Texture {
    std::uint32_t width_px = 0;
    std::uint32_t height_px = 0;
    std::vector<std::uint8_t> power_texture;
    bool operator==(const Texture&) const = default;
};

// Parameters of the texture encoder, "texture": Ops::to_texture at radius 0.
struct TextureSpec {
    std::uint32_t width_px = 0;
    std::uint32_t height_px = 0;
    geo::Point2 px_per_mm;
    geo::Point2 origin_mm;
    // IEEE comparison of the four floats, so a NaN makes two specs unequal.
    bool operator==(const TextureSpec&) const = default;

    // "cancelled" when cancelled before the work (no progress reported); "texture too large: {W}x{H}"
    // for 2^31 pixels or more; otherwise progress "texture: encode" at 0.0 and "texture: done" at 1.0.
    Result<Texture> encode(const Ops& ops, const callbacks::Callbacks& callbacks) const;
};

}  // namespace kelvane::ops::convert
