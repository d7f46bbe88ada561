#pragma once
// Stand-in for the region layer's contour hierarchy until it lands: the depth of a valid contour is the
// number of other valid contours that contain its first vertex; other contours get -1.
#include <span>
#include <vector>

#include "geo/geometry.hpp"

namespace kelvane::geo::pending {

std::vector<int> build_hierarchy(std::span<const Geometry> contours);

}  // namespace kelvane::geo::pending
