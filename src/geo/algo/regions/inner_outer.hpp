#pragma once
// Inner/outer classification of contours by containment depth.
#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "geo/geometry.hpp"

namespace kelvane::geo::algo::regions {

// (inner positions: odd depth, outer positions: even depth), each ascending.  `closure` is the caller's
// distance within which a contour's ends count as closed (contour_info).
std::pair<std::vector<std::size_t>, std::vector<std::size_t>> split_inner_and_outer_contours(
    std::span<const Geometry> contours, double closure = k_length_tolerance);

// The polygon of one contour: the first of its runs of connected points (z dropped) that the polygon
// cleaner at 1e-7 turns into a polygon; none when no run does.
std::optional<Polygon> first_clean_ring(const Geometry& contour);

// (outer polygons, inner polygons) of the geometry linearised at 0.1: the first clean ring of each
// outer or inner contour.
std::pair<std::vector<Polygon>, std::vector<Polygon>> split_inner_and_outer_polygons(const Geometry& g);

}  // namespace kelvane::geo::algo::regions
