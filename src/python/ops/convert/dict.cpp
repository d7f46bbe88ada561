// The dictionary form of kelvane.ops.Ops (to_dict, from_dict) and the axis-map conversions.
//
// Keys are interned once and looked up by identity; every value read from a caller's dict is held while
// the next one converts (a conversion can run Python code that changes the dict).  A command is read
// whole before it is appended, so a fault appends nothing; from_dict builds a fresh sequence and hands
// it out only when every command has been read.
#include "python/ops/convert/dict.hpp"

#include <array>
#include <string>
#include <string_view>

#include "python/bind/registry.hpp"
#include "python/ops/objects.hpp"
#include "python/ops/ops.hpp"

namespace kelvane::python::ops {
namespace {

using bind::Ref;
using core::CommandType;
using core::MarkerKind;
using core::OpTag;
using core::StateKind;

// The result is not a new reference: callers that need to own it wrap it with Ref::borrow, and
// nobody here releases it.
PyObject* key(std::string_view name) { return bind::Registry::name(name); }

// ---- writing ------------------------------------------------------------------------------------

Ref py_float(double v) { return bind::own(PyFloat_FromDouble(v)); }

// The length is passed along, so the view needs no terminating zero and may contain one. With no
// error handler named, decoding is strict: bytes that are not valid UTF-8 raise instead of being
// replaced.
Ref py_text(std::string_view s) {
    return bind::own(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), nullptr));
}

// PyTuple_SET_ITEM takes over each reference, hence the release calls. If a later float cannot be
// made, the tuple is freed with its remaining slots still null, which Python allows.
Ref point_tuple(const geo::Point3& p) {
    Ref t = bind::own(PyTuple_New(3));
    PyTuple_SET_ITEM(t.get(), 0, py_float(p.x).release());
    PyTuple_SET_ITEM(t.get(), 1, py_float(p.y).release());
    PyTuple_SET_ITEM(t.get(), 2, py_float(p.z).release());
    return t;
}

// PyDict_SetItem takes its own references to key and value, so the caller's Ref still drops its
// own afterwards.
void put(PyObject* d, PyObject* k, const Ref& v) { bind::check_status(PyDict_SetItem(d, k, v.get())); }
void put(PyObject* d, std::string_view k, const Ref& v) { put(d, key(k), v); }

// The interned name of a command type, by code.
PyObject* type_name(CommandType t) {
    // The code is narrowed to eight bits, so 256 entries cover any index. Entries are filled on
    // first use with no lock of their own, which relies on the interpreter lock being held. The
    // pointers are bare, so the registry has to keep the names alive.
    static std::array<PyObject*, 256> names{};
    PyObject*& n = names[static_cast<std::uint8_t>(t)];
    if (!n) n = key(core::name(t));
    return n;
}

// {label: value} of an extra-axis list, in list order.
Ref labelled_axes(std::span<const core::AxisValue> values) {
    // Keys are label texts here, not Axis objects as in axis_map_to_py, so the result can go to
    // JSON. If an axis occurs twice, the later value replaces the earlier one.
    Ref d = bind::own(PyDict_New());
    for (const core::AxisValue& v : values) put(d.get(), key(v.axis.label()), py_float(v.value));
    return d;
}

