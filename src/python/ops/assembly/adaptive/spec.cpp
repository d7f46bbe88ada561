// The Python AdaptiveClearingSpec: its field table, a read-only value compared field by field against its
// own class.
#include "python/ops/assembly/adaptive/spec.hpp"

#include <cmath>

#include "ops/assembly/adaptive/assembler.hpp"
#include "ops/assembly/adaptive/clearing.hpp"
#include "ops/assembly/tool_checks.hpp"
#include "python/ops/assembly/assembly.hpp"
#include "python/ops/assembly/specs.hpp"

namespace kelvane::python::ops::assembly::adaptive {
namespace {

namespace core = ::kelvane::ops::assembly::adaptive;
using Spec = PyAdaptiveClearingSpec;

// The start (x, y) given, lifted to target_z (read before it), or None.
void read_start_pos(const bind::Call& a, Spec& s, const bind::Row<Spec>& row) {
    // Only x and y are taken from the caller. With target_z at -3, a start of (5, 7) is stored as
    // (5, 7, -3). Because target_z is used here as already read, its row must stay above the
    // start_pos row in k_spec_fields; otherwise the start would be lifted to the default depth.
    std::optional<::kelvane::geo::Point2> start;
    a.read<bind::PyPoint2D>(row.name, start);
    // Cleared before the test, so that None leaves no start at all rather than whatever the record
    // held before.
    s.spec.start_pos.reset();
    if (start) s.spec.start_pos = ::kelvane::geo::Point3{start->x, start->y, s.spec.target_z};
}

// The start (x, y) as given, or None.
bind::Ref shown_start_pos(const Spec& s) {
    if (!s.spec.start_pos) return bind::none();
    // The stored z is dropped, so Python reads back the same pair it passed in: (5, 7, -3) is
    // shown as (5, 7).
    return bind::to_py(s.spec.start_pos->xy());
}

// Makes a row for a value that lives in the nested engine record, reaching member M through
// Spec::spec. The cut_direction row does not use it, because its text is a member of the Python
// record itself. The start_pos row passes void as Conv, since its own reader and shower do the
// converting.
template <class Conv, auto M>
constexpr bind::Row<Spec> field(const char* name, const char* dflt, const char* doc) {
    return bind::row<Conv, &Spec::spec, M>(name, dflt, doc);
}

using C = core::AdaptiveClearingSpec;
// Most properties carry no docstring; the texts are the clearing call's `:param` lines.
constexpr bind::Row<Spec> k_spec_fields[] = {
    field<double, &C::tool_radius>("tool_radius", "3.0", "Tool radius in mm.").bare_property(),
    field<double, &C::step_over>("step_over", "1.5", "Nominal radial engagement in mm.").bare_property(),
    field<double, &C::step_length>("step_length", "0.6", "Length of one forward step in mm.").bare_property(),
    field<double, &C::target_z>("target_z", "...", "Cutting depth in mm.").bare_property(),
    field<double, &C::safe_z>("safe_z", "2.0", "Clearance height in mm for lifted travel.").bare_property(),
    field<double, &C::max_deflection_deg>("max_deflection_deg", "30.0",
                                          "Largest steering angle either side of the heading, in degrees (>= 0).")
        .bare_property(),
    field<double, &C::wall_margin>("wall_margin", "0.0", "Carried with the spec; not read by the walk.").bare_property(),
    field<double, &C::area_tolerance>("area_tolerance", "1.0",
                                      "Areas (mm²) at or below it count as nothing left to clear.")
        .bare_property(),
    bind::row<std::string, &Spec::cut_direction>("cut_direction", "\"ccw\"",
                                                 "Cut direction: \"cw\" (clockwise) or \"ccw\" (counter-clockwise).")
        .param_text("``\"cw\"`` (any case) for clockwise, anything else counter-clockwise."),
    field<void, &C::start_pos>("start_pos", "None", "Optional override of the start (x, y): a tuple or None.")
        .param_text("Optional start ``(x, y)``; its z is target_z.")
        .read_by(read_start_pos)
        .shown_by(shown_start_pos),
    field<double, &C::start_heading>("start_heading", "None", "Optional start heading in radians.").bare_property(),
    field<std::uint64_t, &C::expansion_batch_size>("expansion_batch_size", "20",
                                                   "Cut sweeps queued before they are merged into the cleared area.")
        .bare_property(),
    field<std::string, &C::trace_path>("trace_path", "None", "Optional path to write a binary trace file.")
        .param_text("Optional trace file path (stored in the spec; no file is written)."),
    field<double, &C::tolerance>("tolerance", "0.1", "").bare_property(),
};

// Builds the record from the call's arguments and refuses bad parameters before a Python object
// holds them.
Spec make_spec(PyTypeObject*, const bind::Call& a) {
    Spec s = bind::read_record(a, k_spec_fields);
    // The check needs the engine form, so a converted copy is made just for it. The record
    // returned is still the unconverted one, which keeps the cut direction as the text that was
    // given: "CW" stays "CW" and is not rewritten as "cw".
    if (auto refused = core::refused_clearing_parameter(into_core(s))) bind::raise(PyExc_ValueError, *refused);
    return s;
}

// The Assembler wrapper's conversion: the fields copied into the engine record.
std::unique_ptr<::kelvane::ops::assembly::Assembler> adaptive_clearing_into_core(PyObject* spec) {
    // into_core returns a record of its own, so setting the parsed cut direction does not alter
    // the one the Python object holds.
    return core::make_assembler(into_core(bind::value_of<Spec>(spec)));
}

}  // namespace

// The span points at a constexpr table with static storage, so callers may keep it for the life of
// the process.
std::span<const bind::Row<Spec>> adaptive_clearing_fields() { return k_spec_fields; }

std::optional<Spec> extract_adaptive_clearing_spec(PyObject* o) {
    // The type test has to come first, because value_of reads the object as a Spec. Returning
    // nullopt instead of raising leaves it to the caller to try another reading of the object or
    // to report the error.
    if (!bind::is_instance<Spec>(o)) return std::nullopt;
    return bind::value_of<Spec>(o);
}

core::AdaptiveClearingSpec into_core(const Spec& s) {
    // The table writes the cut direction only as text beside the engine record, so
    // s.spec.cut_direction does not follow what the caller asked for. Code that needs the engine
    // record must therefore come through here and not take s.spec directly. The copy leaves the
    // argument unchanged.
    core::AdaptiveClearingSpec c = s.spec;
    c.cut_direction = core::parse_cut_direction(s.cut_direction);
    return c;
}

void add_adaptive_clearing_spec(bind::Module& m) {
    constexpr const char* name = "kelvane.ops.assembly.adaptive.AdaptiveClearingSpec";
    // The same name and field table feed both the class and its docstring, so a new row shows up
    // in the constructor and in the text together.
    spec_class<Spec, make_spec>(
        name, k_spec_fields, spec_door(name, k_spec_fields).summary("Parameters for the adaptive-clearing assembler.").text())
        .finish(m);
    // Ties the Python class to its converter, which is how an Assembler holding this spec finds
    // its way to the engine. Slots are tried in enum order, so this class comes after Contour and
    // Custom.
    register_spec_slot(SpecSlot::AdaptiveClearing, bind::type_of<Spec>(), adaptive_clearing_into_core);
}

}  // namespace kelvane::python::ops::assembly::adaptive
