// Per-command accessors of kelvane.ops.Ops: the command type, category and end point at a signed
// index; at an unsigned index the kind predicates, the typed parameters, the state snapshot, running state
// and extra axes; and the whole-sequence counts, lengths, extents and index partitions.
#include <cmath>
#include <string>

#include "ops/container/structure.hpp"
#include "python/bind/point3_list.hpp"

#include "python/ops/convert/dict.hpp"
#include "python/ops/objects.hpp"
#include "python/ops/ops.hpp"

namespace kelvane::python::ops {
namespace {

using Read = bind::Shared<core::Ops>;

// A signed index counted from the end when negative; IndexError "index out of range: {normalised}".
std::size_t normalize_index(long long idx, std::size_t n) {
    // With five commands, -2 becomes 3, while -7 becomes -2 and is refused below. The size is cast
    // to signed first, since adding it unsigned would turn a negative sum into a huge value.
    const long long v = idx < 0 ? idx + static_cast<long long>(n) : idx;
    // The sign is tested first, so the cast to unsigned only sees values from zero up. The message
    // shows the index after the shift: -7 on five commands reports -2. An empty sequence refuses
    // every index.
    if (v < 0 || static_cast<unsigned long long>(v) >= n)
        bind::raise(PyExc_IndexError, "index out of range: " + std::to_string(v));
    return static_cast<std::size_t>(v);
}

// Bounds check for an index that is already unsigned: unlike normalize_index it does no counting
// from the end and puts no number in its message. The returned reference points into ops, so the
// caller must keep its borrow for as long as it uses the node.
const core::OpNode& at(const core::Ops& ops, std::size_t idx) {
    if (idx >= ops.size()) bind::raise(PyExc_IndexError, "index out of range");
    return ops[idx];
}

// Gives null for a node of another category, so callers must test the pointer before they look at
// the kind.
const core::StateCommand* state_command(const core::OpNode& n) { return std::get_if<core::StateCommand>(&n.category); }

bind::Out command_type(const bind::Call& a) {
    const long long idx = a.get<long long>(0);
    const Read self(a.self);
    // The size and the command are read under the same borrow, so the normalised index still fits
    // when it is used.
    return new_command_type(self->command_type(normalize_index(idx, self->size())));
}

bind::Out endpoint(const bind::Call& a) {
    const long long idx = a.get<long long>(0);
    const Read self(a.self);
    // There is no test of the command's kind here: state and marker commands answer with whatever
    // their end field holds instead of raising.
    return (*self)[normalize_index(idx, self->size())].end;
}

bind::Out category(const bind::Call& a) {
    const long long idx = a.get<long long>(0);
    const Read self(a.self);
    // Normalising first means that category receives an index already known to be in range.
    return new_command_category(self->category(normalize_index(idx, self->size())));
}


// One predicate for a set of tags: the fold compares the command's tag with each listed one and is
// true on the first match. is_travel lists one tag and is_cutting five, so a new cutting tag has
// to be added to that list and to the one of count_cutting.
template <core::OpTag... Tags>
bind::Out is_tag(const bind::Call& a) {
    const std::size_t idx = a.get<std::size_t>(0);
    const Read self(a.self);
    const core::OpTag t = at(*self, idx).tag();
    return ((t == Tags) || ...);
}

// Checks in two steps, first that the node is a state command and then that it has the wanted
// kind; both failures raise TypeError with the caller's message. The result refers into the node
// and is valid only under the caller's borrow.
const core::StateCommand& state_of_kind(const core::OpNode& n, core::StateKind kind, const char* message) {
    const auto* c = state_command(n);
    if (!c || c->kind != kind) bind::raise(PyExc_TypeError, message);
    return *c;
}

// Like state_of_kind, but accepts either of two kinds, because the start and end markers of a
// layer or workpiece carry the same sort of text.
const core::Marker& marker_of_kind(const core::OpNode& n, core::MarkerKind k1, core::MarkerKind k2,
                                   const char* message) {
    const auto* m = std::get_if<core::Marker>(&n.category);
    if (!m || (m->kind != k1 && m->kind != k2)) bind::raise(PyExc_TypeError, message);
    return *m;
}

bind::Out arc_params(const bind::Call& a) {
    const std::size_t idx = a.get<std::size_t>(0);
    const Read self(a.self);
    // The index is checked inside at before the category is looked at, so a bad index raises
    // IndexError and a command of another kind TypeError. The typed accessors below keep this
    // order.
    const auto* arc = std::get_if<core::ArcTo>(&at(*self, idx).category);
    if (!arc) bind::raise(PyExc_TypeError, "Not an ArcToCommand");
    // i and j are returned as stored, relative to a point and not as an absolute centre; the
    // command's start is needed to place the arc.
    return bind::tuple_of(arc->data->i, arc->data->j, arc->data->clockwise);
}

bind::Out bezier_params(const bind::Call& a) {
    const std::size_t idx = a.get<std::size_t>(0);
    const Read self(a.self);
    const auto* b = std::get_if<core::BezierTo>(&at(*self, idx).category);
    if (!b) bind::raise(PyExc_TypeError, "Not a BezierToCommand");
    // Only the control points are returned. The curve's end comes from endpoint, and its start is
    // the position reached before the command.
    return bind::tuple_of(b->data->control1, b->data->control2);
}

bind::Out quadratic_bezier_params(const bind::Call& a) {
    const std::size_t idx = a.get<std::size_t>(0);
    const Read self(a.self);
    const auto* q = std::get_if<core::QuadraticBezierTo>(&at(*self, idx).category);
    if (!q) bind::raise(PyExc_TypeError, "Not a QuadraticBezierToCommand");
    // Returned as a bare point, not as a tuple of one, unlike the pair that bezier_params gives.
    return q->control;
}

// Generates an accessor for a single state kind. expr is evaluated with c in scope, and the return
// value is built before self is destroyed, so an expression such as c.text.view() may refer into
// the borrowed node.
#define KELVANE_STATE_ACCESSOR(fn, kind, message, expr)                         \
    bind::Out fn(const bind::Call& a) {                                         \
        const std::size_t idx = a.get<std::size_t>(0);                          \
        const Read self(a.self);                                                \
        const core::StateCommand& c = state_of_kind(at(*self, idx), kind, message); \
        return expr;                                                            \
    }
// Each use pairs a kind with the member of value, or the text, that holds its data: f64 for a
// dwell, i32 for a frequency, u32 for a spindle speed, mode for the enums. Only the kind is
// checked at run time, so a wrong member here would go unnoticed.
KELVANE_STATE_ACCESSOR(dwell_duration, core::StateKind::Dwell, "Not a DwellCommand", c.value.f64)
KELVANE_STATE_ACCESSOR(frequency, core::StateKind::SetFrequency, "Not a SetFrequencyCommand", c.value.i32)
KELVANE_STATE_ACCESSOR(pulse_width, core::StateKind::SetPulseWidth, "Not a SetPulseWidthCommand", c.value.f64)
KELVANE_STATE_ACCESSOR(spindle_rpm, core::StateKind::SetSpindleRpm, "Not a SetSpindleRpmCommand", c.value.u32)
KELVANE_STATE_ACCESSOR(coolant, core::StateKind::SetCoolant, "Not a SetCoolantCommand",
                       new_mode(static_cast<core::CoolantMode>(c.value.mode)))
KELVANE_STATE_ACCESSOR(air_assist, core::StateKind::SetAirAssist, "Not a SetAirAssistCommand",
                       new_mode(static_cast<core::AirAssistMode>(c.value.mode)))
KELVANE_STATE_ACCESSOR(head_coolant, core::StateKind::SetHeadCoolant, "Not a SetHeadCoolantCommand",
                       new_mode(static_cast<core::HeadCoolantMode>(c.value.mode)))
KELVANE_STATE_ACCESSOR(power_mode, core::StateKind::SetPowerMode, "Not a SetPowerModeCommand",
                       new_mode(static_cast<core::PowerMode>(c.value.mode)))
KELVANE_STATE_ACCESSOR(head_uid, core::StateKind::SetHead, "Not a SetHeadCommand", c.text.view())
KELVANE_STATE_ACCESSOR(custom_text, core::StateKind::Custom, "Not a Custom command", c.text.view())
#undef KELVANE_STATE_ACCESSOR

bind::Out layer_uid(const bind::Call& a) {
    const std::size_t idx = a.get<std::size_t>(0);
    const Read self(a.self);
    // Start and end markers both answer, so a caller that has to tell them apart must ask for
    // command_type as well.
    return marker_of_kind(at(*self, idx), core::MarkerKind::LayerStart, core::MarkerKind::LayerEnd,
                          "Not a Layer command")
        .text.view();
}

bind::Out workpiece_uid(const bind::Call& a) {
    const std::size_t idx = a.get<std::size_t>(0);
    const Read self(a.self);
    // The text view refers into the marker, which the borrow in self keeps in place until the
    // return value has been built.
    return marker_of_kind(at(*self, idx), core::MarkerKind::WorkpieceStart, core::MarkerKind::WorkpieceEnd,
                          "Not a Workpiece command")
        .text.view();
}

// Counts in a single pass the commands whose tag is in the list, with the same fold as is_tag, so
// a count agrees with the predicate registered for the same tags.
template <core::OpTag... Tags>
bind::Out count_of(const bind::Call& a) {
    const Read self(a.self);
    std::size_t n = 0;
    for (const core::OpNode& c : self->commands()) {
        const core::OpTag t = c.tag();
        // The fold gives a bool, which adds 1 for a match and 0 otherwise.
        n += ((t == Tags) || ...);
    }
    return n;
}

// Compares the full command type, not the tag. That is finer: all state commands share the tag
// State, whereas a CommandType picks out a single kind of them.
bind::Out indices_of(const bind::Call& a) {
    const core::CommandType ct = a.get<CommandTypeArg>(0);
    const Read self(a.self);
    std::vector<std::size_t> out;
    const auto cmds = self->commands();
    // Walking from the front makes the result ascending; no match gives an empty list, not an
    // error.
    for (std::size_t i = 0; i < cmds.size(); ++i)
        if (cmds[i].command_type() == ct) out.push_back(i);
    return out;
}

// Chord lengths in XY between consecutive moving commands; travel counted only when asked.
double chord_length(const core::Ops& ops, bool with_travel) {
    // Travel to (0,0), line to (3,4), travel to (3,10), line to (3,12): with travel the total is 5
    // + 6 + 2 = 13, without it 5 + 2 = 7.
    double total = 0.0;
    // Stays false until a moving command has been seen. The first one has no known start, so it
    // adds nothing and only sets the position.
    bool have = false;
    double x0 = 0, y0 = 0;
    for (const core::OpNode& n : ops.commands()) {
        // State and marker commands are skipped before the position is updated, so their end field
        // cannot break the path.
        if (!n.is_moving()) continue;
        if (have && (with_travel || n.tag() != core::OpTag::MoveTo)) {
            const double dx = n.end.x - x0, dy = n.end.y - y0;
            total += std::sqrt(dx * dx + dy * dy);
        }
        // The position advances for uncounted travel too. Otherwise the last line in the example
        // above would be measured from (3,4) and give 8 instead of 2.
        x0 = n.end.x;
        y0 = n.end.y;
        have = true;
    }
    return total;
}

// Includes the travel between cuts but not the way to the first moving command, whose start is
// unknown to chord_length.
bind::Out distance(const bind::Call& a) { return chord_length(*Read(a.self), true); }
// Travel adds no length here but still moves the start of the next cut.
bind::Out cut_distance(const bind::Call& a) { return chord_length(*Read(a.self), false); }

bind::Out distance_at(const bind::Call& a) {
    const std::size_t idx = a.get<std::size_t>(0);
    const std::optional<core::Point3> last = a.get_optional<bind::PyPoint3D>(1);
    const Read self(a.self);
    // The index is checked before the early return, so one out of range raises even when no point
    // was given.
    const core::OpNode& n = at(*self, idx);
    // Both cases answer 0.0 instead of raising, so a zero can also mean that there was nothing to
    // measure.
    if (!n.is_moving() || !last) return 0.0;
    // Z plays no part, as in chord_length: from (0,0,0) to (3,4,9) the distance is 5.
    const double dx = n.end.x - last->x, dy = n.end.y - last->y;
    return std::sqrt(dx * dx + dy * dy);
}

bind::Out rect(const bind::Call& a) {
    const bool include_travel = a.get<bool>(0, false);
    const Read self(a.self);
    // A path without bounds gives a default Rect, not None, so callers cannot use None to detect
    // an empty path.
    return self->rect(include_travel).value_or(geo::Rect{});
}

// Has the same fallback as rect, but the core decides what counts as powered and there is no
// travel option.
bind::Out powered_rect(const bind::Call& a) { return Read(a.self)->powered_rect().value_or(geo::Rect{}); }

bind::Out scanline_bbox(const bind::Call& a) {
    const Read self(a.self);
    // Other Python threads may run during the scan, so the lambda must not touch Python objects.
    // The borrow was taken before the lock is released and is held throughout.
    return bind::without_gil([&] { return self->scanline_bbox(); });
}

bind::Out bake_visual_positions(const bind::Call& a) {
    const Read self(a.self);
    // The work without the interpreter lock yields a plain C++ sequence. Making the Python object
    // has to wait for the next line, when the lock is held again.
    core::Ops out = bind::without_gil([&] { return self->bake_visual_positions(); });
    return new_ops(std::move(out));
}

// The temporary borrow lasts to the end of the return expression, which covers the computation.
// Unlike scanline_bbox, it keeps the interpreter lock.
bind::Out segment_indices(const bind::Call& a) { return core::container::structure::segment_indices(*Read(a.self)); }
// Borrows and keeps the lock in the same way as segment_indices; only the core function that does
// the grouping differs.
bind::Out subpath_indices(const bind::Call& a) { return core::container::structure::subpath_indices(*Read(a.self)); }

bind::Out scanline_data(const bind::Call& a) {
    const std::size_t idx = a.get<std::size_t>(0);
    const Read self(a.self);
    const auto* scan = std::get_if<core::ScanTo>(&at(*self, idx).category);
    if (!scan) bind::raise(PyExc_TypeError, "Not a ScanLinePowerCommand");
    const auto bytes = scan->power_values.span();
    // PyBytes_FromStringAndSize copies the data, so the bytes object stays valid after the borrow
    // ends and does not follow later edits of the sequence.
    return bind::own(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<Py_ssize_t>(bytes.size())));
}

bind::Out power(const bind::Call& a) {
    const std::size_t idx = a.get<std::size_t>(0);
    const Read self(a.self);
    const auto* c = state_command(at(*self, idx));
    // The null test must come first, since c is null for anything but a state command. Another
    // kind of state command is refused as well, so the value is read only where f64 holds a power.
    if (!c || c->kind != core::StateKind::SetPower) bind::raise(PyExc_TypeError, "Not a SetPowerCommand");
    return c->value.f64;
}

bind::Out rate(const bind::Call& a) {
    const std::size_t idx = a.get<std::size_t>(0);
    const Read self(a.self);
    const auto* c = state_command(at(*self, idx));
    // Two kinds are accepted, which is why state_of_kind, made for one, is not used. The result
    // does not say whether it was a feed or a rapid rate; command_type does.
    if (!c || (c->kind != core::StateKind::SetFeedRate && c->kind != core::StateKind::SetRapidRate))
        bind::raise(PyExc_TypeError, "Not a rate command");
    return c->value.i32;
}

bind::Out state(const bind::Call& a) {
    const std::size_t idx = a.get<std::size_t>(0);
    const Read self(a.self);
    const core::OpNode& n = at(*self, idx);
    // Only the snapshot attached to this very command counts; there is no search through earlier
    // commands. state_at is the call that works out a state where none is attached.
    if (!n.state) return bind::none();
    return new_state(*n.state);
}

bind::Out state_at(const bind::Call& a) {
    const std::size_t idx = a.get<std::size_t>(0);
    const Read self(a.self);
    // Called only for its bounds check, and the node is ignored. It has to come before state_at,
    // so that a bad index ends in IndexError here.
    at(*self, idx);
    return new_state(self->state_at(idx));
}

bind::Out extra_axes(const bind::Call& a) {
    const std::size_t idx = a.get<std::size_t>(0);
    const Read self(a.self);
    const core::OpNode& n = at(*self, idx);
    // Null means that the command carries no axis map and becomes None; a map that is present is
    // converted to a dict, whatever its size.
    if (n.extra_axes.is_null()) return bind::none();
    return axis_map_to_py(n.extra_axes.span());
}

}  // namespace

