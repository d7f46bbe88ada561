// The builders of kelvane.ops.Ops: moving commands, state commands and markers.  Every builder
// converts all its arguments before it borrows the sequence, so a failed conversion appends nothing.
#include <cmath>
#include <limits>

#include "python/ops/convert/dict.hpp"
#include "python/ops/objects.hpp"
#include "python/ops/ops.hpp"

namespace kelvane::python::ops {
namespace {

// None, or a dict of axes to values (an empty dict gives an empty, present list).
struct ExtraArg {};
// A sequence of ints 0 … 255 (bytes and bytearray read at once), copied; None gives the one byte 255.
struct PowerValuesArg {};
// A float truncated toward zero into the signed 32-bit range, saturating; NaN gives 0.
struct RateArg {};

}  // namespace
}  // namespace kelvane::python::ops

namespace kelvane::python::bind {

// None ends as a default-constructed ExtraAxes, the same value the builders pass as their default
// when extra is omitted, while {} goes through make_extra_axes and so counts as present. Folding
// the empty dict into the None case would lose that difference.
template <>
struct Converter<ops::ExtraArg> {
    using value_type = ::kelvane::ops::ExtraAxes;
    static value_type convert(PyObject* o) {
        if (o == Py_None) return {};
        // PyDict_Check also accepts subclasses of dict. Other mapping types are refused here,
        // before axis_map_from_py reads them.
        if (!PyDict_Check(o)) raise_not_instance(o, "dict");
        return ::kelvane::ops::make_extra_axes(ops::axis_map_from_py(o));
    }
};

// The branches go from the direct buffers to the general sequence, and each ends in
// PowerValues::copy_of, so the result does not depend on the Python object afterwards. Empty bytes
// give an empty list of values, not the single 255 that None gives.
template <>
struct Converter<ops::PowerValuesArg> {
    using value_type = ::kelvane::ops::PowerValues;
    static value_type convert(PyObject* o) {
        using ::kelvane::ops::PowerValues;
        if (o == Py_None) {
            const std::uint8_t full = 255;
            // The span covers a local variable, which works because copy_of takes the byte before
            // this scope ends.
            return PowerValues::copy_of({&full, 1});
        }
        if (PyBytes_Check(o)) {
            const auto* p = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(o));
            // The length comes from the object, not from a terminator, so zero bytes inside the
            // data are kept: bytes([0, 255, 0]) gives three values.
            return PowerValues::copy_of({p, static_cast<std::size_t>(PyBytes_GET_SIZE(o))});
        }
        // Later Python code may resize a bytearray and so move its buffer. The pointer is
        // therefore used up by the copy at once and not kept.
        if (PyByteArray_Check(o)) {
            const auto* p = reinterpret_cast<const std::uint8_t*>(PyByteArray_AS_STRING(o));
            return PowerValues::copy_of({p, static_cast<std::size_t>(PyByteArray_GET_SIZE(o))});
        }
        // Everything else is converted element by element into a temporary vector. An element that
        // does not convert to a uint8 fails here, before any PowerValues is built.
        const std::vector<std::uint8_t> bytes = Converter<Seq<std::uint8_t>>::convert(o);
        return PowerValues::copy_of(bytes);
    }
};

// Gives the two rate setters an integer from any float: 1500.9 becomes 1500, -2.7 becomes -2 and
// 3e9 becomes 2147483647. A value out of range is clamped, not reported as an error.
template <>
struct Converter<ops::RateArg> {
    using value_type = std::int32_t;
    static value_type convert(PyObject* o) {
        const double v = to_double(o);
        // NaN has to be handled first. It compares false with both limits, so it would otherwise
        // reach the cast, and casting a value the integer type cannot hold is undefined behaviour
        // in C++.
        if (std::isnan(v)) return 0;
        // Both limits are exact as doubles, and the infinities are caught by these two tests. What
        // remains lies strictly between the limits, so the truncated value fits: 2147483646.5
        // becomes 2147483646.
        if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
        if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
        return static_cast<std::int32_t>(v);  // truncates toward zero
    }
};

}  // namespace kelvane::python::bind

