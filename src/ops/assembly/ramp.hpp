#pragma once
// The ramp entry: a straight descent from one point to another, on the line or weaving across it, never
// steeper than an angle.
#include <string_view>

#include "geo/algo/ramp.hpp"
#include "ops/assembly/generator.hpp"

namespace kelvane::ops::assembly {

using geo::algo::ramp::RampStyle;

// The ramp kernel's parameters, run as held; lateral_amplitude is also the half-width of the cleared band.
struct RampSpec {
    static constexpr std::string_view k_name = "ramp";
    geo::algo::ramp::RampParams params{.lateral_amplitude = 2.0, .style = RampStyle::ZIG_ZAG};
    // Above 0: the tool radius of an entry that ends with one pass back along the segment at z_end, so
    // that the band it cuts (this half-width) is cleared down to that depth; the descent alone reaches it
    // only at its last point.
    double floor_pass_radius = 0.0;
    bool operator==(const RampSpec&) const = default;
    // Every field in declaration order: the cache key writes each.
    static constexpr auto fields() { return std::tuple{&RampSpec::params, &RampSpec::floor_pass_radius}; }
    std::uint64_t cache_key() const { return fields_key(k_name, *this); }
};

// Writes the ramp of `generate_ramp_3d` and cuts the band of half-width `lateral_amplitude` along the
// segment from `start` to `end` (none for an amplitude below 0; with a floor pass, the pass back to `start`
// at z_end follows and the band's half-width is floor_pass_radius), also when there is no path (then the poses are the record's points at
// z_start and z_end).  A non-finite number fails before anything is written or cut.
GeneratorResult generate_ramp(FaceState& face, Tracelet& tracelet, const RampSpec& spec, const State& state);
AssembleResult assemble_spec(const RampSpec& spec, AssembleCtx& ctx);

}  // namespace kelvane::ops::assembly
