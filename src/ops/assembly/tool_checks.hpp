#pragma once
// The rules a milling job's tool and heights must meet before anything is planned or cut.  One check per
// rule; each entry point (planners, assemblers, their Python functions and specs) calls the ones that
// apply to the values it takes, so a bad value is refused where it enters with the same text everywhere.
// Every refusal is a ValueError whose text names the parameter, the rule and the value given.  NaN passes
// these checks (each entry point's finiteness check, where it has one, reports it).
#include <optional>

#include "lib/error.hpp"

namespace kelvane::ops::assembly {

// "tool_radius must be positive (got -2.0)": a zero or negative radius mirrors every offset.
std::optional<KelvaneError> refused_tool_radius(double tool_radius);
// "step_over must be positive (got 0.0)": no new material is cut at a zero step-over; "step_over must not
// exceed the tool diameter 6.0 (got 7.0)": wider steps leave ridges of stock between the passes.
std::optional<KelvaneError> refused_step_over(double step_over, double tool_radius);
// "target_z must be below safe_z 2.0 (got 2.0)": travels at safe_z would run at or under cutting depth.
std::optional<KelvaneError> refused_heights(double target_z, double safe_z);

// The first of: refused_tool_radius, refused_step_over (when a step-over is given), refused_heights.
Status check_tool_and_heights(double tool_radius, std::optional<double> step_over, double target_z, double safe_z);

}  // namespace kelvane::ops::assembly
