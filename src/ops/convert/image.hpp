#pragma once
// The mask generators behind Ops::from_mask_scan and Ops::from_mask_lines, with the choice of pixel
// reading open: `walk_rows` reads a line that stays on one image row straight from that row, false
// samples every line pixel by pixel (the reference the row reading must match byte for byte).
#include <cstdint>
#include <span>

#include "ops/container/ops.hpp"

namespace kelvane::ops::container {

Ops mask_scan(std::span<const std::uint8_t> mask, std::size_t rows, std::size_t cols, image::scan::ScanMode scan_mode,
              geo::Point2 pixels_per_mm, double offset_x_mm, double offset_y_mm, double line_interval_mm,
              double step_power, double angle, double dot_width_correction_mm, bool walk_rows);
Ops mask_lines(std::span<const std::uint8_t> mask, std::size_t rows, std::size_t cols, image::scan::ScanMode scan_mode,
               geo::Point2 pixels_per_mm, double offset_x_mm, double offset_y_mm, double line_interval_mm, double z,
               double angle, bool walk_rows);

}  // namespace kelvane::ops::container
