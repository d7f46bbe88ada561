// The scan-line merge as a method of kelvane.ops.Ops: in place, with the interpreter lock kept.
#include "ops/transform/merge_scanlines.hpp"
#include "python/ops/ops.hpp"
#include "python/ops/transform/callbacks.hpp"
#include "python/ops/transform/spec_args.hpp"

namespace kelvane::python::ops {
namespace {

namespace tf = ::kelvane::ops::transform;

bind::Out apply_merge_scanlines(const bind::Call& a) {
    // The settings are read in full before the write borrow is taken, so the sequence is not held
    // while the arguments are converted.
    const tf::MergeScanlinesSpec spec = bind::read_record(a, transform::k_merge_scanlines_fields);
    const transform::PyCallableCallbacks none;  // reports nothing, never cancels
    // The write borrow lasts until the function returns and covers the whole merge, which edits
    // the sequence itself; the merge's own return value is discarded and Python gets None.
    const OpsWrite self(a.self);
    (void)tf::merge_scanlines(*self, spec, none);
    return bind::none();
}

}  // namespace

// The signature and parameter help are generated from the same field table that
// apply_merge_scanlines parses with, so a changed field reaches both together. Only the summary
// and closing text are written by hand.
void add_scanline_merge(OpsClass& c) {
    c.method<apply_merge_scanlines>(
        transform::ops_method_door("apply_merge_scanlines", transform::k_merge_scanlines_fields)
            .summary("Join raster rows that lie on one scan line into continuous passes, in place.\n\n"
                     "Rows of a move and one line (at constant power) or scan line on the same\n"
                     "line are cut as one sweep, the gaps bridged at zero power, where that is\n"
                     "faster than stopping, travelling and accelerating again.")
            .after("Passes are written in serpentine order. Every moving command receives its\n"
                   "state snapshot, also when nothing merges.")
            .text());
}

}  // namespace kelvane::python::ops
