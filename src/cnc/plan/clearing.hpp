#pragma once
// The clearing planner: one face of a part split into wide regions and the narrow passages between
// them, regions joined through the passages their boxes meet, and a breadth-first walk from the largest
// region.  A root region (the largest, every region no edge joins to an earlier root, and every region
// reached only across a passage too narrow for the tool) gets an entry from above and a clearing scoped
// to it; a region reached through a machined passage is cleared from the passage's far end.  Passages
// are machined by a slot or a ramped toroidal clear; inner finishing profiles close the plan on request.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cnc/plan/plan.hpp"
#include "geo/types.hpp"
#include "lib/error.hpp"
#include "ops/feature/narrow.hpp"
#include "ops/feature/region.hpp"
#include "ops/part/part.hpp"

namespace kelvane::cnc::plan {

struct ClearingOptions {
    double tool_radius = 3.0;
    double step_over = 2.0;
    double step_length = 0.6;
    double target_z = -5.0;
    double safe_z = 2.0;
    double wall_margin = 0.0;     // clearing only
    double safe_margin = 1.0;     // entries only
    double stock_to_leave = 0.0;  // finishing only
    double plunge_pitch = 1.0;    // entries only
    double angular_step = 0.1;    // entries only
    double area_tolerance = 1.0;
    double max_deflection_deg = 30.0;
    bool finishing = false;
};

// Fails with the first value a run of the plan's specs would refuse, as the ValueError "{name} must ...":
// tool_radius, step_over, target_z and safe_z must be finite, step_length positive and finite, and
// max_deflection_deg a non-negative number; then the rules of ops/assembly/tool_checks.hpp: a positive
// tool_radius, a step_over above 0 and at most the tool diameter, and target_z below safe_z.
Status check_clearing_options(const ClearingOptions& options);

// A passage between two regions (region_a == region_b for a passage that touches one region only).
struct PassageEdge {
    std::size_t narrow = 0;
    std::size_t region_a = 0;
    std::size_t region_b = 0;
    bool operator==(const PassageEdge&) const = default;
};

// The edges of every narrow region, in narrow order: for the regions whose box meets the narrow
// region's box grown by 1 mm (strict overlap on both axes), every pair j < k of them in index order, or
// (n, t, t) for a single one.
std::vector<PassageEdge> find_passage_edges(std::span<const ops::feature::Region> regions,
                                            std::span<const ops::feature::NarrowRegion> narrows);

// Region indices by area, largest first; a stable sort.
std::vector<std::size_t> sort_regions_by_size(std::span<const ops::feature::Region> regions);

// The region polygon with the islands whose area centroid lies inside it (boundary included), in order.
ops::part::StockRegion region_with_islands(const geo::Polygon& polygon, std::span<const geo::Polygon> islands);

// The most cross-sections the width probe of a narrow passage takes (one per 2 mm of carrier up to it).
inline constexpr std::size_t k_max_width_probes = 1u << 16;

// Appends at most one step for the passage: a slot along its slot path, a ramped toroidal clear along
// its ramp carrier (shortened at the end away from `hint` by the room the tool has beside it), nothing
// for an unreachable passage.  Returns the ends of the path or carrier as found (before shortening).
std::optional<std::pair<geo::Point2, geo::Point2>> emit_passage_step(
    std::vector<PlanStep>& steps, const ops::feature::NarrowRegion& narrow, std::span<const geo::Polygon> islands,
    std::optional<geo::Point2> hint, double tool_radius, double target_z, double safe_z, std::string_view face_id);

// The steps of the breadth-first walk over the regions and passages of one face, then its finishing
// steps.  Fails only with an error of the entry planner.  Given the face's outline, each region is
// cleared and finished together with the unreachable dead-end passages that open only into it
// (region_with_dead_ends), so the tool takes the stock in them as far as it fits.
Result<std::vector<PlanStep>> plan_region_steps(std::span<const ops::feature::Region> regions,
                                                std::span<const ops::feature::NarrowRegion> narrows,
                                                std::span<const geo::Polygon> face_islands, std::string_view face_id,
                                                const ClearingOptions& options,
                                                std::span<const geo::Point2> outline = {});

// The region polygon united with the passage polygons (each grown by 0.15 mm to close the margin the
// region finder cut between them), within the outline and outside the islands.  The region polygon
// unchanged when that is not one ring.  With the shortcut taken, passages that lie well inside the region
// are not grown nor united (the same ring); None runs the plain union, the shortcut's reference.
enum class DeadEndShortcut { Taken, None };
// Whether every passage grown by `grow` lies well inside the region, which must be a boolean's ring
// (counter-clockwise, not crossing itself): each passage's box, grown by `grow` and 1e-4 mm, lies in the
// region's box and meets none of its edges, and the region holds the passage's first vertex.  False for
// a region below 3 points or without positive area.
bool passages_inside(const geo::Polygon& region, std::span<const geo::Polygon> passages, double grow);
geo::Polygon region_with_dead_ends(const geo::Polygon& region, std::span<const geo::Polygon> passages,
                                   std::span<const geo::Point2> outline, std::span<const geo::Polygon> islands,
                                   DeadEndShortcut shortcut = DeadEndShortcut::Taken);

// The plan of one face.  Fails with an internal error for an unknown face ("Part has no face \"id\""), a
// face without a boundary of at least 3 points ("Face has no boundary geometry"), a value
// check_clearing_options names, or an error of the entry planner.  A failed pocket analysis plans every
// region as a root, largest first.
Result<Plan> plan_clearing(const ops::part::Part& part, std::string_view face_id, const ClearingOptions& options);

}  // namespace kelvane::cnc::plan
