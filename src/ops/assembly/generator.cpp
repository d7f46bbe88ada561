/*
 * Supplies the checks a generator runs before it changes anything, and the step that then writes
 * its path and cuts the face. The checks return an error for the caller to pass on, which the
 * wrapper turns into text. Path and cut share one function, so the returned poses come from the
 * very points written.
 */
#include "ops/assembly/generator.hpp"

#include <cmath>
#include <cstdio>
#include "lib/finite.hpp"

namespace kelvane::ops::assembly {

std::string failure_text(const GeneratorFailure& failure) {
    if (const auto* e = std::get_if<KelvaneError>(&failure)) return e->message();
    const auto& many = std::get<geo::algo::PointsTooMany>(failure);
    // The largest 64-bit value marks a count too big to state, so no number is printed.
    if (many.points == UINT64_MAX) return "too many points to allocate";
    return "cannot allocate " + std::to_string(many.points) + " points";
}

Status require_finite(std::initializer_list<NamedValue> values) {
    for (const NamedValue& v : values)
        if (auto refused = not_finite(v.name, v.value)) return fail(KelvaneError::internal_error(*refused));
    return {};
}

Status require_point_count(std::string_view generator, double points) {
    if (points <= static_cast<double>(k_max_generator_points)) return {};
    // Counts that a 64-bit integer holds are printed whole; larger ones in three significant digits, and
    // a count that is infinite or not a number (from parameters that overflow) as unbounded.
    std::string count;
    // This bound also keeps the cast to an integer in range; NaN fails it and the finite test,
    // ending in the last branch.
    if (points < 1e15) {
        count = std::to_string(static_cast<std::uint64_t>(points));
    } else if (std::isfinite(points)) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "about %.3g", points);
        count = buf;
    } else {
        count = "an unbounded number of";
    }
    return fail(KelvaneError::internal_error(std::string(generator) + " would need " + count + " points (limit " +
                                             std::to_string(k_max_generator_points) + ")"));
}

ToolPose start_pose(std::span<const Point3> path) {
    if (path.empty()) return {};
    ToolPose pose{path[0], 0.0};
    if (path.size() > 1) {
        const double dx = path[1].x - path[0].x, dy = path[1].y - path[0].y;
        // A step straight down has no direction in the plane and keeps heading 0, whatever its
        // change in z.
        if (std::abs(dx) > 1e-12 || std::abs(dy) > 1e-12) pose.heading = std::atan2(dy, dx);
    }
    return pose;
}

Poses write_and_cut(FaceState& face, Tracelet& tracelet, const State& state, std::span<const Point3> path,
                    std::span<const Polygon> cleared) {
    tracelet.write_polyline(path, true, &state);
    if (!cleared.empty()) face.cleared.cut(cleared);
    if (path.empty()) return {};
    // A path of one point gives two poses at the same place.
    return {start_pose(path), ToolPose{path.back(), 0.0}};
}

}  // namespace kelvane::ops::assembly
