#pragma once
// Line and arc fitting of point runs and command lists, the circle fits and deviation measures it is
// built from, and two generators of arc-shaped links between points.  Everything is measured in XY; the
// heights ride along with the points and become the end heights of the commands produced.  Arcs produced
// here lie in the XY plane: centre offset with z = 0, normal (0, 0, -1) clockwise or (0, 0, 1) otherwise.
// Pure functions: nothing fails, impossible fits give empty optionals or fall back to lines.
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "geo/command.hpp"

namespace kelvane::geo::algo::curves {

struct Circle {
    Point2 center;
    double radius = 0;
    bool operator==(const Circle&) const = default;
};

// A least-squares circle and the largest radial error of the points it was fitted to.
struct CircleFit {
    Point2 center;
    double radius = 0;
    double max_error = 0;
    bool operator==(const CircleFit&) const = default;
};

// The interior point farthest from a chord and its distance.
struct LineDeviation {
    std::size_t index = 0;
    double distance = 0;
    bool operator==(const LineDeviation&) const = default;
};

// The circumcircle; none when twice the triangle's area is below 1e-9.
std::optional<Circle> fit_circle_to_3_points(Point2 a, Point2 b, Point2 c);

// The algebraic (Kåsa) least-squares circle.  None below 3 points, when every point lies within 0.01 of
// the first (a closed chain) or every interior point within 0.01 of the chord's line (an open one), for
// a singular system (|determinant| < 1e-15) and for a squared radius below 1e-10.
std::optional<CircleFit> fit_circle_to_points_3d(std::span<const Point3> points);

// Farthest of points[start+1 .. end-1] from the line through points[start] and points[end] (from
// points[start] when the squared chord is below 1e-12); the first strict maximum wins; (start, 0) when no
// point lies off the line.  Requires end < points.size().
LineDeviation get_polyline_line_deviation(std::span<const Point3> points, std::size_t start, std::size_t end);

// The largest radial error of the points and sagitta of the pieces between them; 0 below two points.
double get_polyline_arc_deviation(std::span<const Point3> points, Point2 center, double radius);

// |sum of the atan2 angle steps about the centre, each wrapped into (-pi, pi]|; 0 below two points.
double angular_traversal(std::span<const Point3> points, Point2 center);

// The centre moved onto the perpendicular bisector of p1 p2; unchanged when |p2 - p1|² < 1e-12.
Point2 project_circle_center_to_bisector(Point2 p1, Point2 p2, Point2 center);

// Fewer than 3 points are collinear; a closed chain (chord < 1e-9) when every point lies strictly closer
// than the tolerance to the first; otherwise unless an interior point lies farther than it from the line.
bool are_points_collinear_3d(std::span<const Point3> points, double tolerance);

// Lines and arcs through points[start..=end] within `tolerance` of them, in path order; empty when
// start >= end.  A span of two points is one Line whatever the tolerance, so a zero, negative or NaN
// tolerance gives Lines through every point instead of splitting without end.  Runs on an explicit work
// stack, left part first.  Requires end < points.size().
std::vector<Command> fit_points_recursive(std::span<const Point3> points, std::size_t start, std::size_t end,
                                          double tolerance);

// Called with (position counted from 1, number of commands) after each command that is not a Move; a false
// return stops the fitting at once, and what it returns then is incomplete (the caller discards it).
using FitProgress = std::function<bool(std::size_t, std::size_t)>;

// Runs of lines (and curves not kept) refitted as lines and arcs within `tolerance`; arcs pass through
// unchanged when `arcs`, Béziers when `beziers`, and Moves always.  Curves not kept are flattened at step
// tolerance / 4 first (piece counts bounded by the command kernels).
std::vector<Command> fit_curves(std::span<const Command> commands, double tolerance, bool beziers, bool arcs,
                                const FitProgress& progress = {});

// The arc from (p0, z) to (p1, z) through the chord midpoint moved by min(offset, chord / 2) along the
// chord's left normal, flattened at `resolution`: the end of every piece, the last exactly (p1, z).  None for a
// chord below 1e-12, collinear points or a radius below min_radius.
std::optional<std::vector<Point3>> arc_between_two_points(Point2 p0, Point2 p1, double offset, double min_radius,
                                                          double z, double resolution);

// A gentle arc from start to end at height z (either bend), else straight points ending exactly at
// (end.x, end.y, z).  Empty when min_radius < 1e-12 or the XY chord is below 1e-12.  The straight
// fall-back never holds more points than one arc linearisation may (arc::k_max_arc_segments).
std::vector<Point3> generate_linking_arc(Point3 start, Point3 end, double min_radius, double z);

}  // namespace kelvane::geo::algo::curves
