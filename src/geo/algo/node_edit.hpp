#pragma once
// Interactive node editing of a geometry: deleting, inserting and dragging nodes and switching a segment
// between straight and curved.  A node is the end point of a command; in a closed subpath (a move first
// and the last end within 1e-9 of it) the move's point and the last end are one node, the seam.  Every
// edit returns a new geometry, whose last_move_to (end of the last move) and uniform_scalable (no arc
// left) come from its new command list, with the index of the affected command in it; an index the edit
// cannot apply to gives an unchanged copy and the same index.  Nothing fails.
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "geo/geometry.hpp"

namespace kelvane::geo::algo::node_edit {

// The commands touching the node at `index`: the command ending there, the one starting there, and in a
// closed subpath the seam's partner commands.  `index` must be below the list length.
std::vector<std::size_t> node_commands(std::span<const Command> commands, std::size_t index);

// The touched arcs replaced by their cubic pieces (an arc that yields none becomes a line to its end, so
// the count stays), with the node's index in the new list: a node at an arc's end ends its last piece.
std::pair<std::vector<Command>, std::size_t> without_arcs_at(std::span<const Command> commands,
                                                             std::size_t index,
                                                             std::span<const std::size_t> touched);

// Command i and command j (j follows the node between them) as one: a line when neither is a Bézier, else
// a Bézier keeping i's control1 and j's control2 (the start and the end stand in for missing ones).
Command merged(std::span<const Command> commands, std::size_t i, std::size_t j);

// Removes the node, joining the segments beside it; an open end drops its segment; a subpath left with
// fewer than two segments when closed, or one when open, goes.  (geometry, joined or now-there index).
std::pair<Geometry, std::size_t> delete_node(const Geometry& g, std::size_t index);
// Splits the segment at `index` at t (clamped to [0, 1], NaN as 0); an arc becomes Béziers first.
// (geometry, index of the first half).  A move or an index past the end gives a copy.
std::pair<Geometry, std::size_t> insert_node(const Geometry& g, std::size_t index, double t);
// Moves the node to (x, y), keeping its height and dragging the Bézier handles beside it by the same
// offset; the seam moves as one node.  (geometry, the node's index).
std::pair<Geometry, std::size_t> move_node(const Geometry& g, std::size_t index, double x, double y);
// curve true: a line becomes the Bézier with handles at a third and two thirds of its chord, an arc its
// Bézier pieces (index of the last); false: a line to the segment's own end.  A move gives a copy.
std::pair<Geometry, std::size_t> set_segment_curve(const Geometry& g, std::size_t index, bool curve);
// The Bézier at `index` with the XY of control1 (handle 1) or of control2 (any other handle) set to (x, y),
// its height kept; another command or an index past the end leaves the list as it is.  Only the geometry.
Geometry move_handle(const Geometry& g, std::size_t index, std::uint8_t handle, double x, double y);

}  // namespace kelvane::geo::algo::node_edit
