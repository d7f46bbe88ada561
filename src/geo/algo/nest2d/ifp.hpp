#pragma once
// Inner-fit polygons: the translations that keep a part inside a bin.
#include <span>

#include "geo/types.hpp"

namespace kelvane::geo::algo::nest2d::ifp {

// The convex hull of part_neg + p1 and part_neg + p2 (a list of fewer than 3 points comes back as is).
Polygon sweep_hull_for_edge(Point2 p1, Point2 p2, std::span<const Point2> part_neg);
// part_neg on every bin vertex, then the hull swept along every bin edge (the edge ending at vertex k,
// the closing edge first), each kept with at least 3 points.
PolygonGroup build_no_go_zones(std::span<const Point2> bin, std::span<const Point2> part_neg);
// The bin minus every no-go zone, in one NonZero difference.  Empty below 3 points or when the part's
// box is larger than the bin's by more than 1e-4 on an axis.
PolygonGroup inner_fit_polygon(std::span<const Point2> bin, std::span<const Point2> part);

}  // namespace kelvane::geo::algo::nest2d::ifp
