#pragma once
// Pass linking: one Ops from a list of passes, with rapid moves carrying the tool from where one pass
// ends to where the next begins, either directly (stay down) or through a safe height (retract).
// The passes are not changed; every pass is kept, in order.
#include <optional>
#include <span>

#include "ops/container/ops.hpp"

namespace kelvane::ops::transform {

// The end point of the last moving command; none without one.
std::optional<Point3> find_pass_exit(const Ops& ops);
// The end point of the first MoveTo, else of the first moving command (of any kind); none without one.
std::optional<Point3> find_pass_entry(const Ops& ops);

// Appends the passes in order.  A pass with an entry point that follows a sequence with an exit point
// gets a link before its commands: stay down, one MoveTo to the entry; retract, a MoveTo to (exit x,
// exit y, safe_z), then one to (entry x, entry y, safe_z) when X or Y differ by more than 1e-12, then one
// to the entry when its Z differs from safe_z by more than 1e-12 (a NaN difference counts as equal).
// Every other pass (the first, one without a moving command, the first moving pass after passes
// without any) is appended without a link.
Ops link_passes(std::span<const Ops> passes, bool stay_down, double safe_z);

}  // namespace kelvane::ops::transform
