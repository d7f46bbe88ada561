#pragma once
// Four selection steps that the region clips, the tab rewrites and the scan-line merge run on their way:
// each picks part of a list out by a fixed rule.  None keeps state or fails.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "geo/types.hpp"
#include "ops/container/ops.hpp"

namespace kelvane::ops::transform {

// A stretch of a sub-path as distances (mm) from its first point; a tab covers one such stretch.
struct TabRegion {
    double start = 0, end = 0;
    bool operator==(const TabRegion&) const = default;
};
using DistanceRange = TabRegion;

// Copies of the regions that can bound an area (3 points or more), in input order.
std::vector<geo::Polygon> regions_with_area(std::span<const geo::Polygon> regions);

// The parts of the piece [s0, s1] that the tabs cover, in tab order: (max(start, s0), min(end, s1)) for
// each tab with start < s1 and end > s0 (a tab that only touches the piece, or holds a NaN, is not taken).
std::vector<DistanceRange> tab_overlaps_of_piece(std::span<const TabRegion> tabs, double s0, double s1);

// The indices in [first, end) of MoveTo and LineTo commands, ascending: the vertices of a linearised
// sub-path.  `end` is clamped to the length.
std::vector<std::size_t> vertex_indices(const Ops& ops, std::size_t first, std::size_t end);

// Appends the powers of one scan line from its first to its last powered value in row order: `powers`
// read forward (or backward when !forward) without its first `lead` and last `trail` values.  Appends
// nothing when lead + trail covers the line.
void append_powered_stretch(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> powers, bool forward,
                            std::size_t lead, std::size_t trail);

}  // namespace kelvane::ops::transform
