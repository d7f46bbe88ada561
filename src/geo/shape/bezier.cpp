/*
 * Evaluates, splits, flattens, measures and fits cubic Bézier curves given by four control points.
 * The Bernstein form supplies points on the curve, while repeated halving at the middle drives the
 * flattening. Bounds, closest point and rectangle crossings each reduce to the roots of a
 * polynomial in t, which are limited to the curve's range and then evaluated. Clipping builds on
 * the crossings: it takes their sorted parameters in pairs and cuts out the pieces that lie
 * inside. Functions that fill a vector empty it first, except flatten and flatten_bezier, which
 * append and leave the start point to the caller.
 */
#include "geo/shape/bezier.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "geo/shape/polygon/point_in_polygon.hpp"
#include "geo/vec.hpp"
#include "lib/numeric.hpp"
#include "lib/numbers.hpp"

namespace kelvane::geo::shape::bezier {

using vec::dot;
using vec::cross;
using vec::length_sq;
using vec::length;
namespace {


// One coordinate of B(t) in the Bernstein form.
double bernstein(double a, double b, double c, double d, double t) {
    // The four weights sum to 1. At t = 0.5 they are 0.125, 0.375, 0.375 and 0.125, the constants
    // is_bezier_inside_polygons writes out.
    const double s = 1.0 - t;
    return s * s * s * a + 3.0 * s * s * t * b + 3.0 * s * t * t * c + t * t * t * d;
}

Point2 eval2(const Cubic2& q, double t) {
    return {bernstein(q[0].x, q[1].x, q[2].x, q[3].x, t), bernstein(q[0].y, q[1].y, q[2].y, q[3].y, t)};
}

// Weighting both ends, rather than adding a scaled difference to a, returns finite ends exactly at
// s = 0 and s = 1.
Point2 lerp(Point2 a, Point2 b, double s) { return {a.x * (1.0 - s) + b.x * s, a.y * (1.0 - s) + b.y * s}; }
Point2 mid(Point2 a, Point2 b) { return (a + b) * 0.5; }
Point3 mid(Point3 a, Point3 b) { return (a + b) * 0.5; }


// Odd-symmetric cube root as a power of the magnitude.
double cube_root(double x) { return x < 0.0 ? -std::pow(-x, 1.0 / 3.0) : std::pow(x, 1.0 / 3.0); }

// Real roots of k3 t^3 + k2 t^2 + k1 t + k0 (Cardano, or the trigonometric form for three real roots).
std::size_t cubic_roots(double k3, double k2, double k1, double k0, std::array<double, 3>& out) {
    // Leading coefficients near zero lower the degree step by step, because dividing by them would
    // blow up. A constant yields no roots, even when it is zero everywhere.
    if (std::abs(k3) < k_parameter_tolerance) {
        if (std::abs(k2) < k_parameter_tolerance) {
            if (std::abs(k1) < k_parameter_tolerance) return 0;
            out[0] = -k0 / k1;
            return 1;
        }
        const double disc = k1 * k1 - 4.0 * k2 * k0;
        if (disc < 0.0) return 0;
        const double r = std::sqrt(disc);
        // A zero discriminant reports the same root twice; get_bezier_rect_intersections drops the
        // repeat.
        out[0] = (r - k1) / (2.0 * k2);
        out[1] = (-k1 - r) / (2.0 * k2);
        return 2;
    }
    // Dividing by k3 and shifting by a/3 removes the square term and leaves y^3 + 3*q*y - 2*r = 0,
    // with t = y - a/3. The sign of j then tells one real root from three.
    const double a = k2 / k3, b = k1 / k3, c = k0 / k3;
    const double q = (3.0 * b - a * a) / 9.0;
    const double r = (9.0 * a * b - 27.0 * c - 2.0 * a * a * a) / 54.0;
    const double j = r * r + q * q * q;
    // A discriminant just below zero is taken as zero and uses the one-root form.
    if (j > -k_parameter_tolerance) {
        const double sj = std::sqrt(std::max(j, 0.0));
        out[0] = cube_root(r + sj) + cube_root(r - sj) - a / 3.0;
        return 1;
    }
    // Here j is negative, so q is too and both square roots have positive arguments; the clamp
    // keeps rounding from pushing acos out of its domain. For t^3 - 6t^2 + 11t - 6, q is -1/3 and
    // r is 0, theta is pi/2, and the roots come out as 3, 1, 2: they are not sorted.
    const double theta = std::acos(std::clamp(r / std::sqrt(-(q * q * q)), -1.0, 1.0));
    const double m = 2.0 * std::sqrt(-q);
    for (int k = 0; k < 3; ++k) out[static_cast<std::size_t>(k)] = m * std::cos((theta + k_two_pi * k) / 3.0) - a / 3.0;
    return 3;
}

void flatten(const Point3& p0, const Point3& p1, const Point3& p2, const Point3& p3, unsigned depth,
             std::vector<Point3>& out, double tolerance_sq) {
    // Each accepted piece adds only its end, since its start is already the end of the piece
    // before it. A NaN flatness never passes the comparison, so the depth limit is what stops the
    // recursion then.
    if (depth > k_flatten_max_depth || tolerance_sq >= get_bezier_flatness_sq(p0, p1, p2, p3)) {
        out.push_back(p3);
        return;
    }
    // Halving by repeated midpoints: m is the curve point at t = 0.5 and becomes the end of one
    // half and the start of the other.
    const Point3 q1 = mid(p0, p1), h = mid(p1, p2), s2 = mid(p2, p3);
    const Point3 q2 = mid(q1, h), s1 = mid(h, s2), m = mid(q2, s1);
    // The first half must be handled before the second, or the points would not come out in order
    // along the curve.
    flatten(p0, q1, q2, m, depth + 1, out, tolerance_sq);
    flatten(m, s1, s2, p3, depth + 1, out, tolerance_sq);
}

}  // namespace

// ---- evaluation and splitting -------------------------------------------------------------

Point2 get_bezier_point_at(Point2 p0, Point2 p1, Point2 p2, Point2 p3, double t) {
    return eval2({p0, p1, p2, p3}, t);
}

Point3 get_bezier_point_at_3d(Point3 p0, Point3 p1, Point3 p2, Point3 p3, double t) {
    return {bernstein(p0.x, p1.x, p2.x, p3.x, t), bernstein(p0.y, p1.y, p2.y, p3.y, t),
            bernstein(p0.z, p1.z, p2.z, p3.z, t)};
}

// Repeated interpolation at t gives the controls of both parts, which share the point m. In one
// coordinate, 0, 3, 6, 9 at t = 1/3 gives {0, 1, 2, 3} and {3, 5, 7, 9}.
std::pair<Cubic2, Cubic2> split_bezier(Point2 p0, Point2 p1, Point2 p2, Point2 p3, double t) {
    const Point2 q1 = lerp(p0, p1, t), h = lerp(p1, p2, t), s2 = lerp(p2, p3, t);
    const Point2 q2 = lerp(q1, h, t), s1 = lerp(h, s2, t), m = lerp(q2, s1, t);
    return {{p0, q1, q2, m}, {m, s1, s2, p3}};
}

// ---- flatness and linearisation -----------------------------------------------------------

// A chord whose squared length is below this is taken as closed: flatness is measured from P0 instead.
constexpr double k_closed_chord_sq = 1e-9;

// The larger squared distance of the two inner controls from the line through the ends. The cross
// product is distance times chord length, hence the division by dd: a chord of 10 with a control 2
// away gives 400 / 100 = 4.
double get_bezier_flatness_sq(Point3 p0, Point3 p1, Point3 p2, Point3 p3) {
    const Point3 d = p3 - p0;
    const double dd = length_sq(d);
    if (dd < k_closed_chord_sq) return std::fmax(length_sq(p1 - p0), length_sq(p2 - p0));
    return std::fmax(length_sq(cross(p1 - p0, d)), length_sq(cross(p2 - p0, d))) / dd;
}

// The planar counterpart of get_bezier_flatness_sq, answered as yes or no. Both controls must
// pass, and because each test reads tolerance >= value, NaN counts as not flat.
bool is_bezier_flat(Point2 p0, Point2 p1, Point2 p2, Point2 p3, double tolerance_sq) {
    const Point2 d = p3 - p0;
    const double m = d.x * d.x + d.y * d.y;
    const Point2 a = p1 - p0, b = p2 - p0;
    if (m < k_closed_chord_sq) return tolerance_sq >= a.x * a.x + a.y * a.y && tolerance_sq >= b.x * b.x + b.y * b.y;
    const double c1 = a.x * d.y - a.y * d.x, c2 = b.x * d.y - b.y * d.x;
    return tolerance_sq >= c1 * c1 / m && tolerance_sq >= c2 * c2 / m;
}

// Appends to `out` without emptying it and without writing p0, so the caller places the start.
// `depth` counts towards k_flatten_max_depth, so a larger starting value allows fewer halvings.
void flatten_bezier(Point3 p0, Point3 p1, Point3 p2, Point3 p3, unsigned depth, std::vector<Point3>& out,
                    double tolerance_sq) {
    flatten(p0, p1, p2, p3, depth, out, tolerance_sq);
}

void linearize_bezier_segment(Point3 p0, Point3 p1, Point3 p2, Point3 p3, std::optional<double> tolerance,
                              std::vector<Point3>& out) {
    // The limit is compared with squared distances; without a tolerance it is 1e-4, a distance of
    // 0.01.
    const double tol_sq = tolerance ? *tolerance * *tolerance : 1e-4;
    out.clear();
    out.push_back(p0);
    flatten(p0, p1, p2, p3, 0, out, tol_sq);
}

void linearize_bezier(Point3 p0, Point3 p1, Point3 p2, Point3 p3, std::uint64_t n, std::vector<Segment3>& out) {
    out.clear();
    // The cap bounds the memory reserved below; n = 0 leaves `out` empty and also keeps the
    // division by nd away from zero.
    n = std::min(n, k_max_linearize_steps);
    if (n == 0) return;
    out.reserve(static_cast<std::size_t>(n));
    const double nd = static_cast<double>(n);
    Point3 prev = get_bezier_point_at_3d(p0, p1, p2, p3, 0.0);
    for (std::uint64_t i = 0; i < n; ++i) {
        // The shared end of consecutive segments comes from the same t and formula, so the copies agree.
        const Point3 next = get_bezier_point_at_3d(p0, p1, p2, p3, static_cast<double>(i + 1) / nd);
        out.emplace_back(prev, next);
        prev = next;
    }
}

void linearize_bezier_adaptive(Point2 p0, Point2 p1, Point2 p2, Point2 p3, double tolerance_sq,
                               std::uint64_t max_subdivisions, std::vector<Point2>& out) {
    struct Piece {
        Cubic2 c;
        std::uint64_t depth;
    };
    // The limit is on depth, not on the number of pieces: a depth of d allows up to 2^d of them.
    // The cap also makes the fixed stack large enough.
    const std::uint64_t max_depth = std::min(max_subdivisions, k_max_adaptive_depth);
    // Each halving replaces the top by its second half and pushes the first half on top, so the stack never
    // holds more than max_depth + 1 pieces.
    std::array<Piece, k_max_adaptive_depth + 2> stack;
    std::size_t size = 0;
    out.clear();
    out.push_back(p0);
    stack[size++] = {{p0, p1, p2, p3}, 0};
    while (size > 0) {
        Piece& top = stack[size - 1];
        const Cubic2& c = top.c;
        // A finished piece contributes its end only; the first point was written before the loop.
        // Pieces leave the stack in order along the curve.
        if (top.depth >= max_depth || is_bezier_flat(c[0], c[1], c[2], c[3], tolerance_sq)) {
            out.push_back(c[3]);
            --size;
            continue;
        }
        const Point2 q1 = mid(c[0], c[1]), h = mid(c[1], c[2]), s2 = mid(c[2], c[3]);
        const Point2 q2 = mid(q1, h), s1 = mid(h, s2), m = mid(q2, s1);
        const std::uint64_t depth = top.depth + 1;
        // c refers to the top slot itself, so the first half is built before that slot is
        // overwritten with the second.
        const Piece first{{c[0], q1, q2, m}, depth};
        top = Piece{{m, s1, s2, c[3]}, depth};
        stack[size++] = first;
    }
}

// ---- bounds -------------------------------------------------------------------------------

void add_axis_extrema(AxisValues& values, double a, double b, double c, double d) {
    // One third of the derivative, written as e*t^2 + f*t + g. For the values 0, 1, 1, 0, e is 0,
    // f is -2 and g is 1, so the extreme is at t = 0.5 with the value 0.75.
    const double e = 3.0 * b - a - 3.0 * c + d;
    const double f = 2.0 * (a - 2.0 * b + c);
    const double g = b - a;
    if (std::abs(e) < k_parameter_tolerance) {
        if (std::abs(f) < k_parameter_tolerance) return;
        const double t = -g / f;
        // Only the open interval counts, because get_bezier_bounds adds the two end values itself.
        if (t > 0.0 && t < 1.0) values.push(bernstein(a, b, c, d, t));
        return;
    }
    // A negative discriminant means the coordinate rises or falls throughout, so the ends bound
    // it. Otherwise at most two values are added, which makes four per axis with the ends.
    const double disc = f * f - 4.0 * e * g;
    if (disc < 0.0) return;
    const double r = std::sqrt(disc);
    const double t1 = (-r - f) / (2.0 * e);
    const double t2 = (r - f) / (2.0 * e);
    if (t1 > 0.0 && t1 < 1.0) values.push(bernstein(a, b, c, d, t1));
    if (t2 > 0.0 && t2 < 1.0) values.push(bernstein(a, b, c, d, t2));
}

Rect get_bezier_bounds(Point2 p0, Point2 p1, Point2 p2, Point2 p3) {
    // The axes are solved separately, since the curve can reach its extremes in x and y at
    // different parameters. Bounding the control points instead would give a box that may be too
    // large.
    AxisValues xs, ys;
    xs.push(p0.x);
    xs.push(p3.x);
    add_axis_extrema(xs, p0.x, p1.x, p2.x, p3.x);
    ys.push(p0.y);
    ys.push(p3.y);
    add_axis_extrema(ys, p0.y, p1.y, p2.y, p3.y);
    constexpr double inf = std::numeric_limits<double>::infinity();
    // The inverted start lets the first number replace both limits, and fmin and fmax pass over
    // NaN.
    Rect r{inf, inf, -inf, -inf};
    for (std::size_t i = 0; i < xs.count; ++i) {
        r.x_min = std::fmin(r.x_min, xs.values[i]);
        r.x_max = std::fmax(r.x_max, xs.values[i]);
    }
    for (std::size_t i = 0; i < ys.count; ++i) {
        r.y_min = std::fmin(r.y_min, ys.values[i]);
        r.y_max = std::fmax(r.y_max, ys.values[i]);
    }
    return r;
}

void compute_cubic_bezier_bounds_1d(std::span<const double> p0, std::span<const double> p1,
                                    std::span<const double> p2, std::span<const double> p3,
                                    std::span<double> minima, std::span<double> maxima) {
    // The shortest span decides how many curves are handled; entries past it in the outputs are
    // left as they were.
    const std::size_t n = std::min({p0.size(), p1.size(), p2.size(), p3.size(), minima.size(), maxima.size()});
    for (std::size_t i = 0; i < n; ++i) {
        const double a = p0[i], b = p1[i], c = p2[i], d = p3[i];
        double lo = std::fmin(a, d), hi = std::fmax(a, d);
        // B' = e t^2 + g t + f.
        const double e = 3.0 * (3.0 * b - a - 3.0 * c + d);
        const double f = 3.0 * (b - a);
        const double g = 6.0 * (a - 2.0 * b + c);
        double roots[2];
        int count = 0;
        // Coefficients of B' below this are zero: the derivative is linear, or constant.
        constexpr double k_zero_coefficient = 1e-9;
        if (std::abs(e) <= k_zero_coefficient) {
            // With a linear coefficient near zero as well, there is no root to add and the ends
            // alone give the range.
            if (std::abs(g) > k_zero_coefficient) roots[count++] = -f / g;
        } else {
            // For the values 0, 1, -1, 0 the coefficients are e = 18, g = -18 and f = 3, the roots
            // 0.211 and 0.789, and the range -0.289 to 0.289, although both ends are 0.
            const double disc = g * g - 4.0 * e * f;
            if (disc >= 0.0) {
                const double r = std::sqrt(disc);
                const double t1 = (-g - r) / (2.0 * e), t2 = (r - g) / (2.0 * e);
                roots[count++] = std::fmin(t1, t2);
                roots[count++] = std::fmax(t1, t2);
            }
        }
        for (int k = 0; k < count; ++k) {
            const double t = roots[k];
            if (t > 0.0 && t < 1.0) {
                const double v = bernstein(a, b, c, d, t);
                lo = std::fmin(lo, v);
                hi = std::fmax(hi, v);
            }
        }
        minima[i] = lo;
        maxima[i] = hi;
    }
}

// ---- queries ------------------------------------------------------------------------------

ClosestPoint get_bezier_closest_point(Point2 p0, Point2 p1, Point2 p2, Point2 p3, double x, double y) {
    const Cubic2 cubic{p0, p1, p2, p3};
    const Point2 q{x, y};
    // Power basis per coordinate; (B(t) - q) . B'(t) is a quintic in t.
    const Point2 k3{-p0.x + 3.0 * p1.x - 3.0 * p2.x + p3.x, -p0.y + 3.0 * p1.y - 3.0 * p2.y + p3.y};
    const Point2 k2{3.0 * (p0.x - 2.0 * p1.x + p2.x), 3.0 * (p0.y - 2.0 * p1.y + p2.y)};
    const Point2 k1{3.0 * (p1.x - p0.x), 3.0 * (p1.y - p0.y)};
    const Point2 d = p0 - q;
    auto dot = [](Point2 a, Point2 b) { return a.x * b.x + a.y * b.y; };
    // c[i] belongs to t^i. The polynomial is zero where the line from the query to the curve is
    // perpendicular to the tangent, which holds at every nearest point that is not an end. For
    // (0,0), (1,0), (2,0), (3,0) and the query (1,1) it is 9t - 3, with the root 1/3 and the point
    // (1,0).
    const double c[6] = {dot(k1, d),
                         dot(k1, k1) + 2.0 * dot(k2, d),
                         3.0 * dot(k2, k1) + 3.0 * dot(k3, d),
                         4.0 * dot(k3, k1) + 2.0 * dot(k2, k2),
                         5.0 * dot(k3, k2),
                         3.0 * dot(k3, k3)};
    auto f = [&](double t) { return ((((c[5] * t + c[4]) * t + c[3]) * t + c[2]) * t + c[1]) * t + c[0]; };

    // Each of the 64 intervals adds at most one root, so the array cannot overflow.
    constexpr int k_samples = 64;
    std::array<double, k_samples> roots;
    std::size_t n_roots = 0;
    bool any = false;
    // c[0] is left out on purpose: with the others near zero the polynomial is constant and has no
    // sign change to find.
    for (int i = 1; i <= 5; ++i) any = any || std::abs(c[i]) > 1e-14;
    if (any) {
        double t_prev = 0.0, f_prev = f(0.0);
        for (int j = 1; j <= k_samples; ++j) {
            const double t = static_cast<double>(j) / k_samples;
            const double fv = f(t);
            // Zero counts as not negative, so a root that falls exactly on a sample still shows as
            // a change of sign against a negative neighbour.
            if ((f_prev < 0.0) != (fv < 0.0)) {
                double lo = t_prev, hi = t, f_lo = f_prev;
                // Bisection keeps the sign change between lo and hi. Sixty halvings of an interval
                // 1/64 wide go below the spacing of doubles near most parameters, so no separate
                // stopping test is used.
                for (int it = 0; it < 60; ++it) {
                    const double m = (lo + hi) / 2.0;
                    const double fm = f(m);
                    if ((f_lo < 0.0) != (fm < 0.0)) {
                        hi = m;
                    } else {
                        lo = m;
                        f_lo = fm;
                    }
                }
                const double root = (lo + hi) / 2.0;
                bool dup = false;
                for (std::size_t k = 0; k < n_roots; ++k) dup = dup || std::abs(roots[k] - root) < 1e-9;
                if (!dup) roots[n_roots++] = root;
            }
            t_prev = t;
            f_prev = fv;
        }
    }

    auto d2 = [&](Point2 p) { return (p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y); };
    // The end candidates are the end points themselves (the formula at t = 0 or 1 is NaN for non-finite
    // inner controls).
    ClosestPoint best{p0, 0.0, 0.0};
    best.distance_sq = d2(best.point);
    auto consider = [&](double t) {
        const Point2 p = t == 1.0 ? p3 : eval2(cubic, t);
        const double ds = d2(p);
        // The strict comparison makes ties go to the earlier candidate: the start, then the roots
        // in ascending order, then the end.
        if (ds < best.distance_sq) best = {p, t, ds};
    };
    for (std::size_t k = 0; k < n_roots; ++k) consider(std::clamp(roots[k], 0.0, 1.0));
    consider(1.0);
    return best;
}

bool is_bezier_inside_polygons(std::span<const Polygon> polygons, Point2 p0, Point2 p1, Point2 p2, Point2 p3) {
    if (polygons.empty()) return false;
    const Rect b = get_bezier_bounds(p0, p1, p2, p3);
    // The curve point at t = 0.5, which probes the inside of the curve beside its ends and the
    // corners of its box.
    const Point2 m{0.125 * p0.x + 0.375 * p1.x + 0.375 * p2.x + 0.125 * p3.x,
                   0.125 * p0.y + 0.375 * p1.y + 0.375 * p2.y + 0.125 * p3.y};
    return polygon::are_points_in_any_polygon(polygons, std::array<Point2, 7>{{{b.x_min, b.y_min}, {b.x_max, b.y_min}, {b.x_max, b.y_max},
                                     {b.x_min, b.y_max}, p0, p3, m}});
}

void get_bezier_rect_intersections(const Rect& rect, Point2 p0, Point2 p1, Point2 p2, Point2 p3,
                                   std::vector<double>& out) {
    out.clear();
    const Cubic2 cubic{p0, p1, p2, p3};
    auto add = [&](double t) {
        // Rounding to 12 decimals lets the exact comparison in find recognise one crossing reached
        // from two sides, as when the curve passes through a corner.
        const double g = std::round(t * 1e12) / 1e12;
        if (std::find(out.begin(), out.end(), g) == out.end()) out.push_back(g);
    };
    // x sides solve the x cubic and check y against the side's extent; y sides the other way round.
    for (int side = 0; side < 4; ++side) {
        const bool x_side = side < 2;
        const double v = side == 0 ? rect.x_min : side == 1 ? rect.x_max : side == 2 ? rect.y_min : rect.y_max;
        const double a = x_side ? p0.x : p0.y, b = x_side ? p1.x : p1.y;
        const double c = x_side ? p2.x : p2.y, d = x_side ? p3.x : p3.y;
        const double k3 = -a + 3.0 * b - 3.0 * c + d;
        const double k2 = 3.0 * (a - 2.0 * b + c);
        const double k1 = 3.0 * (b - a);
        std::array<double, 3> roots;
        // Subtracting v from the constant term turns "the coordinate equals the side" into a
        // search for zeros.
        const std::size_t n = cubic_roots(k3, k2, k1, a - v, roots);
        for (std::size_t i = 0; i < n; ++i) {
            double t = roots[i];
            // Written as a negation so that a NaN root is rejected too. The small margin admits
            // roots that rounding put just outside the curve, and the clamp then moves them onto
            // its end.
            if (!(t >= -1e-9 && t <= 1.000000001)) continue;
            t = std::clamp(t, 0.0, 1.0);
            const Point2 p = eval2(cubic, t);
            // The root lies on the side's infinite line; the other coordinate must also fall
            // within the side's extent, give or take the tolerance.
            const bool within = x_side ? (p.y >= rect.y_min - k_length_tolerance && p.y <= rect.y_max + k_length_tolerance)
                                       : (p.x >= rect.x_min - k_length_tolerance && p.x <= rect.x_max + k_length_tolerance);
            if (within) add(t);
        }
    }
    // Both ends are present in the result even without a crossing, so consecutive entries cover
    // the whole curve, as clip_bezier_with_rect needs.
    if (std::find(out.begin(), out.end(), 0.0) == out.end()) out.push_back(0.0);
    if (std::find(out.begin(), out.end(), 1.0) == out.end()) out.push_back(1.0);
    std::sort(out.begin(), out.end());
}

std::vector<Cubic2> clip_bezier_with_rect(Point2 p0, Point2 p1, Point2 p2, Point2 p3, const Rect& rect) {
    const Cubic2 cubic{p0, p1, p2, p3};
    std::vector<double> ts;
    get_bezier_rect_intersections(rect, p0, p1, p2, p3, ts);
    std::vector<Cubic2> pieces;
    for (std::size_t i = 0; i + 1 < ts.size(); ++i) {
        const double v = ts[i], w = ts[i + 1];
        if (std::abs(w - v) < k_parameter_tolerance) continue;
        // The crossings are the cuts, so the point halfway between two of them stands for its
        // whole piece. A straight curve with x from 0 to 3 and a rectangle over x 1..2 has cuts at
        // 0, 1/3, 2/3 and 1, and only the middle piece is kept.
        const Point2 m = eval2(cubic, (v + w) / 2.0);
        if (!(rect.y_min - k_length_tolerance <= m.y && m.y <= rect.y_max + k_length_tolerance && rect.x_min - k_length_tolerance <= m.x &&
              m.x <= rect.x_max + k_length_tolerance))
            continue;
        const bool to_end = std::abs(w - 1.0) < k_parameter_tolerance;
        Cubic2 piece;
        if (v < k_parameter_tolerance) {
            // A piece that starts at 0 needs at most one split, and the uncut curve is returned
            // with its controls unchanged.
            piece = to_end ? cubic : split_bezier(p0, p1, p2, p3, w).first;
        } else {
            piece = split_bezier(p0, p1, p2, p3, v).second;
            // After the first split the remaining part has its own range 0..1, so w must be
            // rescaled: v = 1/3 and w = 2/3 give 0.5. The skip above ensures v is below 1 here.
            if (!to_end) piece = split_bezier(piece[0], piece[1], piece[2], piece[3], (w - v) / (1.0 - v)).first;
        }
        pieces.push_back(piece);
    }
    return pieces;
}

// ---- conversions and measures -------------------------------------------------------------

std::array<Point2, 3> convert_cubic_bezier_to_quadratic(Point2 p0, Point2 p1, Point2 p2, Point2 p3) {
    // A cubic that was raised from a quadratic gets its control back: 0, 2, 4, 6 in one coordinate
    // gives (6 + 12 - 0 - 6) / 4 = 3. For other cubics the result only approximates the curve,
    // with the ends kept.
    const Point2 q{((3.0 * p1.x + 3.0 * p2.x) - p0.x - p3.x) * 0.25, ((3.0 * p1.y + 3.0 * p2.y) - p0.y - p3.y) * 0.25};
    return {p0, q, p3};
}

// Squared distance from pt to the infinite line through origin along v. The caller passes the
// squared length of v, which must not be zero because it is the divisor.
double get_perpendicular_dist_sq(Point3 pt, Point3 origin, Point3 v, double norm_sq_v) {
    return length_sq(cross(pt - origin, v)) / norm_sq_v;
}

double get_bezier_length(Point2 p0, Point2 c1, Point2 c2, Point2 p1) {
    // The control polygon is never shorter than the curve, so this count aims at chords averaging
    // at most 0.1 until the cap applies: a polygon of length 10 gives 100 of them. Their sum
    // approaches the curve's length from below.
    const double hull = length(c1 - p0) + length(c2 - c1) + length(p1 - c2);
    const std::uint64_t n = bounded_count(hull / 0.1, 2, k_max_length_chords);
    const Cubic2 cubic{p0, c1, c2, p1};
    const double nd = static_cast<double>(n);
    double total = 0.0;
    Point2 prev = eval2(cubic, 0.0);
    for (std::uint64_t i = 1; i <= n; ++i) {
        const Point2 p = eval2(cubic, static_cast<double>(i) / nd);
        total += length(p - prev);
        prev = p;
    }
    return total;
}

std::optional<Cubic2> fit_cubic_bezier(std::span<const Point2> pts) {
    const std::size_t n = pts.size();
    if (n < 2) return std::nullopt;
    const Point2 p0 = pts.front(), p3 = pts.back();
    // Inner controls placed on the ends describe the straight segment between them. The same form
    // serves below when the points all but coincide, where dividing by the total would fail.
    if (n == 2) return Cubic2{p0, p0, p3, p3};
    double total = 0.0;
    for (std::size_t k = 1; k < n; ++k) total += length(pts[k] - pts[k - 1]);
    if (total < k_parameter_tolerance) return Cubic2{p0, p0, p3, p3};

    // Sums of a least-squares fit: the ends are fixed and the two inner controls are chosen to
    // minimise the squared misses. Each point gets its parameter from its share of the polyline's
    // length.
    double c11 = 0, c12 = 0, c22 = 0;
    Point2 x1{}, x2{};
    double u = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        if (k > 0) u += length(pts[k] - pts[k - 1]);  // the same sums as the total's, in the same order
        const double t = u / total, s = 1.0 - t;
        const double b1 = 3.0 * s * s * t, b2 = 3.0 * s * t * t;
        const double s3 = s * s * s, t3 = t * t * t;
        // What remains of the point after the fixed ends' contribution, to be explained by the
        // inner controls. At the first and last points b1 and b2 are zero, so those add nothing.
        const Point2 r{pts[k].x - s3 * p0.x - t3 * p3.x, pts[k].y - s3 * p0.y - t3 * p3.y};
        c11 += b1 * b1;
        c12 += b1 * b2;
        c22 += b2 * b2;
        x1 = x1 + r * b1;
        x2 = x2 + r * b2;
    }
    // Zero when the samples cannot tell the two controls apart. Three points have a single inner
    // sample, so c11*c22 equals c12*c12 apart from rounding.
    const double det = c11 * c22 - c12 * c12;
    if (std::abs(det) < 1e-18) {
        // The thirds of the chord.
        return Cubic2{p0, p0 * 0.6666666666666667 + p3 * 0.3333333333333333,
                      p0 * 0.33333333333333337 + p3 * 0.6666666666666666, p3};
    }
    // Cramer's rule on the symmetric 2 x 2 system, with the same matrix for x and y.
    const Point2 c1{(c22 * x1.x - c12 * x2.x) / det, (c22 * x1.y - c12 * x2.y) / det};
    const Point2 c2{(c11 * x2.x - c12 * x1.x) / det, (c11 * x2.y - c12 * x1.y) / det};
    return Cubic2{p0, c1, c2, p3};
}

