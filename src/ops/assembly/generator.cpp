#include "ops/assembly/generator.hpp"

#include <cmath>
#include <cstdio>

namespace kelvane::ops::assembly {

std::string failure_text(const GeneratorFailure& failure) {
    if (const auto* e = std::get_if<KelvaneError>(&failure)) return e->message();
    const auto& many = std::get<geo::algo::PointsTooMany>(failure);
    if (many.points == UINT64_MAX) return "too many points to allocate";
    return "cannot allocate " + std::to_string(many.points) + " points";
}

Status require_finite(std::initializer_list<NamedValue> values) {
    for (const NamedValue& v : values)
        if (!std::isfinite(v.value)) return fail(KelvaneError::internal_error(std::string(v.name) + " must be finite"));
    return {};
}

Status require_point_count(std::string_view generator, double points) {
    if (points <= static_cast<double>(k_max_generator_points)) return {};
    std::string count;
    if (points < 1.8e19) {
        count = std::to_string(static_cast<std::uint64_t>(points));
    } else {
        char buf[512];
        std::snprintf(buf, sizeof buf, "%.0f", points);
        count = buf;
    }
    return fail(KelvaneError::internal_error(std::string(generator) + " would need " + count + " points (limit " +
                                             std::to_string(k_max_generator_points) + ")"));
}

ToolPose start_pose(std::span<const Point3> path) {
    if (path.empty()) return {};
    ToolPose pose{path[0], 0.0};
    if (path.size() > 1) {
        const double dx = path[1].x - path[0].x, dy = path[1].y - path[0].y;
        if (std::abs(dx) > 1e-12 || std::abs(dy) > 1e-12) pose.heading = std::atan2(dy, dx);
    }
    return pose;
}

Poses write_and_cut(FaceState& face, Tracelet& tracelet, const State& state, std::span<const Point3> path,
                    std::span<const Polygon> cleared) {
    tracelet.write_polyline(path, true, &state);
    if (!cleared.empty()) face.cleared.cut(cleared);
    if (path.empty()) return {};
    return {start_pose(path), ToolPose{path.back(), 0.0}};
}

}  // namespace kelvane::ops::assembly