namespace kelvane::python::ops {
namespace {

using Write = bind::Exclusive<core::Ops>;

// ---- moving commands ----------------------------------------------------------------------------

bind::Out move_to(const bind::Call& a) {
    const double x = a.get<double>(0), y = a.get<double>(1), z = a.get<double>(2, 0.0);
    core::ExtraAxes extra = a.get<ExtraArg>(3, core::ExtraAxes{});
    // The guard is a temporary, so the exclusive borrow covers this one statement and is already
    // released when None is returned. The other builders that write through Write(a.self) work the
    // same way.
    Write(a.self)->move_to(x, y, z, std::move(extra));
    return bind::none();
}

// Takes the same arguments and defaults as move_to and differs in the core call alone, so a change
// to the argument list belongs in both functions and in their signature strings.
bind::Out line_to(const bind::Call& a) {
    const double x = a.get<double>(0), y = a.get<double>(1), z = a.get<double>(2, 0.0);
    core::ExtraAxes extra = a.get<ExtraArg>(3, core::ExtraAxes{});
    Write(a.self)->line_to(x, y, z, std::move(extra));
    return bind::none();
}

bind::Out arc_to(const bind::Call& a) {
    // The centre is given as an offset from the start of the arc, not as a position: from (0, 0),
    // arc_to(10, 0, 5, 0) has its centre at (5, 0) and a radius of 5.
    const double x = a.get<double>(0), y = a.get<double>(1), i = a.get<double>(2), j = a.get<double>(3);
    // Unlike in move_to and line_to, z is not the third argument: clockwise sits at index 4 and z
    // follows at 5. A third positional value is therefore read as i.
    const bool clockwise = a.get<bool>(4, true);
    const double z = a.get<double>(5, 0.0);
    core::ExtraAxes extra = a.get<ExtraArg>(6, core::ExtraAxes{});
    Write(a.self)->arc_to(x, y, i, j, clockwise, z, std::move(extra));
    return bind::none();
}

bind::Out bezier_to(const bind::Call& a) {
    // Points are 2- or 3-sequences (z = 0 when absent), as everywhere a point is read.
    const geo::Point3 c1 = a.get<bind::PyPoint3D>(0), c2 = a.get<bind::PyPoint3D>(1), end = a.get<bind::PyPoint3D>(2);
    // Each point carries its own z, so there is no separate z argument and extra follows the
    // points directly, at index 3 here and at index 2 in the quadratic form.
    core::ExtraAxes extra = a.get<ExtraArg>(3, core::ExtraAxes{});
    Write(a.self)->bezier_to(c1, c2, end, std::move(extra));
    return bind::none();
}

bind::Out quadratic_bezier_to(const bind::Call& a) {
    const geo::Point3 control = a.get<bind::PyPoint3D>(0), end = a.get<bind::PyPoint3D>(1);
    core::ExtraAxes extra = a.get<ExtraArg>(2, core::ExtraAxes{});
    Write(a.self)->quadratic_bezier_to(control, end, std::move(extra));
    return bind::none();
}

bind::Out scan_to(const bind::Call& a) {
    const double x = a.get<double>(0), y = a.get<double>(1), z = a.get<double>(2, 0.0);
    // An omitted argument is sent through the converter as None, so leaving power_values out and
    // passing None give the same result, one byte of 255. The default is thus defined in one
    // place, the converter.
    core::PowerValues powers = a.has(3) ? a.get<PowerValuesArg>(3) : bind::Converter<PowerValuesArg>::convert(Py_None);
    core::ExtraAxes extra = a.get<ExtraArg>(4, core::ExtraAxes{});
    Write(a.self)->scan_to(x, y, z, std::move(powers), std::move(extra));
    return bind::none();
}

// Uses a named guard because it needs the sequence twice: the start point is read and the line
// appended under one exclusive borrow, so nothing can change the sequence between the two steps.
bind::Out close_path(const bind::Call& a) {
    Write g(a.self);
    // The point is copied before line_to edits the sequence it came from. With a last move to (1,
    // 2, 0), the appended line ends at (1, 2, 0), whatever the current position is, and it carries
    // no extra axes.
    const geo::Point3 p = g->last_move_to();
    g->line_to(p.x, p.y, p.z);
    return bind::none();
}

// ---- state commands -----------------------------------------------------------------------------

// Converts the one argument with Conv and appends through the core builder Fn.
template <auto Fn, class Conv>
bind::Out state_builder(const bind::Call& a) {
    // Conv decides both which Python values are accepted and the C++ type of v, which has to suit
    // the parameter of Fn. RateArg, for example, yields an int32 for set_feed_rate, and ModeArg
    // serves the mode enums.
    auto v = a.get<Conv>(0);
    (Write(a.self).operator->()->*Fn)(std::move(v));
    return bind::none();
}

// For builders that take a string_view. The text is held in a local string that outlives the core
// call, since a view into a temporary would dangle.
template <void (core::Ops::*Fn)(std::string_view)>
bind::Out text_builder(const bind::Call& a) {
    const std::string text = a.get<std::string>(0);
    (Write(a.self).operator->()->*Fn)(text);
    return bind::none();
}

// For markers without arguments. The guard's operator-> is called by name because ->* needs the
// plain pointer; the temporary guard lives to the end of the statement, so the borrow still covers
// the call.
template <void (core::Ops::*Fn)()>
bind::Out bare_builder(const bind::Call& a) {
    (Write(a.self).operator->()->*Fn)();
    return bind::none();
}

bind::Out apply_state(const bind::Call& a) {
    // The state is converted into a separate core value first, and the core then emits all its
    // commands under a single borrow, so no other call can put a command between them.
    const core::State s = a.get<StateArg>(0);
    Write(a.self)->apply_state(s);
    return bind::none();
}

}  // namespace

// Each entry pairs a function with a docstring whose head, up to the "--" line, is the signature
// Python's inspect module reads. Nothing checks that text against the code, so names, argument
// order and defaults such as z=0.0 or clockwise=True must be kept equal to the indices and
// defaults used in the bodies above.
void add_building(OpsClass& c) {
    using core::Ops;
    c.method<move_to>("move_to($self, x, y, z=0.0, extra=None)\n--\n\nAdd a rapid (non-cutting) move to the given coordinates."
        "\n\n:param x: Target x in mm.\n"
        ":param y: Target y in mm.\n"
        ":param z: Target z in mm.\n"
        ":param extra: Optional dict of extra-axis values by Axis name.")
        .method<line_to>("line_to($self, x, y, z=0.0, extra=None)\n--\n\nAdd a cutting line to the given coordinates."
            "\n\n:param x: Target x in mm.\n"
            ":param y: Target y in mm.\n"
            ":param z: Target z in mm.\n"
            ":param extra: Optional dict of extra-axis values by Axis name.")
        .method<arc_to>("arc_to($self, x, y, i, j, clockwise=True, z=0.0, extra=None)\n--\n\n"
                        "Add a circular arc to the given coordinates."
            "\n\n:param x: Target x in mm.\n"
            ":param y: Target y in mm.\n"
            ":param i: Centre x offset from the start in mm.\n"
            ":param j: Centre y offset from the start in mm.\n"
            ":param clockwise: True for a clockwise arc.\n"
            ":param z: Target z in mm.\n"
            ":param extra: Optional dict of extra-axis values by Axis name.")
        .method<bezier_to>("bezier_to($self, control1, control2, end, extra=None)\n--\n\n"
                           "Add a cubic bezier curve to the given endpoint."
            "\n\n:param control1: First control point ``(x, y, z)``.\n"
            ":param control2: Second control point ``(x, y, z)``.\n"
            ":param end: End point ``(x, y, z)``.\n"
            ":param extra: Optional dict of extra-axis values by Axis name.")
        .method<quadratic_bezier_to>("quadratic_bezier_to($self, control, end, extra=None)\n--\n\n"
                                     "Add a quadratic bezier curve to the given endpoint."
            "\n\n:param control: Control point ``(x, y, z)``.\n"
            ":param end: End point ``(x, y, z)``.\n"
            ":param extra: Optional dict of extra-axis values by Axis name.")
        .method<scan_to>("scan_to($self, x, y, z=0.0, power_values=None, extra=None)\n--\n\n"
                         "Add a scan-line move with per-pixel power values."
            "\n\n:param x: Target x in mm.\n"
            ":param y: Target y in mm.\n"
            ":param z: Target z in mm.\n"
            ":param power_values: Optional per-pixel power bytes (bytes, bytearray or a uint8 array).\n"
            ":param extra: Optional dict of extra-axis values by Axis name.")
        .method<close_path>("close_path($self)\n--\n\nClose the current sub-path by adding a line back to the start.")
        .method<state_builder<&Ops::set_power, double>>(
            "set_power($self, power)\n--\n\nSet the cutting power for subsequent commands."
            "\n\n:param power: Power, 0.0-1.0.")
        .method<state_builder<&Ops::set_feed_rate, RateArg>>(
            "set_feed_rate($self, feed_rate)\n--\n\nSet the feed rate for subsequent commands."
            "\n\n:param feed_rate: Feed rate in mm/min.")
        .method<state_builder<&Ops::set_rapid_rate, RateArg>>(
            "set_rapid_rate($self, rapid_rate)\n--\n\nSet the rapid (traverse) rate for subsequent commands."
            "\n\n:param rapid_rate: Rapid rate in mm/min.")
        .method<state_builder<&Ops::dwell, double>>(
            "dwell($self, duration_ms)\n--\n\nPause execution for a given duration."
            "\n\n:param duration_ms: Pause in milliseconds.")
        .method<text_builder<&Ops::custom>>(
            "custom($self, text)\n--\n\nEmit a raw machine-code line, passed through to the encoder\n"
            "verbatim (aside from path-variable expansion)."
            "\n\n:param text: The machine-code line.")
        .method<text_builder<&Ops::set_head>>("set_head($self, head_uid)\n--\n\nSwitch to a specific head by UID."
            "\n\n:param head_uid: The head's UID.")
        .method<state_builder<&Ops::set_frequency, std::int32_t>>(
            "set_frequency($self, frequency)\n--\n\nSet the laser pulse frequency."
            "\n\n:param frequency: Pulse frequency in Hz.")
        .method<state_builder<&Ops::set_pulse_width, double>>(
            "set_pulse_width($self, pulse_width)\n--\n\nSet the laser pulse width."
            "\n\n:param pulse_width: Pulse width in microseconds.")
        .method<state_builder<&Ops::set_spindle_rpm, std::uint32_t>>(
            "set_spindle_rpm($self, rpm)\n--\n\nSet the spindle RPM for subsequent commands."
            "\n\n:param rpm: Spindle speed in revolutions per minute.")
        .method<state_builder<&Ops::set_coolant, ModeArg<core::CoolantMode>>>(
            "set_coolant($self, mode)\n--\n\nSet the coolant mode for subsequent commands."
            "\n\n:param mode: The mode member.")
        .method<state_builder<&Ops::set_air_assist, ModeArg<core::AirAssistMode>>>(
            "set_air_assist($self, mode)\n--\n\nSet the air assist mode for subsequent commands."
            "\n\n:param mode: The mode member.")
        .method<state_builder<&Ops::set_head_coolant, ModeArg<core::HeadCoolantMode>>>(
            "set_head_coolant($self, mode)\n--\n\nSet the head coolant mode for subsequent commands."
            "\n\n:param mode: The mode member.")
        .method<state_builder<&Ops::set_power_mode, ModeArg<core::PowerMode>>>(
            "set_power_mode($self, mode)\n--\n\nSet the laser power mode for subsequent commands."
            "\n\n:param mode: The mode member.")
        .method<apply_state>(
            "apply_state($self, state)\n--\n\nEmit the state commands needed to reach *state*.\n\n"
            "Power is always emitted (default 0.0); every other field only when it\n"
            "is set (not None). The method is domain-neutral: it does not decide\n"
            "what values to use, it just emits them."
            "\n\n:param state: The target State.")
        .method<bare_builder<&Ops::job_start>>("job_start($self)\n--\n\nMark the start of a job.")
        .method<bare_builder<&Ops::job_end>>("job_end($self)\n--\n\nMark the end of a job.")
        .method<text_builder<&Ops::layer_start>>("layer_start($self, layer_uid)\n--\n\nMark the start of a layer."
            "\n\n:param layer_uid: The layer's UID.")
        .method<text_builder<&Ops::layer_end>>("layer_end($self, layer_uid)\n--\n\nMark the end of a layer."
            "\n\n:param layer_uid: The layer's UID.")
        .method<text_builder<&Ops::workpiece_start>>(
            "workpiece_start($self, workpiece_uid)\n--\n\nMark the start of a workpiece."
            "\n\n:param workpiece_uid: The workpiece's UID.")
        .method<text_builder<&Ops::workpiece_end>>(
            "workpiece_end($self, workpiece_uid)\n--\n\nMark the end of a workpiece."
            "\n\n:param workpiece_uid: The workpiece's UID.");
}

}  // namespace kelvane::python::ops
