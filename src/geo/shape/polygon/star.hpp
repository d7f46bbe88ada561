#pragma once
// Star-shaped closed paths: a cheap proof that a path is simple.
#include "geo/shape/polygon/grid.hpp"

namespace kelvane::geo::shape::polygon {

// +1 when the path is star-shaped around the mean of its vertices and runs counter-clockwise, -1 when
// it does so clockwise, 0 when that cannot be shown.  Every edge of non-zero length must turn the same way
// around the centre and all of them one full turn together: each ray from the centre then meets the
// boundary once, so the path is simple and winds once around its inside and nowhere else (a convex path
// always qualifies).  Coordinates must be within the clipping engine's range (the products fit in 128 bits).
int star_orientation(const GridPath& path);

}  // namespace kelvane::geo::shape::polygon
