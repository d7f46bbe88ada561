#pragma once
// Slot path: the chain of tool-centre positions that drives the tool along a slot, from its entry side
// towards the far end, traced by probe disks whose overlap with the tool-centre region shows the way.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "geo/types.hpp"

namespace kelvane::ops::feature {

using geo::Point2;
using geo::Polygon;

// The centroid of the largest piece of the disk (a 24-gon) inside the region; on equal areas the later
// piece wins.  Nothing when no piece has an area of 1e-12 or more.
std::optional<Point2> probe_disk_centroid(std::span<const Polygon> region, Point2 centre, double radius);

// At least two tool-centre points, walked along the slot's longer box axis from the side of its first
// entry edge (`entry_point` decides when that edge sits at the middle), at most 512 steps of 0.4 r; the
// walk stops at the far end of the tool-centre region, when no probe finds a way on, or before a point
// that would revisit a cell of 0.1 r.  Nothing without entry edges, for a first entry edge index that is
// not below the vertex count, for a slot narrower than the tool, or when no second point is found.
std::optional<std::vector<Point2>> find_slot_path(std::span<const Point2> slot_polygon,
                                                  std::span<const std::size_t> entry_edges, Point2 entry_point,
                                                  double tool_radius);

}  // namespace kelvane::ops::feature
