/*
 * Keeps the moving state of an adaptive clearing walk. Step directions pushed into a short buffer
 * are averaged into a smoothed heading, and successive deltas are blended into a predictor that is
 * clamped when asked for as an angle. Beside it, a small state machine follows the distance to the
 * boundary, holds the closest pose of the present near-wall stretch as pending, and appends it to
 * the running segment once the distance grows. Breaking a segment moves the running poses to the
 * closed ones, which pruning thins out.
 */
#include "ops/assembly/adaptive/tool.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "geo/shape/polygon/measures.hpp"
#include "ops/cut/interp.hpp"
#include "prof/prof.hpp"

namespace kelvane::ops::assembly::adaptive {

Tool Tool::make(Point3 pos, double heading, double radius) {
    KELVANE_PROFILE("kelvane::ops::assembly::adaptive::tool::new");
    Tool t;
    t.gyro.fill({std::cos(heading), std::sin(heading)});
    t.pos = pos;
    t.heading = heading;
    t.radius = radius;
    t.gyro_len = k_gyro_slots;
    return t;
}

void Tool::push_gyro(Point2 dir) {
    KELVANE_PROFILE("kelvane::ops::assembly::adaptive::tool::push_gyro");
    // The ranges overlap, so the copy runs from the back; a forward one would spread slot 0 over
    // the whole buffer.
    std::copy_backward(gyro.begin(), gyro.end() - 1, gyro.end());
    gyro[0] = dir;
    gyro_len = std::min(gyro_len + 1, k_gyro_slots);
}

void Tool::reset_gyro() {
    KELVANE_PROFILE("kelvane::ops::assembly::adaptive::tool::reset_gyro");
    gyro.fill({std::cos(heading), std::sin(heading)});
    gyro_len = 1;
    predictor = 0;
}

double Tool::smoothed_heading() const {
    KELVANE_PROFILE("kelvane::ops::assembly::adaptive::tool::smoothed_heading");
    if (gyro_len == 0) return heading;
    const std::uint32_t n = std::min(gyro_len, k_gyro_slots);
    double x = 0, y = 0;
    // Summing vectors instead of angles survives the wrap at pi: 179 and -179 degrees average to
    // 180, not 0.
    for (std::uint32_t i = 0; i < n; ++i) x += gyro[i].x, y += gyro[i].y;
    x /= n;
    y /= n;
    // Opposed directions cancel, and the angle of what is left would be rounding noise.
    if (std::hypot(x, y) < 1e-9) return heading;
    return std::atan2(y, x);
}

void Tool::update_predictor(double delta) {
    KELVANE_PROFILE("kelvane::ops::assembly::adaptive::tool::update_predictor");
    // Older deltas fade by half per call: from 0, two calls with 0.4 give 0.2 and then 0.3.
    predictor = 0.5 * delta + 0.5 * predictor;
}

Result<double> Tool::predicted_angle(double max_deflection) const {
    return cut::clamp_angle(predictor, 0.5 * max_deflection);
}

std::vector<ToolPose> WallHugSegments::ordered_points() const {
    std::vector<ToolPose> out = current;
    for (const auto& seg : closed) out.insert(out.end(), seg.begin(), seg.end());
    return out;
}

std::vector<Point2> WallHugSegments::wall_hug_ref() const {
    std::vector<Point2> out;
    out.reserve(current.size());
    for (const ToolPose& p : current) out.push_back({p.pos.x, p.pos.y});
    for (const auto& seg : closed)
        for (const ToolPose& p : seg) out.push_back({p.pos.x, p.pos.y});
    return out;
}

void WallHugTracker::on_step(Point3 pos, std::span<const Polygon> polygons, double heading, double threshold) {
    // Without a closest point the distance stays huge, so the step counts as far from the wall.
    double d = std::numeric_limits<double>::max();
    {
        KELVANE_PROFILE("kelvane::ops::assembly::adaptive::wallhug::envelope_distance");
        if (auto c = geo::shape::polygon::get_polygons_closest_point(polygons, pos.x, pos.y))
            d = std::sqrt(c->distance_sq);
    }
    on_step_at(pos, d, heading, threshold);
}

void WallHugTracker::on_step_at(Point3 pos, double d, double heading, double threshold) {
    const bool near = d < threshold + 1e-9;
    const ToolPose pose{pos, heading};
    if (!active) {
        if (near) {
            active = true;
            stall_count = 0;
            pending = PendingWallPose{pose, d};
        }
        return;
    }
    if (!near) {
        if (pending) segments.current.push_back(pending->pose);
        pending.reset();
        active = false;
        stall_count = 0;
        return;
    }
    if (!pending) return;
    if (d < pending->distance) {
        stall_count = 0;
        pending = PendingWallPose{pose, d};
    } else if (d > pending->distance + 1e-9) {
        // The minimum is passed. Distances 5, 3, 4 under a threshold of 6 record the pose at 3,
        // and the next near step opens a new stretch.
        segments.current.push_back(pending->pose);
        pending.reset();
        active = false;
        stall_count = 0;
    } else if (++stall_count > 3) {
        // Reached on the fourth step in a row that is neither closer nor more than 1e-9 farther;
        // the stretch stays active.
        segments.current.push_back(pending->pose);
        stall_count = 0;
    }
}

void WallHugTracker::prune(Point2 point, double radius) {
    const double r2 = radius * radius;
    for (auto& seg : segments.closed) {
        std::erase_if(seg, [&](const ToolPose& p) {
            const double dx = p.pos.x - point.x, dy = p.pos.y - point.y;
            return dx * dx + dy * dy <= r2;
        });
    }
    // Done after the loop, since erasing segments inside it would invalidate its iterators.
    std::erase_if(segments.closed, [](const std::vector<ToolPose>& s) { return s.empty(); });
}

std::vector<std::uint32_t> WallHugTracker::segment_counts_ref() const {
    std::vector<std::uint32_t> out;
    out.reserve(segments.closed.size() + 1);
    const auto count = [](std::size_t n) { return static_cast<std::uint32_t>(std::min<std::size_t>(n, UINT32_MAX)); };
    // The running segment has its entry even when empty, so the counts split ordered_points() by
    // position: {2, 3, 1} means two current poses, then closed segments of three and one.
    out.push_back(count(segments.current.size()));
    for (const auto& seg : segments.closed) out.push_back(count(seg.size()));
    return out;
}

void WallHugTracker::break_segment() {
    active = false;
    pending.reset();
    if (!segments.current.empty()) {
        segments.closed.push_back(std::move(segments.current));
        segments.current.clear();
    }
}

}  // namespace kelvane::ops::assembly::adaptive
