// kelvane.geo.shape.polyline
#include "geo/shape/polyline.hpp"

#include "python/bind/bind.hpp"
#include "python/bind/flex_points.hpp"
#include "python/bind/point_tuples.hpp"
#include "python/geo/records.hpp"

namespace kelvane::python::geo::shape {
namespace {

namespace polyline_core = ::kelvane::geo::shape::polyline;
using bind::PyPoint2D;  // a point: any 2- or 3-sequence (z dropped)
using ::kelvane::geo::Point2;

// Reads FlexPoints, as resample_polyline and split_polyline_at_v_junctions do. The closest-point
// and trim functions read Seq<PyPoint2D>, so a change to one reader does not reach the whole
// module.
bind::Out get_polyline_bounds(const bind::Call& a) {
    return polyline_core::get_polyline_bounds(a.get<bind::FlexPoints>(0));
}

bind::Out get_polyline_closest_point(const bind::Call& a) {
    // The polyline is stored before the point is converted in the call below, so a bad polyline is
    // reported ahead of a bad point.
    const auto polyline = a.get<bind::Seq<PyPoint2D>>(0);
    return polyline_core::get_polyline_closest_point(polyline, a.get<PyPoint2D>(1));
}

bind::Out resample_polyline(const bind::Call& a) {
    const auto polyline = a.get<bind::FlexPoints>(0);
    const double max_len = a.get<double>(1);
    // Zero, negative and NaN lengths split nothing: the size is the input's and the walk copies it.
    const std::size_t size = polyline_core::resample_polyline_size(polyline, max_len);
    // Every input point is kept, so size is never below polyline.size() and the unsigned
    // subtraction cannot wrap. The limit covers inserted points only: for 2 input points and a
    // size of 5, the number compared is 3. The test stands before the result list is created, so
    // an oversized request fails without allocating it. The message shows the caller's own max_len
    // object through %R.
    if (size - polyline.size() > polyline_core::k_max_resample_inserted)
        bind::raise_format(PyExc_ValueError, "resample_polyline would insert more than %zu points; max_len %R is "
                           "too small for this polyline", polyline_core::k_max_resample_inserted, a.raw(1));
    // The tuples are built as the walk yields the points: no copy of the result is kept in between.  The
    // walk reads the converted copy of the argument, which no Python code run by a collection between two
    // tuples (results too short to pause the collector) can change.
    bind::PointTupleList<2> out(size);
    // The walk gets the same polyline and max_len as the size calculation, so that the number of
    // points added agrees with the size given to out. Changing either value between the two calls
    // would break that match.
    polyline_core::for_each_resampled_point(polyline, max_len, [&out](Point2 p) { out.add(p); });
    return out.take();
}

bind::Out split_polyline_at_v_junctions(const bind::Call& a) {
    const auto polyline = a.get<bind::FlexPoints>(0);
    // The threshold is converted after the points, but the points are already a converted copy, so
    // Python code run by that conversion cannot change them.
    return polyline_core::split_polyline_at_v_junctions(polyline, a.get<double>(1));
}

bind::Out trim_polyline_angular_ends(const bind::Call& a) {
    const auto ring = a.get<bind::Seq<PyPoint2D>>(0);
    const auto start = a.get<std::uint64_t>(1);
    const auto length = a.get<std::uint64_t>(2);
    // All four arguments are converted before the range check, so a threshold of the wrong type is
    // reported ahead of a length that is too large. For a ring of 4 points a length of 4 passes
    // and 5 raises. Rings of fewer than 3 points skip the check and go to the core as they are.
    const double threshold = a.get<double>(3);
    // A run that covers the ring more than once has no meaning of its own.
    if (ring.size() >= 3 && length > ring.size())
        bind::raise_format(PyExc_ValueError, "length must not exceed the number of points (%zu), got %llu",
                           ring.size(), static_cast<unsigned long long>(length));
    return polyline_core::trim_polyline_angular_ends(ring, {start, length}, threshold);
}

bind::Out trim_polyline_at(const bind::Call& a) {
    const auto polyline = a.get<bind::Seq<PyPoint2D>>(0);
    // The first point gets a variable of its own because C++ leaves the order of call arguments
    // open. This way a is always converted before b, and the error for two bad points is
    // predictable.
    const auto pa = a.get<PyPoint2D>(1);
    return polyline_core::trim_polyline_at(polyline, pa, a.get<PyPoint2D>(2));
}

}  // namespace

void fill_polyline(bind::Module& m) {
    m.def<get_polyline_bounds>("get_polyline_bounds(polyline)\n--\n\nBounding box of a polyline.\n\n:param polyline: sequence of 2D "
          "points (2 or 3 numbers each; z is ignored).\n:returns: (min_x, min_y, max_x, max_y); all zeros for "
          "an empty polyline.");
    m.def<get_polyline_closest_point>("get_polyline_closest_point(polyline, point)\n--\n\nPosition on a polyline nearest to a point.\n\n"
          ":param polyline: list of (x, y) tuples.\n:param point: the point, a tuple (x, y).\n"
          ":returns: (segment index, t), the earlier segment on ties; None for fewer than 2 points.");
    m.def<resample_polyline>("resample_polyline(polyline, max_len)\n--\n\nSplit every segment longer than max_len into equal "
          "parts.\n\n:param polyline: sequence of 2D points (2 or 3 numbers each).\n:param max_len: the "
          "longest segment allowed, a positive number.\n:returns: list of (x, y); every input point is kept.");
    m.def<split_polyline_at_v_junctions>("split_polyline_at_v_junctions(polyline, angle_threshold)\n--\n\nSplit a polyline at sharp V-shaped "
          "vertices.\n\n:param polyline: sequence of 2D points (2 or 3 numbers each).\n:param angle_threshold: "
          "radians by which both neighbours must be straighter than the V vertex.\n"
          ":returns: list of pieces, each a list of (x, y); a V vertex belongs to both of its pieces.");
    // The names in this text differ from the wrapper's: polygon is ring there and
    // angle_threshold_rad is threshold. The positions tie them together.
    m.def<trim_polyline_angular_ends>("trim_polyline_angular_ends(polygon, start, length, angle_threshold_rad)\n--\n\nTrim sharp hooks off "
          "both ends of a run of ring vertices.\n\n:param polygon: the ring, a list of (x, y) tuples.\n"
          ":param start: index of the run's first vertex.\n:param length: number of vertices in the run, at "
          "most the ring's point count.\n:param angle_threshold_rad: radians by which an end must be "
          "sharper than its neighbour to be trimmed.\n:returns: (start, length) of the trimmed run.");
    m.def<trim_polyline_at>("trim_polyline_at(polyline, a, b)\n--\n\nThe part of a polyline between the points nearest to a and "
          "b.\n\n:param polyline: list of (x, y) tuples.\n:param a: one end, a tuple (x, y).\n:param b: the "
          "other end.\n:returns: list of (x, y) in path order, from one projected point to the other.");
}

}  // namespace kelvane::python::geo::shape
