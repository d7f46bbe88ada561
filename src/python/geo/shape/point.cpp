// kelvane.geo.shape.point
#include "geo/shape/point.hpp"

#include <algorithm>

#include "python/bind/bind.hpp"
#include "python/bind/record.hpp"

namespace kelvane::python::geo::shape {
namespace {

namespace point_core = ::kelvane::geo::shape::point;
using ::kelvane::geo::Point2;
using bind::PyPoint2D;
using bind::PyPoint3D;

// Converts all four arguments before it looks at the matrix shape, so a bad coordinate is reported
// ahead of a wrong size.
bind::Out transform_point_3d(const bind::Call& a) {
    // Nested sequences may have rows of unequal length, which is why each row is measured below.
    auto rows = a.get<bind::Seq<bind::Seq<double>>>(0);
    ::kelvane::geo::Point3 p{a.get<double>(1), a.get<double>(2), a.get<double>(3)};
    // Guards the indexing in the loop. Only too few rows are refused; rows after the fourth are
    // ignored.
    if (rows.size() < 4) bind::raise(PyExc_ValueError, "expected a 4x4 matrix");
    // Three rows are enough for an affine map. The array starts uninitialized, and the loop fills
    // all twelve values before the core reads it.
    std::array<std::array<double, 4>, 3> m;
    // Runs over four rows although three are kept, so that a short last row is refused as well.
    for (std::size_t r = 0; r < 4; ++r) {
        if (rows[r].size() < 4) bind::raise(PyExc_ValueError, "expected a 4x4 matrix");
        // Copies the first four numbers and ignores longer tails. With the rows (1, 0, 0, 5), (0,
        // 1, 0, 6), (0, 0, 1, 7) the point (1, 2, 3) becomes (6, 8, 10).
        if (r < 3) std::copy_n(rows[r].begin(), 4, m[r].begin());
    }
    return point_core::transform_point_3d(m, p);
}

// The fraction runs over indices, not length: for (0, 0), (1, 0), (10, 0) the fraction 0.5 lands
// on index 1, the point (1, 0).
bind::Out get_point_at_fraction(const bind::Call& a) {
    auto pts = a.get<bind::Seq<PyPoint2D>>(0);
    double fraction = a.get<double>(1);
    // Without a point there is nothing to interpolate, so this comes before the range test.
    if (pts.empty()) bind::raise(PyExc_ValueError, "points must not be empty");
    // A single point is exempt: a fraction above 1 raises only when there are two points or more.
    if (pts.size() > 1 && fraction > 1.0) bind::raise(PyExc_ValueError, "fraction must not exceed 1.0");
    return point_core::get_point_at_fraction(pts, fraction);
}

// Collinear input is reported in two ways: get_circumcenter returns a radius of -1.0, while
// get_circumcenter_3d returns None. Callers must test for the right one.
constexpr bind::Function k_point_functions[] = {
    bind::function<bind::pure<point_core::get_midpoint_3d, PyPoint3D, PyPoint3D>>(
        "get_midpoint_3d",
        {{"p1", nullptr, "first point, 2 or 3 numbers."}, {"p2", nullptr, "second point, 2 or 3 numbers."}},
        "Midpoint of two 3D points (a 2D point has z = 0).", ":returns: (x, y, z) midway between them."),
    bind::function<bind::pure<point_core::are_points_equal_3d, PyPoint3D, PyPoint3D, double>>(
        "are_points_equal_3d",
        {{"p1", nullptr, "first point, a tuple (x, y, z)."}, {"p2", nullptr, "second point, a tuple (x, y, z)."},
         {"tolerance", nullptr, "largest allowed difference per coordinate."}},
        "Whether two 3D points agree within a tolerance on every axis.",
        ":returns: True when no coordinate differs by more than the tolerance."),
    bind::function<transform_point_3d>(
        "transform_point_3d",
        {{"matrix", nullptr, "4x4 nested sequence of numbers, row-major."}, {"x", nullptr, "x coordinate."},
         {"y", nullptr, "y coordinate."}, {"z", nullptr, "z coordinate."}},
        "Apply a 4x4 affine matrix (rows, translation in the last column) to a point.",
        ":returns: the transformed (x, y, z)."),
    bind::function<bind::pure<point_core::get_circumcenter, PyPoint2D, PyPoint2D, PyPoint2D>>(
        "get_circumcenter",
        {{"a", nullptr, "first point."}, {"b", nullptr, "second point."}, {"c", nullptr, "third point."}},
        "Centre and radius of the circle through three 2D points.",
        ":returns: ((x, y), radius); ((0.0, 0.0), -1.0) for collinear points."),
    bind::function<bind::pure<point_core::get_circumcenter_3d, PyPoint3D, PyPoint3D, PyPoint3D>>(
        "get_circumcenter_3d",
        {{"a", nullptr, "first point."}, {"b", nullptr, "second point."}, {"c", nullptr, "third point."}},
        "Centre of the circle through three 3D points.", ":returns: (x, y, z), or None for collinear points."),
    bind::function<bind::pure<point_core::rotate_point, PyPoint2D, double>>(
        "rotate_point", {{"point", nullptr, "the point (x, y)."}, {"angle", nullptr, "rotation in radians."}},
        "Rotate a 2D point counter-clockwise about the origin.", ":returns: the rotated (x, y)."),
    bind::function<get_point_at_fraction>(
        "get_point_at_fraction",
        {{"points", nullptr, "sequence of 2D points."}, {"fraction", nullptr, "0 gives the first point, 1 the last."}},
        "Interpolate at a fraction of a point sequence, by index.", ":returns: the interpolated (x, y)."),
    bind::function<bind::pure<point_core::get_points_moving_average, bind::Seq<PyPoint2D>, std::uint64_t>>(
        "get_points_moving_average",
        {{"points", nullptr, "sequence of 2D points."},
         {"radius", nullptr, "window half-width in points (non-negative)."}},
        "Smooth a point sequence with a moving average over a window of indices.",
        ":returns: list of (x, y), the same length as the input."),
};

}  // namespace

// The one function of this file with external linkage; it adds the whole table to the module.
void fill_point(bind::Module& m) { bind::define(m, k_point_functions); }

}  // namespace kelvane::python::geo::shape
