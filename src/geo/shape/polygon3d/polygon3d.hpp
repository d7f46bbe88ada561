#pragma once
// Planar 3D polygons.  Area operations (booleans, offsets, hulls, areas, centroids) work on the XY
// projection and hand back their polygons at one height, the result height: the z of the subject's
// first vertex (of the first subject polygon for list operations), 0.0 when that polygon is empty.
// Perimeter, bounds and nearest points use z.  Nothing here fails; inputs are never modified.
#include <array>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "geo/types.hpp"

namespace kelvane::geo::shape::polygon3d {

// Closed implicitly like Polygon, oriented in XY (counter-clockwise seen from +z is an outer boundary);
// planarity is assumed, never checked.
using Polygon3D = Polygon3;

// min_x, min_y, max_x, max_y, min_z, max_z (the z pair last).
using Bounds3 = std::array<double, 6>;

// ---- projection and lifting ----------------------------------------------------------------------

// The XY projection of each polygon, same order; empty polygons stay empty.
std::vector<Polygon> project_group(std::span<const Polygon3D> polygons);
std::pair<std::vector<Polygon>, std::vector<Polygon>> project_subject_clip(std::span<const Polygon3D> subject,
                                                                           std::span<const Polygon3D> clip);
// Every (x, y) of the consumed 2D polygons becomes (x, y, z), same order.
std::vector<Polygon3D> lift(std::vector<Polygon>&& polygons, double z);

// ---- area operations (results at the result height) ------------------------------------------------

// An empty subject still reaches the 2D operation (result height 0.0).
std::vector<Polygon3D> get_polygons_difference_3d(std::span<const Point3> subject, std::span<const Point3> clip);
std::vector<Polygon3D> get_polygons_intersection_3d(std::span<const Point3> subject, std::span<const Point3> clip);
// Empty for an empty list.
std::vector<Polygon3D> get_polygons_union_3d(std::span<const Polygon3D> polygons);
// Empty for an empty subject list; an empty clip list still reaches the 2D operation.
std::vector<Polygon3D> get_polygons_group_difference_3d(std::span<const Polygon3D> subject,
                                                        std::span<const Polygon3D> clip);
// Empty when either list is empty.
std::vector<Polygon3D> get_polygons_group_intersection_3d(std::span<const Polygon3D> subject,
                                                          std::span<const Polygon3D> clip);
// Miter joins; empty below 3 vertices.
std::vector<Polygon3D> offset_polygon_3d(std::span<const Point3> polygon, double offset);
// Up to 2 vertices: a copy, each point keeping its own z.
Polygon3D get_polygon_convex_hull_3d(std::span<const Point3> polygon);

// ---- measures and queries --------------------------------------------------------------------------

// Shoelace area of the XY projection; 0 below 3 vertices.
double get_polygon_signed_area_3d(std::span<const Point3> polygon);
double get_polygon_area_3d(std::span<const Point3> polygon);
// 3D length of the closed outline (two vertices: twice their distance); 0 below 2 vertices.
double get_polygon_perimeter_3d(std::span<const Point3> polygon);
// XY area centroid with the mean z; the vertex mean when |area| < 1e-9; the origin for no vertex.
Point3 get_polygon_centroid_3d(std::span<const Point3> polygon);
// Six zeros without a vertex.
Bounds3 get_polygon_bounds_3d(std::span<const Point3> polygon);
Bounds3 get_polygon_group_bounds_3d(std::span<const Polygon3D> polygons);
// (p_i, p_(i+1)) for every i, the closing edge last; none below 2 vertices.
std::vector<Segment3> get_polygon_edges_3d(std::span<const Point3> polygon);
// Nearest boundary point in 3D; polygons below 2 vertices are skipped, ties go to the earlier polygon
// and edge; nothing when no polygon has an edge.
std::optional<GroupClosestPoint3> get_polygons_closest_point_3d(std::span<const Polygon3D> polygons, Point3 query);

// ---- edits about the origin --------------------------------------------------------------------------

Polygon3D translate_polygon_3d(std::span<const Point3> polygon, double dx, double dy, double dz);
std::vector<Polygon3D> translate_polygons_3d(std::span<const Polygon3D> polygons, double dx, double dy, double dz);
Polygon3D scale_polygon_3d(std::span<const Point3> polygon, double sx, double sy, double sz);
// About the Z axis, counter-clockwise seen from +z for a positive angle in degrees; z unchanged.
Polygon3D rotate_polygon_3d(std::span<const Point3> polygon, double angle_deg);
std::vector<Polygon3D> rotate_polygons_3d(std::span<const Polygon3D> polygons, double angle_deg);
// Negates x, y and/or z (a mirror through the origin; the vertex order is kept).
Polygon3D flip_polygon_3d(std::span<const Point3> polygon, bool flip_h, bool flip_v, bool flip_z);
std::vector<Polygon3D> flip_polygons_3d(std::span<const Polygon3D> polygons, bool flip_h, bool flip_v, bool flip_z);

}  // namespace kelvane::geo::shape::polygon3d
