#pragma once
// The immutable snapshot of one folded stock.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geo/types.hpp"
#include "lib/compressed_array.hpp"
#include "ops/material/spec.hpp"

namespace kelvane::ops::material {

enum class MaterialProfile { Prismatic, Cylindrical, Solid };
// "prismatic", "cylindrical", "solid".
std::string_view profile_name(MaterialProfile profile);

enum class EscalationKind { TopOpenViolation, SolidProfileRequired };
// "top_open_violation", "solid_profile_required".
std::string_view escalation_name(EscalationKind kind);

// The first invariant violation of a fold and the entry whose effect raised it.
struct Escalation {
    EscalationKind kind;
    std::string source_key;
};

struct MaterialState {
    MaterialProfile profile = MaterialProfile::Prismatic;
    geo::PolygonGroup void_polygons;               // removed through the full thickness, world mm
    std::optional<CompressedArray> depth_field;    // depth folding is not done: always absent
    std::optional<CompressedArray> surface_map;    // float32 [height, width], max fluence in J/cm²
    std::optional<GridSpec> grid;                  // present exactly when surface_map is
    std::vector<std::string> provenance;           // sorted, unique
    std::optional<Escalation> escalation;
    double wavelength_nm = 0;
    double max_power_watts = 0;
};

}  // namespace kelvane::ops::material
