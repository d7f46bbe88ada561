#pragma once
// Raster scan lines on the global line grid, their pixel walks, the power bytes sampled along them, the
// preview spans of finished scan moves, and the helpers of horizontal scanning.  Plain functions on
// contiguous buffers: pixel (x, y) of a row-major image of `cols` columns is byte y·cols + x.
//
// Line k of a grid is the set of global points p with p · n = k × line_interval_mm, n the normal of the
// scan direction; global millimetres are image-local millimetres plus the image offsets, so pieces of
// one image (or images side by side) share line numbers.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "geo/types.hpp"
#include "lib/error.hpp"

namespace kelvane::image::scan {

// One image pixel: column x, row y.
struct Pixel {
    std::int32_t x = 0, y = 0;
    bool operator==(const Pixel&) const = default;
};

// How a scan line becomes toolpath: its zero-power gaps skipped, or the whole line swept.
enum class ScanMode : std::uint8_t { Segmented = 0, FullSweep = 1 };

// Inclusive pixel bounds of the content, rows first.
struct BoundingBox {
    std::int32_t y_min = 0, y_max = 0, x_min = 0, x_max = 0;
    bool operator==(const BoundingBox&) const = default;
};

struct ImageSize {
    std::int32_t width = 0, height = 0;
};

// One line of the grid: its visible pixels in walk order, its grid number and its segment in
// image-local mm, running from start_mm to end_mm in the scan direction.
struct ScanLine {
    std::vector<Pixel> pixels;
    std::int64_t index = 0;
    geo::Point2 start_mm, end_mm;
    double line_interval_mm = 0;

