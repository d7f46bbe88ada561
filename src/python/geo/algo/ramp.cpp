// kelvane.geo.algo.ramp
#include "geo/algo/ramp.hpp"

#include "python/bind/bind.hpp"

namespace kelvane::python::geo::algo {
namespace {

namespace core = ::kelvane::geo::algo::ramp;

bind::Out generate_ramp_3d(const bind::Call& a) {
    // The optional parameters default to the record's own values (45 degrees, LINEAR, 1.0 mm).
    core::RampParams p;
    p.start = a.get<bind::PyPoint2D>(0);
    p.end = a.get<bind::PyPoint2D>(1);
    p.z_start = a.get<double>(2);
    p.z_end = a.get<double>(3);
    p.max_ramp_angle_deg = a.get<double>(4, p.max_ramp_angle_deg);
    p.style = a.get<core::RampStyle>(5, p.style);
    p.lateral_amplitude = a.get<double>(6, p.lateral_amplitude);
    return core::generate_ramp_3d(p);
}

}  // namespace

void fill_ramp(bind::Module& m) {
    static bind::EnumType style("kelvane.geo.algo.ramp.RampStyle", "Shape of a ramp entry: LINEAR along the line, ZIG_ZAG across it.", {{"LINEAR", 0}, {"ZIG_ZAG", 1}},
                                /*name_value=*/false);
    bind::EnumSlot<core::RampStyle>::type = &style;
    style.add_to(m);
    m.def<generate_ramp_3d>(
        "generate_ramp_3d(start, end, z_start, z_end, max_ramp_angle_deg=45.0, style=..., "
        "lateral_amplitude=1.0)\n--\n\n"
        "Generate a ramp entry polyline.\n\n"
        "The tool descends from z_start to z_end along the line from start to end; when that is steeper\n"
        "than the maximum ramp angle the ramp is lengthened symmetrically (at most 100 times).\n\n"
        ":param start: Carrier start (x, y).\n"
        ":param end: Carrier end (x, y).\n"
        ":param z_start: Starting Z height.\n"
        ":param z_end: Ending Z height (must be lower than z_start).\n"
        ":param max_ramp_angle_deg: Maximum ramp angle in degrees (default 45).\n"
        ":param style: RampStyle.LINEAR (default) or RampStyle.ZIG_ZAG.\n"
        ":param lateral_amplitude: Sideways excursion of a zig-zag ramp in mm (default 1.0).\n"
        ":return: List of (x, y, z) points; empty for degenerate input.");
}

}  // namespace kelvane::python::geo::algo
