"""Ops.to_gcode: the G-code encoder's text and both line maps."""
import json

import numpy as np
import pytest

from kelvane.ops import Ops
from kelvane.ops.state import AirAssistMode, CoolantMode, PowerMode
from kelvane.ops.convert import GcodeDialectSpec
from conftest import raises_exact
from gcode_reader import cuts, first_motion_words
from kelvane.geo import Geometry
from kelvane.ops.assembly.raster import raster
from kelvane.ops.part import Part
from kelvane.ops.types import SectionType

HEAD = {"default_head_uid": "h", "heads": [{"uid": "h", "tool_number": 1, "max_power": 1000}]}


def encode(ops, dialect=None, ctx=None):
    r = ops.to_gcode(dialect or GcodeDialectSpec(), HEAD if ctx is None else ctx)
    assert list(r) == ["text", "op_to_machine_code", "machine_code_to_op"]
    ranges = np.frombuffer(r["op_to_machine_code"], dtype="<i4").reshape(-1, 2).tolist()
    owners = np.frombuffer(r["machine_code_to_op"], dtype="<i4").tolist()
    return r["text"], ranges, owners


def lines(ops, dialect=None, ctx=None):
    return encode(ops, dialect, ctx)[0].split("\n")[:-1]


def build(*steps):
    ops = Ops()
    for name, *args in steps:
        getattr(ops, name)(*args)
    return ops


def test_default_dialect_cut_and_both_maps():
    ops = build(("set_feed_rate", 1000), ("set_power", 0.5), ("move_to", 0, 0, 0), ("line_to", 10, 0, 0))
    text, ranges, owners = encode(ops)
    assert text == "G0 X0 Y0 Z0\nM4 S500\nG1 F1000\nG1 X10 F1000 S500\n"
    assert ranges == [[0, 0], [0, 0], [0, 1], [1, 3]]
    assert owners == [2, 3, 3, 3]


@pytest.mark.parametrize("steps, expected", [
    # a cut changing only Y; a cut to the same point keeps its X word
    ([("move_to", 10, 20, 0), ("line_to", 10, 25, 0)], ["G0 X10 Y20 Z0", "G1 Y25"]),
    ([("move_to", 10, 20, 0), ("line_to", 10, 20, 0)], ["G0 X10 Y20 Z0", "G1 X10"]),
    # a travel to the current point writes nothing; the first move to the origin is written in full
    ([("move_to", 0, 0, 0), ("move_to", 0, 0, 0)], ["G0 X0 Y0 Z0"]),
    ([("move_to", 1, 2, 3)], ["G0 X1 Y2 Z3"]),
    # a program that starts with a cut states every axis too
    ([("line_to", 5, 0, 0), ("line_to", 5, 0, 0)], ["G1 X5 Y0 Z0", "G1 X5"]),
])
def test_omission_rules(steps, expected):
    assert lines(build(*steps), GcodeDialectSpec(set_speed="")) == expected


def test_omission_off_writes_every_word_and_extra_axes_follow_the_rules():
    d = GcodeDialectSpec(omit_unchanged_coords=False, set_speed="")
    assert lines(build(("move_to", 1, 2, 0), ("line_to", 1, 2, 0)), d) == ["G0 X1 Y2 Z0", "G1 X1 Y2 Z0"]
    ops = Ops()
    ops.move_to(1, 0, 0, {"A": 5.0})
    ops.line_to(1, 0, 0, {"A": 5.0})
    ops.line_to(1, 0, 0, {"A": 6.0})
    assert lines(ops, GcodeDialectSpec(set_speed="")) == ["G0 X1 Y0 Z0 A5", "G1 X1", "G1 X1 A6"]


PARKED = [(0.0, 0.0, 0.0, 0.0), (40.0, 300.0, 12.0, 45.0), (-7.5, 0.0, -3.0, -90.0)]


