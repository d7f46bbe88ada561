// kelvane.ops.assembly.toroid: generate_toroid, generate_toroidal_clear, ToroidSpec and
// ToroidalClearSpec.
#include "ops/assembly/toroid.hpp"
#include "python/bind/fields.hpp"
#include "python/ops/assembly/entry.hpp"
#include "python/ops/assembly/specs.hpp"

namespace kelvane::python::ops::assembly {
namespace {

// The specs as Python holds them: the direction kept as the text it was given.
struct PyToroidSpec {
    core::ToroidSpec spec;
    std::string direction = "CW";
    bool operator==(const PyToroidSpec&) const = default;
};

struct PyToroidalClearSpec {
    core::ToroidalClearSpec spec;
    std::string direction = "CW";
    bool operator==(const PyToroidalClearSpec&) const = default;
};

template <class Conv, class Py, class M, class S>
constexpr auto spec_field(std::string_view name, M S::*member) {
    return bind::field<Conv>(name, &Py::spec, member);
}

// The fields of ToroidSpec and of generate_toroid, by name.
PyToroidSpec toroid_args(const bind::Call& a) {
    using S = core::ToroidSpec;
    using P = PyToroidSpec;
    P s = bind::read_record<P>(a, spec_field<bind::Seq<bind::PyPoint2D>, P>("carrier", &S::carrier),
                               spec_field<double, P>("tool_radius", &S::tool_radius),
                               spec_field<double, P>("step_over", &S::step_over),
                               spec_field<double, P>("target_z", &S::target_z),
                               bind::field<std::string>("direction", &P::direction),
                               spec_field<double, P>("angular_step", &S::angular_step));
    s.spec.direction = direction_of(s.direction);
    return s;
}

// The fields of ToroidalClearSpec and of generate_toroidal_clear, by name; start is a tuple
// of three numbers.
PyToroidalClearSpec toroidal_clear_args(const bind::Call& a) {
    using S = core::ToroidalClearSpec;
    using P = PyToroidalClearSpec;
    const auto start = [](const bind::Call& call, P& s) {
        const auto t = call.get<bind::PointArray3>(call.index_of("start"));
        s.spec.start = {t[0], t[1], t[2]};
    };
    P s = bind::read_record<P>(a, spec_field<bind::Seq<bind::PyPoint2D>, P>("carrier", &S::carrier),
                               bind::custom_field<P>("start", start), spec_field<double, P>("target_z", &S::target_z),
                               spec_field<double, P>("tool_radius", &S::tool_radius),
                               spec_field<double, P>("step_over", &S::step_over),
                               spec_field<double, P>("max_ramp_angle_deg", &S::max_ramp_angle_deg),
                               bind::field<std::string>("direction", &P::direction),
                               spec_field<double, P>("angular_step", &S::angular_step));
    s.spec.direction = direction_of(s.direction);
    return s;
}

PyToroidSpec make_toroid_spec(PyTypeObject*, const bind::Call& a) { return toroid_args(a); }
PyToroidalClearSpec make_toroidal_clear_spec(PyTypeObject*, const bind::Call& a) { return toroidal_clear_args(a); }

std::unique_ptr<core::Assembler> toroid_into_core(PyObject* spec) {
    return core::make_assembler(bind::Shared<PyToroidSpec>(spec)->spec);
}
std::unique_ptr<core::Assembler> toroidal_clear_into_core(PyObject* spec) {
    return core::make_assembler(bind::Shared<PyToroidalClearSpec>(spec)->spec);
}

bind::Out generate_toroid(const bind::Call& a) {
    auto part = a.get<part::PartMutArg>("part");
    const PyToroidSpec spec = toroid_args(a);
    const ::kelvane::ops::State state = a.get<StateOrNoneArg>("state", ::kelvane::ops::State{});
    return run_generator(part, state, [&](core::FaceState& face, core::Tracelet& tracelet, const ::kelvane::ops::State& s) {
        return core::generate_toroid(face, tracelet, spec.spec, s);
    });
}

bind::Out generate_toroidal_clear(const bind::Call& a) {
    auto part = a.get<part::PartMutArg>("part");
    const PyToroidalClearSpec spec = toroidal_clear_args(a);
    const ::kelvane::ops::State state = a.get<StateOrNoneArg>("state", ::kelvane::ops::State{});
    return run_generator(part, state, [&](core::FaceState& face, core::Tracelet& tracelet, const ::kelvane::ops::State& s) {
        return core::generate_toroidal_clear(face, tracelet, spec.spec, s);
    });
}

constexpr const char* k_direction_doc =
    "Turning sense as given: \"CCW\" (exactly) or any other text (\"CW\"); kept with\n"
    "the spec, the loops always turn the same way.";
constexpr const char* k_angular_step_doc = "Angle step in radians; kept with the spec, the loops do not use it.";

constexpr const char* k_toroid_doc =
    "ToroidSpec(carrier, tool_radius, step_over, target_z, direction=\"CW\", angular_step=0.1)\n--\n\n"
    "Parameters for the ``toroid`` (constant-Z trochoid along a carrier)\nassembler.";
constexpr const char* k_clear_doc =
    "ToroidalClearSpec(carrier, start, target_z, tool_radius, step_over, max_ramp_angle_deg=5.0, "
    "direction=\"CW\", angular_step=0.1)\n--\n\n"
    "Parameters for the ``toroidal_clear`` (ramped Z-descending trochoid)\nassembler.";
constexpr const char* k_toroid_generate_doc =
    "generate_toroid(part, carrier, tool_radius, step_over, target_z, direction=\"CW\", angular_step=0.1, "
    "state=None)\n--\n\n"
    "Run trochoidal loops at ``target_z`` along the ``carrier`` polyline,\n"
    "advancing ``step_over`` per loop, on the part's default face; the band the\n"
    "tool sweeps along the carrier is cut into its cleared area.  Returns an\n"
    "AssemblyResult."
    "\n\n:param part: The Part whose default face the moves are built for (held for writing).\n"
    ":param carrier: ``(x, y)`` carrier waypoints.\n"
    ":param tool_radius: Tool radius in mm.\n"
    ":param step_over: Advance along the carrier per loop in mm.\n"
    ":param target_z: Height of the whole path in mm.\n"
    ":param direction: Turning sense as given: \"CCW\" (exactly) or any other text (\"CW\"); kept with the spec, the loops always turn the same way.\n"
    ":param angular_step: Angle step in radians; kept with the spec, the loops do not use it.\n"
    ":param state: Optional State of the emitted moves (None: a default State).";
constexpr const char* k_clear_generate_doc =
    "generate_toroidal_clear(part, carrier, start, target_z, tool_radius, step_over, max_ramp_angle_deg=5.0, "
    "direction=\"CW\", angular_step=0.1, state=None)\n--\n\n"
    "Descend from the height of ``start`` to ``target_z`` in trochoidal passes\n"
    "along the ``carrier``, alternating direction and never steeper than\n"
    "``max_ramp_angle_deg``, then run one pass at ``target_z``, on the part's\n"
    "default face; the band the tool sweeps along the carrier is cut into its\n"
    "cleared area.  Returns an AssemblyResult."
    "\n\n:param part: The Part whose default face the moves are built for (held for writing).\n"
    ":param carrier: ``(x, y)`` carrier waypoints.\n"
    ":param start: Entry point ``(x, y, z)``: x, y should match the first carrier point; z is the entry height in mm.\n"
    ":param target_z: Final height in mm.\n"
    ":param tool_radius: Tool radius in mm.\n"
    ":param step_over: Advance along the carrier per loop in mm.\n"
    ":param max_ramp_angle_deg: Steepest descent of a ramped pass in degrees.\n"
    ":param direction: Turning sense as given: \"CCW\" (exactly) or any other text (\"CW\"); kept with the spec, the loops always turn the same way.\n"
    ":param angular_step: Angle step in radians; kept with the spec, the loops do not use it.\n"
    ":param state: Optional State of the emitted moves (None: a default State).";

}  // namespace

void fill_toroid(bind::Module& m) {
    m.def<generate_toroid>(k_toroid_generate_doc);
    m.def<generate_toroidal_clear>(k_clear_generate_doc);

    bind::Class<PyToroidSpec> t("kelvane.ops.assembly.toroid.ToroidSpec", k_toroid_doc, k_spec_options);
    t.init<make_toroid_spec>(k_toroid_doc)
        .readonly<&PyToroidSpec::spec, &core::ToroidSpec::carrier>("carrier", "``(x, y)`` carrier waypoints.")
        .readonly<&PyToroidSpec::spec, &core::ToroidSpec::tool_radius>("tool_radius", "Tool radius in mm.")
        .readonly<&PyToroidSpec::spec, &core::ToroidSpec::step_over>("step_over", "Advance along the carrier per loop in mm.")
        .readonly<&PyToroidSpec::spec, &core::ToroidSpec::target_z>("target_z", "Height of the whole path in mm.")
        .readonly<&PyToroidSpec::direction>("direction", k_direction_doc)
        .readonly<&PyToroidSpec::spec, &core::ToroidSpec::angular_step>("angular_step", k_angular_step_doc);
    finish_spec(t, m, "ToroidSpec");
    register_spec_slot(SpecSlot::Toroid, bind::type_of<PyToroidSpec>(), toroid_into_core);

    bind::Class<PyToroidalClearSpec> c("kelvane.ops.assembly.toroid.ToroidalClearSpec", k_clear_doc, k_spec_options);
    c.init<make_toroidal_clear_spec>(k_clear_doc)
        .readonly<&PyToroidalClearSpec::spec, &core::ToroidalClearSpec::carrier>("carrier", "``(x, y)`` carrier waypoints.")
        .readonly<&PyToroidalClearSpec::spec, &core::ToroidalClearSpec::start>("start",
                              "Entry point ``(x, y, z)``: x, y should match the first carrier point; z is\n"
                              "the entry height in mm.")
        .readonly<&PyToroidalClearSpec::spec, &core::ToroidalClearSpec::target_z>("target_z", "Final height in mm.")
        .readonly<&PyToroidalClearSpec::spec, &core::ToroidalClearSpec::tool_radius>("tool_radius", "Tool radius in mm.")
        .readonly<&PyToroidalClearSpec::spec, &core::ToroidalClearSpec::step_over>("step_over", "Advance along the carrier per loop in mm.")
        .readonly<&PyToroidalClearSpec::spec, &core::ToroidalClearSpec::max_ramp_angle_deg>("max_ramp_angle_deg", "Steepest descent of a ramped pass in degrees.")
        .readonly<&PyToroidalClearSpec::direction>("direction", k_direction_doc)
        .readonly<&PyToroidalClearSpec::spec, &core::ToroidalClearSpec::angular_step>("angular_step", k_angular_step_doc);
    finish_spec(c, m, "ToroidalClearSpec");
    register_spec_slot(SpecSlot::ToroidalClear, bind::type_of<PyToroidalClearSpec>(), toroidal_clear_into_core);
}

}  // namespace kelvane::python::ops::assembly