// The kind decides which member of the value is read: f64, i32, u32, mode or the text. The keys
// have to match those create_and_append_command asks for, or a written command could not be read
// back.
void put_state(PyObject* d, const core::StateCommand& s) {
    switch (s.kind) {
        case StateKind::SetPower: return put(d, "power", py_float(s.value.f64));
        case StateKind::SetFeedRate:
        // Feed and rapid rate share the key speed; the type entry tells them apart when reading.
        case StateKind::SetRapidRate: return put(d, "speed", bind::own(PyLong_FromLong(s.value.i32)));
        case StateKind::Dwell: return put(d, "duration_ms", py_float(s.value.f64));
        case StateKind::SetHead: return put(d, "head_uid", py_text(s.text.view()));
        case StateKind::SetFrequency: return put(d, "frequency", bind::own(PyLong_FromLong(s.value.i32)));
        case StateKind::SetPulseWidth: return put(d, "pulse_width", py_float(s.value.f64));
        case StateKind::SetSpindleRpm:
            return put(d, "spindle_speed", bind::own(PyLong_FromUnsignedLong(s.value.u32)));
        case StateKind::SetCoolant: {
            // A mode other than flood or mist is written as Off, and the reader likewise takes any
            // other text as off.
            const auto m = static_cast<core::CoolantMode>(s.value.mode);
            return put(d, "coolant", Ref::borrow(key(m == core::CoolantMode::FLOOD  ? "Flood"
                                                     : m == core::CoolantMode::MIST ? "Mist"
                                                                                    : "Off")));
        }
        case StateKind::SetAirAssist:
        case StateKind::SetHeadCoolant:
            // Both switches are stored as a mode where 1 means on; any other number is written as
            // Off.
            return put(d, s.kind == StateKind::SetAirAssist ? "air_assist" : "head_coolant",
                       Ref::borrow(key(s.value.mode == 1 ? "On" : "Off")));
        case StateKind::SetPowerMode:
            // Anything but constant is written as Dynamic, which is also what the reader falls
            // back to.
            return put(d, "power_mode",
                       Ref::borrow(key(static_cast<core::PowerMode>(s.value.mode) == core::PowerMode::CONSTANT
                                           ? "Constant"
                                           : "Dynamic")));
        case StateKind::Custom: return put(d, "custom_text", py_text(s.text.view()));
    }
}

// Adds what the marker carries beyond its type. The job markers and the end of a state block carry
// nothing, so their dict holds the type alone.
void put_marker(PyObject* d, const core::Marker& m) {
    switch (m.kind) {
        case MarkerKind::JobStart:
        case MarkerKind::JobEnd:
        case MarkerKind::StateBlockEnd: return;
        case MarkerKind::LayerStart:
        case MarkerKind::LayerEnd: return put(d, "layer_uid", py_text(m.text.view()));
        case MarkerKind::WorkpieceStart:
        case MarkerKind::WorkpieceEnd: return put(d, "workpiece_uid", py_text(m.text.view()));
        case MarkerKind::OpsSectionStart:
        case MarkerKind::OpsSectionEnd:
            // The start and end of a section share this branch, but the workpiece is written for
            // the start alone; the reader does not ask for it at the end.
            put(d, "section_type", Ref::borrow(key(core::name(m.section_type))));
            // A null text leaves the key out, while an empty one is written as an empty string.
            // The reader passes an empty string in both cases.
            if (m.kind == MarkerKind::OpsSectionStart && !m.text.is_null())
                put(d, "workpiece_uid", py_text(m.text.view()));
            // Present when the section has a raster mode; a missing key reads back as no mode.
            if (const auto mode = m.raster()) put(d, "raster_mode", Ref::borrow(key(core::name(*mode))));
            return;
        case MarkerKind::StateBlockStart:
            // Leaving the key out keeps an unnamed block distinct from one whose name is empty,
            // and the reader restores that difference.
            if (!m.text.is_null()) put(d, "name", py_text(m.text.view()));
            return;
    }
}

// ---- reading ------------------------------------------------------------------------------------

// The value under `k`, held; null when absent.
Ref lookup(PyObject* d, PyObject* k) {
    // The call returns null both for a missing key and for a failed lookup, so the pending error
    // has to be checked to tell them apart. The pointer is borrowed from the dict, so a reference
    // is taken before any other code can remove the entry.
    PyObject* v = PyDict_GetItemWithError(d, k);
    if (!v && PyErr_Occurred()) throw bind::Error{};
    return Ref::borrow(v);
}
Ref lookup(PyObject* d, std::string_view k) { return lookup(d, key(k)); }

// Gives a KeyError such as: missing 'end'.
[[noreturn]] void raise_missing(std::string_view k) {
    bind::raise(PyExc_KeyError, "missing '" + std::string(k) + "'");
}