def plate_job():
    g = Geometry()
    for x0, y0, x1, y1 in ((0, 0, 100, 50), (45, 20, 55, 30)):
        g.move_to(x0, y0)
        for x, y in ((x1, y0), (x1, y1), (x0, y1), (x0, y0)):
            g.line_to(x, y)
    ops = build(("set_feed_rate", 1200), ("set_power", 0.5))
    ops.extend(Ops.from_geometry(g))
    return ops


def raster_job():
    y, x = np.mgrid[0:30, 0:40]
    part = Part(None, (4.0, 3.0), (10.0, 10.0))
    part.image = np.where(np.hypot(x - 20, y - 15) < 12, 90, 255).astype(np.uint8)
    ops = build(("set_feed_rate", 3000))
    ops.extend(raster(part).ops)
    return ops


def knife_job():
    ops = build(("set_feed_rate", 600), ("ops_section_start", SectionType.VECTOR_OUTLINE, "w"), ("move_to", 0, 0, 0),
                ("line_to", 20, 0, 0), ("line_to", 20, 20, 0), ("line_to", 0, 20, 0), ("line_to", 0, 0, 0),
                ("ops_section_end", SectionType.VECTOR_OUTLINE))
    ops.apply_tangential_knife(30, 1, 5)
    return ops


@pytest.mark.parametrize("job, axes", [(plate_job, "XYZ"), (raster_job, "XYZ"), (knife_job, "XYZA")])
def test_a_program_cuts_the_same_wherever_the_head_was_left(job, axes):
    # The first motion states every axis, 0 or not: a controller starts where the head was parked.
    text = job().to_gcode(GcodeDialectSpec(), HEAD)["text"]
    assert first_motion_words(text) == set(axes)
    from_origin = cuts(text, PARKED[0])
    assert len(from_origin) > 4
    for park in PARKED[1:]:
        assert cuts(text, park) == from_origin


@pytest.mark.parametrize("between, ctx", [
    # a custom line, a tool change, a macro and a work coordinate system may each move the head
    ([("custom", "G28")], HEAD),
    ([("set_head", "b")], dict(HEAD, heads=HEAD["heads"] + [{"uid": "b", "tool_number": 2, "max_power": 1000}])),
    ([("layer_start", "L")], dict(HEAD, macros={"layer_start": {"name": "m", "code": ["G30"]}})),
    ([("layer_start", "L")], dict(HEAD, layer_wcs={"L": "G55"})),
])
def test_after_a_line_of_unknown_effect_the_next_move_states_every_axis(between, ctx):
    d = GcodeDialectSpec(set_speed="", inject_wcs_after_preamble=True)
    ops = Ops()
    ops.move_to(5, 0, 0, {"A": 0.0})
    for name, *args in between:
        getattr(ops, name)(*args)
    ops.move_to(5, 0, 0, {"A": 0.0})  # the same point: written again in full
    ops.line_to(5, 7, 0, {"A": 0.0})
    out = lines(ops, d, ctx)
    assert out[0] == "G0 X5 Y0 Z0 A0" and out[-2:] == ["G0 X5 Y0 Z0 A0", "G1 Y7"]


def test_an_extra_axis_is_stated_on_its_first_move_and_empty_lines_forget_nothing():
    ops = build(("move_to", 1, 0, 0), ("custom", ""), ("dwell", 100), ("move_to", 1, 0, 0))
    ops.line_to(1, 0, 0, {"A": 0.0})
    ops.line_to(2, 0, 0, {"A": 0.0})
    assert lines(ops, GcodeDialectSpec(set_speed="")) == ["G0 X1 Y0 Z0", "", "G4 P0.100", "G1 X1 A0", "G1 X2"]


@pytest.mark.parametrize("x, ctx_prec, dialect_prec, word", [
    (-0.0004, 3, 3, "X-0"),
    (-0.0000004, 3, 3, "X0"),
    (1.23456, 2, 4, "X1.2346"),
    (1.23456, 4, 2, "X1.2346"),
    (12.5, 3, 3, "X12.5"),
    (1.6, 0, 0, "X2"),
])
def test_number_writing_and_larger_precision(x, ctx_prec, dialect_prec, word):
    ctx = dict(HEAD, gcode_precision=ctx_prec)
    d = GcodeDialectSpec(gcode_precision=dialect_prec, travel_move="G0 X{x}")
    assert lines(build(("move_to", x, 0, 0)), d, ctx) == ["G0 " + word]


