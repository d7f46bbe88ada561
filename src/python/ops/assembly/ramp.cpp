// kelvane.ops.assembly.ramp: generate_ramp and RampSpec.
#include <algorithm>
#include <cctype>

#include "ops/assembly/ramp.hpp"
#include "python/bind/fields.hpp"
#include "python/ops/assembly/entry.hpp"
#include "python/ops/assembly/specs.hpp"

namespace kelvane::python::ops::assembly {
namespace {

using RampParams = ::kelvane::geo::algo::ramp::RampParams;

// The spec as Python holds it: the style kept as the text it was given.
struct PyRampSpec {
    core::RampSpec spec;
    std::string style = "zigzag";
    bool operator==(const PyRampSpec&) const = default;
};

core::RampStyle style_of(const std::string& text) {
    return text == "linear" ? core::RampStyle::LINEAR : core::RampStyle::ZIG_ZAG;
}

template <class Conv, class M>
constexpr auto param(std::string_view name, M RampParams::*member) {
    return bind::field<Conv>(name, &PyRampSpec::spec, &core::RampSpec::params, member);
}

// The fields of RampSpec and of generate_ramp, by name.
PyRampSpec ramp_args(const bind::Call& a) {
    PyRampSpec s = bind::read_record<PyRampSpec>(
        a, param<bind::PyPoint2D>("start", &RampParams::start), param<bind::PyPoint2D>("end", &RampParams::end),
        param<double>("z_start", &RampParams::z_start), param<double>("z_end", &RampParams::z_end),
        param<double>("max_ramp_angle_deg", &RampParams::max_ramp_angle_deg),
        bind::field<std::string>("style", &PyRampSpec::style),
        param<double>("lateral_amplitude", &RampParams::lateral_amplitude));
    s.spec.params.style = style_of(s.style);
    return s;
}

PyRampSpec make_ramp_spec(PyTypeObject*, const bind::Call& a) { return ramp_args(a); }

std::unique_ptr<core::Assembler> ramp_into_core(PyObject* spec) {
    return core::make_assembler(bind::Shared<PyRampSpec>(spec)->spec);
}

bind::Out generate_ramp(const bind::Call& a) {
    auto part = a.get<part::PartMutArg>("part");
    PyRampSpec spec = ramp_args(a);
    // The function reads the style in any letter case.
    std::string lower = spec.style;
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    spec.spec.params.style = style_of(lower);
    const ::kelvane::ops::State state = a.get<StateOrNoneArg>("state", ::kelvane::ops::State{});
    return run_generator(part, state, [&](core::FaceState& face, core::Tracelet& tracelet, const ::kelvane::ops::State& s) {
        return core::generate_ramp(face, tracelet, spec.spec, s);
    });
}

constexpr const char* k_spec_doc =
    "RampSpec(start, end, z_start, z_end, max_ramp_angle_deg=45.0, style=\"zigzag\", lateral_amplitude=2.0)\n--\n\n"
    "Parameters for the ``ramp`` assembler.";
constexpr const char* k_generate_doc =
    "generate_ramp(part, start, end, z_start, z_end, max_ramp_angle_deg=45.0, style=\"zigzag\", "
    "lateral_amplitude=2.0, state=None)\n--\n\n"
    "Descend along the line from ``start`` to ``end``, from ``z_start`` to\n"
    "``z_end``, never steeper than ``max_ramp_angle_deg`` (the line is lengthened\n"
    "beyond both ends when needed), on the part's default face.  ``style``\n"
    "\"linear\" (any letter case) stays on the line; any other text weaves across\n"
    "it by ``lateral_amplitude``.  The band of half-width ``lateral_amplitude``\n"
    "along the segment is cut into the cleared area.  Returns an AssemblyResult."
    "\n\n:param part: The Part whose default face the moves are built for (held for writing).\n"
    ":param start: Where the ramp begins, ``(x, y)`` in mm.\n"
    ":param end: Where the ramp ends, ``(x, y)`` in mm.\n"
    ":param z_start: Entry height in mm.\n"
    ":param z_end: Target height in mm.\n"
    ":param max_ramp_angle_deg: Steepest allowed descent in degrees.\n"
    ":param style: ``\"linear\"`` (any letter case) stays on the line; any other text weaves across it.\n"
    "    The default is ``\"zigzag\"`` (``kelvane.geo.algo.ramp.generate_ramp_3d`` defaults to LINEAR).\n"
    ":param lateral_amplitude: Sideways amplitude of the zig-zag, and half-width of the band marked as cleared,\n"
    "    in mm; 2.0 by default (1.0 in ``generate_ramp_3d``).\n"
    ":param state: Optional State of the emitted moves (None: a default State).";

}  // namespace

void fill_ramp(bind::Module& m) {
    m.def<generate_ramp>(k_generate_doc);
    bind::Class<PyRampSpec> c("kelvane.ops.assembly.ramp.RampSpec", k_spec_doc, k_spec_options);
    constexpr auto spec = &PyRampSpec::spec;
    constexpr auto params = &core::RampSpec::params;
    c.init<make_ramp_spec>(k_spec_doc)
        .readonly<spec, params, &RampParams::start>("start", "Where the ramp begins, ``(x, y)`` in mm.")
        .readonly<spec, params, &RampParams::end>("end", "Where the ramp ends, ``(x, y)`` in mm.")
        .readonly<spec, params, &RampParams::z_start>("z_start", "Entry height in mm.")
        .readonly<spec, params, &RampParams::z_end>("z_end", "Target height in mm.")
        .readonly<spec, params, &RampParams::max_ramp_angle_deg>("max_ramp_angle_deg", "Steepest allowed descent in degrees.")
        .readonly<&PyRampSpec::style>("style",
                                      "Ramp style as given: \"linear\" (exactly) stays on the line, any other\n"
                                      "text (\"zigzag\") weaves across it.")
        .readonly<spec, params, &RampParams::lateral_amplitude>("lateral_amplitude",
                                                               "Sideways amplitude of the zig-zag, and half-width of the band\n"
                                                               "marked as cleared, in mm.");
    finish_spec(c, m, "RampSpec");
    register_spec_slot(SpecSlot::Ramp, bind::type_of<PyRampSpec>(), ramp_into_core);
}

}  // namespace kelvane::python::ops::assembly
