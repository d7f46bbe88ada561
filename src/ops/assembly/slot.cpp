#include "ops/assembly/slot.hpp"

#include <algorithm>
#include <cmath>

#include "ops/assembly/carrier.hpp"
#include "prof/prof.hpp"

namespace kelvane::ops::assembly {

namespace {

Status require_finite_slot(const SlotSpec& s) {
    if (auto ok = require_finite_carrier(s.carrier); !ok) return ok;
    return require_finite({{"tool_radius", s.tool_radius}, {"target_z", s.target_z}});
}

}  // namespace

GeneratorResult generate_slot(FaceState& face, Tracelet& tracelet, const SlotSpec& spec, const State& state) {
    KELVANE_PROFILE("kelvane::ops::assembly::slot::generate_slot");
    if (auto ok = require_finite_slot(spec); !ok) return std::unexpected(ok.error());
    const std::span<const Point2> carrier = spec.carrier;
    if (auto ok = require_point_count(SlotSpec::k_name, 2.0 * static_cast<double>(carrier.size())); !ok)
        return std::unexpected(ok.error());
    if (carrier.size() <= 1) {
        ToolPose at{};
        if (!carrier.empty()) at.pos = {carrier[0].x, carrier[0].y, spec.target_z};
        return Poses{at, at};
    }

    std::vector<Point3> path;
    path.reserve(2 * carrier.size());
    for (const Point2& p : carrier) path.push_back({p.x, p.y, spec.target_z});
    for (auto it = carrier.rbegin(); it != carrier.rend(); ++it) path.push_back({it->x, it->y, spec.target_z});
    // What the tool disk sweeps along the carrier, round ends included.  The carrier shifted across its
    // overall chord with square ends would mark the ends' corners cleared, which a round tool never
    // reaches, miss the sides of segments across the chord, and give a carrier that crosses itself an
    // outline whose crossings (and holes) grow with the square of its length.
    const PolygonGroup cleared = carrier_band(carrier, spec.tool_radius);
    return write_and_cut(face, tracelet, state, path, cleared);
}

AssembleResult assemble_spec(const SlotSpec& spec, AssembleCtx& ctx) {
    return assemble_generator(SlotSpec::k_name, ctx, [&](FaceState& face, Tracelet& tracelet, const State& state) -> GeneratorResult {
        if (auto ok = require_finite_slot(spec); !ok) return std::unexpected(ok.error());
        if (auto carrier = carrier_with_plunge_point(face, spec.carrier, spec.tool_radius, spec.tool_radius)) {
            SlotSpec with_plunge{*std::move(carrier), spec.tool_radius, spec.target_z};
            return generate_slot(face, tracelet, with_plunge, state);
        }
        return generate_slot(face, tracelet, spec, state);
    });
}

}  // namespace kelvane::ops::assembly
