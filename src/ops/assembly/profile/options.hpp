#pragma once
// The spec of the two profile assemblers, the numbers the walk engine takes from it, and its Assembler.
#include <cstdint>
#include "lib/numbers.hpp"
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ops/assembly/assembly.hpp"

namespace kelvane::ops::assembly {

enum class ProfileKind : std::uint8_t { Inner = 0, Outer = 1 };

// "Inner" or "Outer".
std::string_view profile_kind_text(ProfileKind kind);

// Polled once per step; true stops the walk with a retract.
using CancelCheck = std::function<bool()>;

// What one walk reads: held by ProfileSpec and handed to each walk as it is.
struct ProfileParams {
    double step_length = 0.6;
    double target_z = -5.0;
    double safe_z = 2.0;
    double tolerance = 0.1;
    double tool_radius = 3.0;
    std::uint64_t expansion_batch_size = 20;  // carried
    CancelCheck cancel_check;                 // not compared
    double engagement_area_threshold = 0.0;
    double engagement_angle_threshold = k_pi;
    double feed_reduction_factor = 0.5;
    double stock_to_leave = 0.0;
    bool counter_clockwise = true;  // carried

    // Every field but the cancel check.
    bool operator==(const ProfileParams& o) const { return fields_equal(*this, o); }
    // Every field in declaration order.
    static constexpr auto fields() {
        return std::tuple{&ProfileParams::step_length, &ProfileParams::target_z, &ProfileParams::safe_z,
                          &ProfileParams::tolerance, &ProfileParams::tool_radius, &ProfileParams::expansion_batch_size,
                          &ProfileParams::cancel_check, &ProfileParams::engagement_area_threshold,
                          &ProfileParams::engagement_angle_threshold, &ProfileParams::feed_reduction_factor,
                          &ProfileParams::stock_to_leave, &ProfileParams::counter_clockwise};
    }
};

struct ProfileSpec {
    std::optional<Point3> start_pos;  // carried: the walk starts at vertex 0
    std::optional<std::string> trace_path;
    double step_over = 1.5;  // carried
    double wall_margin = 0.0;
    ProfileKind kind = ProfileKind::Inner;
    ProfileParams params;

    // Every field but the cancel check.
    bool operator==(const ProfileSpec& o) const { return fields_equal(*this, o); }
    // Every field in declaration order: the cache key writes each.
    static constexpr auto fields() {
        return std::tuple{&ProfileSpec::start_pos, &ProfileSpec::trace_path, &ProfileSpec::step_over,
                          &ProfileSpec::wall_margin, &ProfileSpec::kind, &ProfileSpec::params};
    }
    std::uint64_t cache_key() const { return fields_key("profile", *this); }
};

// DegenerateGeometry "step_length must be a positive finite number", then "{name} must be finite" for
// the first named value that is not.
Status check_walk_numbers(double step_length, std::initializer_list<std::pair<const char*, double>> values);
// check_walk_numbers of tool_radius, stock_to_leave, wall_margin, safe_z, target_z, tolerance, the two
// engagement thresholds and feed_reduction_factor (a NaN there steered the feed and the simplification
// by comparisons that are always false); then a tool radius
// that is not positive and a target_z not below safe_z (ValueError, tool_checks.hpp).
Status check_profile_numbers(const ProfileSpec& spec);

}  // namespace kelvane::ops::assembly
