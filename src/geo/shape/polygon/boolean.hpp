#pragma once
// Union, difference and intersection of polygons and polygon groups under the NonZero fill rule, on the
// GeoScale grid.  Results hold outer boundaries counter-clockwise and holes clockwise; no result polygon
// has fewer than 3 points.  Nothing here fails: a failed operation gives an empty group.
#include <optional>
#include <span>
#include <vector>

#include "geo/types.hpp"

namespace kelvane::geo::shape::polygon {

// One star-shaped polygon (so simple) is copied (reversed when clockwise) without clipping; one that may
// cross itself is resolved by the union.
PolygonGroup get_polygons_union(std::span<const Polygon> polygons);
PolygonGroup get_polygons_difference(std::span<const Point2> subject, std::span<const Point2> clip);
PolygonGroup get_polygons_intersection(std::span<const Point2> subject, std::span<const Point2> clip);
// With an empty clip group the subject group comes back merged under NonZero.
PolygonGroup get_polygons_group_difference(std::span<const Polygon> subject, std::span<const Polygon> clip);
// get_polygons_group_difference's rings point for point, the clip's stretches clear of the subject left
// out of the sweep when they make up much of it (a pocket's barriers, which reach outside the pocket).
PolygonGroup get_polygons_group_difference_pruned(std::span<const Polygon> subject, std::span<const Polygon> clip);
PolygonGroup get_polygons_group_intersection(std::span<const Polygon> subject, std::span<const Polygon> clip);

// The region of one ring shown simple (star-shaped: see star_orientation) as the engine's merge of it
// alone gives it, without a sweep: its points on the grid without repeats, counter-clockwise, the same
// cycle as the merge's but starting at the ring's own first point (its last when it is turned).  Nothing
// when the ring is not shown simple, is beyond the engine's range or keeps fewer than 3 points.
std::optional<Polygon> get_simple_ring_region(std::span<const Point2> ring);

}  // namespace kelvane::geo::shape::polygon
