#pragma once
// The spec of the two profile assemblers, the numbers the walk engine takes from it, and its Assembler.
#include <cstdint>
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

struct ProfileSpec {
    std::optional<Point3> start_pos;  // carried: the walk starts at vertex 0
    std::optional<std::string> trace_path;
    double tool_radius = 3.0;
    double step_over = 1.5;  // carried
    double step_length = 0.6;
    double target_z = -5.0;
    double safe_z = 2.0;
    double wall_margin = 0.0;
    double stock_to_leave = 0.0;
    double tolerance = 0.1;
    std::uint64_t expansion_batch_size = 20;  // carried
    CancelCheck cancel_check;  // not compared
    double engagement_area_threshold = 0.0;
    double engagement_angle_threshold = 3.141592653589793;
    double feed_reduction_factor = 0.5;
    ProfileKind kind = ProfileKind::Inner;
    bool counter_clockwise = true;  // carried

    // Every field but the cancel check.
    bool operator==(const ProfileSpec& o) const;
    // Every field in declaration order: the cache key writes each.
    static constexpr auto fields() {
        return std::tuple{
            &ProfileSpec::start_pos, &ProfileSpec::trace_path, &ProfileSpec::tool_radius, &ProfileSpec::step_over,
            &ProfileSpec::step_length, &ProfileSpec::target_z, &ProfileSpec::safe_z, &ProfileSpec::wall_margin,
            &ProfileSpec::stock_to_leave, &ProfileSpec::tolerance, &ProfileSpec::expansion_batch_size,
            &ProfileSpec::cancel_check, &ProfileSpec::engagement_area_threshold, &ProfileSpec::engagement_angle_threshold,
            &ProfileSpec::feed_reduction_factor, &ProfileSpec::kind, &ProfileSpec::counter_clockwise};
    }
    std::uint64_t cache_key() const { return fields_key("profile", *this); }
};

// What one walk reads, copied unchanged from the spec.
struct ProfileParams {
    double step_length = 0;
    double target_z = 0;
    double safe_z = 0;
    double tolerance = 0;
    double tool_radius = 0;
    std::uint64_t expansion_batch_size = 0;
    CancelCheck cancel_check;
    double engagement_area_threshold = 0;
    double engagement_angle_threshold = 0;
    double feed_reduction_factor = 0;
    double stock_to_leave = 0;
    bool counter_clockwise = true;

    static ProfileParams from_spec(const ProfileSpec& spec);
};

// DegenerateGeometry "step_length must be a positive finite number", then "{name} must be finite" for
// the first named value that is not.
Status check_walk_numbers(double step_length, std::initializer_list<std::pair<const char*, double>> values);
// check_walk_numbers of tool_radius, stock_to_leave, wall_margin, safe_z and target_z; then a tool radius
// that is not positive and a target_z not below safe_z (ValueError, tool_checks.hpp).
Status check_profile_numbers(const ProfileSpec& spec);

}  // namespace kelvane::ops::assembly
