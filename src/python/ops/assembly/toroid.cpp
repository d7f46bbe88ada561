// kelvane.ops.assembly.toroid: generate_toroid, generate_toroidal_clear, ToroidSpec and
// ToroidalClearSpec.
#include "ops/assembly/toroid.hpp"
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

constexpr const char* k_kept_direction_doc =
    "Turning sense as given: \"CCW\" (exactly) or any other text (\"CW\"); kept with\n"
    "the spec, the loops always turn the same way.";
constexpr const char* k_angular_step_doc = "Angle step in radians; kept with the spec, the loops do not use it.";
constexpr const char* k_carrier_doc = "``(x, y)`` carrier waypoints.";
constexpr const char* k_step_over_doc = "Advance along the carrier per loop in mm.";

// The fields of ToroidSpec and of generate_toroid.
using TS = core::ToroidSpec;
constexpr bind::Row<PyToroidSpec> k_toroid_fields[] = {
    bind::row<bind::Seq<bind::PyPoint2D>, &PyToroidSpec::spec, &TS::carrier>("carrier", nullptr, k_carrier_doc),
    bind::row<double, &PyToroidSpec::spec, &TS::tool_radius>("tool_radius", nullptr, "Tool radius in mm."),
    bind::row<double, &PyToroidSpec::spec, &TS::step_over>("step_over", nullptr, k_step_over_doc),
    bind::row<double, &PyToroidSpec::spec, &TS::target_z>("target_z", nullptr, "Height of the whole path in mm."),
    bind::row<std::string, &PyToroidSpec::direction>("direction", "\"CW\"", k_kept_direction_doc),
    bind::row<double, &PyToroidSpec::spec, &TS::angular_step>("angular_step", "0.1", k_angular_step_doc),
};

// The entry point is a tuple of three numbers.
void read_start(const bind::Call& a, PyToroidalClearSpec& s, const bind::Row<PyToroidalClearSpec>& row) {
    const auto t = a.get<bind::PointArray3>(row.name);
    s.spec.start = {t[0], t[1], t[2]};
}

// The fields of ToroidalClearSpec and of generate_toroidal_clear.
using CS = core::ToroidalClearSpec;
constexpr bind::Row<PyToroidalClearSpec> k_clear_fields[] = {
    bind::row<bind::Seq<bind::PyPoint2D>, &PyToroidalClearSpec::spec, &CS::carrier>("carrier", nullptr, k_carrier_doc),
    bind::row<void, &PyToroidalClearSpec::spec, &CS::start>(
        "start", nullptr,
        "Entry point ``(x, y, z)``: x, y should match the first carrier point; z is\n"
        "the entry height in mm.")
        .read_by(read_start),
    bind::row<double, &PyToroidalClearSpec::spec, &CS::target_z>("target_z", nullptr, "Final height in mm."),
    bind::row<double, &PyToroidalClearSpec::spec, &CS::tool_radius>("tool_radius", nullptr, "Tool radius in mm."),
    bind::row<double, &PyToroidalClearSpec::spec, &CS::step_over>("step_over", nullptr, k_step_over_doc),
    bind::row<double, &PyToroidalClearSpec::spec, &CS::max_ramp_angle_deg>(
        "max_ramp_angle_deg", "5.0", "Steepest descent of a ramped pass in degrees."),
    bind::row<std::string, &PyToroidalClearSpec::direction>("direction", "\"CW\"", k_kept_direction_doc),
    bind::row<double, &PyToroidalClearSpec::spec, &CS::angular_step>("angular_step", "0.1", k_angular_step_doc),
};

PyToroidSpec toroid_args(const bind::Call& a) {
    PyToroidSpec s = bind::read_record(a, k_toroid_fields);
    s.spec.direction = direction_of(s.direction);
    return s;
}

PyToroidalClearSpec toroidal_clear_args(const bind::Call& a) {
    PyToroidalClearSpec s = bind::read_record(a, k_clear_fields);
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

}  // namespace

void fill_toroid(bind::Module& m) {
    m.def<generate_toroid>(generator_door("generate_toroid", k_toroid_fields)
                               .summary("Run trochoidal loops at ``target_z`` along the ``carrier`` polyline,\n"
                                        "advancing ``step_over`` per loop, on the part's default face; the band the\n"
                                        "tool sweeps along the carrier is cut into its cleared area.  Returns an\n"
                                        "AssemblyResult.")
                               .text());
    m.def<generate_toroidal_clear>(generator_door("generate_toroidal_clear", k_clear_fields)
                                       .summary("Descend from the height of ``start`` to ``target_z`` in trochoidal passes\n"
                                                "along the ``carrier``, alternating direction and never steeper than\n"
                                                "``max_ramp_angle_deg``, then run one pass at ``target_z``, on the part's\n"
                                                "default face; the band the tool sweeps along the carrier is cut into its\n"
                                                "cleared area.  Returns an AssemblyResult.")
                                       .text());

    constexpr const char* toroid = "kelvane.ops.assembly.toroid.ToroidSpec";
    spec_class<PyToroidSpec, make_toroid_spec>(
        toroid, k_toroid_fields,
        spec_door(toroid, k_toroid_fields)
            .summary("Parameters for the ``toroid`` (constant-Z trochoid along a carrier)\nassembler.")
            .text())
        .finish(m);
    register_spec_slot(SpecSlot::Toroid, bind::type_of<PyToroidSpec>(), toroid_into_core);

    constexpr const char* clear = "kelvane.ops.assembly.toroid.ToroidalClearSpec";
    spec_class<PyToroidalClearSpec, make_toroidal_clear_spec>(
        clear, k_clear_fields,
        spec_door(clear, k_clear_fields)
            .summary("Parameters for the ``toroidal_clear`` (ramped Z-descending trochoid)\nassembler.")
            .text())
        .finish(m);
    register_spec_slot(SpecSlot::ToroidalClear, bind::type_of<PyToroidalClearSpec>(), toroidal_clear_into_core);
}

}  // namespace kelvane::python::ops::assembly
