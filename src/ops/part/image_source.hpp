#pragma once
// Pixel sources of raster work: 8-bit single-channel rasters, one byte per pixel, rows top to bottom
// without padding (pixel (x, y) is byte y * width + x).  An assembler takes the whole image at once or
// pulls it in horizontal slabs without knowing where the pixels live.  Sources are immutable once built
// and may be read from any thread.
#include <cstdint>
#include <optional>
#include <span>

#include "lib/error.hpp"
#include "ops/shared_array.hpp"

namespace kelvane::ops::part {

using Pixels = SharedArray<std::uint8_t>;

struct ImageDimensions {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const ImageDimensions&) const = default;
};

// Rows y_start <= y < min(y_end, height); 0 when the range is empty.
inline std::uint32_t slab_rows(std::uint32_t y_start, std::uint32_t y_end, std::uint32_t height) {
    const std::uint32_t y1 = y_end < height ? y_end : height;
    return y_start < y1 ? y1 - y_start : 0;
}

class ImageSource {
public:
    virtual ~ImageSource() = default;
    virtual ImageDimensions dimensions() const = 0;
    // Copies the rows y_start <= y < min(y_end, height) to the start of dst and returns how many were
    // copied; 0 without touching dst when the range is empty.
    virtual Result<std::uint32_t> read_slab(std::uint32_t y_start, std::uint32_t y_end,
                                            std::span<std::uint8_t> dst) const = 0;
    // The whole image (width * height bytes), or none when the source cannot materialise it.
    virtual std::optional<Pixels> read_all() const = 0;
    // Whether the source wants its reader to stop (the sources here never do: assemblers poll their own
    // callbacks).
    virtual bool is_cancelled() const = 0;
};

// An in-memory raster.  Copies share the pixels.
class WholeImageSource final : public ImageSource {
public:
    // `pixels` holds exactly width * height bytes.
    WholeImageSource(Pixels pixels, std::uint32_t width, std::uint32_t height);

    ImageDimensions dimensions() const override { return {width_, height_}; }
    // Refused when dst is shorter than the rows asked for ("read_slab: dst too small (...)"), nothing copied.
    Result<std::uint32_t> read_slab(std::uint32_t y_start, std::uint32_t y_end,
                                    std::span<std::uint8_t> dst) const override;
    // The pixels (shared: they never change).
    std::optional<Pixels> read_all() const override { return pixels_; }
    bool is_cancelled() const override { return false; }

    const Pixels& pixels() const { return pixels_; }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }

private:
    Pixels pixels_;
    std::uint32_t width_;
    std::uint32_t height_;
};

}  // namespace kelvane::ops::part
