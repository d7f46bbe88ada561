#pragma once
// The adaptive profile walk: the tool centre once around a closed outline at cutting depth, in fixed
// steps, each step's end tested against the face's cleared area and shortened to a half and a quarter
// step (each with a slower feed) or skipped when it would engage too much uncut material.  Every step
// is swept into the cleared area; accepted steps are written as cuts with a trace event each.
#include <cstdint>
#include <span>
#include <vector>

#include "ops/assembly/assembly.hpp"
#include "ops/assembly/profile/options.hpp"

namespace kelvane::ops::assembly {

// The most steps P / s a walk may take.
inline constexpr double k_max_profile_steps = 10'000'000;

struct ProfileWalk {
    Poses poses;
    bool cancelled = false;  // the cancel check ended the walk
};

// Walks `polygon` from its first vertex in vertex order.  Fails, with nothing written, below 3 points
// ("offset polygon too small"), for a step length that is not positive and finite, for a non-finite
// radius or height, and for a perimeter of more than 10,000,000 steps.  A cancelled walk is a success:
// its end pose is where it stopped.
Result<Poses> run_profile(FaceState& face, Tracelet& tracelet, std::span<const Point2> polygon,
                          const ProfileParams& params, const State& state, std::uint32_t polygon_idx);
Result<ProfileWalk> run_profile_walk(FaceState& face, Tracelet& tracelet, std::span<const Point2> polygon,
                                     const ProfileParams& params, const State& state, std::uint32_t polygon_idx);

// The vertices passed going forward along the closed polygon from `from` to `to` (both on it), in
// order: nothing on the same edge ahead, the whole ring (ending with the vertex of the point's edge)
// after a full lap, nothing when either point is on no edge or the polygon has 2 points or fewer.
std::vector<Point3> intermediate_vertices(std::span<const Point3> polygon3d, Point3 from, Point3 to);

}  // namespace kelvane::ops::assembly
