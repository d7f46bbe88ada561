#pragma once
// Per-vertex texture coordinates of a stock mesh on a burn grid, so a preview can lay a surface map on it.
#include <span>
#include <vector>

#include "ops/material/spec.hpp"

namespace kelvane::ops::material {

// x, y, z per vertex in; u, v per vertex out (floor(len / 3) vertices, z ignored).  The grid's origin
// corner maps to (0, 0) and its far corner to (1, 1), v unflipped like the rows of a surface map; a size
// of 0 divides by 1.
std::vector<float> compute_power_uvs(std::span<const float> positions, const GridSpec& grid);

}  // namespace kelvane::ops::material
