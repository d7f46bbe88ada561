/*
 * Gives the profile and escalation enums their fixed names, as views of string literals that stay
 * valid for the whole program.
 */
#include "ops/material/state.hpp"

namespace kelvane::ops::material {

std::string_view profile_name(MaterialProfile profile) {
    switch (profile) {
        case MaterialProfile::Prismatic: return "prismatic";
        case MaterialProfile::Cylindrical: return "cylindrical";
        case MaterialProfile::Solid: return "solid";
    }
    // Reached only by a value outside the enumerators.
    return "prismatic";
}

std::string_view escalation_name(EscalationKind kind) {
    return kind == EscalationKind::TopOpenViolation ? "top_open_violation" : "solid_profile_required";
}

}  // namespace kelvane::ops::material
