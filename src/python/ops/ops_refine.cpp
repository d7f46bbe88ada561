// The line-path refinements of kelvane.ops.Ops: the overlapping-line merge and the smoothing, both in
// place.
#include <cstdint>

#include "ops/transform/merge_lines.hpp"
#include "python/ops/ops.hpp"
#include "python/ops/transform/spec_args.hpp"

namespace kelvane::python::ops {
namespace {

bind::Out merge_overlapping_lines(const bind::Call& a) {
    const auto spec = transform::read_spec<transform::core::MergeLinesSpec>(a);
    const OpsWrite self(a.self);
    ::kelvane::ops::transform::merge_overlapping_lines(*self, spec);
    return bind::none();
}

bind::Out smooth(const bind::Call& a) {
    const auto spec = transform::read_spec<transform::core::SmoothSpec>(a);
    const OpsWrite self(a.self);
    self->smooth(spec.amount, spec.corner_angle_threshold);
    return bind::none();
}

}  // namespace

void add_refinements(OpsClass& c) {
    c.method<merge_overlapping_lines>(
         "merge_overlapping_lines($self, tolerance)\n--\n\n"
         "Merge overlapping line segments across all paths.\n\n"
         "Where two straight cuts are parallel, lie within ``tolerance`` (mm) of\n"
         "one line and overlap, the shorter one (at equal lengths the later one)\n"
         "is no longer cut where the other covers it; travel moves bridge the\n"
         "removed stretches. Curves, scan lines and paths mixing them with lines\n"
         "are left whole. Every moving command receives its state snapshot."
         "\n\n:param tolerance: Distance in mm within which lines count as overlapping.")
        .method<smooth>(
            "smooth($self, amount, corner_angle_threshold)\n--\n\n"
            "Smooth all line-only segments using a Gaussian filter.\n\n"
            ":param amount: Smoothing strength (0-100, wider above); 0 changes nothing.\n"
            ":param corner_angle_threshold: Degrees; vertices whose interior angle is\n"
            "    smaller stay where they are.\n\n"
            "Arcs are replaced by lines first and smoothed with their path; paths\n"
            "holding Bezier curves or scan lines are left unchanged.");
}

}  // namespace kelvane::python::ops
