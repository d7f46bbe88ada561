#pragma once
// The gradient of a per-vertex scalar field: one constant vector per triangle, the gradient of the
// field's linear interpolant over that triangle.
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "geo/types.hpp"
#include "lib/error.hpp"
#include "mesh/types.hpp"

namespace kelvane::mesh::gradient {

// True when every corner index is below the vertex count and, if `full`, the mesh has one tag per
// vertex and three adjacency entries per triangle, each -1 or a triangle index.
bool mesh_is_well_formed(const TriangleMesh& mesh, bool full);

// One (gx, gy) per triangle in mesh order; (0, 0) for a triangle whose signed double area is below
// 1e-30 in magnitude.  The signed area makes the result independent of the corner order.
// Errors: "u_field length {} does not match vertex count {}", "mesh is malformed".
// Throws std::bad_alloc when memory runs out.
Result<std::vector<geo::Point2>> compute_gradient_field(const TriangleMesh& mesh,
                                                        std::span<const double> u);

// The length error text shared by the field operations.
std::string length_mismatch(std::size_t u_len, std::size_t vertex_count);

}  // namespace kelvane::mesh::gradient
