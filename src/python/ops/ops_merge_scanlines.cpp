// The scan-line merge as a method of kelvane.ops.Ops: in place, with the interpreter lock kept.
#include "ops/transform/merge_scanlines.hpp"
#include "python/ops/ops.hpp"
#include "python/ops/transform/callbacks.hpp"
#include "python/ops/transform/spec_args.hpp"

namespace kelvane::python::ops {
namespace {

namespace tf = ::kelvane::ops::transform;

bind::Out apply_merge_scanlines(const bind::Call& a) {
    const tf::MergeScanlinesSpec spec = transform::read_spec<tf::MergeScanlinesSpec>(a);
    const transform::PyCallableCallbacks none;  // reports nothing, never cancels
    const OpsWrite self(a.self);
    (void)tf::merge_scanlines(*self, spec, none);
    return bind::none();
}

}  // namespace

void add_scanline_merge(OpsClass& c) {
    c.method<apply_merge_scanlines>(
        "apply_merge_scanlines($self, acceleration, cut_speed, rapid_speed, max_gap_mm=0.0, tolerance=0.05)\n--\n\n"
        "Join raster rows that lie on one scan line into continuous passes, in place.\n\n"
        "Rows of a move and one line (at constant power) or scan line on the same\n"
        "line are cut as one sweep, the gaps bridged at zero power, where that is\n"
        "faster than stopping, travelling and accelerating again.\n\n"
        ":param acceleration: Machine acceleration in mm/s² of the move-time model.\n"
        ":param cut_speed: Feed in mm/min where a row sets none.\n"
        ":param rapid_speed: Travel speed in mm/min where a row sets none.\n"
        ":param max_gap_mm: When positive, bridge every gap up to this length instead\n"
        "    of consulting the move-time model.\n"
        ":param tolerance: Largest distance in mm across the rows for two rows to\n"
        "    share a scan line; 0 or less changes nothing.\n\n"
        "Passes are written in serpentine order. Every moving command receives its\n"
        "state snapshot, also when nothing merges.");
}

}  // namespace kelvane::python::ops
