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
inline double get_subpath_area_from_array(std::span<const Command> commands, std::size_t start_index) {
    return closed_subpath_area(commands, start_index);
}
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

// One valid closed contour: its vertex ring and the list element it was made from (not a copy).
struct ValidContour {
    Polygon vertices;
    const Geometry* geo = nullptr;
    bool is_closed = true;
};
// Closed contours with a Move first and a box of area above 1e-9, with their vertex rings; the records
// refer into `contours`, which must outlive them.
std::vector<ValidContour> get_valid_contours_data(std::span<const Geometry> contours);

// The path walked backwards: a move to the last end, then every command reversed (an inner move becomes a
// move to the end before it), so several contours come out in reverse order, each reversed.  A copy when
// empty or not starting with a move; last_move_to is the first command's end.
Geometry reverse_contour(const Geometry& g);

}  // namespace kelvane::geo::algo::regions
