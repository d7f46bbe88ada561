// kelvane.ops.assembly.profile: profile_outer, profile_inner and ProfileSpec.
#include <cctype>
#include <chrono>
#include <numbers>

#include "ops/assembly/profile/assembler.hpp"
#include "ops/assembly/profile/inner.hpp"
#include "ops/assembly/profile/outer.hpp"
#include "ops/assembly/tool_checks.hpp"
#include "python/ops/assembly/profile.hpp"
#include "python/bind/fields.hpp"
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

// What a profile door reads: the ProfileSpec record, and the machine values of the direct calls.
struct ProfileArgs {
    PyProfileSpec profile;
    std::int32_t cut_feed_rate = 0;
    double cut_power = 0;
};

template <class Conv, class M>
constexpr auto walk_field(std::string_view name, M Walk::*member) {
    return bind::field<Conv>(name, &ProfileArgs::profile, &PyProfileSpec::spec, &core::ProfileSpec::params, member);
}
template <class Conv, class M>
constexpr auto spec_field(std::string_view name, M core::ProfileSpec::*member) {
    return bind::field<Conv>(name, &ProfileArgs::profile, &PyProfileSpec::spec, member);
}

// start_pos: an (x, y) pair or None; lifted to target_z once every field is read.
void read_start(const bind::Call& a, ProfileArgs& r) {
    std::optional<::kelvane::geo::Point2> xy;
    a.read<bind::PyPoint2D>("start_pos", xy);
    r.profile.spec.start_pos.reset();
    if (xy) r.profile.spec.start_pos = ::kelvane::geo::Point3{xy->x, xy->y, 0.0};
}

// The fields of ProfileSpec, profile_inner and profile_outer, by name, in each door's order.
ProfileArgs read_profile(const bind::Call& a) {
    ProfileArgs r = bind::read_record<ProfileArgs>(
        a, bind::field<std::string>("kind", &ProfileArgs::profile, &PyProfileSpec::kind),
        walk_field<double>("tool_radius", &Walk::tool_radius),
        spec_field<double>("step_over", &core::ProfileSpec::step_over),
        walk_field<double>("step_length", &Walk::step_length), walk_field<double>("target_z", &Walk::target_z),
        walk_field<double>("safe_z", &Walk::safe_z), spec_field<double>("wall_margin", &core::ProfileSpec::wall_margin),
        walk_field<double>("stock_to_leave", &Walk::stock_to_leave),
        bind::field<std::int32_t>("cut_feed_rate", &ProfileArgs::cut_feed_rate),
        bind::field<double>("cut_power", &ProfileArgs::cut_power), bind::custom_field<ProfileArgs>("start_pos", read_start),
        bind::field<std::string>("cut_direction", &ProfileArgs::profile, &PyProfileSpec::cut_direction),
        walk_field<double>("tolerance", &Walk::tolerance),
        walk_field<std::uint64_t>("expansion_batch_size", &Walk::expansion_batch_size),
        walk_field<double>("engagement_area_threshold", &Walk::engagement_area_threshold),
        walk_field<double>("engagement_angle_threshold", &Walk::engagement_angle_threshold),
        walk_field<double>("feed_reduction_factor", &Walk::feed_reduction_factor),
        spec_field<std::string>("trace_path", &core::ProfileSpec::trace_path));
    core::ProfileSpec& s = r.profile.spec;
    if (s.start_pos) s.start_pos->z = s.params.target_z;
    return r;
}

