// kelvane.geo.shape.point
#include "geo/shape/point.hpp"

#include <algorithm>

#include "python/bind/bind.hpp"

namespace kelvane::python::geo::shape {
namespace {

namespace point_core = ::kelvane::geo::shape::point;
using ::kelvane::geo::Point2;
using bind::PyPoint2D;
using bind::PyPoint3D;

bind::Out transform_point_3d(const bind::Call& a) {
    auto rows = a.get<bind::Seq<bind::Seq<double>>>(0);
    ::kelvane::geo::Point3 p{a.get<double>(1), a.get<double>(2), a.get<double>(3)};
    if (rows.size() < 4) bind::raise(PyExc_ValueError, "expected a 4x4 matrix");
    std::array<std::array<double, 4>, 3> m;
    for (std::size_t r = 0; r < 4; ++r) {
        if (rows[r].size() < 4) bind::raise(PyExc_ValueError, "expected a 4x4 matrix");
        if (r < 3) std::copy_n(rows[r].begin(), 4, m[r].begin());
    }
    return point_core::transform_point_3d(m, p);
}

bind::Out get_point_at_fraction(const bind::Call& a) {
    auto pts = a.get<bind::Seq<PyPoint2D>>(0);
    double fraction = a.get<double>(1);
    if (pts.empty()) bind::raise(PyExc_ValueError, "points must not be empty");
    if (pts.size() > 1 && fraction > 1.0) bind::raise(PyExc_ValueError, "fraction must not exceed 1.0");
    return point_core::get_point_at_fraction(pts, fraction);
}

}  // namespace

void fill_point(bind::Module& m) {
    m.def<bind::pure<point_core::get_midpoint_3d, PyPoint3D, PyPoint3D>>(
          "get_midpoint_3d(p1, p2)\n--\n\nMidpoint of two 3D points (a 2D point has z = 0).\n\n"
          ":param p1: first point, 2 or 3 numbers.\n:param p2: second point, 2 or 3 numbers.\n"
          ":returns: (x, y, z) midway between them.");
    m.def<bind::pure<point_core::are_points_equal_3d, PyPoint3D, PyPoint3D, double>>(
          "are_points_equal_3d(p1, p2, tolerance)\n--\n\nWhether two 3D points agree within a tolerance "
          "on every axis.\n\n:param p1: first point, a tuple (x, y, z).\n:param p2: second point, a tuple "
          "(x, y, z).\n:param tolerance: largest allowed difference per coordinate.\n"
          ":returns: True when no coordinate differs by more than the tolerance.");
    m.def<transform_point_3d>("transform_point_3d(matrix, x, y, z)\n--\n\nApply a 4x4 affine matrix (rows, translation in the "
          "last column) to a point.\n\n:param matrix: 4x4 nested sequence of numbers, row-major.\n"
          ":param x: x coordinate.\n:param y: y coordinate.\n:param z: z coordinate.\n"
          ":returns: the transformed (x, y, z).");
    m.def<bind::pure<point_core::get_circumcenter, PyPoint2D, PyPoint2D, PyPoint2D>>(
          "get_circumcenter(a, b, c)\n--\n\nCentre and radius of the circle through three 2D points.\n\n"
          ":param a: first point.\n:param b: second point.\n:param c: third point.\n"
          ":returns: ((x, y), radius); ((0.0, 0.0), -1.0) for collinear points.");
    m.def<bind::pure<point_core::get_circumcenter_3d, PyPoint3D, PyPoint3D, PyPoint3D>>(
          "get_circumcenter_3d(a, b, c)\n--\n\nCentre of the circle through three 3D points.\n\n"
          ":param a: first point.\n:param b: second point.\n:param c: third point.\n"
          ":returns: (x, y, z), or None for collinear points.");
    m.def<bind::pure<point_core::rotate_point, PyPoint2D, double>>(
          "rotate_point(point, angle)\n--\n\nRotate a 2D point counter-clockwise about the origin.\n\n"
          ":param point: the point (x, y).\n:param angle: rotation in radians.\n:returns: the rotated (x, y).");
    m.def<get_point_at_fraction>("get_point_at_fraction(points, fraction)\n--\n\nInterpolate at a fraction of a point sequence, "
          "by index.\n\n:param points: sequence of 2D points.\n:param fraction: 0 gives the first point, 1 "
          "the last.\n:returns: the interpolated (x, y).");
    m.def<bind::pure<point_core::get_points_moving_average, bind::Seq<PyPoint2D>, std::uint64_t>>(
          "get_points_moving_average(points, radius)\n--\n\nSmooth a point sequence with a moving average "
          "over a window of indices.\n\n:param points: sequence of 2D points.\n:param radius: window "
          "half-width in points (non-negative).\n:returns: list of (x, y), the same length as the input.");
}

}  // namespace kelvane::python::geo::shape
