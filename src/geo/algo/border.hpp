#pragma once
// Boundary loops of the content of a boolean image (Moore-neighbour border following).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "geo/types.hpp"

namespace kelvane::geo::algo::border {

// One boundary loop in pixel coordinates (x the column, y the row, downward); a loop that closes repeats
// its start point at the end.
using Contour = std::vector<Point2>;

// The largest width or height the follower handles: its coordinates are 32-bit signed integers.
inline constexpr std::size_t k_max_image_side = 2147483647;

// The number of pixels of a width x height image, or none when the product overflows.
bool checked_pixel_count(std::size_t width, std::size_t height, std::size_t& count);

// Row-major bytes, non-zero = content.  Every unvisited content pixel whose left neighbour is background
// starts a border walk (holes are followed too, in the opposite sense); loops of 2 points or fewer are dropped.
// Empty for a zero side, a side above k_max_image_side or a buffer shorter than width x height.
std::vector<Contour> find_external_contours(std::span<const std::uint8_t> image, std::size_t width,
                                            std::size_t height);

}  // namespace kelvane::geo::algo::border
