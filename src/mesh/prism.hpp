#pragma once
// Prism meshes: the display buffers of a flat sheet of stock, the region between an outer ring and its
// holes extruded downward from a top height over a thickness.
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "geo/types.hpp"
#include "lib/error.hpp"
#include "mesh/types.hpp"

namespace kelvane::mesh {

// The same points, reversed when the ring's shoelace area is negative (unchanged when it is zero or not
// a number); empty for an empty ring.
geo::Polygon to_ccw(std::span<const geo::Point2> ring);

// Appends one wall quad (four vertices with the outward normal, six indices) per ring edge, the last
// edge closing the ring; an edge whose normal is shorter than 1e-12 gets none.  `flip` turns the
// normals of a counter-clockwise hole ring into the hole.
void push_ring_walls(PrismMesh& mesh, std::span<const geo::Point2> ring, bool flip, double z_top, double z_bottom,
                     double uv_scale);

// Whether 2·points + 4·quads vertices can all be addressed by 32-bit indices (never wraps).
bool prism_fits_32bit_indices(std::size_t points, std::size_t quads);

// The top cap at z_top, the bottom cap at z_top - thickness, then the walls of the outer ring and of each
// hole; caps triangulated by ear clipping, all rings made counter-clockwise first.  Errors, in this order:
// "outer boundary must have at least 3 vertices", "hole {i} must have at least 3 vertices", "thickness
// must be positive", "uv_scale must be positive" (each also when not finite), "z_top must be finite",
// "prism mesh too large for 32-bit indices".  Degenerate rings are no error: their cap vertices and walls
// are kept and the caps get whatever triangles the ear clipping finds.
Result<PrismMesh> build_prism_mesh(std::span<const geo::Point2> outer,
                                   std::span<const geo::Polygon> holes, double thickness,
                                   double uv_scale, double z_top);

}  // namespace kelvane::mesh
