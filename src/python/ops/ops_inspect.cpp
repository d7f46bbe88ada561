// kelvane.ops.CommandInfo and Ops.inspect: a complete description of one command.  Plain values are
// compared by IEEE equality (a NaN makes a record unequal to itself); the Python objects it holds
// (extra axes, state snapshot, power bytes) are compared last by Python equality, and State has no
// equality of its own, so records carrying a snapshot never compare equal.
#include <optional>
#include <string>
#include <utility>

#include "python/ops/convert/dict.hpp"
#include "python/ops/objects.hpp"
#include "python/ops/ops.hpp"

namespace kelvane::python::ops {

// A flat record with room for the parameters of every kind of command. describe fills the fields
// that fit the command and leaves the rest empty, and an empty optional or null reference means
// that the command has no such value. The Python objects are kept apart from the plain values
// because comparison and garbage collection treat them differently.
struct CommandInfo {
    core::CommandType type_{};
    std::optional<core::Point3> end;
    bind::Ref extra_axes;  // null: absent
    bind::Ref state;       // null: absent
    // The pair holds i and j, the arc centre relative to the start point.
    std::optional<std::pair<double, double>> center_offset;
    std::optional<bool> clockwise;
    std::optional<core::Point3> control1, control2, control;
    bind::Ref power_values;  // null: absent
    std::optional<double> power;
    std::optional<std::int32_t> feed_rate, rapid_rate, frequency;
    std::optional<double> pulse_width;
    std::optional<std::string> head_uid;
    std::optional<std::uint32_t> spindle_rpm;
    std::optional<core::CoolantMode> coolant;
    std::optional<core::AirAssistMode> air_assist;
    std::optional<core::HeadCoolantMode> head_coolant;
    std::optional<core::PowerMode> power_mode;
    std::optional<double> duration_ms;
    std::optional<std::string> custom_text, layer_uid, workpiece_uid;
    std::optional<core::SectionType> section_type;

