#include "ops/assembly/slot.hpp"

#include <algorithm>
#include <cmath>

#include "geo/shape/polygon/area.hpp"
#include "ops/assembly/carrier.hpp"
#include "prof/prof.hpp"

namespace kelvane::ops::assembly {

namespace {

Status require_finite_slot(const SlotSpec& s) {
    if (auto ok = require_finite_carrier(s.carrier); !ok) return ok;
    return require_finite({{"tool_radius", s.tool_radius}, {"target_z", s.target_z}});
}

// p0 - e + o, the carrier + o, pL + e + o, pL + e - o, the carrier - o backward, p0 - e - o.
Polygon slot_polygon(std::span<const Point2> carrier, double r) {
    const Point2 p0 = carrier.front(), pl = carrier.back();
    const double ux = pl.x - p0.x, uy = pl.y - p0.y;
    const double w = std::sqrt(ux * ux + uy * uy);
    Point2 o{0, r}, e{r, 0};
    if (w > 1e-12) {
        o = {r * -uy / w, r * ux / w};
        e = {r * ux / w, r * uy / w};
    }
    Polygon poly;
    poly.reserve(2 * carrier.size() + 4);
    poly.push_back({p0.x - e.x + o.x, p0.y - e.y + o.y});
    for (const Point2& p : carrier) poly.push_back({p.x + o.x, p.y + o.y});
    poly.push_back({pl.x + e.x + o.x, pl.y + e.y + o.y});
    poly.push_back({pl.x + e.x - o.x, pl.y + e.y - o.y});
    for (auto it = carrier.rbegin(); it != carrier.rend(); ++it) poly.push_back({it->x - o.x, it->y - o.y});
    poly.push_back({p0.x - e.x - o.x, p0.y - e.y - o.y});
    // In this order the outline runs clockwise (the left side first, forward): the cleared area reads a
    // clockwise ring as a hole, so where it overlapped cleared material that material would be lost.
    if (geo::shape::polygon::signed_area(poly) < 0) std::reverse(poly.begin(), poly.end());
    return poly;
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
    const Polygon cleared = slot_polygon(carrier, spec.tool_radius);
    return write_and_cut(face, tracelet, state, path, std::span<const Polygon>(&cleared, 1));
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
