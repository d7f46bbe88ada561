// kelvane.geo.shape.polygon
#include "geo/shape/polygon/area.hpp"
#include "geo/shape/polygon/boolean.hpp"
#include "geo/shape/polygon/bounds.hpp"
#include "geo/shape/polygon/clean.hpp"
#include "geo/shape/polygon/containment.hpp"
#include "geo/shape/polygon/measures.hpp"
#include "geo/shape/polygon/offset.hpp"
#include "geo/shape/polygon/point_in_polygon.hpp"
#include "geo/shape/polygon/styles.hpp"
#include "geo/shape/polygon/sweep.hpp"
#include "geo/shape/polygon/transform.hpp"
#include "geo/shape/polygon/utilities.hpp"
#include "geo/shape/polygon/circle_polygon.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>

#include "python/bind/bind.hpp"
#include "python/bind/strict_pair.hpp"
#include "python/bind/xy_array.hpp"
#include "python/geo/matrix.hpp"
#include "python/geo/records.hpp"
#include "lib/finite.hpp"

namespace kelvane::python::geo::shape {
namespace {

namespace polygon_core = ::kelvane::geo::shape::polygon;
using bind::PointListView;
// A polygon list's errors pass unchanged: the argument is not named in them.
using PolygonsArg = bind::Unnamed<bind::PolygonsArg>;
// A point or vector argument: any 2- or 3-sequence of numbers (z dropped).
using PointArg = bind::PyPoint2D;
using polygon_core::CornerType;
using polygon_core::EndStyle;
using polygon_core::JoinStyle;
using Points = bind::Seq<bind::PyPoint2D>;

// Booleans and offsets of inputs with this many points and more run with the GIL released.
constexpr std::size_t k_release_gil_points = 2048;

// The points owned by the call: a view into a NumPy array is copied, so that nothing reads the array
// once the GIL is released and another thread may write to it.
void own_points(bind::PointsView& v) {
    // An empty owned vector beside a non-empty view means that the points belong to somebody else.
    // That makes a second call harmless, and an empty polygon needs no copy.
    if (v.owned.empty() && !v.view.empty()) {
        v.owned.assign(v.view.begin(), v.view.end());
        // The view must be pointed at the copy, and only after the copy is made, since assign may
        // allocate new storage. Without this line the core would go on reading the caller's array.
        v.view = v.owned;
    }
}

// Adds up vertices, not polygons, because the threshold is about the amount of work: a square and
// a triangle count as 7.
std::size_t total_points(std::span<const ::kelvane::geo::Polygon> polygons) {
    std::size_t n = 0;
    for (const auto& p : polygons) n += p.size();
    return n;
}

// Runs the core call, with the GIL released when the input has `points` points or more (every input
// converted and owned by then).
template <class F>
auto released_if_large(std::size_t points, F&& f) {
    // The threshold is inclusive: 2047 points keep the GIL, 2048 release it. The callable must not
    // touch Python objects. The core result is returned as it is and becomes a Python object in
    // the caller, after the lock is held again.
    if (points >= k_release_gil_points) return bind::without_gil(std::forward<F>(f));
    // Both branches must have the same type, since the return type is deduced from them.
    return f();
}

// A polygon, or None (the optional converter is declared before the vector one).
bind::Ref polygon_or_none(const std::optional<::kelvane::geo::Polygon>& p) {
    // Gives None for an empty optional, so Python callers can tell "no polygon left" from a
    // polygon.
    return p ? bind::to_py(*p) : bind::none();
}

// Shows the pattern of the single-polygon heavy calls: convert the arguments, take ownership of
// large input, then run the core.
bind::Out apply_minimum_curvature(const bind::Call& a) {
    auto polygon = a.get<PointListView>(0);
    const double r_min = a.get<double>(1);
    // Must use the same limit as released_if_large. Were this one higher, a polygon between the
    // two limits would be read from the caller's array without the lock.
    if (polygon.size() >= k_release_gil_points) own_points(polygon);
    return released_if_large(polygon.size(), [&] { return polygon_core::apply_minimum_curvature(polygon, r_min); });
}

// The result is optional in the core, because cleaning can leave too few vertices to form a
// polygon.
bind::Out clean_polygon(const bind::Call& a) {
    auto polygon = a.get<PointListView>(0);
    // value_or replaces only an absent value, so an explicit tolerance of 0.0 is passed on and not
    // turned into 1e-6.
    return polygon_or_none(polygon_core::clean_polygon(polygon, a.get_optional<double>(1).value_or(1e-6)));
}

// Returns indices into the polygon as it was given, each naming the start vertex of an edge.
bind::Out find_entry_edges(const bind::Call& a) {
    auto polygon = a.get<PointListView>(0);
    // Boundaries become sequences of points of their own, while the polygon above is read as a
    // view.
    auto boundaries = a.get<bind::Seq<Points>>(1);
    return polygon_core::find_entry_edges(polygon, boundaries, a.get<double>(2, 1.0));
}

// With the type omitted it looks for concave corners, and with the threshold omitted it uses 90
// degrees.
bind::Out find_polygon_corners(const bind::Call& a) {
    auto polygon = a.get<PointListView>(0);
    auto corner_type = a.get<CornerType>(1, CornerType::Concave);
    return polygon_core::find_polygon_corners(polygon, corner_type, a.get<double>(2, 90.0));
}

// The first flag gets its own statement because C++ does not fix the order in which call arguments
// are evaluated; so a bad flip_h is reported before a bad flip_v.
bind::Out flip_polygon(const bind::Call& a) {
    auto polygon = a.get<PointListView>(0);
    const bool h = a.get<bool>(1);
    return polygon_core::flip_polygon(polygon, h, a.get<bool>(2));
}

// Both flags are read ahead of the list, so a bad flag fails before the polygons are converted.
bind::Out flip_polygons(const bind::Call& a) {
    const bool h = a.get<bool>(1);
    const bool v = a.get<bool>(2);
    return polygon_core::flip_polygons(a.get<PolygonsArg>(0), h, v);
}

// The sign is kept in spite of the plain name: a clockwise unit square gives -1. Take the absolute
// value where a size is wanted. get_polygon_signed_area makes the same core call.
bind::Out get_polygon_area(const bind::Call& a) {
    return polygon_core::signed_area(a.get<PointListView>(0));
}

// The converted view is a temporary; it lives to the end of the full expression, which covers the
// core call.
bind::Out get_polygon_bounds(const bind::Call& a) {
    return polygon_core::get_polygon_bounds(a.get<PointListView>(0));
}

// Both views are named locals, so a is converted before b and both outlive the call.
bind::Out get_polygon_boundary_distance(const bind::Call& a) {
    auto pa = a.get<PointListView>(0);
    auto pb = a.get<PointListView>(1);
    return polygon_core::get_polygon_boundary_distance(pa, pb);
}

// The area centroid; get_polygon_vertex_centroid below is the plain mean of the vertices and moves
// when vertices are added along an edge.
bind::Out get_polygon_centroid(const bind::Call& a) {
    return polygon_core::get_polygon_centroid(a.get<PointListView>(0));
}

// Reads x on its own before the call, so that errors in x and y come in argument order.
bind::Out get_polygon_closest_point(const bind::Call& a) {
    auto polygon = a.get<PointListView>(0);
    const double x = a.get<double>(1);
    return polygon_core::get_polygon_closest_point(polygon, x, a.get<double>(2));
}

// Shares the default tolerance and the None result with clean_polygon, but calls a core function
// of its own.
bind::Out get_polygon_from_points(const bind::Call& a) {
    auto points = a.get<PointListView>(0);
    return polygon_or_none(polygon_core::get_polygon_from_points(points, a.get_optional<double>(1).value_or(1e-6)));
}

// The coordinates are converted first, so a bad x or y is reported before any fault in the polygon
// list.
bind::Out get_polygons_closest_point(const bind::Call& a) {
    const double x = a.get<double>(1);
    const double y = a.get<double>(2);
    return polygon_core::get_polygons_closest_point(a.get<PolygonsArg>(0), x, y);
}

// Works on the vertices alone, so their order in the input does not change which points are on the
// hull.
bind::Out get_polygon_convex_hull(const bind::Call& a) {
    return polygon_core::get_polygon_convex_hull(a.get<PointListView>(0));
}

// The closing edge is part of the result, so a triangle gives three pairs.
bind::Out get_polygon_edges(const bind::Call& a) {
    return polygon_core::get_polygon_edges(a.get<PointListView>(0));
}

// An alias in effect: the same core function as get_polygon_area, kept under a name that states
// the sign.
bind::Out get_polygon_signed_area(const bind::Call& a) {
    return polygon_core::signed_area(a.get<PointListView>(0));
}

// A boolean operation of two polygons; both are copied out of their arrays when the lock is released.
template <auto Op>
bind::Out polygon_pair_operation(const bind::Call& a) {
    // Op is a template argument, so each operation gets a wrapper of its own with nothing to
    // choose at run time. The order of p1 and p2 matters for the difference.
    auto p1 = a.get<PointListView>(0);
    auto p2 = a.get<PointListView>(1);
    // The sum decides, since the work depends on both inputs.
    const std::size_t n = p1.size() + p2.size();
    // Both inputs are copied even if one is tiny: with 2045 and 3 points the sum reaches 2048, the
    // lock is released, and the small array could be changed by another thread just as well.
    if (n >= k_release_gil_points) {
        own_points(p1);
        own_points(p2);
    }
    // The lambda captures by reference; that holds because it runs to its end before this function
    // returns.
    return released_if_large(n, [&] { return Op(p1, p2); });
}

// A boolean operation of two polygon groups.
template <auto Op>
bind::Out polygon_group_operation(const bind::Call& a) {
    // No own_points step is needed: the groups are already core polygons, as total_points takes
    // them, and not views into arrays.
    auto subject = a.get<PolygonsArg>(0);
    auto clip = a.get<PolygonsArg>(1);
    // Counts the points of both groups together, so many small polygons release the lock just as
    // one large polygon does.
    return released_if_large(total_points(subject) + total_points(clip), [&] { return Op(subject, clip); });
}

// Takes one list and merges its members with each other, so it needs no second group.
bind::Out get_polygons_union(const bind::Call& a) {
    auto polygons = a.get<PolygonsArg>(0);
    return released_if_large(total_points(polygons), [&] { return polygon_core::get_polygons_union(polygons); });
}

// The rings are read as one set, outer rings and holes together, so the sign refers to the area
// that the set describes.
bind::Out get_signed_boundary_distance(const bind::Call& a) {
    const auto point = a.get<PointArg>(0);
    return polygon_core::get_signed_boundary_distance(point, a.get<bind::Seq<bind::Seq<PointArg>>>(1));
}

// Python passes the point first and the core wants the polygon first. Points on the boundary count
// as inside.
bind::Out is_point_inside_polygon(const bind::Call& a) {
    const auto point = a.get<PointArg>(0);
    return polygon_core::is_point_in_polygon(a.get<PointListView>(1), point.x, point.y);
}

// The counterpart of is_point_inside_polygon for callers who must leave out the boundary; the two
// differ for points on an edge or vertex.
bind::Out is_point_strictly_inside_polygon(const bind::Call& a) {
    const auto point = a.get<PointArg>(0);
    return polygon_core::is_point_strictly_inside_polygon(a.get<PointListView>(1), point.x, point.y);
}

// Returns the shift along with the polygons. A group whose lowest corner is (3, 4) comes back
// starting at (0, 0) with 3 and 4 beside it; adding those restores the old position.
bind::Out normalize_polygons(const bind::Call& a) {
    auto [shifted, min] = polygon_core::normalize_polygons(a.get<PolygonsArg>(0));
    // The polygons are converted explicitly because tuple_of also receives two plain numbers,
    // giving a flat triple.
    return bind::tuple_of(bind::to_py(shifted), min.x, min.y);
}

// The sign of the offset sets the direction, and an inset can split a polygon or use it up, so the
// result is a list.
bind::Out offset_polygon(const bind::Call& a) {
    auto polygon = a.get<PointListView>(0);
    const double offset = a.get<double>(1);
    const auto join = a.get<JoinStyle>(2, JoinStyle::Miter);
    // Comes after all arguments are converted: a bad join style raises before a large array is
    // copied.
    if (polygon.size() >= k_release_gil_points) own_points(polygon);
    return released_if_large(polygon.size(), [&] { return polygon_core::offset_polygon(polygon, offset, join); });
}

// The same steps as offset_polygon, with an end style added because an open line has two ends to
// finish.
bind::Out offset_polyline(const bind::Call& a) {
    auto polyline = a.get<PointListView>(0);
    const double offset = a.get<double>(1);
    const auto join = a.get<JoinStyle>(2, JoinStyle::Miter);
    // The default cap is round although the default join is a miter, so a plain call gives rounded
    // ends with sharp corners.
    const auto end = a.get<EndStyle>(3, EndStyle::Round);
    if (polyline.size() >= k_release_gil_points) own_points(polyline);
    return released_if_large(polyline.size(), [&] { return polygon_core::offset_polyline(polyline, offset, join, end); });
}

// With min_area at its default of 0.0, the overlap still has to exceed zero, so polygons that only
// share an edge do not count.
bind::Out do_polygons_intersect(const bind::Call& a) {
    auto p1 = a.get<PointListView>(0);
    auto p2 = a.get<PointListView>(1);
    return polygon_core::do_polygons_intersect(p1, p2, a.get<double>(2, 0.0));
}

// Three steps in a fixed order: refuse an unusable spacing, predict the size, and only then build
// the points.
bind::Out resample_polygon(const bind::Call& a) {
    auto polygon = a.get<PointListView>(0);
    // The test is written as !(spacing > 0.0) so that NaN fails it too, since each comparison with
    // NaN is false; infinity needs the separate isfinite test.
    const double spacing = a.get<double>(1);
    // Each edge asks for ceil(length / spacing) samples: only a positive finite spacing means that.
    if (!(spacing > 0.0) || !std::isfinite(spacing))
        bind::raise(PyExc_ValueError, "spacing must be a positive finite number");
    // The prediction needs a valid spacing, so it must follow the check above. A square of side 10
    // with spacing 4 asks for ceil(2.5) = 3 samples an edge, 12 in all. %R prints the Python
    // object as the caller passed it, which is why the raw argument is used.
    if (polygon_core::resample_polygon_size(polygon, spacing) > polygon_core::k_max_resample_points)
        bind::raise_format(PyExc_ValueError, "resample_polygon would produce more than %zu points; spacing %R is "
                           "too small for this polygon", polygon_core::k_max_resample_points, a.raw(1));
    return polygon_core::resample_polygon(polygon, spacing);
}

// The vertex is a point and not an index; the core looks for the nearest edge, so it need not
// match a stored vertex exactly.
bind::Out get_polygon_heading_at(const bind::Call& a) {
    auto polygon = a.get<PointListView>(0);
    return polygon_core::get_polygon_heading_at(polygon, a.get<PointArg>(1));
}

// The angle is in degrees, unlike rotate_point in the point module, which takes radians.
bind::Out rotate_polygon(const bind::Call& a) {
    auto polygon = a.get<PointListView>(0);
    return polygon_core::rotate_polygon(polygon, a.get<double>(1));
}

// Reads the angle before the list, so a bad angle is reported first; the array version does it the
// other way round.
bind::Out rotate_polygons(const bind::Call& a) {
    const double angle = a.get<double>(1);
    return polygon_core::rotate_polygons(a.get<PolygonsArg>(0), angle);
}

bind::Out scale_polygon(const bind::Call& a) {
    auto polygon = a.get<PointListView>(0);
    const double scale = a.get<double>(1);
    // An omitted scale_y repeats scale, so a factor of 2 alone doubles both axes. An explicit
    // value is kept, 0.0 included.
    return polygon_core::scale_polygon(polygon, scale, a.get_optional<double>(2).value_or(scale));
}

// The offset along x is converted before the one along y, whatever order the compiler picks for
// call arguments.
bind::Out translate_polygon(const bind::Call& a) {
    auto polygon = a.get<PointListView>(0);
    const double dx = a.get<double>(1);
    return polygon_core::translate_polygon(polygon, dx, a.get<double>(2));
}

// Both offsets are converted before the list, so a wrong number costs no conversion of a large
// group.
bind::Out translate_polygons(const bind::Call& a) {
    const double dx = a.get<double>(1);
    const double dy = a.get<double>(2);
    return polygon_core::translate_polygons(a.get<PolygonsArg>(0), dx, dy);
}

// ---- swept outlines and sweep collisions ----------------------------------------------------------

// The polyline sweep refuses what it cannot put on the grid.
void require_finite_path(std::span<const ::kelvane::geo::Point2> path, double radius) {
    // NaN and infinity have no place on an integer grid, so they are refused here with a
    // ValueError. An empty path passes the loop, and the radius is looked at last.
    for (const auto& p : path)
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) bind::raise(PyExc_ValueError, not_finite_text("path coordinates"));
    // not_finite gives back a message only when the value is refused, so the text raised is the
    // one it built.
    if (auto refused = not_finite("radius", radius)) bind::raise(PyExc_ValueError, *refused);
}

// Largest circle the module builds: beyond it the result list alone would not fit in memory.
constexpr std::uint64_t k_max_circle_points = std::uint64_t{1} << 26;

// Takes part in no lock release: the whole test runs with the GIL held, whatever the input size.
bind::Out does_path_sweep_intersect_polygon(const bind::Call& a) {
    const auto path = a.get<bind::Seq<PointArg>>(0);
    const double radius = a.get<double>(1);
    const auto obstacles = a.get<PolygonsArg>(2);
    // One pass over the obstacles prepares their boxes. They are made from the same list that is
    // passed beside them, and the two must stay together.
    const auto boxes = polygon_core::compute_polygon_bounds(obstacles);
    return polygon_core::does_path_sweep_intersect_polygon(path, obstacles, boxes, radius);
}

// The polygon is the last argument in Python and the first in the core. The empty optional means
// that this wrapper supplies nothing for the second core parameter.
bind::Out does_polygon_enclose_circle(const bind::Call& a) {
    const auto center = a.get<PointArg>(0);
    const double radius = a.get<double>(1);
    return polygon_core::does_polygon_enclose_circle_impl(a.get<PointListView>(2), std::nullopt, center, radius);
}

// The vertex count is the one argument that sets the size of the result, hence the limit.
bind::Out get_circle_polygon(const bind::Call& a) {
    const auto center = a.get<PointArg>(0);
    const double radius = a.get<double>(1);
    const auto n = a.get<std::uint64_t>(2, 64);
    // Compared as a 64-bit number before the cast, so the cast to std::size_t cannot cut off a
    // large value. Exactly 2^26 = 67108864 points are still allowed.
    if (n > k_max_circle_points) bind::raise(PyExc_MemoryError, "too many circle points");
    return polygon_core::get_circle_polygon(center, radius, static_cast<std::size_t>(n));
}

// Checks the path first, then builds the outline.
bind::Out get_polyline_swept_polygon(const bind::Call& a) {
    const auto path = a.get<bind::Seq<PointArg>>(0);
    const double radius = a.get<double>(1);
    // Must come before the core call, which puts the coordinates on the grid.
    require_finite_path(path, radius);
    return polygon_core::get_polyline_swept_polygon(path, radius);
}

// Takes two points in place of a path, for the case of a single straight move.
bind::Out get_segment_swept_polygon(const bind::Call& a) {
    const auto pa = a.get<PointArg>(0);
    const auto pb = a.get<PointArg>(1);
    return polygon_core::get_segment_swept_polygon(pa, pb, a.get<double>(2));
}

// The clearance is read last, after both point lists, in the order of the Python signature.
bind::Out is_path_confined_to_boundary(const bind::Call& a) {
    auto path = a.get<PointListView>(0);
    auto boundary = a.get<PointListView>(1);
    return polygon_core::is_path_confined_to_boundary(path, boundary, a.get<double>(2));
}

// ---- measures and utilities of the module ---------------------------------------------------------

bind::Out get_polygon_vertex_centroid(const bind::Call& a) {
    return polygon_core::get_polygon_vertex_centroid(a.get<PointListView>(0));
}

// One box around all polygons, not a box for each.
bind::Out get_polygon_group_bounds(const bind::Call& a) {
    return polygon_core::get_polygon_group_bounds(a.get<PolygonsArg>(0));
}

// The way back from the last vertex to the first is included, so two points give twice their
// distance.
bind::Out get_polygon_perimeter(const bind::Call& a) {
    return polygon_core::get_polygon_perimeter(a.get<PointListView>(0));
}

// The tolerance is an absolute difference: 1e-9 is strict for values in the millions and loose for
// values near 1e-9.
bind::Out is_almost_equal(const bind::Call& a) {
    const double x = a.get<double>(0);
    const double y = a.get<double>(1);
    return polygon_core::is_almost_equal(x, y, a.get_optional<double>(2).value_or(1e-9));
}

// Tells the winding from the sign of the area, so it agrees with get_polygon_area being negative.
bind::Out is_polygon_clockwise(const bind::Call& a) {
    return polygon_core::is_polygon_clockwise(a.get<PointListView>(0));
}

// Either winding can be convex, since the test asks that the turns agree with each other and not
// for a given sign.
bind::Out is_polygon_convex(const bind::Call& a) {
    return polygon_core::is_polygon_convex(a.get<PointListView>(0));
}

// Five points in a row are easy to mix up, so each is read in its own statement in argument order.
// With v = (0, 0), off_a = (0, 1), dir_a = (1, 0), off_b = (1, 0), dir_b = (0, 1) the lines y = 1
// and x = 1 meet at (1, 1).
bind::Out get_miter_offset_intersection(const bind::Call& a) {
    const auto v = a.get<PointArg>(0);
    const auto off_a = a.get<PointArg>(1);
    const auto dir_a = a.get<PointArg>(2);
    const auto off_b = a.get<PointArg>(3);
    const auto dir_b = a.get<PointArg>(4);
    return polygon_core::get_miter_offset_intersection(v, off_a, dir_a, off_b, dir_b);
}

// Named after a line but bound to the segment distance, so points beyond an end are measured to
// that end.
bind::Out get_point_line_distance(const bind::Call& a) {
    const auto p = a.get<PointArg>(0);
    const auto s = a.get<PointArg>(1);
    return polygon_core::get_point_segment_distance(p, s, a.get<PointArg>(2));
}

// Starts at the vertex nearest to the given point: if that is index 2 of 4, the walk is 2, 3, 0,
// 1.
bind::Out walk_polygon_from_point(const bind::Call& a) {
    auto polygon = a.get<PointListView>(0);
    return polygon_core::walk_polygon_from_point(polygon, a.get<PointArg>(1));
}

// Starts from an index and not from a point, so the caller chooses the vertex exactly.
bind::Out walk_polygon_vertices(const bind::Call& a) {
    auto polygon = a.get<PointListView>(0);
    const auto start = a.get<std::uint64_t>(1);
    const bool forward = a.get<bool>(2);
    // An absent stride, or None as in the signature, means 1, which visits each vertex in turn.
    const auto stride = a.get_optional<std::uint64_t>(3).value_or(1);
    return polygon_core::walk_polygon_vertices(polygon, start, forward, stride);
}

// StrictQuad supplies four numbers, which are passed on in their order: x_min, y_min, x_max,
// y_max.
bind::Out translate_bounds(const bind::Call& a) {
    const auto box = a.get<bind::StrictQuad>(0);
    const double dx = a.get<double>(1);
    return polygon_core::translate_bounds({box[0], box[1], box[2], box[3]}, dx, a.get<double>(2));
}

// The affine part of the matrix argument: a Matrix, or 3×3 / 4×4 nested lists of numbers read by rows.
::kelvane::geo::Matrix matrix_argument(PyObject* o) {
    // An object that is neither a matrix nor rows raises TypeError here; rows of a wrong shape
    // raise ValueError below. Callers can tell a wrong kind of argument from a wrong size.
    const auto read = read_matrix_or_rows(o, PyExc_TypeError, "expected a Matrix or a 3x3/4x4 list of lists");
    // A real Matrix is used as it is, without the shape tests that rows need.
    if (const auto* m = std::get_if<::kelvane::geo::Matrix>(&read)) return *m;
    const auto& d = std::get<::kelvane::geo::RowData>(read);
    const auto& v = d.value;
    const auto bad_shape = [] { bind::raise(PyExc_ValueError, "expected a 3x3 or 4x4 matrix"); };
    // Three rows must have exactly three numbers each, the last row included, although its values
    // are not used.
    if (d.count == 3) {
        for (std::size_t r = 0; r < 3; ++r)
            if (d.length[r] != 3) bad_shape();
        // Written column by column: each group of three is one column of the input with its third
        // entry fixed to 0, 0 or 1. The rows (1, 0, 5), (0, 1, 7), (0, 0, 1) become 1, 0, 0, 0, 1,
        // 0, 5, 7, 1, with the shift (5, 7) in the last column.
        return {{v[0][0], v[1][0], 0.0, v[0][1], v[1][1], 0.0, v[0][2], v[1][2], 1.0}};
    }
    // Four rows: only the first two are read, so only they must reach the fourth column.
    if (d.count == 4) {
        // Longer rows pass as well, so this is looser than the 3×3 case, which wants an exact
        // length.
        if (d.length[0] < 4 || d.length[1] < 4) bad_shape();
        // In a 4×4 matrix the shift is in the column with index 3. The column with index 2 belongs
        // to z and is left out, because the polygons are flat.
        return {{v[0][0], v[1][0], 0.0, v[0][1], v[1][1], 0.0, v[0][3], v[1][3], 1.0}};
    }
    // Reached for any other number of rows.
    bad_shape();
    // The lambda is not marked as non-returning, so the function still ends in a return statement;
    // bad_shape has raised by then.
    return {};
}

// Polygons are converted first, so a bad polygon is reported before a bad matrix.
bind::Out transform_polygons(const bind::Call& a) {
    const auto polygons = a.get<PolygonsArg>(0);
    const auto matrix = matrix_argument(a.get<bind::Object>(1));
    return polygon_core::transform_polygons(polygons, matrix);
}

// ---- array fast paths -----------------------------------------------------------------------------

using bind::XyArray;
using bind::XyArrays;

using bind::ListObject;

// Same core function as flip_polygon, but the points are read from an array and the result is
// written to a new array.
bind::Out flip_polygon_numpy(const bind::Call& a) {
    auto polygon = a.get<XyArray>(0);
    const bool h = a.get<bool>(1);
    return bind::xy_array(polygon_core::flip_polygon(polygon, h, a.get<bool>(2)));
}

// Takes the list object itself, because the shortcut below has to hand back that very object.
bind::Out flip_polygons_numpy(const bind::Call& a) {
    PyObject* list = a.get<ListObject>(0);
    const bool h = a.get<bool>(1);
    const bool v = a.get<bool>(2);
    // With no flip the caller gets the same list and not a copy, so changing the result changes
    // the input. The elements are not looked at in this case, so unsuitable ones raise no error
    // here.
    if (!h && !v) return bind::Ref::borrow(list);
    // Elements are converted here, outside the argument parser: their errors carry no argument name.
    const auto polygons = bind::Converter<XyArrays>::convert(list);
    return bind::xy_array_list(polygon_core::flip_polygons(polygons, h, v));
}

// The array counterpart of normalize_polygons, with the same triple as its result.
bind::Out normalize_polygons_numpy(const bind::Call& a) {
    auto [shifted, min] = polygon_core::normalize_polygons(a.get<XyArrays>(0));
    // xy_array_list makes the arrays here, where the list version uses to_py.
    return bind::tuple_of(bind::xy_array_list(shifted), min.x, min.y);
}

// The query point is still a Python sequence; only the polygon comes from an array. The boundary
// counts as inside, as in the list version.
bind::Out point_in_polygon_numpy(const bind::Call& a) {
    const auto point = a.get<PointArg>(0);
    return polygon_core::is_point_in_polygon(a.get<XyArray>(1), point.x, point.y);
}

// Signed like the list version, so rows in clockwise order give a negative number.
bind::Out polygon_area_numpy(const bind::Call& a) {
    return polygon_core::signed_area(a.get<XyArray>(0));
}

// Returns plain numbers and not an array, so it can be swapped with get_polygon_bounds.
bind::Out polygon_bounds_numpy(const bind::Call& a) {
    return polygon_core::get_polygon_bounds(a.get<XyArray>(0));
}

// Converts all arrays first and then makes one box around them together.
bind::Out polygon_group_bounds_numpy(const bind::Call& a) {
    return polygon_core::get_polygon_group_bounds(a.get<XyArrays>(0));
}

// Shares its core function with get_polygon_perimeter, so both give the same length for the same
// points.
bind::Out polygon_perimeter_numpy(const bind::Call& a) {
    return polygon_core::get_polygon_perimeter(a.get<XyArray>(0));
}

// Keeps the same default of 0.0 for min_area as do_polygons_intersect; change the two together.
bind::Out polygons_intersect_numpy(const bind::Call& a) {
    auto p1 = a.get<XyArray>(0);
    auto p2 = a.get<XyArray>(1);
    return polygon_core::do_polygons_intersect(p1, p2, a.get<double>(2, 0.0));
}

// The rotated points go into a new array; the input array is only read.
bind::Out rotate_polygon_numpy(const bind::Call& a) {
    auto polygon = a.get<XyArray>(0);
    return bind::xy_array(polygon_core::rotate_polygon(polygon, a.get<double>(1)));
}

// Converts the arrays before the angle, so a bad array is reported first.
bind::Out rotate_polygons_numpy(const bind::Call& a) {
    const auto polygons = a.get<XyArrays>(0);
    return bind::xy_array_list(polygon_core::rotate_polygons(polygons, a.get<double>(1)));
}

// Builds nested Python lists by hand because its numbers are integers, which the float arrays of
// the other fast paths do not hold.
bind::Out to_clipper_numpy(const bind::Call& a) {
    const auto polygons = a.get<XyArrays>(0);
    // The list is created at full length with empty slots, each filled once below. The owning
    // reference frees a half-filled list if a later step raises, which CPython allows for empty
    // slots.
    bind::Ref out = bind::own(PyList_New(static_cast<Py_ssize_t>(polygons.size())));
    for (std::size_t i = 0; i < polygons.size(); ++i) {
        const auto& p = polygons[i];
        bind::Ref row = bind::own(PyList_New(static_cast<Py_ssize_t>(p.size())));
        // PyList_SET_ITEM takes over the reference it is given, hence the release on each tuple;
        // without it the tuple would be freed while the list still points to it. Truncation means
        // that 1.23456789 becomes 12345678, not 12345679.
        for (std::size_t k = 0; k < p.size(); ++k)
            PyList_SET_ITEM(row.get(), static_cast<Py_ssize_t>(k),
                            bind::tuple_of(polygon_core::to_grid_truncated(p[k].x), polygon_core::to_grid_truncated(p[k].y)).release());
        // The row is handed over only when complete, so the outer list never holds a row with
        // empty slots.
        PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), row.release());
    }
    return out;
}

