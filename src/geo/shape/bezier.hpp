#pragma once
// Kernels on one cubic Bezier curve each: evaluation, splitting, flatness, flattening and linearisation,
// bounds (one curve, or column-wise over many), closest point, containment, rectangle crossings and
// clipping, length, least-squares fitting and tangent circles.
//
// A cubic is P0 (start), P1, P2 (controls), P3 (end) with
//     B(t) = (1-t)^3 P0 + 3(1-t)^2 t P1 + 3(1-t) t^2 P2 + t^3 P3,   t in [0, 1].
// Nothing here keeps state or fails; degenerate input gives a degenerate but well-defined result.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "geo/types.hpp"

namespace kelvane::geo::shape::bezier {

using Cubic2 = std::array<Point2, 4>;

// flatten_bezier halves only while its depth is at most this, so a call from depth 0 yields at most
// 2^(k_flatten_max_depth + 1) = 1024 pieces.
inline constexpr unsigned k_flatten_max_depth = 9;
// Upper bound of the step count of the fixed-step linearisation (larger counts are cut to it).
inline constexpr std::uint64_t k_max_linearize_steps = 1'000'000;
// Upper bound of the subdivision depth of the adaptive linearisation (2^24 pieces at most).
inline constexpr std::uint64_t k_max_adaptive_depth = 24;
// Upper bound of the chord count used to measure a curve's length.
inline constexpr std::uint64_t k_max_length_chords = std::uint64_t{1} << 20;

struct TangentCircleOnBezier {
    Point2 center;
    Point2 tangent;
    double t = 0;
    bool operator==(const TangentCircleOnBezier&) const = default;
};

// ---- evaluation and splitting -------------------------------------------------------------

Point2 get_bezier_point_at(Point2 p0, Point2 p1, Point2 p2, Point2 p3, double t);
Point3 get_bezier_point_at_3d(Point3 p0, Point3 p1, Point3 p2, Point3 p3, double t);
// de Casteljau at t (not clamped): the parts before and after t.
std::pair<Cubic2, Cubic2> split_bezier(Point2 p0, Point2 p1, Point2 p2, Point2 p3, double t);

// ---- flatness and linearisation -----------------------------------------------------------

// Largest squared distance of P1 and P2 from the line P0-P3 (from P0 when the chord is shorter than ~3e-5).
double get_bezier_flatness_sq(Point3 p0, Point3 p1, Point3 p2, Point3 p3);
// Whether both controls lie within sqrt(tolerance_sq) of the chord line (inclusive), in XY.
bool is_bezier_flat(Point2 p0, Point2 p1, Point2 p2, Point2 p3, double tolerance_sq);

// Appends the end point of every piece (never P0) to `out`, halving while depth <= 9 and the squared
// flatness exceeds `tolerance_sq` (a NaN flatness always halves).  Recursion and output are bounded.
void flatten_bezier(Point3 p0, Point3 p1, Point3 p2, Point3 p3, unsigned depth, std::vector<Point3>& out,
                    double tolerance_sq);
// `out` is cleared and receives P0 and the flattened points; the squared tolerance is tolerance^2, or 1e-4.
void linearize_bezier_segment(Point3 p0, Point3 p1, Point3 p2, Point3 p3, std::optional<double> tolerance,
                              std::vector<Point3>& out);
// `out` is cleared and receives n segments (B(i/n), B((i+1)/n)); n is cut to k_max_linearize_steps.
void linearize_bezier(Point3 p0, Point3 p1, Point3 p2, Point3 p3, std::uint64_t n, std::vector<Segment3>& out);
// Adaptive halving with an explicit stack, in XY: `out` is cleared and receives P0 and the end point of
// every piece that is flat (is_bezier_flat) or at depth max_subdivisions (cut to k_max_adaptive_depth).
void linearize_bezier_adaptive(Point2 p0, Point2 p1, Point2 p2, Point2 p3, double tolerance_sq,
                               std::uint64_t max_subdivisions, std::vector<Point2>& out);

// ---- bounds -------------------------------------------------------------------------------

// Up to two interior extreme values of one coordinate of a cubic.
struct AxisValues {
    std::array<double, 4> values{};
    std::size_t count = 0;
    void push(double v) { values[count++] = v; }
};
// Appends B(t) of the coordinate (a, b, c, d) at each root of B'/3 with 0 < t < 1.
void add_axis_extrema(AxisValues& values, double a, double b, double c, double d);
// NaN values are ignored.
Rect get_bezier_bounds(Point2 p0, Point2 p1, Point2 p2, Point2 p3);
// Column-wise over many curves: for each i, the range of one coordinate of the curve (p0[i], p1[i], p2[i],
// p3[i]) into minima[i] and maxima[i].  Works over the shortest of the six spans.
void compute_cubic_bezier_bounds_1d(std::span<const double> p0, std::span<const double> p1,
                                    std::span<const double> p2, std::span<const double> p3,
                                    std::span<double> minima, std::span<double> maxima);

// ---- queries ------------------------------------------------------------------------------

// In XY; always answers (t = 0 for a curve that gives no roots).
ClosestPoint get_bezier_closest_point(Point2 p0, Point2 p1, Point2 p2, Point2 p3, double x, double y);
// Seven probe points (bounding corners, P0, P3, B(0.5)) each inside some polygon; false for no polygons.
bool is_bezier_inside_polygons(std::span<const Polygon> polygons, Point2 p0, Point2 p1, Point2 p2, Point2 p3);
// `out` is cleared and receives the ascending parameters where the curve crosses the rectangle's sides,
// on the 1e-12 grid, always starting with 0 and ending with 1 (at most 14 values).
void get_bezier_rect_intersections(const Rect& rect, Point2 p0, Point2 p1, Point2 p2, Point2 p3,
                                   std::vector<double>& out);
// The pieces of the curve inside the rectangle, in curve order.
std::vector<Cubic2> clip_bezier_with_rect(Point2 p0, Point2 p1, Point2 p2, Point2 p3, const Rect& rect);

// ---- conversions and measures -------------------------------------------------------------

// (p0, q, p3) with q matching the mean of the cubic's end tangents.
std::array<Point2, 3> convert_cubic_bezier_to_quadratic(Point2 p0, Point2 p1, Point2 p2, Point2 p3);
// |(pt - origin) x v|^2 / norm_sq; the caller passes |v|^2.
double get_perpendicular_dist_sq(Point3 pt, Point3 origin, Point3 v, double norm_sq);
// Sum of chords at a spacing of about 0.1 along the control polygon (2 to k_max_length_chords chords).
double get_bezier_length(Point2 p0, Point2 c1, Point2 c2, Point2 p1);
// Least-squares cubic with fixed ends through the points (chord-length parameters); none below 2 points.
std::optional<Cubic2> fit_cubic_bezier(std::span<const Point2> points);
// The circle of the radius touching the curve (201 samples) whose centre is nearest to passing through
// `point`; none when the best mismatch is not below 0.3 * radius.
std::optional<TangentCircleOnBezier> nearest_tangent_circle_on_bezier(Point2 point, const Cubic2& curve,
                                                                      double radius);

}  // namespace kelvane::geo::shape::bezier
