#pragma once
// Flattening of command lists and the conversion of arcs to cubic Béziers.
#include <span>
#include <vector>

#include "geo/command.hpp"

namespace kelvane::geo::algo::curves {

// Moves and Lines copied; each Arc and Bézier replaced by Lines through its flattened points at step
// length `tolerance`, walking from the origin.  A zero, negative or NaN step is not refused here: the
// command kernels bound every curve's piece count (k_max_linearize_steps, arc::k_max_arc_segments).
std::vector<Command> linearize_data(std::span<const Command> commands, double tolerance);

// The connected point runs of the commands, curves flattened at step length `tolerance`, walking from the
// origin: a Move ends the current run (kept when it holds a point) and starts one at its end; Lines add
// their ends and curves their flattened points.  Commands before the first Move start a run without the
// origin; a lone Move is a run of one point.
std::vector<std::vector<Point3>> flatten_to_points_3d(std::span<const Command> commands, double tolerance);

// Straight output within `tolerance`: the runs of flatten_to_points_3d at step tolerance / 4, each
// simplified at `tolerance` (XY distances, heights kept), as a Move to its first point and Lines to the rest.
std::vector<Command> linearize_geometry(std::span<const Command> commands, double tolerance);

// Every Arc replaced by the Béziers of convert_arc_to_beziers_from_array, walking from the origin; an arc
// that gives none disappears.
std::vector<Command> convert_arcs_to_beziers(std::span<const Command> commands);

// The XY arc from `start` to `end` about start + (i, j) as at most quarter-turn cubics (a spiral when the
// end radius differs, z linear).  Empty for a start on the centre or a negligible sweep.
std::vector<Command> convert_arc_to_beziers_from_array(Point3 start, Point3 end, bool clockwise, double i,
                                                       double j);
// The same, appended to `out`.
void append_arc_as_beziers(Point3 start, Point3 end, bool clockwise, double i, double j, std::vector<Command>& out);

}  // namespace kelvane::geo::algo::curves
