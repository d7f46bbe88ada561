#pragma once
// The slot: the tool runs along a carrier polyline at cutting height and back again to its start.
#include <string_view>
#include <vector>

#include "ops/assembly/generator.hpp"

namespace kelvane::ops::assembly {

struct SlotSpec {
    static constexpr std::string_view k_name = "slot";
    std::vector<Point2> carrier;
    double tool_radius = 0;  // half the slot width
    double target_z = 0;
    bool operator==(const SlotSpec&) const = default;
    // Every field in declaration order: the cache key writes each.
    static constexpr auto fields() {
        return std::tuple{
            &SlotSpec::carrier, &SlotSpec::tool_radius, &SlotSpec::target_z};
    }
    std::uint64_t cache_key() const { return fields_key(k_name, *this); }
};

// Writes the carrier forward then backward at `target_z` (2n points, ending at the start) and cuts the band
// the tool disk sweeps along the carrier (carrier_band).  A carrier of fewer than two points writes and
// cuts nothing (the poses sit at its point, or the origin).  A non-finite number, or more than
// 10,000,000 points, fails before anything is written or cut.
GeneratorResult generate_slot(FaceState& face, Tracelet& tracelet, const SlotSpec& spec, const State& state);
// The generator on a copy of the carrier with a plunge point in front when the face gives one.
AssembleResult assemble_spec(const SlotSpec& spec, AssembleCtx& ctx);

}  // namespace kelvane::ops::assembly
