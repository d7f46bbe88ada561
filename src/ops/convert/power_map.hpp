#pragma once
// The power map of an Ops' scan lines as the host receives it: the painted texture, kept compressed.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "geo/types.hpp"
#include "lib/compressed_array.hpp"
#include "lib/error.hpp"
#include "ops/container/ops.hpp"

namespace kelvane::ops::convert {

// Whether some byte of `bytes` is non-zero (64 bytes a step).
bool any_nonzero(std::span<const std::uint8_t> bytes);

// Paints the scan lines of `ops` into a width_px × height_px texture (Ops::to_texture; a radius above
// the signed 32-bit range paints as that range's largest value) and packs it as a uint8 CompressedArray
// of shape (height_px, width_px).  nullopt when no texel is painted, also for a width or height of 0.
// Fails with "texture too large: {W}x{H}" for 2^31 texels or more, or with the compressor's error;
// running out of memory while painting throws std::bad_alloc.
Result<std::optional<CompressedArray>> power_map(const Ops& ops, std::uint32_t width_px,
                                                 std::uint32_t height_px,
                                                 std::uint32_t radius_px, geo::Point2 px_per_mm,
                                                 geo::Point2 origin_mm);

}  // namespace kelvane::ops::convert
