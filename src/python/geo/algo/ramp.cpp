// kelvane.geo.algo.ramp
#include "geo/algo/ramp.hpp"

#include "python/bind/bind.hpp"
#include "python/bind/record.hpp"

namespace kelvane::python::geo::algo {
namespace {

namespace ramp_core = ::kelvane::geo::algo::ramp;

using bind::arg_row;
using Ramp = ramp_core::RampParams;

// An absent style keeps the record's own (LINEAR).
constexpr bind::Row<Ramp> k_ramp_fields[] = {
    arg_row<bind::PyPoint2D, &Ramp::start>("start", nullptr, "Carrier start (x, y)."),
    arg_row<bind::PyPoint2D, &Ramp::end>("end", nullptr, "Carrier end (x, y)."),
    arg_row<double, &Ramp::z_start>("z_start", nullptr, "Starting Z height."),
    arg_row<double, &Ramp::z_end>("z_end", nullptr, "Ending Z height (must be lower than z_start)."),
    arg_row<double, &Ramp::max_ramp_angle_deg>("max_ramp_angle_deg", "45.0",
                                               "Maximum ramp angle in degrees (default 45)."),
    arg_row<ramp_core::RampStyle, &Ramp::style>("style", "...", "RampStyle.LINEAR (default) or RampStyle.ZIG_ZAG."),
    arg_row<double, &Ramp::lateral_amplitude>("lateral_amplitude", "1.0",
                                              "Sideways excursion of a zig-zag ramp in mm (default 1.0)."),
};

// The field table drives the reading of the arguments into one RampParams and also the generated
// help text, so a new parameter is added as a row there and not here.
bind::Out generate_ramp_3d(const bind::Call& a) { return ramp_core::generate_ramp_3d(bind::read_record(a, k_ramp_fields)); }

}  // namespace

void fill_ramp(bind::Module& m) {
    // Static because the enum slot below keeps its address: a local object would leave that
    // pointer dangling once this function returns.
    static bind::EnumType style("kelvane.geo.algo.ramp.RampStyle", "Shape of a ramp entry: LINEAR along the line, ZIG_ZAG across it.", {{"LINEAR", 0}, {"ZIG_ZAG", 1}},
                                /*name_value=*/false);
    // Ties the C++ RampStyle to its Python type. It is set before the function that takes a style
    // is registered.
    bind::EnumSlot<ramp_core::RampStyle>::type = &style;
    // Makes RampStyle reachable as an attribute of the module, so callers can name its members.
    style.add_to(m);
    // The signature and parameter help come from the field table. As an example of the angle
    // limit, a drop of 5 mm along a 2 mm line is about 68 degrees, steeper than the default 45, so
    // that ramp is lengthened.
    m.def<generate_ramp_3d>(
        bind::Door("generate_ramp_3d")
            .fields(k_ramp_fields)
            .summary("Generate a ramp entry polyline.\n\n"
                     "The tool descends from z_start to z_end along the line from start to end; when that is steeper\n"
                     "than the maximum ramp angle the ramp is lengthened symmetrically (at most 100 times).")
            .closing(":return: List of (x, y, z) points; empty for degenerate input.")
            .text());
}

}  // namespace kelvane::python::geo::algo