// Adds the offsets to x and y of each row and leaves the given array as it was.
bind::Out translate_polygon_numpy(const bind::Call& a) {
    auto polygon = a.get<XyArray>(0);
    const double dx = a.get<double>(1);
    return bind::xy_array(polygon_core::translate_polygon(polygon, dx, a.get<double>(2)));
}

// Reads the arrays before the offsets, the reverse of translate_polygons, so with two bad
// arguments the versions report different ones.
bind::Out translate_polygons_numpy(const bind::Call& a) {
    const auto polygons = a.get<XyArrays>(0);
    const double dx = a.get<double>(1);
    return bind::xy_array_list(polygon_core::translate_polygons(polygons, dx, a.get<double>(2)));
}

// Kept apart from the registration because of its length. The default in the signature line
// repeats the 1.0 in the wrapper, so both must change together.
constexpr const char* k_find_entry_edges_doc =
    "find_entry_edges(polygon, boundaries, dist_tol=1.0)\n--\n\n"
    "Find edges of *polygon* that are not collinear with any edge of\nthe given *boundaries*.\n\n"
    "An edge is considered collinear when its midpoint lies within\n*dist_tol* of any boundary edge.  "
    "Returns the starting vertex indices\nof all non-collinear (entry) edges.\n\n"
    ":param polygon:   Input polygon as a list of ``(x, y)`` vertices.\n"
    ":param boundaries: List of boundary polygons (pocket + islands).\n"
    ":param dist_tol:   Distance tolerance in mm.\n"
    ":returns: List of vertex indices (0-based) of entry edges.";

