#pragma once
// One command of an Ops as straight moves: the native form of every consumer that only handles lines
// (the whole-sequence linearisers, the G-code encoder, the clips, the crop and the tabs).
//
// The tolerances are fixed: arcs are cut at a resolution of 0.1 mm, cubic and quadratic Béziers are
// flattened to a squared flatness of 1e-4 (0.01 mm).  Every produced MoveTo and LineTo carries the
// node's extra-axis list whole (none stays none, an empty list stays present and empty) and no state
// snapshot; produced SET_POWER commands carry neither.  None of these fails; out of memory throws
// std::bad_alloc.
#include "ops/container/ops.hpp"
#include "ops/types.hpp"

namespace kelvane::ops::transform {

inline constexpr double k_linearize_arc_resolution = 0.1;

// Appends to `out` the straight moves that replace `node`, which starts at `start`, through the Ops
// builders (so a MoveTo also sets out's last_move_to):
//   MoveTo, LineTo: one command of the same kind to the end point (start unused);
//   ArcTo: one LineTo per segment of the arc about start + (i, j, 0), axis (0, 0, ∓1), the last to the
//     end point exactly; a zero-length sweep is a full turn, a start on the centre one segment;
//   BezierTo: one LineTo per flat piece of the subdivision (at most 1024);
//   QuadraticBezierTo: as the cubic with controls start + ⅔(control − start), end + ⅔(control − end);
//   ScanTo: SET_POWER byte/255 before each run of equal bytes and one LineTo per run, ending at the
//     point k/n of the way at the next run's first byte k; no bytes append nothing;
//   state and marker commands append nothing.
// `node` may be a command of `out`.  Holds no temporary Ops; the only scratch storage is one buffer per
// thread, reused.
void linearize_node_into(Ops& out, const OpNode& node, Point3 start);

// The same as a new Ops.
Ops linearize_node(const OpNode& node, Point3 start);

// The cubic case on its own: LineTo commands along the flattening of start, control1, control2, end,
// each carrying `extra_axes` (a null handle: none).
Ops linearize_bezier_to(Point3 start, Point3 control1, Point3 control2, Point3 end, const ExtraAxes& extra_axes);
void linearize_bezier_into(Ops& out, Point3 start, Point3 control1, Point3 control2, Point3 end,
                           const ExtraAxes& extra_axes);

}  // namespace kelvane::ops::transform
