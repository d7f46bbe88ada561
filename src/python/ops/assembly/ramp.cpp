// kelvane.ops.assembly.ramp: generate_ramp and RampSpec.
#include <algorithm>
#include <cctype>

#include "ops/assembly/ramp.hpp"
#include "python/bind/record.hpp"
#include "python/ops/assembly/entry.hpp"
#include "python/ops/assembly/specs.hpp"

namespace kelvane::python::ops::assembly {
namespace {

using RampParams = ::kelvane::geo::algo::ramp::RampParams;

// The spec as Python holds it: the style kept as the text it was given.
struct PyRampSpec {
    // The table has no row for params.style, so reading the record leaves it at the engine's
    // default. ramp_args and ramp_call_args must derive it from the text below before the spec is
    // used.
    core::RampSpec spec;
    // Matches the default text of the style row in k_ramp_fields; change both together.
    std::string style = "zigzag";
    // Compares the text as well as the engine record: specs given "zigzag" and "weave" both weave,
    // yet they are unequal.
    bool operator==(const PyRampSpec&) const = default;
};

// Refuses no text: whatever is not exactly "linear" weaves. "Linear" therefore gives ZIG_ZAG here,
// and a caller that wants to ignore case must lower the text first.
core::RampStyle style_of(const std::string& text) {
    return text == "linear" ? core::RampStyle::LINEAR : core::RampStyle::ZIG_ZAG;
}

// The fields of RampSpec and of generate_ramp.
constexpr bind::Row<PyRampSpec> k_ramp_fields[] = {
    kernel_row<PyRampSpec, bind::PyPoint2D, &RampParams::start>("start", nullptr, "Where the ramp begins, ``(x, y)`` in mm."),
    kernel_row<PyRampSpec, bind::PyPoint2D, &RampParams::end>("end", nullptr, "Where the ramp ends, ``(x, y)`` in mm."),
    kernel_row<PyRampSpec, double, &RampParams::z_start>("z_start", nullptr, "Entry height in mm."),
    kernel_row<PyRampSpec, double, &RampParams::z_end>("z_end", nullptr, "Target height in mm."),
    kernel_row<PyRampSpec, double, &RampParams::max_ramp_angle_deg>("max_ramp_angle_deg", "45.0", "Steepest allowed descent in degrees."),
    bind::row<std::string, &PyRampSpec::style>("style", "\"zigzag\"",
                                               "Ramp style as given: \"linear\" (exactly) stays on the line, any other\n"
                                               "text (\"zigzag\") weaves across it.")
        .param_text("``\"linear\"`` (any letter case) stays on the line; any other text weaves across it.\n"
                    "    The default is ``\"zigzag\"`` (``kelvane.geo.algo.ramp.generate_ramp_3d`` defaults to LINEAR)."),
    kernel_row<PyRampSpec, double, &RampParams::lateral_amplitude>("lateral_amplitude", "2.0",
                                                  "Sideways amplitude of the zig-zag, and half-width of the band\n"
                                                  "marked as cleared, in mm.")
        .param_text("Sideways amplitude of the zig-zag, and half-width of the band marked as cleared,\n"
                    "    in mm; 2.0 by default (1.0 in ``generate_ramp_3d``)."),
};

// Reads the table first and derives the engine's style afterwards, because the style text is only
// known once the record has been read.
PyRampSpec ramp_args(const bind::Call& a) {
    PyRampSpec s = bind::read_record(a, k_ramp_fields);
    s.spec.params.style = style_of(s.style);
    return s;
}

// The function reads the style in any letter case.
PyRampSpec ramp_call_args(const bind::Call& a) {
    // Builds on ramp_args and then replaces the style it derived. For "LINEAR", ramp_args yields
    // ZIG_ZAG, and the lowered copy "linear" then yields LINEAR. Only the copy is lowered, so
    // spec.style keeps the caller's spelling.
    PyRampSpec spec = ramp_args(a);
    std::string lower = spec.style;
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes of non-ASCII text would be where char is signed.
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    spec.spec.params.style = style_of(lower);
    return spec;
}

constexpr const char* k_ramp_summary =
    "Descend along the line from ``start`` to ``end``, from ``z_start`` to\n"
    "``z_end``, never steeper than ``max_ramp_angle_deg`` (the line is lengthened\n"
    "beyond both ends when needed), on the part's default face.  ``style``\n"
    "\"linear\" (any letter case) stays on the line; any other text weaves across\n"
    "it by ``lateral_amplitude``.  The band of half-width ``lateral_amplitude``\n"
    "along the segment is cut into the cleared area.  Returns an AssemblyResult.";

}  // namespace

// Both readers work from the same field table and differ only in how they treat the case of the
// style. A new field goes into k_ramp_fields alone, unless it needs a derived value as the style
// does.
void fill_ramp(bind::Module& m) {
    EntryGenerator<PyRampSpec, ramp_args, ramp_call_args, core::generate_ramp>::add(m, k_ramp_fields, k_ramp_summary,
                                                                                   SpecSlot::Ramp);
}

}  // namespace kelvane::python::ops::assembly
