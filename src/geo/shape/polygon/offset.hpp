#pragma once
// Offsets of closed polygons and open paths on the GeoScale grid, and the minimum-curvature opening.
#include <span>

#include "geo/shape/polygon/boolean.hpp"
#include "geo/shape/polygon/styles.hpp"

namespace kelvane::geo::shape::polygon {

// The closed polygon grown by `offset` mm (shrunk when negative) with the join style, a miter limit of
// 2.0 (scaled like lengths) and arcs whose chords stay within |offset| / 500 of the circle.  The result
// keeps the input's orientation (a clockwise polygon gives clockwise outlines).  Empty below 3
// vertices; a copy for |offset| < 1e-9; empty for a non-finite offset.  Throws std::bad_alloc when the
// offset outline cannot fit in memory.
PolygonGroup offset_polygon(std::span<const Point2> polygon, double offset, JoinStyle join_style);
// `offset_polygon` of each polygon on its own (not united), the results concatenated in input order;
// the polygons are offset on the TBB pool, each into its own slot.
PolygonGroup offset_polygons(std::span<const std::span<const Point2>> polygons, double offset, JoinStyle join_style);
// The outline at distance |offset| around an open path with the join and end styles, counter-clockwise.
// Empty below 2 points; the points as one polygon for |offset| < 1e-9; empty for a non-finite offset.
// Throws std::bad_alloc when the offset outline cannot fit in memory.
PolygonGroup offset_polyline(std::span<const Point2> polyline, double offset, JoinStyle join_style,
                             EndStyle end_style);
// Shrinks by r_min with miter joins, then grows each piece by r_min with round joins (not united):
// features narrower than 2 r_min vanish and convex corners become arcs of radius r_min.
PolygonGroup apply_minimum_curvature(std::span<const Point2> polygon, double r_min);

}  // namespace kelvane::geo::shape::polygon
