#include "ops/assembly/ramp.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "geo/shape/polygon/sweep.hpp"
#include "prof/prof.hpp"

namespace kelvane::ops::assembly {

GeneratorResult generate_ramp(FaceState& face, Tracelet& tracelet, const RampSpec& spec, const State& state) {
    KELVANE_PROFILE("kelvane::ops::assembly::ramp::generate_ramp");
    const geo::algo::ramp::RampParams& p = spec.params;
    if (auto ok = require_finite({{"start", p.start.x},
                                  {"start", p.start.y},
                                  {"end", p.end.x},
                                  {"end", p.end.y},
                                  {"z_start", p.z_start},
                                  {"z_end", p.z_end},
                                  {"max_ramp_angle_deg", p.max_ramp_angle_deg},
                                  {"lateral_amplitude", p.lateral_amplitude}});
        !ok)
        return std::unexpected(ok.error());
    // The ramp may grow to 100 times its carrier, and its weave phase to 2 pi per unit of that length:
    // a carrier beyond what the doubles hold then has no point that is a number.
    const double carrier = std::hypot(p.end.x - p.start.x, p.end.y - p.start.y);
    if (!std::isfinite(carrier * 100.0 * 2.0 * std::numbers::pi))
        return std::unexpected(KelvaneError::internal_error("start and end lie too far apart"));
    // The kernel caps its ramp at 1,000,001 points, below the generator limit: no count test is needed.

    std::vector<Point3> points = geo::algo::ramp::generate_ramp_3d(p);
    const bool floor_pass = spec.floor_pass_radius > 0 && std::isfinite(spec.floor_pass_radius) && !points.empty();
    if (floor_pass) points.push_back({p.start.x, p.start.y, p.z_end});

    // A negative amplitude weaves as 0 and marks no band: its outline would run clockwise, which the
    // cleared area reads as a hole in material already cleared.
    const PolygonGroup band = geo::shape::polygon::get_segment_swept_polygon(
        p.start, p.end, floor_pass ? spec.floor_pass_radius : std::max(p.lateral_amplitude, 0.0));
    Poses poses = write_and_cut(face, tracelet, state, points, band);
    if (points.empty())
        poses = {ToolPose{{p.start.x, p.start.y, p.z_start}, 0.0}, ToolPose{{p.end.x, p.end.y, p.z_end}, 0.0}};
    return poses;
}

AssembleResult assemble_spec(const RampSpec& spec, AssembleCtx& ctx) {
    return assemble_generator(RampSpec::k_name, ctx, [&](FaceState& face, Tracelet& tracelet, const State& state) {
        return generate_ramp(face, tracelet, spec, state);
    });
}

}  // namespace kelvane::ops::assembly