def test_unit_scale_and_z_axis_off():
    ctx = dict(HEAD, unit_scale=2.0, has_z_axis=False)
    assert lines(build(("move_to", 1.5, 2, 7)), None, ctx) == ["G0 X3 Y4"]


def test_coolant_spindle_and_air_sequences():
    ops = build(("set_coolant", CoolantMode.OFF), ("set_coolant", CoolantMode.OFF), ("set_coolant", CoolantMode.MIST),
                ("set_spindle_rpm", 12000), ("set_spindle_rpm", 12000), ("set_spindle_rpm", 8000),
                ("set_spindle_rpm", 0), ("set_air_assist", AirAssistMode.ON), ("set_air_assist", AirAssistMode.ON),
                ("set_spindle_rpm", 500), ("job_end",))
    # job end: no laser to switch off, then air assist, spindle, coolant, postscript
    assert lines(ops) == ["M9", "M7", "M3 S12000", "M3 S12000", "M5", "M3 S8000", "M5", "M8",
                          "M3 S500", "M9", "M5", "M9", "M30"]


def test_modal_feed_after_a_travel_with_speed():
    d = GcodeDialectSpec(modal_feedrate=True, can_g0_with_speed=True, set_speed="")
    ops = build(("set_feed_rate", 1000), ("set_rapid_rate", 3000), ("move_to", 0, 0, 0), ("line_to", 1, 0, 0),
                ("line_to", 2, 0, 0), ("move_to", 5, 0, 0), ("line_to", 6, 0, 0))
    assert lines(ops, d) == ["G0 X0 Y0 Z0 F3000", "G1 X1 F1000", "G1 X2", "G0 X5 F3000", "G1 X6 F1000"]


@pytest.mark.parametrize("max_travel, word", [(0.0, " F3000"), (2000.0, " F2000"), (5000.0, " F3000")])
def test_max_travel_speed_limits_only_when_positive(max_travel, word):
    d = GcodeDialectSpec(can_g0_with_speed=True, set_speed="S{speed}")
    ops = build(("set_rapid_rate", 3000), ("move_to", 1, 0, 0))
    assert lines(ops, d, dict(HEAD, max_travel_speed=max_travel)) == ["S" + word[2:], "G0 X1 Y0 Z0" + word]


def test_laser_switching_and_continuous_mode():
    steps = [("set_power", 0.5), ("move_to", 0, 0, 0), ("line_to", 1, 0, 0), ("set_power", 0.2),
             ("move_to", 5, 0, 0), ("line_to", 6, 0, 0), ("set_power", 0), ("job_end",)]
    d = GcodeDialectSpec(set_speed="", postscript=[])
    assert lines(build(*steps), d) == ["G0 X0 Y0 Z0", "M4 S500", "G1 X1 S500", "M4 S200", "M5", "G0 X5", "M4 S200",
                                       "G1 X6 S200", "M5"]
    c = GcodeDialectSpec(set_speed="", postscript=[], continuous_laser_mode=True)
    assert lines(build(*steps), c) == ["G0 X0 Y0 Z0", "M4 S500", "G1 X1 S500", "G0 X5 S0", "G1 X6 S200"]


def test_power_mode_constant_uses_focus_laser_on_and_cap_applies():
    d = GcodeDialectSpec(set_speed="", focus_laser_on="M3 S{power}")
    ops = build(("set_power", 0.9), ("move_to", 0, 0, 0), ("line_to", 1, 0, 0),
                ("set_power_mode", PowerMode.CONSTANT))
    assert lines(ops, d, dict(HEAD, power_cap=0.5)) == ["G0 X0 Y0 Z0", "M4 S500", "G1 X1 S500", "M3 S500"]


