#pragma once
// Edge ramps: 0 on the background of a mask, rising with the exact Euclidean distance (in mm) from a
// pixel's centre to the near edge of the closest background pixel, to 1 at ramp_length_mm inside.
#include <cstdint>
#include <span>

#include "geo/types.hpp"
#include "lib/error.hpp"

namespace kelvane::image::ramp {

// Writes width × height ramp values into out; outside the image counts as background.  ramp_length_mm ≤ 0
// gives the mask as 0.0/1.0.  Fails when binary or out is shorter than the image; bad_alloc when the work
// arrays do not fit.
Status edge_ramp(std::span<const std::uint8_t> binary, std::size_t width, std::size_t height, std::span<float> out,
                 double ramp_length_mm, geo::Point2 pixels_per_mm);

}  // namespace kelvane::image::ramp
