#pragma once
// The core spec that the direct calls profile_inner and profile_outer read from their arguments.
#include <cstdint>
#include <optional>
#include <string>

#include "geo/types.hpp"
#include "ops/assembly/profile/options.hpp"
#include "python/bind/bind.hpp"

namespace kelvane::python::ops::assembly {

// A direct call's spec and machine values.
struct DirectProfile {
    ::kelvane::ops::assembly::ProfileSpec spec;
    std::int32_t cut_feed_rate = 0;
    double cut_power = 0;
};

// The fields of a direct call read by name (its part argument aside): the given lengths and thresholds;
// tolerance 0.1, expansion batch 20 and feed reduction 0.5; the kind of the function; counter-clockwise
// unless cut_direction is "cw" after ASCII lower-casing; start_pos lifted to target_z.  No cancel check:
// the caller installs its own.
DirectProfile direct_profile_spec(::kelvane::ops::assembly::ProfileKind kind, const bind::Call& a);

}  // namespace kelvane::python::ops::assembly
