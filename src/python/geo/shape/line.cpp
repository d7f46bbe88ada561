// kelvane.geo.shape.line
#include "geo/shape/line.hpp"

#include "python/bind/bind.hpp"

namespace kelvane::python::geo::shape {
namespace {

namespace line_core = ::kelvane::geo::shape::line;
using bind::PyPoint2D;  // a point: any 2- or 3-sequence (z dropped)
using ::kelvane::geo::Point2;
using bind::RectArg;

// The query point arrives as two separate numbers and is packed into a core point for the call.
// The line has no ends here: for (0, 0)-(10, 0) and the query (15, 4) the result is (15, 0).
bind::Out get_line_closest_point(const bind::Call& a) {
    const auto [p1, p2, x, y] = a.get_all<PyPoint2D, PyPoint2D, double, double>();
    return line_core::get_line_closest_point(p1, p2, {x, y});
}

// Unlike the infinite-line version, the result stops at the segment's ends: (0, 0)-(10, 0) with
// the query (15, 4) gives (10, 0), t = 1.
bind::Out get_line_segment_closest_point(const bind::Call& a) {
    const auto [p1, p2, x, y] = a.get_all<PyPoint2D, PyPoint2D, double, double>();
    const auto c = line_core::get_line_segment_closest_point(p1, p2, {x, y});
    // The record is flattened into four numbers, with no nested point. The last is a squared
    // distance, 41 in the case above (5² + 4²); take its root before comparing it with a length.
    return bind::tuple_of(c.point.x, c.point.y, c.t, c.distance_sq);
}


// Takes a list of rings, so a single ring has to be wrapped in a list, unlike
// does_line_cross_polygon below, which takes the ring itself.
bind::Out get_line_segment_polygon_intersections(const bind::Call& a) {
    const Point2 p1 = a.get<PyPoint2D>(0), p2 = a.get<PyPoint2D>(1);
    // Held in a local because the core call reads the converted rings by reference or view.
    const auto rings = a.get<bind::Seq<bind::Seq<PyPoint2D>>>(2);
    // The core function writes into a vector given by the caller. It starts empty, so the returned
    // list holds this call's values only.
    std::vector<double> out;
    line_core::get_line_segment_polygon_intersections_into(p1, p2, rings, out);
    return out;
}

// The two end points are read in their own statement, first p and then q, so a bad end point is
// reported before the ring is converted.
bind::Out does_line_cross_polygon(const bind::Call& a) {
    const Point2 p = a.get<PyPoint2D>(0), q = a.get<PyPoint2D>(1);
    return line_core::does_line_cross_polygon(p, q, a.get<bind::Seq<PyPoint2D>>(2));
}

// The start is left out and the end kept, so that consecutive segments can be joined without a
// repeated point: (0, 0) to (10, 0) with n = 5 gives x = 2, 4, 6, 8, 10, each at height z.
bind::Out interpolated_segment_3d(const bind::Call& a) {
    const auto [fx, fy, tx, ty, z, n] = a.get_all<double, double, double, double, double, std::uint64_t>();
    // Checked before the core builds anything, so an oversized n costs no allocation. The limit
    // itself is accepted. The casts are needed because %llu expects unsigned long long, while
    // std::uint64_t may be another type of the same width.
    if (n > line_core::k_max_interpolated_points)
        bind::raise_format(PyExc_ValueError, "n must not exceed %llu, got %llu",
                           static_cast<unsigned long long>(line_core::k_max_interpolated_points),
                           static_cast<unsigned long long>(n));
    return line_core::interpolated_segment_3d({fx, fy}, {tx, ty}, z, n);
}

}  // namespace

// Registers the module's functions. Where bind::pure is used, the types after the core function
// are the argument converters, one for each parameter in order. The text up to the first
// parenthesis of each string carries the Python name, and the part before "--" is the signature in
// CPython's docstring form, so both must be kept in step with the wrapper.
void fill_line(bind::Module& m) {
    m.def<bind::pure<line_core::get_line_line_intersection, PyPoint2D, PyPoint2D, PyPoint2D, PyPoint2D>>(
          "get_line_line_intersection(p1, p2, p3, p4)\n--\n\nIntersection of the infinite lines p1-p2 and "
          "p3-p4.\n\n:param p1: a point of the first line, a tuple (x, y).\n:param p2: another point of the "
          "first line.\n:param p3: a point of the second line.\n:param p4: another point of the second line.\n"
          ":returns: (x, y), or None when the lines are exactly parallel.");
    // Differs from the function above in respecting the end points: lines that would meet beyond
    // an end give None here.
    m.def<bind::pure<line_core::get_line_segment_intersection, PyPoint2D, PyPoint2D, PyPoint2D, PyPoint2D>>(
          "get_line_segment_intersection(p1, p2, p3, p4)\n--\n\nIntersection of the segments p1-p2 and "
          "p3-p4; touching at an end point counts.\n\n:param p1: start of the first segment, a tuple (x, y).\n"
          ":param p2: end of the first segment.\n:param p3: start of the second segment.\n:param p4: end of "
          "the second segment.\n:returns: (x, y), or None when they miss or are (nearly) parallel.");
    // Bound to the wrapper and not through bind::pure because four Python arguments become three
    // core ones.
    m.def<get_line_closest_point>("get_line_closest_point(line_p1, line_p2, x, y)\n--\n\nFoot of the point (x, y) on the infinite "
          "line.\n\n:param line_p1: a point of the line, a tuple (x, y).\n:param line_p2: another point of "
          "the line.\n:param x: x of the query point.\n:param y: y of the query point.\n"
          ":returns: (x, y); line_p1 when the two line points coincide.");
    m.def<get_line_segment_closest_point>("get_line_segment_closest_point(seg_p1, seg_p2, x, y)\n--\n\nClosest point of a segment to (x, y)."
          "\n\n:param seg_p1: segment start, a tuple (x, y).\n:param seg_p2: segment end.\n:param x: x of the "
          "query point.\n:param y: y of the query point.\n:returns: (x, y, t, dist_sq): the point, its "
          "parameter in [0, 1] and its squared distance to (x, y).");
    // Despite the name this measures to the segment: the point (15, 4) is about 6.403 from (0,
    // 0)-(10, 0), not 4.
    m.def<bind::pure<line_core::get_point_line_distance, PyPoint2D, PyPoint2D, PyPoint2D>>("get_point_line_distance(point, line_p1, line_p2)\n--\n\nDistance from a point to the segment "
          "line_p1-line_p2 (not the infinite line).\n\n:param point: the point, a tuple (x, y).\n"
          ":param line_p1: segment start.\n:param line_p2: segment end.\n:returns: the distance.");
    // Takes four points, two for each segment; crossing segments give 0, so the result is no
    // measure of how deep they cross.
    m.def<bind::pure<line_core::get_segment_segment_distance, PyPoint2D, PyPoint2D, PyPoint2D, PyPoint2D>>(
          "get_segment_segment_distance(a, b, c, d)\n--\n\nLeast distance between the segments a-b and c-d."
          "\n\n:param a: start of the first segment, a tuple (x, y).\n:param b: end of the first segment.\n"
          ":param c: start of the second segment.\n:param d: end of the second segment.\n"
          ":returns: the distance; 0 when they touch or cross.");
    m.def<bind::pure<line_core::is_point_on_line_segment, PyPoint2D, PyPoint2D, PyPoint2D>>("is_point_on_line_segment(point, seg_p1, seg_p2)\n--\n\nWhether a point lies on a segment, end "
          "points included.\n\n:param point: the point, a tuple (x, y).\n:param seg_p1: segment start.\n"
          ":param seg_p2: segment end.\n:returns: True when it is on the segment.");
    // The rectangle is tested as a filled area with its sides included, so a mere touch counts.
    m.def<bind::pure<line_core::does_line_segment_intersect_rect, PyPoint2D, PyPoint2D, RectArg>>("does_line_segment_intersect_rect(p1, p2, rect)\n--\n\nWhether a segment touches an axis-aligned "
          "rectangle.\n\n:param p1: segment start, a tuple (x, y).\n:param p2: segment end.\n"
          ":param rect: (min_x, min_y, max_x, max_y), bounds inclusive.\n:returns: True when they meet.");
    // Same question as line_segment_intersects_circle in the circle module, but bound to the line
    // core's own function; a change of rule has to be made for both.
    m.def<bind::pure<line_core::does_line_segment_intersect_circle, PyPoint2D, PyPoint2D, PyPoint2D, double>>("does_line_segment_intersect_circle(p1, p2, circle_center, circle_radius)\n--\n\nWhether a segment "
          "comes within a circle's radius of its centre; a tangent segment counts.\n\n:param p1: segment "
          "start, a tuple (x, y).\n:param p2: segment end.\n:param circle_center: the centre (x, y).\n"
          ":param circle_radius: the radius.\n:returns: True when they meet.");
    // Neighbouring values bound one piece of the segment: crossings at 2 and 4 on a segment of
    // length 10 give 0.0, 0.2, 0.4, 1.0.
    m.def<get_line_segment_polygon_intersections>("get_line_segment_polygon_intersections(p1, p2, polygon)\n--\n\nParameters along p1-p2 at which it "
          "crosses the edges of a set of rings.\n\n:param p1: segment start, a tuple (x, y).\n:param p2: "
          "segment end.\n:param polygon: list of rings, each a list of (x, y) tuples, closed implicitly.\n"
          ":returns: ascending list of floats from 0.0 to 1.0 bounding the pieces between crossings.");
    m.def<does_line_cross_polygon>("does_line_cross_polygon(a, b, polygon)\n--\n\nWhether the segment a-b crosses a ring's boundary "
          "strictly between its end points.\n\n:param a: segment start, a tuple (x, y).\n:param b: segment "
          "end.\n:param polygon: the ring, a list of (x, y) tuples.\n:returns: True when it crosses.");
    // This and get_interior_angle differ in the degenerate case: a leg without length gives pi
    // here and 0 there, so one cannot replace the other.
    m.def<bind::pure<line_core::get_angle_at_vertex, PyPoint2D, PyPoint2D, PyPoint2D>>("get_angle_at_vertex(p0, p1, p2)\n--\n\nAngle at p1 between the legs to p0 and p2.\n\n"
          ":param p0: first neighbour, a tuple (x, y).\n:param p1: the vertex.\n:param p2: second neighbour.\n"
          ":returns: radians from 0 (legs overlap) to pi (straight); pi when a leg has no length.");
    // The range ends at pi, so a reflex corner of 270 degrees comes back as pi / 2; the vertex
    // order of the polygon has to tell the two apart.
    m.def<bind::pure<line_core::get_interior_angle, PyPoint2D, PyPoint2D, PyPoint2D>>("get_interior_angle(p0, p1, p2)\n--\n\nAngle at p1 between the legs to p0 and p2.\n\n"
          ":param p0: first neighbour, a tuple (x, y).\n:param p1: the vertex.\n:param p2: second neighbour.\n"
          ":returns: radians from 0 to pi; 0 when a leg has no length.");
    m.def<bind::pure<line_core::get_line_segment_length, PyPoint2D, PyPoint2D>>("get_line_segment_length(p1, p2)\n--\n\nLength of a segment.\n\n:param p1: start, a tuple (x, y).\n"
          ":param p2: end.\n:returns: the Euclidean distance between them.");
    // The upper bound in this text repeats k_max_interpolated_points, which the wrapper enforces;
    // change both together.
    m.def<interpolated_segment_3d>("interpolated_segment_3d(from_x, from_y, to_x, to_y, z, n)\n--\n\nEvenly spaced points along a "
          "segment at a fixed height, the start excluded and the end included.\n\n:param from_x: start x.\n"
          ":param from_y: start y.\n:param to_x: end x.\n:param to_y: end y.\n:param z: height of every point."
          "\n:param n: number of points, 0 to 16777216.\n:returns: list of n (x, y, z) tuples.");
    // A square box counts as wide, so the line is then horizontal. For the box (0, 0, 10, 4) and
    // the point (3, 2) it runs along y = 2.
    m.def<bind::pure<line_core::longest_line_through_point, PyPoint2D, RectArg>>("longest_line_through_point(pt, bbox)\n--\n\nThe line through a point across a box's longer side."
          "\n\n:param pt: the point, a tuple (x, y).\n:param bbox: (min_x, min_y, max_x, max_y).\n"
          ":returns: ((x, y), (x, y)): horizontal when the box is at least as wide as tall, else vertical.");
}

}  // namespace kelvane::python::geo::shape
