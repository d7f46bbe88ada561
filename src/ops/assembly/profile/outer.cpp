/*
 * Builds the outside profile of a face: the checked spec gives an offset distance, the face's
 * boundary is offset by it, and the first resulting polygon goes to run_profile. The offsets are
 * recorded in tracelet.meta before the walk. A refusal before that point leaves the meta as it
 * was.
 */
#include "ops/assembly/profile/outer.hpp"

#include <vector>

#include "geo/shape/polygon/offset.hpp"
#include "ops/assembly/profile/trace_helpers.hpp"
#include "ops/assembly/tracelet.hpp"
#include "prof/prof.hpp"

namespace kelvane::ops::assembly {

namespace gp = geo::shape::polygon;

Result<Poses> profile_outer(FaceState& face, Tracelet& tracelet, const ProfileSpec& spec, const State& state) {
    KELVANE_PROFILE("kelvane::ops::assembly::profile::profile_outer");
    if (auto ok = check_profile_numbers(spec); !ok) return std::unexpected(ok.error());
    std::optional<Polygon> boundary;
    if (face.geometry) boundary = FaceState::boundary_and_islands(*face.geometry).first;
    if (!boundary) return fail(KelvaneError::degenerate_geometry("Part has no extractable boundary geometry"));
    // With the default spec this is 0.0 + 3.0 + 0.0 = 3.0.
    const double d = spec.wall_margin + spec.params.tool_radius + spec.params.stock_to_leave;
    const PolygonGroup offsets = gp::offset_polygon(*boundary, d, gp::JoinStyle::Round);
    // Also guards offsets.front() below, which needs at least one polygon.
    if (offsets.empty()) return fail(KelvaneError::degenerate_geometry("offset produced no polygons"));

    // Indices into offsets in their own order: three polygons give 0, 1, 2.
    std::vector<std::uint32_t> order;
    order.reserve(offsets.size());
    for (std::size_t i = 0; i < offsets.size(); ++i) order.push_back(static_cast<std::uint32_t>(i));
    tracelet.meta = build_attrs(offsets, order);
    return run_profile(face, tracelet, offsets.front(), spec.params, state, 0);
}

}  // namespace kelvane::ops::assembly
