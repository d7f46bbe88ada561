#pragma once
// The union of a small added region with long cleared rings, computed in a window round the added
// region only: the rings are clipped to the window (their stretches outside projected onto its edge, so
// that every point inside keeps its winding), the clipped pieces united with the added rings, and the
// united boundary inside the window spliced back between the rings' stretches outside it, which are
// copied as they are.  The clipping engine sees the points inside the window alone, so a merge costs
// what the added region touches, not what the rings hold.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "geo/types.hpp"

namespace kelvane::ops::part {

struct SpliceWork {
    std::size_t united_points = 0;  // points handed to the union
    std::size_t copied_points = 0;  // ring points copied from outside the window
    std::size_t read_points = 0;    // grid positions computed for the points of rings that cross the window's edge
};

// The union of `rings` (rings the fixed-point grid holds, of disjoint interiors under NonZero: outer
// rings counter-clockwise, holes clockwise) with `added` (rings of area), as rings: what replaces `rings`.
// The window is the box of `added` grown by `margin` (> 0) and moved out by a few grid units where a ring
// point lies on its edge.  Nothing when the splice cannot be made exactly (a ring crossing the window
// edge through a corner, two crossings on one grid point, rings that overlap): the caller then unites
// the rings as a whole.  Long stretches of a ring in one region round the window are read by a few of
// their points; `point_by_point` reads every point (the plain scan, for tests: the same answer).
std::optional<geo::PolygonGroup> splice_union(std::span<const geo::Polygon* const> rings,
                                              std::span<const geo::Polygon> added, double margin,
                                              SpliceWork* work = nullptr, bool point_by_point = false);

}  // namespace kelvane::ops::part
