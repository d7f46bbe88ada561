#pragma once
// Path-level queries over a command list (each command starts where the previous one ends; the first
// at the origin).  Read-only, one pass each, no allocation beyond the result.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "geo/command.hpp"

namespace kelvane::geo::query {

// A point on the path: the command that holds it and t along that command.
struct PathPoint {
    std::uint64_t segment_index = 0;
    double t = 0;
    Point2 point;
    bool operator==(const PathPoint&) const = default;
};

// The commands after the opening one that cover its first `overcut` millimetres, the last cut short.
std::optional<std::vector<Command>> extract_overcut_rows(std::span<const Command> commands, double overcut);
// (0, 0, 0, 0) for an empty list; arcs and Béziers bounded exactly; NaN ignored.
Rect get_bounding_rect_from_array(std::span<const Command> commands);
// The earliest of the nearest commands; none when only moves.
std::optional<PathPoint> find_closest_point_on_path_from_array(std::span<const Command> commands, double x,
                                                               double y);
// One record per distance, in order; distances are meant to ascend.
std::vector<PathPoint> get_positions_at_distances_from_array(std::span<const Command> commands,
                                                            std::span<const double> distances);

}  // namespace kelvane::geo::query
