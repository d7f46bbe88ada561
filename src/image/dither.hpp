#pragma once
// Turning a gray image (one byte per pixel, 0 = black) into a 0/1 image of dots: error diffusion in linear
// light, ordered (Bayer), halftone and newsprint screens on the bytes, and a minimum-run filter.
// Outputs hold 1 for a dark pixel and 0 for a light one, swapped by `invert`.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "lib/error.hpp"

namespace kelvane::image::dither {

struct DiffusionEntry {
    std::int32_t dx;  // pixels ahead in the scan direction
    std::int32_t dy;  // rows downward
    std::int32_t weight;
};

// Entries in summation order; an entry receives weight ÷ divisor of the error.
struct DiffusionKernel {
    std::vector<DiffusionEntry> entries;
    float divisor;
};

extern const DiffusionKernel FLOYD_STEINBERG;
extern const DiffusionKernel JARVIS_JUDICE_NINKE;
extern const DiffusionKernel STUCKI;
extern const DiffusionKernel BURKES;
extern const DiffusionKernel SIERRA;
extern const DiffusionKernel SIERRA_2ROW;
extern const DiffusionKernel SIERRA_LITE;
extern const DiffusionKernel ATKINSON;

// The kernel of that exact (case-sensitive) name, or null.
const DiffusionKernel* diffusion_kernel_by_name(std::string_view name);

// Error diffusion with `kernel` in 32-bit floats over SRGB_TO_LINEAR of the bytes; with `serpentine`, odd
// rows run right to left with the kernel mirrored.  Fails when gray or out is shorter than width × height.
Status apply_error_diffusion_dither(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height,
                                    const DiffusionKernel& kernel, bool invert, bool serpentine,
                                    std::span<std::uint8_t> out);

// Floyd–Steinberg, left to right, in place on one float image; pixels missing from a short gray count as
// black.  Fails when out is shorter than width × height.
Status apply_floyd_steinberg_dither(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height,
                                    bool invert, std::span<std::uint8_t> out);

// Ordered dither: pixel 1 when g ≤ matrix[my·n + mx] × 255 ÷ n², each matrix value covering cell_size ×
// cell_size pixels.  Fails on short buffers, a matrix of fewer than n × n values, n or cell_size 0.
Status apply_bayer_dither(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height,
                          std::span<const float> matrix, std::size_t n, bool invert, std::size_t cell_size,
                          std::span<std::uint8_t> out);

// The sorted spot-function values over one screen cell (65,536 samples), built once.
const std::vector<double>& SPOT_CDF();
// The ranks 0..63 of the 8 × 8 newsprint screen, in row order.
extern const std::array<std::uint8_t, 64> NEWSPRINT_MATRIX;

// Rotated round-dot screen of cell_size_mm (one pixel pitch of the denser axis when not positive).
Status apply_halftone_dither(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height, bool invert,
                             std::span<std::uint8_t> out, double cell_size_mm, double angle_degrees,
                             double pixels_per_mm_x, double pixels_per_mm_y);

// The 8 × 8 newsprint screen with cells of cell_size pixels across and the matching height in pixels.
Status apply_newsprint_dither(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height,
                              std::size_t cell_size, bool invert, double pixels_per_mm_x, double pixels_per_mm_y,
                              std::span<std::uint8_t> out);

// Clears every horizontal run of bytes equal to 1 shorter than min_run_length, in place.
Status apply_minimum_run_length(std::span<std::uint8_t> image, std::size_t width, std::size_t height,
                                std::size_t min_run_length);

}  // namespace kelvane::image::dither
