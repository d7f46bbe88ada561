// kelvane.ops.assembly.spiral: generate_spiral and SpiralSpec.
#include "ops/assembly/spiral.hpp"
#include "python/fill.hpp"
#include "python/ops/assembly/entry.hpp"
#include "python/ops/assembly/specs.hpp"

namespace kelvane::python::ops::assembly {
namespace {

// The spec as Python holds it: the direction kept as the text it was given.
struct PySpiralSpec {
    core::SpiralSpec spec;
    std::string direction;
    bool operator==(const PySpiralSpec&) const = default;
};

// The spiral parameters from arguments `first` ... `first + 7`: center, z, start_radius, end_radius,
// revolutions, direction, angular_step, start_angle.
PySpiralSpec spiral_args(const bind::Call& a, int first) {
    PySpiralSpec s;
    s.spec.params.center = a.get<bind::Pair>(first);
    s.spec.params.z = a.get<double>(first + 1);
    s.spec.params.start_radius = a.get<double>(first + 2);
    s.spec.params.end_radius = a.get<double>(first + 3);
    s.spec.params.revolutions = a.get<double>(first + 4);
    s.direction = a.get<std::string>(first + 5, std::string("CW"));
    s.spec.params.angular_step = a.get<double>(first + 6, 0.1);
    s.spec.params.start_angle = a.get<double>(first + 7, 0.0);
    s.spec.params.direction = direction_of(s.direction);
    return s;
}

PySpiralSpec make_spiral_spec(PyTypeObject*, const bind::Call& a) { return spiral_args(a, 0); }

std::unique_ptr<core::Assembler> spiral_into_core(PyObject* spec) {
    return core::make_assembler(bind::Shared<PySpiralSpec>(spec)->spec);
}

bind::Out generate_spiral(const bind::Call& a) {
    auto part = a.get<part::PartMutArg>(0);
    const PySpiralSpec spec = spiral_args(a, 1);
    const ::kelvane::ops::State state = a.get<StateOrNoneArg>(9, ::kelvane::ops::State{});
    return run_generator(part, state, [&](core::FaceState& face, core::Tracelet& tracelet, const ::kelvane::ops::State& s) {
        return core::generate_spiral(face, tracelet, spec.spec, s);
    });
}

std::tuple<double, double> spec_center(const PySpiralSpec& s) { return {s.spec.params.center.x, s.spec.params.center.y}; }
double spec_z(const PySpiralSpec& s) { return s.spec.params.z; }
double spec_start_radius(const PySpiralSpec& s) { return s.spec.params.start_radius; }
double spec_end_radius(const PySpiralSpec& s) { return s.spec.params.end_radius; }
double spec_revolutions(const PySpiralSpec& s) { return s.spec.params.revolutions; }
double spec_angular_step(const PySpiralSpec& s) { return s.spec.params.angular_step; }
double spec_start_angle(const PySpiralSpec& s) { return s.spec.params.start_angle; }

constexpr const char* k_spec_signature =
    "SpiralSpec(center, z, start_radius, end_radius, revolutions, direction=\"CW\", angular_step=0.1, "
    "start_angle=0.0)";
constexpr const char* k_spec_doc =
    "SpiralSpec(center, z, start_radius, end_radius, revolutions, direction=\"CW\", angular_step=0.1, "
    "start_angle=0.0)\n--\n\n"
    "Parameters for the ``spiral`` assembler.";
constexpr const char* k_generate_doc =
    "generate_spiral(part, center, z, start_radius, end_radius, revolutions, direction=\"CW\", "
    "angular_step=0.1, start_angle=0.0, state=None)\n--\n\n"
    "Run a flat Archimedean spiral at height ``z`` around ``center`` from\n"
    "``start_radius`` to ``end_radius`` over ``revolutions`` turns, then one lap\n"
    "at ``end_radius``, on the part's default face; the disc of ``end_radius``\n"
    "is cut into its cleared area.  Returns an AssemblyResult.";

}  // namespace

void fill_spiral(bind::Module& m) {
    m.def<generate_spiral>(k_generate_doc);
    bind::Class<PySpiralSpec> c("kelvane.ops.assembly.spiral.SpiralSpec", k_spec_doc, k_spec_options);
    c.init<make_spiral_spec>(k_spec_signature)
        .readonly<spec_center>("center", "Spiral centre ``(x, y)`` in mm.")
        .readonly<spec_z>("z", "Height of the whole path in mm.")
        .readonly<spec_start_radius>("start_radius", "Radius of the first point in mm.")
        .readonly<spec_end_radius>("end_radius", "Radius at the end of the spiral and of the closing lap in mm.")
        .readonly<spec_revolutions>("revolutions", "Turns of the spiral part (fractions allowed).")
        .readonly<&PySpiralSpec::direction>("direction",
                                            "Turning sense as given: \"CCW\" (exactly) is counter-clockwise, any other\n"
                                            "text (\"CW\") clockwise.")
        .readonly<spec_angular_step>("angular_step", "Angle between consecutive points in radians.")
        .readonly<spec_start_angle>("start_angle", "Polar angle of the first point in radians from +X.");
    finish_spec(c, m, "SpiralSpec");
    register_spec_slot(SpecSlot::Spiral, bind::type_of<PySpiralSpec>(), spiral_into_core);
}

}  // namespace kelvane::python::ops::assembly
