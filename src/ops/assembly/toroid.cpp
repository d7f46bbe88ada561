/*
 * Plans looping trochoid paths along a carrier polyline and cuts the band around it, either in one
 * flat pass at the target height or in ramped passes that end with a flat one. The loop sizes all
 * come from loops(), so the point counts, the overflow check, the plunge clearance and the kernel
 * calls work from the same numbers. Both generators check their numbers and point counts first,
 * then make the points, and touch the face and tracelet only in write_and_cut, once the whole path
 * exists.
 */
#include "ops/assembly/toroid.hpp"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "geo/algo/trochoid.hpp"
#include "ops/assembly/carrier.hpp"
#include "prof/prof.hpp"

namespace kelvane::ops::assembly {

namespace {

namespace trochoid = geo::algo::trochoid;

// Used for the passes and for trochoid_loop_radius alike; the two must agree, or the overflow
// check and the plunge clearance would describe other loops than those cut.
constexpr double k_engagement_deg = 30.0;
constexpr double k_points_per_advance = 62.83185307179586;  // the kernel's one point per 0.1 rad of phase

struct Loops {
    double diameter, ratio, min_radius;
};

Loops loops(double tool_radius, double step_over) {
    const double diameter = 2 * tool_radius;
    return {diameter, step_over / diameter, std::max(0.3 * step_over, 0.05)};
}

// The points one trochoid pass along the carrier has, by the kernel's own arithmetic (0 when it makes
// none).
double pass_points(std::span<const Point2> carrier, const Loops& l) {
    if (carrier.size() < 2 || l.diameter < 1e-12) return 0;
    const double step = l.diameter * l.ratio;
    if (step < 1e-12) return 0;
    const double total = carrier_length(carrier);
    if (total < 1e-12) return 0;
    // A 100 mm carrier at step 1.2 gives ceil(83.33 * 62.83) = 5236 steps and so 5237 points. The
    // result stays a double so that a huge count can still be compared with the limit.
    return std::max(std::ceil(total / step * k_points_per_advance), 2.0) + 1;
}

geo::algo::MotionPoints flat_pass(std::span<const Point2> carrier, const Loops& l, double z) {
    return trochoid::get_trochoid_along_3d(carrier, {l.diameter, k_engagement_deg, l.ratio, l.min_radius, z});
}

geo::algo::MotionPoints ramped_pass(std::span<const Point2> carrier, const Loops& l, double z_start, double z_end) {
    return trochoid::get_trochoid_along_3d_ramped(carrier,
                                                  {l.diameter, k_engagement_deg, l.ratio, l.min_radius, z_start, z_end});
}

ToolPose pose_at(Point2 p, double z) { return {{p.x, p.y, z}, 0.0}; }

Poses carrier_poses(std::span<const Point2> carrier, double z) {
    if (carrier.empty()) return {};
    return {pose_at(carrier.front(), z), pose_at(carrier.back(), z)};
}

// ValueError when the loops cannot be numbers: a tool radius whose diameter overflows, or a step-over
// whose loop radius (about 1.93 × step_over), added to the carrier's coordinates, does.  Without the
// check the kernel writes NaN moves.
Status require_finite_loops(std::span<const Point2> carrier, double tool_radius, double step_over) {
    const Loops l = loops(tool_radius, step_over);
    // Tested before the loop radius: an infinite diameter makes the ratio 0 and their product NaN,
    // which would otherwise be blamed on step_over.
    if (!std::isfinite(l.diameter))
        return fail(KelvaneError::value_error("tool_radius is too large: the trochoid loops are not finite"));
    // The largest absolute coordinate is the one that overflows first, so one sum with the loop
    // radius covers the whole carrier.
    double extent = 0;
    for (const Point2& p : carrier) extent = std::fmax(extent, std::fmax(std::fabs(p.x), std::fabs(p.y)));
    const double radius = trochoid_loop_radius(tool_radius, step_over);
    if (!std::isfinite(radius) || !std::isfinite(extent + radius))
        return fail(KelvaneError::value_error("step_over is too large: the trochoid loops are not finite"));
    return {};
}

Status require_finite_toroidal_clear(const ToroidalClearSpec& s) {
    // The plain finiteness checks come first, because require_finite_loops computes with these
    // values and would report a NaN as a size that is too large.
    if (auto ok = require_finite_carrier(s.carrier); !ok) return ok;
    if (auto ok = require_finite({{"start", s.start.z},
                                  {"target_z", s.target_z},
                                  {"tool_radius", s.tool_radius},
                                  {"step_over", s.step_over},
                                  {"max_ramp_angle_deg", s.max_ramp_angle_deg}});
        !ok)
        return ok;
    return require_finite_loops(s.carrier, s.tool_radius, s.step_over);
}

KelvaneError pass_limit_error() {
    return KelvaneError::internal_error("toroidal clear exceeded maximum number of passes");
}

// The (from, to) heights of the ramped passes, or the pass-limit error when the descent cannot finish.
Result<std::vector<std::pair<double, double>>> ramp_heights(double z_start, double target_z, double drop) {
    // A drop of zero, below zero or NaN would never reach the target. A maximum angle of 0 ends
    // here: the ramp length is infinite and the drop 0.
    if (!(drop > 0)) return fail(pass_limit_error());
    std::vector<std::pair<double, double>> out;
    double z = z_start;
    // From 0 to -5 with a drop of 2 the passes are (0, -2), (-2, -4) and (-4, -5). The 1e-9 keeps
    // a rounding remainder from adding one more pass.
    while (z > target_z + 1e-9) {
        // Also ends the loop when the drop is too small to change z at all in floating point.
        if (out.size() == static_cast<std::size_t>(k_max_toroidal_passes)) return fail(pass_limit_error());
        // The last drop is cut to what remains, and the outer max keeps rounding from ending below
        // the target.
        const double next = std::max(z - std::min(z - target_z, drop), target_z);
        out.emplace_back(z, next);
        z = next;
    }
    return out;
}

// Appends one pass, or gives the kernel's failure.
std::optional<geo::algo::PointsTooMany> append(std::vector<Point3>& out, geo::algo::MotionPoints pass) {
    if (!pass) return pass.error();
    out.insert(out.end(), pass->begin(), pass->end());
    return std::nullopt;
}

}  // namespace

double trochoid_loop_radius(double tool_radius, double step_over) {
    const Loops l = loops(tool_radius, step_over);
    return trochoid::get_trochoid_loop_radius(l.diameter * l.ratio, k_engagement_deg, l.min_radius);
}

GeneratorResult generate_toroid(FaceState& face, Tracelet& tracelet, const ToroidSpec& spec, const State& state) {
    KELVANE_PROFILE("kelvane::ops::assembly::toroid::generate_toroid");
    if (auto ok = require_finite_carrier(spec.carrier); !ok) return std::unexpected(ok.error());
    if (auto ok = require_finite(
            {{"tool_radius", spec.tool_radius}, {"step_over", spec.step_over}, {"target_z", spec.target_z}});
        !ok)
        return std::unexpected(ok.error());
    if (auto ok = require_finite_loops(spec.carrier, spec.tool_radius, spec.step_over); !ok)
        return std::unexpected(ok.error());
    const Loops l = loops(spec.tool_radius, spec.step_over);
    // Counted before the kernel runs, so an oversized path is refused without being built.
    if (auto ok = require_point_count(ToroidSpec::k_name, pass_points(spec.carrier, l)); !ok)
        return std::unexpected(ok.error());

    geo::algo::MotionPoints points = flat_pass(spec.carrier, l, spec.target_z);
    if (!points) return std::unexpected(points.error());
    // With fewer than two points there is no band, so nothing is marked as cut.
    const PolygonGroup band = spec.carrier.size() >= 2 ? carrier_band(spec.carrier, spec.tool_radius) : PolygonGroup{};
    Poses poses = write_and_cut(face, tracelet, state, *points, band);
    if (points->empty()) poses = carrier_poses(spec.carrier, spec.target_z);
    return poses;
}

// The last stage of both the flat and the ramped clear. The band is cut once, however many passes
// `points` holds.
Poses build_toroidal_result(FaceState& face, Tracelet& tracelet, std::span<const Point3> points,
                            const ToroidalClearSpec& spec, const State& state) {
    const PolygonGroup band = carrier_band(spec.carrier, spec.tool_radius);
    Poses poses = write_and_cut(face, tracelet, state, points, band);
    if (points.empty()) poses = carrier_poses(spec.carrier, spec.target_z);
    return poses;
}

GeneratorResult generate_toroidal_clear(FaceState& face, Tracelet& tracelet, const ToroidalClearSpec& spec,
                                        const State& state) {
    KELVANE_PROFILE("kelvane::ops::assembly::toroid::generate_toroidal_clear");
    if (auto ok = require_finite_toroidal_clear(spec); !ok) return std::unexpected(ok.error());
    const std::span<const Point2> carrier = spec.carrier;
    const double length = carrier_length(carrier);
    // A carrier without two points or length: nothing written, not even the state, and nothing cut.
    if (carrier.empty()) return Poses{};
    if (carrier.size() < 2 || length < 1e-12) {
        const ToolPose at = pose_at(carrier.front(), spec.target_z);
        return Poses{at, at};
    }
    const Loops l = loops(spec.tool_radius, spec.step_over);

    // A start at or below the target gives 0, which leads to the flat pass.
    const double depth = std::max(spec.start.z - spec.target_z, 0.0);
    // The path length needed to descend the whole depth at the maximum angle: 5 mm at 3 degrees
    // takes about 95.4 mm.
    const double ramp_length = depth / std::tan(spec.max_ramp_angle_deg * (std::numbers::pi / 180.0));
    // No descent is needed, or the angle is so steep that the ramp has practically no length, as
    // at 90 degrees. Angles whose tangent is negative give a negative length and come here too.
    // One flat pass at the target does the work.
    if (!(depth > 0) || depth < 1e-12 || ramp_length < 1e-12) {
        if (auto ok = require_point_count(ToroidalClearSpec::k_name, pass_points(carrier, l)); !ok)
            return std::unexpected(ok.error());
        geo::algo::MotionPoints points = flat_pass(carrier, l, spec.target_z);
        if (!points) return std::unexpected(points.error());
        return build_toroidal_result(face, tracelet, *points, spec, state);
    }

    // Ramp mode: each pass drops what the maximum angle allows over one carrier length.
    const double drop = (spec.start.z - spec.target_z) * length / ramp_length;
    auto heights = ramp_heights(spec.start.z, spec.target_z, drop);
    if (!heights) return std::unexpected(heights.error());
    // Odd ramped passes run the carrier backwards, so each ramp begins at the carrier end where
    // the one before it finished.
    const std::vector<Point2> reversed(carrier.rbegin(), carrier.rend());
    // Counted separately because summing the segment lengths in the other order can round
    // differently and shift the count by a point.
    const double forward_points = pass_points(carrier, l), reverse_points = pass_points(reversed, l);
    double total = forward_points;  // the final flat pass
    for (std::size_t i = 0; i < heights->size(); ++i) total += i % 2 == 0 ? forward_points : reverse_points;
    if (auto ok = require_point_count(ToroidalClearSpec::k_name, total); !ok) return std::unexpected(ok.error());

    std::vector<Point3> points;
    // The guard matters for the subtraction: 0 - 1 would wrap to a huge unsigned count.
    if (total > 0) {
        geo::algo::MotionPoints reserved = geo::algo::reserve_motion_points(static_cast<std::uint64_t>(total) - 1);
        if (!reserved) return std::unexpected(reserved.error());
        points = *std::move(reserved);
    }
    // The passes are independent of each other: a few at a time are made on the thread pool, then
    // joined in order, the first failing one in order giving the failure.
    constexpr std::size_t k_passes_at_once = 8;
    const std::size_t pass_count = heights->size() + 1;
    // Result slots reused by each batch, so at most eight finished passes are held beside the
    // joined path. Eleven passes run as batches of 8 and 3.
    std::vector<geo::algo::MotionPoints> passes(std::min(pass_count, k_passes_at_once));
    for (std::size_t first = 0; first < pass_count; first += k_passes_at_once) {
        const std::size_t batch = std::min(k_passes_at_once, pass_count - first);
        // Isolation keeps this thread, while it waits for the batch, from picking up unrelated
        // tasks of the pool.
        tbb::this_task_arena::isolate([&] {
            tbb::parallel_for(std::size_t{0}, batch, [&](std::size_t k) {
                const std::size_t i = first + k;
                // The index after the last ramp is the flat pass, which runs the carrier forward
                // whatever the number of ramps.
                if (i == heights->size()) {
                    passes[k] = flat_pass(carrier, l, spec.target_z);
                    return;
                }
                const auto [from, to] = (*heights)[i];
                // Each task writes only its own slot and reads shared data that no task changes,
                // so no lock is needed. The parity test has to match the one used for `total`.
                passes[k] = ramped_pass(i % 2 == 0 ? carrier : std::span<const Point2>(reversed), l, from, to);
            });
        });
        // Joined on this thread after the batch is done, since the order of the points is the
        // order of cutting. A failure returns before anything is written or cut.
        for (std::size_t k = 0; k < batch; ++k)
            if (auto failed = append(points, std::move(passes[k]))) return std::unexpected(*failed);
    }
    return build_toroidal_result(face, tracelet, points, spec, state);
}

AssembleResult assemble_spec(const ToroidSpec& spec, AssembleCtx& ctx) {
    // Runs on the carrier as given, without looking for a plunge point.
    return assemble_generator(ToroidSpec::k_name, ctx, [&](FaceState& face, Tracelet& tracelet, const State& state) {
        return generate_toroid(face, tracelet, spec, state);
    });
}

AssembleResult assemble_spec(const ToroidalClearSpec& spec, AssembleCtx& ctx) {
    return assemble_generator(ToroidalClearSpec::k_name, ctx,
                              [&](FaceState& face, Tracelet& tracelet, const State& state) -> GeneratorResult {
                                  // Checked here as well as in the generator, because the
                                  // clearance and the plunge point are computed from these values
                                  // first.
                                  if (auto ok = require_finite_toroidal_clear(spec); !ok)
                                      return std::unexpected(ok.error());
                                  // The loops swing the tool's centre off the carrier by the loop
                                  // radius, so the plunge point needs that much room on top of the
                                  // tool radius.
                                  const double clearance =
                                      spec.tool_radius + trochoid_loop_radius(spec.tool_radius, spec.step_over);
                                  if (auto carrier = carrier_with_plunge_point(face, spec.carrier, spec.tool_radius, clearance)) {
                                      // The spec is const, so the longer carrier goes into a copy;
                                      // the other fields stay the same.
                                      ToroidalClearSpec with_plunge = spec;
                                      with_plunge.carrier = *std::move(carrier);
                                      return generate_toroidal_clear(face, tracelet, with_plunge, state);
                                  }
                                  return generate_toroidal_clear(face, tracelet, spec, state);
                              });
}

}  // namespace kelvane::ops::assembly