// A key that is present with the value None passes here and is left to the caller's conversion to
// reject.
Ref require(PyObject* d, std::string_view k) {
    Ref v = lookup(d, k);
    if (!v) raise_missing(k);
    return v;
}

// The UTF-8 text of a str, valid while `o` lives.
std::string_view text_of(PyObject* o) {
    // The type is checked first so that another object is reported as not being a str.
    if (!PyUnicode_Check(o)) bind::raise_not_instance(o, "str");
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(o, &n);
    // Fails for a str that UTF-8 cannot express, such as one with a lone surrogate; Python has set
    // the error by then.
    if (!s) throw bind::Error{};
    return {s, static_cast<std::size_t>(n)};
}

// The first `need` numbers of the sequence under `k` (at least that many; further items are ignored).
template <std::size_t need>
std::array<double, need> numbers(PyObject* d, std::string_view k) {
    // Held for the whole function, because converting an item can run Python code that drops it
    // from the dict.
    const Ref v = require(d, k);
    std::array<double, need> out{};
    // An exact tuple cannot change while its items convert, so it is read in place. One that is
    // too short falls through to the general path, which raises the error with the count.
    if (PyTuple_CheckExact(v.get()) && PyTuple_GET_SIZE(v.get()) >= static_cast<Py_ssize_t>(need)) {
        for (std::size_t i = 0; i < need; ++i) out[i] = bind::to_double(PyTuple_GET_ITEM(v.get(), i));
        return out;
    }
    // PySequence_Fast alone would accept any iterable, so this check comes before it.
    bind::check_sequence(v.get());
    // For a list this returns the list itself, not a copy, so a conversion may still shorten it.
    // That is why the check below uses the number of items actually converted and not the length
    // at the start.
    const Ref fast = bind::own(PySequence_Fast(v.get(), "expected a sequence"));
    std::size_t got = 0;
    bind::for_each_item(fast.get(), [&](PyObject* item) {
        // Items past the needed count are not even converted: with two numbers needed, (1, 2, "x")
        // gives 1 and 2 without an error.
        if (got < need) out[got++] = bind::to_double(item);
    });
    if (got < need)
        bind::raise(PyExc_ValueError, "'" + std::string(k) + "' needs at least " + std::to_string(need) +
                                          " numbers, got " + std::to_string(got));
    return out;
}

// A fourth number is ignored and a missing third is an error: (1, 2, 3, 4) gives 1, 2, 3, while
// (1, 2) raises ValueError saying it got 2.
geo::Point3 point(PyObject* d, std::string_view k) {
    const auto p = numbers<3>(d, k);
    return {p[0], p[1], p[2]};
}

template <class T>
T integer(PyObject* d, std::string_view k) {
    // T selects the converter and so the range, signed for rates and frequency and unsigned for
    // the spindle. The value is held while it converts.
    const Ref v = require(d, k);
    return bind::Converter<T>::convert(v.get());
}

double real(PyObject* d, std::string_view k) {
    // The key has to be present; a value that is no number fails in the conversion.
    const Ref v = require(d, k);
    return bind::to_double(v.get());
}

// A text value copied out (the builders copy it anyway; the dict may change before they run).
std::string text(PyObject* d, std::string_view k) {
    const Ref v = require(d, k);
    return std::string(text_of(v.get()));
}

// The text of an optional key whose non-str values count as absent.
std::optional<std::string> optional_text(PyObject* d, std::string_view k) {
    const Ref v = lookup(d, k);
    // None therefore reads like a missing key, and so does a number; neither raises.
    if (!v || !PyUnicode_Check(v.get())) return std::nullopt;
    return std::string(text_of(v.get()));
}

core::SectionType section_type(PyObject* d) {
    // The name below is a view into this object, so it has to stay held until the last use of the
    // name, in the error message.
    const Ref v = require(d, "section_type");
    const std::string_view name = text_of(v.get());
    const auto t = core::section_type_from_name(name);
    if (!t) bind::raise(PyExc_ValueError, "unknown section type: " + std::string(name));
    return *t;
}

