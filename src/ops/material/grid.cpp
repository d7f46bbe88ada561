/*
 * Converts mesh vertices to texture coordinates by turning millimetres into pixels and dividing by
 * the grid size: with origin 0, 10 px/mm and 200 pixels, x = 5 gives 0.25.
 */
#include "ops/material/grid.hpp"

#include <algorithm>

namespace kelvane::ops::material {

std::vector<float> compute_power_uvs(std::span<const float> positions, const GridSpec& grid) {
    const std::size_t n = positions.size() / 3;
    std::vector<float> uv(2 * n);
    const double w = static_cast<double>(std::max<std::size_t>(grid.size_px.width, 1));
    const double h = static_cast<double>(std::max<std::size_t>(grid.size_px.height, 1));
    const double ox = grid.origin_mm.x, oy = grid.origin_mm.y, sx = grid.px_per_mm.x, sy = grid.px_per_mm.y;
    for (std::size_t i = 0; i < n; ++i) {
        // Computed in double and narrowed last; vertices outside the grid are not clamped.
        uv[2 * i] = static_cast<float>((static_cast<double>(positions[3 * i]) - ox) * sx / w);
        uv[2 * i + 1] = static_cast<float>((static_cast<double>(positions[3 * i + 1]) - oy) * sy / h);
    }
    return uv;
}

}  // namespace kelvane::ops::material
