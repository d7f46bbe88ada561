#pragma once
// Greedy nearest-neighbour tour over independent paths.
#include <cstddef>
#include <span>
#include <vector>

#include "geo/types.hpp"

namespace kelvane::geo::algo::ordering {

// Visiting order of the paths: the longest path (by point count, the later of equals) first, then
// repeatedly the unvisited path of at least 2 points whose start lies nearest to the end of the path
// placed last (the lower index on ties).  Paths are never reversed; paths of fewer than 2 points other
// than the first are left out.  When every path is empty the result is the starting index alone.
std::vector<std::size_t> order_nearest_neighbor(std::span<const std::vector<Point2>> paths);

}  // namespace kelvane::geo::algo::ordering
