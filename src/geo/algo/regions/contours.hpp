#pragma once
// Contours of a geometry: splitting at moves, closed vertex rings, areas, winding and reversal.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "geo/geometry.hpp"

namespace kelvane::geo::algo::regions {

// Start command's end, then the ends of every following command's linearisation (0.1) up to the next Move.
Polygon get_subpath_vertices_from_array(std::span<const Command> commands, std::size_t start_index);
// Signed area of the sub-path starting at `start_index` when it is closed (first and last vertex within
// 1e-9 per axis) and has at least 3 vertices; else 0.
double closed_subpath_area(std::span<const Command> commands, std::size_t start_index);
// |sum of the closed sub-path areas|; 0 when empty or not starting with a Move.
double get_area_from_array(std::span<const Command> commands);
// Outward unit normal of the command at t, from its sub-path's winding; none for an open, flat or
// out-of-range case, or a move.
std::optional<Point2> get_outward_normal_at_from_array(std::span<const Command> commands, std::size_t index,
                                                       double t);

// One contour per Move (commands before the first Move form their own); last_move_to = its first end.
std::vector<Geometry> split_into_contours(const Geometry& g);
// The contours that draw something (hold a command that is not a Move).
std::vector<Geometry> drawn_contours(std::span<const Geometry> contours);

struct ValidContour {
    Polygon vertices;
    Geometry contour;
    bool closed = true;
};
// Closed contours with a Move first and a box of area above 1e-9, with their vertex rings.
std::vector<ValidContour> get_valid_contours_data(std::span<const Geometry> contours);

// The whole path reversed as one contour (inner moves dropped).
Geometry reverse_contour(const Geometry& g);

}  // namespace kelvane::geo::algo::regions