def test_unknown_head_gives_zero_power_and_set_head_changes_tool():
    ctx = {"heads": [{"uid": "a", "tool_number": 7, "max_power": 100}]}
    ops = build(("set_power", 0.5), ("set_head", "zz"), ("move_to", 0, 0, 0), ("line_to", 1, 0, 0),
                ("set_head", "a"), ("set_head", "a"), ("line_to", 2, 0, 0))
    # after the tool change the position is not known: the next move states every axis
    assert lines(ops, GcodeDialectSpec(set_speed=""), ctx) == ["G0 X0 Y0 Z0", "M4 S0", "G1 X1 S0", "T7",
                                                                 "G1 X2 Y0 Z0 S50"]


def test_arcs_and_curves():
    ops = build(("move_to", 0, 0, 0), ("arc_to", 10, 0, 5, 0, True), ("arc_to", 0, 0, -5, 0, False))
    assert lines(ops) == ["G0 X0 Y0 Z0", "G1 F0", "G2 X10 I5 J0", "G3 X0 I-5 J0"]
    d = GcodeDialectSpec(bezier_cubic="G5 X{x} Y{y} I{i} J{j} P{p} Q{q}")
    cubic = build(("move_to", 1, 1, 0), ("bezier_to", (2, 3, 0), (4, 3, 0), (5, 1, 0)))
    assert lines(cubic, d)[2] == "G5 X5 Y1 I1 J2 P-1 Q2"
    # a quadratic is raised to the cubic: controls start + 2/3 (c - start), end + 2/3 (c - end)
    quad = build(("move_to", 0, 0, 0), ("quadratic_bezier_to", (3, 3, 0), (6, 0, 0)))
    assert lines(quad, d)[2] == "G5 X6 Y0 I2 J2 P-2 Q2"


@pytest.mark.parametrize("curve", [
    ("bezier_to", (0, 10, 0), (10, 10, 0), (10, 0, 0)),
    ("quadratic_bezier_to", (5, 10, 0), (10, 0, 0)),
])
def test_template_less_curves_become_lines_that_end_where_the_curve_ends(curve):
    ops = build(("move_to", 0, 0, 0), curve, ("line_to", 20, 0, 0))
    text, ranges, owners = encode(ops)
    out = text.split("\n")[:-1]
    n = ranges[1][1]
    assert n > 2 and ranges[1][0] == 1 and owners[1:1 + n] == [1] * n
    seg = out[1:1 + n]
    assert all(s.startswith("G1") for s in seg)
    # the last segment lands on y 0 after the curve rose: its Y word must be written
    assert seg[-1] == "G1 X10 Y0"
    assert out[1 + n] == "G1 X20"


def test_scan_line_lines_map_to_the_scan_line():
    ops = build(("move_to", 0, 0, 0))
    ops.scan_to(4, 0, 0, [0, 0, 255, 255])
    text, ranges, owners = encode(ops, GcodeDialectSpec(set_speed=""))
    assert text.split("\n")[:-1] == ["G0 X0 Y0 Z0", "G1 X2", "M4 S1000", "G1 X4 S1000"]
    assert ranges == [[0, 1], [1, 3]]
    assert owners == [0, 1, 1, 1]


def test_custom_text_counts_its_physical_lines():
    ops = build(("custom", "M3\nG4 P1"), ("custom", "A\r\nB\rC"), ("custom", "X"))
    text, ranges, owners = encode(ops)
    assert text == "M3\nG4 P1\nA\r\nB\rC\nX\n"
    assert ranges == [[0, 2], [2, 3], [5, 1]]
    assert owners == [0, 0, 1, 1, 1, 2]


def test_trailing_empty_custom_leaves_no_blank_line_but_counts():
    text, ranges, owners = encode(build(("move_to", 1, 0, 0), ("custom", "")))
    assert text == "G0 X1 Y0 Z0\n"
    assert ranges == [[0, 1], [1, 1]] and owners == [0, 1]


def test_empty_ops():
    assert encode(Ops()) == ("", [], [])