// Unlike an unknown section type, an unknown mode name is no error and reads as no mode. The names
// compared are the ones put_marker writes, so a mode added to the core has to be listed here too,
// or its name would be lost on reading.
std::optional<core::RasterMode> raster_mode(PyObject* d) {
    const auto name = optional_text(d, "raster_mode");
    if (!name) return std::nullopt;
    for (auto m : {core::RasterMode::VARIABLE_POWER, core::RasterMode::CONSTANT_POWER, core::RasterMode::DEPTH_MAP,
                   core::RasterMode::DITHER})
        if (core::name(m) == *name) return m;
    return std::nullopt;
}

// The mode of an exact name, any other str giving `otherwise`.
template <class Mode>
Mode mode(PyObject* d, std::string_view k, std::initializer_list<std::pair<std::string_view, Mode>> names,
          Mode otherwise) {
    // The fallback covers unknown names and nothing else: a coolant of "Foo" gives off, but a
    // missing key raises KeyError and a value that is not a str raises TypeError.
    const Ref v = require(d, k);
    const std::string_view name = text_of(v.get());
    for (const auto& [n, m] : names)
        if (n == name) return m;
    return otherwise;
}

}  // namespace

// ---- axis maps ----------------------------------------------------------------------------------

std::vector<core::AxisValue> axis_map_from_py(PyObject* dict) {
    // Converting a value can run Python code that changes the dict: the walk reads a snapshot.
    std::vector<core::AxisValue> out;
    // Builds the list in the dict's order; an exception from any entry leaves the function, and
    // the partly built list goes with it.
    bind::for_each_dict_item(dict, [&](PyObject* k, PyObject* v) {
        // Converted before the key is looked at, so an entry with a bad value and a bad key
        // reports the value.
        const double value = bind::to_double(v);
        core::Axis axis;
        if (is_axis(k)) {
            axis = read_axis(k);
            // A key of several axes would be written back under a label no reader accepts.
            if (!axis.is_single()) {
                // The message copies the text while r still holds it, since text_of returns a view
                // into the object.
                const Ref r = bind::own(PyObject_Repr(k));
                bind::raise(PyExc_ValueError, "extra axis key must be a single axis: " + std::string(text_of(r.get())));
            }
        } else {
            // A key that is neither an Axis nor a str is rejected by text_of with its type error.
            const std::string_view label = text_of(k);
            const auto single = core::Axis::from_name(label);
            if (!single) bind::raise(PyExc_ValueError, "unknown axis label: " + std::string(label));
            axis = *single;
        }
        // Axis.X and the text "X" are different dict keys, so a dict holding both adds two entries
        // for the same axis, in dict order.
        out.push_back({axis, value});
    });
    return out;
}

// Keys are new Axis objects, which hash and compare by their bits, so a repeated axis ends up as
// one entry with the later value.
Ref axis_map_to_py(std::span<const core::AxisValue> values) {
    Ref dict = bind::own(PyDict_New());
    for (const core::AxisValue& v : values) {
        const Ref k = new_axis(v.axis);
        put(dict.get(), k.get(), py_float(v.value));
    }
    return dict;
}

// ---- the dictionary form ------------------------------------------------------------------------

