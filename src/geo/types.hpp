#pragma once
// The value types and tolerances every geometry module shares.  Lengths in millimetres.
#include <cstddef>
#include <utility>
#include <vector>

namespace kelvane::geo {

// The tolerances the kernels share, each named once.
// Lengths, radii and coordinate differences below this are zero (coincident points, closed rings,
// zero offsets, arcs without radius).
inline constexpr double k_length_tolerance = 1e-9;
// Curve parameters, polynomial coefficients, squared lengths and divisors below this are zero.
inline constexpr double k_parameter_tolerance = 1e-12;
// A segment shorter than this is a point when distances to it are measured.
inline constexpr double k_point_tolerance = 1e-6;
// Signed areas (mm²) below this in magnitude are zero: no orientation, no region, a collinear triple.
inline constexpr double k_area_tolerance = 1e-9;
// Angles and sweeps (radians) below this in magnitude are zero.
inline constexpr double k_angle_tolerance = 1e-9;
// Squared lengths (mm²) below this are zero: the square of the length tolerance, written out so the
// comparisons stay exact.
inline constexpr double k_length_sq_tolerance = 1e-18;
// Squared lengths, cross products and determinants of coordinates below this in magnitude are zero:
// the square of the parameter tolerance.
inline constexpr double k_product_tolerance = 1e-24;
// Divisors and normal lengths below this are treated as zero to keep a quotient from overflowing.
inline constexpr double k_underflow_tolerance = 1e-30;
// Turn cross products below this in magnitude have no sign (a straight vertex).
inline constexpr double k_turn_tolerance = 1e-10;
// An angle whose two legs' squared lengths multiply to less than this is undefined (a leg about as
// short as the length tolerance).
inline constexpr double k_angle_legs_tolerance = 1e-18;
// The strict closure test of the region and cleanup kernels: a contour whose ends differ by less than
// this is closed.
inline constexpr double k_closed_contour_tolerance = 1e-12;

struct Point2 {
    double x = 0, y = 0;
    bool operator==(const Point2&) const = default;
    Point2 operator+(Point2 o) const { return {x + o.x, y + o.y}; }
    Point2 operator-(Point2 o) const { return {x - o.x, y - o.y}; }
    Point2 operator*(double s) const { return {x * s, y * s}; }
};

struct Point3 {
    double x = 0, y = 0, z = 0;
    bool operator==(const Point3&) const = default;
    Point3 operator+(Point3 o) const { return {x + o.x, y + o.y, z + o.z}; }
    Point3 operator-(Point3 o) const { return {x - o.x, y - o.y, z - o.z}; }
    Point3 operator*(double s) const { return {x * s, y * s, z * s}; }
    Point2 xy() const { return {x, y}; }
};

// Axis-aligned rectangle (x_min, y_min, x_max, y_max).
struct Rect {
    double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
    bool operator==(const Rect&) const = default;
};

// Closed implicitly; counter-clockwise is an outer boundary, clockwise a hole.
using Polygon = std::vector<Point2>;
using Polygon3 = std::vector<Point3>;
// Outer boundaries and holes together (the result of a boolean operation or an offset).
using PolygonGroup = std::vector<Polygon>;

// One straight piece of a linearised path, start then end.
using Segment3 = std::pair<Point3, Point3>;

// The point of a curve, command or boundary nearest to a query point: the point, its parameter t in
// [0, 1] along the piece that holds it, and its squared distance from the query.
struct ClosestPoint {
    Point2 point;
    double t = 0;
    double distance_sq = 0;
    bool operator==(const ClosestPoint&) const = default;
};

// The same over a list of pieces (polygons of a group), with the index of the piece that holds it.
struct GroupClosestPoint {
    Point2 point;
    double t = 0;
    double distance_sq = 0;
    std::size_t index = 0;
    bool operator==(const GroupClosestPoint&) const = default;
};

// The point of a list of 3D polygons nearest to a 3D query point, with the squared 3D distance.
struct GroupClosestPoint3 {
    Point3 point;
    double t = 0;
    double distance_sq = 0;
    std::size_t index = 0;
    bool operator==(const GroupClosestPoint3&) const = default;
};

}  // namespace kelvane::geo
