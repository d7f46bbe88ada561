/*
 * Gates the numbers of a profile before a walk uses them, and names its kind.
 * check_profile_numbers hands the spec's values to check_walk_numbers and goes on to the tool and
 * height check only if that passes, so the caller sees the first refusal alone. Nothing in the
 * spec is changed.
 */
#include "ops/assembly/profile/options.hpp"

#include <cmath>
#include <utility>

#include "ops/assembly/tool_checks.hpp"
#include "lib/finite.hpp"


namespace kelvane::ops::assembly {

// Any value other than Outer reads as "Inner".
std::string_view profile_kind_text(ProfileKind kind) { return kind == ProfileKind::Outer ? "Outer" : "Inner"; }

Status check_walk_numbers(double step_length, std::initializer_list<std::pair<const char*, double>> values) {
    // Negated so that NaN is refused as well, since NaN > 0 is false; infinity passes the
    // comparison and needs isfinite.
    if (!(step_length > 0) || !std::isfinite(step_length))
        return fail(KelvaneError::degenerate_geometry("step_length must be a positive finite number"));
    for (const auto& [name, v] : values)
        if (auto refused = not_finite(name, v)) return fail(KelvaneError::degenerate_geometry(*refused));
    return {};
}

Status check_profile_numbers(const ProfileSpec& spec) {
    const ProfileParams& p = spec.params;
    if (auto ok = check_walk_numbers(p.step_length, {{"tool_radius", p.tool_radius},
                                                     {"stock_to_leave", p.stock_to_leave},
                                                     {"wall_margin", spec.wall_margin},
                                                     {"safe_z", p.safe_z},
                                                     {"target_z", p.target_z},
                                                     {"tolerance", p.tolerance},
                                                     {"engagement_area_threshold", p.engagement_area_threshold},
                                                     {"engagement_angle_threshold", p.engagement_angle_threshold},
                                                     {"feed_reduction_factor", p.feed_reduction_factor}});
        !ok)
        return ok;
    // Runs last so that its comparisons see finite numbers; the default heights pass, as -5.0 lies
    // below 2.0.
    return check_tool_and_heights(p.tool_radius, std::nullopt, p.target_z, p.safe_z);
}

}  // namespace kelvane::ops::assembly