def test_markers_preamble_wcs_path_vars_and_macros():
    ctx = dict(HEAD, active_wcs="G54", layer_wcs={"L1": "G55", "L2": "G55"},
               path_vars={"job.name": "j"},
               layer_path_vars={"L1": {"layer.name": "one", "job.name": "J"}},
               workpiece_path_vars={"W": {"wp.id": "w7"}},
               macros={"layer_start": {"name": "ls", "code": ["; {layer.name} {job.name}", "@include(Self)",
                                                              "@include(Nope)", "@include(Off)"]},
                       "workpiece_start": {"name": "ws", "code": ["; wp {wp.id}"]},
                       "all_macros": {"Self": {"name": "Self", "code": ["; self", "@include(Self)"]},
                                      "Off": {"name": "Off", "code": ["; off"], "enabled": False}}})
    d = GcodeDialectSpec(preamble=["G90", "; {job.name}"], postscript=["; end {layer.name}"],
                         inject_wcs_after_preamble=True)
    ops = build(("job_start",), ("layer_start", "L1"), ("workpiece_start", "W"), ("layer_start", "L2"),
                ("job_end",))
    assert lines(ops, d, ctx) == [
        "G90", "; j", "G54",
        "G55", "; one J", "; self",
        "; ERROR: Circular dependency detected. Macro 'Self' was included again.",
        "; WARNING: Macro 'Nope' not found or disabled.", "; WARNING: Macro 'Off' not found or disabled.",
        "; wp w7",
        "; one J", "; self",
        "; ERROR: Circular dependency detected. Macro 'Self' was included again.",
        "; WARNING: Macro 'Nope' not found or disabled.", "; WARNING: Macro 'Off' not found or disabled.",
        "; end one",
    ]


def macro_chain(count, includes_per_macro):
    """Macros M0 … M{count-1}, each including the one before it `includes_per_macro` times."""
    macros = {"M0": {"name": "M0", "code": ["; base"]}}
    for k in range(1, count):
        macros[f"M{k}"] = {"name": f"M{k}", "code": [f"@include(M{k - 1})"] * includes_per_macro}
    top = f"M{count - 1}"
    return dict(HEAD, macros={"layer_start": {"name": "top", "code": [f"@include({top})"]}, "all_macros": macros})


def test_a_deep_include_chain_expands_without_native_recursion():
    # 60,000 nested includes: one line at the bottom, written once.
    out = lines(build(("layer_start", "L")), ctx=macro_chain(60_000, 1))
    assert out == ["; base"]


def test_fan_out_within_the_cap_is_written_in_full():
    out = lines(build(("layer_start", "L")), ctx=macro_chain(11, 2))
    assert out == ["; base"] * 2 ** 10


@pytest.mark.parametrize("count, per", [(40, 2), (25, 3), (3, 5000)])
def test_include_fan_out_past_the_cap_is_refused_before_writing(count, per):
    with raises_exact(RuntimeError, "macro 'top' expands to more than 16777216 lines and includes"):
        build(("layer_start", "L")).to_gcode(GcodeDialectSpec(), macro_chain(count, per))


def test_cycles_inside_a_fan_out_are_cut_where_the_expansion_cuts_them():
    macros = {"A": {"name": "A", "code": ["; a", "@include(B)", "@include(B)"]},
              "B": {"name": "B", "code": ["; b", "@include(A)"]}}
    ctx = dict(HEAD, macros={"layer_end": {"name": "top", "code": ["@include(A)", "@include(B)"]},
                             "all_macros": macros})
    cut_a = "; ERROR: Circular dependency detected. Macro 'A' was included again."
    cut_b = "; ERROR: Circular dependency detected. Macro 'B' was included again."
    assert lines(build(("layer_end", "L")), ctx=ctx) == [
        "; a", "; b", cut_a, "; b", cut_a,
        "; b", "; a", cut_b, cut_b]


