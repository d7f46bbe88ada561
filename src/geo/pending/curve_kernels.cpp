/*
 * Turns circular arcs and cubic Béziers into bounds, closest points and chains of straight
 * segments. Arcs are given by the start point and a centre offset from it; the sweep direction
 * comes from the normal, or from a flag for the bounds. The closest-point search on an arc is
 * analytic while both ends share one radius, and otherwise runs over the segments of
 * `linearize_arc`. The Bézier functions evaluate through `bez` and find their candidate parameters
 * as roots of a derivative, testing the curve ends separately because an extreme there need not be
 * a root.
 */
#include "geo/pending/curve_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "lib/numeric.hpp"

namespace kelvane::geo::pending {
namespace {

constexpr double k_two_pi = 6.283185307179586;
// Upper bound on the pieces of one arc: a zero or denormal resolution must not ask for unbounded work.
constexpr std::size_t k_max_arc_segments = 1u << 20;

double dot(Point3 a, Point3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Point3 cross(Point3 a, Point3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double len(Point3 a) { return std::sqrt(dot(a, a)); }
// The result lies in [0, 2π). `fmod` keeps the sign of its argument, hence the added turn and
// second `fmod`: −π/2 becomes 3π/2.
double norm_angle(double a) { return std::fmod(std::fmod(a, k_two_pi) + k_two_pi, k_two_pi); }
// `std::fmin` and `std::fmax` return the other operand when one is NaN, so a NaN coordinate does
// not displace a number.
double fmin_nan(double a, double b) { return std::fmin(a, b); }
double fmax_nan(double a, double b) { return std::fmax(a, b); }

}  // namespace

void linearize_arc(Point3 end, Point3 center_offset, Point3 normal, Point3& current, std::vector<Segment3>& out,
                   double resolution) {
    out.clear();
    const Point3 s = current;
    const double nl = len(normal);
    // Written as a negated comparison so that a NaN length also takes the straight-line fallback;
    // the same form guards the radius below.
    if (!(nl >= 1e-30)) {
        out.emplace_back(s, end);
        return;
    }
    const Point3 n = normal * (1.0 / nl);
    const Point3 c = s + center_offset;
    const Point3 sc = s - c;
    // Removing the component along n leaves the in-plane radius vector; u and v then span the arc
    // plane, with positive angles turning counter-clockwise about n.
    const Point3 a = sc - n * dot(sc, n);
    const double rs = len(a);
    if (!(rs >= 1e-9)) {
        out.emplace_back(s, end);
        return;
    }
    const Point3 u = a * (1.0 / rs);
    Point3 v = cross(n, u);
    v = v * (1.0 / len(v));
    const Point3 ec = end - c;
    const Point3 b = ec - n * dot(ec, n);
    const double re = len(b);
    // The sweep is measured from the start direction u and brought to a positive angle. From (1,
    // 0) to (0, −1) about the origin with normal +z, atan2 gives −π/2, which becomes 3π/2. An end
    // in the same direction as the start means a full turn, not an empty arc.
    double theta = std::atan2(dot(b, v), dot(b, u));
    if (std::fabs(theta) < 1e-9)
        theta = k_two_pi;
    else if (theta < 1e-9)
        theta += k_two_pi;
    // Mean radius times sweep approximates the arc length, so `resolution` is a target segment
    // length: radius 10 over a quarter turn at 0.1 asks for about 157 pieces.
    const double want = 0.5 * (rs + re) * theta / resolution;
    std::size_t k = bounded_count(want, 2, k_max_arc_segments);
    out.reserve(k);
    Point3 prev = s;
    for (std::size_t i = 1; i <= k; ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(k);
        // The radius runs linearly from rs to re, so unequal end radii give a spiral that still
        // meets the end instead of a jump at the last segment.
        const double r = rs + (re - rs) * t;
        const double phi = theta * t;
        const double cp = std::cos(phi), sp = std::sin(phi);
        Point3 p{c.x + r * cp * u.x + r * sp * v.x, c.y + r * cp * u.y + r * sp * v.y, s.z + (end.z - s.z) * t};
        out.emplace_back(prev, p);
        prev = p;
    }
    current = prev;
}

Rect get_arc_bounds(bool clockwise, Point2 start, Point2 end, Point2 offset) {
    const Point2 c{start.x + offset.x, start.y + offset.y};
    const double r = std::sqrt(offset.x * offset.x + offset.y * offset.y);
    const double s = norm_angle(std::atan2(start.y - c.y, start.x - c.x));
    const double e = norm_angle(std::atan2(end.y - c.y, end.x - c.x));
    Rect out{fmin_nan(start.x, end.x), fmin_nan(start.y, end.y), fmax_nan(start.x, end.x), fmax_nan(start.y, end.y)};
    // Tells whether the sweep passes angle a. An interval that crosses zero splits into two tests:
    // counter-clockwise from 270° to 90° accepts 0° (a <= e) but rejects 180°. Only the four axis
    // directions are asked, since a circle has its extreme x and y there.
    auto swept = [&](double a) {
        if (!clockwise) return s <= e ? (s <= a && a <= e) : (a >= s || a <= e);
        return e <= s ? (e <= a && a <= s) : (a <= s || a >= e);
    };
    if (swept(0.0)) out.x_max = fmax_nan(out.x_max, c.x + r);
    if (swept(k_two_pi / 4)) out.y_max = fmax_nan(out.y_max, c.y + r);
    if (swept(k_two_pi / 2)) out.x_min = fmin_nan(out.x_min, c.x - r);
    if (swept(3 * k_two_pi / 4)) out.y_min = fmin_nan(out.y_min, c.y - r);
    return out;
}

std::optional<ClosestPoint> get_arc_closest_point(Point3 end, Point3 center_offset, Point3 normal, Point3 start,
                                                  double x, double y) {
    const Point2 q{x, y};
    const Point2 c{start.x + center_offset.x, start.y + center_offset.y};
    const double rs = std::hypot(start.x - c.x, start.y - c.y);
    const double re = std::hypot(end.x - c.x, end.y - c.y);
    // With unequal radii the curve is no circle, so the point is projected onto each chord in the
    // xy plane. The parameter is (segment index + position in segment) / segment count: halfway
    // along the third of ten segments gives 0.25.
    if (std::fabs(rs - re) > 1e-9) {
        std::vector<Segment3> segs;
        Point3 cur = start;
        linearize_arc(end, center_offset, normal, cur, segs, 0.1);
        if (segs.empty()) return std::nullopt;
        ClosestPoint best{segs[0].first.xy(), 0, std::numeric_limits<double>::infinity()};
        for (std::size_t i = 0; i < segs.size(); ++i) {
            const Point2 f = segs[i].first.xy();
            const Point2 d = segs[i].second.xy() - f;
            const double dd = d.x * d.x + d.y * d.y;
            double lt = 0;
            // A chord with almost no xy length keeps parameter 0, which avoids dividing by a
            // vanishing dd.
            if (!(dd < 1e-12)) lt = std::clamp(((q.x - f.x) * d.x + (q.y - f.y) * d.y) / dd, 0.0, 1.0);
            const Point2 p = f + d * lt;
            const double ds = (q.x - p.x) * (q.x - p.x) + (q.y - p.y) * (q.y - p.y);
            if (ds < best.distance_sq)
                best = {p, (static_cast<double>(i) + lt) / static_cast<double>(segs.size()), ds};
        }
        return best;
    }
    const Point2 s2 = start.xy();
    if (rs < 1e-9) return ClosestPoint{s2, 0, (q.x - s2.x) * (q.x - s2.x) + (q.y - s2.y) * (q.y - s2.y)};
    const double qd = std::hypot(q.x - c.x, q.y - c.y);
    // Radial projection onto the full circle. At the centre every direction is equally near, so
    // the start point is taken.
    Point2 cand = qd < 1e-9 ? s2 : Point2{c.x + (q.x - c.x) * rs / qd, c.y + (q.y - c.y) * rs / qd};
    const double as = std::atan2(s2.y - c.y, s2.x - c.x);
    const double ae = std::atan2(end.y - c.y, end.x - c.x);
    const double ap = std::atan2(cand.y - c.y, cand.x - c.x);
    // Both angles are measured from the start and given the sign of the travel direction.
    // Clockwise from 0 to π/2, sigma becomes −3π/2; a candidate at π gets alpha −π, lies on the
    // arc and has t = 2/3. The 1e-9 margins keep rounding at the start from turning into a whole
    // turn.
    double sigma = ae - as, alpha = ap - as;
    bool on;
    if (normal.z < 0) {
        if (sigma > 1e-9) sigma -= k_two_pi;
        if (alpha > 1e-9) alpha -= k_two_pi;
        on = sigma - 1e-9 <= alpha && alpha <= 1e-9;
    } else {
        if (sigma < -1e-9) sigma += k_two_pi;
        if (alpha < -1e-9) alpha += k_two_pi;
        on = -1e-9 <= alpha && alpha <= sigma + 1e-9;
    }
    Point2 p;
    double t;
    if (on) {
        p = cand;
        t = std::fabs(sigma) <= 1e-9 ? 0.0 : alpha / sigma;
    } else {
        // Outside the sweep the nearest point is an end of the arc; equal distances go to the
        // start.
        const double d0 = (q.x - s2.x) * (q.x - s2.x) + (q.y - s2.y) * (q.y - s2.y);
        const double d1 = (q.x - end.x) * (q.x - end.x) + (q.y - end.y) * (q.y - end.y);
        if (d1 < d0) {
            p = end.xy();
            t = 1;
        } else {
            p = s2;
            t = 0;
        }
    }
    t = std::clamp(t, 0.0, 1.0);
    return ClosestPoint{p, t, (q.x - p.x) * (q.x - p.x) + (q.y - p.y) * (q.y - p.y)};
}

namespace {

double bez(double a, double b, double c, double d, double t) {
    const double mt = 1 - t;
    return mt * mt * mt * a + 3 * mt * mt * t * b + 3 * mt * t * t * c + t * t * t * d;
}

void add_axis_extrema(std::vector<double>& vals, double a, double b, double c, double d) {
    // A third of the derivative, as e·t² + f·t + g. For values 0, 1, 1, 0 this gives e = 0, f =
    // −2, g = 1, so the linear branch finds t = 0.5 with value 0.75.
    const double e = 3 * b - a - 3 * c + d, f = 2 * (a - 2 * b + c), g = b - a;
    auto take = [&](double t) {
        if (0 < t && t < 1) vals.push_back(bez(a, b, c, d, t));
    };
    if (std::fabs(e) < 1e-12) {
        if (std::fabs(f) < 1e-12) return;
        take(-g / f);
        return;
    }
    const double disc = f * f - 4 * e * g;
    if (disc < 0) return;
    const double r = std::sqrt(disc);
    take((-r - f) / (2 * e));
    take((r - f) / (2 * e));
}

}  // namespace

Rect get_bezier_bounds(Point2 p0, Point2 p1, Point2 p2, Point2 p3) {
    std::vector<double> xs{p0.x, p3.x}, ys{p0.y, p3.y};
    add_axis_extrema(xs, p0.x, p1.x, p2.x, p3.x);
    add_axis_extrema(ys, p0.y, p1.y, p2.y, p3.y);
    constexpr double inf = std::numeric_limits<double>::infinity();
    Rect r{inf, inf, -inf, -inf};
    for (double v : xs) r.x_min = std::fmin(r.x_min, v), r.x_max = std::fmax(r.x_max, v);
    for (double v : ys) r.y_min = std::fmin(r.y_min, v), r.y_max = std::fmax(r.y_max, v);
    return r;
}

void cubic_bounds_1d(double a, double b, double c, double d, double& lo, double& hi) {
    lo = std::fmin(lo, std::fmin(a, d));
    hi = std::fmax(hi, std::fmax(a, d));
    // The derivative here is e·t² + g·t + f: f is the constant term and g the linear one, the
    // reverse of `add_axis_extrema`. `lo` and `hi` are only widened, so the caller must initialise
    // them, for instance to +inf and −inf.
    const double e = 3 * (3 * b - a - 3 * c + d), f = 3 * (b - a), g = 6 * (a - 2 * b + c);
    double roots[2];
    int n = 0;
    if (std::fabs(e) <= 1e-9) {
        if (std::fabs(g) <= 1e-9) return;
        roots[n++] = -f / g;
    } else {
        const double disc = g * g - 4 * e * f;
        if (!(disc >= 0)) return;
        const double r = std::sqrt(disc);
        roots[n++] = (-g - r) / (2 * e);
        roots[n++] = (r - g) / (2 * e);
    }
    for (int i = 0; i < n; ++i) {
        const double t = roots[i];
        if (0 < t && t < 1) {
            const double v = bez(a, b, c, d, t);
            lo = std::fmin(lo, v);
            hi = std::fmax(hi, v);
        }
    }
}

ClosestPoint get_bezier_closest_point(Point2 p0, Point2 p1, Point2 p2, Point2 p3, double x, double y) {
    const Point2 k3{-p0.x + 3 * p1.x - 3 * p2.x + p3.x, -p0.y + 3 * p1.y - 3 * p2.y + p3.y};
    const Point2 k2{3 * (p0.x - 2 * p1.x + p2.x), 3 * (p0.y - 2 * p1.y + p2.y)};
    const Point2 k1{3 * (p1.x - p0.x), 3 * (p1.y - p0.y)};
    const Point2 dd{p0.x - x, p0.y - y};
    auto dt = [](Point2 a, Point2 b) { return a.x * b.x + a.y * b.y; };
    // Coefficients, lowest power first, of (B(t) − q) · B'(t), half the derivative of the squared
    // distance from q = (x, y). Its zeros are where the curve is perpendicular to the line to q.
    const double c[6] = {dt(k1, dd),
                         dt(k1, k1) + 2 * dt(k2, dd),
                         3 * dt(k2, k1) + 3 * dt(k3, dd),
                         4 * dt(k3, k1) + 2 * dt(k2, k2),
                         5 * dt(k3, k2),
                         3 * dt(k3, k3)};
    auto poly = [&](double t) { return ((((c[5] * t + c[4]) * t + c[3]) * t + c[2]) * t + c[1]) * t + c[0]; };
    auto at = [&](double t) -> Point2 { return {bez(p0.x, p1.x, p2.x, p3.x, t), bez(p0.y, p1.y, p2.y, p3.y, t)}; };
    double roots[64];
    int nroots = 0;
    bool any = false;
    for (int i = 1; i <= 5; ++i) any = any || std::fabs(c[i]) > 1e-14;
    if (any) {
        double t_prev = 0, v_prev = poly(0);
        for (int j = 1; j <= 64; ++j) {
            const double t = j / 64.0, v = poly(t);
            // A sign change between neighbouring samples brackets a root, with zero counted as
            // positive. The bisection keeps the sign at `lo` equal to `vlo`, so the root stays
            // between `lo` and `hi`.
            if ((v < 0) != (v_prev < 0)) {
                double lo = t_prev, hi = t, vlo = v_prev;
                for (int it = 0; it < 60; ++it) {
                    const double mid = 0.5 * (lo + hi), vm = poly(mid);
                    if ((vm < 0) != (vlo < 0))
                        hi = mid;
                    else
                        lo = mid, vlo = vm;
                }
                const double root = 0.5 * (lo + hi);
                bool dup = false;
                for (int r = 0; r < nroots; ++r) dup = dup || std::fabs(roots[r] - root) < 1e-9;
                if (!dup && nroots < 64) roots[nroots++] = root;
            }
            t_prev = t;
            v_prev = v;
        }
    }
    auto dist = [&](Point2 p) { return (p.x - x) * (p.x - x) + (p.y - y) * (p.y - y); };
    // The search starts from t = 0 and finishes with t = 1. Only a strictly smaller distance
    // replaces the best, so ties keep the candidate tested first.
    ClosestPoint best{p0, 0, dist(p0)};
    auto consider = [&](double t) {
        const Point2 p = at(t);
        const double d = dist(p);
        if (d < best.distance_sq) best = {p, t, d};
    };
    for (int r = 0; r < nroots; ++r) consider(std::clamp(roots[r], 0.0, 1.0));
    consider(1.0);
    return best;
}

void linearize_bezier(Point3 p0, Point3 p1, Point3 p2, Point3 p3, std::size_t n, std::vector<Segment3>& out) {
    auto at = [&](double t) -> Point3 {
        return {bez(p0.x, p1.x, p2.x, p3.x, t), bez(p0.y, p1.y, p2.y, p3.y, t), bez(p0.z, p1.z, p2.z, p3.z, t)};
    };
    if (n == 0) return;
    out.reserve(out.size() + n);
    Point3 prev = at(0.0);
    for (std::size_t i = 0; i < n; ++i) {
        // Dividing integers makes the last parameter exactly 1, so the chain closes on p3 without
        // accumulated step error.
        const Point3 next = at(static_cast<double>(i + 1) / static_cast<double>(n));
        out.emplace_back(prev, next);
        prev = next;
    }
}

}  // namespace kelvane::geo::pending
