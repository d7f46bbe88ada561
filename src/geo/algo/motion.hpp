#pragma once
// Point lists of the motion generators (helix, spiral, ramp, trochoid): refused input gives an empty
// list; the only failure is a point count whose storage cannot be had.
#include <cstdint>
#include <expected>
#include <vector>

#include "geo/types.hpp"

namespace kelvane::geo::algo {

// The points a generator was asked for cannot be held in memory.
struct PointsTooMany {
    std::uint64_t points = 0;  // the count asked for; UINT64_MAX when it does not fit 64 bits
    bool operator==(const PointsTooMany&) const = default;
};

using MotionPoints = std::expected<std::vector<Point3>, PointsTooMany>;

// An empty list with room for `segments` + 1 points, or the failure when that storage cannot be had
// (a saturated count included).
MotionPoints reserve_motion_points(std::uint64_t segments);

}  // namespace kelvane::geo::algo
