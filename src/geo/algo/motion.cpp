/*
 * Checks a point count against overflow, vector limits and available memory before reserving its
 * storage.
 */
#include "geo/algo/motion.hpp"

#include <limits>
#include <new>

#include "lib/memory.hpp"
#include "lib/numeric.hpp"

namespace kelvane::geo::algo {

MotionPoints reserve_motion_points(std::uint64_t segments) {
    // Adding 1 to this count would wrap to 0.
    if (segments == std::numeric_limits<std::uint64_t>::max()) return std::unexpected(PointsTooMany{segments});
    const std::uint64_t points = segments + 1;
    const auto bytes = checked_mul(points, sizeof(Point3));
    // The max_size test comes before reserve, whose std::length_error the bad_alloc handler would
    // not catch.
    if (!bytes || *bytes > std::vector<Point3>().max_size() * sizeof(Point3) || !can_afford(*bytes))
        return std::unexpected(PointsTooMany{points});
    std::vector<Point3> out;
    try {
        out.reserve(points);
    } catch (const std::bad_alloc&) {
        return std::unexpected(PointsTooMany{points});
    }
    return out;
}

}  // namespace kelvane::geo::algo
