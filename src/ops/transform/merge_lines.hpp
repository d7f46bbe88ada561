#pragma once
// Overlapping-line merge: where two straight cuts lie on top of each other (parallel, within the
// tolerance of one line and overlapping), the covered stretch of one of them is no longer cut, and
// travel moves bridge what was removed.
//
// Only sub-paths made of a MoveTo and LineTo commands take part; curves, scan lines and mixed sub-paths
// are copied whole.  The covered segment of an overlapping pair is the shorter one, and at exactly
// equal lengths the later one; its stretch under the other, widened by the tolerance at both ends, is
// not cut again.  Every moving command receives its running state snapshot first (also when nothing
// merges); new commands carry no snapshot and no extra axes.  A negative or NaN tolerance merges
// nothing.  Never fails but for memory (std::bad_alloc).
#include "ops/container/ops.hpp"
#include "ops/transform/specs.hpp"

namespace kelvane::ops::transform {

void merge_overlapping_lines(Ops& ops, const MergeLinesSpec& spec);

}  // namespace kelvane::ops::transform
