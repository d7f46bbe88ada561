#pragma once
// The core spec that the direct calls profile_inner and profile_outer build from their arguments.
#include <cstdint>
#include <optional>
#include <string>

#include "geo/types.hpp"
#include "ops/assembly/profile/options.hpp"

namespace kelvane::python::ops::assembly {

struct ProfileCallArgs {
    double tool_radius = 0, step_over = 0, step_length = 0, target_z = 0, safe_z = 0, wall_margin = 0,
           stock_to_leave = 0;
    std::int32_t cut_feed_rate = 0;
    double cut_power = 0;
    std::optional<::kelvane::geo::Point2> start_pos;
    std::string cut_direction;
    double engagement_area_threshold = 0, engagement_angle_threshold = 0;
    std::optional<std::string> trace_path;
};

// The given lengths and thresholds; tolerance 0.1, expansion batch 20 and feed reduction 0.5; the kind
// of the function; counter-clockwise unless the direction is "cw" after ASCII lower-casing; start_pos
// lifted to target_z.  No cancel check: the caller installs its own.
::kelvane::ops::assembly::ProfileSpec direct_profile_spec(::kelvane::ops::assembly::ProfileKind kind,
                                                          const ProfileCallArgs& args);

}  // namespace kelvane::python::ops::assembly
