#pragma once
// Compositing ARGB32 views (premultiplied; bytes blue, green, red, alpha; rows contiguous) into a larger
// target, each placed and scaled by nearest-neighbour sampling and drawn with the source-over operator.
#include <cstdint>
#include <span>
#include <vector>

#include "lib/error.hpp"

namespace kelvane::image::composite {

// One view: its pixels (width·height·4 bytes, row order), the target position of its top-left corner and
// the target pixels per source pixel.
struct ViewParams {
    std::vector<std::uint8_t> pixels;
    double dst_x = 0, dst_y = 0, scale_x = 1, scale_y = 1;
    std::uint32_t width = 0, height = 0;
};

// Composites the views in order (later ones over earlier ones) into `target`, width × height pixels.
// Each target pixel centre inside a view's rectangle samples the nearest source pixel; alpha 0 leaves the
// target, alpha 255 replaces it, otherwise T = (T·(255 − a) + 127) div 255 + S per byte, saturated at 255
// (so a colour byte above its alpha clamps instead of wrapping).  Every float-to-integer conversion
// saturates, NaN giving 0; non-finite or non-positive scales draw at most a strip and never fail.  Fails
// when the target or a view holds fewer bytes than its size needs.
Status composite_views_into(std::span<std::uint8_t> target, std::uint32_t width, std::uint32_t height,
                            std::span<const ViewParams> views);

}  // namespace kelvane::image::composite
