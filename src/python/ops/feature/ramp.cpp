// kelvane.ops.feature.ramp
#include "ops/feature/ramp.hpp"

#include "python/ops/feature/arguments.hpp"

namespace kelvane::python::ops::feature {
namespace {

namespace core = ::kelvane::ops::feature;

struct RampCall {
    Pocket pocket;
    double tool_radius = 0, max_ramp_angle_deg = 0;
};

constexpr bind::Row<RampCall> k_fields[] = {
    finite_ring_arg<&RampCall::pocket, &Pocket::outline>("boundary", nullptr, "Outer outline of the pocket."),
    finite_rings_arg<&RampCall::pocket, &Pocket::islands>("islands", "None",
                                                          "Optional island outlines (None: no islands)."),
    named_arg<double, &RampCall::tool_radius>("tool_radius", "3.0", "Tool radius in mm."),
    named_arg<double, &RampCall::max_ramp_angle_deg>(
        "max_ramp_angle_deg", "45.0", "Steepest ramp angle in degrees; fixes the shortest usable carrier."),
};

bind::Out find_ramp_carrier(const bind::Call& a) {
    const auto [pocket, tool_radius, max_ramp_angle_deg] = bind::read_record(a, k_fields);
    return released_if_large(pocket.points(), [&] {
        return core::find_ramp_carrier(pocket.outline, pocket.islands, tool_radius, max_ramp_angle_deg);
    });
}

}  // namespace

void fill_ramp(bind::Module& m) {
    m.def<find_ramp_carrier>(
        bind::Door("find_ramp_carrier")
            .fields(k_fields)
            .summary("Find a straight line inside a pocket, clear of its islands, along which a tool can ramp down:\n"
                     "the longer of the best horizontal and vertical pieces, at least max(r, r / tan(angle)) long.\n"
                     "Points are ``(x, y)`` pairs in mm; polygons are point lists or N×2 float64 arrays.")
            .closing(":returns: A ``(start, end)`` pair of ``(x, y)`` points, or None when no piece is long enough.")
            .text());
}

}  // namespace kelvane::python::ops::feature