Ref cmd_to_dict(const core::Ops& ops, std::size_t index) {
    // The index has to be below ops.size(), as it is in ops_to_dict. The node is a reference into
    // the sequence, which must not change while the dict is built.
    const core::OpNode& n = ops[index];
    Ref d = bind::own(PyDict_New());
    // A dict keeps insertion order, so type comes first, then end and extra_axes for moves, then
    // what belongs to the kind.
    put(d.get(), "type", Ref::borrow(type_name(n.command_type())));
    if (n.is_moving()) {
        put(d.get(), "end", point_tuple(n.end));
        // Without extra axes the key is left out, which reads back as none.
        if (!n.extra_axes.is_null()) put(d.get(), "extra_axes", labelled_axes(n.extra_axes.span()));
    }
    switch (n.tag()) {
        case OpTag::MoveTo:
        case OpTag::LineTo: break;
        case OpTag::ArcTo: {
            // The arc data sits behind a pointer that is followed without a check, so an arc node
            // must always carry its data.
            const core::ArcData& a = *std::get<core::ArcTo>(n.category).data;
            // Two numbers, i and j, in the order numbers<2> reads them back; a third would be
            // ignored.
            Ref off = bind::own(PyTuple_New(2));
            PyTuple_SET_ITEM(off.get(), 0, py_float(a.i).release());
            PyTuple_SET_ITEM(off.get(), 1, py_float(a.j).release());
            put(d.get(), "center_offset", off);
            put(d.get(), "clockwise", Ref::borrow(a.clockwise ? Py_True : Py_False));
            break;
        }
        case OpTag::ScanTo: {
            const auto& bytes = std::get<core::ScanTo>(n.category).power_values;
            // Written as a list of plain integers, one per power byte, because the reader converts
            // each item back to an 8-bit value.
            Ref l = bind::own(PyList_New(static_cast<Py_ssize_t>(bytes.size())));
            for (std::size_t i = 0; i < bytes.size(); ++i)
                PyList_SET_ITEM(l.get(), static_cast<Py_ssize_t>(i), bind::own(PyLong_FromLong(bytes[i])).release());
            put(d.get(), "power_values", l);
            break;
        }
        case OpTag::BezierTo: {
            // As with arcs, a cubic node must carry its data. The end point is already in the
            // dict, so the two control points are what remains.
            const core::BezierData& b = *std::get<core::BezierTo>(n.category).data;
            put(d.get(), "control1", point_tuple(b.control1));
            put(d.get(), "control2", point_tuple(b.control2));
            break;
        }
        case OpTag::QuadraticBezierTo:
            put(d.get(), "control", point_tuple(std::get<core::QuadraticBezierTo>(n.category).control));
            break;
        // State commands and markers do not move, so up to here their dict holds just the type.
        case OpTag::State: put_state(d.get(), std::get<core::StateCommand>(n.category)); break;
        case OpTag::Marker: put_marker(d.get(), std::get<core::Marker>(n.category)); break;
    }
    return d;
}

Ref ops_to_dict(const core::Ops& ops) {
    // The size is read once and the list made to match, so the sequence has to stay unchanged
    // through the loop. Slots not yet filled are null and may be freed that way if a command fails
    // to convert.
    const auto n = static_cast<Py_ssize_t>(ops.size());
    Ref list = bind::own(PyList_New(n));
    for (Py_ssize_t i = 0; i < n; ++i) PyList_SET_ITEM(list.get(), i, cmd_to_dict(ops, static_cast<std::size_t>(i)).release());
    Ref d = bind::own(PyDict_New());
    put(d.get(), "commands", list);
    // Written even when there are no commands, though the reader treats it as optional.
    put(d.get(), "last_move_to", point_tuple(ops.last_move_to()));
    return d;
}

