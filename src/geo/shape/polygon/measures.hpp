#pragma once
// Measures of one polygon and nearest-point queries on polygon boundaries.
#include <cstddef>
#include <optional>
#include <span>

#include "geo/types.hpp"

namespace kelvane::geo::shape::polygon {

// |signed area|; 0 below 3 vertices.
double get_polygon_area(std::span<const Point2> polygon);
// Area centroid, the vertex mean when |area| < 1e-9, (0, 0) for no vertex.
Point2 get_polygon_centroid(std::span<const Point2> polygon);
// Counter-clockwise monotone-chain hull without collinear or repeated points; up to 2 points copied.
Polygon get_polygon_convex_hull(std::span<const Point2> points);
// The closest boundary point, t along the edge that holds it; nothing below 2 vertices; the first of
// equally close edges wins.
std::optional<ClosestPoint> get_polygon_closest_point(std::span<const Point2> polygon, double x, double y);
// Index is the polygon (counting skipped ones); polygons below 2 vertices are skipped; the earliest of
// equally close polygons wins.
std::optional<GroupClosestPoint> get_polygons_closest_point(std::span<const Polygon> polygons, double x, double y);
// Smallest distance from an edge midpoint of either polygon to the other's edges; the largest finite
// double when either has fewer than 2 vertices.
double get_polygon_boundary_distance(std::span<const Point2> a, std::span<const Point2> b);
// Distance to the nearest boundary of the group, negative inside the region (NonZero winding sum of the
// containing polygons of at least 3 vertices above 0), positive elsewhere; the largest finite double
// when no polygon has an edge.
double get_signed_boundary_distance(Point2 point, std::span<const Polygon> polygons);
// Angle of the mean outward normal of the edges through the point (within 1e-6 mm); 0 when none.
double get_polygon_heading_at(std::span<const Point2> polygon, Point2 point);

}  // namespace kelvane::geo::shape::polygon