// The escapes give an arrow and the Greek letter pi in the help text, whatever the encoding of the
// source file.
constexpr const char* k_get_polygon_heading_at_doc =
    "get_polygon_heading_at(polygon, vertex)\n--\n\n"
    "Outward-facing heading angle (radians) at the vertex of a closed polygon.\n\n"
    "Finds the polygon edge closest to the vertex, then returns the angle\n"
    "of the outward-facing normal via ``atan2``.\n\n"
    "CCW winding \u2192 right normal (outward).\nCW winding  \u2192 left normal  (outward).\n\n"
    ":param polygon: Closed polygon as a list of ``(x, y)`` vertices.\n"
    ":param vertex:  Query vertex ``(x, y)``.\n"
    ":returns: Heading angle in radians in ``[-\u03c0, \u03c0]``.";

// The signature shows None for the stride, and the wrapper turns that into 1.
constexpr const char* k_walk_polygon_vertices_doc =
    "walk_polygon_vertices(polygon, start_idx, forward, stride=None)\n--\n\n"
    "Walk polygon vertices in order from a given start index.\n\n"
    "Unlike :func:`walk_polygon_from_point`, this function takes a\n"
    "starting vertex index directly and supports walking forward or\n"
    "backward.  Returns all visited vertices as ``(index, x, y)``\ntuples.\n\n"
    ":param polygon: Closed polygon as a list of ``(x, y)`` vertices.\n"
    ":param start_idx: Starting vertex index.\n"
    ":param forward: ``True`` to walk forward (increasing index),\n"
    "   ``False`` to walk backward (decreasing index).\n"
    ":param stride: Visit every `stride`-th vertex (default ``1`` = all).\n"
    ":returns: List of ``(index, x, y)`` tuples in walk order.";

