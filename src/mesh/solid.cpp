/*
 * Checks triangle corners against the position count and stops at the first index out of range.
 */
#include "mesh/solid.hpp"

namespace kelvane::mesh {

bool SolidMesh::indices_in_range() const {
    const std::size_t n = positions.size();
    for (const auto& t : triangles)
        if (t[0] >= n || t[1] >= n || t[2] >= n) return false;
    return true;
}

}  // namespace kelvane::mesh
