// kelvane.geo.algo.interp
#include "geo/algo/interp.hpp"

#include "python/bind/bind.hpp"

namespace kelvane::python::geo::algo {
namespace {

namespace interp_core = ::kelvane::geo::algo::interp;
using AnyPoint3 = bind::PointArray3;  // any 2- or 3-sequence
using Delta = bind::Tuple<4>;

// t of `point` projected on the segment from `origin` along `delta`, clamped to [0, 1]; 0 when the
// segment has no length.
double project_t(const std::array<double, 3>& origin, const std::array<double, 3>& point,
                 const std::array<double, 4>& delta) {
    // The fourth element is the squared length as supplied by the caller; it is not recomputed
    // from the first three. The limit therefore corresponds to a length of about 3.2e-5, and it
    // also keeps the division below away from zero.
    if (delta[3] <= 1e-9) return 0.0;
    // Dot product of the offset with the delta, over the squared length. With origin (0,0,0),
    // delta (10,0,0,100) and point (5,3,0) this is 50 / 100 = 0.5; the sideways 3 has no effect.
    const double t = ((point[0] - origin[0]) * delta[0] + (point[1] - origin[1]) * delta[1] +
                      (point[2] - origin[2]) * delta[2]) /
                     delta[3];
    // A point beyond either end lands on that end: for the same segment, x = -2 gives -0.2 and
    // returns 0, and x = 12 gives 1.2 and returns 1.
    return std::clamp(t, 0.0, 1.0);
}

bind::Out compute_segment_delta_3d(const bind::Call& a) {
    const auto s = a.get<AnyPoint3>(0);
    const auto e = a.get<AnyPoint3>(1);
    const double dx = e[0] - s[0], dy = e[1] - s[1], dz = e[2] - s[2];
    // The order dx, dy, dz, squared length is what project_t indexes, so the tuple can be passed
    // straight back as delta. From (0,0,0) to (3,4,0) it is (3, 4, 0, 25), with no square root
    // taken.
    return bind::tuple_of(dx, dy, dz, dx * dx + dy * dy + dz * dz);
}

bind::Out project_t_along_segment(const bind::Call& a) {
    const auto [origin, point, delta] = a.get_all<AnyPoint3, AnyPoint3, Delta>();
    return project_t(origin, point, delta);
}

bind::Out compute_t_range(const bind::Call& a) {
    const auto [origin, new_start, new_end, delta] = a.get_all<AnyPoint3, AnyPoint3, AnyPoint3, Delta>();
    // Tested here although project_t has the same limit, because that would give 0 for both ends.
    // A segment without length keeps its whole range, (0, 1), instead of an empty one.
    if (delta[3] <= 1e-9) return bind::tuple_of(0.0, 1.0);
    // The ends are projected and clamped separately and are not sorted, so a clipped piece that
    // runs against the segment gives t_start greater than t_end.
    return bind::tuple_of(project_t(origin, new_start, delta), project_t(origin, new_end, delta));
}

bind::Out slice_scanline_data(const bind::Call& a) {
    const auto data = a.get<bind::Seq<std::uint8_t>>(0);
    const double t_start = a.get<double>(1);
    const double t_end = a.get<double>(2);
    auto out = interp_core::slice_scanline_data(data, t_start, t_end);
    // The core signals a bad range by an empty result, which becomes a ValueError here; an empty
    // but valid slice is a different case and is returned as an empty list.
    if (!out) bind::raise(PyExc_ValueError, "t_start and t_end must give a byte range start <= end <= len(data)");
    return std::vector<std::int32_t>(out->begin(), out->end());
}

bind::Out solve_quadratic(const bind::Call& a) {
    const auto [qa, qb, qc] = a.get_all<double, double, double>();
    std::optional<double> r1, r2;
    // Too small a leading coefficient makes the equation linear and avoids dividing by nearly
    // zero. Then only the first root is set: 0, 2, -8 gives (4, None). If qb is negligible as
    // well, both stay None, whatever qc is.
    if (std::fabs(qa) <= 1e-9) {
        if (std::fabs(qb) > 1e-9) r1 = -qc / qb;
    } else {
        const double disc = -4 * qa * qc + qb * qb;
        // A negative discriminant leaves both roots None. Zero counts as real and yields the same
        // root twice: 1, -4, 4 gives (2, 2).
        if (disc >= 0) {
            const double sq = std::sqrt(disc);
            const double x1 = (-qb + sq) / (2 * qa), x2 = (-qb - sq) / (2 * qa);
            // Sorting is needed because the sign of qa decides which formula gives the smaller
            // root. For 1, -3, 2 it is x2 (x1 = 2, x2 = 1), but for -1, 0, 4 it is x1 (x1 = -2, x2
            // = 2).
            r1 = std::min(x1, x2);
            r2 = std::max(x1, x2);
        }
    }
    return bind::tuple_of(r1, r2);
}

bind::Out barycentric_interpolate(const bind::Call& a) {
    const auto [p, va, vb, vc, ua, ub, uc] =
        a.get_all<bind::PyPoint2D, bind::PyPoint2D, bind::PyPoint2D, bind::PyPoint2D, double, double, double>();
    return interp_core::barycentric_interpolate(p, va, vb, vc, ua, ub, uc);
}

bind::Out get_barycentric_weights(const bind::Call& a) {
    const auto [p, va, vb, vc] = a.get_all<bind::PyPoint2D, bind::PyPoint2D, bind::PyPoint2D, bind::PyPoint2D>();
    return interp_core::get_barycentric_weights(p, va, vb, vc);
}

}  // namespace

void fill_interp(bind::Module& m) {
    // The signature line followed by the two dashes and a blank line is the CPython form from
    // which inspect takes a function's signature. Breaking that layout would turn the signature
    // into plain help text.
    m.def<compute_segment_delta_3d>("compute_segment_delta_3d(start, end)\n--\n\n"
                                    "Compute the delta (dx, dy, dz, len_sq) of a 3D segment."
        "\n\n:param start: Segment start ``(x, y, z)``.\n"
        ":param end: Segment end ``(x, y, z)``.");
    m.def<project_t_along_segment>("project_t_along_segment(origin, point, delta)\n--\n\n"
                                   "Project a point onto a line segment, returning t in [0, 1]."
        "\n\n:param origin: Segment start ``(x, y, z)``.\n"
        ":param point: Point to project.\n"
        ":param delta: The segment's ``(dx, dy, dz, len_sq)``.");
    m.def<compute_t_range>("compute_t_range(origin, new_start, new_end, delta)\n--\n\n"
                           "Compute parameter range (t_start, t_end) for a clipped sub-segment."
        "\n\n:param origin: Start of the original segment ``(x, y, z)``.\n"
        ":param new_start: Start of the clipped piece.\n"
        ":param new_end: End of the clipped piece.\n"
        ":param delta: The original segment's ``(dx, dy, dz, len_sq)``.");
    m.def<slice_scanline_data>("slice_scanline_data(data, t_start, t_end)\n--\n\n"
                               "Slice a scanline power array by parameter range [t_start, t_end)."
        "\n\n:param data: The power bytes of the scan line.\n"
        ":param t_start: Start parameter in [0, 1].\n"
        ":param t_end: End parameter in [0, 1].");
    m.def<solve_quadratic>("solve_quadratic(a, b, c)\n--\n\n"
                           "Solve quadratic equation a x^2 + b x + c = 0.\n\n"
        ":param a: Coefficient of x².\n"
        ":param b: Coefficient of x.\n"
        ":param c: Constant term.\n"
                           ":return: (root1, root2), each None if no real root.");
    m.def<barycentric_interpolate>("barycentric_interpolate(p, va, vb, vc, ua, ub, uc)\n--\n\n"
                                   "Interpolate a scalar field at a point inside a triangle."
        "\n\n:param p: Point ``(x, y)``.\n"
        ":param va: First triangle vertex.\n"
        ":param vb: Second triangle vertex.\n"
        ":param vc: Third triangle vertex.\n"
        ":param ua: Value at va.\n"
        ":param ub: Value at vb.\n"
        ":param uc: Value at vc.");
    m.def<get_barycentric_weights>("get_barycentric_weights(p, va, vb, vc)\n--\n\n"
                                   "Compute raw barycentric coordinates for a point in a triangle."
        "\n\n:param p: Point ``(x, y)``.\n"
        ":param va: First triangle vertex.\n"
        ":param vb: Second triangle vertex.\n"
        ":param vc: Third triangle vertex.");
}

}  // namespace kelvane::python::geo::algo
