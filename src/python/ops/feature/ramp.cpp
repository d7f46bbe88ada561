// kelvane.ops.feature.ramp
#include "ops/feature/ramp.hpp"

#include "python/ops/feature/arguments.hpp"

namespace kelvane::python::ops::feature {
namespace {

namespace core = ::kelvane::ops::feature;

bind::Out find_ramp_carrier(const bind::Call& a) {
    const PocketCall c = bind::read_record(a, k_pocket_fields);
    // Uses the plain point count, not the sample estimate of pocket_analysis_work, which serves
    // the finders that analyse passages.
    return released_if_large(c.pocket.points(), [&] {
        return core::find_ramp_carrier(c.pocket.outline, c.pocket.islands, c.tool_radius, c.max_ramp_angle_deg);
    });
}

}  // namespace

// Publishes rows 0 to 2 and row 4, leaving out `tolerance`, which the core call does not take. The
// numbers are positions in k_pocket_fields, so inserting a row there shifts them.
void fill_ramp(bind::Module& m) {
    def_finder<find_ramp_carrier>(
        m, bind::Door("find_ramp_carrier").fields(k_pocket_fields, 0, 3).fields(k_pocket_fields, 4),
        "Find a straight line inside a pocket, clear of its islands, along which a tool can ramp down:\n"
        "the longer of the best horizontal and vertical pieces, at least max(r, r / tan(angle)) long.\n"
        "Points are ``(x, y)`` pairs in mm; polygons are point lists or N×2 float64 arrays.",
        ":returns: A ``(start, end)`` pair of ``(x, y)`` points, or None when no piece is long enough.");
}

}  // namespace kelvane::python::ops::feature
