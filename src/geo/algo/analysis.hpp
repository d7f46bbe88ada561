#pragma once
// Measurements on a command list: subpath vertices, signed and net areas, winding, outward normals,
// enclosure of one geometry by another, and point de-duplication.  Nothing here fails.
#include <span>
#include <string_view>
#include <vector>

#include "geo/algo/regions/contours.hpp"

namespace kelvane::geo::algo::analysis {

using regions::get_area_from_array;
using regions::get_outward_normal_at_from_array;
using regions::get_subpath_area_from_array;
using regions::get_subpath_vertices_from_array;

// "ccw", "cw", or "unknown" for a subpath area below 1e-9 in magnitude.
std::string_view get_path_winding_order(std::span<const Command> commands, std::size_t start_index);

// Whether `a` encloses `b`: b's box lies within a's, the paths neither cross nor touch, and b's starting
// point has a positive winding count over a's valid contours (counter-clockwise +1, clockwise -1).
bool does_enclose(const Geometry& a, const Geometry& b);

// The points in order without exact repeats of an earlier kept point (-0.0 equals +0.0; a point with a NaN
// coordinate equals nothing and is always kept).
std::vector<Point2> remove_duplicates(std::span<const Point2> points);

}  // namespace kelvane::geo::algo::analysis
