#pragma once
// The spiral: a flat Archimedean spiral from one radius to another around a centre, closed by one full
// lap at the final radius.
#include <string_view>

#include "geo/algo/helix.hpp"
#include "ops/assembly/generator.hpp"

namespace kelvane::ops::assembly {

using geo::algo::helix::HelixDirection;

// The spiral kernel's parameters, run as held.
struct SpiralSpec {
    static constexpr std::string_view k_name = "spiral";
    geo::algo::spiral::SpiralParams params;
    bool operator==(const SpiralSpec&) const = default;
    // Every field in declaration order: the cache key writes each.
    static constexpr auto fields() { return std::tuple{&SpiralSpec::params}; }
    std::uint64_t cache_key() const { return fields_key(k_name, *this); }
};

// Writes the spiral of `generate_spiral_3d` followed by max(ceil(2 pi / angular_step), 8) lap points at
// `end_radius`, turning the same way, and cuts a 64-gon of `end_radius`.  Without spiral points only the
// state is written, nothing is cut and both poses are (center, z).  A non-finite number, or more than
// 10,000,000 points, fails before anything is written or cut.
GeneratorResult generate_spiral(FaceState& face, Tracelet& tracelet, const SpiralSpec& spec, const State& state);
AssembleResult assemble_spec(const SpiralSpec& spec, AssembleCtx& ctx);

}  // namespace kelvane::ops::assembly
