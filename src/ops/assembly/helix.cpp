/*
 * Makes a helical path around a centre, writes it to the tracelet and cuts one disc from the face.
 * The parameters and the expected point count are tested before the kernel runs, and its own
 * failure is passed on, so an error leaves face and tracelet untouched. The poses of the shared
 * writing step are then adjusted to the helix.
 */
#include "ops/assembly/helix.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "geo/shape/polygon/circle_polygon.hpp"
#include "prof/prof.hpp"

namespace kelvane::ops::assembly {

namespace {

// The points the helix kernel makes for these values (0 when it makes none).
double helix_point_count(const geo::algo::helix::HelixParams& s) {
    const double drop = s.z_start - s.z_end;
    // Zero passes the limit, so a helix without descent is no error here; it is left to the
    // kernel.
    if (!(drop > 0) || !(s.pitch > 0) || !(s.angular_step > 0)) return 0;
    double revolutions = drop / s.pitch;
    // The minimum only ever adds turns: a drop of 3 at pitch 1 gives 3 revolutions, or 5 when the
    // minimum is 5.
    if (s.min_revolutions) revolutions = std::max(revolutions, static_cast<double>(*s.min_revolutions));
    const double angle = 2 * std::numbers::pi * revolutions;
    // One point more than there are steps: 3 revolutions are 18.85 rad, at 0.1 rad a step 189
    // steps and 190 points.
    return std::max(1.0, std::ceil(angle / s.angular_step)) + 1;
}

}  // namespace

GeneratorResult generate_helix(FaceState& face, Tracelet& tracelet, const HelixSpec& spec, const State& state) {
    KELVANE_PROFILE("kelvane::ops::assembly::helix::generate_helix");
    const geo::algo::helix::HelixParams& p = spec.params;
    if (auto ok = require_finite({{"center", p.center.x},
                                  {"center", p.center.y},
                                  {"start_radius", p.start_radius},
                                  {"end_radius", p.end_radius},
                                  {"z_start", p.z_start},
                                  {"z_end", p.z_end},
                                  {"pitch", p.pitch},
                                  {"angular_step", p.angular_step}});
        !ok)
        return std::unexpected(ok.error());
    // Finite inputs can still overflow in the division, as with a tiny pitch; the infinite count
    // is refused here.
    if (auto ok = require_point_count(HelixSpec::k_name, helix_point_count(p)); !ok) return std::unexpected(ok.error());

    geo::algo::MotionPoints points = geo::algo::helix::generate_helix_3d(p);
    if (!points) return std::unexpected(points.error());

    const Point3 axis_top{p.center.x, p.center.y, p.z_start};
    const Point3 axis_bottom{p.center.x, p.center.y, p.z_end};
    // The state is still applied, but the zero poses returned for an empty path are replaced by
    // the ends of the axis.
    if (points->empty()) {
        write_and_cut(face, tracelet, state, {}, {});
        return Poses{{axis_top, 0.0}, {axis_bottom, 0.0}};
    }
    // The wider end decides the cut, whichever way the helix tapers: radii 2 and 5 cut a disc of
    // radius 5.
    const Polygon disc =
        geo::shape::polygon::get_circle_polygon(p.center, std::max(p.start_radius, p.end_radius), 64);
    Poses poses = write_and_cut(face, tracelet, state, *points, std::span<const Polygon>(&disc, 1));
    const Point3& last = points->back();
    const double dx = last.x - p.center.x, dy = last.y - p.center.y;
    if (std::abs(dx) < 1e-12 && std::abs(dy) < 1e-12) poses.second.heading = 0;
    else if (p.direction == HelixDirection::CCW) poses.second.heading = std::atan2(dy, -dx);
    else poses.second.heading = std::atan2(-dy, dx);
    return poses;
}

AssembleResult assemble_spec(const HelixSpec& spec, AssembleCtx& ctx) {
    return assemble_generator(HelixSpec::k_name, ctx, [&](FaceState& face, Tracelet& tracelet, const State& state) {
        return generate_helix(face, tracelet, spec, state);
    });
}

}  // namespace kelvane::ops::assembly