    // Every attribute but the three Python objects.
    bool plain_equal(const CommandInfo& o) const {
        // Two empty optionals are equal, and an empty one never equals a set one, so absent
        // differs from zero. A new plain field has to be added to this chain, or records that
        // differ only in it would compare equal.
        return type_ == o.type_ && end == o.end && center_offset == o.center_offset && clockwise == o.clockwise &&
               control1 == o.control1 && control2 == o.control2 && control == o.control && power == o.power &&
               feed_rate == o.feed_rate && rapid_rate == o.rapid_rate && frequency == o.frequency &&
               pulse_width == o.pulse_width && head_uid == o.head_uid && spindle_rpm == o.spindle_rpm &&
               coolant == o.coolant && air_assist == o.air_assist && head_coolant == o.head_coolant &&
               power_mode == o.power_mode && duration_ms == o.duration_ms && custom_text == o.custom_text &&
               layer_uid == o.layer_uid && workpiece_uid == o.workpiece_uid && section_type == o.section_type;
    }
};

namespace {

// The record stores the C++ enum and makes the Python object on each read.
bind::Ref type_of(const CommandInfo& c) { return new_command_type(c.type_); }
// A null reference is shown to Python as None. Otherwise each read returns the same stored object,
// so a change made to it through one read is seen by the next.
bind::Ref extra_of(const CommandInfo& c) { return c.extra_axes ? c.extra_axes : bind::none(); }
bind::Ref state_of(const CommandInfo& c) { return c.state ? c.state : bind::none(); }
bind::Ref power_values_of(const CommandInfo& c) { return c.power_values ? c.power_values : bind::none(); }
// One getter serves the four mode fields: the member pointer picks the field and its type picks
// the new_mode overload. An unset mode reads as None.
template <auto Member>
bind::Ref mode_of(const CommandInfo& c) {
    const auto& m = c.*Member;
    return m ? new_mode(*m) : bind::none();
}
// The section type has its own factory, so it cannot go through mode_of.
bind::Ref section_type_of(const CommandInfo& c) {
    return c.section_type ? new_section_type(*c.section_type) : bind::none();
}

// Copies the text, so the record does not depend on the storage of the command it came from.
std::string text_of(const core::SharedText& t) { return std::string(t.view()); }

// Builds the record in two steps: first what moving commands have in common, then what belongs to
// the one category of the command. Values are copied or rebuilt as new Python objects, so the
// record stands on its own afterwards.
CommandInfo describe(const core::OpNode& n) {
    CommandInfo info;
    info.type_ = n.command_type();
    // Other commands leave end empty, so Python sees None rather than a point that has no meaning
    // for them.
    if (n.is_moving()) {
        info.end = n.end;
        // Null axes leave the reference null, so a command without extra axes reads as None and
        // not as an empty dict.
        if (!n.extra_axes.is_null()) info.extra_axes = axis_map_to_py(n.extra_axes.span());
        if (n.state) info.state = new_state(*n.state);
    }
    // One branch at most runs. A command whose category matches none of them keeps just its type
    // and the moving part filled in above.
    if (const auto* a = std::get_if<core::ArcTo>(&n.category)) {
        info.center_offset.emplace(a->data->i, a->data->j);
        info.clockwise = a->data->clockwise;
    } else if (const auto* b = std::get_if<core::BezierTo>(&n.category)) {
        info.control1 = b->data->control1;
        info.control2 = b->data->control2;
    } else if (const auto* q = std::get_if<core::QuadraticBezierTo>(&n.category)) {
        info.control = q->control;
    } else if (const auto* s = std::get_if<core::ScanTo>(&n.category)) {
        // The length is passed explicitly, so power bytes of zero are kept and do not end the
        // data. The bytes object has its own copy of the values.
        const auto bytes = s->power_values.span();
        info.power_values = bind::own(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()),
                                                                static_cast<Py_ssize_t>(bytes.size())));
    } else if (const auto* c = std::get_if<core::StateCommand>(&n.category)) {
        using K = core::StateKind;
        // The kind decides which member of value holds the data, so each case must read the one
        // that belongs to its kind. SetHead and Custom carry text and do not read value.
        switch (c->kind) {
            case K::SetPower: info.power = c->value.f64; break;
            case K::SetFeedRate: info.feed_rate = c->value.i32; break;
            case K::SetRapidRate: info.rapid_rate = c->value.i32; break;
            case K::Dwell: info.duration_ms = c->value.f64; break;
            case K::SetHead: info.head_uid = text_of(c->text); break;
            case K::SetFrequency: info.frequency = c->value.i32; break;
            case K::SetPulseWidth: info.pulse_width = c->value.f64; break;
            case K::SetSpindleRpm: info.spindle_rpm = c->value.u32; break;
            // Modes are stored as one common raw value. The cast gives it back the enum type of
            // its field, which mode_of then uses to choose the Python class.
            case K::SetCoolant: info.coolant = static_cast<core::CoolantMode>(c->value.mode); break;
            case K::SetAirAssist: info.air_assist = static_cast<core::AirAssistMode>(c->value.mode); break;
            case K::SetHeadCoolant: info.head_coolant = static_cast<core::HeadCoolantMode>(c->value.mode); break;
            case K::SetPowerMode: info.power_mode = static_cast<core::PowerMode>(c->value.mode); break;
            case K::Custom: info.custom_text = text_of(c->text); break;
        }
    } else if (const auto* m = std::get_if<core::Marker>(&n.category)) {
        using M = core::MarkerKind;
        switch (m->kind) {
            case M::LayerStart:
            // The start and the end of a layer both carry the uid, so either marker can be matched
            // to its layer.
            case M::LayerEnd: info.layer_uid = text_of(m->text); break;
            case M::WorkpieceStart:
            case M::WorkpieceEnd: info.workpiece_uid = text_of(m->text); break;
            case M::OpsSectionStart:
                // The workpiece uid of a section start is optional. Null text leaves the field
                // empty, which keeps "no workpiece" distinct from an empty uid.
                if (!m->text.is_null()) info.workpiece_uid = text_of(m->text);
                info.section_type = m->section_type;
                break;
            // A section end reports only its type, with no workpiece uid.
            case M::OpsSectionEnd: info.section_type = m->section_type; break;
            // The remaining markers have no parameters to show, so type_ alone describes them.
            default: break;
        }
    }
    return info;
}

