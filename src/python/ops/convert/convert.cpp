// kelvane.ops.convert: encoder specs and the G-code dialect.
#include "ops/convert/gcode_dialect.hpp"

#include "lib/quote.hpp"
#include "python/bind/bind.hpp"
#include "python/ops/convert/encoder.hpp"

namespace kelvane::python::ops::convert {
namespace {

using core::GcodeDialectSpec;

// The text before the line of two dashes is the signature that Python splits off from the help.
// Its parameter order is also the index order make_dialect reads by: laser_on is 0, dwell 17,
// preamble 18, postscript 19, the five switches 20 to 24, gcode_precision 25 and focus_laser_on
// 26. Adding or moving a parameter means changing both.
constexpr const char* k_dialect_doc =
    "GcodeDialectSpec(laser_on=..., laser_off=..., tool_change=..., set_speed=..., travel_move=..., "
    "linear_move=..., arc_cw=..., arc_ccw=..., air_assist_on=..., air_assist_off=..., bezier_cubic=..., "
    "spindle_on_cw=..., spindle_on_ccw=..., spindle_off=..., coolant_flood=..., coolant_mist=..., "
    "coolant_off=..., dwell=..., preamble=..., postscript=..., inject_wcs_after_preamble=False, "
    "can_g0_with_speed=False, omit_unchanged_coords=True, continuous_laser_mode=False, modal_feedrate=False, "
    "gcode_precision=3, focus_laser_on=...)\n--\n\n"
    "Typed wrapper around a G-code dialect. It is constructed with keyword arguments (all optional)\n"
    "and its inner record is handed to the encoder directly, with no serialisation round trip.\n"
    "Each template is a line of G-code with ``{name}`` fields the encoder fills in; ``...`` keeps the\n"
    "default template.\n\n"
    ":param laser_on: Laser on (default ``\"M4 S{power:.0f}\"``).\n"
    ":param laser_off: Laser off (``\"M5\"``).\n"
    ":param tool_change: Tool change (``\"T{tool_number}\"``).\n"
    ":param set_speed: Feed rate change (``\"G1 F{speed:.0f}\"``).\n"
    ":param travel_move: Rapid move (``\"G0{x_cmd}{y_cmd}{z_cmd}...\"``).\n"
    ":param linear_move: Cutting move (``\"G1{x_cmd}{y_cmd}{z_cmd}...\"``).\n"
    ":param arc_cw: Clockwise arc (``\"G2... I{i} J{j}...\"``).\n"
    ":param arc_ccw: Counter-clockwise arc (``\"G3... I{i} J{j}...\"``).\n"
    ":param air_assist_on: Air assist on (``\"M8\"``).\n"
    ":param air_assist_off: Air assist off (``\"M9\"``).\n"
    ":param bezier_cubic: Cubic Bézier move; empty (the default) linearises curves.\n"
    ":param spindle_on_cw: Spindle on clockwise (``\"M3 S{rpm}\"``).\n"
    ":param spindle_on_ccw: Spindle on counter-clockwise (``\"M4 S{rpm}\"``).\n"
    ":param spindle_off: Spindle off (``\"M5\"``).\n"
    ":param coolant_flood: Flood coolant on (``\"M8\"``).\n"
    ":param coolant_mist: Mist coolant on (``\"M7\"``).\n"
    ":param coolant_off: Coolant off (``\"M9\"``).\n"
    ":param dwell: Pause (``\"G4 P{seconds:.3f}\"``).\n"
    ":param preamble: Lines written before the program (``[\"G90\"]``).\n"
    ":param postscript: Lines written after the program (``[\"M30\"]``).\n"
    ":param inject_wcs_after_preamble: Write the work coordinate system after the preamble.\n"
    ":param can_g0_with_speed: The machine accepts a feed rate on rapid moves.\n"
    ":param omit_unchanged_coords: Leave out axis words whose value did not change.\n"
    ":param continuous_laser_mode: Keep the laser on between consecutive cuts.\n"
    ":param modal_feedrate: Write the feed rate only when it changes.\n"
    ":param gcode_precision: Decimal places of coordinates.\n"
    ":param focus_laser_on: Laser on at focusing power; empty (the default) for none.";

// Starts from a default dialect and overwrites the fields whose argument was passed, so the
// defaults live in GcodeDialectSpec and not here. A failed conversion abandons the local record,
// and no half-filled object is made.
GcodeDialectSpec make_dialect(PyTypeObject*, const bind::Call& a) {
    GcodeDialectSpec d;
    // Converted in parameter order; a parameter not passed keeps its default.
    std::string* texts[] = {&d.laser_on,       &d.laser_off,     &d.tool_change,    &d.set_speed,
                            &d.travel_move,    &d.linear_move,   &d.arc_cw,         &d.arc_ccw,
                            &d.air_assist_on,  &d.air_assist_off, &d.bezier_cubic,  &d.spindle_on_cw,
                            &d.spindle_on_ccw, &d.spindle_off,   &d.coolant_flood,  &d.coolant_mist,
                            &d.coolant_off,    &d.dwell};
    // The position in the array is the parameter index, so the array has to follow the signature
    // exactly: index 7 fills arc_ccw, index 17 dwell. Swapping two entries would compile and put
    // templates in the wrong fields.
    int i = 0;
    for (std::string* t : texts) {
        // has() tells a parameter left out from one passed as an empty string; an empty string
        // does overwrite the default.
        if (a.has(i)) *t = a.get<std::string>(i);
        ++i;
    }
    // A passed list replaces the default lines, it does not add to them: a preamble of one line
    // G21 drops the default G90. An empty list leaves no lines at all.
    if (a.has(18)) d.preamble = a.get<bind::Seq<std::string>>(18);
    if (a.has(19)) d.postscript = a.get<bind::Seq<std::string>>(19);
    bool* switches[] = {&d.inject_wcs_after_preamble, &d.can_g0_with_speed, &d.omit_unchanged_coords,
                        &d.continuous_laser_mode, &d.modal_feedrate};
    // The switches follow the two lists, so counting resumes at 20 and ends with modal_feedrate at
    // 24.
    i = 20;
    for (bool* b : switches) {
        if (a.has(i)) *b = a.get<bool>(i);
        ++i;
    }
    // Read as an unsigned 8-bit number, so the field can hold 0 to 255.
    if (a.has(25)) d.gcode_precision = a.get<std::uint8_t>(25);
    // The last parameter is a template like the first eighteen, but it sits at the end of the
    // signature and so is read outside the loop.
    if (a.has(26)) d.focus_laser_on = a.get<std::string>(26);
    return d;
}

// Shows the two laser templates and an ellipsis for the rest, so the text is a hint for people and
// not a form that rebuilds the object.
PyObject* dialect_repr(PyObject* self) {
    return bind::guard([&]() -> PyObject* {
        // A reference into the object, not a copy; it stays valid because the caller holds self
        // for the length of the call. The class gets no setters in fill_convert.
        const GcodeDialectSpec& d = bind::value_of<GcodeDialectSpec>(self);
        std::string out = "GcodeDialectSpec(laser_on=";
        // Quoted through append_quoted because a template is free text and may itself contain
        // quote marks.
        append_quoted(out, d.laser_on);
        out += ", laser_off=";
        append_quoted(out, d.laser_off);
        out += ", ...)";
        return bind::to_py(out).release();
    }, static_cast<PyObject*>(nullptr));
}

}  // namespace

// Adds the encode output, the dialect class and the encoder classes to the module, in that order.
void fill_convert(bind::Module& m) {
    add_encode_output(m);
    bind::Class<GcodeDialectSpec> dialect("kelvane.ops.convert.GcodeDialectSpec", k_dialect_doc);
    // The same text documents the class and its constructor, so the signature is written once.
    dialect.init<make_dialect>(k_dialect_doc).slot(Py_tp_repr, reinterpret_cast<void*>(&dialect_repr));
    dialect.finish(m, "GcodeDialectSpec");
    add_encoder_classes(m);
}

}  // namespace kelvane::python::ops::convert
