/*
 * Serves row ranges of an in-memory raster by clamping the range, checking dst, then copying one
 * block.
 */
#include "ops/part/image_source.hpp"

#include <cstring>
#include <string>

#include "lib/assert.hpp"

namespace kelvane::ops::part {

WholeImageSource::WholeImageSource(Pixels pixels, std::uint32_t width, std::uint32_t height)
    : pixels_(std::move(pixels)), width_(width), height_(height) {
    // Widened before multiplying, since 70000 x 70000 wraps in 32 bits; read_slab's offsets stay
    // within the pixels only while this equality holds.
    KELVANE_ASSERT(pixels_.size() == std::uint64_t{width} * height);
}

Result<std::uint32_t> WholeImageSource::read_slab(std::uint32_t y_start, std::uint32_t y_end,
                                                  std::span<std::uint8_t> dst) const {
    const std::uint32_t rows = slab_rows(y_start, y_end, height_);
    // Returning here keeps a y_start past the last row from reaching the source offset below.
    if (rows == 0) return 0u;
    const std::uint64_t need = std::uint64_t{rows} * width_;
    if (dst.size() < need)
        return fail(KelvaneError::internal_error("read_slab: dst too small (have " + std::to_string(dst.size()) +
                                                 ", need " + std::to_string(need) + " bytes for " +
                                                 std::to_string(rows) + " rows of width " +
                                                 std::to_string(width_) + ")"));
    // With width 10 and height 4, y_start 2 and y_end 5 give 2 rows: 20 bytes from offset 20.
    std::memcpy(dst.data(), pixels_.data() + std::uint64_t{y_start} * width_, need);
    return rows;
}

}  // namespace kelvane::ops::part