// Exactly "outer" is the outer profile and exactly "cw" clockwise; no cancel check.
PyProfileSpec make_profile_spec(PyTypeObject*, const bind::Call& a) {
    PyProfileSpec p = read_profile(a).profile;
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

std::optional<std::tuple<double, double>> spec_start_pos(const PyProfileSpec& s) {
    if (!s.spec.start_pos) return std::nullopt;
    return std::tuple<double, double>{s.spec.start_pos->x, s.spec.start_pos->y};
}
constexpr const char* k_params =
    ":param part: The Part whose default face is profiled (held for writing).\n"
    ":param tool_radius: Tool radius in mm.\n"
    ":param step_over: Step-over in mm (carried).\n"
    ":param step_length: Distance the tool centre advances per step in mm.\n"
    ":param target_z: Cutting depth in mm.\n"
    ":param safe_z: Retract height in mm.\n"
    ":param wall_margin: Extra distance kept from the wall in mm.\n"
    ":param stock_to_leave: Material left on the wall in mm; above 0 it switches the engagement test on.\n"
    ":param cut_feed_rate: Cutting feed rate in mm/min.\n"
    ":param cut_power: Power, 0.0-1.0.\n"
    ":param start_pos: Optional start ``(x, y)`` in mm (carried).\n"
    ":param cut_direction: ``\"cw\"`` or ``\"ccw\"`` (any case; carried).\n"
    ":param engagement_area_threshold: Largest engaged area per step in mm²; 0 means automatic.\n"
    ":param engagement_angle_threshold: Largest engagement angle per step in radians.\n"
    ":param trace_path: Optional trace file path (carried; no file is written).\n"
    ":returns: An AssemblyResult.";

const std::string k_inner_doc = std::string(
    "profile_inner(part, tool_radius=3.0, step_over=1.5, step_length=0.6, target_z=..., safe_z=2.0, "
    "wall_margin=0.0, stock_to_leave=0.0, cut_feed_rate=1000, cut_power=0.0, start_pos=None, cut_direction=\"ccw\", "
    "engagement_area_threshold=0.0, engagement_angle_threshold=..., trace_path=None)\n--\n\n"
    "Finish the wall of the part's pocket from the inside, then every island in it,\n"
    "with the adaptive profile walk.  target_z defaults to -5.0 and\n"
    "engagement_angle_threshold to pi.\n\n") + k_params;
const std::string k_outer_doc = std::string(
    "profile_outer(part, tool_radius, step_over, step_length, target_z, safe_z, wall_margin, cut_feed_rate, "
    "cut_power, start_pos=None, cut_direction=\"ccw\", stock_to_leave=0.0, engagement_area_threshold=0.0, "
    "engagement_angle_threshold=..., trace_path=None)\n--\n\n"
    "Finish the outside of the part's geometry with the adaptive profile walk.\n"
    "engagement_angle_threshold defaults to pi.\n\n") + k_params;

constexpr const char* k_spec_signature =
    "ProfileSpec(kind=\"inner\", tool_radius=3.0, step_over=1.5, step_length=0.6, target_z=..., safe_z=2.0, "
    "wall_margin=0.0, stock_to_leave=0.0, cut_direction=\"ccw\", start_pos=None, tolerance=0.1, "
    "expansion_batch_size=20, engagement_area_threshold=0.0, engagement_angle_threshold=..., "
    "feed_reduction_factor=0.5, trace_path=None)";
const std::string k_spec_doc =
    std::string(k_spec_signature) + "\n--\n\nParameters for the adaptive-profile assembler.";

}  // namespace

DirectProfile direct_profile_spec(core::ProfileKind kind, const bind::Call& a) {
    ProfileArgs r = read_profile(a);
    DirectProfile out{std::move(r.profile.spec), r.cut_feed_rate, r.cut_power};
    out.spec.kind = kind;
    out.spec.params.counter_clockwise = ascii_lower(r.profile.cut_direction) != "cw";
    return out;
}

void fill_profile(bind::Module& m) {
    m.def<profile_outer>(k_outer_doc.c_str());
    m.def<profile_inner>(k_inner_doc.c_str());
    bind::Class<PyProfileSpec> c("kelvane.ops.assembly.profile.ProfileSpec", k_spec_doc.c_str(), k_spec_options);
    constexpr auto spec = &PyProfileSpec::spec;
    constexpr auto walk = &core::ProfileSpec::params;
    c.init<make_profile_spec>(k_spec_signature)
        .readonly<&PyProfileSpec::kind>("kind", "``\"inner\"`` or ``\"outer\"``.")
        .readonly<spec, walk, &Walk::tool_radius>("tool_radius")
        .readonly<spec, &core::ProfileSpec::step_over>("step_over")
        .readonly<spec, walk, &Walk::step_length>("step_length")
        .readonly<spec, walk, &Walk::target_z>("target_z")
        .readonly<spec, walk, &Walk::safe_z>("safe_z")
        .readonly<spec, &core::ProfileSpec::wall_margin>("wall_margin")
        .readonly<spec, walk, &Walk::stock_to_leave>("stock_to_leave")
        .readonly<&PyProfileSpec::cut_direction>("cut_direction", "``\"cw\"`` or ``\"ccw\"``.")
        .readonly<spec_start_pos>("start_pos", "Optional override start ``(x, y)``.")
        .readonly<spec, walk, &Walk::tolerance>("tolerance")
        .readonly<spec, walk, &Walk::expansion_batch_size>("expansion_batch_size")
        .readonly<spec, walk, &Walk::engagement_area_threshold>("engagement_area_threshold")
        .readonly<spec, walk, &Walk::engagement_angle_threshold>("engagement_angle_threshold")
        .readonly<spec, walk, &Walk::feed_reduction_factor>("feed_reduction_factor",
                                                            "Factor (0–1) by which feed is reduced on over-engagement.")
        .readonly<spec, &core::ProfileSpec::trace_path>("trace_path", "Optional path to write a binary trace file.");
    finish_spec(c, m, "ProfileSpec");
    register_spec_slot(SpecSlot::Profile, bind::type_of<PyProfileSpec>(), profile_into_core);
}

}  // namespace kelvane::python::ops::assembly
