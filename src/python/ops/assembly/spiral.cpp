// kelvane.ops.assembly.spiral: generate_spiral and SpiralSpec.
#include "ops/assembly/spiral.hpp"
#include "python/ops/assembly/entry.hpp"
#include "python/ops/assembly/specs.hpp"

namespace kelvane::python::ops::assembly {
namespace {

using SpiralParams = ::kelvane::geo::algo::spiral::SpiralParams;

using SpiralArgs = WithDirection<core::SpiralSpec>;

// The fields of SpiralSpec and of generate_spiral.
constexpr bind::Row<SpiralArgs> k_spiral_fields[] = {
    kernel_row<SpiralArgs, bind::PyPoint2D, &SpiralParams::center>("center", nullptr, "Spiral centre ``(x, y)`` in mm."),
    kernel_row<SpiralArgs, double, &SpiralParams::z>("z", nullptr, "Height of the whole path in mm."),
    kernel_row<SpiralArgs, double, &SpiralParams::start_radius>("start_radius", nullptr, "Radius of the first point in mm."),
    kernel_row<SpiralArgs, double, &SpiralParams::end_radius>("end_radius", nullptr,
                                             "Radius at the end of the spiral and of the closing lap in mm."),
    kernel_row<SpiralArgs, double, &SpiralParams::revolutions>("revolutions", nullptr, "Turns of the spiral part (fractions allowed)."),
    direction_row<SpiralArgs>(),
    angular_step_row<SpiralArgs>(),
    kernel_row<SpiralArgs, double, &SpiralParams::start_angle>("start_angle", "0.0", "Polar angle of the first point in radians from +X."),
};

// Neighbouring literals join with nothing between them, so each line except the last ends in its
// own line break; drop one and two lines of the help text run together.
constexpr const char* k_spiral_summary =
    "Run a flat Archimedean spiral at height ``z`` around ``center`` from\n"
    "``start_radius`` to ``end_radius`` over ``revolutions`` turns, then one lap\n"
    "at ``end_radius``, on the part's default face; the disc of ``end_radius``\n"
    "is cut into its cleared area.  Returns an AssemblyResult.";

}  // namespace

// One table feeds both the generate_spiral function and the SpiralSpec class, so a field added to
// or renamed in k_spiral_fields changes both together.
void fill_spiral(bind::Module& m) {
    // The table and the core function are template arguments, which is why the table has to be a
    // constexpr array at namespace scope. The slot has to be the one for spirals, since it ties
    // the spec class to its assembler.
    TableGenerator<k_spiral_fields, core::generate_spiral>::add(m, k_spiral_summary, SpecSlot::Spiral);
}

}  // namespace kelvane::python::ops::assembly
