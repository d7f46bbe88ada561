#pragma once
// One forward step of the adaptive walk: the steering angle whose step cuts fresh material at the
// target rate, inside the valid tool-centre area (the step's chord leaving it by at most 0.002 of the
// radius, as the area's polygons leave their round corners), with the cut-direction bias and the
// weak-engagement look-ahead and direction scan.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "geo/types.hpp"
#include "lib/error.hpp"
#include "ops/cut/interp.hpp"
#include "ops/cut/valid_area.hpp"
#include "ops/part/cleared_area.hpp"

namespace kelvane::ops::cut {

using geo::Polygon;

// Steady-state fresh area per unit of travel (mm) of a disk of `radius` stepping `step_length` along a
// straight line at radial depth `advance` into a half-plane of material.  Pure; max(advance, 0) for a
// non-positive radius or step length.
double target_area_per_distance(double radius, double advance, double step_length);

// The shortest step a walk with a tool of `radius` takes: 1e-4 of the radius, and at least 1e-4 mm
// (1,000 units of the polygon grid).  A shorter step cannot make progress: the walk's step budget (at
// most a million steps) would carry the tool less than 100 radii, and a step's crescent, measured on the
// grid, would be mostly rounding.  The floor alone for a radius that is not positive and finite.
double least_step_length(double radius);
// Why a walk refuses `step_length` for a tool of `radius`: "step_length must be positive and finite (got
// 0.0)", or "step_length must be at least 0.0003 for a tool of radius 3.0 (got 1e-05)"; nothing when
// usable.
std::optional<std::string> refused_step_length(double step_length, double radius);

enum class StepStatus : std::uint8_t { Ok = 0, BoundaryHit = 1, LostEngagement = 2, NoConvergence = 3 };
std::string_view step_status_name(StepStatus s);

// Why the search loop ended; only Converged changes the result.
enum class ExitReason : std::uint8_t { Converged, MaxIters, LostEngagement, InterpStuck, WrongSideOnly, SkipLimit };
std::string_view exit_reason_label(ExitReason r);

// The fixed parameters of one call.  `valid_area` is a view of the caller's rings.
struct StepperOptions {
    std::span<const Polygon> valid_area;
    double target_area_pd = 0;  // mm^2 per mm
    double step_length = 0;
    double radius = 0;
    double max_deflection = 0;  // rad, >= 0
    double angle_min = -k_quarter_pi;
    double angle_max = k_quarter_pi;
    double dir_sign = 0;  // +1 clockwise, -1 counter-clockwise, 0 none; only the sign counts (NaN: none)
};

struct StepResult {
    Point2 next;
    double heading = 0;
    double cut_area = 0;  // total of the best solver trial
    std::uint32_t iters = 0;
    double iteration_angle = 0;
    StepStatus status = StepStatus::Ok;
};

struct StepOutcome {
    StepResult result;
    ExitReason exit = ExitReason::MaxIters;
};

// Fails with an internal error for a negative or NaN max_deflection, for angle_min > angle_max (or a NaN
// bound) when the direction scan runs, and for a non-positive or non-finite radius or step length.
Result<StepResult> step(const part::ClearedArea& cleared, const StepperOptions& opts, Point2 pos, double heading,
                        double predicted_angle);
// The same with a valid area the caller classified (and perhaps prepared) once for many steps; it must
// be built from opts.valid_area.
Result<StepResult> step(const part::ClearedArea& cleared, const StepperOptions& opts,
                        const ValidArea& valid, Point2 pos, double heading, double predicted_angle);
// The result of `step` when it cuts something (a cut area above 0), its failure when it fails; nothing when
// it would cut nothing.  A search whose best trial cuts nothing ends there: the look-ahead and the scan after
// it never change the cut area, so a caller that needs a cut is spared them (and a scan that would fail).
Result<std::optional<StepResult>> step_that_cuts(const part::ClearedArea& cleared, const StepperOptions& opts,
                                                 const ValidArea& valid, Point2 pos, double heading,
                                                 double predicted_angle);
// With the exit reason of the search loop.
Result<StepOutcome> step_traced(const part::ClearedArea& cleared, const StepperOptions& opts,
                                const ValidArea& valid, Point2 pos, double heading,
                                double predicted_angle);

}  // namespace kelvane::ops::cut