// Both arguments must already be known to be CommandInfo objects, which richcompare checks before
// it calls this.
bool info_equal(PyObject* a, PyObject* b) {
    // Copies of the references: the Python comparisons below may run arbitrary code.
    const CommandInfo& x = bind::value_of<CommandInfo>(a);
    const CommandInfo& y = bind::value_of<CommandInfo>(b);
    // The plain fields are compared first because that runs no Python code. Most unequal pairs can
    // be settled here without calling a Python comparison.
    if (!x.plain_equal(y)) return false;
    const bind::Ref xs[] = {x.extra_axes, x.state, x.power_values};
    const bind::Ref ys[] = {y.extra_axes, y.state, y.power_values};
    for (int i = 0; i < 3; ++i)
        if (!py_pyany_eq(xs[i].get(), ys[i].get())) return false;
    return true;
}

// For another type the answer is NotImplemented, not False, so Python can ask the other operand
// before it falls back to its own default.
PyObject* richcompare(PyObject* a, PyObject* b, int op) {
    if (!bind::is_instance<CommandInfo>(a) || !bind::is_instance<CommandInfo>(b)) Py_RETURN_NOTIMPLEMENTED;
    // guard keeps a C++ exception from leaving this C callback. The null given as its second
    // argument is the value the interpreter takes as "an error is set".
    if (op == Py_EQ) return bind::guard([&]() -> PyObject* { return bind::to_py(info_equal(a, b)).release(); },
                                        static_cast<PyObject*>(nullptr));
    if (op == Py_NE) {
        // Python's == on the pair (no identity shortcut, so a record holding a NaN is != itself).
        const bind::Ref eq = bind::Ref::steal(PyObject_RichCompare(a, b, Py_EQ));
        if (!eq) return nullptr;
        // PyObject_IsTrue returns -1 on error, which has to be passed on as null. Otherwise the
        // answer is inverted: equal records give r = 1 and therefore False.
        const int r = PyObject_IsTrue(eq.get());
        if (r < 0) return nullptr;
        return PyBool_FromLong(!r);
    }
    // The ordering operators end here, so Python raises TypeError for < and the like between two
    // records.
    Py_RETURN_NOTIMPLEMENTED;
}

// Reports the three owned Python objects to the garbage collector, skipping null ones. A nonzero
// result from the visitor must be returned at once. A new bind::Ref field has to be added both
// here and in clear, or cycles through it could not be collected.
int visit(const CommandInfo& c, visitproc v, void* arg) {
    for (const bind::Ref* r : {&c.extra_axes, &c.state, &c.power_values})
        if (r->get())
            if (const int e = v(r->get(), arg)) return e;
    return 0;
}
// Drops the references so that a cycle through the record can be broken. The getters still work
// afterwards, as they turn a null reference into None.
void clear(CommandInfo& c) {
    c.extra_axes = bind::Ref{};
    c.state = bind::Ref{};
    c.power_values = bind::Ref{};
}

bind::Out inspect(const bind::Call& a) {
    const std::size_t idx = a.get<std::size_t>(0);
    const bind::Shared<core::Ops> self(a.self);
    // With three commands the indices 0 to 2 pass and 3 raises. An empty Ops refuses every index.
    if (idx >= self->size()) bind::raise(PyExc_IndexError, "index out of range");
    // The record is built while the shared borrow is held and copies what it needs. Later edits to
    // the Ops do not change a record already returned.
    return bind::wrap<CommandInfo>(describe((*self)[idx]));
}

constexpr const char* k_doc =
    "Detailed information about a single command in an Ops sequence.\n\n"
    "Returned by :meth:`Ops.inspect` and provides the full set of\n"
    "parameters for any command type in a structured form.";

}  // namespace

