#pragma once
// Kernels on single points and point sequences.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "geo/types.hpp"

namespace kelvane::geo::shape::point {

Point3 get_midpoint_3d(Point3 a, Point3 b);
// A difference equal to the tolerance counts as equal; NaN never counts as greater.
bool are_points_equal_3d(Point3 a, Point3 b, double tolerance);
// Row-major 4x4 affine matrix, translation in the last column; the fourth row is ignored.
Point3 transform_point_3d(const std::array<std::array<double, 4>, 3>& rows, Point3 p);
// ((0, 0), -1) for collinear or coincident points.
std::pair<Point2, double> get_circumcenter(Point2 a, Point2 b, Point2 c);
std::optional<Point3> get_circumcenter_3d(Point3 a, Point3 b, Point3 c);
Point2 rotate_point(Point2 p, double angle);
// Requires a non-empty sequence and, over two or more points, a fraction not above 1.
Point2 get_point_at_fraction(std::span<const Point2> points, double fraction);
// Each output point is the mean of the points within `radius` indices of it (window clipped at the ends).
std::vector<Point2> get_points_moving_average(std::span<const Point2> points, std::uint64_t radius);

}  // namespace kelvane::geo::shape::point
