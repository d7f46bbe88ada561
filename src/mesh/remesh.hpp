#pragma once
// One pass of mesh refinement: split the long edges that have a free end, then triangulate afresh.
#include <expected>
#include <span>
#include <string>

#include "geo/types.hpp"
#include "lib/error.hpp"
#include "mesh/types.hpp"

namespace kelvane::mesh {

// Every undirected edge with a `free` end whose squared length exceeds max_edge_len² gets its midpoint
// (a new `free` vertex, appended in the order found); the vertices are then triangulated with the
// edges between non-`free` ends held as constraints.  A face is kept when its centroid is in or on
// `outer`, except a face whose corners are all `inner` and whose centroid lies in no triangle of the
// input mesh (a face over an island).  No input vertex is removed.  Without a split the result is a
// copy of the input.  Errors: "mesh has a non-finite coordinate", "mesh is malformed" (a corner index
// out of range or a tag count that differs from the vertex count), "mesh boundary edges cross",
// "triangulation failed" (any other failure of the triangulation).
// Throws std::bad_alloc when memory runs out.
Result<TriangleMesh> remesh(const TriangleMesh& mesh, std::span<const geo::Point2> outer,
                            double max_edge_len);

}  // namespace kelvane::mesh