// The promise to return each vertex means that the whole list is built before the caller can stop
// at one.
constexpr const char* k_walk_polygon_from_point_doc =
    "walk_polygon_from_point(polygon, start)\n--\n\n"
    "Walk polygon vertices forward (in storage order, wrapping around),\n"
    "starting from the vertex closest to *start*.\n\n"
    "Returns a list of ``(index, x, y)`` tuples for every vertex in walk\n"
    "order.  The caller can iterate and break when their predicate is met.\n\n"
    "\"Forward\" follows storage order with wrap-around.\n"
    "For CCW polygons this walks counter-clockwise (interior on left).\n\n"
    ":param polygon: Closed polygon as a list of ``(x, y)`` vertices.\n"
    ":param start:   Reference point \u2014 the closest vertex starts the walk.\n"
    ":returns: List of ``(index, x, y)`` tuples in walk order.";

}  // namespace

// Sets up the enum types first and registers the functions after them, since some wrappers take
// enum arguments.
void fill_polygon(bind::Module& m) {

    // Static because the slot below stores its address, which must stay valid after this function
    // returns.
    static bind::EnumType join_style(
        "kelvane.geo.shape.polygon.JoinStyle",
        "Corner join style for polygon offset operations.\n\n"
        "- ``JoinStyle.MITER``: Extends edges until they meet (default).\n"
        "- ``JoinStyle.ROUND``: Adds a circular arc at the corner.\n"
        "- ``JoinStyle.SQUARE``: Extends edges by the offset distance.",
        {{"MITER", 0}, {"ROUND", 1}, {"SQUARE", 2}});
    // The numbers are not shared between the enums: SQUARE is 1 here and 2 in JoinStyle.
    static bind::EnumType end_style(
        "kelvane.geo.shape.polygon.EndStyle",
        "End-cap style for open-path (polyline) offset operations.\n\n"
        "- ``EndStyle.BUTT``: Ends squared off without extension.\n"
        "- ``EndStyle.SQUARE``: Ends extended by the offset distance.\n"
        "- ``EndStyle.ROUND``: Ends capped with a semicircular arc (default).",
        {{"BUTT", 0}, {"SQUARE", 1}, {"ROUND", 2}});
    // Convex and concave depend on the interior side, so the same turn counts differently in the
    // two windings.
    static bind::EnumType corner_type(
        "kelvane.geo.shape.polygon.CornerType",
        "Which corner type to find in [`find_polygon_corners`].\n\n"
        "- ``CornerType.CONVEX``: convex corners (interior angle < 180\u00b0).\n"
        "- ``CornerType.CONCAVE``: concave / reflex corners (default).",
        {{"CONVEX", 0}, {"CONCAVE", 1}});
    // The slots link each C++ enum to its Python type, one slot for each enum type. They are
    // filled here, before any function can be called from Python.
    bind::EnumSlot<JoinStyle>::type = &join_style;
    bind::EnumSlot<EndStyle>::type = &end_style;
    bind::EnumSlot<CornerType>::type = &corner_type;
    // Adds the types to the module, so that Python code can name their members.
    join_style.add_to(m);
    end_style.add_to(m);
    corner_type.add_to(m);

    // The functions in the module's documented order.
    m.def<apply_minimum_curvature>("apply_minimum_curvature(polygon, r_min)\n--\n\n"
        "Round every corner of a polygon so that the tool path curves no tighter than r_min: an inset by\n"
        "r_min then an outset by r_min (parts narrower than 2 r_min vanish).\n\n"
        ":param polygon: Polygon as a list of ``(x, y)`` points in mm (any 2- or 3-sequences of numbers).\n"
        ":param r_min: Smallest curvature radius in mm; 0 returns the polygon unchanged.\n"
        ":returns: A list of polygons (empty when nothing is left).");
    m.def<clean_polygon>("clean_polygon(polygon, tolerance=None)\n--\n\n"
        "Remove repeated and collinear vertices from a polygon.\n\n"
        ":param polygon: Polygon as a list of ``(x, y)`` points in mm (any 2- or 3-sequences of numbers).\n"
        ":param tolerance: Distance in mm under which vertices count as repeated or collinear; None means 1e-6.\n"
        ":returns: The cleaned polygon, or None when fewer than 3 vertices remain.");
    // Uses the constant above, as the other long help texts do.
    m.def<find_entry_edges>(k_find_entry_edges_doc);
    m.def<find_polygon_corners>("find_polygon_corners(polygon, corner_type=..., threshold_deg=90.0)\n--\n\n"
        "Find the corners of a polygon whose interior angle passes a threshold.\n\n"
        ":param polygon: Polygon as a list of ``(x, y)`` points in mm (any 2- or 3-sequences of numbers).\n"
        ":param corner_type: A CornerType member: which corners count (CONCAVE by default).\n"
        ":param threshold_deg: Angle threshold in degrees.\n"
        ":returns: A list of ``(index, angle_deg)`` tuples, the vertex index and its angle in degrees.");
    m.def<does_path_sweep_intersect_polygon>("does_path_sweep_intersect_polygon(path, radius, obstacles)\n--\n\n"
        "Whether a tool of the given radius, swept along a polyline, touches any obstacle polygon.\n\n"
        ":param path: The tool-centre polyline as ``(x, y)`` tuples in mm.\n"
        ":param radius: Tool radius in mm.\n"
        ":param obstacles: List of obstacle polygons.\n"
        ":returns: True when the swept area meets an obstacle.");
    m.def<does_polygon_enclose_circle>("does_polygon_enclose_circle(center, radius, polygon)\n--\n\n"
        "Whether a circle lies wholly inside a polygon.\n\n"
        ":param center: Circle centre as an ``(x, y)`` tuple in mm.\n"
        ":param radius: Circle radius in mm.\n"
        ":param polygon: Polygon as a list of ``(x, y)`` points in mm (any 2- or 3-sequences of numbers).\n"
        ":returns: True when the disk is inside the polygon.");
    m.def<flip_polygon_numpy>("flip_polygon_numpy(polygon, flip_h, flip_v)\n--\n\n"
        "Mirror a polygon array in the axes through the origin.\n\n"
        ":param polygon: Polygon as an N×2 (or wider) float64 NumPy array, read through its strides.\n"
        ":param flip_h: Mirror x -> -x (about the y axis).\n"
        ":param flip_v: Mirror y -> -y (about the x axis).\n"
        ":returns: A new (n, 2) float64 array.");
    m.def<flip_polygon>("flip_polygon(polygon, flip_h, flip_v)\n--\n\n"
        "Mirror a polygon in the axes through the origin.\n\n"
        ":param polygon: Polygon as a list of ``(x, y)`` points in mm (any 2- or 3-sequences of numbers).\n"
        ":param flip_h: Mirror x -> -x (about the y axis).\n"
        ":param flip_v: Mirror y -> -y (about the x axis).\n"
        ":returns: The mirrored polygon as a list of ``(x, y)`` tuples.");
    m.def<flip_polygons_numpy>("flip_polygons_numpy(polygons, flip_h, flip_v)\n--\n\n"
        "Mirror every polygon array of a list in the axes through the origin.\n\n"
        ":param polygons: A list of N×2 float64 arrays.\n"
        ":param flip_h: Mirror x -> -x (about the y axis).\n"
        ":param flip_v: Mirror y -> -y (about the x axis).\n"
        ":returns: A new list of (n, 2) arrays; the given list itself when neither flip is set.");
    m.def<flip_polygons>("flip_polygons(polygons, flip_h, flip_v)\n--\n\n"
        "Mirror every polygon of a list in the axes through the origin.\n\n"
        ":param polygons: List of polygons, each a list of ``(x, y)`` points in mm.\n"
        ":param flip_h: Mirror x -> -x (about the y axis).\n"
        ":param flip_v: Mirror y -> -y (about the x axis).\n"
        ":returns: A list of mirrored polygons.");
    m.def<get_polygon_area>("get_polygon_area(polygon)\n--\n\n"
        "Signed area of a polygon (shoelace), positive for counter-clockwise vertex order.\n\n"
        ":param polygon: Polygon as a list of ``(x, y)`` points in mm (any 2- or 3-sequences of numbers).\n"
        ":returns: The area in mm² (0.0 below 3 vertices).");
    m.def<get_circle_polygon>("get_circle_polygon(center, radius, n=64)\n--\n\n"
        "A regular polygon approximating a circle, counter-clockwise from angle 0.\n\n"
        ":param center: Circle centre as an ``(x, y)`` tuple in mm.\n"
        ":param radius: Circle radius in mm.\n"
        ":param n: Number of vertices.\n"
        ":returns: A list of n ``(x, y)`` tuples.");
    m.def<get_polygon_bounds>("get_polygon_bounds(polygon)\n--\n\n"
        "Bounding box of a polygon.\n\n"
        ":param polygon: Polygon as a list of ``(x, y)`` points in mm (any 2- or 3-sequences of numbers).\n"
        ":returns: ``(x_min, y_min, x_max, y_max)``; (0.0, 0.0, 0.0, 0.0) for an empty polygon.");
    m.def<get_polygon_boundary_distance>("get_polygon_boundary_distance(a, b)\n--\n\n"
        "Smallest distance between the boundaries of two polygons (0 when they cross).\n\n"
        ":param a: First polygon as a list of ``(x, y)`` points in mm.\n"
        ":param b: Second polygon as a list of ``(x, y)`` points in mm.\n"
        ":returns: The distance in mm.");
    m.def<get_polygon_centroid>("get_polygon_centroid(polygon)\n--\n\n"
        "Area centroid of a polygon.\n\n"
        ":param polygon: Polygon as a list of ``(x, y)`` points in mm (any 2- or 3-sequences of numbers).\n"
        ":returns: The centroid as an ``(x, y)`` tuple.");
    m.def<get_polygon_closest_point>("get_polygon_closest_point(polygon, x, y)\n--\n\n"
        "Closest point of a polygon's boundary to a query point.\n\n"
        ":param polygon: Polygon as a list of ``(x, y)`` points in mm (any 2- or 3-sequences of numbers).\n"
        ":param x: Query x in mm.\n"
        ":param y: Query y in mm.\n"
        ":returns: ``(t, (cx, cy), d2)``: the parameter in [0, 1] along the nearest edge, the closest\n"
        "    boundary point and its squared distance in mm²; None for fewer than 2 vertices.");
    m.def<get_polygon_from_points>("get_polygon_from_points(points, tolerance=None)\n--\n\n"
        "Build a clean polygon from a point list: repeated and collinear points dropped.\n\n"
        ":param points: Points as a list of ``(x, y)`` tuples in mm.\n"
        ":param tolerance: Distance in mm under which points count as repeated or collinear; None means 1e-6.\n"
        ":returns: The polygon, or None when fewer than 3 points remain.");
    m.def<get_polygon_vertex_centroid>("get_polygon_vertex_centroid(polygon)\n--\n\n"
        "Mean of a polygon's vertices (not the area centroid).\n\n"
        ":param polygon: Polygon as a list of ``(x, y)`` points in mm (any 2- or 3-sequences of numbers).\n"
        ":returns: The mean as an ``(x, y)`` tuple.");
    m.def<get_polygons_closest_point>("get_polygons_closest_point(polygons, x, y)\n--\n\n"
        "Closest boundary point among several polygons to a query point.\n\n"
        ":param polygons: List of polygons, each a list of ``(x, y)`` points in mm.\n"
        ":param x: Query x in mm.\n"
        ":param y: Query y in mm.\n"
        ":returns: ``(index, t, (cx, cy), d2)`` with index the position of the nearest polygon; None when\n"
        "    no polygon has 2 vertices.");
    m.def<get_polyline_swept_polygon>("get_polyline_swept_polygon(path, radius)\n--\n\n"
        "Area swept by a disk moved along a polyline (a round-ended buffer).\n\n"
        ":param path: The polyline as ``(x, y)`` tuples in mm.\n"
        ":param radius: Disk radius in mm.\n"
        ":returns: A list of polygons.");
    m.def<get_segment_swept_polygon>("get_segment_swept_polygon(a, b, radius)\n--\n\n"
        "Area swept by a disk moved along one segment (a stadium).\n\n"
        ":param a: Segment start ``(x, y)`` in mm.\n"
        ":param b: Segment end ``(x, y)`` in mm.\n"
        ":param radius: Disk radius in mm.\n"
        ":returns: A list of polygons.");
    m.def<get_polygon_convex_hull>("get_polygon_convex_hull(polygon)\n--\n\n"
        "Convex hull of a polygon's vertices.\n\n"
        ":param polygon: Polygon as a list of ``(x, y)`` points in mm (any 2- or 3-sequences of numbers).\n"
        ":returns: The hull as a list of ``(x, y)`` tuples.");
    m.def<get_polygon_edges>("get_polygon_edges(polygon)\n--\n\n"
        "Edges of a polygon: every vertex paired with the next, the closing edge included.\n\n"
        ":param polygon: Polygon as a list of ``(x, y)`` points in mm (any 2- or 3-sequences of numbers).\n"
        ":returns: A list of ``((x1, y1), (x2, y2))`` pairs; none below 2 vertices.");
    m.def<get_polygon_group_bounds>("get_polygon_group_bounds(polygons)\n--\n\n"
        "Bounding box of several polygons together.\n\n"
        ":param polygons: List of polygons, each a list of ``(x, y)`` points in mm.\n"
        ":returns: ``(x_min, y_min, x_max, y_max)``.");
    m.def<get_polygon_perimeter>("get_polygon_perimeter(polygon)\n--\n\n"
        "Perimeter of a closed polygon, the closing edge included.\n\n"
        ":param polygon: Polygon as a list of ``(x, y)`` points in mm (any 2- or 3-sequences of numbers).\n"
        ":returns: The length in mm.");
    m.def<get_polygon_signed_area>("get_polygon_signed_area(polygon)\n--\n\n"
        "Signed area of a polygon (shoelace), positive for counter-clockwise vertex order.\n\n"
        ":param polygon: Polygon as a list of ``(x, y)`` points in mm (any 2- or 3-sequences of numbers).\n"
        ":returns: The area in mm².");
    // The core function is the template argument, so the name in the text is what tells this
    // registration from the intersection below, which uses the same wrapper.
    m.def<polygon_pair_operation<polygon_core::get_polygons_difference>>("get_polygons_difference(poly1, poly2)\n--\n\n"
        "Boolean difference poly1 minus poly2.\n\n"
        ":param poly1: Subject polygon as a list of ``(x, y)`` points in mm.\n"
        ":param poly2: Polygon to subtract.\n"
        ":returns: A list of polygons.");
    // Takes lists of polygons where the pair version takes one polygon on each side.
    m.def<polygon_group_operation<polygon_core::get_polygons_group_difference>>(
        "get_polygons_group_difference(subject, clip)\n--\n\n"
        "Boolean difference of two polygon groups (nonzero rule): subject minus clip.\n\n"
        ":param subject: List of subject polygons.\n"
        ":param clip: List of polygons to subtract.\n"
        ":returns: A list of polygons.");
    m.def<polygon_group_operation<polygon_core::get_polygons_group_intersection>>(
        "get_polygons_group_intersection(subject, clip)\n--\n\n"
        "Boolean intersection of two polygon groups (nonzero rule).\n\n"
        ":param subject: List of subject polygons.\n"
        ":param clip: List of clip polygons.\n"
        ":returns: A list of polygons.");
    // The order of the two arguments does not change the common area, unlike in the difference.
    m.def<polygon_pair_operation<polygon_core::get_polygons_intersection>>("get_polygons_intersection(poly1, poly2)\n--\n\n"
        "Boolean intersection of two polygons.\n\n"
        ":param poly1: First polygon as a list of ``(x, y)`` points in mm.\n"
        ":param poly2: Second polygon.\n"
        ":returns: A list of polygons.");
    m.def<get_polygons_union>("get_polygons_union(polygons)\n--\n\n"
        "Boolean union of polygons (nonzero rule).\n\n"
        ":param polygons: List of polygons, each a list of ``(x, y)`` points in mm.\n"
        ":returns: A list of polygons.");
    m.def<get_signed_boundary_distance>("get_signed_boundary_distance(point, polygons)\n--\n\n"
        "Signed distance from a point to the boundary of a polygon set: positive inside, negative outside.\n\n"
        ":param point: Query point as an ``(x, y)`` tuple in mm.\n"
        ":param polygons: List of rings (outer rings and holes) as ``(x, y)`` pair lists.\n"
        ":returns: The signed distance in mm.");
    m.def<is_almost_equal>("is_almost_equal(a, b, tolerance=None)\n--\n\n"
        "Whether two numbers differ by at most a tolerance.\n\n"
        ":param a: First number.\n"
        ":param b: Second number.\n"
        ":param tolerance: Largest difference; None means 1e-9.\n"
        ":returns: True when |a - b| <= tolerance.");
    // The path is open, so no edge from its last point back to the first is to be expected.
    m.def<is_path_confined_to_boundary>("is_path_confined_to_boundary(path, boundary, clearance)\n--\n\n"
        "Whether a tool-centre path stays inside a boundary with a clearance.\n\n"
        ":param path: The path as ``(x, y)`` tuples in mm.\n"
        ":param boundary: Boundary polygon.\n"
        ":param clearance: Distance in mm the path keeps from the boundary.\n"
        ":returns: True when every point of the path is inside with the clearance.");
    m.def<is_point_inside_polygon>("is_point_inside_polygon(point, polygon)\n--\n\n"
        "Whether a point lies inside a polygon or on its boundary.\n\n"
        ":param point: Query point as an ``(x, y)`` tuple in mm.\n"
        ":param polygon: Polygon as a list of ``(x, y)`` points in mm (any 2- or 3-sequences of numbers).\n"
        ":returns: True inside or on the boundary.");
    m.def<is_point_strictly_inside_polygon>("is_point_strictly_inside_polygon(point, polygon)\n--\n\n"
        "Whether a point lies inside a polygon and not on its boundary.\n\n"
        ":param point: Query point as an ``(x, y)`` tuple in mm.\n"
        ":param polygon: Polygon as a list of ``(x, y)`` points in mm (any 2- or 3-sequences of numbers).\n"
        ":returns: True strictly inside.");
    m.def<is_polygon_clockwise>("is_polygon_clockwise(points)\n--\n\n"
        "Whether a polygon's vertices run clockwise (its signed area is negative).\n\n"
        ":param points: Polygon as a list of ``(x, y)`` points.\n"
        ":returns: True for clockwise order.");
    m.def<is_polygon_convex>("is_polygon_convex(polygon)\n--\n\n"
        "Whether a polygon is convex.\n\n"
        ":param polygon: Polygon as a list of ``(x, y)`` points in mm (any 2- or 3-sequences of numbers).\n"
        ":returns: True when every turn has the same sign.");
    m.def<get_miter_offset_intersection>("get_miter_offset_intersection(v, off_a, dir_a, off_b, dir_b)\n--\n\n"
        "Miter corner of two offset edges: the intersection of the line through v + off_a along dir_a\n"
        "with the line through v + off_b along dir_b.\n\n"
        ":param v: Corner vertex ``(x, y)``.\n"
        ":param off_a: Offset vector of the first edge.\n"
        ":param dir_a: Direction of the first edge.\n"
        ":param off_b: Offset vector of the second edge.\n"
        ":param dir_b: Direction of the second edge.\n"
        ":returns: The corner as an ``(x, y)`` tuple.");
    m.def<normalize_polygons_numpy>("normalize_polygons_numpy(polygons)\n--\n\n"
        "Shift polygon arrays so that their common box minimum is (0, 0).\n\n"
        ":param polygons: Sequence of such float64 N×k arrays.\n"
        ":returns: ``(arrays, min_x, min_y)``: the shifted arrays and the minimum before the shift.");
    m.def<normalize_polygons>("normalize_polygons(polygons)\n--\n\n"
        "Shift polygons so that their common box minimum is (0, 0).\n\n"
        ":param polygons: List of polygons, each a list of ``(x, y)`` points in mm.\n"
        ":returns: ``(polygons, min_x, min_y)``: the shifted polygons and the minimum before the shift;\n"
        "    an empty list gives ``([], 0.0, 0.0)``.");
    m.def<offset_polygon>("offset_polygon(polygon, offset, join_style=...)\n--\n\n"
        "Offset a closed polygon: outward for a positive offset, inward for a negative one.\n\n"
        ":param polygon: Polygon as a list of ``(x, y)`` points in mm (any 2- or 3-sequences of numbers).\n"
        ":param offset: Offset distance in mm.\n"
        ":param join_style: A JoinStyle member for the corners (MITER by default).\n"
        ":returns: A list of polygons.");
    m.def<offset_polyline>("offset_polyline(polyline, offset, join_style=..., end_style=...)\n--\n\n"
        "Buffer an open polyline on both sides.\n\n"
        ":param polyline: The polyline as a list of ``(x, y)`` points in mm.\n"
        ":param offset: Buffer distance in mm.\n"
        ":param join_style: A JoinStyle member for the corners (MITER by default).\n"
        ":param end_style: An EndStyle member for the two ends (ROUND by default).\n"
        ":returns: A list of polygons.");
    m.def<point_in_polygon_numpy>("point_in_polygon_numpy(point, polygon)\n--\n\n"
        "Whether a point lies inside a polygon array or on its boundary.\n\n"
        ":param point: Query point as a tuple of two floats.\n"
        ":param polygon: Polygon as an N×2 (or wider) float64 NumPy array, read through its strides.\n"
        ":returns: True inside or on the boundary.");
    // The line module has a function of this name too, with the same argument order; each is bound
    // to its own core.
    m.def<get_point_line_distance>("get_point_line_distance(point, line_start, line_end)\n--\n\n"
        "Distance from a point to a segment.\n\n"
        ":param point: Query point ``(x, y)`` in mm.\n"
        ":param line_start: Segment start ``(x, y)``.\n"
        ":param line_end: Segment end ``(x, y)``.\n"
        ":returns: The distance in mm.");
    m.def<polygon_area_numpy>("polygon_area_numpy(polygon)\n--\n\n"
        "Signed shoelace area of a polygon array, positive for counter-clockwise rows.\n\n"
        ":param polygon: Polygon as an N×2 (or wider) float64 NumPy array, read through its strides.\n"
        ":returns: The area in mm² (0.0 below 3 rows).");
    m.def<polygon_bounds_numpy>("polygon_bounds_numpy(polygon)\n--\n\n"
        "Bounding box of a polygon array.\n\n"
        ":param polygon: Polygon as an N×2 (or wider) float64 NumPy array, read through its strides.\n"
        ":returns: ``(x_min, y_min, x_max, y_max)``; (0.0, 0.0, 0.0, 0.0) for an empty array.");
    m.def<polygon_group_bounds_numpy>("polygon_group_bounds_numpy(polygons)\n--\n\n"
        "Bounding box of several polygon arrays together.\n\n"
        ":param polygons: Sequence of such float64 N×k arrays.\n"
        ":returns: ``(x_min, y_min, x_max, y_max)``.");
    m.def<polygon_perimeter_numpy>("polygon_perimeter_numpy(polygon)\n--\n\n"
        "Closed perimeter of a polygon array (two rows give twice their distance).\n\n"
        ":param polygon: Polygon as an N×2 (or wider) float64 NumPy array, read through its strides.\n"
        ":returns: The length in mm (0.0 below 2 rows).");
    m.def<polygons_intersect_numpy>("polygons_intersect_numpy(poly1, poly2, min_area=0.0)\n--\n\n"
        "Whether two polygon arrays overlap by more than min_area.\n\n"
        ":param poly1: First polygon as an N×2 float64 array.\n"
        ":param poly2: Second polygon as an N×2 float64 array.\n"
        ":param min_area: Overlap area in mm² that must be exceeded.\n"
        ":returns: True when they overlap.");
    m.def<do_polygons_intersect>("do_polygons_intersect(p1, p2, min_area=0.0)\n--\n\n"
        "Whether two polygons overlap by more than min_area.\n\n"
        ":param p1: First polygon as a list of ``(x, y)`` points in mm.\n"
        ":param p2: Second polygon.\n"
        ":param min_area: Overlap area in mm² that must be exceeded.\n"
        ":returns: True when they overlap.");
    m.def<resample_polygon>("resample_polygon(polygon, spacing)\n--\n\n"
        "Resample a closed polygon's boundary at an even spacing.\n\n"
        ":param polygon: Polygon as a list of ``(x, y)`` points in mm (any 2- or 3-sequences of numbers).\n"
        ":param spacing: Distance in mm between consecutive points.\n"
        ":returns: The resampled polygon.");
    m.def<get_polygon_heading_at>(k_get_polygon_heading_at_doc);
    m.def<walk_polygon_from_point>(k_walk_polygon_from_point_doc);
    m.def<walk_polygon_vertices>(k_walk_polygon_vertices_doc);
    m.def<rotate_polygon_numpy>("rotate_polygon_numpy(polygon, angle)\n--\n\n"
        "Rotate a polygon array about the origin.\n\n"
        ":param polygon: Polygon as an N×2 (or wider) float64 NumPy array, read through its strides.\n"
        ":param angle: Rotation angle in degrees, counter-clockwise about the origin.\n"
        ":returns: A new (n, 2) float64 array.");
    m.def<rotate_polygon>("rotate_polygon(polygon, angle)\n--\n\n"
        "Rotate a polygon about the origin.\n\n"
        ":param polygon: Polygon as a list of ``(x, y)`` points in mm (any 2- or 3-sequences of numbers).\n"
        ":param angle: Rotation angle in degrees, counter-clockwise about the origin.\n"
        ":returns: The rotated polygon.");
    m.def<rotate_polygons_numpy>("rotate_polygons_numpy(polygons, angle)\n--\n\n"
        "Rotate polygon arrays about the origin.\n\n"
        ":param polygons: Sequence of such float64 N×k arrays.\n"
        ":param angle: Rotation angle in degrees, counter-clockwise about the origin.\n"
        ":returns: A list of new (n, 2) float64 arrays.");
    m.def<rotate_polygons>("rotate_polygons(polygons, angle)\n--\n\n"
        "Rotate polygons about the origin.\n\n"
        ":param polygons: List of polygons, each a list of ``(x, y)`` points in mm.\n"
        ":param angle: Rotation angle in degrees, counter-clockwise about the origin.\n"
        ":returns: A list of rotated polygons.");
    m.def<scale_polygon>("scale_polygon(polygon, scale, scale_y=None)\n--\n\n"
        "Scale a polygon about the origin: (x, y) becomes (x * scale, y * scale_y).\n\n"
        ":param polygon: Polygon as a list of ``(x, y)`` points in mm (any 2- or 3-sequences of numbers).\n"
        ":param scale: Scale factor along x (and y when scale_y is None).\n"
        ":param scale_y: Scale factor along y; None means scale.\n"
        ":returns: The scaled polygon.");
    // Fractions below the grid step are cut toward zero on both sides of the axis: -1.5 steps
    // become -1, not -2.
    m.def<to_clipper_numpy>("to_clipper_numpy(polygon)\n--\n\n"
        "Convert polygon arrays to the polygon library's grid integers: each coordinate becomes the\n"
        "integer part of v * 1e7 (truncated toward zero, saturated; NaN gives 0).\n\n"
        ":param polygon: A sequence of N×2 float64 arrays.\n"
        ":returns: A list of lists of ``(x, y)`` integer tuples.");
    m.def<translate_bounds>("translate_bounds(bounds, dx, dy)\n--\n\n"
        "Move a bounding box.\n\n"
        ":param bounds: ``(x_min, y_min, x_max, y_max)`` as a tuple of four numbers.\n"
        ":param dx: Shift along x in mm.\n"
        ":param dy: Shift along y in mm.\n"
        ":returns: The moved box.");
    m.def<translate_polygon_numpy>("translate_polygon_numpy(polygon, dx, dy)\n--\n\n"
        "Move a polygon array.\n\n"
        ":param polygon: Polygon as an N×2 (or wider) float64 NumPy array, read through its strides.\n"
        ":param dx: Shift along x in mm.\n"
        ":param dy: Shift along y in mm.\n"
        ":returns: A new (n, 2) float64 array.");
    m.def<translate_polygon>("translate_polygon(polygon, dx, dy)\n--\n\n"
        "Move a polygon: (x, y) becomes (x + dx, y + dy).\n\n"
        ":param polygon: Polygon as a list of ``(x, y)`` points in mm (any 2- or 3-sequences of numbers).\n"
        ":param dx: Shift along x in mm.\n"
        ":param dy: Shift along y in mm.\n"
        ":returns: The moved polygon.");
    m.def<translate_polygons_numpy>("translate_polygons_numpy(polygons, dx, dy)\n--\n\n"
        "Move polygon arrays.\n\n"
        ":param polygons: Sequence of such float64 N×k arrays.\n"
        ":param dx: Shift along x in mm.\n"
        ":param dy: Shift along y in mm.\n"
        ":returns: A list of new (n, 2) float64 arrays.");
    m.def<translate_polygons>("translate_polygons(polygons, dx, dy)\n--\n\n"
        "Move polygons.\n\n"
        ":param polygons: List of polygons, each a list of ``(x, y)`` points in mm.\n"
        ":param dx: Shift along x in mm.\n"
        ":param dy: Shift along y in mm.\n"
        ":returns: A list of moved polygons.");
    // Rows of a 4×4 matrix are accepted too, with the shift taken from the fourth column.
    m.def<transform_polygons>("transform_polygons(polygons, matrix)\n--\n\n"
        "Apply a 3×3 affine matrix to polygons.\n\n"
        ":param polygons: List of polygons, each a list of ``(x, y)`` points in mm.\n"
        ":param matrix: A Matrix, or nested lists of numbers (3×3 rows).\n"
        ":returns: A list of transformed polygons.");

}

}  // namespace kelvane::python::geo::shape
