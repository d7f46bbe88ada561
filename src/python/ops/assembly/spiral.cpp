// kelvane.ops.assembly.spiral: generate_spiral and SpiralSpec.
#include "ops/assembly/spiral.hpp"
#include "python/ops/assembly/entry.hpp"
#include "python/ops/assembly/specs.hpp"

namespace kelvane::python::ops::assembly {
namespace {

using SpiralParams = ::kelvane::geo::algo::spiral::SpiralParams;

using P = WithDirection<core::SpiralSpec>;

// The fields of SpiralSpec and of generate_spiral.
constexpr bind::Row<P> k_fields[] = {
    kernel_row<P, bind::PyPoint2D, &SpiralParams::center>("center", nullptr, "Spiral centre ``(x, y)`` in mm."),
    kernel_row<P, double, &SpiralParams::z>("z", nullptr, "Height of the whole path in mm."),
    kernel_row<P, double, &SpiralParams::start_radius>("start_radius", nullptr, "Radius of the first point in mm."),
    kernel_row<P, double, &SpiralParams::end_radius>("end_radius", nullptr,
                                             "Radius at the end of the spiral and of the closing lap in mm."),
    kernel_row<P, double, &SpiralParams::revolutions>("revolutions", nullptr, "Turns of the spiral part (fractions allowed)."),
    direction_row<P>(),
    angular_step_row<P>(),
    kernel_row<P, double, &SpiralParams::start_angle>("start_angle", "0.0", "Polar angle of the first point in radians from +X."),
};

constexpr const char* k_generate_summary =
    "Run a flat Archimedean spiral at height ``z`` around ``center`` from\n"
    "``start_radius`` to ``end_radius`` over ``revolutions`` turns, then one lap\n"
    "at ``end_radius``, on the part's default face; the disc of ``end_radius``\n"
    "is cut into its cleared area.  Returns an AssemblyResult.";

}  // namespace

void fill_spiral(bind::Module& m) {
    TableGenerator<k_fields, core::generate_spiral>::add(
        m, "generate_spiral", k_generate_summary, "kelvane.ops.assembly.spiral.SpiralSpec",
        "Parameters for the ``spiral`` assembler.", SpecSlot::Spiral);
}

}  // namespace kelvane::python::ops::assembly
