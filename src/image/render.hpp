#pragma once
// Geometry rendered into a preview bitmap: closed outlines filled flat (even-odd over all sub-paths),
// then wire-frame paths stroked on top with anti-aliased one-pixel lines.  Paths are millimetres with y
// up; the bitmap is ARGB32 bytes (blue, green, red, alpha), row 0 at the top, at s = dpi / 25.4 pixels
// per millimetre: (x, y) mm is the pixel point (x·s, (height_mm − y)·s).  Only x and y of the commands
// are read.  Arcs and Béziers are drawn and filled as curves (one piece per pixel of length).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "geo/geometry.hpp"

namespace kelvane::image::render {

// Colours are 32-bit ARGB values, written as their little-endian bytes.
struct RenderStyle {
    double dpi = 96.0;
    std::uint32_t background = 0xFFFFFFFF;
    std::uint32_t fill = 0xFFD0D0D0;
    std::uint32_t stroke = 0xFF000000;
    bool operator==(const RenderStyle&) const = default;
};

// One fill edge in pixel units: y_top < y_bottom, x at y_top and dx/dy.
struct Edge {
    double y_top = 0, y_bottom = 0, x_top = 0, slope = 0;
};

// H rows of W pixels, 4·W·H bytes; all empty when W or H is 0.
struct RenderedImage {
    std::vector<std::uint8_t> pixels;
    std::size_t height = 0, width = 0;
};

// The bitmap's pixel size: W = ceil(width_mm·s), H = ceil(height_mm·s) (saturating; negative and NaN give
// 0), both 0 when either is.  Its byte count 4·W·H, or none when that does not fit in a size.
struct BitmapSize {
    std::size_t height = 0, width = 0;
    std::optional<std::size_t> bytes() const;
};
BitmapSize bitmap_size(double dpi, double width_mm, double height_mm);

// Renders into `pixels`, 4·W·H bytes of `size` (whose content is overwritten), for a caller that owns the
// storage.  The passes are those of geometry_to_image.
void render_into(std::span<std::uint8_t> pixels, BitmapSize size, const geo::Geometry& strokes,
                 const geo::Geometry& fills, const RenderStyle& style, double height_mm);

// The bitmap of bitmap_size, rendered.  The fill pass closes every sub-path (after a curve with one more
// curve piece, so a gap of rounding size cannot open a row); a line edge of less than half a pixel in y is
// dropped, a curve piece only when its ends have the same pixel y; rows are sampled at pixel centres and
// non-finite crossings are dropped.
// Arcs are flattened from the current point at one pixel (1/s mm), Béziers into
// max(2, ceil((½(|c1 − P| + |end − c2|) + |end − P|)·s)) pieces; both counts are at most 2³² − 1.
// A bitmap whose size cannot be allocated throws std::bad_alloc.
RenderedImage geometry_to_image(const geo::Geometry& strokes, const geo::Geometry& fills, const RenderStyle& style,
                                double width_mm, double height_mm);

}  // namespace kelvane::image::render
