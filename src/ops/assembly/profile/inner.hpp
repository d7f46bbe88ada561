#pragma once
// The inner profile: the wall of a pocket from the inside, then every island in it, nearest first.
#include "ops/assembly/profile/engine.hpp"

namespace kelvane::ops::assembly {

// Offsets the face's stock boundary inward and its islands outward by wall_margin + tool_radius +
// stock_to_leave, walks the largest region polygon (index 0), then each grown island whose centroid lies
// in the region (index = its grown-island position + 1).  Zero poses, nothing written, when there is no
// boundary or no usable region.  A walk the cancel check ended is the last.
Result<Poses> profile_inner(FaceState& face, Tracelet& tracelet, const ProfileSpec& spec, const State& state);

}  // namespace kelvane::ops::assembly
