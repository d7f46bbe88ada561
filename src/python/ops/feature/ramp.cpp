// kelvane.ops.feature.ramp
#include "ops/feature/ramp.hpp"

#include "python/ops/feature/arguments.hpp"

namespace kelvane::python::ops::feature {
namespace {

namespace core = ::kelvane::ops::feature;

bind::Out find_ramp_carrier(const bind::Call& a) {
    const Pocket pocket = read_pocket(a);
    const double tool_radius = arg<double>(a, 2, 3.0);
    const double max_ramp_angle_deg = arg<double>(a, 3, 45.0);
    return released_if_large(pocket.points(), [&] {
        return core::find_ramp_carrier(pocket.outline, pocket.islands, tool_radius, max_ramp_angle_deg);
    });
}

}  // namespace

void fill_ramp(bind::Module& m) {
    m.def<find_ramp_carrier>("find_ramp_carrier(boundary, islands=None, tool_radius=3.0, max_ramp_angle_deg=45.0)\n--\n\n"
        "Find a straight line inside a pocket, clear of its islands, along which a tool can ramp down:\n"
        "the longer of the best horizontal and vertical pieces, at least max(r, r / tan(angle)) long.\n"
        "Points are ``(x, y)`` pairs in mm; polygons are point lists or N×2 float64 arrays.\n\n"
        ":param boundary: Outer outline of the pocket.\n"
        ":param islands: Optional island outlines (None: no islands).\n"
        ":param tool_radius: Tool radius in mm.\n"
        ":param max_ramp_angle_deg: Steepest ramp angle in degrees; fixes the shortest usable carrier.\n"
        ":returns: A ``(start, end)`` pair of ``(x, y)`` points, or None when no piece is long enough.");
}

}  // namespace kelvane::python::ops::feature