@pytest.mark.parametrize("value, what", [
    ("a\nb", "a line break"), ("a\rb", "a line break"), ("a\u0085b", "a line break"),
    ("a\u2028b", "a line break"), ("a\u2029b", "a line break"), ("a\0b", "a NUL character"),
])
@pytest.mark.parametrize("where", ["path_vars", "layer_path_vars", "workpiece_path_vars"])
def test_path_variables_that_would_break_a_line_are_refused(value, what, where):
    v = {"k.x": value}
    ctx = dict(HEAD, **{where: v if where == "path_vars" else {"L": v}})
    with pytest.raises(ValueError, match=f"path variable `k.x` contains {what} at line 1 column"):
        Ops().to_gcode(GcodeDialectSpec(), ctx)


def test_path_variables_may_hold_other_text():
    ctx = dict(HEAD, path_vars={"job.name": "tab\tand é ü \u00a0 and \u2027"})
    assert lines(build(("job_start",)), GcodeDialectSpec(preamble=["; {job.name}"]), ctx) == [
        "; tab\tand é ü \u00a0 and \u2027"]


def test_dwell_template():
    assert lines(build(("dwell", 1500))) == ["G4 P1.500"]


# ---- bad input --------------------------------------------------------------------------------------

def test_argument_errors():
    ops = Ops()
    with raises_exact(TypeError, "argument 'dialect': 'dict' object is not an instance of 'GcodeDialectSpec'"):
        ops.to_gcode({}, {})
    with raises_exact(TypeError, "argument 'context_dict': 'list' object is not an instance of 'dict'"):
        ops.to_gcode(GcodeDialectSpec(), [])


def test_json_errors_propagate_and_bad_context_names_the_position(monkeypatch):
    ops = Ops()
    with pytest.raises(TypeError) as info:
        ops.to_gcode(GcodeDialectSpec(), {"x": object()})
    assert "not JSON serializable" in str(info.value)
    with raises_exact(ValueError, "failed to deserialise encode context: invalid type: integer `5`, "
                                  "expected a sequence at line 1 column 11"):
        ops.to_gcode(GcodeDialectSpec(), {"heads": 5})
    monkeypatch.setattr(json, "dumps", lambda d: b"{}")
    with raises_exact(ValueError, "Failed to serialise dict to JSON"):
        ops.to_gcode(GcodeDialectSpec(), {})


def test_long_texts_read_the_same_ascii_or_not():
    # A text of several MiB becomes its str over the pool when it is ASCII; one non-ASCII line sends the
    # same text through UTF-8 decoding.  Both maps cover every command and line of the long job.
    ops = Ops()
    ops.set_power(0.5)
    for k in range(250_000):
        ops.line_to(k * 0.013, k % 11 * 0.7, 0.0)
    text, ranges, owners = encode(ops)
    assert len(text) > 4 << 20 and text.isascii()
    assert len(ranges) == len(ops) and len(owners) == text.count("\n")
    assert ranges[-1] == [len(owners) - 1, 1] and owners[-1] == len(ops) - 1
    wide = ops.copy()
    wide.custom("; café")
    wide_text = encode(wide)[0]
    assert not wide_text.isascii()
    assert wide_text == text + "; café\n"
    assert hash(text) == hash(wide_text[:len(text)])


def long_job(custom_at=None, count=250_000):
    ops = Ops()
    ops.set_power(0.5)
    for k in range(count):
        if k == custom_at:
            ops.custom("; café")
        ops.line_to(k * 0.013, k % 11 * 0.7, 0.0)
    return ops


@pytest.fixture(scope="module")
def long_plain():
    return encode(long_job())


# The str of a long text is checked and copied in pieces of 1 MiB: the line is put before the first
# command, at 2.5 MiB (inside a middle piece) or before the last.
@pytest.mark.parametrize("where", ["first", "middle piece", "last"])
def test_one_non_ascii_line_anywhere_in_a_long_text_decodes_it_whole(long_plain, where):
    text, ranges, owners = long_plain
    assert len(text) > 4 << 20
    k = {"first": 0, "middle piece": owners[text.count("\n", 0, 5 << 19)] - 1, "last": 249_999}[where]
    got = encode(long_job(custom_at=k))[0]
    at, count = ranges[k + 1]  # the lines of line_to k (command 0 sets the power), its move the last
    lines = text.split("\n")
    # after a custom line the position is not known: line_to k states every axis
    restated = encode(build(("set_power", 0.5), ("custom", "; x"), ("line_to", k * 0.013, k % 11 * 0.7, 0.0)))[0]
    move = restated.split("\n")[-2]
    assert not got.isascii()
    assert got.split("\n") == lines[:at] + ["; café"] + lines[at:at + count - 1] + [move] + lines[at + count:]


