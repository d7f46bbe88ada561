#pragma once
// Pocket triangulation: the constrained Delaunay mesh of an outer ring, inset by the tool radius, and
// its hole rings, densified by a regular grid of interior points.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "geo/types.hpp"
#include "lib/error.hpp"
#include "mesh/types.hpp"

namespace kelvane::mesh {

// The mesh of the region inside the working boundary and outside every hole.  The working boundary is
// the first piece of the Miter inset of `outer` by `tool_radius` when |tool_radius| > 1e-12, else
// `outer`; holes are never inset.  Vertices: the working boundary (`outer`), each hole (`inner`), then
// the grid points inside the region (`free`), spaced max(max(min_angle / 200, 0.025) · min(w, h), 0.5)
// over the working boundary's bounding box with 3 to 200 cells per axis.  A face is kept when its
// centroid is in or on the working boundary and neither in nor on any hole.  Errors, in this order:
// "outer boundary must have at least 3 vertices", "hole {i} must have at least 3 vertices", "outer
// boundary has a non-finite coordinate", "hole {i} has a non-finite coordinate", "tool_radius {r} leaves
// no area to mesh", "boundary rings cross" ("triangulation failed" for any other failure of the
// triangulation).  Throws std::bad_alloc when memory runs out.
Result<TriangleMesh> build_triangle_mesh(std::span<const geo::Point2> outer,
                                         std::span<const geo::Polygon> holes, double tool_radius,
                                         double min_angle);

// The grid-density control that makes the grid spacing `target_edge_len`, clamped to 2.5 % to 10 % of the
// shorter side of the ring's bounding box: min(20, max(0.5, target_edge_len · 200 / min(w, h))).
double uniform_min_angle(std::span<const geo::Point2> outer, double target_edge_len);

// Entry 3·t + e is the triangle sharing edge e (corner e to corner (e + 1) mod 3) of triangle t, or -1.
// Of the triangles on one edge, the first pairs with the second, the third with the fourth, and so on;
// an unpaired last one keeps -1.
std::vector<std::int64_t> build_adjacency(std::span<const std::array<std::size_t, 3>> triangles);

}  // namespace kelvane::mesh
