#pragma once
// The solid-interchange record: a closed two-manifold triangle mesh in millimetres, 64-bit positions
// plus triangle indices and nothing else.  Material effects carry lists of these and copy them whole.
#include <array>
#include <cstdint>
#include <vector>

#include "geo/types.hpp"

namespace kelvane::mesh {

// Holds exactly what it was given: the record validates nothing, neither the index range nor the
// manifold property.  Contract for consumers: every reader that indexes `positions` through
// `triangles` (material effects, previews) calls `indices_in_range()` first and treats a mesh that
// fails it as unusable; it never indexes an unchecked mesh.
struct SolidMesh {
    std::vector<geo::Point3> positions;
    std::vector<std::array<std::uint32_t, 3>> triangles;

    std::size_t size() const { return triangles.size(); }
    // Whether every triangle corner indexes an existing position (true for a mesh without triangles).
    bool indices_in_range() const;
    bool operator==(const SolidMesh&) const = default;
};

}  // namespace kelvane::mesh
