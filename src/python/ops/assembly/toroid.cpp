// kelvane.ops.assembly.toroid: generate_toroid, generate_toroidal_clear, ToroidSpec and
// ToroidalClearSpec.
#include "ops/assembly/toroid.hpp"
#include "python/fill.hpp"
#include "python/ops/assembly/entry.hpp"
#include "python/ops/assembly/specs.hpp"

namespace kelvane::python::ops::assembly {
namespace {

// The specs as Python holds them: the direction kept as the text it was given.
struct PyToroidSpec {
    core::ToroidSpec spec;
    std::string direction;
    bool operator==(const PyToroidSpec&) const = default;
};

struct PyToroidalClearSpec {
    core::ToroidalClearSpec spec;
    std::string direction;
    bool operator==(const PyToroidalClearSpec&) const = default;
};

// carrier, tool_radius, step_over, target_z, direction, angular_step from argument `first` on.
PyToroidSpec toroid_args(const bind::Call& a, int first) {
    PyToroidSpec s;
    s.spec.carrier = a.get<bind::Seq<bind::PyPoint2D>>(first);
    s.spec.tool_radius = a.get<double>(first + 1);
    s.spec.step_over = a.get<double>(first + 2);
    s.spec.target_z = a.get<double>(first + 3);
    s.direction = a.get<std::string>(first + 4, std::string("CW"));
    s.spec.angular_step = a.get<double>(first + 5, 0.1);
    s.spec.direction = direction_of(s.direction);
    return s;
}

// carrier, start, target_z, tool_radius, step_over, max_ramp_angle_deg, direction, angular_step from
// argument `first` on.
PyToroidalClearSpec toroidal_clear_args(const bind::Call& a, int first) {
    PyToroidalClearSpec s;
    s.spec.carrier = a.get<bind::Seq<bind::PyPoint2D>>(first);
    const auto start = a.get<bind::Tuple<3>>(first + 1);
    s.spec.start = {start[0], start[1], start[2]};
    s.spec.target_z = a.get<double>(first + 2);
    s.spec.tool_radius = a.get<double>(first + 3);
    s.spec.step_over = a.get<double>(first + 4);
    s.spec.max_ramp_angle_deg = a.get<double>(first + 5, 5.0);
    s.direction = a.get<std::string>(first + 6, std::string("CW"));
    s.spec.angular_step = a.get<double>(first + 7, 0.1);
    s.spec.direction = direction_of(s.direction);
    return s;
}

PyToroidSpec make_toroid_spec(PyTypeObject*, const bind::Call& a) { return toroid_args(a, 0); }
PyToroidalClearSpec make_toroidal_clear_spec(PyTypeObject*, const bind::Call& a) { return toroidal_clear_args(a, 0); }

std::unique_ptr<core::Assembler> toroid_into_core(PyObject* spec) {
    return core::make_assembler(bind::Shared<PyToroidSpec>(spec)->spec);
}
std::unique_ptr<core::Assembler> toroidal_clear_into_core(PyObject* spec) {
    return core::make_assembler(bind::Shared<PyToroidalClearSpec>(spec)->spec);
}

bind::Out generate_toroid(const bind::Call& a) {
    auto part = a.get<part::PartMutArg>(0);
    const PyToroidSpec spec = toroid_args(a, 1);
    const ::kelvane::ops::State state = a.get<StateOrNoneArg>(7, ::kelvane::ops::State{});
    return run_generator(part, state, [&](core::FaceState& face, core::Tracelet& tracelet, const ::kelvane::ops::State& s) {
        return core::generate_toroid(face, tracelet, spec.spec, s);
    });
}

bind::Out generate_toroidal_clear(const bind::Call& a) {
    auto part = a.get<part::PartMutArg>(0);
    const PyToroidalClearSpec spec = toroidal_clear_args(a, 1);
    const ::kelvane::ops::State state = a.get<StateOrNoneArg>(9, ::kelvane::ops::State{});
    return run_generator(part, state, [&](core::FaceState& face, core::Tracelet& tracelet, const ::kelvane::ops::State& s) {
        return core::generate_toroidal_clear(face, tracelet, spec.spec, s);
    });
}

template <class S>
std::vector<::kelvane::geo::Point2> spec_carrier(const S& s) { return s.spec.carrier; }
template <class S>
double spec_tool_radius(const S& s) { return s.spec.tool_radius; }
template <class S>
double spec_step_over(const S& s) { return s.spec.step_over; }
template <class S>
double spec_target_z(const S& s) { return s.spec.target_z; }
template <class S>
double spec_angular_step(const S& s) { return s.spec.angular_step; }
::kelvane::geo::Point3 spec_start(const PyToroidalClearSpec& s) { return s.spec.start; }
double spec_max_ramp_angle_deg(const PyToroidalClearSpec& s) { return s.spec.max_ramp_angle_deg; }

constexpr const char* k_direction_doc =
    "Turning sense as given: \"CCW\" (exactly) or any other text (\"CW\"); kept with\n"
    "the spec, the loops always turn the same way.";
constexpr const char* k_angular_step_doc = "Angle step in radians; kept with the spec, the loops do not use it.";

constexpr const char* k_toroid_signature =
    "ToroidSpec(carrier, tool_radius, step_over, target_z, direction=\"CW\", angular_step=0.1)";
constexpr const char* k_toroid_doc =
    "ToroidSpec(carrier, tool_radius, step_over, target_z, direction=\"CW\", angular_step=0.1)\n--\n\n"
    "Parameters for the ``toroid`` (constant-Z trochoid along a carrier)\nassembler.";
constexpr const char* k_clear_signature =
    "ToroidalClearSpec(carrier, start, target_z, tool_radius, step_over, max_ramp_angle_deg=5.0, "
    "direction=\"CW\", angular_step=0.1)";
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
    "AssemblyResult.";
constexpr const char* k_clear_generate_doc =
    "generate_toroidal_clear(part, carrier, start, target_z, tool_radius, step_over, max_ramp_angle_deg=5.0, "
    "direction=\"CW\", angular_step=0.1, state=None)\n--\n\n"
    "Descend from the height of ``start`` to ``target_z`` in trochoidal passes\n"
    "along the ``carrier``, alternating direction and never steeper than\n"
    "``max_ramp_angle_deg``, then run one pass at ``target_z``, on the part's\n"
    "default face; the band the tool sweeps along the carrier is cut into its\n"
    "cleared area.  Returns an AssemblyResult.";

}  // namespace

void fill_toroid(bind::Module& m) {
    m.def<generate_toroid>(k_toroid_generate_doc);
    m.def<generate_toroidal_clear>(k_clear_generate_doc);

    bind::Class<PyToroidSpec> t("kelvane.ops.assembly.toroid.ToroidSpec", k_toroid_doc, k_spec_options);
    t.init<make_toroid_spec>(k_toroid_signature)
        .readonly<spec_carrier<PyToroidSpec>>("carrier", "``(x, y)`` carrier waypoints.")
        .readonly<spec_tool_radius<PyToroidSpec>>("tool_radius", "Tool radius in mm.")
        .readonly<spec_step_over<PyToroidSpec>>("step_over", "Advance along the carrier per loop in mm.")
        .readonly<spec_target_z<PyToroidSpec>>("target_z", "Height of the whole path in mm.")
        .readonly<&PyToroidSpec::direction>("direction", k_direction_doc)
        .readonly<spec_angular_step<PyToroidSpec>>("angular_step", k_angular_step_doc);
    finish_spec(t, m, "ToroidSpec");
    register_spec_slot(SpecSlot::Toroid, bind::type_of<PyToroidSpec>(), toroid_into_core);

    bind::Class<PyToroidalClearSpec> c("kelvane.ops.assembly.toroid.ToroidalClearSpec", k_clear_doc, k_spec_options);
    c.init<make_toroidal_clear_spec>(k_clear_signature)
        .readonly<spec_carrier<PyToroidalClearSpec>>("carrier", "``(x, y)`` carrier waypoints.")
        .readonly<spec_start>("start",
                              "Entry point ``(x, y, z)``: x, y should match the first carrier point; z is\n"
                              "the entry height in mm.")
        .readonly<spec_target_z<PyToroidalClearSpec>>("target_z", "Final height in mm.")
        .readonly<spec_tool_radius<PyToroidalClearSpec>>("tool_radius", "Tool radius in mm.")
        .readonly<spec_step_over<PyToroidalClearSpec>>("step_over", "Advance along the carrier per loop in mm.")
        .readonly<spec_max_ramp_angle_deg>("max_ramp_angle_deg", "Steepest descent of a ramped pass in degrees.")
        .readonly<&PyToroidalClearSpec::direction>("direction", k_direction_doc)
        .readonly<spec_angular_step<PyToroidalClearSpec>>("angular_step", k_angular_step_doc);
    finish_spec(c, m, "ToroidalClearSpec");
    register_spec_slot(SpecSlot::ToroidalClear, bind::type_of<PyToroidalClearSpec>(), toroidal_clear_into_core);
}

}  // namespace kelvane::python::ops::assembly
