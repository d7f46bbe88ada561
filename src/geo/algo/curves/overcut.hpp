#pragma once
// Overcut of closed contours: the start of the contour repeated for a distance past its end, so the spot
// where the cut starts and ends is cut twice.
#include "geo/geometry.hpp"

namespace kelvane::geo::algo::curves {

// A copy of `contour` followed by the commands covering its first `overcut` mm after the opening move (the
// last cut at the exact distance, at most one extra lap; moves left out; appended arcs made planar, which
// clears uniform_scalable).  An unchanged copy when the overcut is not positive, or the contour is not
// closed: fewer than two commands, not opening with a Move, or ends more than 1e-8 mm apart in 3D.
Geometry apply_overcut(const Geometry& contour, double overcut);

}  // namespace kelvane::geo::algo::curves
