#pragma once
// Trochoidal loops whose centre advances along a carrier polyline, flat or ramped.
#include <span>

#include "geo/algo/motion.hpp"

namespace kelvane::geo::algo::trochoid {

struct TrochoidParams {
    double diameter = 0;
    double engagement_angle_deg = 90.0;
    double step_over_ratio = 0.2;
    double min_loop_radius = 0.5;
    double z = 0;
    bool operator==(const TrochoidParams&) const = default;
};

struct RampedTrochoidParams {
    double diameter = 0;
    double engagement_angle_deg = 90.0;
    double step_over_ratio = 0.2;
    double min_loop_radius = 0.5;
    double z_start = 0, z_end = 0;
    bool operator==(const RampedTrochoidParams&) const = default;
};

// The radius of the loops about the carrier for an advance `step` per loop: the chord that turns
// `engagement_angle_deg` of the loop equals the advance (half the advance outside (0, 180) degrees), and
// never below `min_loop_radius` (unless that is NaN).  It bounds how far the loops stray from the carrier.
double get_trochoid_loop_radius(double step, double engagement_angle_deg, double min_loop_radius);

// One point per 0.1 rad of loop phase; the phase turns once per advance of diameter x step_over_ratio.
// Empty for a carrier of fewer than 2 points or no length, or a diameter or advance below 1e-12.
MotionPoints get_trochoid_along_3d(std::span<const Point2> carrier, const TrochoidParams& p);
// As the flat form, the height changing linearly with the distance along the carrier.
MotionPoints get_trochoid_along_3d_ramped(std::span<const Point2> carrier, const RampedTrochoidParams& p);

}  // namespace kelvane::geo::algo::trochoid
