#pragma once
// Trochoidal clearing along a carrier: the toroid at one height, and the toroidal clear that descends in
// alternating ramped passes and finishes with one pass at the target height.  The loops are sized for a
// 30 degree engagement and advance `step_over` per loop; the band the tool disk sweeps along the carrier
// is marked as cleared.
#include <string_view>
#include <vector>

#include "geo/algo/helix.hpp"
#include "ops/assembly/generator.hpp"

namespace kelvane::ops::assembly {

using geo::algo::helix::HelixDirection;

struct ToroidSpec {
    static constexpr std::string_view k_name = "toroid";
    std::vector<Point2> carrier;
    double tool_radius = 0;
    double step_over = 0;
    double target_z = 0;
    double angular_step = 0.1;                       // stored and compared only
    HelixDirection direction = HelixDirection::CW;  // stored and compared only
    bool operator==(const ToroidSpec&) const = default;
    // Every field in declaration order: the cache key writes each.
    static constexpr auto fields() {
        return std::tuple{
            &ToroidSpec::carrier, &ToroidSpec::tool_radius, &ToroidSpec::step_over, &ToroidSpec::target_z,
            &ToroidSpec::angular_step, &ToroidSpec::direction};
    }
    std::uint64_t cache_key() const { return fields_key(k_name, *this); }
};

struct ToroidalClearSpec {
    static constexpr std::string_view k_name = "toroidal_clear";
    std::vector<Point2> carrier;
    Point3 start;  // only z, the entry height, is used
    double target_z = 0;
    double tool_radius = 0;
    double step_over = 0;
    double max_ramp_angle_deg = 5.0;
    double angular_step = 0.1;                       // stored and compared only
    HelixDirection direction = HelixDirection::CW;  // stored and compared only
    bool operator==(const ToroidalClearSpec&) const = default;
    // Every field in declaration order: the cache key writes each.
    static constexpr auto fields() {
        return std::tuple{
            &ToroidalClearSpec::carrier, &ToroidalClearSpec::start, &ToroidalClearSpec::target_z,
            &ToroidalClearSpec::tool_radius, &ToroidalClearSpec::step_over, &ToroidalClearSpec::max_ramp_angle_deg,
            &ToroidalClearSpec::angular_step, &ToroidalClearSpec::direction};
    }
    std::uint64_t cache_key() const { return fields_key(k_name, *this); }
};

// How far the loops of a toroid or toroidal clear take the tool centre from its carrier, on every side
// and past both ends: the loop radius the trochoid kernel gets for this tool and step-over.
double trochoid_loop_radius(double tool_radius, double step_over);

// The most passes a toroidal clear may take.
inline constexpr int k_max_toroidal_passes = 10'000;

// Writes the flat trochoid at `target_z` and cuts the carrier's band.  A non-finite number, loops whose
// radius or coordinates overflow (ValueError "step_over is too large: …", "tool_radius is too large: …"),
// or more than 10,000,000 points, fail before anything is written or cut.
GeneratorResult generate_toroid(FaceState& face, Tracelet& tracelet, const ToroidSpec& spec, const State& state);

// Flat mode (no depth, or a ramp shorter than 1e-12): one trochoid pass at `target_z`.  Ramp mode: passes
// dropping L tan(angle) each, alternating direction along the carrier, then one flat pass forward; the
// passes are joined by straight lines.  A carrier of fewer than two points or no length writes and cuts
// nothing.  A descent that cannot finish within 10,000 passes fails with "toroidal clear exceeded maximum
// number of passes" before any pass is made; loops that overflow fail as for the toroid; nothing is
// written or cut on any failure.
GeneratorResult generate_toroidal_clear(FaceState& face, Tracelet& tracelet, const ToroidalClearSpec& spec,
                                        const State& state);

// Writes the points, cuts the carrier's band and returns the poses: those of the path, or the carrier's
// first and last points at `target_z` without points (the origin for an empty carrier).
Poses build_toroidal_result(FaceState& face, Tracelet& tracelet, std::span<const Point3> points,
                            const ToroidalClearSpec& spec, const State& state);

AssembleResult assemble_spec(const ToroidSpec& spec, AssembleCtx& ctx);
// The generator on a copy of the carrier with a plunge point in front when the face gives one.
AssembleResult assemble_spec(const ToroidalClearSpec& spec, AssembleCtx& ctx);

}  // namespace kelvane::ops::assembly
