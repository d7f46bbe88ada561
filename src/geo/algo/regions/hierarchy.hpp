#pragma once
// Contour hierarchy, a containment count until the area-based hierarchy lands: the depth of a valid contour is the
// number of other valid contours that contain its first vertex; other contours get -1.
#include <span>
#include <vector>

#include "geo/geometry.hpp"

namespace kelvane::geo::algo::regions {

std::vector<int> build_hierarchy(std::span<const Geometry> contours);

}  // namespace kelvane::geo::algo::regions
