#pragma once
// Binary masks from gray images (fixed or Otsu threshold), 8-connected components and speck removal.
// A binary image holds one byte per pixel in row order; any non-zero byte is a set pixel.
#include <cstdint>
#include <span>
#include <vector>

#include "lib/error.hpp"

namespace kelvane::image::preprocess {

// Union-find over provisional labels 1..n (entry 0 belongs to no label); no rank rule.
class DisjointSet {
public:
    // Entries 0..n, each its own parent; bad_alloc when n + 1 entries do not fit.
    explicit DisjointSet(std::size_t n);
    // The root of `label`, pointing every entry on the path straight at it (iterative).
    std::uint32_t find(std::uint32_t label);
    void set_parent(std::uint32_t label, std::uint32_t parent) { parent_[label] = parent; }

private:
    std::vector<std::uint32_t> parent_;
};

struct Components {
    std::vector<std::uint32_t> labels;  // width × height; 0 background, 1..N in raster order of first pixel
    std::vector<std::uint32_t> areas;   // areas[k] is the pixel count of label k + 1
};

// 1 where gray ≤ t (> t with invert); t is `threshold`, or Otsu's threshold with auto_threshold (128 for
// no pixels).  Fails with "gray buffer size mismatch" unless gray holds width × height bytes.
std::expected<std::vector<std::uint8_t>, KelvaneError> grayscale_to_binary(std::span<const std::uint8_t> gray,
                                                                           std::size_t width, std::size_t height,
                                                                           std::uint8_t threshold, bool invert,
                                                                           bool auto_threshold);
// Two-pass 8-connected labelling; binary must hold width × height bytes.  bad_alloc when the image has
// more pixels than 32-bit labels can number.
Components connected_components_8(std::span<const std::uint8_t> binary, std::size_t width, std::size_t height);
// The component areas, ascending.
std::expected<std::vector<std::uint32_t>, KelvaneError> get_component_areas(std::span<const std::uint8_t> binary,
                                                                            std::size_t width, std::size_t height);
// 1 for pixels of components of at least min_area pixels, 0 elsewhere; a copy when min_area ≤ 1 or no
// pixel is set.
std::expected<std::vector<std::uint8_t>, KelvaneError> filter_components(std::span<const std::uint8_t> binary,
                                                                         std::size_t width, std::size_t height,
                                                                         std::size_t min_area);
// The noise size limit from component areas: one above the value below the widest gap between distinct
// areas, kept within 2..100; 0 for no areas, 2 when no area is small (≤ 10) or frequent (≥ 10 times).
std::size_t compute_adaptive_threshold(std::span<const std::uint32_t> areas);
// filter_components with the adaptive limit of the image's areas; a copy for fewer than two components.
std::expected<std::vector<std::uint8_t>, KelvaneError> denoise_binary(std::span<const std::uint8_t> binary,
                                                                      std::size_t width, std::size_t height);

}  // namespace kelvane::image::preprocess
