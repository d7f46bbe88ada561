// kelvane.ops.state: the machine State and its four mode classes.
#include <string>

#include "lib/float_format.hpp"
#include "python/ops/enum_class.hpp"
#include "python/ops/objects.hpp"

namespace kelvane::python::ops {
namespace {

using core::AirAssistMode;
using core::CoolantMode;
using core::HeadCoolantMode;
using core::PowerMode;

// fill_state builds these four objects, and class_of and the new_mode overloads reach them by
// name, so both conversions rely on fill_state having run first.
EnumClass g_power_mode, g_coolant_mode, g_air_assist_mode, g_head_coolant_mode;

// Picks the enum class for a mode type at compile time. The last branch takes every type not named
// above it, so a further mode type without its own branch would silently share the HeadCoolantMode
// class.
template <class Mode>
EnumClass& class_of() {
    if constexpr (std::is_same_v<Mode, PowerMode>) return g_power_mode;
    else if constexpr (std::is_same_v<Mode, CoolantMode>) return g_coolant_mode;
    else if constexpr (std::is_same_v<Mode, AirAssistMode>) return g_air_assist_mode;
    else return g_head_coolant_mode;
}

// Each member's number is its C++ enumerator cast to uint8_t. new_mode makes the same cast and
// read_mode undoes it, so an enumerator must fit in 0 to 255 for a mode to survive the round trip.
// N comes from the array passed in, which must list every enumerator Python is to see.
template <class Mode, std::size_t N>
void build_mode(const char* qualified, const char* doc, const std::array<Mode, N>& values, bool str_is_name) {
    std::array<EnumClass::Member, N> members;
    for (std::size_t i = 0; i < N; ++i) members[i] = {name(values[i]), static_cast<std::uint8_t>(values[i])};
    class_of<Mode>().build(qualified, doc, members, {.hashable = true, .str_is_name = str_is_name});
}

// The indexes are parameter positions in the signature at the head of k_state_doc, so the two must
// change together. State(0.5, 1000) fills index 0 with power 0.5 and index 1 with feed_rate 1000;
// the other ten arguments are absent and their fields stay empty. The type argument is ignored,
// which lets state_vectorcall pass null.
core::State make_state(PyTypeObject*, const bind::Call& a) {
    core::State s;
    s.power = a.get<double>(0, 0.0);
    s.feed_rate = a.get_optional<std::int32_t>(1);
    s.rapid_rate = a.get_optional<std::int32_t>(2);
    s.active_head_uid = a.get_optional<std::string>(3);
    s.frequency = a.get_optional<std::int32_t>(4);
    s.pulse_width = a.get_optional<double>(5);
    s.dwell_ms = a.get_optional<double>(6);
    s.spindle_rpm = a.get_optional<std::uint32_t>(7);
    s.coolant = a.get_optional<ModeArg<CoolantMode>>(8);
    s.air_assist = a.get_optional<ModeArg<AirAssistMode>>(9);
    s.head_coolant = a.get_optional<ModeArg<HeadCoolantMode>>(10);
    s.power_mode = a.get_optional<ModeArg<PowerMode>>(11);
    return s;
}

// The target is converted to a value of its own before self is borrowed, so the comparison runs
// with a borrow on self alone.
bind::Out allow_rapid_change(const bind::Call& a) {
    const core::State target = a.get<StateArg>(0);
    bind::Shared<core::State> self(a.self);
    return self->allow_rapid_change(target);
}

// Shows power alone, so two states that differ only in another field print the same text. When the
// body throws, guard returns the null pointer by which a repr slot reports an error.
PyObject* state_repr(PyObject* self) {
    return bind::guard([&]() -> PyObject* {
        std::string text = "State(power=";
        {
            // The inner block ends the borrow as soon as power has been read, before the Python
            // string is created.
            bind::Shared<core::State> g(self);
            text += format_float_plain(g->power);
        }
        text += ')';
        return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    }, static_cast<PyObject*>(nullptr));
}

// Serves twice: as the class documentation and as the text fill_state parses into the
// constructor's signature. Renaming, reordering or adding a parameter here therefore changes how
// arguments bind, and make_state must follow.
constexpr const char* k_state_doc =
    "State(power=0.0, feed_rate=None, rapid_rate=None, active_head_uid=None, frequency=None, pulse_width=None, "
    "dwell_ms=None, spindle_rpm=None, coolant=None, air_assist=None, head_coolant=None, power_mode=None)\n--\n\n"
    "The current state of a CNC machine.\n\nTracks power level, coolant mode, air assist, head coolant,\n"
    "feed/rapid rates, active head UID, frequency, pulse width,\nspindle RPM, and coolant mode.";

// The constructor's fast path: State(...) is called often enough (one per snapshot a host builds) that
// it skips the tuple-and-dict form of tp_new.  State cannot be subclassed, so the type is always State.
const bind::Signature* g_state_signature = nullptr;

// PyVectorcall_NARGS masks off the flag bit that callers may set in nargsf, leaving the count of
// positional arguments; keyword values follow them in args, with their names in kwnames.
// g_state_signature is dereferenced unchecked, so it must be set before this function is
// installed. release() hands the new reference to the caller.
PyObject* state_vectorcall(PyObject* type, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
    return bind::guard([&]() -> PyObject* {
        const bind::Call a(*g_state_signature, type, args, PyVectorcall_NARGS(nargsf), kwnames);
        return bind::wrap<core::State>(make_state(nullptr, a)).release();
    }, static_cast<PyObject*>(nullptr));
}

constexpr const char* k_power_mode_doc =
    "Laser power mode for cutting operations.\n\nControls whether power scales with head speed: ``Dynamic``\n"
    "(speed-proportional, M4) or ``Constant`` (fixed, M3).";
constexpr const char* k_coolant_mode_doc =
    "Coolant mode for CNC milling operations.\n\nControls the coolant state: ``Off``, ``Flood``, or ``Mist``.";
constexpr const char* k_air_assist_mode_doc =
    "Air assist mode for laser or CNC operations.\n\nControls the air assist state: ``Off`` or ``On``.";
constexpr const char* k_head_coolant_mode_doc =
    "Head coolant mode for laser or CNC operations.\n\nControls the head coolant state: ``Off`` or ``On``.";

}  // namespace

bind::Ref new_state(const core::State& s) { return bind::wrap<core::State>(s); }

bool is_state(PyObject* o) { return bind::is_instance<core::State>(o); }

// The type check comes first because the borrow treats the object as holding a core::State. The
// result is copied out while the borrow is held, so the caller's value is independent of later
// changes to the Python object.
core::State read_state(PyObject* o) {
    if (!is_state(o)) bind::raise_not_instance(o, "State");
    bind::Shared<core::State> g(o);
    return *g;
}

// None gives a default-constructed State; any other object that is not a State raises as in
// read_state.
core::State read_state_or_default(PyObject* o) { return o == Py_None ? core::State{} : read_state(o); }

bind::Ref new_mode(PowerMode m) { return g_power_mode.make(static_cast<std::uint8_t>(m)); }
bind::Ref new_mode(CoolantMode m) { return g_coolant_mode.make(static_cast<std::uint8_t>(m)); }
bind::Ref new_mode(AirAssistMode m) { return g_air_assist_mode.make(static_cast<std::uint8_t>(m)); }
bind::Ref new_mode(HeadCoolantMode m) { return g_head_coolant_mode.make(static_cast<std::uint8_t>(m)); }

// The cast back to Mode has no range check of its own: it relies on the numbers build_mode
// registered for that same type.
template <class Mode>
Mode read_mode(PyObject* o) {
    return static_cast<Mode>(class_of<Mode>().read(o));
}
// The template body is visible only in this source file, so other files link against these
// instantiations. A new mode type needs a line here too.
template PowerMode read_mode<PowerMode>(PyObject*);
template CoolantMode read_mode<CoolantMode>(PyObject*);
template AirAssistMode read_mode<AirAssistMode>(PyObject*);
template HeadCoolantMode read_mode<HeadCoolantMode>(PyObject*);

// Null equals only null. PyObject_RichCompareBool treats identical objects as equal without
// calling __eq__, so a NaN object equals itself here. Its -1 for a failed comparison goes through
// check_status first, since a bare != 0 would read it as equal.
bool py_pyany_eq(PyObject* a, PyObject* b) {
    if (!a || !b) return !a && !b;
    return bind::check_status(PyObject_RichCompareBool(a, b, Py_EQ)) != 0;
}

void fill_state(bind::Module& m) {
    bind::Class<core::State> c("kelvane.ops.state.State", k_state_doc);
    c.init<make_state>(k_state_doc);
    // Every setter names the assigned value `value` in its TypeError, as the constructor names its
    // parameters; an optional field takes None as absent.
    constexpr bind::FieldErrors e{.value_named = true, .no_deleter = true};
    // The mode fields name ModeArg as their converter, matching the constructor, so assignment and
    // construction accept the same mode arguments.
    c.field<&core::State::power, void, e>("power", "Laser power as a fraction (0.0 to 1.0 in normal use).")
        .field<&core::State::feed_rate, void, e>("feed_rate", "Cutting feed rate in mm/min, or None.")
        .field<&core::State::rapid_rate, void, e>("rapid_rate", "Rapid (travel) rate in mm/min, or None.")
        .field<&core::State::active_head_uid, void, e>("active_head_uid", "UID of the active head, or None.")
        .field<&core::State::frequency, void, e>("frequency", "Laser pulse frequency in Hz, or None.")
        .field<&core::State::pulse_width, void, e>("pulse_width", "Laser pulse width in microseconds, or None.")
        .field<&core::State::dwell_ms, void, e>("dwell_ms", "Dwell time in milliseconds, or None.")
        .field<&core::State::spindle_rpm, void, e>("spindle_rpm", "Spindle speed in revolutions per minute, or None.")
        .field<&core::State::coolant, ModeArg<CoolantMode>, e>("coolant", "Coolant mode (CoolantMode), or None.")
        .field<&core::State::air_assist, ModeArg<AirAssistMode>, e>("air_assist",
                                                                    "Air assist mode (AirAssistMode), or None.")
        .field<&core::State::head_coolant, ModeArg<HeadCoolantMode>, e>(
            "head_coolant", "Head coolant mode (HeadCoolantMode), or None.")
        .field<&core::State::power_mode, ModeArg<PowerMode>, e>("power_mode", "Laser power mode (PowerMode), or None.");
    c.method<allow_rapid_change>(
         "allow_rapid_change($self, target)\n--\n\nWhether the machine can change from this state to ``target``\n"
         "without a power change: coolant, air assist and head coolant are equal."
         "\n\n:param target: The State to change to.")
        .slot(Py_tp_repr, reinterpret_cast<void*>(&state_repr));
    PyTypeObject* tp = c.finish(m, "State");
    // Set before tp_vectorcall, so no call can reach state_vectorcall while the pointer is still
    // null. Only the address is kept, so the parsed signature has to outlive the type.
    g_state_signature = &bind::Signature::parse(k_state_doc);
    // Calling State(...) now goes through state_vectorcall, while an explicit State.__new__(State)
    // still takes the tp_new route; both end in make_state.
    tp->tp_vectorcall = &state_vectorcall;

    build_mode("kelvane.ops.state.CoolantMode", k_coolant_mode_doc,
               std::array{CoolantMode::OFF, CoolantMode::FLOOD, CoolantMode::MIST}, false);
    build_mode("kelvane.ops.state.AirAssistMode", k_air_assist_mode_doc,
               std::array{AirAssistMode::OFF, AirAssistMode::ON}, false);
    build_mode("kelvane.ops.state.HeadCoolantMode", k_head_coolant_mode_doc,
               std::array{HeadCoolantMode::OFF, HeadCoolantMode::ON}, false);
    // PowerMode alone passes true for str_is_name; the other three classes pass false.
    build_mode("kelvane.ops.state.PowerMode", k_power_mode_doc, std::array{PowerMode::DYNAMIC, PowerMode::CONSTANT},
               true);
    g_coolant_mode.add_to(m);
    g_air_assist_mode.add_to(m);
    g_head_coolant_mode.add_to(m);
    g_power_mode.add_to(m);
    // Entered before the table attaches it to kelvane.ops.
    m.enter();
}

}  // namespace kelvane::python::ops
