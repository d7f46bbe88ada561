// kelvane.ops.assembly.profile: profile_outer, profile_inner and ProfileSpec.
#include <cctype>
#include <chrono>
#include <numbers>

#include "ops/assembly/profile/assembler.hpp"
#include "ops/assembly/profile/inner.hpp"
#include "ops/assembly/profile/outer.hpp"
#include "ops/assembly/tool_checks.hpp"
#include "python/ops/assembly/profile.hpp"
#include "python/fill.hpp"
#include "python/ops/assembly/assembly.hpp"
#include "python/ops/assembly/specs.hpp"

namespace kelvane::python::ops::assembly {
namespace {

// The spec as Python holds it: the texts as given, start_pos as the (x, y) pair.
struct PyProfileSpec {
    std::string kind = "inner";
    double tool_radius = 3.0;
    double step_over = 1.5;
    double step_length = 0.6;
    double target_z = -5.0;
    double safe_z = 2.0;
    double wall_margin = 0.0;
    double stock_to_leave = 0.0;
    std::string cut_direction = "ccw";
    std::optional<::kelvane::geo::Point2> start_pos;
    double tolerance = 0.1;
    std::uint64_t expansion_batch_size = 20;
    double engagement_area_threshold = 0.0;
    double engagement_angle_threshold = std::numbers::pi;
    double feed_reduction_factor = 0.5;
    std::optional<std::string> trace_path;
    bool operator==(const PyProfileSpec&) const = default;
};

std::optional<::kelvane::geo::Point3> lifted(const std::optional<::kelvane::geo::Point2>& p, double z) {
    if (!p) return std::nullopt;
    return ::kelvane::geo::Point3{p->x, p->y, z};
}

PyProfileSpec make_profile_spec(PyTypeObject*, const bind::Call& a) {
    PyProfileSpec s;
    s.kind = a.get<std::string>(0, s.kind);
    s.tool_radius = a.get<double>(1, s.tool_radius);
    s.step_over = a.get<double>(2, s.step_over);
    s.step_length = a.get<double>(3, s.step_length);
    s.target_z = a.get<double>(4, s.target_z);
    s.safe_z = a.get<double>(5, s.safe_z);
    s.wall_margin = a.get<double>(6, s.wall_margin);
    s.stock_to_leave = a.get<double>(7, s.stock_to_leave);
    s.cut_direction = a.get<std::string>(8, s.cut_direction);
    s.start_pos = a.get_optional<bind::Pair>(9);
    s.tolerance = a.get<double>(10, s.tolerance);
    s.expansion_batch_size = a.get<std::uint64_t>(11, s.expansion_batch_size);
    s.engagement_area_threshold = a.get<double>(12, s.engagement_area_threshold);
    s.engagement_angle_threshold = a.get<double>(13, s.engagement_angle_threshold);
    s.feed_reduction_factor = a.get<double>(14, s.feed_reduction_factor);
    s.trace_path = a.get_optional<std::string>(15);
    bind::unwrap(core::check_tool_and_heights(s.tool_radius, std::nullopt, s.target_z, s.safe_z));
    return s;
}

// Exactly "outer" is the outer profile and exactly "cw" clockwise; no cancel check.
core::ProfileSpec to_core(const PyProfileSpec& p) {
    core::ProfileSpec s;
    s.kind = p.kind == "outer" ? core::ProfileKind::Outer : core::ProfileKind::Inner;
    s.params.counter_clockwise = p.cut_direction != "cw";
    s.start_pos = lifted(p.start_pos, p.target_z);
    s.trace_path = p.trace_path;
    s.params.tool_radius = p.tool_radius;
    s.step_over = p.step_over;
    s.params.step_length = p.step_length;
    s.params.target_z = p.target_z;
    s.params.safe_z = p.safe_z;
    s.wall_margin = p.wall_margin;
    s.params.stock_to_leave = p.stock_to_leave;
    s.params.tolerance = p.tolerance;
    s.params.expansion_batch_size = p.expansion_batch_size;
    s.params.engagement_area_threshold = p.engagement_area_threshold;
    s.params.engagement_angle_threshold = p.engagement_angle_threshold;
    s.params.feed_reduction_factor = p.feed_reduction_factor;
    return s;
}

std::unique_ptr<core::Assembler> profile_into_core(PyObject* spec) {
    return core::make_assembler(to_core(*bind::Shared<PyProfileSpec>(spec)));
}

std::string ascii_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The cancel check of a direct call, which runs without the interpreter lock: runs the pending signal
// handlers with the lock taken for the purpose; the first exception they raise is kept (to be raised
// once the walk has retracted) and stops every later walk of the call.  The lock is taken at most once
// a millisecond, so that a busy Python thread elsewhere does not make every step wait for it.
class SignalCheck {
public:
    bool operator()() {
        if (type_) return true;
        const auto now = std::chrono::steady_clock::now();
        if (checked_ && now - last_ < std::chrono::milliseconds(1)) return false;
        checked_ = true;
        last_ = now;
        bind::AcquireGil gil;
        if (PyErr_CheckSignals() == 0) return false;
        PyObject *t = nullptr, *v = nullptr, *tb = nullptr;
        PyErr_Fetch(&t, &v, &tb);
        type_ = bind::Ref::steal(t);
        value_ = bind::Ref::steal(v);
        traceback_ = bind::Ref::steal(tb);
        return true;
    }
    // With the lock held: sets the kept exception and throws, or returns.
    void raise_kept() {
        if (!type_) return;
        PyErr_Restore(type_.release(), value_.release(), traceback_.release());
        throw bind::Error{};
    }

private:
    bind::Ref type_, value_, traceback_;
    std::chrono::steady_clock::time_point last_{};
    bool checked_ = false;
};

// The signal check, installed into the direct call's spec, keeps an interrupt to raise once the walk
// has retracted.
bind::Out run_direct(const part::PartWrite& part, core::ProfileKind kind, const ProfileCallArgs& c) {
    auto check = std::make_shared<SignalCheck>();
    core::ProfileSpec s = direct_profile_spec(kind, c);
    s.params.cancel_check = [check] { return (*check)(); };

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

bind::Out profile_inner(const bind::Call& a) {
    auto part = a.get<part::PartMutArg>(0);
    ProfileCallArgs c;
    c.tool_radius = a.get<double>(1, 3.0);
    c.step_over = a.get<double>(2, 1.5);
    c.step_length = a.get<double>(3, 0.6);
    c.target_z = a.get<double>(4, -5.0);
    c.safe_z = a.get<double>(5, 2.0);
    c.wall_margin = a.get<double>(6, 0.0);
    c.stock_to_leave = a.get<double>(7, 0.0);
    c.cut_feed_rate = a.get<std::int32_t>(8, 1000);
    c.cut_power = a.get<double>(9, 0.0);
    c.start_pos = a.get_optional<bind::Pair>(10);
    c.cut_direction = a.get<std::string>(11, std::string("ccw"));
    c.engagement_area_threshold = a.get<double>(12, 0.0);
    c.engagement_angle_threshold = a.get<double>(13, std::numbers::pi);
    c.trace_path = a.get_optional<std::string>(14);
    return run_direct(part, core::ProfileKind::Inner, c);
}

bind::Out profile_outer(const bind::Call& a) {
    auto part = a.get<part::PartMutArg>(0);
    ProfileCallArgs c;
    c.tool_radius = a.get<double>(1);
    c.step_over = a.get<double>(2);
    c.step_length = a.get<double>(3);
    c.target_z = a.get<double>(4);
    c.safe_z = a.get<double>(5);
    c.wall_margin = a.get<double>(6);
    c.cut_feed_rate = a.get<std::int32_t>(7);
    c.cut_power = a.get<double>(8);
    c.start_pos = a.get_optional<bind::Pair>(9);
    c.cut_direction = a.get<std::string>(10, std::string("ccw"));
    c.stock_to_leave = a.get<double>(11, 0.0);
    c.engagement_area_threshold = a.get<double>(12, 0.0);
    c.engagement_angle_threshold = a.get<double>(13, std::numbers::pi);
    c.trace_path = a.get_optional<std::string>(14);
    return run_direct(part, core::ProfileKind::Outer, c);
}

std::optional<std::tuple<double, double>> spec_start_pos(const PyProfileSpec& s) {
    if (!s.start_pos) return std::nullopt;
    return std::tuple<double, double>{s.start_pos->x, s.start_pos->y};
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

core::ProfileSpec direct_profile_spec(core::ProfileKind kind, const ProfileCallArgs& c) {
    PyProfileSpec p;
    p.tool_radius = c.tool_radius;
    p.step_over = c.step_over;
    p.step_length = c.step_length;
    p.target_z = c.target_z;
    p.safe_z = c.safe_z;
    p.wall_margin = c.wall_margin;
    p.stock_to_leave = c.stock_to_leave;
    p.start_pos = c.start_pos;
    p.engagement_area_threshold = c.engagement_area_threshold;
    p.engagement_angle_threshold = c.engagement_angle_threshold;
    p.trace_path = c.trace_path;
    core::ProfileSpec s = to_core(p);
    s.kind = kind;
    s.params.counter_clockwise = ascii_lower(c.cut_direction) != "cw";
    return s;
}

void fill_profile(bind::Module& m) {
    m.def<profile_outer>(k_outer_doc.c_str());
    m.def<profile_inner>(k_inner_doc.c_str());
    bind::Class<PyProfileSpec> c("kelvane.ops.assembly.profile.ProfileSpec", k_spec_doc.c_str(), k_spec_options);
    c.init<make_profile_spec>(k_spec_signature)
        .readonly<&PyProfileSpec::kind>("kind", "``\"inner\"`` or ``\"outer\"``.")
        .readonly<&PyProfileSpec::tool_radius>("tool_radius")
        .readonly<&PyProfileSpec::step_over>("step_over")
        .readonly<&PyProfileSpec::step_length>("step_length")
        .readonly<&PyProfileSpec::target_z>("target_z")
        .readonly<&PyProfileSpec::safe_z>("safe_z")
        .readonly<&PyProfileSpec::wall_margin>("wall_margin")
        .readonly<&PyProfileSpec::stock_to_leave>("stock_to_leave")
        .readonly<&PyProfileSpec::cut_direction>("cut_direction", "``\"cw\"`` or ``\"ccw\"``.")
        .readonly<spec_start_pos>("start_pos", "Optional override start ``(x, y)``.")
        .readonly<&PyProfileSpec::tolerance>("tolerance")
        .readonly<&PyProfileSpec::expansion_batch_size>("expansion_batch_size")
        .readonly<&PyProfileSpec::engagement_area_threshold>("engagement_area_threshold")
        .readonly<&PyProfileSpec::engagement_angle_threshold>("engagement_angle_threshold")
        .readonly<&PyProfileSpec::feed_reduction_factor>("feed_reduction_factor",
                                                         "Factor (0–1) by which feed is reduced on over-engagement.")
        .readonly<&PyProfileSpec::trace_path>("trace_path", "Optional path to write a binary trace file.");
    finish_spec(c, m, "ProfileSpec");
    register_spec_slot(SpecSlot::Profile, bind::type_of<PyProfileSpec>(), profile_into_core);
}

}  // namespace kelvane::python::ops::assembly
