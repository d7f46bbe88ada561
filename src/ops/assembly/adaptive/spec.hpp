#pragma once
// The parameter record of the adaptive-clearing assembler, and the one reading of its cut-direction text.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "geo/types.hpp"
#include "ops/cache_key.hpp"

namespace kelvane::ops::assembly::adaptive {

// The side on which the walk keeps the uncut material.
enum class CutDirection : std::uint8_t { Clockwise, CounterClockwise };

// "cw" in any ASCII case is clockwise; every other text counter-clockwise.  No text is refused.
CutDirection parse_cut_direction(std::string_view text);

struct AdaptiveClearingSpec {
    std::optional<geo::Point3> start_pos;  // z equal to target_z
    std::optional<double> start_heading;   // rad
    std::optional<std::string> trace_path;
    double tool_radius = 3.0;
    double step_over = 1.5;
    double step_length = 0.6;
    double target_z = -5.0;
    double safe_z = 2.0;
    double max_deflection_deg = 30.0;
    double wall_margin = 0.0;
    double area_tolerance = 1.0;  // mm^2
    std::uint64_t expansion_batch_size = 20;
    double tolerance = 0.1;
    std::function<bool()> cancel_check;  // true stops the run as cancelled
    CutDirection cut_direction = CutDirection::CounterClockwise;
    // Every field in declaration order: the cache key writes each.
    static constexpr auto fields() {
        return std::tuple{
            &AdaptiveClearingSpec::start_pos, &AdaptiveClearingSpec::start_heading, &AdaptiveClearingSpec::trace_path,
            &AdaptiveClearingSpec::tool_radius, &AdaptiveClearingSpec::step_over, &AdaptiveClearingSpec::step_length,
            &AdaptiveClearingSpec::target_z, &AdaptiveClearingSpec::safe_z, &AdaptiveClearingSpec::max_deflection_deg,
            &AdaptiveClearingSpec::wall_margin, &AdaptiveClearingSpec::area_tolerance,
            &AdaptiveClearingSpec::expansion_batch_size, &AdaptiveClearingSpec::tolerance,
            &AdaptiveClearingSpec::cancel_check, &AdaptiveClearingSpec::cut_direction};
    }
    std::uint64_t cache_key() const { return fields_key("adaptive_clearing", *this); }
};

}  // namespace kelvane::ops::assembly::adaptive
