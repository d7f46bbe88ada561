// kelvane.geo.shape.circle
#include "geo/shape/circle.hpp"

#include "python/bind/bind.hpp"
#include "python/geo/records.hpp"

namespace kelvane::python::geo::shape {
namespace {

namespace circle_core = ::kelvane::geo::shape::circle;
using bind::PyPoint2D;  // a point: any 2- or 3-sequence (z dropped)
using bind::RectArg;

using bind::list_of;  // the records' to_py overloads are found by argument-dependent lookup

bind::Out get_circle_circle_intersections(const bind::Call& a) {
    return list_of(a.apply<PyPoint2D, double, PyPoint2D, double>(circle_core::get_circle_circle_intersections));
}

bind::Out get_line_circle_intersections(const bind::Call& a) {
    return list_of(a.apply<PyPoint2D, PyPoint2D, PyPoint2D, double>(circle_core::get_line_circle_intersections));
}

bind::Out find_tangent_circle_centers(const bind::Call& a) {
    return list_of(a.apply<PyPoint2D, PyPoint2D, PyPoint2D, double>(circle_core::find_tangent_circle_centers));
}

bind::Out nearest_tangent_circle_on_polyline(const bind::Call& a) {
    const auto [point, polyline, radius, from_end, containment] =
        a.get_all<PyPoint2D, bind::Seq<PyPoint2D>, double, bool, bind::Seq<PyPoint2D>>();
    return circle_core::nearest_tangent_circle_on_polyline(point, polyline, radius, from_end, containment);
}

}  // namespace

void fill_circle(bind::Module& m) {
    m.def<get_circle_circle_intersections>(
          "get_circle_circle_intersections(c1, r1, c2, r2)\n--\n\nPoints where two circles meet.\n\n"
          ":param c1: first centre, a tuple (x, y).\n:param r1: first radius.\n:param c2: second centre.\n"
          ":param r2: second radius.\n:returns: list of 0, 1 (tangent) or 2 (x, y) points; empty for "
          "concentric, separate or nested circles.");
    m.def<get_line_circle_intersections>(
          "get_line_circle_intersections(p1, p2, center, radius)\n--\n\nPoints where a segment crosses a "
          "circle.\n\n:param p1: segment start, a tuple (x, y).\n:param p2: segment end.\n:param center: the "
          "centre (x, y).\n:param radius: the radius.\n:returns: list of (x, y), the entry point first.");
    m.def<bind::pure<circle_core::is_circle_inside_rect, PyPoint2D, double, RectArg>>(
          "is_circle_inside_rect(center, radius, rect)\n--\n\nWhether a circle lies wholly inside a "
          "rectangle; touching the sides counts.\n\n:param center: the centre, a tuple (x, y).\n"
          ":param radius: the radius.\n:param rect: (min_x, min_y, max_x, max_y).\n:returns: True when inside.");
    m.def<bind::pure<circle_core::does_circle_intersect_rect, PyPoint2D, double, RectArg>>(
          "does_circle_intersect_rect(center, radius, rect)\n--\n\nWhether a circle's outline meets a "
          "rectangle's outline.\n\n:param center: the centre, a tuple (x, y).\n:param radius: the radius.\n"
          ":param rect: (min_x, min_y, max_x, max_y).\n:returns: False when either lies wholly inside the "
          "other or they are apart.");
    m.def<bind::pure<circle_core::line_segment_intersects_circle, PyPoint2D, PyPoint2D, PyPoint2D, double>>(
          "line_segment_intersects_circle(p1, p2, circle_center, circle_radius)\n--\n\nWhether a segment comes "
          "within a circle's radius of its centre; a tangent segment counts.\n\n:param p1: segment start, a "
          "tuple (x, y).\n:param p2: segment end.\n:param circle_center: the centre (x, y).\n"
          ":param circle_radius: the radius.\n:returns: True when they meet.");
    m.def<bind::pure<circle_core::project_point_onto_circle, PyPoint2D, PyPoint2D, double>>(
          "project_point_onto_circle(point, center, radius)\n--\n\nNearest point of a circle's circumference."
          "\n\n:param point: the point, a tuple (x, y).\n:param center: the centre.\n:param radius: the radius."
          "\n:returns: (x, y), or None when the point is the centre.");
    m.def<find_tangent_circle_centers>(
          "find_tangent_circle_centers(pass_through, seg_a, seg_b, radius)\n--\n\nCircles of a radius through "
          "a point that touch a segment.\n\n:param pass_through: the point every circle passes through, a "
          "tuple (x, y).\n:param seg_a: segment start.\n:param seg_b: segment end.\n:param radius: the radius."
          "\n:returns: list of ((cx, cy), (tx, ty)) centre and tangent point, left side first.");
    m.def<nearest_tangent_circle_on_polyline>(
          "nearest_tangent_circle_on_polyline(point, polyline, radius, from_end, containment)\n--\n\n"
          "The tangent circle through a point, centred inside a containment ring, that touches the polyline "
          "nearest to its start (or end).\n\n:param point: the point the circle passes through, a tuple (x, y)."
          "\n:param polyline: list of (x, y) tuples.\n:param radius: the circle radius.\n:param from_end: True "
          "to measure from the polyline's last point.\n:param containment: ring of (x, y) tuples the centre "
          "must lie in (on its edge counts).\n:returns: ((cx, cy), (tx, ty), segment index), or None.");
}

}  // namespace kelvane::python::geo::shape
