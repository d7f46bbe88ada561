#pragma once
// Ramped entry along a straight carrier: linear or zig-zag, lengthened symmetrically when the direct
// descent is steeper than allowed.
#include <cstdint>
#include <tuple>

#include "geo/algo/motion.hpp"

namespace kelvane::geo::algo::ramp {

enum class RampStyle : std::uint8_t { LINEAR = 0, ZIG_ZAG = 1 };

struct RampParams {
    Point2 start, end;
    double z_start = 0, z_end = 0;
    double max_ramp_angle_deg = 45.0;
    double lateral_amplitude = 1.0;
    RampStyle style = RampStyle::LINEAR;
    bool operator==(const RampParams&) const = default;
    // Every field in declaration order.
    static constexpr auto fields() {
        return std::tuple{&RampParams::start,   &RampParams::end, &RampParams::z_start, &RampParams::z_end,
                          &RampParams::max_ramp_angle_deg, &RampParams::lateral_amplitude, &RampParams::style};
    }
};

// Points at most 0.1 mm apart along the carrier (at most 1,000,000 segments), descending linearly
// from z_start to z_end.  When atan(drop / length) exceeds the allowed angle the ramp is lengthened to
// that angle, at most 100 times.  A zig-zag weaves four full sine waves to the left first.  Empty when
// it does not descend or the carrier has no length.
std::vector<Point3> generate_ramp_3d(const RampParams& p);

}  // namespace kelvane::geo::algo::ramp