// Reads one command dict and makes a single append call at the end of the branch for its type. The
// keys and names mirror cmd_to_dict; keys that the type does not use are ignored, apart from
// extra_axes.
void create_and_append_command(PyObject* c, core::Ops& ops) {
    // Kept in a Ref because type_text is a view into this str, used again in the error message.
    const Ref type = lookup(c, "type");
    if (!type) raise_missing("type");
    const std::string_view type_text = text_of(type.get());
    const auto t = core::command_type_from_name(type_text);
    if (!t) bind::raise(PyExc_ValueError, "unknown command type: " + std::string(type_text));

    core::ExtraAxes extra;
    // A value that is not a dict counts as absent. The map is read before the category is known,
    // so a bad axis label raises even for a command that does not move.
    if (const Ref e = lookup(c, "extra_axes"); e && PyDict_Check(e.get()))
        extra = core::make_extra_axes(axis_map_from_py(e.get()));

    // The moves share the end point, which is read before anything specific, so a move without one
    // fails on end first.
    if (core::category(*t) == core::CommandCategory::MOVING) {
        const geo::Point3 end = point(c, "end");
        switch (*t) {
            case CommandType::MOVE_TO: return ops.move_to(end.x, end.y, end.z, std::move(extra));
            case CommandType::LINE_TO: return ops.line_to(end.x, end.y, end.z, std::move(extra));
            case CommandType::ARC_TO: {
                // The two offsets are read before the direction flag. In the call below the end's
                // z comes after the flag, apart from x and y.
                const auto off = numbers<2>(c, "center_offset");
                const Ref cw = require(c, "clockwise");
                const bool clockwise = bind::Converter<bool>::convert(cw.get());
                return ops.arc_to(end.x, end.y, off[0], off[1], clockwise, end.z, std::move(extra));
            }
            case CommandType::SCAN_LINE: {
                const Ref v = require(c, "power_values");
                // Converted into a vector of its own first, then copied into the command, so
                // nothing in the node refers to the caller's list.
                std::vector<std::uint8_t> bytes = bind::Converter<bind::Seq<std::uint8_t>>::convert(v.get());
                return ops.scan_to(end.x, end.y, end.z, core::PowerValues::copy_of(bytes), std::move(extra));
            }
            case CommandType::BEZIER_TO: {
                const geo::Point3 c1 = point(c, "control1");
                const geo::Point3 c2 = point(c, "control2");
                return ops.bezier_to(c1, c2, end, std::move(extra));
            }
            // Correct as long as the moving category holds just the five types above and this one;
            // a new moving type needs its own case, or it would be read as a quadratic curve.
            default: {  // QUADRATIC_BEZIER_TO
                const geo::Point3 control = point(c, "control");
                return ops.quadratic_bezier_to(control, end, std::move(extra));
            }
        }
    }

    // The argument of each call is read and converted before the call runs, so a missing or wrong
    // value leaves the sequence as it was.
    switch (*t) {
        case CommandType::DWELL: return ops.dwell(real(c, "duration_ms"));
        case CommandType::SET_POWER: return ops.set_power(real(c, "power"));
        case CommandType::SET_FEED_RATE: return ops.set_feed_rate(integer<std::int32_t>(c, "speed"));
        case CommandType::SET_RAPID_RATE: return ops.set_rapid_rate(integer<std::int32_t>(c, "speed"));
        case CommandType::SET_HEAD: return ops.set_head(text(c, "head_uid"));
        case CommandType::SET_FREQUENCY: return ops.set_frequency(integer<std::int32_t>(c, "frequency"));
        case CommandType::SET_PULSE_WIDTH: return ops.set_pulse_width(real(c, "pulse_width"));
        case CommandType::SET_SPINDLE_RPM: return ops.set_spindle_rpm(integer<std::uint32_t>(c, "spindle_speed"));
        case CommandType::SET_COOLANT:
            // Off is not listed because it is the fallback, so the text Off and any unknown text
            // give the same result.
            return ops.set_coolant(mode(c, "coolant", {{"Flood", core::CoolantMode::FLOOD}, {"Mist", core::CoolantMode::MIST}},
                                        core::CoolantMode::OFF));
        case CommandType::SET_AIR_ASSIST:
            return ops.set_air_assist(mode(c, "air_assist", {{"On", core::AirAssistMode::ON}}, core::AirAssistMode::OFF));
        case CommandType::SET_HEAD_COOLANT:
            return ops.set_head_coolant(
                mode(c, "head_coolant", {{"On", core::HeadCoolantMode::ON}}, core::HeadCoolantMode::OFF));
        case CommandType::SET_POWER_MODE:
            return ops.set_power_mode(
                mode(c, "power_mode", {{"Constant", core::PowerMode::CONSTANT}}, core::PowerMode::DYNAMIC));
        case CommandType::CUSTOM: return ops.custom(text(c, "custom_text"));
        case CommandType::JOB_START: return ops.job_start();
        case CommandType::JOB_END: return ops.job_end();
        case CommandType::STATE_BLOCK_END: return ops.state_block_end();
        case CommandType::LAYER_START: return ops.layer_start(text(c, "layer_uid"));
        case CommandType::LAYER_END: return ops.layer_end(text(c, "layer_uid"));
        case CommandType::WORKPIECE_START: return ops.workpiece_start(text(c, "workpiece_uid"));
        case CommandType::WORKPIECE_END: return ops.workpiece_end(text(c, "workpiece_uid"));
        // All three values are read before the append. The workpiece is optional and defaults to
        // an empty string, whereas the section type has to be there and be known.
        case CommandType::OPS_SECTION_START: {
            const core::SectionType st = section_type(c);
            const std::string uid = optional_text(c, "workpiece_uid").value_or(std::string());
            const auto rm = raster_mode(c);
            // Starting a section can fail in the core, and unwrap turns that into a Python
            // exception.
            return bind::unwrap(ops.ops_section_start(st, uid, rm));
        }
        case CommandType::OPS_SECTION_END: {
            // The end takes the type and mode but no workpiece, in line with what put_marker
            // writes.
            const core::SectionType st = section_type(c);
            const auto rm = raster_mode(c);
            return bind::unwrap(ops.ops_section_end(st, rm));
        }
        case CommandType::STATE_BLOCK_START: {
            // The view passed on points into this local string, which lives until the call has
            // returned.
            const auto name = optional_text(c, "name");
            if (name) return ops.state_block_start(std::string_view(*name));
            return ops.state_block_start(std::nullopt);
        }
        default: return;  // the moving types are handled above
    }
}

