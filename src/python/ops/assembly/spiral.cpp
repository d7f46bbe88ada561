// kelvane.ops.assembly.spiral: generate_spiral and SpiralSpec.
#include "ops/assembly/spiral.hpp"
#include "python/ops/assembly/entry.hpp"
#include "python/ops/assembly/specs.hpp"

namespace kelvane::python::ops::assembly {
namespace {

using SpiralParams = ::kelvane::geo::algo::spiral::SpiralParams;

// The spec as Python holds it: the direction kept as the text it was given.
struct PySpiralSpec {
    core::SpiralSpec spec;
    std::string direction = "CW";
    bool operator==(const PySpiralSpec&) const = default;
};

template <class Conv, auto M>
constexpr bind::Row<PySpiralSpec> param(const char* name, const char* dflt, const char* doc) {
    return bind::row<Conv, &PySpiralSpec::spec, &core::SpiralSpec::params, M>(name, dflt, doc);
}

// The fields of SpiralSpec and of generate_spiral.
constexpr bind::Row<PySpiralSpec> k_fields[] = {
    param<bind::PyPoint2D, &SpiralParams::center>("center", nullptr, "Spiral centre ``(x, y)`` in mm."),
    param<double, &SpiralParams::z>("z", nullptr, "Height of the whole path in mm."),
    param<double, &SpiralParams::start_radius>("start_radius", nullptr, "Radius of the first point in mm."),
    param<double, &SpiralParams::end_radius>("end_radius", nullptr,
                                             "Radius at the end of the spiral and of the closing lap in mm."),
    param<double, &SpiralParams::revolutions>("revolutions", nullptr, "Turns of the spiral part (fractions allowed)."),
    bind::row<std::string, &PySpiralSpec::direction>("direction", "\"CW\"", k_direction_doc),
    param<double, &SpiralParams::angular_step>("angular_step", "0.1", "Angle between consecutive points in radians."),
    param<double, &SpiralParams::start_angle>("start_angle", "0.0", "Polar angle of the first point in radians from +X."),
};

PySpiralSpec spiral_args(const bind::Call& a) {
    PySpiralSpec s = bind::read_record(a, k_fields);
    s.spec.params.direction = direction_of(s.direction);
    return s;
}

constexpr const char* k_generate_summary =
    "Run a flat Archimedean spiral at height ``z`` around ``center`` from\n"
    "``start_radius`` to ``end_radius`` over ``revolutions`` turns, then one lap\n"
    "at ``end_radius``, on the part's default face; the disc of ``end_radius``\n"
    "is cut into its cleared area.  Returns an AssemblyResult.";

}  // namespace

void fill_spiral(bind::Module& m) {
    EntryGenerator<PySpiralSpec, spiral_args, spiral_args, core::generate_spiral>::add(
        m, k_fields, "generate_spiral", k_generate_summary, "kelvane.ops.assembly.spiral.SpiralSpec",
        "Parameters for the ``spiral`` assembler.", SpecSlot::Spiral);
}

}  // namespace kelvane::python::ops::assembly
