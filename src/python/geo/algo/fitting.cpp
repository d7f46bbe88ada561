// kelvane.geo.algo.fitting
#include "geo/algo/curves/fitting.hpp"

#include <tuple>

#include "geo/algo/curves/linearize.hpp"
#include "python/bind/bind.hpp"
#include "python/bind/record.hpp"
#include "python/geo/algo/arguments.hpp"
#include "python/geo/geometry.hpp"

namespace kelvane::python::geo::algo {
namespace {

namespace fitting_core = ::kelvane::geo::algo::curves;
using ::kelvane::geo::Command;
using ::kelvane::geo::Geometry;
using ::kelvane::geo::Point2;
using ::kelvane::geo::Point3;
using Points3 = bind::Seq<bind::PyPoint3D>;

// A new Geometry of fitted commands: last_move_to at the origin, uniformly scalable.
bind::Ref fitted_geometry(std::vector<Command> commands) {
    // Only the commands are filled in; the other fields keep the values of a default-constructed
    // Geometry. linearize_geometry cannot use this helper because it has to carry those fields
    // over from its source.
    Geometry g;
    g.commands = std::move(commands);
    return wrap_geometry(std::move(g));
}

// The fallback 1e-6 is repeated as text in k_fitting_functions; the two must stay equal, or the
// documented default is not the one applied.
bind::Out are_points_collinear_3d(const bind::Call& a) {
    const auto points = a.get<Points3>(0);
    return fitting_core::are_points_collinear_3d(points, a.get<double>(1, 1e-6));
}

// The points are read as 3D, but the fit is done in XY: (1, 2, 9) enters as (1, 2).
bind::Out fit_circle_to_3_points(const bind::Call& a) {
    const Point3 p1 = a.get<bind::PyPoint3D>(0);
    const Point3 p2 = a.get<bind::PyPoint3D>(1);
    const Point3 p3 = a.get<bind::PyPoint3D>(2);
    const auto c = fitting_core::fit_circle_to_3_points(p1.xy(), p2.xy(), p3.xy());
    // No circle is an ordinary outcome, not an error: three points on one line have none, for
    // instance. Python gets None and has to test for it before unpacking.
    if (!c) return bind::none();
    return bind::tuple_of(c->center, c->radius);
}

// The tuple has one value more than that of fit_circle_to_3_points: max_error comes third, since a
// circle through many points is in general an approximation.
bind::Out fit_circle_to_points_3d(const bind::Call& a) {
    const auto points = a.get<Points3>(0);
    const auto c = fitting_core::fit_circle_to_points_3d(points);
    if (!c) return bind::none();
    return bind::tuple_of(c->center, c->radius, c->max_error);
}

// The result is equally far from both points. For p1 = (0, 0) and p2 = (4, 0) the bisector is x =
// 2, so a centre of (1, 3) moves to (2, 3).
bind::Out project_circle_center_to_bisector(const bind::Call& a) {
    const Point3 p1 = a.get<bind::PyPoint3D>(0);
    const Point3 p2 = a.get<bind::PyPoint3D>(1);
    return fitting_core::project_circle_center_to_bisector(p1.xy(), p2.xy(), a.get<bind::PyPoint2D>(2));
}

// Returns bare points, while linearize_geometry returns a Geometry. The shared handle is held in a
// local so that the commands stay alive during the call.
bind::Out flatten_to_points_3d(const bind::Call& a) {
    auto g = a.get<bind::Shared<Geometry>>(0);
    return fitting_core::flatten_to_points_3d(g->commands, positive_arg(a, 1));
}

bind::Out linearize_geometry(const bind::Call& a) {
    auto g = a.get<bind::Shared<Geometry>>(0);
    Geometry out;
    out.commands = fitting_core::linearize_geometry(g->commands, positive_arg(a, 1));
    // These two fields are not part of the command list, so without the copies the result would
    // fall back to the defaults of a new Geometry and lose the state of its source.
    out.last_move_to = g->last_move_to;
    out.uniform_scalable = g->uniform_scalable;
    return wrap_geometry(std::move(out));
}

// The points are converted first because both indices are resolved against their count. The end
// index is inclusive, as the call in fit_points_with_primitives shows: for five points it passes 0
// and 4.
bind::Out fit_points_recursive(const bind::Call& a) {
    const auto points = a.get<Points3>(0);
    const double tolerance = positive_arg(a, 1);
    const std::size_t start = index_arg(a, 2, points.size());
    const std::size_t end = index_arg(a, 3, points.size());
    return fitted_geometry(fitting_core::fit_points_recursive(points, start, end, tolerance));
}

bind::Out fit_points_with_primitives(const bind::Call& a) {
    const auto points = a.get<Points3>(0);
    const double tolerance = positive_arg(a, 1);
    // With no points, size() - 1 would wrap round to the largest std::size_t, and a single point
    // spans no segment; both give a Geometry without commands. The tolerance has been read by
    // then, so a bad one is reported even for an empty list.
    if (points.size() < 2) return fitted_geometry({});
    return fitted_geometry(fitting_core::fit_points_recursive(points, 0, points.size() - 1, tolerance));
}

// start and end are read as positions in points, not as coordinates, and are resolved against its
// length. The result pairs the largest distance with the index the core reports for it.
bind::Out get_polyline_line_deviation(const bind::Call& a) {
    const auto points = a.get<Points3>(0);
    const std::size_t start = index_arg(a, 1, points.size());
    const std::size_t end = index_arg(a, 2, points.size());
    const fitting_core::LineDeviation d = fitting_core::get_polyline_line_deviation(points, start, end);
    return bind::tuple_of(d.distance, d.index);
}

bind::Out get_polyline_arc_deviation(const bind::Call& a) {
    const auto points = a.get<Points3>(0);
    const Point2 center = a.get<bind::PyPoint2D>(1);
    return fitting_core::get_polyline_arc_deviation(points, center, a.get<double>(2));
}

// The offset sets the curvature. For p0 = (0, 0), p1 = (8, 0) and an offset of 2, the third point
// lies 2 mm from (4, 0), and the radius is (4² + 2²) / (2 · 2) = 5 mm; a min_radius of 6 therefore
// gives None.
bind::Out generate_arc_between_two_points(const bind::Call& a) {
    const Point2 p0 = a.get<bind::PyPoint2D>(0);
    const Point2 p1 = a.get<bind::PyPoint2D>(1);
    // Declarators in one declaration are evaluated left to right, so these three still convert in
    // argument order.
    const double offset = a.get<double>(2), min_radius = a.get<double>(3), z = a.get<double>(4);
    return fitting_core::arc_between_two_points(p0, p1, offset, min_radius, z, positive_arg(a, 5));
}

// Takes no offset or resolution from the caller; the core chooses the arc from min_radius and
// falls back to a straight line, so unlike generate_arc_between_two_points it is not documented to
// return None.
bind::Out generate_linking_arc(const bind::Call& a) {
    const Point3 start = a.get<bind::PyPoint3D>(0);
    const Point3 end = a.get<bind::PyPoint3D>(1);
    const double min_radius = a.get<double>(2);
    return fitting_core::generate_linking_arc(start, end, min_radius, a.get<double>(3));
}

// The parameters several functions share.
constexpr bind::Param k_points_3d{"points", nullptr, "Points as ``(x, y, z)`` tuples in mm."};
constexpr bind::Param k_points_2d{"points", nullptr, "Points as ``(x, y)`` tuples."};
// Shared by flatten_to_points_3d and linearize_geometry. A null second field marks a parameter
// without a default; where there is one, as for are_points_collinear_3d, the field holds its text.
constexpr bind::Param k_chord_tolerance{"tolerance", nullptr, "Chord tolerance in mm."};
constexpr bind::Param k_min_radius{"min_radius", nullptr, "Smallest radius allowed in mm."};
constexpr bind::Param k_z{"z", nullptr, "z of the points in mm."};

// Ties each wrapper to its Python name, parameters and description. The parameters must be listed
// in the order of the indices the wrapper reads, because the wrappers know positions and not
// names.
constexpr bind::Function k_fitting_functions[] = {
    bind::function<are_points_collinear_3d>(
        "are_points_collinear_3d",
        {k_points_3d, {"tolerance", "1e-6", "Largest distance in mm from the line through the ends."}},
        "Check if three or more points are collinear within tolerance."),
    bind::function<fit_circle_to_3_points>(
        "fit_circle_to_3_points",
        {{"p1", nullptr, "First point ``(x, y)``."}, {"p2", nullptr, "Second point."}, {"p3", nullptr, "Third point."}},
        "Fit a circle to three points."),
    bind::function<fit_circle_to_points_3d>(
        "fit_circle_to_points_3d", {k_points_3d}, "Fit a circle to a set of points."),
    bind::function<project_circle_center_to_bisector>(
        "project_circle_center_to_bisector",
        {{"p1", nullptr, "First point ``(x, y)``."}, {"p2", nullptr, "Second point ``(x, y)``."},
         {"center", nullptr, "Centre to project ``(x, y)``."}},
        "Project a circle center onto the perpendicular bisector of two points."),
    bind::function<flatten_to_points_3d>(
        "flatten_to_points_3d", {{"geometry", nullptr, "The Geometry to flatten."}, k_chord_tolerance},
        "Flatten curves into linear segments."),
    bind::function<linearize_geometry>(
        "linearize_geometry", {{"geometry", nullptr, "The Geometry to linearise."}, k_chord_tolerance},
        "Linearize geometry data into line segments."),
    bind::function<fit_points_recursive>(
        "fit_points_recursive",
        {{"points", nullptr, nullptr}, {"tolerance", nullptr, nullptr}, {"start_idx", nullptr, nullptr},
         {"end_idx", nullptr, nullptr}},
        "Recursively fit points with line and arc primitives."),
    bind::function<fit_points_with_primitives>(
        "fit_points_with_primitives",
        {k_points_3d, {"tolerance", nullptr, "Largest deviation in mm of a fitted primitive."}},
        "Fit a polyline of points with arc and line primitives."),
    bind::function<get_polyline_line_deviation>(
        "get_polyline_line_deviation",
        {k_points_2d, {"start", nullptr, "Segment start ``(x, y)``."}, {"end", nullptr, "Segment end ``(x, y)``."}},
        "Get the maximum line deviation for a segment of a polyline."),
    bind::function<get_polyline_arc_deviation>(
        "get_polyline_arc_deviation",
        {k_points_2d, {"center", nullptr, "Circle centre ``(x, y)``."}, {"radius", nullptr, "Circle radius in mm."}},
        "Get the maximum arc deviation for a set of points."),
    bind::function<generate_arc_between_two_points>(
        "generate_arc_between_two_points",
        {{"p0", nullptr, "Arc start ``(x, y)``."}, {"p1", nullptr, "Arc end ``(x, y)``."},
         {"offset", nullptr, "Signed distance in mm of the third point from the chord midpoint."}, k_min_radius, k_z,
         {"resolution", nullptr, "Angle step of the linearised arc in radians."}},
        "Fit a circular arc through two points with a perpendicular offset.\n\n"
        "    Uses a third point offset perpendicularly from the chord midpoint to\n"
        "    define the arc shape.  Returns a linearized arc polyline, or None if\n"
        "    the radius would be below min_radius or the geometry is degenerate."),
    bind::function<generate_linking_arc>(
        "generate_linking_arc",
        {{"start", nullptr, "Start point ``(x, y)``."}, {"end", nullptr, "End point ``(x, y)``."}, k_min_radius, k_z},
        "Generate a smooth linking arc between two points.\n\n"
        "    Uses generate_arc_between_two_points internally with an offset derived from\n"
        "    min_radius.  Falls back to a straight-line interpolation if no valid\n"
        "    arc can be fit."),
};

}  // namespace

// Adding a function takes a wrapper and an entry in the table; nothing changes here.
void fill_fitting(bind::Module& m) { bind::define(m, k_fitting_functions); }

}  // namespace kelvane::python::geo::algo
