// kelvane.ops.assembly.spiral: generate_spiral and SpiralSpec.
#include "ops/assembly/spiral.hpp"
#include "python/bind/fields.hpp"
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

template <class Conv, class M>
constexpr auto param(std::string_view name, M SpiralParams::*member) {
    return bind::field<Conv>(name, &PySpiralSpec::spec, &core::SpiralSpec::params, member);
}

// The fields of SpiralSpec and of generate_spiral, by name.
PySpiralSpec spiral_args(const bind::Call& a) {
    PySpiralSpec s = bind::read_record<PySpiralSpec>(
        a, param<bind::PyPoint2D>("center", &SpiralParams::center), param<double>("z", &SpiralParams::z),
        param<double>("start_radius", &SpiralParams::start_radius), param<double>("end_radius", &SpiralParams::end_radius),
        param<double>("revolutions", &SpiralParams::revolutions),
        bind::field<std::string>("direction", &PySpiralSpec::direction),
        param<double>("angular_step", &SpiralParams::angular_step), param<double>("start_angle", &SpiralParams::start_angle));
    s.spec.params.direction = direction_of(s.direction);
    return s;
}

PySpiralSpec make_spiral_spec(PyTypeObject*, const bind::Call& a) { return spiral_args(a); }

std::unique_ptr<core::Assembler> spiral_into_core(PyObject* spec) {
    return core::make_assembler(bind::Shared<PySpiralSpec>(spec)->spec);
}

bind::Out generate_spiral(const bind::Call& a) {
    auto part = a.get<part::PartMutArg>("part");
    const PySpiralSpec spec = spiral_args(a);
    const ::kelvane::ops::State state = a.get<StateOrNoneArg>("state", ::kelvane::ops::State{});
    return run_generator(part, state, [&](core::FaceState& face, core::Tracelet& tracelet, const ::kelvane::ops::State& s) {
        return core::generate_spiral(face, tracelet, spec.spec, s);
    });
}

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
    "is cut into its cleared area.  Returns an AssemblyResult."
    "\n\n:param part: The Part whose default face the moves are built for (held for writing).\n"
    ":param center: Spiral centre ``(x, y)`` in mm.\n"
    ":param z: Height of the whole path in mm.\n"
    ":param start_radius: Radius of the first point in mm.\n"
    ":param end_radius: Radius at the end of the spiral and of the closing lap in mm.\n"
    ":param revolutions: Turns of the spiral part (fractions allowed).\n"
    ":param direction: Turning sense as given: \"CCW\" (exactly) is counter-clockwise, any other text (\"CW\") clockwise.\n"
    ":param angular_step: Angle between consecutive points in radians.\n"
    ":param start_angle: Polar angle of the first point in radians from +X.\n"
    ":param state: Optional State of the emitted moves (None: a default State).";

}  // namespace

void fill_spiral(bind::Module& m) {
    m.def<generate_spiral>(k_generate_doc);
    bind::Class<PySpiralSpec> c("kelvane.ops.assembly.spiral.SpiralSpec", k_spec_doc, k_spec_options);
    constexpr auto spec = &PySpiralSpec::spec;
    constexpr auto params = &core::SpiralSpec::params;
    c.init<make_spiral_spec>(k_spec_doc)
        .readonly<spec, params, &SpiralParams::center>("center", "Spiral centre ``(x, y)`` in mm.")
        .readonly<spec, params, &SpiralParams::z>("z", "Height of the whole path in mm.")
        .readonly<spec, params, &SpiralParams::start_radius>("start_radius", "Radius of the first point in mm.")
        .readonly<spec, params, &SpiralParams::end_radius>("end_radius",
                                                          "Radius at the end of the spiral and of the closing lap in mm.")
        .readonly<spec, params, &SpiralParams::revolutions>("revolutions", "Turns of the spiral part (fractions allowed).")
        .readonly<&PySpiralSpec::direction>("direction",
                                            "Turning sense as given: \"CCW\" (exactly) is counter-clockwise, any other\n"
                                            "text (\"CW\") clockwise.")
        .readonly<spec, params, &SpiralParams::angular_step>("angular_step", "Angle between consecutive points in radians.")
        .readonly<spec, params, &SpiralParams::start_angle>("start_angle", "Polar angle of the first point in radians from +X.");
    finish_spec(c, m, "SpiralSpec");
    register_spec_slot(SpecSlot::Spiral, bind::type_of<PySpiralSpec>(), spiral_into_core);
}

}  // namespace kelvane::python::ops::assembly
