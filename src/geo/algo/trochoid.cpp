/*
 * Samples a circling motion around a centre that moves along a polyline at constant rate. The flat
 * and ramped forms share one template and differ only in the height function they pass, which
 * receives the distance travelled and the total length. The template measures the segments, fixes
 * the number of points, then walks the carrier once, placing each point on a circle oriented by
 * the current segment.
 */
#include "geo/algo/trochoid.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "lib/numeric.hpp"
#include "lib/numbers.hpp"

namespace kelvane::geo::algo::trochoid {
namespace {

constexpr double k_deg_to_rad = 0.017453292519943295;
constexpr double k_points_per_advance = 62.83185307179586;  // one point per 0.1 rad of phase

template <class Height>
MotionPoints trochoid(std::span<const Point2> carrier, double diameter, double engagement_deg, double step_over,
                      double min_loop_radius, Height&& height) {
    if (carrier.size() < 2 || diameter < k_parameter_tolerance) return std::vector<Point3>{};
    const double step = diameter * step_over;
    if (step < k_parameter_tolerance) return std::vector<Point3>{};
    const double radius = get_trochoid_loop_radius(step, engagement_deg, min_loop_radius);

    std::vector<double> lengths(carrier.size() - 1);
    double total = 0;
    for (std::size_t k = 0; k + 1 < carrier.size(); ++k) {
        const double dx = carrier[k + 1].x - carrier[k].x, dy = carrier[k + 1].y - carrier[k].y;
        lengths[k] = std::sqrt(dx * dx + dy * dy);
        total += lengths[k];
    }
    if (total < k_parameter_tolerance) return std::vector<Point3>{};
    // A length of 10 with a step of 1 gives ceil(628.3) = 629 intervals, hence 630 points, as both
    // ends are emitted.
    const std::uint64_t n =
        std::max<std::uint64_t>(saturating_cast<std::uint64_t>(std::ceil(total / step * k_points_per_advance)), 2);
    MotionPoints out = reserve_motion_points(n);
    if (!out) return out;

    // The arc position only grows with i, so the segment that holds it only moves forward: a cursor
    // finds the same first qualifying segment as a scan from the start.
    std::size_t k = 0;
    // Together with k this must always be the sum of the lengths before segment k; the two advance
    // in the same statement.
    double before = 0;  // cumulative length before segment k
    const std::size_t last = lengths.size() - 1;
    const double dn = static_cast<double>(n);
    for (std::uint64_t i = 0; i <= n; ++i) {
        const double s = (static_cast<double>(i) / dn) * total;
        const double theta = s * k_two_pi / step;
        // A NaN position (an infinite carrier) qualifies nowhere; it must not move the cursor.
        if (!std::isnan(s))
            while (k < lengths.size() && !(before + lengths[k] >= s - k_parameter_tolerance)) before += lengths[k++];
        std::size_t seg = std::isnan(s) ? lengths.size() : k;
        double t;
        if (seg < lengths.size()) {
            t = lengths[seg] > k_parameter_tolerance ? std::min((s - before) / lengths[seg], 1.0) : 0.0;
        } else {
            // Past the last segment, through rounding or a NaN position, the centre is put at the
            // end of the carrier.
            seg = last;
            t = 1.0;
        }
        const Point2 a = carrier[seg], c = carrier[seg + 1];
        const double len = lengths[seg];
        const Point2 g{a.x + t * (c.x - a.x), a.y + t * (c.y - a.y)};
        // A segment of practically no length has no direction, so +x stands in and the division by
        // zero is avoided.
        const Point2 d = len > k_parameter_tolerance ? Point2{(c.x - a.x) / len, (c.y - a.y) / len} : Point2{1, 0};
        const Point2 m{-d.y, d.x};
        // Phase 0 lies a radius to the left of travel and a quarter turn later a radius ahead, so
        // the loops run clockwise.
        const double along = radius * std::sin(theta), side = radius * std::cos(theta);
        out->push_back({g.x + d.x * along + m.x * side, g.y + d.y * along + m.y * side, height(s, total)});
    }
    return out;
}

}  // namespace

double get_trochoid_loop_radius(double step, double engagement_angle_deg, double min_loop_radius) {
    const double b = engagement_angle_deg * k_deg_to_rad;
    // A step of 1 at 90 degrees gives 1 / (2 sin 45°), about 0.707. The range check keeps the sine
    // away from zero and also sends a NaN angle to half the step.
    const double r0 = (b > 0 && b < k_pi) ? step / (2 * std::sin(b / 2)) : 0.5 * step;
    return std::isnan(min_loop_radius) ? r0 : std::max(r0, min_loop_radius);
}

MotionPoints get_trochoid_along_3d(std::span<const Point2> carrier, const TrochoidParams& p) {
    return trochoid(carrier, p.diameter, p.engagement_angle_deg, p.step_over_ratio, p.min_loop_radius,
                    [z = p.z](double, double) { return z; });
}

MotionPoints get_trochoid_along_3d_ramped(std::span<const Point2> carrier, const RampedTrochoidParams& p) {
    // The division by total is sound because the template returns before calling this when the
    // carrier has practically no length.
    return trochoid(carrier, p.diameter, p.engagement_angle_deg, p.step_over_ratio, p.min_loop_radius,
                    [&](double s, double total) { return p.z_start + std::min(s / total, 1.0) * (p.z_end - p.z_start); });
}

}  // namespace kelvane::geo::algo::trochoid
