#pragma once
// Region offsets: an outline offset together with its holes, the tool-centre region inside a boundary
// clear of obstacles, and the deepest point of a set of region outlines.  Nothing here fails: degenerate
// input gives an empty result.
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "geo/algo/regions/hierarchy.hpp"
#include "geo/geometry.hpp"
#include "geo/shape/polygon/styles.hpp"
#include "geo/types.hpp"

namespace kelvane::geo::algo::offset {

using shape::polygon::JoinStyle;

// The solid offset by `offset` mm (positive grows) minus the union of its holes offset by -offset, each
// path on its own with the same join.  Empty for a solid below 3 points; the solid's offset alone when
// no hole piece survives.
PolygonGroup offset_contour_group(std::span<const Point2> solid, std::span<const Polygon> holes, JoinStyle join,
                                  double offset);

// The region a round tool's centre may occupy: the boundary's round-joined inset by `radius` minus every
// obstacle grown by `radius` (one group difference, all grown pieces as one clip group), with its net
// signed area.  The obstacles are not offset when the inset is already empty.
std::pair<PolygonGroup, double> compute_inset_region(std::span<const Point2> boundary,
                                                     std::span<const Polygon> obstacles, double radius);
// The obstacles grown by `radius` as compute_inset_region grows them.
PolygonGroup grow_obstacles(std::span<const Polygon> obstacles, double radius);
// compute_inset_region with the obstacles that `grown` gives grown (grow_obstacles of them, asked for at
// most once and only when the inset is not empty): a caller asking for several boundaries clear of the
// same obstacles grows them once.
std::pair<PolygonGroup, double> compute_inset_region(std::span<const Point2> boundary, double radius,
                                                     const std::function<const PolygonGroup&()>& grown);

// No point or the one point deepest inside the regions: the pole of the root outline (with every region
// inside it as a hole) that holds the largest circle when some regions nest in others, otherwise the
// centroid of the largest deepest inward offset piece.  Empty for no region or step_over <= 0 (NaN too).
std::vector<Point2> find_deepest_cores(std::span<const Polygon> regions, double step_over);

// Every closed contour offset by `amount` mm (positive grows) with mitred corners, each outline together with
// the holes directly inside it; an island in a hole is an outline of its own.  A contour that crosses or
// touches its container is detached and given the smallest container it does not cross.  The result holds
// closed line contours only, each group at its outline's z, in ascending outline order; last_move_to stays
// at the origin.  Open, invalid and vanishing contours are dropped; an empty geometry when nothing is left.
Geometry grow_geometry(const Geometry& geometry, double amount);
// grow_geometry of the contours joined in order, as split_into_contours would cut it, without joining
// or splitting: each input must be a contour as split_into_contours makes them (one move, first, when it
// has one), and only their commands are read.
std::vector<Geometry> grow_contours(std::span<const Geometry> contours, double amount);
// grow_contours reusing the containment tests of an earlier hierarchy: contour k was entry prior_index[k]
// there (regions::k_no_prior for none).  Only tests of rings whose info is unchanged bit for bit are
// reused, so the result is that of grow_contours(contours, amount).  `closure` is the caller's closure
// distance for the hierarchy (regions::contour_info); the memo must have been made with the same.
std::vector<Geometry> grow_contours(std::span<const Geometry> contours, double amount, const regions::ContainmentMemo& prior,
                                    std::span<const std::size_t> prior_index, double closure = k_length_tolerance);

// Up to `max_passes` successive inward offsets by `step`, each of the previous pass, outermost first; stops at
// an empty pass or one whose area is below `min_area`.  Empty for step <= 0 (NaN too) or no pass.
std::vector<Geometry> concentric_offsets(const Geometry& geometry, std::size_t max_passes, double step,
                                         double min_area);

}  // namespace kelvane::geo::algo::offset
