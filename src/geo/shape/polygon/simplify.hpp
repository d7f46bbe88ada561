#pragma once
// Simplification of grid paths by repeated removal of the vertex nearest to the line through its
// neighbours.
#include "geo/shape/polygon/grid.hpp"

namespace kelvane::geo::shape::polygon {

// Removes, one at a time, the vertex whose squared perpendicular distance from the line through its
// current neighbours is smallest, while that distance is not above epsilon² (an adjacent pair's smaller
// distance goes first).  Paths of fewer than 4 points are returned unchanged.  An open path keeps its
// first and last vertex; a closed one wraps around.
GridPath simplify_path(const GridPath& path, double epsilon, bool is_closed_path);

}  // namespace kelvane::geo::shape::polygon
