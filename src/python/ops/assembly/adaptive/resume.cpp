// kelvane.ops.assembly.adaptive.resume: the resume search and the resume travel outside a full run.
#include "ops/assembly/adaptive/resume.hpp"

#include <cmath>
#include <numbers>
#include <optional>
#include <string>

#include "geo/algo/medial_axis.hpp"
#include "lib/float_format.hpp"
#include "ops/assembly/adaptive/routing.hpp"
#include "ops/assembly/tracelet.hpp"
#include "python/bind/bind.hpp"
#include "python/ops/part/part.hpp"
#include "lib/finite.hpp"

namespace kelvane::python::ops::assembly::adaptive {
namespace {

namespace core = ::kelvane::ops::assembly::adaptive;
using ::kelvane::geo::Point3;
using ClearedArea = ::kelvane::ops::part::ClearedArea;
using MedialAxis = ::kelvane::geo::algo::medial_axis::MedialAxis;
using Ops = ::kelvane::ops::Ops;

// The number argument `name` (its default when absent), refused when not finite.
double finite(const bind::Call& a, const char* name, double dflt) {
    const double v = a.get<double>(name, dflt);
    if (auto refused = not_finite_got(name, v)) bind::raise(PyExc_ValueError, *refused);
    return v;
}
// Stops at the first coordinate that is NaN or infinite and quotes it: (1, inf, nan) is refused
// with inf in the message.
Point3 finite_point(const char* name, const std::array<double, 3>& p) {
    for (double v : p)
        if (!std::isfinite(v))
            bind::raise(PyExc_ValueError, std::string(name) + " must have finite coordinates (got " + format_float_repr(v) + ")");
    return {p[0], p[1], p[2]};
}

// Checks the class of an object argument (naming it in the TypeError); the borrows come later, once
// every argument is converted.
template <class T>
void check_class(const bind::Call& a, std::string_view i, bool optional = false) {
    // An absent or None argument passes only when optional is set; otherwise it goes on to the
    // class check. The Shared made below is a temporary, so its borrow ends with that statement.
    if (optional && (!a.has(i) || a.raw(i) == Py_None)) return;
    (void)a.get<bind::Shared<T>>(i);
}
using PartObject = ::kelvane::python::ops::part::PartObject;

// Looks up the face named "" and raises ValueError when the part has none; it does not create one.
// The reference points into the part, so the caller's PartRead must outlive it.
const ::kelvane::ops::part::FaceState& default_face(const ::kelvane::ops::part::Part& part) {
    const auto* face = part.face("");
    if (!face) bind::raise(PyExc_ValueError, "no default face");
    return *face;
}

// The travel record of both functions: the fixed defaults with the caller's radius and depth.
core::AdaptiveClearingSpec travel_spec(double radius, double cut_z) {
    core::AdaptiveClearingSpec s;
    s.tool_radius = radius;
    // try_resume replaces this step-over, the deflection limit and the cut direction with its own
    // arguments; emit_resume_travel uses the record as it stands.
    s.step_over = 1.5;
    s.step_length = 0.6;
    s.target_z = cut_z;
    s.safe_z = 2.0;
    s.max_deflection_deg = 30.0;
    s.wall_margin = 0.0;
    s.area_tolerance = 1.0;
    s.expansion_batch_size = 20;
    s.tolerance = 0.1;
    s.cut_direction = core::CutDirection::CounterClockwise;
    return s;
}

// Runs in three stages: convert and check every argument, borrow the objects, then search. Only
// when the search finds a pose is the travel planned, and only when that succeeds are ops and the
// tool's pose written.
bind::Out try_resume(const bind::Call& a) {
    check_class<PartObject>(a, "part");
    check_class<ClearedArea>(a, "cleared");
    check_class<Ops>(a, "ops");
    check_class<core::Tool>(a, "tool");
    check_class<MedialAxis>(a, "axis", true);
    const double radius = finite(a, "radius", 3.0);
    const double step_over = finite(a, "step_over", 1.5);
    const double cut_z = finite(a, "cut_z", -5.0);
    const double max_deflection_deg = finite(a, "max_deflection_deg", 30.0);
    // The limit is a magnitude, so a negative value is refused while 0 is accepted.
    if (max_deflection_deg < 0)
        bind::raise(PyExc_ValueError,
                    "max_deflection_deg must not be negative (got " + format_float_repr(max_deflection_deg) + ")");
    const auto valid = a.get_optional<bind::PolygonsArg>("valid_tool_area");
    const bool has_axis = a.has("axis") && a.raw("axis") != Py_None;
    const double last_resume_area = a.get<double>("last_resume_area", -1.0);
    const std::string direction = a.get<std::string>("cut_direction", std::string("ccw"));
    const Point3 segment_start = finite_point("segment_start", a.get<bind::PointArray3>("segment_start", std::array<double, 3>{0.0, 0.0, 0.0}));
    const double segment_heading = finite(a, "segment_heading", 0.0);

    // Part, cleared area and axis are only read and are borrowed shared; ops and tool are borrowed
    // exclusively because both are written on success.
    const ::kelvane::python::ops::part::PartRead part(a.raw("part"));
    const bind::Shared<ClearedArea> cleared(a.raw("cleared"));
    std::optional<bind::Shared<MedialAxis>> axis;
    if (has_axis) axis.emplace(a.raw("axis"));
    bind::Exclusive<Ops> ops(a.raw("ops"));
    bind::Exclusive<core::Tool> tool(a.raw("tool"));
    // Raises before anything has been written, so a part without a default face leaves ops and
    // tool as they were.
    const auto& face = default_face(*part);

    core::AdaptiveClearingSpec spec = travel_spec(radius, cut_z);
    spec.step_over = step_over;
    spec.max_deflection_deg = max_deflection_deg;
    spec.cut_direction = core::parse_cut_direction(direction);
    // None and an empty list of polygons end up the same here: an empty area.
    const std::vector<::kelvane::geo::Polygon> valid_area = valid.value_or(std::vector<::kelvane::geo::Polygon>{});
    // The step is 0.4 of the step-over but at least 0.1: 1.5 gives 0.6, while 0.2 would give 0.08
    // and is raised to 0.1.
    const double s = std::max(0.4 * step_over, 0.1);
    ::kelvane::ops::cut::StepperOptions opts;
    opts.valid_area = valid_area;
    opts.step_length = s;
    // Must use the same step s as opts.step_length, since the target is computed for a given step.
    opts.target_area_pd = ::kelvane::ops::cut::target_area_per_distance(radius, step_over, s);
    opts.radius = radius;
    // The argument is in degrees, the stepper option in radians: 30 becomes about 0.524.
    opts.max_deflection = max_deflection_deg * std::numbers::pi / 180.0;
    // The angle range is 45 degrees to either side, whatever max_deflection_deg says.
    opts.angle_min = -std::numbers::pi / 4;
    opts.angle_max = std::numbers::pi / 4;
    // Clockwise gives +1 and counter-clockwise -1; the direction comes from the parsed spec, so
    // both records agree.
    opts.dir_sign = spec.cut_direction == core::CutDirection::Clockwise ? 1.0 : -1.0;
    // Unwraps the optional and then the borrow to reach the axis itself; null stands for no axis.
    // The pointer is valid only while the borrow in axis lives.
    const MedialAxis* axis_ptr = axis ? &**axis : nullptr;
    const core::ResumeContext ctx{spec,           opts,          face, {}, {}, step_over, s, axis_ptr, segment_start,
                                  segment_heading, last_resume_area, tool->pos};
    // The core search takes these three as arguments, but only its result r is used below.
    core::ResumeOutcomes outcomes{};
    core::ResumeDetails details{};
    core::ResumeCandidates candidates{};
    const core::ResumeResult r = core::try_resume(ctx, *tool, outcomes, details, candidates);
    // Leaves before ops is replaced or a new pose is stored, so the caller gets False with its old
    // travel intact.
    if (r.source == core::k_no_resume) return bind::to_py(false);
    ::kelvane::ops::assembly::Tracelet tracelet;
    // The travel starts at tool->pos, so it has to be planned before the pose below is
    // overwritten. If no route is found, unwrap throws and ops keeps its contents.
    bind::unwrap(core::emit_resume_travel(tracelet, *cleared, axis_ptr, tool->pos, r.pose.pos, face, spec));
    *ops = std::move(tracelet).into_ops();
    // Position and heading both come from the found pose and are set together, after the travel is
    // in ops.
    tool->pos = r.pose.pos;
    tool->heading = r.pose.heading;
    tool->reset_gyro();
    return bind::to_py(true);
}

// Plans a travel between two given points, with no search and no Tool: the start is from_pt and
// only ops is written. Arguments are again converted before any borrow is taken.
bind::Out emit_resume_travel(const bind::Call& a) {
    check_class<PartObject>(a, "part");
    check_class<Ops>(a, "ops");
    check_class<ClearedArea>(a, "cleared", true);
    check_class<MedialAxis>(a, "axis", true);
    // No fallback is given, so to_pt is required, while from_pt below falls back to the origin.
    const Point3 to = finite_point("to_pt", a.get<bind::PointArray3>("to_pt"));
    const double radius = finite(a, "radius", 3.0);
    const double cut_z = finite(a, "cut_z", -5.0);
    const bool has_cleared = a.has("cleared") && a.raw("cleared") != Py_None;
    const Point3 from = finite_point("from_pt", a.get<bind::PointArray3>("from_pt", std::array<double, 3>{0.0, 0.0, 0.0}));
    const bool has_axis = a.has("axis") && a.raw("axis") != Py_None;

    const ::kelvane::python::ops::part::PartRead part(a.raw("part"));
    std::optional<bind::Shared<ClearedArea>> cleared;
    if (has_cleared) cleared.emplace(a.raw("cleared"));
    std::optional<bind::Shared<MedialAxis>> axis;
    if (has_axis) axis.emplace(a.raw("axis"));
    bind::Exclusive<Ops> ops(a.raw("ops"));
    // Needed even when the caller passes a cleared area, because the face itself also goes to the
    // planner.
    const auto& face = default_face(*part);
    const core::AdaptiveClearingSpec spec = travel_spec(radius, cut_z);
    ::kelvane::ops::assembly::Tracelet tracelet;
    // Plans against the caller's cleared area if there is one, else the default face's own. An
    // exception here leaves ops unchanged, as it is assigned only afterwards.
    bind::unwrap(core::emit_resume_travel(tracelet, cleared ? **cleared : face.cleared, axis ? &**axis : nullptr,
                                          from, to, face, spec));
    *ops = std::move(tracelet).into_ops();
    return bind::none();
}

}  // namespace

void fill_resume(bind::Module& m) {
    // The functions read arguments by name, so the names in this text must match the strings they
    // use. Where the signature shows "...", the value is set in the code: -5.0 for cut_z and the
    // origin for from_pt.
    m.def<emit_resume_travel>(
        "emit_resume_travel(part, ops, to_pt, radius=3.0, cut_z=..., cleared=None, from_pt=..., axis=None)\n--\n\n"
        "Emit a resume travel to *to_pt* using the routing strategies.\n\n"
        ":param part: the Part whose default face is travelled over.\n"
        ":param ops: the Ops whose contents are replaced by the travel moves.\n"
        ":param to_pt: the resume position (x, y, z).\n"
        ":param radius: the tool radius in mm.\n"
        ":param cut_z: the cutting depth (default -5.0).\n"
        ":param cleared: the ClearedArea to plan against; None uses the default face's.\n"
        ":param from_pt: the start position (x, y, z) (default (0, 0, 0)).\n"
        ":param axis: a MedialAxis of the pocket, or None.\n"
        ":raises RoutingError: when no routing strategy finds a route.");
    // The hidden defaults here are -5.0 for cut_z, -1.0 for last_resume_area and the origin for
    // segment_start; a change in try_resume must be repeated in the parameter texts.
    m.def<try_resume>(
        "try_resume(part, cleared, ops, tool, radius=3.0, step_over=1.5, cut_z=..., max_deflection_deg=30.0, "
        "valid_tool_area=None, axis=None, last_resume_area=..., cut_direction='ccw', segment_start=..., "
        "segment_heading=0.0)\n--\n\n"
        "Try to recover after the tool stalls or is detected as stuck.\n\n"
        "Returns True when the tool was repositioned (ops then holds the travel to the new pose), False\n"
        "otherwise (nothing is changed).\n\n"
        ":param part: the Part whose default face is searched.\n"
        ":param cleared: the ClearedArea the travel is planned against.\n"
        ":param ops: the Ops whose contents are replaced by the travel moves.\n"
        ":param tool: the walking Tool; moved to the new pose on success.\n"
        ":param radius: the tool radius in mm.\n"
        ":param step_over: the radial step-over in mm.\n"
        ":param cut_z: the cutting depth (default -5.0).\n"
        ":param max_deflection_deg: the largest steering deflection per step in degrees.\n"
        ":param valid_tool_area: polygons of (x, y) where the tool centre may stand, or None (none).\n"
        ":param axis: a MedialAxis of the pocket, or None.\n"
        ":param last_resume_area: the cleared area at the last resume in mm^2 (default -1.0).\n"
        ":param cut_direction: \"cw\" (any case) for clockwise, anything else counter-clockwise.\n"
        ":param segment_start: where the current cutting segment began (default (0, 0, 0)).\n"
        ":param segment_heading: the heading at the segment start in radians.");
}

}  // namespace kelvane::python::ops::assembly::adaptive
