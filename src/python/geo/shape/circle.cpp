// kelvane.geo.shape.circle
#include "geo/shape/circle.hpp"

#include "python/bind/bind.hpp"
#include "python/bind/record.hpp"
#include "python/geo/records.hpp"

namespace kelvane::python::geo::shape {
namespace {

namespace circle_core = ::kelvane::geo::shape::circle;
using bind::PyPoint2D;  // a point: any 2- or 3-sequence (z dropped)
using bind::RectArg;

using bind::list_of;  // the records' to_py overloads are found by argument-dependent lookup

// apply converts the four positional arguments in the order of its type list (point, number,
// point, number) and hands them to the core function, so that list must agree with both the core
// signature and the parameter table below. list_of makes a Python list of whatever comes back, so
// circles that do not meet give an empty list and not None. Circles of radius 5 about (0, 0) and
// (8, 0) meet at (4, 3) and (4, -3).
bind::Out get_circle_circle_intersections(const bind::Call& a) {
    return list_of(a.apply<PyPoint2D, double, PyPoint2D, double>(circle_core::get_circle_circle_intersections));
}

// The order is segment start, segment end, centre, radius. For the segment (-10, 0) to (10, 0) and
// radius 5 about the origin the list is (-5, 0), then (5, 0).
bind::Out get_line_circle_intersections(const bind::Call& a) {
    return list_of(a.apply<PyPoint2D, PyPoint2D, PyPoint2D, double>(circle_core::get_line_circle_intersections));
}

// The elements are records and not plain points, so list_of needs the to_py overload from the
// records header.
bind::Out find_tangent_circle_centers(const bind::Call& a) {
    return list_of(a.apply<PyPoint2D, PyPoint2D, PyPoint2D, double>(circle_core::find_tangent_circle_centers));
}

// There is at most one result here, so it goes to Out as it is, without list_of; no solution
// becomes None.
bind::Out nearest_tangent_circle_on_polyline(const bind::Call& a) {
    // The bindings follow the argument positions: a change of order in the parameter table needs
    // the same change in this type list.
    const auto [point, polyline, radius, from_end, containment] =
        a.get_all<PyPoint2D, bind::Seq<PyPoint2D>, double, bool, bind::Seq<PyPoint2D>>();
    return circle_core::nearest_tangent_circle_on_polyline(point, polyline, radius, from_end, containment);
}

// The parameters several functions share.
constexpr bind::Param k_center{"center", nullptr, "the centre, a tuple (x, y)."};
// These entries are constexpr because the constexpr table below copies them. A new wording here
// reaches each function that uses the entry.
constexpr bind::Param k_radius{"radius", nullptr, "the radius."};
// Minimum corner first, then maximum corner; it is not a corner with a width and a height.
constexpr bind::Param k_rect{"rect", nullptr, "(min_x, min_y, max_x, max_y)."};
constexpr bind::Param k_segment_start{"p1", nullptr, "segment start, a tuple (x, y)."};
constexpr bind::Param k_segment_end{"p2", nullptr, "segment end."};

// Each entry ties a wrapper to its Python name, parameters and help text. Parameters must stand in
// the order in which the wrapper converts them, since conversion goes by position. bind::pure
// serves where the core result needs no reshaping; the hand-written wrappers above serve the rest.
constexpr bind::Function k_circle_functions[] = {
    bind::function<get_circle_circle_intersections>(
        "get_circle_circle_intersections",
        {{"c1", nullptr, "first centre, a tuple (x, y)."}, {"r1", nullptr, "first radius."},
         {"c2", nullptr, "second centre."}, {"r2", nullptr, "second radius."}},
        "Points where two circles meet.",
        ":returns: list of 0, 1 (tangent) or 2 (x, y) points; empty for concentric, separate or nested circles."),
    bind::function<get_line_circle_intersections>(
        "get_line_circle_intersections",
        {k_segment_start, k_segment_end, {"center", nullptr, "the centre (x, y)."}, k_radius},
        "Points where a segment crosses a circle.", ":returns: list of (x, y), the entry point first."),
    bind::function<bind::pure<circle_core::is_circle_inside_rect, PyPoint2D, double, RectArg>>(
        "is_circle_inside_rect", {k_center, k_radius, k_rect},
        "Whether a circle lies wholly inside a rectangle; touching the sides counts.", ":returns: True when inside."),
    bind::function<bind::pure<circle_core::does_circle_intersect_rect, PyPoint2D, double, RectArg>>(
        "does_circle_intersect_rect", {k_center, k_radius, k_rect},
        "Whether a circle's outline meets a rectangle's outline.",
        ":returns: False when either lies wholly inside the other or they are apart."),
    bind::function<bind::pure<circle_core::line_segment_intersects_circle, PyPoint2D, PyPoint2D, PyPoint2D, double>>(
        "line_segment_intersects_circle",
        {k_segment_start, k_segment_end, {"circle_center", nullptr, "the centre (x, y)."},
         {"circle_radius", nullptr, "the radius."}},
        "Whether a segment comes within a circle's radius of its centre; a tangent segment counts.",
        ":returns: True when they meet."),
    bind::function<bind::pure<circle_core::project_point_onto_circle, PyPoint2D, PyPoint2D, double>>(
        "project_point_onto_circle",
        {{"point", nullptr, "the point, a tuple (x, y)."}, {"center", nullptr, "the centre."}, k_radius},
        "Nearest point of a circle's circumference.", ":returns: (x, y), or None when the point is the centre."),
    bind::function<find_tangent_circle_centers>(
        "find_tangent_circle_centers",
        {{"pass_through", nullptr, "the point every circle passes through, a tuple (x, y)."},
         {"seg_a", nullptr, "segment start."}, {"seg_b", nullptr, "segment end."}, k_radius},
        "Circles of a radius through a point that touch a segment.",
        ":returns: list of ((cx, cy), (tx, ty)) centre and tangent point, left side first."),
    bind::function<nearest_tangent_circle_on_polyline>(
        "nearest_tangent_circle_on_polyline",
        {{"point", nullptr, "the point the circle passes through, a tuple (x, y)."},
         {"polyline", nullptr, "list of (x, y) tuples."}, {"radius", nullptr, "the circle radius."},
         {"from_end", nullptr, "True to measure from the polyline's last point."},
         {"containment", nullptr, "ring of (x, y) tuples the centre must lie in (on its edge counts)."}},
        "The tangent circle through a point, centred inside a containment ring, that touches the polyline nearest to "
        "its start (or end).",
        ":returns: ((cx, cy), (tx, ty), segment index), or None."),
};

}  // namespace

// Stands outside the unnamed namespace so that other translation units can call it; everything
// else here is local to the file.
void fill_circle(bind::Module& m) { bind::define(m, k_circle_functions); }

}  // namespace kelvane::python::geo::shape
