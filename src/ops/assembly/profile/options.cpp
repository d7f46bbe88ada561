#include "ops/assembly/profile/options.hpp"

#include <cmath>
#include <utility>

#include "ops/assembly/tool_checks.hpp"


namespace kelvane::ops::assembly {

std::string_view profile_kind_text(ProfileKind kind) { return kind == ProfileKind::Outer ? "Outer" : "Inner"; }

bool ProfileSpec::operator==(const ProfileSpec& o) const {
    return start_pos == o.start_pos && trace_path == o.trace_path && tool_radius == o.tool_radius &&
           step_over == o.step_over && step_length == o.step_length && target_z == o.target_z &&
           safe_z == o.safe_z && wall_margin == o.wall_margin && stock_to_leave == o.stock_to_leave &&
           tolerance == o.tolerance && expansion_batch_size == o.expansion_batch_size &&
           engagement_area_threshold == o.engagement_area_threshold &&
           engagement_angle_threshold == o.engagement_angle_threshold &&
           feed_reduction_factor == o.feed_reduction_factor && kind == o.kind &&
           counter_clockwise == o.counter_clockwise;
}

ProfileParams ProfileParams::from_spec(const ProfileSpec& s) {
    ProfileParams p;
    p.step_length = s.step_length;
    p.target_z = s.target_z;
    p.safe_z = s.safe_z;
    p.tolerance = s.tolerance;
    p.tool_radius = s.tool_radius;
    p.expansion_batch_size = s.expansion_batch_size;
    p.cancel_check = s.cancel_check;
    p.engagement_area_threshold = s.engagement_area_threshold;
    p.engagement_angle_threshold = s.engagement_angle_threshold;
    p.feed_reduction_factor = s.feed_reduction_factor;
    p.stock_to_leave = s.stock_to_leave;
    p.counter_clockwise = s.counter_clockwise;
    return p;
}

Status check_walk_numbers(double step_length, std::initializer_list<std::pair<const char*, double>> values) {
    if (!(step_length > 0) || !std::isfinite(step_length))
        return fail(KelvaneError::degenerate_geometry("step_length must be a positive finite number"));
    for (const auto& [name, v] : values)
        if (!std::isfinite(v)) return fail(KelvaneError::degenerate_geometry(std::string(name) + " must be finite"));
    return {};
}

Status check_profile_numbers(const ProfileSpec& spec) {
    if (auto ok = check_walk_numbers(spec.step_length, {{"tool_radius", spec.tool_radius},
                                                        {"stock_to_leave", spec.stock_to_leave},
                                                        {"wall_margin", spec.wall_margin},
                                                        {"safe_z", spec.safe_z},
                                                        {"target_z", spec.target_z}});
        !ok)
        return ok;
    return check_tool_and_heights(spec.tool_radius, std::nullopt, spec.target_z, spec.safe_z);
}

}  // namespace kelvane::ops::assembly
