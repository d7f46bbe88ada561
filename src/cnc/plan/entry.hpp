#pragma once
// Entry planning: how the cutter gets from the safe height down to cutting depth inside one wide region
// of a pocket.  A helix in the region's widest spot (then a flat spiral that opens the hole), else a
// ramped toroidal clear along a ramp carrier, else a zig-zag ramp along the longest axis-parallel chord
// through the region's entry point that keeps the tool radius from the walls and the islands.
#include <string_view>
#include <vector>

#include "cnc/plan/plan.hpp"
#include "geo/types.hpp"
#include "lib/error.hpp"
#include "ops/feature/region.hpp"

namespace kelvane::cnc::plan {

struct EntryWorkplanOptions {
    geo::PolygonGroup islands;  // kept clear by the ramp carrier and the chord ramp
    double tool_radius = 3.0;
    double step_over = 2.0;     // radial step of the widening spiral and of the toroidal clear
    double safe_z = 2.0;        // where every entry move starts
    double target_z = -5.0;     // where every entry move ends
    double plunge_pitch = 1.0;  // depth per helix revolution
    double safe_margin = 1.0;   // what the spiral keeps from the region's inscribed circle
    double angular_step = 0.1;
};

// The helix ring of a region whose inscribed circle holds four tool radii.
inline constexpr double k_helix_radius_factor = 4.0;
inline constexpr double k_entry_ramp_angle_deg = 45.0;

// ValueError for a tool radius that is not positive or a target_z not below safe_z: with them the spiral
// would leave the region, or the entry would end above its start.
Status check_entry_options(const EntryWorkplanOptions& options);

// One or two steps on `face_id`, without a plan region: "helix" (then "spiral" when the hole can be
// opened further and step_over > 0), "toroidal_clear" or "ramp".  The region's area is not read.  Fails
// only with the refusals of check_entry_options (NaN radii fall through to the carrier search and the
// ramp); the error slot passes on failures of the layers below.
Result<std::vector<PlanStep>> plan_entry(const ops::feature::Region& region, const EntryWorkplanOptions& options,
                                         std::string_view face_id);

}  // namespace kelvane::cnc::plan
