#pragma once
// An Ops from a list of contours, without joining them into one geometry first.
#include <span>

#include "geo/geometry.hpp"
#include "ops/container/ops.hpp"

namespace kelvane::ops::convert {

// Ops::from_geometry of the contours joined in order: their commands, and the last contour's
// last_move_to (the origin for none).
Ops ops_from_contours(std::span<const geo::Geometry> contours);

}  // namespace kelvane::ops::convert
