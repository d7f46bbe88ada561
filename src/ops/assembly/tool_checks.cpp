/*
 * Refuses tool sizes, step-overs and heights that break a milling rule, with an error that quotes
 * the offending value. Each check gives an error or nothing, and check_tool_and_heights chains
 * them so that the first refusal wins.
 */
#include "ops/assembly/tool_checks.hpp"

#include <cmath>
#include <string>
#include <utility>

#include "lib/float_format.hpp"

namespace kelvane::ops::assembly {

namespace {

KelvaneError refusal(const char* name, const std::string& rule, double got) {
    return KelvaneError::value_error(std::string(name) + " must " + rule + " (got " + format_float_repr(got) + ")");
}

}  // namespace

std::optional<KelvaneError> refused_tool_radius(double tool_radius) {
    // The isnan test is needed because `!(x > 0)` is also true for NaN.
    if (!std::isnan(tool_radius) && !(tool_radius > 0)) return refusal("tool_radius", "be positive", tool_radius);
    return std::nullopt;
}

std::optional<KelvaneError> refused_step_over(double step_over, double tool_radius) {
    if (!std::isnan(step_over) && !(step_over > 0)) return refusal("step_over", "be positive", step_over);
    const double diameter = 2 * tool_radius;
    // A diameter that is NaN or infinite sets no limit. A step-over equal to the diameter passes:
    // with radius 3, 6.0 is accepted and 7.0 refused.
    if (std::isfinite(diameter) && step_over > diameter)
        return refusal("step_over", "not exceed the tool diameter " + format_float_repr(diameter), step_over);
    return std::nullopt;
}

std::optional<KelvaneError> refused_heights(double target_z, double safe_z) {
    // Equal heights are refused as well.
    if (!std::isnan(target_z) && !std::isnan(safe_z) && !(target_z < safe_z))
        return refusal("target_z", "be below safe_z " + format_float_repr(safe_z), target_z);
    return std::nullopt;
}

Status check_tool_and_heights(double tool_radius, std::optional<double> step_over, double target_z, double safe_z) {
    std::optional<KelvaneError> refused = refused_tool_radius(tool_radius);
    // Reached only when the radius was accepted, so the diameter compared against is not zero or
    // negative.
    if (!refused && step_over) refused = refused_step_over(*step_over, tool_radius);
    if (!refused) refused = refused_heights(target_z, safe_z);
    if (refused) return std::unexpected(std::move(*refused));
    return {};
}

}  // namespace kelvane::ops::assembly