def test_long_line_maps_agree_entry_by_entry(long_plain):
    # Packed in pieces over the pool: every command's range follows the one before, and each line's
    # owner is the command whose range holds it.
    text, ranges, owners = long_plain
    r = np.array(ranges)
    assert r[0, 0] == 0 and (r[1:, 0] == r[:-1, 0] + r[:-1, 1]).all()
    assert owners == np.repeat(np.arange(len(r)), r[:, 1]).tolist()
    assert len(owners) == text.count("\n")


def test_a_long_text_ending_in_a_blank_line_loses_its_last_line_feed(long_plain):
    # The long text is written into its str: the final empty line's line feed is cut there too.
    text, ranges, owners = long_plain
    ops = long_job()
    ops.custom("")
    got, got_ranges, got_owners = encode(ops)
    assert got == text
    assert got_ranges == ranges + [[len(owners), 1]]
    assert got_owners == owners + [len(ranges)]


def test_a_long_text_outgrowing_its_first_room_reads_the_same(long_plain):
    # Lines far longer than the room made for each command move the text out of the str made for it.
    text, ranges, owners = long_plain
    pad = " ; " + "-" * 80
    wide = GcodeDialectSpec(linear_move="G1{x_cmd}{y_cmd}{z_cmd}{extra_cmd}{f_command}{s_command}" + pad)
    got, got_ranges, got_owners = encode(long_job(), wide)
    assert len(got) > 48 * 250_001
    assert got.split("\n") == [line + pad if line.startswith(("G1 X", "G1 Y")) else line for line in text.split("\n")]
    assert (got_ranges, got_owners) == (ranges, owners)


@pytest.mark.parametrize("steps, dialect, message", [
    ([("move_to", float("nan"), 0, 0)], None, "G-code: non-finite value nan in command 0 (MOVE_TO)"),
    ([("move_to", 0, 0, 0), ("line_to", 1, float("nan"), 0)], None,
     "G-code: non-finite value nan in command 1 (LINE_TO)"),
    ([("move_to", 0, 0, 0), ("move_to", 0, 0, float("inf"))], None,
     "G-code: non-finite value inf in command 1 (MOVE_TO)"),
    ([("move_to", 0, 0, 0), ("arc_to", 1, 1, float("-inf"), 0)], None,
     "G-code: non-finite value -inf in command 1 (ARC_TO)"),
    ([("move_to", 0, 0, 0), ("line_to", 1, 0, 0, {"A": float("nan")})], None,
     "G-code: non-finite value nan in command 1 (LINE_TO)"),
    # A word the template formats itself: refused all the same.  (A NaN Y used to be omitted as unchanged.)
    ([("move_to", 0, 0, 0), ("line_to", float("nan"), 0, 0)], GcodeDialectSpec(linear_move="G1 X{x:.2f}"),
     "G-code: non-finite value nan in command 1 (LINE_TO)"),
])
def test_no_non_finite_number_is_ever_written(steps, dialect, message):
    # They were written as "G0 XNaN" or "G0 Zinf" and reported as success.
    with raises_exact(ValueError, message):
        encode(build(*steps), dialect)


def test_a_non_finite_number_is_refused_by_a_long_job_encoded_in_stretches_too():
    ops = Ops()
    ops.move_to(0, 0, 0)
    for i in range(60_000):
        ops.line_to(i % 50, i % 7, 0)
    ops.line_to(float("nan"), 3, 0)
    ops.line_to(1, 1, 0)
    with raises_exact(ValueError, "G-code: non-finite value nan in command 60001 (LINE_TO)"):
        encode(ops)
