// kelvane.geo.shape.polygon3d
#include "geo/shape/polygon3d/polygon3d.hpp"
#include "geo/shape/polygon3d/polyline3d.hpp"
#include "geo/shape/polygon3d/walk.hpp"

#include "python/bind/bind.hpp"
#include "python/bind/point3_list.hpp"
#include "python/geo/records.hpp"

namespace kelvane::python::geo::shape {
namespace {

namespace polygon3d_core = ::kelvane::geo::shape::polygon3d;
// Lenient point lists name the argument in their TypeErrors; the strict polygon readers do not.
using Points3 = bind::Point3List;
using Strict = bind::Unnamed<bind::StrictPolygon3>;
using StrictList = bind::Unnamed<bind::StrictPolygons3>;
using bind::PyPoint3D;

// Turns the result of the two walk functions into a Python value. A WalkError becomes a ValueError
// that carries the core's message for it. raise has to leave this function by an exception,
// because *r on an expected that holds an error is undefined behaviour.
bind::Out walked(std::expected<::kelvane::geo::Point3, polygon3d_core::WalkError>&& r) {
    if (!r) bind::raise(PyExc_ValueError, polygon3d_core::message(r.error()));
    return *r;
}

// With one argument there is no settle call, as no later conversion comes between reading the
// points and handing them to the core. The perimeter, area, bounds, centroid, edges, hull and end
// tangent wrappers follow the same pattern.
bind::Out deduplicate_polyline_3d(const bind::Call& a) { return polygon3d_core::deduplicate_polyline_3d(a.get<Points3>(0)); }

// Shows the pattern for a lenient point list followed by numbers: read the points, convert the
// rest, settle, then call the core. A new argument has to be read above the settle line.
bind::Out fillet_polyline_3d(const bind::Call& a) {
    auto polyline = a.get<Points3>(0);
    const double radius = a.get<double>(1);
    // Converting the radius may run Python code, such as a __float__ method, which could alter the
    // caller's list after the points were read. settle therefore comes after the last conversion
    // and before the core uses the points.
    polyline.settle();
    return polygon3d_core::fillet_polyline_3d(polyline, radius);
}

bind::Out get_polygons_closest_point_3d(const bind::Call& a) {
    // The coordinates are converted before the polygon list on the next line, so Python code they
    // run is over before the list is read. The braces fix the order as x, y, z, so with several
    // bad coordinates the first one is reported.
    const auto [x, y, z] = std::tuple{a.get<double>(1), a.get<double>(2), a.get<double>(3)};
    return polygon3d_core::get_polygons_closest_point_3d(a.get<StrictList>(0), {x, y, z});
}

bind::Out get_polygons_union_3d(const bind::Call& a) { return polygon3d_core::get_polygons_union_3d(a.get<StrictList>(0)); }

// Takes the same steps as walk_along_polyline_3d; the core function called makes the difference
// between a closed and an open path. Both pass the result through walked, so their errors reach
// Python in the same way.
bind::Out walk_along_polygon_3d(const bind::Call& a) {
    // get_all converts by position, so the type list has to keep the order of the Python
    // signature: polygon, start, forward, distance.
    auto [polygon, start, forward, distance] = a.get_all<Points3, PyPoint3D, bool, double>();
    // The start point and the distance hold numbers whose conversion may run Python code, so the
    // points are settled only when all four values are in hand.
    polygon.settle();
    return walked(polygon3d_core::walk_along_polygon_3d(polygon, start, forward, distance));
}

// The path is open here, so its ends stop the walk. On a line from (0, 0, 0) to (10, 0, 0), going
// 15 mm forward from the first point ends at (10, 0, 0).
bind::Out walk_along_polyline_3d(const bind::Call& a) {
    auto [polyline, start, forward, distance] = a.get_all<Points3, PyPoint3D, bool, double>();
    polyline.settle();
    return walked(polygon3d_core::walk_along_polyline_3d(polyline, start, forward, distance));
}

bind::Out get_polygons_intersection_3d(const bind::Call& a) {
    // Both polygons are converted before the core runs, so a bad second polygon raises before any
    // boolean work is done.
    const auto [subject, clip] = a.get_all<Strict, Strict>();
    return polygon3d_core::get_polygons_intersection_3d(subject, clip);
}

// Argument order decides the result: the second polygon is cut out of the first. Taking a 1 by 1
// square out of a 2 by 2 square around it leaves an area of 3, while the swapped call leaves
// nothing. Both have the same type, so the compiler would not notice a swap.
bind::Out get_polygons_difference_3d(const bind::Call& a) {
    const auto [subject, clip] = a.get_all<Strict, Strict>();
    return polygon3d_core::get_polygons_difference_3d(subject, clip);
}

// Each side is a list of polygons, so a caller with a single polygon has to wrap it in a list or
// use get_polygons_intersection_3d.
bind::Out get_polygons_group_intersection_3d(const bind::Call& a) {
    const auto [subject, clip] = a.get_all<StrictList, StrictList>();
    return polygon3d_core::get_polygons_group_intersection_3d(subject, clip);
}

bind::Out get_polygons_group_difference_3d(const bind::Call& a) {
    // One get_all reads both lists, so the core gets two complete groups or is not called at all.
    const auto [subject, clip] = a.get_all<StrictList, StrictList>();
    return polygon3d_core::get_polygons_group_difference_3d(subject, clip);
}

bind::Out offset_polygon_3d(const bind::Call& a) {
    // The number is read first and the strict polygon last, inside the core call. Nothing is
    // converted after the polygon, so it needs no settle step. It also means that a bad offset is
    // reported before a bad polygon.
    const double offset = a.get<double>(1);
    return polygon3d_core::offset_polygon_3d(a.get<Strict>(0), offset);
}

bind::Out offset_polyline_3d(const bind::Call& a) {
    auto polyline = a.get<Points3>(0);
    const double distance = a.get<double>(1);
    // The fallback repeats closed=False from the signature text in fill_polygon3d; change the two
    // together.
    const bool closed = a.get<bool>(2, false);
    // Reading the flag runs no Python code, but reading the distance may, so the settle step is
    // still needed.
    polyline.settle();
    return polygon3d_core::offset_polyline_3d(polyline, distance, closed);
}

bind::Out get_polygon_perimeter_3d(const bind::Call& a) { return polygon3d_core::get_polygon_perimeter_3d(a.get<Points3>(0)); }
bind::Out get_polygon_area_3d(const bind::Call& a) { return polygon3d_core::get_polygon_area_3d(a.get<Points3>(0)); }
// The sign gives the direction of travel seen from above. The ring (0, 0), (2, 0), (2, 1), (0, 1)
// has area 2, and the same ring in reverse order has -2, while get_polygon_area_3d gives 2 for
// both. The z values play no part.
bind::Out get_polygon_signed_area_3d(const bind::Call& a) {
    return polygon3d_core::get_polygon_signed_area_3d(a.get<Points3>(0));
}
bind::Out get_polygon_bounds_3d(const bind::Call& a) { return polygon3d_core::get_polygon_bounds_3d(a.get<Points3>(0)); }
// Reads its list with the strict reader, while get_polygon_bounds_3d uses the lenient one, so the
// two may differ in the point forms they accept and in the wording of their TypeErrors.
bind::Out get_polygon_group_bounds_3d(const bind::Call& a) {
    return polygon3d_core::get_polygon_group_bounds_3d(a.get<StrictList>(0));
}
bind::Out get_polygon_centroid_3d(const bind::Call& a) { return polygon3d_core::get_polygon_centroid_3d(a.get<Points3>(0)); }
// The edge from the last point back to the first is part of the result, so a triangle gives three
// pairs and the caller must not repeat the first point to close it.
bind::Out get_polygon_edges_3d(const bind::Call& a) { return polygon3d_core::get_polygon_edges_3d(a.get<Points3>(0)); }
bind::Out get_polygon_convex_hull_3d(const bind::Call& a) {
    return polygon3d_core::get_polygon_convex_hull_3d(a.get<Points3>(0));
}
bind::Out get_polyline_end_tangent_3d(const bind::Call& a) {
    return polygon3d_core::get_polyline_end_tangent_3d(a.get<Points3>(0));
}

bind::Out translate_polygon_3d(const bind::Call& a) {
    auto [polygon, dx, dy] = a.get_all<Points3, double, double>();
    // dz may be left out, so it is read by its index with a default and not through get_all.
    // translate_polygon_3d(p, 1, 2) moves the polygon by (1, 2, 0).
    const double dz = a.get<double>(3, 0.0);
    // Placed after dz and not directly after get_all, because dz is a number too and its
    // conversion could still run Python code.
    polygon.settle();
    return polygon3d_core::translate_polygon_3d(polygon, dx, dy, dz);
}

bind::Out translate_polygons_3d(const bind::Call& a) {
    // The three initialisers run from left to right, and all of them before the polygon list is
    // read on the next line. This order takes the place of a settle step for the strict list.
    const double dx = a.get<double>(1), dy = a.get<double>(2), dz = a.get<double>(3, 0.0);
    return polygon3d_core::translate_polygons_3d(a.get<StrictList>(0), dx, dy, dz);
}

bind::Out scale_polygon_3d(const bind::Call& a) {
    auto [polygon, scale] = a.get_all<Points3, double>();
    // A factor that is absent falls back to the x factor. value_or tests for presence and not for
    // zero, so an explicit 0.0 is kept. With scale 2, scale_y None and scale_z 3 the factors are
    // (2, 2, 3).
    const double sy = a.get_optional<double>(2).value_or(scale);
    const double sz = a.get_optional<double>(3).value_or(scale);
    polygon.settle();
    return polygon3d_core::scale_polygon_3d(polygon, scale, sy, sz);
}

bind::Out flip_polygon_3d(const bind::Call& a) {
    auto polygon = a.get<Points3>(0);
    // These arguments are all flags, which is why this wrapper can do without the settle step of
    // rotate_polygon_3d. A number added here would make that step necessary.
    const bool h = a.get<bool>(1, false), v = a.get<bool>(2, false), z = a.get<bool>(3, false);
    return polygon3d_core::flip_polygon_3d(polygon, h, v, z);  // flags run no Python code
}

bind::Out flip_polygons_3d(const bind::Call& a) {
    // Each flag turns the sign of one coordinate and they combine freely: with flip_h and flip_z
    // the point (1, 2, 3) becomes (-1, 2, -3). Without flags the points keep their values.
    const bool h = a.get<bool>(1, false), v = a.get<bool>(2, false), z = a.get<bool>(3, false);
    return polygon3d_core::flip_polygons_3d(a.get<StrictList>(0), h, v, z);
}

bind::Out rotate_polygon_3d(const bind::Call& a) {
    auto polygon = a.get<Points3>(0);
    const double angle = a.get<double>(1);
    polygon.settle();
    // The angle is passed on in degrees as it was read, with no change to radians here. Turning
    // (1, 0, 5) by 90 gives (0, 1, 5) up to rounding; z stays as it is.
    return polygon3d_core::rotate_polygon_3d(polygon, angle);
}

bind::Out rotate_polygons_3d(const bind::Call& a) {
    // Read before the list for the same reason as in offset_polygon_3d: the strict polygons are
    // the last thing converted before the core call.
    const double angle = a.get<double>(1);
    return polygon3d_core::rotate_polygons_3d(a.get<StrictList>(0), angle);
}

bind::Out resample_polyline_3d(const bind::Call& a) {
    // is_closed has no default here, unlike closed in offset_polyline_3d, so the caller passes all
    // three arguments.
    auto [points, max_segment_length, is_closed] = a.get_all<Points3, double, bool>();
    points.settle();
    // The negated comparison refuses NaN together with zero and negative values: NaN > 0.0 is
    // false, whereas a test for max_segment_length <= 0.0 would let NaN through. Infinity passes.
    if (!(max_segment_length > 0.0)) bind::raise(PyExc_ValueError, "max_segment_length must be positive");
    std::vector<::kelvane::geo::Point3> out;
    // The core takes the flag before the length, the reverse of the Python signature. bool and
    // double convert to each other, so a swapped pair would still compile. The points go into the
    // local vector first and become Python objects in the return line.
    polygon3d_core::resample_polyline_3d(points, is_closed, out, max_segment_length);
    return bind::to_py(out);
}

}  // namespace

// Each def names its wrapper as a template argument and gives a text that opens in CPython's
// signature form: name and parameters, then a line with two dashes. The order of the parameters
// there has to match the indexes the wrapper reads, because the wrappers know their arguments by
// position and hold no names.
void fill_polygon3d(bind::Module& m) {
    m.def<deduplicate_polyline_3d>("deduplicate_polyline_3d(polyline)\n--\n\n"
        "Drop consecutive repeated points of a 3D polyline.\n\n"
        ":param polyline: Polyline as a list of ``(x, y, z)`` points in mm.\n"
        ":returns: The polyline as a list of ``(x, y, z)`` tuples.");
    m.def<fillet_polyline_3d>("fillet_polyline_3d(polyline, radius)\n--\n\n"
        "Round the inner corners of a 3D polyline with arcs of the given radius (as point runs).\n\n"
        ":param polyline: Polyline as a list of ``(x, y, z)`` points in mm.\n"
        ":param radius: Fillet radius in mm.\n"
        ":returns: The filleted polyline.");
    m.def<get_polygons_closest_point_3d>("get_polygons_closest_point_3d(polygons, x, y, z)\n--\n\n"
        "Closest boundary point among 3D polygons to a query point.\n\n"
        ":param polygons: List of polygons of ``(x, y, z)`` points in mm.\n"
        ":param x: x in mm.\n"
        ":param y: y in mm.\n"
        ":param z: z in mm.\n"
        ":returns: The closest-point record, or None when no polygon has an edge.");
    m.def<get_polygons_union_3d>("get_polygons_union_3d(polygons)\n--\n\n"
        "Boolean union of 3D polygons, computed in XY and lifted.\n\n"
        ":param polygons: List of polygons of ``(x, y, z)`` points in mm.\n"
        ":returns: A list of polygons.");
    m.def<walk_along_polygon_3d>("walk_along_polygon_3d(polygon, start, forward, distance)\n--\n\n"
        "The point a given distance along a closed 3D polygon's boundary from a start point, wrapping around.\n\n"
        ":param polygon: Polygon as a list of ``(x, y, z)`` points in mm.\n"
        ":param start: Start point ``(x, y, z)`` (a tuple of three numbers).\n"
        ":param forward: Walk in storage order (False: backward).\n"
        ":param distance: Distance in mm.\n"
        ":returns: An ``(x, y, z)`` tuple.");
    m.def<walk_along_polyline_3d>("walk_along_polyline_3d(polyline, start, forward, distance)\n--\n\n"
        "The point a given distance along an open 3D polyline from a start point (clamped at its ends).\n\n"
        ":param polyline: Polyline as a list of ``(x, y, z)`` points in mm.\n"
        ":param start: Start point ``(x, y, z)`` (a tuple of three numbers).\n"
        ":param forward: Walk in storage order (False: backward).\n"
        ":param distance: Distance in mm.\n"
        ":returns: An ``(x, y, z)`` tuple.");
    m.def<get_polygons_intersection_3d>("get_polygons_intersection_3d(poly1, poly2)\n--\n\n"
        "Boolean intersection of two 3D polygons, computed in XY and lifted.\n\n"
        ":param poly1: First polygon of ``(x, y, z)`` points.\n"
        ":param poly2: Second polygon.\n"
        ":returns: A list of polygons.");
    // poly1 and poly2 in this text are subject and clip in the wrapper, in that order.
    m.def<get_polygons_difference_3d>("get_polygons_difference_3d(poly1, poly2)\n--\n\n"
        "Boolean difference of two 3D polygons, computed in XY and lifted to the result height.\n\n"
        ":param poly1: Subject polygon of ``(x, y, z)`` points.\n"
        ":param poly2: Polygon to subtract.\n"
        ":returns: A list of polygons.");
    m.def<get_polygons_group_intersection_3d>("get_polygons_group_intersection_3d(subject, clip)\n--\n\n"
        "Boolean intersection of two 3D polygon groups, computed in XY and lifted.\n\n"
        ":param subject: List of subject polygons.\n"
        ":param clip: List of clip polygons.\n"
        ":returns: A list of polygons.");
    m.def<get_polygons_group_difference_3d>("get_polygons_group_difference_3d(subject, clip)\n--\n\n"
        "Boolean difference of two 3D polygon groups, computed in XY and lifted.\n\n"
        ":param subject: List of subject polygons.\n"
        ":param clip: List of polygons to subtract.\n"
        ":returns: A list of polygons.");
    m.def<offset_polygon_3d>("offset_polygon_3d(polygon, offset)\n--\n\n"
        "Offset a 3D polygon in XY with mitred corners (outward for a positive offset), at the first vertex's z.\n\n"
        ":param polygon: Polygon as a list of ``(x, y, z)`` points in mm.\n"
        ":param offset: Offset distance in mm.\n"
        ":returns: A list of polygons (empty below 3 vertices).");
    m.def<offset_polyline_3d>("offset_polyline_3d(polyline, distance, closed=False)\n--\n\n"
        "Offset a 3D polyline sideways in XY by a signed distance (positive to the left).\n\n"
        ":param polyline: Polyline as a list of ``(x, y, z)`` points in mm.\n"
        ":param distance: Signed offset distance in mm.\n"
        ":param closed: Treat the polyline as closed.\n"
        ":returns: The offset polyline.");
    m.def<get_polygon_perimeter_3d>("get_polygon_perimeter_3d(polygon)\n--\n\n"
        "Closed 3D perimeter of a polygon.\n\n"
        ":param polygon: Polygon as a list of ``(x, y, z)`` points in mm.\n"
        ":returns: The length in mm.");
    m.def<get_polygon_area_3d>("get_polygon_area_3d(polygon)\n--\n\n"
        "Absolute area of a 3D polygon's projection on the XY plane.\n\n"
        ":param polygon: Polygon as a list of ``(x, y, z)`` points in mm.\n"
        ":returns: The area in mm².");
    m.def<get_polygon_signed_area_3d>("get_polygon_signed_area_3d(polygon)\n--\n\n"
        "Signed area of a 3D polygon's XY projection, positive counter-clockwise.\n\n"
        ":param polygon: Polygon as a list of ``(x, y, z)`` points in mm.\n"
        ":returns: The area in mm².");
    m.def<get_polygon_bounds_3d>("get_polygon_bounds_3d(polygon)\n--\n\n"
        "Bounding box of a 3D polygon.\n\n"
        ":param polygon: Polygon as a list of ``(x, y, z)`` points in mm.\n"
        ":returns: ``(x_min, y_min, z_min, x_max, y_max, z_max)``.");
    m.def<get_polygon_group_bounds_3d>("get_polygon_group_bounds_3d(polygons)\n--\n\n"
        "Bounding box of several 3D polygons together.\n\n"
        ":param polygons: List of polygons of ``(x, y, z)`` points in mm.\n"
        ":returns: ``(x_min, y_min, z_min, x_max, y_max, z_max)``.");
    m.def<get_polygon_centroid_3d>("get_polygon_centroid_3d(polygon)\n--\n\n"
        "Centroid of a 3D polygon.\n\n"
        ":param polygon: Polygon as a list of ``(x, y, z)`` points in mm.\n"
        ":returns: An ``(x, y, z)`` tuple.");
    m.def<get_polygon_edges_3d>("get_polygon_edges_3d(polygon)\n--\n\n"
        "Edges of a 3D polygon, the closing edge included.\n\n"
        ":param polygon: Polygon as a list of ``(x, y, z)`` points in mm.\n"
        ":returns: A list of ``(start, end)`` pairs of ``(x, y, z)`` tuples.");
    m.def<get_polygon_convex_hull_3d>("get_polygon_convex_hull_3d(polygon)\n--\n\n"
        "Convex hull of a 3D polygon's XY projection, lifted back to 3D.\n\n"
        ":param polygon: Polygon as a list of ``(x, y, z)`` points in mm.\n"
        ":returns: The hull as a list of ``(x, y, z)`` tuples.");
    m.def<get_polyline_end_tangent_3d>("get_polyline_end_tangent_3d(polyline)\n--\n\n"
        "Unit XY direction of a polyline's last segment ((1.0, 0.0) when it has none).\n\n"
        ":param polyline: Polyline as a list of ``(x, y, z)`` points in mm.\n"
        ":returns: A tuple of two floats.");
    m.def<translate_polygon_3d>("translate_polygon_3d(polygon, dx, dy, dz=0.0)\n--\n\n"
        "Move a 3D polygon.\n\n"
        ":param polygon: Polygon as a list of ``(x, y, z)`` points in mm.\n"
        ":param dx: Shift along x in mm.\n"
        ":param dy: Shift along y in mm.\n"
        ":param dz: Shift along z in mm.\n"
        ":returns: The moved polygon.");
    m.def<translate_polygons_3d>("translate_polygons_3d(polygons, dx, dy, dz=0.0)\n--\n\n"
        "Move 3D polygons.\n\n"
        ":param polygons: List of polygons of ``(x, y, z)`` points in mm.\n"
        ":param dx: Shift along x in mm.\n"
        ":param dy: Shift along y in mm.\n"
        ":param dz: Shift along z in mm.\n"
        ":returns: A list of moved polygons.");
    // The None defaults go with get_optional in the wrapper. They let an omitted factor follow
    // scale, which a fixed number in the signature could not express.
    m.def<scale_polygon_3d>("scale_polygon_3d(polygon, scale, scale_y=None, scale_z=None)\n--\n\n"
        "Scale a 3D polygon about the origin.\n\n"
        ":param polygon: Polygon as a list of ``(x, y, z)`` points in mm.\n"
        ":param scale: Scale factor along x (and y, z when those are None).\n"
        ":param scale_y: Scale factor along y; None means scale.\n"
        ":param scale_z: Scale factor along z; None means scale.\n"
        ":returns: The scaled polygon.");
    m.def<flip_polygon_3d>("flip_polygon_3d(polygon, flip_h=False, flip_v=False, flip_z=False)\n--\n\n"
        "Mirror a 3D polygon in the planes through the origin.\n\n"
        ":param polygon: Polygon as a list of ``(x, y, z)`` points in mm.\n"
        ":param flip_h: Mirror x -> -x.\n"
        ":param flip_v: Mirror y -> -y.\n"
        ":param flip_z: Mirror z -> -z.\n"
        ":returns: The mirrored polygon.");
    m.def<flip_polygons_3d>("flip_polygons_3d(polygons, flip_h=False, flip_v=False, flip_z=False)\n--\n\n"
        "Mirror every 3D polygon of a list in the planes through the origin.\n\n"
        ":param polygons: List of polygons of ``(x, y, z)`` points in mm.\n"
        ":param flip_h: Mirror x -> -x.\n"
        ":param flip_v: Mirror y -> -y.\n"
        ":param flip_z: Mirror z -> -z.\n"
        ":returns: A list of mirrored polygons.");
    m.def<rotate_polygon_3d>("rotate_polygon_3d(polygon, angle)\n--\n\n"
        "Rotate a 3D polygon about the z axis through the origin.\n\n"
        ":param polygon: Polygon as a list of ``(x, y, z)`` points in mm.\n"
        ":param angle: Angle in degrees, counter-clockwise.\n"
        ":returns: The rotated polygon.");
    m.def<rotate_polygons_3d>("rotate_polygons_3d(polygons, angle)\n--\n\n"
        "Rotate 3D polygons about the z axis through the origin.\n\n"
        ":param polygons: List of polygons of ``(x, y, z)`` points in mm.\n"
        ":param angle: Angle in degrees, counter-clockwise.\n"
        ":returns: A list of rotated polygons.");
    m.def<resample_polyline_3d>("resample_polyline_3d(points, max_segment_length, is_closed)\n--\n\n"
        "Split the segments of a 3D polyline so that none is longer than max_segment_length.\n\n"
        ":param points: Polyline as a list of ``(x, y, z)`` points in mm.\n"
        ":param max_segment_length: Longest segment in mm.\n"
        ":param is_closed: Treat the polyline as closed.\n"
        ":returns: The resampled polyline.");
}

}  // namespace kelvane::python::geo::shape