void add_inspect(OpsClass& c) {
    c.method<inspect>("inspect($self, idx)\n--\n\nA CommandInfo describing the command at *idx*."
        "\n\n:param idx: Command index; negative counts from the end.");
}

void add_command_info_class(bind::Module& m) {
    // Closing the class to subclasses and leaving out the instance dict means that a record has
    // exactly the attributes registered below.
    bind::Class<CommandInfo> c("kelvane.ops.CommandInfo", k_doc, {.subclassable = false, .has_dict = false});
    // Plain fields are bound straight through their member pointers. Fields that need a Python
    // object made, or a null turned into None, go through one of the getter functions above.
    // Equality is by value and covers objects that can change, such as the axes dict, so the class
    // is made unhashable.
    c.readonly<&type_of>("type_", "The type of this command (e.g. Move, Line, Arc, Bezier, ScanTo, …).")
        .readonly<&CommandInfo::end>("end", "Endpoint of the command in 3D space, if applicable.")
        .readonly<&extra_of>("extra_axes", "Extra axis positions, if any.")
        .readonly<&state_of>("state", "State snapshot at this command, if present.")
        .readonly<&CommandInfo::center_offset>("center_offset", "Arc centre offset from start point, if an arc command.")
        .readonly<&CommandInfo::clockwise>("clockwise", "Whether an arc is clockwise, if an arc command.")
        .readonly<&CommandInfo::control1>("control1", "First cubic-Bezier control point, if a Bezier command.")
        .readonly<&CommandInfo::control2>("control2", "Second cubic-Bezier control point, if a Bezier command.")
        .readonly<&CommandInfo::control>("control", "Quadratic-Bezier control point, if a quad. Bezier command.")
        .readonly<&power_values_of>("power_values", "Per-step power byte values for scan-to commands.")
        .readonly<&CommandInfo::power>("power", "Power level (0–1), if a power-setting command.")
        .readonly<&CommandInfo::feed_rate>("feed_rate", "Feed rate setting, if a SetFeedRate command.")
        .readonly<&CommandInfo::rapid_rate>("rapid_rate", "Rapid rate setting, if a SetRapidRate command.")
        .readonly<&CommandInfo::frequency>("frequency", "Laser frequency (Hz), if a frequency-setting command.")
        .readonly<&CommandInfo::pulse_width>("pulse_width", "Laser pulse width (µs), if a pulse-width-setting command.")
        .readonly<&CommandInfo::head_uid>("head_uid", "Unique identifier of the active head, if a head-setting command.")
        .readonly<&CommandInfo::spindle_rpm>("spindle_rpm", "Spindle RPM, if a SetSpindleRpm command.")
        .readonly<&mode_of<&CommandInfo::coolant>>("coolant", "Coolant mode, if a SetCoolant command.")
        .readonly<&mode_of<&CommandInfo::air_assist>>("air_assist", "Air assist mode, if a SetAirAssist command.")
        .readonly<&mode_of<&CommandInfo::head_coolant>>("head_coolant", "Head coolant mode, if a SetHeadCoolant command.")
        .readonly<&mode_of<&CommandInfo::power_mode>>("power_mode", "Power mode, if a SetPowerMode command.")
        .readonly<&CommandInfo::duration_ms>("duration_ms", "Dwell duration in ms, if a dwell command.")
        .readonly<&CommandInfo::custom_text>("custom_text", "Raw machine-code text, if a Custom command.")
        .readonly<&CommandInfo::layer_uid>("layer_uid", "Unique identifier of the active layer, if a layer-start command.")
        .readonly<&CommandInfo::workpiece_uid>("workpiece_uid",
                                               "Unique identifier of the active workpiece, if a workpiece-start command.")
        .readonly<&section_type_of>("section_type", "Section type, if a section marker.")
        .slot(Py_tp_richcompare, reinterpret_cast<void*>(&richcompare))
        .gc(&visit, &clear)
        .unhashable();
    // Comes last, since it completes the class from what was registered above and adds it to the
    // module.
    c.finish(m, "CommandInfo");
}

}  // namespace kelvane::python::ops
