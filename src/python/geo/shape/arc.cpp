// kelvane.geo.shape.arc
#include "geo/shape/arc.hpp"

#include <cmath>

#include "python/bind/bind.hpp"
#include "python/bind/segments.hpp"
#include "python/geo/records.hpp"

namespace kelvane::python::geo::shape {
namespace {

namespace arc_core = ::kelvane::geo::shape::arc;
using bind::PyPoint2D;  // a point: any 2- or 3-sequence (z dropped)
using bind::PyPoint3D;  // the same with z kept (0 when absent)
using ::kelvane::geo::Point2;
using ::kelvane::geo::Point3;

// What an arc command says about its arc. The start point is not part of it, so both functions
// that read a command take the start as a separate argument.
struct ArcParams {
    Point3 end, center_offset, normal;
};

constexpr const char* k_arc_cmd_message =
    "expected a command row or a MockArc-like namedtuple with end, center_offset, normal";

// An arc record (attributes end, center_offset, normal) or a command row (type code, end, centre offset,
// normal: ten or more numbers).  Errors of a record's attributes pass unchanged.
ArcParams arc_params_from_any(PyObject* o) {
    // The attribute is probed before the sequence form because a namedtuple is a sequence too;
    // tried as a row first, a record of three fields would be rejected for having fewer than ten
    // items.
    if (PyObject* end = PyObject_GetAttrString(o, "end")) {
        // PyObject_GetAttrString returns a new reference. The Ref owns it from here, so it is
        // released even when a conversion below throws, and `end` stays usable while the Ref
        // lives.
        bind::Ref end_ref = bind::Ref::steal(end);
        ArcParams p;
        p.end = bind::Converter<PyPoint3D>::convert(end);
        // Having `end` settles that the object is a record. From here a missing attribute is an
        // error of its own and does not fall back to the row form.
        bind::Ref off = bind::own(PyObject_GetAttrString(o, "center_offset"));
        p.center_offset = bind::Converter<PyPoint3D>::convert(off.get());
        bind::Ref normal = bind::own(PyObject_GetAttrString(o, "normal"));
        p.normal = bind::Converter<PyPoint3D>::convert(normal.get());
        return p;
    }
    // The failed lookup left a Python exception set, which has to go before more of the C API is
    // called and before the row form can succeed.
    PyErr_Clear();
    // Text and bytes pass PySequence_Check, so they are excluded by type. Without that, a bytes
    // object of ten or more bytes would iterate as integers and be read as an arc.
    if (!PyUnicode_Check(o) && !PyBytes_Check(o) && PySequence_Check(o)) {
        // For a list or tuple this is the caller's own object, not a copy, so code run by an
        // item's __float__ can still change a list during the loop. The count of items read guards
        // against that.
        if (PyObject* fast = PySequence_Fast(o, "")) {
            bind::Ref row = bind::Ref::steal(fast);
            // Slot 0 is the type code, which must be a number but is not used further. The row (c,
            // 10, 0, 0, 5, 0, 0, 0, 0, 1) gives end (10, 0, 0), centre offset (5, 0, 0) and normal
            // (0, 0, 1).
            double v[10];
            // False from the start for a short row, so no item of it is converted and the shared
            // error below is raised.
            bool numbers = PySequence_Fast_GET_SIZE(fast) >= 10;
            Py_ssize_t read = 0;
            bind::for_each_item(fast, [&](PyObject* item) {
                if (!numbers) return;
                const double x = PyFloat_AsDouble(item);
                // -1.0 is both PyFloat_AsDouble's error value and a legal coordinate, so the error
                // indicator decides which one this is.
                if (x == -1.0 && PyErr_Occurred()) {
                    PyErr_Clear();
                    // One item that is not a number rejects the whole row; the remaining items are
                    // skipped, and the item's own error gives way to the common message.
                    numbers = false;
                } else if (read < 10) {
                    // Items from the eleventh on still have to convert to numbers, but v has room
                    // for ten, so their values are dropped.
                    v[read] = x;
                }
                // Counts the items that were really converted. It is compared with ten again after
                // the loop, since otherwise v could be read where nothing was written.
                ++read;
            });
            // A row emptied by one of its own numbers has fewer than ten values left.
            if (numbers && read >= 10) return {{v[1], v[2], v[3]}, {v[4], v[5], v[6]}, {v[7], v[8], v[9]}};
        } else {
            // An object that claims to be a sequence but cannot be iterated ends with the same
            // message as any other wrong argument.
            PyErr_Clear();
        }
    }
    // Reached by non-sequences, short rows and rows with a non-number. raise must not return, as
    // the function has no value to give here.
    bind::raise(PyExc_TypeError, k_arc_cmd_message);
}

// The Python order is start, end, then the point between them, and the core takes the same order.
// All are Point2, so a swapped pair would compile without complaint.
bind::Out get_arc_through_point(const bind::Call& a) {
    const Point2 s = a.get<PyPoint2D>(0), e = a.get<PyPoint2D>(1), m = a.get<PyPoint2D>(2), c = a.get<PyPoint2D>(3);
    const double r = a.get<double>(4);
    std::vector<Point2> out;
    arc_core::get_arc_through_point(s, e, m, c, r, out);
    return out;
}

// Python passes an absolute centre while this core function takes it relative to the start, hence
// c - s: start (10, 0) with centre (4, 0) becomes the offset (-6, 0).
bind::Out get_arc_bounds(const bind::Call& a) {
    const Point2 s = a.get<PyPoint2D>(0), e = a.get<PyPoint2D>(1), c = a.get<PyPoint2D>(2);
    return arc_core::get_arc_bounds(a.get<bool>(3), s, e, c - s);
}

// The centre comes first here, unlike the functions that take start, end and centre.
bind::Out get_arc_direction(const bind::Call& a) {
    const Point2 c = a.get<PyPoint2D>(0), s = a.get<PyPoint2D>(1), m = a.get<PyPoint2D>(2);
    return arc_core::get_arc_direction(c, s, m);
}

// The command goes through arc_params_from_any, so either form of it works. The start keeps its z,
// although the query point is given in XY.
bind::Out get_arc_closest_point(const bind::Call& a) {
    const ArcParams p = arc_params_from_any(a.raw(0));
    const Point3 start = a.get<PyPoint3D>(1);
    const double x = a.get<double>(2), y = a.get<double>(3);
    return arc_core::get_arc_closest_point(p.end, p.center_offset, p.normal, start, x, y);
}

// The centre is handed on as an absolute point, with no subtraction as in get_arc_bounds.
bind::Out get_arc_midpoint(const bind::Call& a) {
    const Point2 s = a.get<PyPoint2D>(0), e = a.get<PyPoint2D>(1), c = a.get<PyPoint2D>(2);
    return arc_core::get_arc_midpoint(s, e, c, a.get<bool>(3));
}

// The core's ArcAngles record becomes a three-item tuple through its to_py overload, so the field
// order is fixed there and not here.
bind::Out get_arc_angles(const bind::Call& a) {
    const Point2 s = a.get<PyPoint2D>(0), e = a.get<PyPoint2D>(1), c = a.get<PyPoint2D>(2);
    return arc_core::get_arc_angles(s, e, c, a.get<bool>(3));
}

// The flag is read into a local before the call because C++ does not fix the order in which call
// arguments are evaluated. With one get left inside the call, a bad argument is reported in Python
// order; the other bindings follow the same pattern.
bind::Out does_arc_intersect_rect(const bind::Call& a) {
    const Point2 s = a.get<PyPoint2D>(0), e = a.get<PyPoint2D>(1), c = a.get<PyPoint2D>(2);
    const bool cw = a.get<bool>(3);
    return arc_core::does_arc_intersect_rect(cw, a.get<bind::RectArg>(4), s, e, c);
}

// c is the arc's own centre and q the centre of the circle tested against it; both are absolute.
bind::Out does_arc_intersect_circle(const bind::Call& a) {
    const Point2 s = a.get<PyPoint2D>(0), e = a.get<PyPoint2D>(1), c = a.get<PyPoint2D>(2);
    const bool cw = a.get<bool>(3);
    const Point2 q = a.get<PyPoint2D>(4);
    return arc_core::does_arc_intersect_circle(cw, s, e, c, q, a.get<double>(5));
}

bind::Out is_arc_clockwise(const bind::Call& a) {
    const auto pts = a.get<bind::PointListView>(0);
    return arc_core::is_arc_clockwise(pts, a.get<bind::PyPoint2D>(1));
}

// This core function takes the polygons before the points and the centre as an offset from the
// start, so c - s is needed here although the two intersection tests above pass c itself.
bind::Out is_arc_inside_polygons(const bind::Call& a) {
    const Point2 s = a.get<PyPoint2D>(0), e = a.get<PyPoint2D>(1), c = a.get<PyPoint2D>(2);
    const bool cw = a.get<bool>(3);
    const auto polys = a.get<bind::PolygonsArg>(4);
    return arc_core::is_arc_inside_polygons(cw, polys, s, e, c - s);
}

// The angles go to the core as given; nothing is normalized on this side.
bind::Out is_angle_between(const bind::Call& a) {
    const double ang = a.get<double>(0), s = a.get<double>(1), e = a.get<double>(2);
    return arc_core::is_angle_between(ang, s, e, a.get<bool>(3));
}

// The result is never negative: -pi/2 comes back as 3*pi/2.
bind::Out normalize_angle(const bind::Call& a) {
    return arc_core::normalize_angle(a.get<double>(0));
}

// The signed counterpart of normalize_angle: 3*pi/2 comes back as -pi/2.
bind::Out normalize_angle_signed(const bind::Call& a) {
    return arc_core::normalize_angle_signed(a.get<double>(0));
}

bind::Out linearize_arc(const bind::Call& a) {
    const ArcParams p = arc_params_from_any(a.raw(0));
    Point3 current = a.get<PyPoint3D>(1);
    // The fallback 0.1 is repeated in the signature text in fill_arc, and the two must agree. The
    // check that follows is written as a negated comparison because every ordered comparison with
    // NaN is false; `resolution <= 0.0` would let NaN through.
    const double resolution = a.get<double>(2, 0.1);
    // A zero, negative or NaN resolution asks for no finite number of segments.
    if (!(resolution > 0.0)) bind::raise(PyExc_ValueError, "resolution must be a positive number");
    std::vector<::kelvane::geo::Segment3> segments;
    arc_core::linearize_arc(p.end, p.center_offset, p.normal, current, segments, resolution);
    return bind::segment_list(segments);
}

// The third argument is already the centre minus the start, so nothing is subtracted. Start (10,
// 0), end (-10, 0) and offset (-10, 0) put the centre at the origin with radius 10, and the half
// circle measures about 31.4.
bind::Out get_arc_length(const bind::Call& a) {
    const Point2 s = a.get<PyPoint2D>(0), e = a.get<PyPoint2D>(1), off = a.get<PyPoint2D>(2);
    return arc_core::get_arc_length(s, e, off, a.get<bool>(3));
}

// The direction decides which way round is measured: from 0 to pi/2 the sweep is pi/2
// counter-clockwise and -3*pi/2 clockwise.
bind::Out get_arc_sweep(const bind::Call& a) {
    const double s = a.get<double>(0), e = a.get<double>(1);
    return arc_core::get_arc_sweep(s, e, a.get<bool>(2));
}

bind::Out get_polyline_turn_sign(const bind::Call& a) {
    return arc_core::get_polyline_turn_sign(a.get<bind::Seq<PyPoint2D>>(0));
}

}  // namespace

// Binds the handlers above, which are local to this source file, to their Python names. Each text
// opens with a signature closed by "--", the form CPython splits off as __text_signature__. Its
// parameters must stand in the order of the slot numbers the handler reads, because the handlers
// fetch arguments by index.
void fill_arc(bind::Module& m) {
    m.def<get_arc_through_point>("get_arc_through_point(t_start, t_end, t_mid, center, radius)\n--\n\n"
        "Points of the circular arc from t_start to t_end that passes through t_mid.\n\n"
        ":param t_start: Arc start ``(x, y)``.\n"
        ":param t_end: Arc end ``(x, y)``.\n"
        ":param t_mid: Point the arc passes through.\n"
        ":param center: Circle centre ``(x, y)``.\n"
        ":param radius: Circle radius in mm.\n"
        ":returns: A list of ``(x, y)`` tuples.");
    m.def<get_arc_bounds>("get_arc_bounds(start, end, center, clockwise)\n--\n\n"
        "Bounding box of a planar arc.\n\n"
        ":param start: Arc start ``(x, y)``.\n"
        ":param end: Arc end ``(x, y)``.\n"
        ":param center: Arc centre (absolute).\n"
        ":param clockwise: True for a clockwise arc.\n"
        ":returns: ``(x_min, y_min, x_max, y_max)``.");
    m.def<get_arc_direction>("get_arc_direction(center, start, mouse)\n--\n\n"
        "Which way an arc drawn from start towards a pointer position turns about a centre.\n\n"
        ":param center: Arc centre ``(x, y)``.\n"
        ":param start: Arc start ``(x, y)``.\n"
        ":param mouse: Pointer position ``(x, y)``.\n"
        ":returns: True for clockwise (the cross product of start and pointer about the centre is negative).");
    m.def<get_arc_closest_point>("get_arc_closest_point(arc_cmd, start_pos, x, y)\n--\n\n"
        "Closest point of an arc command to a query point in XY.\n\n"
        ":param arc_cmd: An Arc command.\n"
        ":param start_pos: The arc's start point ``(x, y, z)``.\n"
        ":param x: x in mm.\n"
        ":param y: y in mm.\n"
        ":returns: ``(t, (x, y), distance_squared)`` with t in [0, 1] along the arc.");
    m.def<get_arc_midpoint>("get_arc_midpoint(start, end, center, clockwise)\n--\n\n"
        "Point halfway along a planar arc.\n\n"
        ":param start: Arc start ``(x, y)``.\n"
        ":param end: Arc end ``(x, y)``.\n"
        ":param center: Arc centre (absolute).\n"
        ":param clockwise: True for a clockwise arc.\n"
        ":returns: An ``(x, y)`` tuple.");
    m.def<get_arc_angles>("get_arc_angles(start, end, center, clockwise)\n--\n\n"
        "Start and end angles of a planar arc about its centre (atan2, in (-pi, pi]) and its signed sweep (negative clockwise), in radians.\n\n"
        ":param start: Arc start ``(x, y)``.\n"
        ":param end: Arc end ``(x, y)``.\n"
        ":param center: Arc centre (absolute).\n"
        ":param clockwise: True for a clockwise arc.\n"
        ":returns: ``(start_angle, end_angle, sweep)``.");
    m.def<does_arc_intersect_rect>("does_arc_intersect_rect(arc_start, arc_end, arc_center, clockwise, rect)\n--\n\n"
        "Whether a planar arc meets a rectangle. Points are absolute ``(x, y)`` in mm.\n\n"
        ":param arc_start: Arc start point.\n"
        ":param arc_end: Arc end point.\n"
        ":param arc_center: Arc centre (absolute).\n"
        ":param clockwise: True for a clockwise arc.\n"
        ":param rect: Rectangle ``(x_min, y_min, x_max, y_max)`` in mm.\n"
        ":returns: True when they meet.");
    m.def<does_arc_intersect_circle>("does_arc_intersect_circle(arc_start, arc_end, arc_center, clockwise, circle_center, circle_radius)"
          "\n--\n\n"
        "Whether a planar arc meets a circle. Points are absolute ``(x, y)`` in mm.\n\n"
        ":param arc_start: Arc start point.\n"
        ":param arc_end: Arc end point.\n"
        ":param arc_center: Arc centre (absolute).\n"
        ":param clockwise: True for a clockwise arc.\n"
        ":param circle_center: Circle centre.\n"
        ":param circle_radius: Circle radius in mm.\n"
        ":returns: True when they meet.");
    m.def<is_arc_clockwise>("is_arc_clockwise(points, center)\n--\n\n"
        "Whether points sampled along an arc run clockwise about a centre.\n\n"
        ":param points: Points along the arc, ``(x, y)`` tuples.\n"
        ":param center: Arc centre ``(x, y)``.\n"
        ":returns: True for clockwise.");
    m.def<is_arc_inside_polygons>("is_arc_inside_polygons(arc_start, arc_end, arc_center, clockwise, polygons)\n--\n\n"
        "Whether a planar arc lies inside a polygon set.\n\n"
        ":param arc_start: Arc start point.\n"
        ":param arc_end: Arc end point.\n"
        ":param arc_center: Arc centre (absolute).\n"
        ":param clockwise: True for a clockwise arc.\n"
        ":param polygons: List of polygons, each a list of ``(x, y)`` points in mm.\n"
        ":returns: True when it does.");
    m.def<is_angle_between>("is_angle_between(angle, start, end, clockwise)\n--\n\n"
        "Whether an angle lies on the sweep from start to end in the given direction (bounds included).\n\n"
        ":param angle: Angle in radians.\n"
        ":param start: Start angle in radians.\n"
        ":param end: End angle in radians.\n"
        ":param clockwise: True for a clockwise sweep.\n"
        ":returns: True when it does.");
    m.def<normalize_angle>("normalize_angle(angle)\n--\n\n"
        "Bring an angle into [0, 2*pi).\n\n"
        ":param angle: Angle in radians.\n"
        ":returns: The angle in radians.");
    m.def<normalize_angle_signed>("normalize_angle_signed(angle)\n--\n\n"
        "Bring an angle into [-pi, pi) (pi maps to -pi).\n\n"
        ":param angle: Angle in radians.\n"
        ":returns: The angle in radians.");
    // Both the default shown here and the handler's fallback have to change together.
    m.def<linearize_arc>("linearize_arc(arc_cmd, start_point, resolution=0.1)\n--\n\n"
        "Split an arc command into line segments.\n\n"
        ":param arc_cmd: An Arc command.\n"
        ":param start_point: The arc's start point ``(x, y, z)``.\n"
        ":param resolution: Largest segment length in mm.\n"
        ":returns: A list of ``((x, y, z), (x, y, z))`` segments.");
    // Takes a relative centre, where the bounds, midpoint and angle functions take an absolute
    // one; passing the wrong kind raises no error but measures another arc.
    m.def<get_arc_length>("get_arc_length(start_pos, end_pos, center_offset, clockwise)\n--\n\n"
        "Length of a planar arc (a start equal to the end is a full circle).\n\n"
        ":param start_pos: Arc start ``(x, y)``.\n"
        ":param end_pos: Arc end ``(x, y)``.\n"
        ":param center_offset: Centre minus start, ``(i, j)``.\n"
        ":param clockwise: True for a clockwise arc.\n"
        ":returns: The length in mm (0.0 for a radius below 1e-9).");
    m.def<get_arc_sweep>("get_arc_sweep(start_angle, end_angle, clockwise)\n--\n\n"
        "Signed sweep from start_angle to end_angle in the arc's direction; equal angles are a full turn.\n\n"
        ":param start_angle: Start angle in radians.\n"
        ":param end_angle: End angle in radians.\n"
        ":param clockwise: True for a clockwise arc.\n"
        ":returns: The sweep in radians (negative clockwise).");
    m.def<get_polyline_turn_sign>("get_polyline_turn_sign(polyline)\n--\n\n"
        "Turn direction of a polyline at its middle vertex.\n\n"
        ":param polyline: List of ``(x, y)`` points.\n"
        ":returns: -1.0 for a clockwise turn, else 1.0 (1.0 below 3 points).");
}

}  // namespace kelvane::python::geo::shape
