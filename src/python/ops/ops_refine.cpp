// The line-path refinements of kelvane.ops.Ops: the overlapping-line merge and the smoothing, both in
// place.
#include <cstdint>

#include "ops/transform/merge_lines.hpp"
#include "python/ops/ops.hpp"
#include "python/ops/transform/spec_args.hpp"

namespace kelvane::python::ops {
namespace {

// The record is read before the write borrow is taken, so arguments that fail to convert leave the
// sequence as it was, and no conversion runs while the receiver is held. The engine then takes the
// whole record.
bind::Out merge_overlapping_lines(const bind::Call& a) {
    const auto spec = bind::read_record(a, transform::k_merge_lines_fields);
    // Kept in a named local so that the borrow lasts until the function returns and covers the
    // whole rewrite.
    const OpsWrite self(a.self);
    ::kelvane::ops::transform::merge_overlapping_lines(*self, spec);
    return bind::none();
}

bind::Out smooth(const bind::Call& a) {
    // Same order as in the merge above: arguments first, borrow second.
    const auto spec = bind::read_record(a, transform::k_smooth_fields);
    const OpsWrite self(a.self);
    self->smooth(spec.amount, spec.corner_angle_threshold);
    return bind::none();
}

}  // namespace

// Each field table is used twice, by read_record in the handler and by the door here. A changed
// field therefore reaches both the parsing and the advertised call form.
void add_refinements(OpsClass& c) {
    c.method<merge_overlapping_lines>(
         transform::ops_method_door("merge_overlapping_lines", transform::k_merge_lines_fields)
             .summary("Merge overlapping line segments across all paths.\n\n"
                      "Where two straight cuts are parallel, lie within ``tolerance`` (mm) of\n"
                      "one line and overlap, the shorter one (at equal lengths the later one)\n"
                      "is no longer cut where the other covers it; travel moves bridge the\n"
                      "removed stretches. Curves, scan lines and paths mixing them with lines\n"
                      "are left whole. Every moving command receives its state snapshot.")
             .text())
        .method<smooth>(transform::ops_method_door("smooth", transform::k_smooth_fields)
                            .summary("Smooth all line-only segments using a Gaussian filter.")
                            .after("Arcs are replaced by lines first and smoothed with their path; paths\n"
                                   "holding Bezier curves or scan lines are left unchanged.")
                            .text());
}

}  // namespace kelvane::python::ops