// The Python name comes from the start of each text, not from the C++ function: is_tag with MoveTo
// is published as is_travel and count_of with the same tag as count_travel. Renaming a method
// therefore means editing its text, and each template instance needs an entry of its own.
void add_queries(OpsClass& c) {
    c.method<command_type>("command_type($self, idx)\n--\n\nThe CommandType of the command at *idx* (negative counts from the end)."
        "\n\n:param idx: Command index; negative counts from the end.")
        .method<endpoint>("endpoint($self, idx)\n--\n\nThe end point (x, y, z) of the command at *idx*; the origin for state "
                          "and marker commands."
            "\n\n:param idx: Command index; negative counts from the end.")
        .method<category>("category($self, idx)\n--\n\nThe CommandCategory of the command at *idx* (negative counts from the end)."
            "\n\n:param idx: Command index; negative counts from the end.")
        .method<is_tag<core::OpTag::MoveTo>>("is_travel($self, idx)\n--\n\nWhether the command is a travel move."
            "\n\n:param idx: Command index; negative counts from the end.")
        .method<is_tag<core::OpTag::LineTo, core::OpTag::ArcTo, core::OpTag::BezierTo, core::OpTag::QuadraticBezierTo,
                       core::OpTag::ScanTo>>("is_cutting($self, idx)\n--\n\nWhether the command is a cutting move."
                           "\n\n:param idx: Command index; negative counts from the end.")
        .method<is_tag<core::OpTag::State>>("is_state($self, idx)\n--\n\nWhether the command is a state command."
            "\n\n:param idx: Command index; negative counts from the end.")
        .method<is_tag<core::OpTag::Marker>>("is_marker($self, idx)\n--\n\nWhether the command is a marker."
            "\n\n:param idx: Command index; negative counts from the end.")
        .method<is_tag<core::OpTag::ScanTo>>("is_scanline($self, idx)\n--\n\nWhether the command is a scan line."
            "\n\n:param idx: Command index; negative counts from the end.")
        .method<arc_params>("arc_params($self, idx)\n--\n\nThe centre offset and direction (i, j, clockwise) of an arc."
            "\n\n:param idx: Command index; negative counts from the end.")
        .method<bezier_params>("bezier_params($self, idx)\n--\n\nThe two control points of a cubic Bezier."
            "\n\n:param idx: Command index; negative counts from the end.")
        .method<quadratic_bezier_params>("quadratic_bezier_params($self, idx)\n--\n\nThe control point of a quadratic Bezier."
            "\n\n:param idx: Command index; negative counts from the end.")
        .method<scanline_data>("scanline_data($self, idx)\n--\n\nThe power values of a scan line, as bytes."
            "\n\n:param idx: Command index; negative counts from the end.")
        .method<dwell_duration>("dwell_duration($self, idx)\n--\n\nThe duration (ms) of a Dwell command."
            "\n\n:param idx: Command index; negative counts from the end.")
        .method<power>("power($self, idx)\n--\n\nThe power of a SetPower command."
            "\n\n:param idx: Command index; negative counts from the end.")
        .method<rate>("rate($self, idx)\n--\n\nThe rate (mm/min) of a SetFeedRate or SetRapidRate command."
            "\n\n:param idx: Command index; negative counts from the end.")
        .method<frequency>("frequency($self, idx)\n--\n\nThe frequency (Hz) of a SetFrequency command."
            "\n\n:param idx: Command index; negative counts from the end.")
        .method<pulse_width>("pulse_width($self, idx)\n--\n\nThe pulse width (us) of a SetPulseWidth command."
            "\n\n:param idx: Command index; negative counts from the end.")
        .method<spindle_rpm>("spindle_rpm($self, idx)\n--\n\nThe speed of a SetSpindleRpm command."
            "\n\n:param idx: Command index; negative counts from the end.")
        .method<coolant>("coolant($self, idx)\n--\n\nThe CoolantMode of a SetCoolant command."
            "\n\n:param idx: Command index; negative counts from the end.")
        .method<air_assist>("air_assist($self, idx)\n--\n\nThe AirAssistMode of a SetAirAssist command."
            "\n\n:param idx: Command index; negative counts from the end.")
        .method<head_coolant>("head_coolant($self, idx)\n--\n\nThe HeadCoolantMode of a SetHeadCoolant command."
            "\n\n:param idx: Command index; negative counts from the end.")
        .method<power_mode>("power_mode($self, idx)\n--\n\nThe PowerMode of a SetPowerMode command."
            "\n\n:param idx: Command index; negative counts from the end.")
        .method<head_uid>("head_uid($self, idx)\n--\n\nThe head UID of a SetHead command."
            "\n\n:param idx: Command index; negative counts from the end.")
        .method<custom_text>("custom_text($self, idx)\n--\n\nThe machine-code line of a Custom command, as stored."
            "\n\n:param idx: Command index; negative counts from the end.")
        .method<layer_uid>("layer_uid($self, idx)\n--\n\nThe layer UID of a layer start or end marker."
            "\n\n:param idx: Command index; negative counts from the end.")
        .method<workpiece_uid>("workpiece_uid($self, idx)\n--\n\nThe workpiece UID of a workpiece start or end marker."
            "\n\n:param idx: Command index; negative counts from the end.")
        .method<state>("state($self, idx)\n--\n\nThe state snapshot the command carries, or None."
            "\n\n:param idx: Command index; negative counts from the end.")
        .method<state_at>("state_at($self, idx)\n--\n\nThe machine state accumulated up to and including *idx*."
            "\n\n:param idx: Command index; negative counts from the end.")
        .method<extra_axes>("extra_axes($self, idx)\n--\n\nThe extra-axis values of the command as {Axis: float}, or None."
            "\n\n:param idx: Command index; negative counts from the end.")
        .method<count_of<core::OpTag::MoveTo>>("count_travel($self)\n--\n\nThe number of travel moves.")
        .method<count_of<core::OpTag::LineTo, core::OpTag::ArcTo, core::OpTag::BezierTo, core::OpTag::QuadraticBezierTo,
                         core::OpTag::ScanTo>>("count_cutting($self)\n--\n\nThe number of cutting moves.")
        .method<count_of<core::OpTag::ScanTo>>("count_scanline($self)\n--\n\nThe number of scan lines.")
        .method<indices_of>("indices_of($self, ct)\n--\n\nThe indices of every command of CommandType *ct*, ascending."
            "\n\n:param ct: A CommandType.")
        .method<distance>("distance($self)\n--\n\nThe XY path length over all moving commands (curves as chords).")
        .method<cut_distance>("cut_distance($self)\n--\n\nThe XY path length over cutting moves (curves as chords).")
        .method<distance_at>("distance_at($self, idx, last_point=None)\n--\n\nThe XY distance from *last_point* to the "
                             "end of the moving command at *idx*; 0.0 without a point or for other commands."
            "\n\n:param idx: Command index; negative counts from the end.\n"
            ":param last_point: ``(x, y)`` start of the distance; None: the previous command's end.")
        .method<rect>("rect($self, include_travel=False)\n--\n\nThe bounding rectangle (x_min, y_min, x_max, y_max) "
                      "of the path; zeros when there is none."
            "\n\n:param include_travel: Count travel moves in the bounds.")
        .method<powered_rect>("powered_rect($self)\n--\n\nThe rectangle of what receives power; zeros when there is none.")
        .method<scanline_bbox>("scanline_bbox($self)\n--\n\nThe box (min_x, min_y, width, height) of the scan lines "
                               "at their visual positions, or None.")
        .method<bake_visual_positions>("bake_visual_positions($self)\n--\n\nA new Ops whose moves take their rotary "
                                       "axis value as Y.")
        .method<segment_indices>("segment_indices($self)\n--\n\nThe index lists of the cutting segments.")
        .method<subpath_indices>("subpath_indices($self)\n--\n\nThe index lists of the sub-paths.");
}

}  // namespace kelvane::python::ops
