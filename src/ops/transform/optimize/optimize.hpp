#pragma once
// Travel optimisation: reorders a finished toolpath in place so the head travels less without cutting.
//
// With two or more workpieces (WORKPIECE_START / WORKPIECE_END pairs) whole workpieces are reordered by
// nearest neighbour and 2-opt, each reversed when it may be; otherwise, within every run of commands that
// share one auxiliary state, the path segments (or scan lines) are reordered, reversed and, on request,
// closed ones re-entered at another vertex.  Commands outside workpieces, DWELL and CUSTOM commands and
// markers keep their places; other state commands are re-created from the per-command state snapshots.
//
//   optimize_travel(ops, OptimizeSpec{.allow_flip = true}, NoCallbacks{});
#include <string>
#include <vector>

#include "ops/callbacks.hpp"
#include "ops/container/ops.hpp"
#include "ops/state.hpp"
#include "ops/transform/specs.hpp"

namespace kelvane::ops::transform {

// The scan-line merge first when the record holds one, then the travel optimisation, both with the same
// callbacks.  Never fails; cancellation ends a refinement (or the remaining segment jobs) with a complete
// sequence.  True when the scan-line merge was cancelled.
bool optimize_travel(Ops& ops, const OptimizeSpec& spec, const callbacks::Callbacks& callbacks);

// The segment level alone (snapshots must be in place).
void optimize_segments(Ops& ops, bool allow_flip, bool best_start_point, bool prefer_corners,
                       const callbacks::Callbacks& callbacks);

// Appends to `ops` what moves `emitted` to `target` and returns the new emitted state, in this order:
// power (a difference above the double epsilon); feed rate, rapid rate (when the target has one and the
// emitted one is absent or different); coolant, air assist, head coolant, power mode (when the target's
// differs; an absent target forgets the emitted value silently); head; frequency, pulse width, spindle
// speed (as the rates).  Dwell is never written.
State sync_state_commands(Ops& ops, const State& target, State emitted);

}  // namespace kelvane::ops::transform
