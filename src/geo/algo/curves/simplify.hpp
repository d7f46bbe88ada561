#pragma once
// Ramer-Douglas-Peucker simplification of point lists and command lists, measured in XY.  The work state is
// one keep byte per item and an explicit stack of index spans (no recursion); kept items are copied once,
// unchanged, in input order.  The tolerance is squared before use, so its sign does not matter; an interior
// item is kept only when its squared distance from its chord (the segment between the span's ends: from
// the nearer end where the item lies beyond one) is strictly greater than tolerance².
#include <cstdint>
#include <span>
#include <vector>

#include "geo/command.hpp"

namespace kelvane::geo::algo::curves {

// Two items or fewer come back unchanged.
std::vector<Point2> simplify_polyline(std::span<const Point2> points, double tolerance);
// The keep flags of simplify_polyline, one byte per point (1 = kept), into `keep`.
void mark_kept_points(std::span<const Point2> points, double tolerance, std::vector<std::uint8_t>& keep);
// A closed ring (its last point joined to its first) simplified without growing the region on its left:
// an interior point is dropped only where it lies within the tolerance of its chord and not left of it,
// so every removed stretch bulged to the right and the simplified region lies inside the original.
// Three points or fewer come back unchanged.
std::vector<Point2> simplify_ring_within(std::span<const Point2> ring, double tolerance);
// Distances in XY; the kept points keep their own heights.
std::vector<Point3> simplify_polyline_3d(std::span<const Point3> points, double tolerance);

// Items are measured at their end points.  Moves are pinned: never measured, always kept, and chords run
// across them.  Every Arc and Bézier is kept together with the command before it (whose end is the curve's
// start, for which its centre offset or control points are defined); each stretch between two kept items
// is then simplified on its own, so no chord runs across a curve.  Without curves this is the plain
// algorithm over the whole list.
std::vector<Command> simplify_data(std::span<const Command> commands, double tolerance);

}  // namespace kelvane::geo::algo::curves
