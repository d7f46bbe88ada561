#pragma once
// Point-wise transforms of polygons and groups, the shift of a group to the origin, resampling, edges,
// corners and entry edges.  Transforms keep the number and order of points and polygons.
#include <array>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "geo/shape/polygon/styles.hpp"
#include "geo/matrix.hpp"
#include "geo/types.hpp"

namespace kelvane::geo::shape::polygon {

// Sign changes of x and/or y (a mirror in the axes through the origin; 0 becomes -0).
Polygon flip_polygon(std::span<const Point2> polygon, bool flip_h, bool flip_v);
std::vector<Polygon> flip_polygons(std::span<const Polygon> polygons, bool flip_h, bool flip_v);
// Counter-clockwise about the origin for a positive angle in degrees.
Polygon rotate_polygon(std::span<const Point2> polygon, double angle_deg);
std::vector<Polygon> rotate_polygons(std::span<const Polygon> polygons, double angle_deg);
// The point map of rotate_polygon, for callers that rotate into buffers of their own.
struct PointRotation {
    double c = 1, s = 0;
    explicit PointRotation(double angle_deg);
    Point2 operator()(Point2 p) const { return {p.x * c - p.y * s, p.x * s + p.y * c}; }
};
Polygon scale_polygon(std::span<const Point2> polygon, double scale_x, double scale_y);
Polygon translate_polygon(std::span<const Point2> polygon, double dx, double dy);
std::vector<Polygon> translate_polygons(std::span<const Polygon> polygons, double dx, double dy);
// The third row of the matrix is not read.
std::vector<Polygon> transform_polygons(std::span<const Polygon> polygons, const Matrix& matrix);
// The polygons shifted so the smallest x and y become 0, with the amounts subtracted; copies and (0, 0)
// when there is no point.
std::pair<std::vector<Polygon>, Point2> normalize_polygons(std::span<const Polygon> polygons);

// Every vertex followed by its edge's interior samples, at most `spacing` apart.  The spacing must be
// positive and finite (a count is derived from it), and callers bound the output first:
// resample_polygon_size is its exact point count (saturated), refused above k_max_resample_points.
inline constexpr std::size_t k_max_resample_points = std::size_t{1} << 22;
std::size_t resample_polygon_size(std::span<const Point2> polygon, double spacing);
Polygon resample_polygon(std::span<const Point2> polygon, double spacing);
// (v_i, v_i+1) for every i, closing edge included; none below 2 vertices.
std::vector<std::pair<Point2, Point2>> get_polygon_edges(std::span<const Point2> polygon);
// (vertex index, interior angle in degrees) of the convex or concave corners whose angle is at least the
// threshold, in vertex order.
std::vector<std::pair<std::size_t, double>> find_polygon_corners(std::span<const Point2> polygon,
                                                                 CornerType corner_type, double threshold_deg);
// Indices of the edges whose midpoint lies farther than dist_tol from every boundary.
std::vector<std::size_t> find_entry_edges(std::span<const Point2> polygon, std::span<const Polygon> boundaries,
                                          double dist_tol);

}  // namespace kelvane::geo::shape::polygon
