#pragma once
// Anti-aliased one-pixel lines (Xiaolin Wu) into a bitmap of 4-byte pixels, row-major without padding:
// pixel (x, y) is bytes 4·(y·width + x) … 4·(y·width + x) + 3.  The four bytes of a pixel are blended
// alike; the callers use the ARGB32 byte order (blue, green, red, alpha).  Coordinates are pixel units,
// x across columns and y down rows, pixel k centred on k.  Nothing outside the buffer is ever touched.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kelvane::image::wu_line {

// Four colour bytes in the bitmap's byte order.
using Colour = std::array<std::uint8_t, 4>;

// Blends pixel (floor x, floor y) (saturating conversion, NaN gives 0) with `colour` at `coverage`:
// nothing unless the pixel lies in the bitmap and in the buffer and coverage > 0 (NaN is none); coverage
// >= 1 copies the colour; otherwise each byte becomes trunc(clamp(colour·c + old·(1 − c), 0, 255)).
void plot(std::span<std::uint8_t> buffer, std::size_t width, std::size_t height, const Colour& colour, double x,
          double y, double coverage);

// Draws the segment (x0, y0)–(x1, y1) with Wu's anti-aliasing: ends within 1e-9 of each other set the one
// pixel (floor x0, floor y0); otherwise two pixels per position of the major axis (y when |dy| > |dx|), the
// end pixels weighted by their gaps, in the order first end, second end, interior.  The interior walk is
// limited to the positions the bitmap (and buffer) can hold, so infinite or huge ends cost nothing; a walk
// that starts past its first end takes the minor coordinate there directly.  Never fails.
void draw_line_aa(std::span<std::uint8_t> buffer, std::size_t width, std::size_t height, const Colour& colour,
                  double x0, double y0, double x1, double y1);

// draw_line_aa for views that may lie far beyond the bitmap (zoomed previews).  The ends are drawn as
// there; the interior takes the minor coordinate of major position k as yend1 + gradient·(k − A1) in one
// product instead of a running sum, so each position is independent of the walk and the walk is cut,
// without changing a pixel, to the positions whose pixel pair can touch the bitmap on both axes: a
// segment costs what it shows.  Never fails.
void draw_line_aa_bounded(std::span<std::uint8_t> buffer, std::size_t width, std::size_t height,
                          const Colour& colour, double x0, double y0, double x1, double y1);

// draw_line_aa_bounded restricted to the rows row_begin … row_end − 1: exactly the pixels of the whole
// drawing that lie in those rows, with the same blends in the same order, so bands of rows drawn apart
// (even at the same time) give the whole drawing.  A line well inside the bitmap and the rows skips the
// bounds tests and blends its pixels in batches (each pixel once, so the bytes are the same).  Never fails.
void draw_line_aa_rows(std::span<std::uint8_t> buffer, std::size_t width, std::size_t height, std::size_t row_begin,
                       std::size_t row_end, const Colour& colour, double x0, double y0, double x1, double y1);

// Whether draw_line_aa_rows may blend with the processor's wide registers (AVX2) where it has them (the
// default), or only with the baseline ones; the bytes are the same.  For tests of both.
void allow_wide_blend(bool allow);

}  // namespace kelvane::image::wu_line