std::optional<TangentCircleOnBezier> nearest_tangent_circle_on_bezier(Point2 point, const Cubic2& q,
                                                                      double radius) {
    // Tries 201 evenly spaced parameters and keeps the circle whose rim passes closest to `point`;
    // the strict comparison below keeps the earliest of equals.
    double best = std::numeric_limits<double>::max();
    std::optional<TangentCircleOnBezier> found;
    for (int i = 0; i <= 200; ++i) {
        const double t = static_cast<double>(i) / 200.0, s = 1.0 - t;
        const Point2 d{3.0 * s * s * (q[1].x - q[0].x) + 6.0 * s * t * (q[2].x - q[1].x) + 3.0 * t * t * (q[3].x - q[2].x),
                       3.0 * s * s * (q[1].y - q[0].y) + 6.0 * s * t * (q[2].y - q[1].y) + 3.0 * t * t * (q[3].y - q[2].y)};
        const double dl = length(d);
        // Where the derivative vanishes there is no tangent direction and the division by dl would
        // fail, so the sample is skipped.
        if (dl < k_parameter_tolerance) continue;
        const Point2 n{-d.y / dl, d.x / dl};
        const Point2 on = eval2(q, t);
        // A circle of this radius touches the curve at `on` when its centre lies one radius away
        // along the normal, on either side.
        const Point2 centers[2] = {on + n * radius, on - n * radius};
        for (const Point2& c : centers) {
            // The distance from `point` to the circle's rim, zero when the circle passes through
            // it.
            const double mismatch = std::abs(length(c - point) - radius);
            if (mismatch < best) {
                best = mismatch;
                found = TangentCircleOnBezier{c, on, t};
            }
        }
    }
    // The best sample is accepted only within 30 percent of the radius: for a radius of 10 the rim
    // must pass less than 3 from the point. If every sample was skipped there is nothing to
    // return.
    if (found && best < 0.3 * radius) return found;
    return std::nullopt;
}

}  // namespace kelvane::geo::shape::bezier
