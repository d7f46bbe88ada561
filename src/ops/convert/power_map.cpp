// The power map of an Ops' scan lines: painting, the lit test and compression in one pass each.
#include "ops/convert/power_map.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace kelvane::ops::convert {

bool any_nonzero(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* p = bytes.data();
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    // Eight words OR-ed per step vectorise; a byte loop with an early exit does not.
    for (; i + 64 <= n; i += 64) {
        std::uint64_t w[8];
        std::memcpy(w, p + i, sizeof w);
        if ((w[0] | w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) != 0) return true;
    }
    for (; i < n; ++i)
        if (p[i] != 0) return true;
    return false;
}

Result<std::optional<CompressedArray>> power_map(const Ops& ops, std::uint32_t width_px,
                                                 std::uint32_t height_px,
                                                 std::uint32_t radius_px, geo::Point2 px_per_mm,
                                                 geo::Point2 origin_mm) {
    constexpr std::uint64_t k_max_texels = std::numeric_limits<std::int32_t>::max();
    std::uint64_t count = 0;
    if (__builtin_mul_overflow(std::uint64_t{width_px}, std::uint64_t{height_px}, &count) || count > k_max_texels)
        return fail(KelvaneError::memory_error("texture too large: " + std::to_string(width_px) + "x" +
                                               std::to_string(height_px)));
    if (count == 0) return std::optional<CompressedArray>{};
    // Both sides fit 31 bits here: a non-zero product below 2^31 has no factor above it.
    const auto radius = static_cast<std::int32_t>(
        std::min<std::uint32_t>(radius_px, std::numeric_limits<std::int32_t>::max()));
    auto texture = ops.to_texture(static_cast<std::int32_t>(width_px), static_cast<std::int32_t>(height_px), radius,
                                  px_per_mm, origin_mm);
    if (!texture) return fail(std::move(texture.error()));
    if (!any_nonzero(*texture)) return std::optional<CompressedArray>{};
    auto packed = CompressedArray::from_bytes(std::as_bytes(std::span<const std::uint8_t>(*texture)),
                                              {height_px, width_px}, Dtype::UInt8);
    if (!packed) return fail(std::move(packed.error()));
    return std::optional<CompressedArray>(std::move(*packed));
}

}  // namespace kelvane::ops::convert
