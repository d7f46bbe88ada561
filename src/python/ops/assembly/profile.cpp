// kelvane.ops.assembly.profile: profile_outer, profile_inner and ProfileSpec.
#include <cctype>
#include <chrono>
#include <numbers>

#include "ops/assembly/profile/assembler.hpp"
#include "ops/assembly/profile/inner.hpp"
#include "ops/assembly/profile/outer.hpp"
#include "ops/assembly/tool_checks.hpp"
#include "python/ops/assembly/profile.hpp"
#include "python/bind/interrupt.hpp"
#include "python/ops/assembly/assembly.hpp"
#include "python/ops/assembly/specs.hpp"

namespace kelvane::python::ops::assembly {
namespace {

using Walk = core::ProfileParams;

// The spec as Python holds it: the core record and the texts as given.
struct PyProfileSpec {
    core::ProfileSpec spec;
    std::string kind = "inner";
    std::string cut_direction = "ccw";
    bool operator==(const PyProfileSpec&) const = default;
};

// start_pos: an (x, y) pair or None; lifted to target_z once every field is read.
void read_start(const bind::Call& a, PyProfileSpec& p, const bind::Row<PyProfileSpec>& row) {
    std::optional<::kelvane::geo::Point2> xy;
    a.read<bind::PyPoint2D>(row.name, xy);
    p.spec.start_pos.reset();
    if (xy) p.spec.start_pos = ::kelvane::geo::Point3{xy->x, xy->y, 0.0};
}

// The start (x, y) as given, or None.
bind::Ref shown_start(const PyProfileSpec& p) {
    if (!p.spec.start_pos) return bind::none();
    return bind::to_py(std::tuple<double, double>{p.spec.start_pos->x, p.spec.start_pos->y});
}

template <class Conv, auto M>
constexpr bind::Row<PyProfileSpec> walk_field(const char* name, const char* dflt, const char* doc) {
    return bind::row<Conv, &PyProfileSpec::spec, &core::ProfileSpec::params, M>(name, dflt, doc);
}
template <class Conv, auto M>
constexpr bind::Row<PyProfileSpec> spec_field(const char* name, const char* dflt, const char* doc) {
    return bind::row<Conv, &PyProfileSpec::spec, M>(name, dflt, doc);
}

// The fields of ProfileSpec, profile_inner and profile_outer.  Most properties carry no docstring; the
// texts are the direct calls' `:param` lines.
using PS = core::ProfileSpec;
constexpr bind::Row<PyProfileSpec> k_profile_fields[] = {
    bind::row<std::string, &PyProfileSpec::kind>("kind", "\"inner\"", "``\"inner\"`` or ``\"outer\"``."),
    walk_field<double, &Walk::tool_radius>("tool_radius", "3.0", "Tool radius in mm.").bare_property(),
    spec_field<double, &PS::step_over>("step_over", "1.5", "Step-over in mm (carried).").bare_property(),
    walk_field<double, &Walk::step_length>("step_length", "0.6", "Distance the tool centre advances per step in mm.")
        .bare_property(),
    walk_field<double, &Walk::target_z>("target_z", "...", "Cutting depth in mm.").bare_property(),
    walk_field<double, &Walk::safe_z>("safe_z", "2.0", "Retract height in mm.").bare_property(),
    spec_field<double, &PS::wall_margin>("wall_margin", "0.0", "Extra distance kept from the wall in mm.").bare_property(),
    walk_field<double, &Walk::stock_to_leave>(
        "stock_to_leave", "0.0", "Material left on the wall in mm; above 0 it switches the engagement test on.")
        .bare_property(),
    bind::row<std::string, &PyProfileSpec::cut_direction>("cut_direction", "\"ccw\"", "``\"cw\"`` or ``\"ccw\"``.")
        .param_text("``\"cw\"`` or ``\"ccw\"`` (any case; carried)."),
    spec_field<void, &PS::start_pos>("start_pos", "None", "Optional override start ``(x, y)``.")
        .param_text("Optional start ``(x, y)`` in mm (carried).")
        .read_by(read_start)
        .shown_by(shown_start),
    walk_field<double, &Walk::tolerance>("tolerance", "0.1", nullptr).bare_property(),
    walk_field<std::uint64_t, &Walk::expansion_batch_size>("expansion_batch_size", "20", nullptr).bare_property(),
    walk_field<double, &Walk::engagement_area_threshold>("engagement_area_threshold", "0.0",
                                                         "Largest engaged area per step in mm²; 0 means automatic.")
        .bare_property(),
    walk_field<double, &Walk::engagement_angle_threshold>("engagement_angle_threshold", "...",
                                                          "Largest engagement angle per step in radians.")
        .bare_property(),
    walk_field<double, &Walk::feed_reduction_factor>("feed_reduction_factor", "0.5",
                                                     "Factor (0–1) by which feed is reduced on over-engagement."),
    spec_field<std::string, &PS::trace_path>("trace_path", "None", "Optional path to write a binary trace file.")
        .param_text("Optional trace file path (carried; no file is written)."),
};

PyProfileSpec read_profile(const bind::Call& a) {
    PyProfileSpec p = bind::read_record(a, k_profile_fields);
    if (p.spec.start_pos) p.spec.start_pos->z = p.spec.params.target_z;
    return p;
}

// Exactly "outer" is the outer profile and exactly "cw" clockwise; no cancel check.
PyProfileSpec make_profile_spec(PyTypeObject*, const bind::Call& a) {
    PyProfileSpec p = read_profile(a);
    p.spec.kind = p.kind == "outer" ? core::ProfileKind::Outer : core::ProfileKind::Inner;
    p.spec.params.counter_clockwise = p.cut_direction != "cw";
    const Walk& w = p.spec.params;
    bind::unwrap(core::check_tool_and_heights(w.tool_radius, std::nullopt, w.target_z, w.safe_z));
    return p;
}

std::unique_ptr<core::Assembler> profile_into_core(PyObject* spec) {
    return core::make_assembler(bind::Shared<PyProfileSpec>(spec)->spec);
}

std::string ascii_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The cancel check of a direct call, which runs without the interpreter lock: the first error a signal
// handler raises is kept, to be raised once the walk has retracted, and stops every later walk of the
// call.  The signals are looked at once a millisecond at most, so that a busy Python thread elsewhere
// does not make every step wait for the lock.
constexpr bind::InterruptRule k_direct_interrupts{.interval = std::chrono::milliseconds(1)};

// The signal check, installed into the direct call's spec, keeps an interrupt to raise once the walk
// has retracted.
bind::Out run_direct(const bind::Call& a, core::ProfileKind kind) {
    auto part = a.get<part::PartMutArg>("part");
    DirectProfile c = direct_profile_spec(kind, a);
    auto check = std::make_shared<bind::InterruptPoller>(k_direct_interrupts);
    core::ProfileSpec& s = c.spec;
    s.params.cancel_check = [check] { return check->poll(); };

    ::kelvane::ops::State state;
    state.feed_rate = c.cut_feed_rate;
    state.power = c.cut_power;

    core::Tracelet tracelet;
    core::FaceState& face = part->face_mut("");
    const bool uncleared = face.cleared.is_empty();
    Result<core::Poses> r = bind::without_gil([&] {
        return kind == core::ProfileKind::Outer ? core::profile_outer(face, tracelet, s, state)
                                                : core::profile_inner(face, tracelet, s, state);
    });
    check->raise_kept();
    const core::Poses poses = bind::unwrap(std::move(r));
    if (uncleared && !face.cleared.is_empty()) {
        const std::string text =
            core::uncleared_face_warning(kind == core::ProfileKind::Outer ? "profile_outer" : "profile_inner");
        if (PyErr_WarnEx(PyExc_RuntimeWarning, text.c_str(), 1) < 0) throw bind::Error{};
    }
    return new_result(drained_result(std::move(tracelet), poses));
}

bind::Out profile_inner(const bind::Call& a) { return run_direct(a, core::ProfileKind::Inner); }
bind::Out profile_outer(const bind::Call& a) { return run_direct(a, core::ProfileKind::Outer); }

// The direct calls' parameters: the part, the record's fields from the tool radius to the wall margin
// (the stock to leave too, for the inner walk), the machine values, the start, the cut direction (the
// stock to leave, for the outer walk), the engagement thresholds and the trace path.
const char* direct_doc(core::ProfileKind kind) {
    const bool outer = kind == core::ProfileKind::Outer;
    bind::Door d(outer ? "profile_outer" : "profile_inner");
    d.param({"part", nullptr, "The Part whose default face is profiled (held for writing)."})
        .fields(k_profile_fields, 1, outer ? 7 : 8, outer)
        .param({"cut_feed_rate", outer ? nullptr : "1000", "Cutting feed rate in mm/min."})
        .param({"cut_power", outer ? nullptr : "0.0", "Power, 0.0-1.0."})
        .fields(k_profile_fields, 9, 10)
        .fields(k_profile_fields, 8, 9);
    if (outer) d.fields(k_profile_fields, 7, 8);
    d.fields(k_profile_fields, 12, 14).fields(k_profile_fields, 15, 16).closing(":returns: An AssemblyResult.");
    d.summary(outer ? "Finish the outside of the part's geometry with the adaptive profile walk.\n"
                      "engagement_angle_threshold defaults to pi."
                    : "Finish the wall of the part's pocket from the inside, then every island in it,\n"
                      "with the adaptive profile walk.  target_z defaults to -5.0 and\n"
                      "engagement_angle_threshold to pi.");
    return d.text();
}

}  // namespace

DirectProfile direct_profile_spec(core::ProfileKind kind, const bind::Call& a) {
    PyProfileSpec p = read_profile(a);
    DirectProfile out{std::move(p.spec)};
    // The machine values, by name; their defaults are the text signature's.
    a.read<std::int32_t>("cut_feed_rate", out.cut_feed_rate);
    a.read<double>("cut_power", out.cut_power);
    out.spec.kind = kind;
    out.spec.params.counter_clockwise = ascii_lower(p.cut_direction) != "cw";
    return out;
}

void fill_profile(bind::Module& m) {
    m.def<profile_outer>(direct_doc(core::ProfileKind::Outer));
    m.def<profile_inner>(direct_doc(core::ProfileKind::Inner));
    constexpr const char* name = "kelvane.ops.assembly.profile.ProfileSpec";
    spec_class<PyProfileSpec, make_profile_spec>(
        name, k_profile_fields,
        spec_door(name, k_profile_fields).summary("Parameters for the adaptive-profile assembler.").text())
        .finish(m);
    register_spec_slot(SpecSlot::Profile, bind::type_of<PyProfileSpec>(), profile_into_core);
}

}  // namespace kelvane::python::ops::assembly
