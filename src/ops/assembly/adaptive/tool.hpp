#pragma once
// The small state holders of the adaptive clearing walk: the walking tool (centre, heading, a smoothing
// buffer of recent step directions and a decayed steering predictor) and the wall-hug tracker, which
// records the poses of closest approach of each stretch of the walk that runs near the boundary.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "geo/types.hpp"
#include "lib/error.hpp"
#include "ops/types.hpp"

namespace kelvane::ops::assembly::adaptive {

using geo::Point2;
using geo::Point3;
using geo::Polygon;

// Cutting-tool state for adaptive clearing (not the catalogue's physical tool).
struct Tool {
    static constexpr std::uint32_t k_gyro_slots = 5;
    std::array<Point2, k_gyro_slots> gyro{};  // slot 0 the newest direction
    Point3 pos;
    double heading = 0;
    double radius = 0;
    std::uint32_t gyro_len = 0;  // leading slots that count in the average
    double predictor = 0;

    // Every slot the heading's direction, all five counted, predictor 0.
    static Tool make(Point3 pos, double heading, double radius);
    // Shifts the slots one place older and stores `dir` as given in slot 0.
    void push_gyro(Point2 dir);
    // Every slot the current heading's direction, one counted, predictor 0.
    void reset_gyro();
    // The angle of the mean of the counted slots; the heading when none counts or the mean is shorter
    // than 1e-9.
    double smoothed_heading() const;
    void update_predictor(double delta);
    // The predictor clamped to half the deflection either side; a negative or NaN one is refused.
    Result<double> predicted_angle(double max_deflection) const;
    double raw_predictor() const { return predictor; }
};

// The recorded wall-hug poses: the running part of the walk, then the parts closed at earlier resumes.
struct WallHugSegments {
    std::vector<ToolPose> current;
    std::vector<std::vector<ToolPose>> closed;

    // current, then every closed segment in order.
    std::vector<ToolPose> ordered_points() const;
    // The (x, y) of ordered_points().
    std::vector<Point2> wall_hug_ref() const;
};

struct PendingWallPose {
    ToolPose pose;
    double distance = 0;
};

class WallHugTracker {
public:
    std::optional<PendingWallPose> pending;
    WallHugSegments segments;
    std::uint32_t stall_count = 0;
    bool active = false;

    // After an accepted step: the new centre, the boundary polygons of the tool-centre region, the heading
    // and the near-wall threshold.
    void on_step(Point3 pos, std::span<const Polygon> polygons, double heading, double threshold);
    // The same with the centre's distance to those polygons already known (only its value below the
    // threshold plus 1e-9 matters).
    void on_step_at(Point3 pos, double distance, double heading, double threshold);
    // Forgets the closed poses within `radius` of the point; closed segments left empty are dropped.
    void prune(Point2 point, double radius);
    // The length of current, then of each closed segment.
    std::vector<std::uint32_t> segment_counts_ref() const;
    // After a resume: the stretch ends without a record and the running segment is closed.
    void break_segment();
};

}  // namespace kelvane::ops::assembly::adaptive
