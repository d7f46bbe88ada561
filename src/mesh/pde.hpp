#pragma once
// A spiral toolpath traced through a pocket mesh along the level lines of a field, drifting outward by
// about `step_over` per turn, from the inner boundary (u = 0) until the field passes 0.99.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "geo/types.hpp"
#include "lib/error.hpp"
#include "mesh/types.hpp"

namespace kelvane::mesh::pde {

// The path, z = 0 throughout: the start point, then per crossed triangle the points of the segment at
// most 0.2 apart and the crossing point itself.  The start is `start` (in the first triangle holding it,
// edges and corners included), else the midpoint of the first boundary edge with two `inner` ends, else
// the centroid of the first triangle with the least-u vertex among the triangles' corners as a corner.
// Stops (vanishing gradient, no exit, the mesh boundary, the field above 0.99, 20 steps per triangle)
// return the path so far.  Errors, in order: "u_field length {} does not match vertex count {}",
// "step_over must be positive", "mesh is malformed", "start point is outside the mesh domain",
// "mesh has no triangles".  Throws std::bad_alloc when memory runs out.
Result<std::vector<geo::Point3>> trace_spiral(const TriangleMesh& mesh, std::span<const double> u,
                                              double step_over,
                                              std::optional<geo::Point2> start = std::nullopt);

}  // namespace kelvane::mesh::pde