// Works on a local sequence, so an exception anywhere discards what was read so far. The position
// is read first, then the commands in list order.
core::Ops ops_from_dict(PyObject* data) {
    core::Ops ops;
    if (const Ref last = lookup(data, "last_move_to")) {
        const std::vector<double> p = bind::Converter<bind::Seq<double>>::convert(last.get());
        // Stricter than the points inside commands: exactly three numbers are required, so a
        // fourth is an error here and not ignored.
        if (p.size() != 3) bind::raise(PyExc_ValueError, "last_move_to must be a 3-tuple");
        // Set before the commands are appended, so whatever the appends do to this position comes
        // after it and stands.
        ops.set_last_move_to({p[0], p[1], p[2]});
    }
    const Ref commands = lookup(data, "commands");
    if (!commands) raise_missing("commands");
    // A tuple or other sequence is refused; JSON arrays load as lists, so data from a file passes.
    if (!PyList_Check(commands.get())) bind::raise_not_instance(commands.get(), "list");
    bind::for_each_item(commands.get(), [&](PyObject* item) {
        // Checked per item, because the lookups in create_and_append_command need a real dict.
        if (!PyDict_Check(item)) bind::raise_not_instance(item, "dict");
        create_and_append_command(item, ops);
    });
    return ops;
}

// ---- the Python methods -------------------------------------------------------------------------

namespace {

// The read guard is a temporary that lasts to the end of the full expression, so the sequence
// stays held for reading during the whole conversion, including any Python code that runs in it.
bind::Out to_dict(const bind::Call& a) { return ops_to_dict(*OpsRead(a.self)); }
// The argument is taken as a dict object before parsing starts, and the Python object is made
// after the whole sequence has been read.
bind::Out from_dict(const bind::Call& a) { return new_ops(ops_from_dict(a.get<bind::DictObject>(0))); }

}  // namespace

// to_dict works on an instance, while from_dict is a class method because it makes a new sequence.
// In each text the part before the two dashes is the signature Python shows.
void add_dictionary_form(OpsClass& c) {
    c.method<to_dict>("to_dict($self)\n--\n\nSerialize this Ops sequence to a dict suitable for JSON export.")
        .class_method<from_dict>("from_dict($cls, data)\n--\n\nCreate an Ops sequence from a dictionary."
            "\n\n:param data: A dict as :meth:`to_dict` makes.");
}

}  // namespace kelvane::python::ops
