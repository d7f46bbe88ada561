#pragma once
// A Geometry in normalised coordinates (the unit square, y up) written as the path data of a
// width × height picture (y down): M, L, C and A commands, every number in fixed notation with three
// decimals rounded from the exact double, ties to even (-0.0 is -0.000; NaN, inf and -inf spelled so).
#include <cstdint>
#include <string>

#include "geo/geometry.hpp"

namespace kelvane::svg {

// Empty for an empty geometry; pieces joined by single spaces.  An arc's x-axis rotation is always 0 and
// its radii r × width and r × height; a full-circle arc (end on its start) is written as two half circles
// through the antipodal point, since one SVG arc whose end equals its start draws nothing.  Only the
// commands are read.
std::string geometry_to_svg_path(const geo::Geometry& geometry, std::int32_t width, std::int32_t height);

}  // namespace kelvane::svg
