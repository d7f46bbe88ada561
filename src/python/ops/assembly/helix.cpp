// kelvane.ops.assembly.helix: generate_helix and HelixSpec.
#include "ops/assembly/helix.hpp"
#include "python/fill.hpp"
#include "python/ops/assembly/assembly.hpp"
#include "python/ops/assembly/specs.hpp"

namespace kelvane::python::ops::assembly {
namespace {

// The spec as Python holds it: the direction kept as the text it was given.
struct PyHelixSpec {
    core::HelixSpec spec;
    std::string direction;
    bool operator==(const PyHelixSpec&) const = default;
};

// The helix parameters from arguments `first` ... `first + 6`: center, start_radius, z_start, z_end,
// pitch, direction, angular_step.  Exactly "CCW" is counter-clockwise.
PyHelixSpec helix_args(const bind::Call& a, int first) {
    PyHelixSpec s;
    s.spec.params.center = a.get<bind::Pair>(first);
    s.spec.params.start_radius = s.spec.params.end_radius = a.get<double>(first + 1);
    s.spec.params.z_start = a.get<double>(first + 2);
    s.spec.params.z_end = a.get<double>(first + 3);
    s.spec.params.pitch = a.get<double>(first + 4);
    s.direction = a.get<std::string>(first + 5, std::string("CW"));
    s.spec.params.angular_step = a.get<double>(first + 6, 0.1);
    s.spec.params.direction = s.direction == "CCW" ? core::HelixDirection::CCW : core::HelixDirection::CW;
    return s;
}

PyHelixSpec make_helix_spec(PyTypeObject*, const bind::Call& a) { return helix_args(a, 0); }

std::unique_ptr<core::Assembler> helix_into_core(PyObject* spec) {
    return core::make_assembler(bind::Shared<PyHelixSpec>(spec)->spec);
}

bind::Out generate_helix(const bind::Call& a) {
    auto part = a.get<part::PartMutArg>(0);
    const PyHelixSpec spec = helix_args(a, 1);
    const ::kelvane::ops::State state = a.get<StateOrNoneArg>(8, ::kelvane::ops::State{});
    return run_generator(part, state, [&](core::FaceState& face, core::Tracelet& tracelet, const ::kelvane::ops::State& s) {
        return core::generate_helix(face, tracelet, spec.spec, s);
    });
}

std::tuple<double, double> spec_center(const PyHelixSpec& s) { return {s.spec.params.center.x, s.spec.params.center.y}; }
double spec_start_radius(const PyHelixSpec& s) { return s.spec.params.start_radius; }
double spec_z_start(const PyHelixSpec& s) { return s.spec.params.z_start; }
double spec_z_end(const PyHelixSpec& s) { return s.spec.params.z_end; }
double spec_pitch(const PyHelixSpec& s) { return s.spec.params.pitch; }
double spec_angular_step(const PyHelixSpec& s) { return s.spec.params.angular_step; }

constexpr const char* k_spec_signature =
    "HelixSpec(center, start_radius, z_start, z_end, pitch, direction=\"CW\", angular_step=0.1)";
constexpr const char* k_spec_doc =
    "HelixSpec(center, start_radius, z_start, z_end, pitch, direction=\"CW\", angular_step=0.1)\n--\n\n"
    "Parameters for the ``helix`` assembler.";
constexpr const char* k_generate_doc =
    "generate_helix(part, center, start_radius, z_start, z_end, pitch, direction=\"CW\", angular_step=0.1, "
    "state=None)\n--\n\n"
    "Descend on a helix of constant radius around ``center`` from ``z_start`` to\n"
    "``z_end``, ``pitch`` mm per revolution, on the part's default face; the\n"
    "disc of the path radius is cut into its cleared area.  Returns an\n"
    "AssemblyResult.";

}  // namespace

void fill_helix(bind::Module& m) {
    m.def<generate_helix>(k_generate_doc);
    bind::Class<PyHelixSpec> c("kelvane.ops.assembly.helix.HelixSpec", k_spec_doc, k_spec_options);
    c.init<make_helix_spec>(k_spec_signature)
        .readonly<spec_center>("center", "Helix axis ``(x, y)`` in mm.")
        .readonly<spec_start_radius>("start_radius", "Radius of the tool-centre path in mm.")
        .readonly<spec_z_start>("z_start", "Height of the first point in mm.")
        .readonly<spec_z_end>("z_end", "Height of the last point in mm.")
        .readonly<spec_pitch>("pitch", "Drop in Z per full revolution in mm.")
        .readonly<&PyHelixSpec::direction>("direction",
                                           "Turning sense as given: \"CCW\" (exactly) is counter-clockwise, any other\n"
                                           "text (\"CW\") clockwise.")
        .readonly<spec_angular_step>("angular_step", "Angle between consecutive points in radians.");
    finish_spec(c, m, "HelixSpec");
    register_spec_slot(SpecSlot::Helix, bind::type_of<PyHelixSpec>(), helix_into_core);
}

}  // namespace kelvane::python::ops::assembly
