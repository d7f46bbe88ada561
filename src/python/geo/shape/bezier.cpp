// kelvane.geo.shape.bezier
#include "geo/shape/bezier.hpp"

#include <algorithm>
#include <cmath>

#include "python/bind/bind.hpp"
#include "python/bind/segments.hpp"
#include "python/geo/records.hpp"

namespace kelvane::python::geo::shape {
namespace {

// A tuple of exactly four plain pairs: the points of one cubic.
struct CubicPairs {};
// A Python list (or subclass), borrowed.
struct ListArg {};

}  // namespace
}  // namespace kelvane::python::geo::shape

namespace kelvane::python::bind {
// Lets a handler write get<CubicPairs>. The specialization has to sit in the toolkit's namespace
// and come before the first handler that uses it, which is why the file leaves its own namespace
// here and reopens it below.
template <>
struct Converter<geo::shape::CubicPairs> {
    using value_type = ::kelvane::geo::shape::bezier::Cubic2;
    // Meant for a curve passed as one argument; curve() below serves the functions that take the
    // four points separately.
    static value_type convert(PyObject* o) {
        // Must come first: PyTuple_GET_ITEM checks neither the type nor the index.
        check_tuple_length(o, 4);
        value_type out;
        // The items are borrowed from the tuple, so there is nothing to release. Each goes through
        // the ordinary point converter, which also takes three coordinates and drops the z.
        for (Py_ssize_t i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = Converter<PyPoint2D>::convert(PyTuple_GET_ITEM(o, i));
        return out;
    }
};
// Hands back the caller's object itself instead of a converted copy, so that a handler can change
// the list in place.
template <>
struct Converter<geo::shape::ListArg> {
    using value_type = PyObject*;
    static PyObject* convert(PyObject* o) {
        // Subclasses of list pass as well, so a user of the pointer cannot assume that the plain
        // list functions respect an overridden method. A tuple is refused.
        if (!PyList_Check(o)) raise_not_instance(o, "list");
        return o;
    }
};
}  // namespace kelvane::python::bind

namespace kelvane::python::geo::shape {
namespace {

namespace bezier_core = ::kelvane::geo::shape::bezier;
using bind::PyPoint2D;  // a point: any 2- or 3-sequence (z dropped)
using ::kelvane::geo::Point2;
using ::kelvane::geo::Point3;
using bind::PyPoint3D;

// The four curve points in argument slots 0..3.
template <class P>
std::array<typename bind::Converter<P>::value_type, 4> curve(const bind::Call& a) {
    // A braced list is evaluated left to right, so the first bad point is the one reported. P
    // selects the dimension: PyPoint2D drops z, PyPoint3D keeps it. Further arguments of the curve
    // functions therefore start at slot 4.
    return {a.template get<P>(0), a.template get<P>(1), a.template get<P>(2), a.template get<P>(3)};
}

bind::Out get_bezier_point_at(const bind::Call& a) {
    const auto c = curve<PyPoint2D>(a);
    return bezier_core::get_bezier_point_at(c[0], c[1], c[2], c[3], a.get<double>(4));
}

// Both halves are four-point curves that share the split point. For controls at x = 0, 2, 4, 6 and
// t = 0.5 the halves have x = 0, 1, 2, 3 and 3, 4, 5, 6.
bind::Out split_bezier(const bind::Call& a) {
    const auto c = curve<PyPoint2D>(a);
    const auto halves = bezier_core::split_bezier(c[0], c[1], c[2], c[3], a.get<double>(4));
    return bind::tuple_of(bind::to_py(halves.first), bind::to_py(halves.second));
}

bind::Out get_bezier_bounds(const bind::Call& a) {
    const auto c = curve<PyPoint2D>(a);
    return bezier_core::get_bezier_bounds(c[0], c[1], c[2], c[3]);
}

// The core writes its parameters into ts and takes the rectangle ahead of the points, although
// Python passes it last.
bind::Out get_bezier_rect_intersections(const bind::Call& a) {
    const auto c = curve<PyPoint2D>(a);
    std::vector<double> ts;
    bezier_core::get_bezier_rect_intersections(a.get<bind::RectArg>(4), c[0], c[1], c[2], c[3], ts);
    return ts;
}

// Here the core takes the rectangle after the points, the reverse of
// get_bezier_rect_intersections.
bind::Out clip_bezier_with_rect(const bind::Call& a) {
    const auto c = curve<PyPoint2D>(a);
    return bezier_core::clip_bezier_with_rect(c[0], c[1], c[2], c[3], a.get<bind::RectArg>(4));
}

bind::Out convert_cubic_bezier_to_quadratic(const bind::Call& a) {
    const auto c = curve<PyPoint2D>(a);
    return bezier_core::convert_cubic_bezier_to_quadratic(c[0], c[1], c[2], c[3]);
}

// The limit is a squared distance: for 0.1 mm the caller passes 0.01.
bind::Out is_bezier_flat(const bind::Call& a) {
    const auto c = curve<PyPoint2D>(a);
    return bezier_core::is_bezier_flat(c[0], c[1], c[2], c[3], a.get<double>(4));
}

// The curve is converted before the polygons, in Python order, while the core takes the polygons
// first.
bind::Out is_bezier_inside_polygons(const bind::Call& a) {
    const auto c = curve<PyPoint2D>(a);
    const auto polys = a.get<bind::PolygonsArg>(4);
    return bezier_core::is_bezier_inside_polygons(polys, c[0], c[1], c[2], c[3]);
}

// Works on points with z, and the number of pieces is the caller's choice instead of following
// from a tolerance.
bind::Out linearize_bezier(const bind::Call& a) {
    const auto c = curve<PyPoint3D>(a);
    const auto n = a.get<std::uint64_t>(4);
    // Checked before any work starts, as the output grows with one segment per step. The message
    // spells the limit out, so it has to be edited along with the constant.
    if (n > bezier_core::k_max_linearize_steps) bind::raise(PyExc_ValueError, "num_steps must be at most 1000000");
    std::vector<::kelvane::geo::Segment3> segments;
    bezier_core::linearize_bezier(c[0], c[1], c[2], c[3], n, segments);
    return bind::segment_list(segments);
}

bind::Out linearize_bezier_adaptive(const bind::Call& a) {
    const auto c = curve<PyPoint2D>(a);
    // A squared distance, as in is_bezier_flat.
    const double tol_sq = a.get<double>(4);
    // Each further level can double the number of pieces, so the default of 20 allows up to
    // 1,048,576 and a depth of 24 up to 16,777,216; hence the upper limit below. The default is
    // repeated in the signature text in fill_bezier.
    const auto depth = a.get<std::uint64_t>(5, std::uint64_t{20});
    // A NaN or negative tolerance is never met: every piece halves down to the depth limit, which is bounded.
    if (depth > bezier_core::k_max_adaptive_depth) bind::raise(PyExc_ValueError, "max_subdivisions must be at most 24");
    std::vector<Point2> out;
    bezier_core::linearize_bezier_adaptive(c[0], c[1], c[2], c[3], tol_sq, depth, out);
    return out;
}

// The tolerance here is a plain distance in mm, not a square as in linearize_bezier_adaptive and
// flatten_bezier. The result keeps z.
bind::Out linearize_bezier_segment(const bind::Call& a) {
    const auto c = curve<PyPoint3D>(a);
    const double tol = a.get<double>(4, 0.1);
    std::vector<Point3> out;
    bezier_core::linearize_bezier_segment(c[0], c[1], c[2], c[3], tol, out);
    return out;
}

// Flattens into a local vector first and then extends the caller's list, so an error while reading
// the arguments or flattening leaves that list untouched. An append that fails midway leaves the
// points added before it.
bind::Out flatten_bezier(const bind::Call& a) {
    const auto c = curve<PyPoint3D>(a);
    // Squared, like the other flatness limits. The depth that follows is capped while it is still
    // a 64-bit number: narrowed first to a 32-bit unsigned, 2^32 would turn into 0 and mean the
    // opposite of a huge depth.
    const double tol = a.get<double>(4);
    // Any starting depth above the halving limit behaves alike: the end point alone.
    const auto depth = static_cast<unsigned>(std::min<std::uint64_t>(a.get<std::uint64_t>(5), bezier_core::k_flatten_max_depth + 1));
    // Borrowed from the call's arguments, so it is not released here. It is read before the curve
    // is flattened, which makes a wrong type fail early.
    PyObject* pts = a.get<ListArg>(6);
    std::vector<Point3> out;
    bezier_core::flatten_bezier(c[0], c[1], c[2], c[3], depth, out, tol);
    // Decided once, before the loop. A subclass may override append, and PyList_Append would
    // bypass that override.
    const bool exact = PyList_CheckExact(pts);
    for (const Point3& p : out) {
        bind::Ref item = bind::to_py(p);
        if (exact) {
            // PyList_Append takes a reference of its own, so `item` still releases the one it
            // holds at the end of the pass.
            bind::check_status(PyList_Append(pts, item.get()));
        } else {
            bind::Ref name = bind::own(PyUnicode_FromString("append"));
            // The call returns a new reference, normally to None; own takes it over and the
            // temporary drops it at once.
            bind::own(PyObject_CallMethodOneArg(pts, name.get(), item.get()));
        }
    }
    return bind::none();
}

bind::Out get_bezier_flatness_sq(const bind::Call& a) {
    const auto c = curve<PyPoint3D>(a);
    return bezier_core::get_bezier_flatness_sq(c[0], c[1], c[2], c[3]);
}

// The division uses norm_sq exactly as passed. For pt (0, 3, 0), the origin and v = (2, 0, 0), the
// cross product is (0, 0, -6), and 36 / 4 = 9 is the square of the distance 3, provided the caller
// passes 4.
bind::Out get_perpendicular_dist_sq(const bind::Call& a) {
    const Point3 pt = a.get<PyPoint3D>(0), origin = a.get<PyPoint3D>(1);
    const double vx = a.get<double>(2), vy = a.get<double>(3);
    // Leaving out vz keeps the direction in the XY plane. Leaving out norm_sq does not make the
    // function compute it: the divisor stays 0 and the result is infinite.
    const double vz = a.get<double>(4, 0.0), norm_sq = a.get<double>(5, 0.0);
    return bezier_core::get_perpendicular_dist_sq(pt, origin, {vx, vy, vz}, norm_sq);
}

// Measures the XY projection: z is dropped when the points are read, so a curve that climbs in z
// comes out shorter than it is in space.
bind::Out get_bezier_length(const bind::Call& a) {
    const auto c = curve<PyPoint2D>(a);
    return bezier_core::get_bezier_length(c[0], c[1], c[2], c[3]);
}

// The fit is optional, and too few points give None instead of an exception, so Python callers
// have to test the result before unpacking it.
bind::Out fit_cubic_bezier(const bind::Call& a) {
    const auto fit = bezier_core::fit_cubic_bezier(a.get<bind::Seq<PyPoint2D>>(0));
    if (!fit) return bind::none();
    return bind::to_py(*fit);
}

// The curve arrives as one tuple in slot 1, so CubicPairs reads it instead of curve(). A hit
// becomes (center, tangent, t) through the record's to_py overload.
bind::Out nearest_tangent_circle_on_bezier(const bind::Call& a) {
    const Point2 p = a.get<PyPoint2D>(0);
    const auto cubic = a.get<CubicPairs>(1);
    return bezier_core::nearest_tangent_circle_on_bezier(p, cubic, a.get<double>(2));
}

// The points are read with z and then cut down to XY by xy(), so depth has no influence on which
// point counts as closest.
bind::Out get_bezier_closest_point(const bind::Call& a) {
    const auto c = curve<PyPoint3D>(a);
    const double x = a.get<double>(4), y = a.get<double>(5);
    return bezier_core::get_bezier_closest_point(c[0].xy(), c[1].xy(), c[2].xy(), c[3].xy(), x, y);
}

}  // namespace

// Publishes the handlers above under their Python names. The signature at the head of each text
// has to keep the handler's slot order: the curve in 0 to 3 and the extra arguments from 4 on,
// except where a function takes its curve as a tuple or works on other points.
void fill_bezier(bind::Module& m) {
    m.def<get_bezier_point_at>("get_bezier_point_at(p0, p1, p2, p3, t)\n--\n\n"
        "The point B(t) of a cubic Bézier in XY.\n\n"
        ":param p0: Start point ``(x, y)``.\n"
        ":param p1: First control point.\n"
        ":param p2: Second control point.\n"
        ":param p3: End point.\n"
        ":param t: Curve parameter in [0, 1].\n"
        ":returns: An ``(x, y)`` tuple.");
    m.def<split_bezier>("split_bezier(p0, p1, p2, p3, t)\n--\n\n"
        "Split a cubic Bézier at t (de Casteljau, in XY).\n\n"
        ":param p0: Start point ``(x, y)``.\n"
        ":param p1: First control point.\n"
        ":param p2: Second control point.\n"
        ":param p3: End point.\n"
        ":param t: Split parameter (not clamped).\n"
        ":returns: Two four-point tuples.");
    m.def<get_bezier_bounds>("get_bezier_bounds(p0, p1, p2, p3)\n--\n\n"
        "Tight bounding box of a cubic Bézier (its extremes).\n\n"
        ":param p0: Start point ``(x, y)``.\n"
        ":param p1: First control point.\n"
        ":param p2: Second control point.\n"
        ":param p3: End point.\n"
        ":returns: ``(x_min, y_min, x_max, y_max)``.");
    m.def<get_bezier_rect_intersections>("get_bezier_rect_intersections(p0, p1, p2, p3, rect)\n--\n\n"
        "Parameters where a cubic Bézier crosses a rectangle's edges.\n\n"
        ":param p0: Start point ``(x, y)``.\n"
        ":param p1: First control point.\n"
        ":param p2: Second control point.\n"
        ":param p3: End point.\n"
        ":param rect: Rectangle ``(x_min, y_min, x_max, y_max)`` in mm.\n"
        ":returns: Ascending floats, always holding 0.0 and 1.0.");
    m.def<clip_bezier_with_rect>("clip_bezier_with_rect(p0, p1, p2, p3, rect)\n--\n\n"
        "The pieces of a cubic Bézier inside a rectangle, in curve order.\n\n"
        ":param p0: Start point ``(x, y)``.\n"
        ":param p1: First control point.\n"
        ":param p2: Second control point.\n"
        ":param p3: End point.\n"
        ":param rect: Rectangle ``(x_min, y_min, x_max, y_max)`` in mm.\n"
        ":returns: A list of four-point tuples (empty when the curve is wholly outside).");
    m.def<convert_cubic_bezier_to_quadratic>("convert_cubic_bezier_to_quadratic(p0, p1, p2, p3)\n--\n\n"
        "The quadratic Bézier matching a cubic's end tangents.\n\n"
        ":param p0: Start point ``(x, y)``.\n"
        ":param p1: First control point.\n"
        ":param p2: Second control point.\n"
        ":param p3: End point.\n"
        ":returns: ``(p0, q, p3)`` as ``(x, y)`` tuples.");
    m.def<is_bezier_flat>("is_bezier_flat(p0, p1, p2, p3, tolerance_sq)\n--\n\n"
        "Whether a cubic Bézier's controls lie within a tolerance of its chord.\n\n"
        ":param p0: Start point ``(x, y)``.\n"
        ":param p1: First control point.\n"
        ":param p2: Second control point.\n"
        ":param p3: End point.\n"
        ":param tolerance_sq: Squared tolerance in mm².\n"
        ":returns: True when flat.");
    m.def<is_bezier_inside_polygons>("is_bezier_inside_polygons(p0, p1, p2, p3, polygons)\n--\n\n"
        "Whether a cubic Bézier lies inside a polygon set.\n\n"
        ":param p0: Start point ``(x, y)``.\n"
        ":param p1: First control point.\n"
        ":param p2: Second control point.\n"
        ":param p3: End point.\n"
        ":param polygons: List of polygons, each a list of ``(x, y)`` points in mm.\n"
        ":returns: True when it does.");
    m.def<linearize_bezier>("linearize_bezier(p0, p1, p2, p3, num_steps)\n--\n\n"
        "Split a 3D cubic Bézier into num_steps segments of even parameter.\n\n"
        ":param p0: Start point ``(x, y, z)``.\n"
        ":param p1: First control point.\n"
        ":param p2: Second control point.\n"
        ":param p3: End point.\n"
        ":param num_steps: Number of segments.\n"
        ":returns: A list of ``((x, y, z), (x, y, z))`` segments.");
    // max_subdivisions=20 mirrors the handler's fallback; a change to one needs the other.
    m.def<linearize_bezier_adaptive>("linearize_bezier_adaptive(p0, p1, p2, p3, tolerance_sq, max_subdivisions=20)\n--\n\n"
        "Flatten a planar cubic Bézier by halving until each piece is flat.\n\n"
        ":param p0: Start point ``(x, y)``.\n"
        ":param p1: First control point.\n"
        ":param p2: Second control point.\n"
        ":param p3: End point.\n"
        ":param tolerance_sq: Squared flatness tolerance in mm².\n"
        ":param max_subdivisions: Largest halving depth.\n"
        ":returns: A list of ``(x, y)`` points, p0 first.");
    // The default 0.1 is likewise written twice, here and in the handler.
    m.def<linearize_bezier_segment>("linearize_bezier_segment(p0, p1, p2, p3, tolerance=0.1)\n--\n\n"
        "Flatten a 3D cubic Bézier within a chord tolerance.\n\n"
        ":param p0: Start point ``(x, y, z)``.\n"
        ":param p1: First control point.\n"
        ":param p2: Second control point.\n"
        ":param p3: End point.\n"
        ":param tolerance: Chord tolerance in mm.\n"
        ":returns: A list of ``(x, y, z)`` points.");
    // Tolerance is slot 4 and depth slot 5, while the core takes the depth before the output and
    // the tolerance last. Keep the two orders apart when editing either side.
    m.def<flatten_bezier>("flatten_bezier(p0, p1, p2, p3, tolerance, max_subdivisions, pts)\n--\n\n"
        "Flatten a 3D cubic Bézier by recursive halving and append the end point of each flat piece to ``pts``.\n\n"
        ":param p0: Start point ``(x, y, z)``.\n"
        ":param p1: First control point.\n"
        ":param p2: Second control point.\n"
        ":param p3: End point.\n"
        ":param tolerance: Squared flatness tolerance in mm².\n"
        ":param max_subdivisions: Largest halving depth.\n"
        ":param pts: A list the ``(x, y, z)`` points are appended to.\n"
        ":returns: None.");
    m.def<get_bezier_flatness_sq>("get_bezier_flatness_sq(a, b, c, d)\n--\n\n"
        "Squared flatness measure of a 3D cubic Bézier (how far its controls stray from the chord).\n\n"
        ":param a: Start point ``(x, y, z)``.\n"
        ":param b: First control point.\n"
        ":param c: Second control point.\n"
        ":param d: End point.\n"
        ":returns: The measure in mm².");
    // vz and norm_sq are optional in the handler too, with the same values of 0.0.
    m.def<get_perpendicular_dist_sq>("get_perpendicular_dist_sq(pt, origin, vx, vy, vz=0.0, norm_sq=0.0)\n--\n\n"
        "Squared distance from pt to the line through origin along v, as |(pt - origin) x v|² / norm_sq; the caller passes |v|² as norm_sq.\n\n"
        ":param pt: Point ``(x, y, z)``.\n"
        ":param origin: A point of the line.\n"
        ":param vx: Line direction x.\n"
        ":param vy: Line direction y.\n"
        ":param vz: Line direction z.\n"
        ":param norm_sq: Squared length of the direction.\n"
        ":returns: The squared distance (inf for norm_sq 0).");
    m.def<get_bezier_length>("get_bezier_length(p0, c1, c2, p1)\n--\n\n"
        "Length of a planar cubic Bézier, summed over chords about 0.1 mm long.\n\n"
        ":param p0: Start point ``(x, y)``.\n"
        ":param c1: First control point.\n"
        ":param c2: Second control point.\n"
        ":param p1: End point.\n"
        ":returns: The length in mm.");
    m.def<fit_cubic_bezier>("fit_cubic_bezier(points)\n--\n\n"
        "Least-squares cubic Bézier through points with fixed ends (chord-length parameters).\n\n"
        ":param points: Points as ``(x, y)`` tuples.\n"
        ":returns: ``(p0, c1, c2, p3)``, or None below 2 points.");
    // The curve must be a real tuple of length four; a list of four points is refused by the
    // length check.
    m.def<nearest_tangent_circle_on_bezier>("nearest_tangent_circle_on_bezier(point, bezier, radius)\n--\n\n"
        "A circle of the given radius that touches the curve and passes as nearly as possible through a point (201 samples).\n\n"
        ":param point: Point ``(x, y)`` the circle should pass through.\n"
        ":param bezier: The curve as a tuple of four ``(x, y)`` pairs.\n"
        ":param radius: Circle radius in mm.\n"
        ":returns: ``((cx, cy), (tx, ty), t)``, or None when no sample comes within 0.3 radius.");
    m.def<get_bezier_closest_point>("get_bezier_closest_point(start, control1, control2, end, x, y)\n--\n\n"
        "Closest point of a cubic Bézier to a query point in XY.\n\n"
        ":param start: Start point (z ignored).\n"
        ":param control1: First control point.\n"
        ":param control2: Second control point.\n"
        ":param end: End point.\n"
        ":param x: x in mm.\n"
        ":param y: y in mm.\n"
        ":returns: ``(t, (x, y), distance_squared)``.");
}

}  // namespace kelvane::python::geo::shape
