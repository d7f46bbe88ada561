/*
 * Turns helix and spiral parameters into points along a circular sweep whose radius changes
 * linearly. Both generators check their parameters, work out the total angle, let segment_count
 * choose the number of equal steps and pass the rest to the shared sweep. The helix hands it a
 * drop and starts at angle 0; the spiral hands it a drop of 0 and its own start angle.
 */
#include "geo/algo/helix.hpp"

#include <cmath>
#include <cstdint>

#include "lib/numeric.hpp"
#include "lib/numbers.hpp"

namespace kelvane::geo::algo {
namespace {


// ceil(total / step) with saturation, at least 1.
std::uint64_t segment_count(double total, double step) {
    // Rounding up keeps the real step at or below the requested one: one turn at 0.1 is 62.83
    // steps, so 63 segments and 64 points.
    const auto n = saturating_cast<std::uint64_t>(std::ceil(total / step));
    return n == 0 ? 1 : n;
}

// Points i = 0 .. n at fraction f = i / n: polar angle start + (+-) total * f, linear radius.
template <bool WithStartAngle>
MotionPoints sweep(Point2 c, double r0, double r1, double total, double start_angle, bool ccw, std::uint64_t n,
                   double z_start, double drop) {
    MotionPoints out = reserve_motion_points(n);
    if (!out) return out;
    const double dn = static_cast<double>(n);
    for (std::uint64_t i = 0; i <= n; ++i) {
        // The fraction comes from i, not from a running sum, so errors do not build up and i = n
        // gives exactly 1.
        const double f = static_cast<double>(i) / dn;
        const double a = ccw ? total * f : -(total * f);
        const double theta = WithStartAngle ? a + start_angle : a;
        const double r = r0 + (r1 - r0) * f;
        out->push_back({c.x + r * std::cos(theta), c.y + r * std::sin(theta), z_start - f * drop});
    }
    return out;
}

}  // namespace

MotionPoints helix::generate_helix_3d(const HelixParams& p) {
    const double drop = p.z_start - p.z_end;
    if (drop <= 0 || p.pitch <= 0 || p.angular_step <= 0) return std::vector<Point3>{};
    double revolutions = drop / p.pitch;
    // More turns over the same drop flatten the descent: a drop of 2 at pitch 1 with a minimum of
    // 3 descends 2/3 per turn.
    if (p.min_revolutions && static_cast<double>(*p.min_revolutions) > revolutions)
        revolutions = static_cast<double>(*p.min_revolutions);
    const double total = (revolutions + revolutions) * k_pi;
    const std::uint64_t n = segment_count(total, p.angular_step);
    return sweep<false>(p.center, p.start_radius, p.end_radius, total, 0.0, p.direction == HelixDirection::CCW, n,
                 p.z_start, drop);
}

MotionPoints spiral::generate_spiral_3d(const SpiralParams& p) {
    if (std::fabs(p.start_radius - p.end_radius) < k_parameter_tolerance || p.revolutions <= 0 || p.angular_step <= 0)
        return std::vector<Point3>{};
    const double total = 2 * k_pi * p.revolutions;
    const std::uint64_t n = segment_count(total, p.angular_step);
    return sweep<true>(p.center, p.start_radius, p.end_radius, total, p.start_angle,
                       p.direction == HelixDirection::CCW, n, p.z, 0.0);
}

}  // namespace kelvane::geo::algo
