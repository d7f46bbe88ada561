// kelvane.ops.assembly.helix: generate_helix and HelixSpec.
#include "ops/assembly/helix.hpp"
#include "python/bind/fields.hpp"
#include "python/ops/assembly/entry.hpp"
#include "python/ops/assembly/specs.hpp"

namespace kelvane::python::ops::assembly {
namespace {

using HelixParams = ::kelvane::geo::algo::helix::HelixParams;

// The spec as Python holds it: the direction kept as the text it was given.
struct PyHelixSpec {
    core::HelixSpec spec;
    std::string direction = "CW";
    bool operator==(const PyHelixSpec&) const = default;
};

template <class Conv, class M>
constexpr auto param(std::string_view name, M HelixParams::*member) {
    return bind::field<Conv>(name, &PyHelixSpec::spec, &core::HelixSpec::params, member);
}

// The fields of HelixSpec and of generate_helix, by name.  The radius holds along the whole
// descent; exactly "CCW" is counter-clockwise.
PyHelixSpec helix_args(const bind::Call& a) {
    PyHelixSpec s = bind::read_record<PyHelixSpec>(
        a, param<bind::PyPoint2D>("center", &HelixParams::center), param<double>("start_radius", &HelixParams::start_radius),
        param<double>("z_start", &HelixParams::z_start), param<double>("z_end", &HelixParams::z_end),
        param<double>("pitch", &HelixParams::pitch), bind::field<std::string>("direction", &PyHelixSpec::direction),
        param<double>("angular_step", &HelixParams::angular_step));
    s.spec.params.end_radius = s.spec.params.start_radius;
    s.spec.params.direction = direction_of(s.direction);
    return s;
}

PyHelixSpec make_helix_spec(PyTypeObject*, const bind::Call& a) { return helix_args(a); }

std::unique_ptr<core::Assembler> helix_into_core(PyObject* spec) {
    return core::make_assembler(bind::Shared<PyHelixSpec>(spec)->spec);
}

bind::Out generate_helix(const bind::Call& a) {
    auto part = a.get<part::PartMutArg>("part");
    const PyHelixSpec spec = helix_args(a);
    const ::kelvane::ops::State state = a.get<StateOrNoneArg>("state", ::kelvane::ops::State{});
    return run_generator(part, state, [&](core::FaceState& face, core::Tracelet& tracelet, const ::kelvane::ops::State& s) {
        return core::generate_helix(face, tracelet, spec.spec, s);
    });
}

constexpr const char* k_spec_doc =
    "HelixSpec(center, start_radius, z_start, z_end, pitch, direction=\"CW\", angular_step=0.1)\n--\n\n"
    "Parameters for the ``helix`` assembler.";
constexpr const char* k_generate_doc =
    "generate_helix(part, center, start_radius, z_start, z_end, pitch, direction=\"CW\", angular_step=0.1, "
    "state=None)\n--\n\n"
    "Descend on a helix of constant radius around ``center`` from ``z_start`` to\n"
    "``z_end``, ``pitch`` mm per revolution, on the part's default face; the\n"
    "disc of the path radius is cut into its cleared area.  Returns an\n"
    "AssemblyResult."
    "\n\n:param part: The Part whose default face the moves are built for (held for writing).\n"
    ":param center: Helix axis ``(x, y)`` in mm.\n"
    ":param start_radius: Radius of the tool-centre path in mm.\n"
    ":param z_start: Height of the first point in mm.\n"
    ":param z_end: Height of the last point in mm.\n"
    ":param pitch: Drop in Z per full revolution in mm.\n"
    ":param direction: Turning sense as given: \"CCW\" (exactly) is counter-clockwise, any other text (\"CW\") clockwise.\n"
    ":param angular_step: Angle between consecutive points in radians.\n"
    ":param state: Optional State of the emitted moves (None: a default State).";

}  // namespace

void fill_helix(bind::Module& m) {
    m.def<generate_helix>(k_generate_doc);
    bind::Class<PyHelixSpec> c("kelvane.ops.assembly.helix.HelixSpec", k_spec_doc, k_spec_options);
    constexpr auto spec = &PyHelixSpec::spec;
    constexpr auto params = &core::HelixSpec::params;
    c.init<make_helix_spec>(k_spec_doc)
        .readonly<spec, params, &HelixParams::center>("center", "Helix axis ``(x, y)`` in mm.")
        .readonly<spec, params, &HelixParams::start_radius>("start_radius", "Radius of the tool-centre path in mm.")
        .readonly<spec, params, &HelixParams::z_start>("z_start", "Height of the first point in mm.")
        .readonly<spec, params, &HelixParams::z_end>("z_end", "Height of the last point in mm.")
        .readonly<spec, params, &HelixParams::pitch>("pitch", "Drop in Z per full revolution in mm.")
        .readonly<&PyHelixSpec::direction>("direction",
                                           "Turning sense as given: \"CCW\" (exactly) is counter-clockwise, any other\n"
                                           "text (\"CW\") clockwise.")
        .readonly<spec, params, &HelixParams::angular_step>("angular_step",
                                                           "Angle between consecutive points in radians.");
    finish_spec(c, m, "HelixSpec");
    register_spec_slot(SpecSlot::Helix, bind::type_of<PyHelixSpec>(), helix_into_core);
}

}  // namespace kelvane::python::ops::assembly
