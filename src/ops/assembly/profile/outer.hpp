#pragma once
// The outer profile: the outside of a part's design geometry.
#include "ops/assembly/profile/engine.hpp"

namespace kelvane::ops::assembly {

// Offsets the boundary of the face's geometry outward by wall_margin + tool_radius + stock_to_leave and
// walks the first offset polygon.  DegenerateGeometry "Part has no extractable boundary geometry" or
// "offset produced no polygons".
Result<Poses> profile_outer(FaceState& face, Tracelet& tracelet, const ProfileSpec& spec, const State& state);

}  // namespace kelvane::ops::assembly
