#pragma once
// The adaptive clearing walk of one face: from material already cleared, the walking tool advances in
// steps whose steering keeps the fresh area cut per unit of travel at the target; each accepted step is
// one cutting line and one swept disk added to the face's cleared area.  When the walk stalls the resume
// search proposes a restart pose and the travel to it is appended.  The walk records its trace in the
// tracelet.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "lib/error.hpp"
#include "ops/assembly/adaptive/routing.hpp"
#include "ops/assembly/adaptive/spec.hpp"
#include "ops/assembly/assembly.hpp"
#include "ops/assembly/tracelet.hpp"
#include "ops/part/part.hpp"
#include "ops/state.hpp"

namespace kelvane::ops::assembly::adaptive {

// Stepper calls of one run, and resumes of one run: the least limits, which a large pocket raises.
inline constexpr std::uint64_t k_clearing_step_budget = 100'000;
inline constexpr std::uint32_t k_clearing_resume_limit = 500;
// The steps a pocket's limit allows per full-engagement step its stock area needs (cut at the target
// rate, a step clears target_area_per_distance × step_length), the stepper calls of the budget per
// resume allowed, and the resumes allowed per island (a field of islands needs 20 to 30 each).
inline constexpr double k_clearing_step_margin = 3.0;
inline constexpr std::uint64_t k_clearing_calls_per_resume = 50;
inline constexpr std::uint64_t k_clearing_resumes_per_island = 40;
// The most a pocket raises the step budget to, as a guard against runaway runs and their memory (each
// step keeps a command and a trace event, about a kilobyte).
inline constexpr std::uint64_t k_clearing_step_budget_cap = 1'000'000;
// Successful steps between two checks of the cleared area's growth.
inline constexpr std::uint64_t k_progress_window = 100;
// The least cut the stepper takes as engaged, as a share of the target area of one step.
inline constexpr double k_least_cut_share = 0.3;
// Fragment vertex count at which the cleared area is compacted after a merge.
inline constexpr std::size_t k_clearing_compaction_vertices = 75;

// A disk of the cleared area: its centre and radius, mm.
struct SeedDisk {
    geo::Point2 centre;
    double radius = 0;
};

// The length limits of one run, and where its trace measures (remaining areas, engagements) are
// computed: the public entry points use these values scaled with the pocket; tests of the limits pass
// smaller ones, since a run of 100,000 stepper calls takes seconds, and tests of the trace compare the
// pooled measures with inline ones.
struct ClearingLimits {
    std::uint64_t step_budget = k_clearing_step_budget;
    std::uint32_t resume_limit = k_clearing_resume_limit;
    bool pooled_trace = true;
    // Whether the run raises both limits to what its pocket needs (scaled_clearing_limits).
    bool scaled = false;
    // Whether a walk whose resume chain finds no pose while reachable stock is left enters that stock from
    // above (find_reach_pose).  Off for a first attempt whose failure splits the face into its regions.  A
    // pose beside that stock from which a step at depth cuts it (approach_poses) is looked for either way,
    // first.
    bool reach_stock = true;
    // Whether a walk that finds no pose at all to reach the stock left ends as a success that says so
    // (ClearingEnd::Limit::NoPose) rather than with ResumePointNotFound.
    bool keep_moves_without_pose = false;
    // A seed disk the caller marked cleared without cutting it.  A walk that starts after other moves
    // (which no join lowers it from) cuts it first, down a helix at the feed round its centre, rather than
    // dropping onto its start at a rapid; and makes no move at all when nothing is left to cut.
    std::optional<SeedDisk> uncut_seed;
    // The cleared area that tells where a walk after other moves may come down onto its start at a rapid
    // (the walk's own when null): a region's walk on a scoped copy holds only some of the face's cuts.
    const part::ClearedArea* landing_cut = nullptr;
};
// The limits of the public entry points.
inline constexpr ClearingLimits k_scaled_clearing_limits{.scaled = true};

// The limits of a run on a pocket whose stock has the given area and island count: at least `floor`'s,
// and enough for k_clearing_step_margin full-engagement steps per step the area needs at the settings'
// step length and step-over, with one resume per k_clearing_calls_per_resume stepper calls and at
// least k_clearing_resumes_per_island per island; the step budget at most k_clearing_step_budget_cap.
// `floor` itself when the area or the cut per step is not positive and finite.
ClearingLimits scaled_clearing_limits(const ClearingLimits& floor, double stock_area, std::size_t islands,
                                      const AdaptiveClearingSpec& spec);

// How a successful run ended.
struct ClearingEnd {
    enum class Limit : std::uint8_t { None, StepBudget, ResumeLimit, NoPose, Crumbs };
    // The limit that ended the run; None when it finished (nothing actionable left, or no restart
    // needed) or had nothing to do; NoPose when no tool position reached the stock left (with
    // keep_moves_without_pose); Crumbs when the stock left lies in crumbs that no step can cut the least
    // the stepper accepts of (beyond_every_step).
    Limit limit = Limit::None;
    // The limits the run had.
    ClearingLimits limits;
    // With a limit: the uncut stock the walk could still act on (ClearedArea::actionable_remaining at
    // the walk's completion inset; for NoPose and Crumbs the part of it within the tool's reach), in mm².
    double stock_left = 0;
};

// The warning for a run a limit ended with at least area_tolerance of actionable stock left, naming
// the limit and the area; nothing otherwise.
std::optional<std::string> stock_left_warning(const ClearingEnd& end, const AdaptiveClearingSpec& spec);

// The first parameter a run refuses, as a text naming it ("step_length must be positive and finite (got
// 0)"): a negative or NaN max_deflection_deg, a non-positive or non-finite step_length, a non-finite
// tool_radius, step_over, target_z, safe_z, area_tolerance, tolerance or wall_margin; then the tool rules
// of ops/assembly/tool_checks.hpp (positive tool_radius, step_over above 0 and at most the tool diameter,
// target_z below safe_z), and a step_length below cut::least_step_length.  Nothing when all are usable.
// The one check of the direct walk, of the Python spec's constructor and of the assembler node.
std::optional<std::string> refused_clearing_parameter(const AdaptiveClearingSpec& spec);

// Clears the face with one engagement-controlled walk (its limits scaled with the pocket), appending the moves, the attribute map and the
// trace events to the tracelet (which may already hold another run's moves), and returns the start and
// end poses; both all zero, with nothing recorded, when the boundary crosses itself, there is no room
// for the tool or nothing is cleared to start from.  Fails with a degenerate-geometry error naming a
// refused parameter (nothing recorded), Cancelled when spec.cancel_check answers true, RoutingError or
// ResumePointNotFound when no restart can be reached (not even from above, the message naming the stock
// area left and the tool radius), and an internal error for a step that cuts
// mostly on the wrong side.  Moves already appended and every queued sweep stay on failure.
Result<Poses> adaptive_clearing(part::FaceState& face, Tracelet& tracelet, const AdaptiveClearingSpec& spec,
                                const State& state);

// The travel to a resume pose as the walk calls it (emit_resume_travel's signature).
using ResumeTravel = std::function<Result<RouteSource>(Tracelet&, const part::ClearedArea&, const MedialAxis*, Point3,
                                                       Point3, const part::FaceState&, const AdaptiveClearingSpec&,
                                                       RouteDetails*, std::span<const geo::Polygon>)>;
// The same walk with another travel planner in place of emit_resume_travel (for tests of the stall
// handling).
Result<Poses> adaptive_clearing(part::FaceState& face, Tracelet& tracelet, const AdaptiveClearingSpec& spec,
                                const State& state, const ResumeTravel& travel);
// The same walk with other length limits, telling how a successful run ended when `end` is given.
Result<Poses> adaptive_clearing(part::FaceState& face, Tracelet& tracelet, const AdaptiveClearingSpec& spec,
                                const State& state, const ResumeTravel& travel, const ClearingLimits& limits,
                                ClearingEnd* end = nullptr);
// The walk with emit_resume_travel (and the public limits unless others are given), telling how a
// successful run ended.
Result<Poses> adaptive_clearing(part::FaceState& face, Tracelet& tracelet, const AdaptiveClearingSpec& spec,
                                const State& state, ClearingEnd& end,
                                const ClearingLimits& limits = k_scaled_clearing_limits);

}  // namespace kelvane::ops::assembly::adaptive
