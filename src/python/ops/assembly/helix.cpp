// kelvane.ops.assembly.helix: generate_helix and HelixSpec.
#include "ops/assembly/helix.hpp"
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

template <class Conv, auto M>
constexpr bind::Row<PyHelixSpec> param(const char* name, const char* dflt, const char* doc) {
    return bind::row<Conv, &PyHelixSpec::spec, &core::HelixSpec::params, M>(name, dflt, doc);
}

// The fields of HelixSpec and of generate_helix.
constexpr bind::Row<PyHelixSpec> k_fields[] = {
    param<bind::PyPoint2D, &HelixParams::center>("center", nullptr, "Helix axis ``(x, y)`` in mm."),
    param<double, &HelixParams::start_radius>("start_radius", nullptr, "Radius of the tool-centre path in mm."),
    param<double, &HelixParams::z_start>("z_start", nullptr, "Height of the first point in mm."),
    param<double, &HelixParams::z_end>("z_end", nullptr, "Height of the last point in mm."),
    param<double, &HelixParams::pitch>("pitch", nullptr, "Drop in Z per full revolution in mm."),
    bind::row<std::string, &PyHelixSpec::direction>("direction", "\"CW\"", k_direction_doc),
    param<double, &HelixParams::angular_step>("angular_step", "0.1", "Angle between consecutive points in radians."),
};

// The radius holds along the whole descent; exactly "CCW" is counter-clockwise.
PyHelixSpec helix_args(const bind::Call& a) {
    PyHelixSpec s = bind::read_record(a, k_fields);
    s.spec.params.end_radius = s.spec.params.start_radius;
    s.spec.params.direction = direction_of(s.direction);
    return s;
}

constexpr const char* k_generate_summary =
    "Descend on a helix of constant radius around ``center`` from ``z_start`` to\n"
    "``z_end``, ``pitch`` mm per revolution, on the part's default face; the\n"
    "disc of the path radius is cut into its cleared area.  Returns an\n"
    "AssemblyResult.";

}  // namespace

void fill_helix(bind::Module& m) {
    EntryGenerator<PyHelixSpec, helix_args, helix_args, core::generate_helix>::add(
        m, k_fields, "generate_helix", k_generate_summary, "kelvane.ops.assembly.helix.HelixSpec",
        "Parameters for the ``helix`` assembler.", SpecSlot::Helix);
}

}  // namespace kelvane::python::ops::assembly
