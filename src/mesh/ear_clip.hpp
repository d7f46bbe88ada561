#pragma once
// Ear clipping of a polygon with holes: the cap triangulation of the prism meshes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "geo/types.hpp"

namespace kelvane::mesh {

// Triangulates the region inside the outer ring and outside the hole rings.  `points` holds the outer
// ring followed by the holes; `hole_starts` gives, in ascending order, the index in `points` where each
// hole begins (a start out of order or beyond the end is clamped, an empty ring is ignored).  Rings are
// closed implicitly and may run either way.  Returns consecutive triples of indices into `points`, each
// triangle of positive area and counter-clockwise seen from +z.
//
// Holes are bridged into the outer ring; rings of more than 80 points in all are searched through a
// z-order index.  Never fails and always terminates: points with a non-finite coordinate are skipped,
// and degenerate input (fewer than 3 usable points, zero area, repeated or collinear points,
// self-crossing rings, holes outside the outer ring) yields some such triangles or none.  More than
// 2^29 points yield none.
std::vector<std::uint32_t> ear_clip(std::span<const geo::Point2> points, std::span<const std::size_t> hole_starts);

}  // namespace kelvane::mesh
