#pragma once
// The helix entry: a descending constant-radius helix around a fixed axis.
#include <string_view>

#include "geo/algo/helix.hpp"
#include "ops/assembly/generator.hpp"

namespace kelvane::ops::assembly {

using geo::algo::helix::HelixDirection;

// The helix kernel's parameters, run as held.  The entries descend at a constant radius: end_radius
// equal to start_radius, no minimum of revolutions.
struct HelixSpec {
    static constexpr std::string_view k_name = "helix";
    geo::algo::helix::HelixParams params;
    bool operator==(const HelixSpec&) const = default;
    // Every field in declaration order: the cache key writes each.
    static constexpr auto fields() { return std::tuple{&HelixSpec::params}; }
    std::uint64_t cache_key() const { return fields_key(k_name, *this); }
};

// Writes the helix of `generate_helix_3d` and cuts a 64-gon of the larger path radius into the face.  A
// non-finite number, or a path of more than 10,000,000 points, fails before anything is written or cut;
// degenerate values (no drop, pitch or step) write only the state.  The end heading is measured from the axis to the last point as
// atan2(d.y, -d.x) for CCW and atan2(-d.y, d.x) for CW.
GeneratorResult generate_helix(FaceState& face, Tracelet& tracelet, const HelixSpec& spec, const State& state);
AssembleResult assemble_spec(const HelixSpec& spec, AssembleCtx& ctx);

}  // namespace kelvane::ops::assembly