    // The unit vector from start_mm to end_mm; (1, 0) for a segment shorter than 1e-9.
    geo::Point2 direction() const;
    double length_mm() const;
    // The point of the line nearest to the centre of pixel (px, py); start_mm for a degenerate segment.
    geo::Point2 pixel_to_mm(std::int32_t px, std::int32_t py, geo::Point2 pixels_per_mm) const;
};

// The grid lines that cross the box, each clipped to a segment of the box's diagonal length centred on the
// projection of `global_center_mm` (default: the box centre) and walked into image pixels; lines without a
// visible pixel are dropped, the rest come in ascending line number.  No lines for a zero or non-finite
// interval, a density that is not positive and finite, or an inverted or NaN number range (a negative
// interval gives one).  Throws std::bad_alloc when the number range is too large to hold.
std::vector<ScanLine> generate_scan_lines(BoundingBox bbox, ImageSize image_size, geo::Point2 pixels_per_mm,
                                          double line_interval_mm, double direction_degrees, double offset_x_mm,
                                          double offset_y_mm, std::optional<geo::Point2> global_center_mm);

// The pixels of a Bresenham walk between two points in pixel units (each rounded half away from zero and
// saturated to 32 bits), those outside width × height left out.  Horizontal and vertical walks come in
// ascending order whichever end starts; other walks run from the start.  Ends far outside the image
// cost nothing: the walk starts at its first visible step.
std::vector<Pixel> line_pixels(std::int32_t width, std::int32_t height, double x0, double y0, double x1,
                               double y1);
// The pixels of line_pixels when its rounded ends share a row: (x_lo … x_hi, y) ascending, empty
// (x_lo > x_hi) when the row misses the image; nullopt for any other line.
struct RowRun {
    std::int32_t y = 0, x_lo = 0, x_hi = -1;
    bool empty() const { return x_lo > x_hi; }
};
std::optional<RowRun> line_row_run(std::int32_t width, std::int32_t height, double x0, double y0, double x1,
                                   double y1);
// The lines of generate_scan_lines before their pixel walk: number, ends (mm) and the walk's ends in
// pixel units; every line of the range, also those whose walk turns out empty.
struct LineFrame {
    std::int64_t index = 0;
    geo::Point2 start_mm, end_mm;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
std::vector<LineFrame> scan_line_frames(BoundingBox bbox, ImageSize image_size, geo::Point2 pixels_per_mm,
                                        double line_interval_mm, double direction_degrees, double offset_x_mm,
                                        double offset_y_mm, std::optional<geo::Point2> global_center_mm);

// One mask byte per pixel of the line (0 outside the image).  Fails when the mask is shorter than
// rows × cols.
Result<std::vector<std::uint8_t>> sample_mask_along_line(std::span<const std::uint8_t> mask, std::size_t rows,
                                                         std::size_t cols, const ScanLine& line);

// One power byte per pixel: round(((1 − gray ÷ 255) × (max − min) + min) × step × 255) clamped to
// 0..255, 0 for a transparent or outside pixel, then quantised to num_power_levels evenly spread levels
// when that is below 256 (0, 1 and 2 all give the two levels 0 and 255).  Fails when gray or alpha is
// shorter than rows × cols.
Result<std::vector<std::uint8_t>> compute_power_values(std::span<const std::uint8_t> gray,
                                                       std::span<const std::uint8_t> alpha, std::size_t rows,
                                                       std::size_t cols, double min_power, double max_power,
                                                       double step_power, std::span<const Pixel> pixels,
                                                       std::size_t num_power_levels);

// Shortens every run of non-zero bytes by `trim` bytes at each end; a run of at most 2 × trim bytes is
// cleared.
void apply_dot_width_trim(std::span<std::uint8_t> power, std::size_t trim);

struct DownsampledPower {
    std::vector<std::uint8_t> power;
    std::vector<double> x_mm, y_mm;
};
// The samples of a scan segment at the requested spacing when that exceeds 1.5 source pitches (nearest
// source sample at or below each position, both ends kept), otherwise unchanged; with their positions.
DownsampledPower downsample_power_values(std::span<const std::uint8_t> power, geo::Point2 start_mm,
                                         geo::Point2 end_mm, double sample_interval_mm);

// The spans of a scan move where the power is 0: six floats each (start x, y, z, end x, y, z).
std::vector<float> extract_zero_power_segments(geo::Point3 start, geo::Point3 end,
                                               std::span<const std::uint8_t> power);

// Appends one segment per run of equal non-zero power to the caller's buffers: two vertices of three
// floats to `positions`, and two of (power ÷ 255, layer, 0, 1) to `attributes`.  Returns the number of
// vertices appended.
std::size_t extract_overlay_segments(geo::Point3 start, geo::Point3 end, std::span<const std::uint8_t> power,
                                     std::int32_t layer, std::vector<float>& positions,
                                     std::vector<float>& attributes);

struct ScanPositions {
    std::vector<double> mm, px;
};
// The Y positions (image-local mm) of the grid's horizontal lines from row y_min_px to the end of row
// y_max_px, and each in pixel rows clamped to [0, height_px − 1].  No positions for an interval that is
// not positive and finite or a y density that is not positive; nullopt when positions result but
// height_px ≤ 0 (no row to clamp to).  Throws std::bad_alloc when the positions are too many to hold or
// stop advancing.
std::optional<ScanPositions> generate_horizontal_scan_positions(std::int32_t y_min_px, std::int32_t y_max_px,
                                                                std::int32_t height_px,
                                                                geo::Point2 pixels_per_mm,
                                                                double line_interval_mm, double offset_y_mm);

// The image rows blended linearly at each fractional row y (edge rows beyond the ends), row-major
// y_coords.size() × width.  Fails when the image is shorter than height × width, or has no rows while
// rows are requested.
Result<std::vector<double>> resample_rows(std::span<const std::uint8_t> image, std::size_t height,
                                          std::size_t width, std::span<const double> y_coords);

// The inclusive bounds of the non-zero bytes; nullopt when there is none.  Fails when the mask is
// shorter than rows × cols.
Result<std::optional<BoundingBox>> find_mask_bounding_box(std::span<const std::uint8_t> mask, std::size_t rows,
                                                          std::size_t cols);

// The runs of non-zero values as half-open ranges [start, end), in order.
std::vector<std::pair<std::size_t, std::size_t>> find_segments(std::span<const std::uint8_t> values);
// The same runs into `out`, replacing its contents (its capacity is reused).
void find_segments(std::span<const std::uint8_t> values, std::vector<std::pair<std::size_t, std::size_t>>& out);
// The first non-zero index and one past the last; nullopt when all are zero.
std::optional<std::pair<std::size_t, std::size_t>> find_content_extent(std::span<const std::uint8_t> values);

}  // namespace kelvane::image::scan
