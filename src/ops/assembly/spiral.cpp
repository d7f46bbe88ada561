/*
 * Builds a flat spiral path, closes it with a full circle at the end radius and cuts the disc
 * inside that circle. The point count is worked out from the parameters first, so an oversized
 * request is refused before the kernel allocates anything. The spiral points then come from the
 * kernel, the lap is appended to the same vector, and write_and_cut takes the whole path at once.
 */
#include "ops/assembly/spiral.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "geo/shape/polygon/circle_polygon.hpp"
#include "prof/prof.hpp"

namespace kelvane::ops::assembly {

namespace {

// Past this test angular_step is positive, so the division in spiral_point_count is by a positive
// number. Radii closer than 1e-12 count as no spiral.
bool has_spiral(const geo::algo::spiral::SpiralParams& s) {
    return !(std::fabs(s.start_radius - s.end_radius) < 1e-12) && s.revolutions > 0 && s.angular_step > 0;
}

double lap_points(double angular_step) { return std::max(std::ceil(2 * std::numbers::pi / angular_step), 8.0); }

// Spiral points plus lap points (0 when the kernel makes none).
double spiral_point_count(const geo::algo::spiral::SpiralParams& s) {
    if (!has_spiral(s)) return 0;
    // For 3 revolutions at a step of 0.1 this is 189 steps, so 190 spiral points and, with the 63
    // of the lap, 253 in all.
    const double n = std::max(1.0, std::ceil(2 * std::numbers::pi * s.revolutions / s.angular_step));
    return n + 1 + lap_points(s.angular_step);
}

}  // namespace

GeneratorResult generate_spiral(FaceState& face, Tracelet& tracelet, const SpiralSpec& spec, const State& state) {
    KELVANE_PROFILE("kelvane::ops::assembly::spiral::generate_spiral");
    const geo::algo::spiral::SpiralParams& p = spec.params;
    if (auto ok = require_finite({{"center", p.center.x},
                                  {"center", p.center.y},
                                  {"z", p.z},
                                  {"start_radius", p.start_radius},
                                  {"end_radius", p.end_radius},
                                  {"revolutions", p.revolutions},
                                  {"angular_step", p.angular_step},
                                  {"start_angle", p.start_angle}});
        !ok)
        return std::unexpected(ok.error());
    if (auto ok = require_point_count(SpiralSpec::k_name, spiral_point_count(p)); !ok)
        return std::unexpected(ok.error());

    geo::algo::MotionPoints points = geo::algo::spiral::generate_spiral_3d(p);
    if (!points) return std::unexpected(points.error());

    // Leaving here also guarantees that the lap below has a last point to start from.
    if (points->empty()) {
        write_and_cut(face, tracelet, state, {}, {});
        const ToolPose at_center{{p.center.x, p.center.y, p.z}, 0.0};
        return Poses{at_center, at_center};
    }

    // The closing lap, from the polar angle of the last spiral point.
    const std::size_t m = static_cast<std::size_t>(lap_points(p.angular_step));
    // Room for the whole lap at once; running out of memory becomes the same error type the kernel
    // gives, carrying the total that was wanted.
    try {
        points->reserve(points->size() + m);
    } catch (const std::bad_alloc&) {
        return std::unexpected(geo::algo::PointsTooMany{points->size() + m});
    }
    const Point3 last = points->back();
    const double theta0 = std::atan2(last.y - p.center.y, last.x - p.center.x);
    const double sense = p.direction == HelixDirection::CCW ? 1.0 : -1.0;
    const double dm = static_cast<double>(m);
    // Starts at 1 because the last spiral point already stands at step 0. Step m is a full turn
    // on, which closes the circle: with m = 8 the points lie 45 degrees apart.
    for (std::size_t j = 1; j <= m; ++j) {
        const double theta = theta0 + sense * (2 * std::numbers::pi * static_cast<double>(j) / dm);
        points->push_back({p.center.x + p.end_radius * std::cos(theta),
                           p.center.y + p.end_radius * std::sin(theta), p.z});
    }

    // The 64 sides do not depend on angular_step. The span passed on points at this local, so it
    // must outlive the call.
    const Polygon disc = geo::shape::polygon::get_circle_polygon(p.center, p.end_radius, 64);
    return write_and_cut(face, tracelet, state, *points, std::span<const Polygon>(&disc, 1));
}

AssembleResult assemble_spec(const SpiralSpec& spec, AssembleCtx& ctx) {
    return assemble_generator(SpiralSpec::k_name, ctx, [&](FaceState& face, Tracelet& tracelet, const State& state) {
        return generate_spiral(face, tracelet, spec, state);
    });
}

}  // namespace kelvane::ops::assembly
