"""kelvane.ops.assembly: the Assembler wrapper, the output and warning classes, AssemblyResult with its
trace and trace file, the custom, frame and helix submodules, and ToolPose."""
import math
import os
import struct
import sys

import pytest

import kelvane.ops.assembly as assembly
from kelvane.ops import Ops
from kelvane.ops.state import State
from kelvane.ops.assembly import Assembler, AssemblyOutput, AssemblyResult, AssemblyWarningKind
from kelvane.ops.assembly.custom import CustomSpec
from kelvane.ops.assembly.frame import FrameSpec, frame
from kelvane.ops.assembly.helix import HelixSpec, generate_helix
from kelvane.ops.cut.search import ToolPose
from kelvane.ops.part import Part
from kelvane.trace import TraceFile


@pytest.fixture
def part():
    return Part(None, (100.0, 50.0))


def commands(ops):
    return ops.to_dict()["commands"]


def moves(ops):
    return [(c["type"], c["end"]) for c in commands(ops) if "end" in c]


# ---- module ---------------------------------------------------------------------------------------


def test_module_order_and_placeholders():
    assert assembly.__all__ == [
        "Assembler", "AssemblyOutput", "AssemblyWarningKind", "AssemblyWarning", "adaptive", "contour",
        "custom", "frame", "helix", "material_test_grid", "raster", "shrinkwrap", "profile", "ramp",
        "AssemblyResult", "slot", "spiral", "toroid", "wavefront"]
    assert assembly.__doc__.startswith("Motion-path assembly: turning raw geometry primitives into Ops.")
    for name in ("custom", "frame", "helix"):
        assert getattr(assembly, name).__doc__ is None
    assert hasattr(assembly.adaptive, "RoutingError")


@pytest.mark.parametrize("name, names", [
    ("contour", ["contour", "ContourSpec"]),
    ("custom", ["CustomSpec"]),
    ("frame", ["frame", "FrameSpec"]),
    ("helix", ["generate_helix", "HelixSpec"]),
    ("material_test_grid",
     ["generate_material_test_grid", "generate_material_test_grid_preview", "MaterialTestGridSpec"]),
    ("raster", ["raster", "RasterSpec"]),
    ("shrinkwrap", ["shrinkwrap", "ShrinkwrapSpec"]),
    ("profile", ["profile_outer", "profile_inner", "ProfileSpec"]),
    ("ramp", ["generate_ramp", "RampSpec"]),
    ("slot", ["generate_slot", "SlotSpec"]),
    ("spiral", ["generate_spiral", "SpiralSpec"]),
    ("toroid", ["generate_toroid", "generate_toroidal_clear", "ToroidSpec", "ToroidalClearSpec"]),
    ("wavefront", ["adaptive_wavefronts", "AdaptiveWavefrontSpec"]),
])
def test_every_assembler_submodule_is_filled_and_entered_under_its_dotted_name(name, names):
    module = getattr(assembly, name)
    assert sys.modules["kelvane.ops.assembly." + name] is module
    assert module.__name__ == name and module.__doc__ is None
    assert module.__all__ == names
    assert all(hasattr(module, n) for n in names)


def test_every_submodule_key_is_in_sys_modules_in_registration_order():
    modules = [n for n in assembly.__all__ if isinstance(getattr(assembly, n), type(assembly))]
    assert modules == ["adaptive", "contour", "custom", "frame", "helix", "material_test_grid", "raster",
                       "shrinkwrap", "profile", "ramp", "slot", "spiral", "toroid", "wavefront"]
    for n in modules:
        assert sys.modules["kelvane.ops.assembly." + n] is getattr(assembly, n)
    assert sys.modules["kelvane.ops.assembly"] is assembly


# ---- Assembler ------------------------------------------------------------------------------------


class MyFrame(FrameSpec):
    pass


@pytest.mark.parametrize("spec, text", [
    (42, "Assembler(int)"),
    (FrameSpec(), "Assembler(FrameSpec)"),
    (MyFrame(), "Assembler(MyFrame)"),
    (HelixSpec((0.0, 0.0), 1.0, 0.0, -1.0, 0.5), "Assembler(HelixSpec)"),
    (CustomSpec([]), "Assembler(CustomSpec)"),
])
def test_assembler_repr_names_the_spec_class(spec, text):
    a = Assembler(spec)
    assert repr(a) == text


def test_assembler_keeps_its_spec_alive_and_collects_cycles():
    import gc
    import weakref

    class Spec:
        pass

    s = Spec()
    a = Assembler(s)
    s.back = a
    ref = weakref.ref(s)
    del s, a
    gc.collect()
    assert ref() is None


# ---- AssemblyOutput, AssemblyWarningKind ----------------------------------------------------------


def test_output_defaults_and_repr():
    ops = Ops()
    ops.move_to(1, 2, 0)
    out = AssemblyOutput(ops)
    assert out.warnings == [] and out.material_effects is None and out.cleared_fragments is None
    assert out.is_scalable is False and out.source_dimensions is None
    assert out.ops.len() == 1
    assert repr(out) == ("AssemblyOutput(ops_len=1, is_scalable=false, source_dimensions=None, n_fragments=0, "
                         "n_warnings=0)")
    out = AssemblyOutput(ops, True, source_dimensions=(100.0, 50.0),
                         cleared_fragments=[[(0, 0), (1, 0), (1, 1)]])
    assert out.source_dimensions == (100.0, 50.0)
    assert out.cleared_fragments == [[(0.0, 0.0), (1.0, 0.0), (1.0, 1.0)]]
    assert repr(out) == ("AssemblyOutput(ops_len=1, is_scalable=true, source_dimensions=Some((100.0, 50.0)), "
                         "n_fragments=1, n_warnings=0)")
    assert "Some((0.1, 1e+300))" in repr(AssemblyOutput(ops, source_dimensions=(0.1, 1e300)))


@pytest.mark.parametrize("kwargs, name", [
    ({"ops": 1}, "ops"),
    ({"ops": Ops(), "is_scalable": 1}, "is_scalable"),
    ({"ops": Ops(), "source_dimensions": [1.0, 2.0]}, "source_dimensions"),
    ({"ops": Ops(), "cleared_fragments": 5}, "cleared_fragments"),
])
def test_output_argument_errors_name_the_argument(kwargs, name):
    with pytest.raises(TypeError, match=name):
        AssemblyOutput(**kwargs)


@pytest.mark.parametrize("member, value, code, text", [
    (AssemblyWarningKind.FACE_FAILED, "face_failed", 0, "AssemblyWarningKind.FACE_FAILED"),
    (AssemblyWarningKind.REGION_FAILED, "region_failed", 1, "AssemblyWarningKind.REGION_FAILED"),
    (AssemblyWarningKind.NO_CLEARED_AREA, "no_cleared_area", 2, "AssemblyWarningKind.NO_CLEARED_AREA"),
    (AssemblyWarningKind.STOCK_LEFT, "stock_left", 3, "AssemblyWarningKind.STOCK_LEFT"),
])
def test_warning_kind_members(member, value, code, text):
    assert member.value == value and int(member) == code
    assert str(member) == repr(member) == text
    assert member is getattr(AssemblyWarningKind, text.split(".")[1])
    with pytest.raises(TypeError):
        AssemblyWarningKind()


# ---- ToolPose -------------------------------------------------------------------------------------


def test_tool_pose():
    p = ToolPose((1.0, -2.5, 3.0), 0.5)
    assert p.pos == (1.0, -2.5, 3.0) and p.heading == 0.5
    assert repr(p) == "ToolPose(pos=(1.000,-2.500,3.000), heading=0.500)"
    with pytest.raises(AttributeError):
        p.heading = 1.0
    with pytest.raises(TypeError):
        ToolPose(1.0, 0.0)


# ---- AssemblyResult -------------------------------------------------------------------------------


def test_empty_result():
    r = AssemblyResult()
    assert r.trace is None and r.ops.len() == 0
    assert repr(r) == "AssemblyResult(ops=0 commands, start=(0.000,0.000,0.000), end=(0.000,0.000,0.000))"
    with pytest.raises(TypeError):
        AssemblyResult(Ops())


def test_from_ops_poses_and_copy():
    ops = Ops()
    ops.move_to(1, 1, 0)
    r = AssemblyResult.from_ops(ops, (1, 2, 3), (4, 5, 6))
    assert r.start.pos == (1.0, 2.0, 3.0) and r.start.heading == 0.0
    assert r.end.pos == (4.0, 5.0, 6.0)
    assert r.start is not r.start  # a new object on every read
    ops.line_to(9, 9, 0)
    assert r.ops.len() == 1  # the result holds its own copy
    assert r.trace is None
    assert repr(r) == "AssemblyResult(ops=1 commands, start=(1.000,2.000,3.000), end=(4.000,5.000,6.000))"


@pytest.mark.parametrize("args, name", [
    ((1, (0, 0, 0), (0, 0, 0)), "ops"),
    ((Ops(), 0, (0, 0, 0)), "start"),
    ((Ops(), (0, 0, 0), "x"), "end"),
])
def test_from_ops_type_errors(args, name):
    with pytest.raises(TypeError, match=name):
        AssemblyResult.from_ops(*args)


def header_count(path):
    data = open(path, "rb").read()
    assert data[:4] == b"KLVN"
    version, reserved, count = struct.unpack_from("<HHI", data, 4)
    assert (version, reserved) == (3, 0)
    return count


def test_trace_file_of_a_result_without_events(tmp_path):
    path = str(tmp_path / "t.klvn")
    AssemblyResult.from_ops(Ops(), (1, 2, 3), (4, 5, 6)).write_trace(path, "frame", "Frame 1")
    assert header_count(path) == 6
    t = TraceFile(path)
    root = t.root
    assert (root.source, root.label, root.id, root.parent) == ("workplan", "Standalone", 1, 0)
    (child,) = root.children
    assert (child.source, child.label, child.parent) == ("frame", "Frame 1", 1)
    init, exit_ = t.events
    assert (init.kind, exit_.kind) == ("init", "exit")
    assert (init.tool.pos_x, init.tool.pos_y, init.tool.pos_z) == (1.0, 2.0, 3.0)
    assert (init.tool.prev_x, init.tool.prev_y, init.tool.prev_z) == (1.0, 2.0, 3.0)
    assert (exit_.tool.pos_x, exit_.tool.pos_z) == (4.0, 6.0)
    assert exit_.progress is None and init.progress.step_idx == 0


def test_trace_file_of_a_helix_reads_back(tmp_path, part):
    r = generate_helix(part, (0.0, 0.0), 1.0, 0.0, -0.25, 1.0, "CCW", math.pi / 4)
    trace = r.trace
    assert list(trace) == ["attrs", "events"] and trace["attrs"] == {}
    events = trace["events"]
    assert len(events) == 3
    assert list(events[1]) == ["kind", "move_kind", "tool", "progress", "meta"]
    assert list(events[1]["tool"]) == ["pos_x", "pos_y", "pos_z", "heading", "prev_x", "prev_y", "prev_z"]
    assert list(events[1]["progress"]) == ["step_idx", "ops_len", "status"]
    path = str(tmp_path / "h.klvn")
    r.write_trace(path, "helix", "entry")
    assert header_count(path) == 7
    t = TraceFile(path)
    assert [e.move_kind for e in t.events] == ["travel", "cut", "cut"]
    assert all(e.source == "helix" for e in t.events)
    pts = t.toolpath()
    assert [(round(x, 9), round(y, 9)) for x, y, _ in pts] == [
        (round(e["tool"]["pos_x"], 9), round(e["tool"]["pos_y"], 9)) for e in events]


def test_write_trace_truncates_and_overwrites(tmp_path, part):
    path = tmp_path / "t.klvn"
    path.write_bytes(b"x" * 100000)
    AssemblyResult().write_trace(str(path), "a", "b")
    assert header_count(str(path)) == 6
    assert path.stat().st_size < 1000


def test_write_trace_errors_create_nothing(tmp_path):
    r = AssemblyResult()
    missing = tmp_path / "nope" / "t.klvn"
    with pytest.raises(FileNotFoundError) as e:
        r.write_trace(str(missing), "a", "b")
    assert e.value.filename == str(missing) and e.value.errno == 2
    assert not missing.parent.exists()
    with pytest.raises(IsADirectoryError):
        r.write_trace(str(tmp_path), "a", "b")
    with pytest.raises(ValueError):
        r.write_trace(str(tmp_path / "a\0b"), "a", "b")
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("args, name", [
    ((b"/tmp/x", "a", "b"), "path"),
    (("/tmp/x", 1, "b"), "source"),
    (("/tmp/x", "a", None), "label"),
])
def test_write_trace_type_errors(args, name):
    with pytest.raises(TypeError, match=name):
        AssemblyResult().write_trace(*args)


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="needs /dev/full")
def test_write_trace_reports_a_full_device(part):
    r = generate_helix(part, (0.0, 0.0), 1.0, 0.0, -50.0, 0.01, "CW", 0.01)
    with pytest.raises(OSError) as e:
        r.write_trace("/dev/full", "helix", "x")
    assert e.value.errno == 28


# ---- custom ---------------------------------------------------------------------------------------


def test_custom_spec():
    s = CustomSpec(["G0 X1", 'M3 "q"'])
    assert s.lines == ["G0 X1", 'M3 "q"']
    s.lines.append("x")
    assert s.lines == ["G0 X1", 'M3 "q"']
    assert repr(s) == 'CustomSpec(lines=["G0 X1", "M3 \\"q\\""])'
    assert s == CustomSpec(("G0 X1", 'M3 "q"')) and s != CustomSpec(["G0 X1"])
    assert repr(CustomSpec([])) == "CustomSpec(lines=[])"
    with pytest.raises(TypeError):
        s < s  # noqa: B015
    with pytest.raises(TypeError):
        hash(s)


@pytest.mark.parametrize("lines, error", [
    ("G0 X1", TypeError),
    ([1], TypeError),
    (["G0\nG1"], ValueError),
    (["G0\r"], ValueError),
])
def test_custom_spec_refusals(lines, error):
    with pytest.raises(error):
        CustomSpec(lines)


# ---- frame ----------------------------------------------------------------------------------------


SQUARE_OUT = [("MOVE_TO", (-2.0, -2.0, 0.0)), ("LINE_TO", (102.0, -2.0, 0.0)), ("LINE_TO", (102.0, 52.0, 0.0)),
              ("LINE_TO", (-2.0, 52.0, 0.0)), ("LINE_TO", (-2.0, -2.0, 0.0))]
SQUARE_IN = [("MOVE_TO", (2.0, 2.0, 0.0)), ("LINE_TO", (98.0, 2.0, 0.0)), ("LINE_TO", (98.0, 48.0, 0.0)),
             ("LINE_TO", (2.0, 48.0, 0.0)), ("LINE_TO", (2.0, 2.0, 0.0))]
SQUARE_CENTER = [("MOVE_TO", (0.0, 0.0, 0.0)), ("LINE_TO", (100.0, 0.0, 0.0)), ("LINE_TO", (100.0, 50.0, 0.0)),
                 ("LINE_TO", (0.0, 50.0, 0.0)), ("LINE_TO", (0.0, 0.0, 0.0))]


@pytest.mark.parametrize("side, offset, expected", [
    ("outside", 2.0, SQUARE_OUT),
    ("INSIDE", 2.0, SQUARE_IN),
    ("centerline", 5.0, SQUARE_CENTER),
    ("outsidex", 5.0, SQUARE_CENTER),
    ("inside", 30.0, []),
    ("inside", 25.0, []),
])
def test_frame_rectangles(part, side, offset, expected):
    r = frame(part, offset, side)
    cmds = commands(r.ops)
    assert moves(r.ops) == expected
    if expected:
        assert cmds[0] == {"type": "OPS_SECTION_START", "section_type": "VECTOR_OUTLINE", "workpiece_uid": "frame"}
        assert cmds[-1] == {"type": "OPS_SECTION_END", "section_type": "VECTOR_OUTLINE"}
    else:
        assert cmds == []
    assert r.trace is None and r.start.pos == (0.0, 0.0, 0.0) and r.end.heading == 0.0


def test_frame_radius_is_clamped_to_half_the_shorter_side(part):
    cmds = [c for c in commands(frame(part, 0.0, "centerline", 40.0).ops) if "end" in c]
    assert [c["type"] for c in cmds] == ["MOVE_TO", "LINE_TO", "ARC_TO", "LINE_TO", "ARC_TO", "LINE_TO", "ARC_TO",
                                         "LINE_TO", "ARC_TO"]
    ends = [c["end"][:2] for c in cmds]
    assert ends == [(25.0, 0.0), (75.0, 0.0), (100.0, 25.0), (100.0, 25.0), (75.0, 50.0), (25.0, 50.0),
                    (0.0, 25.0), (0.0, 25.0), (25.0, 0.0)]


@pytest.mark.parametrize("allow_arcs, tolerance, arcs_left", [(False, 0.1, False), (False, 0.0, True),
                                                             (True, 0.1, True)])
def test_frame_linearisation(part, allow_arcs, tolerance, arcs_left):
    types = [c["type"] for c in commands(frame(part, 0.0, "centerline", 5.0, tolerance, allow_arcs).ops)]
    assert ("ARC_TO" in types) == arcs_left
    if not arcs_left:
        assert types.count("LINE_TO") > 8


@pytest.mark.parametrize("size, kwargs, message", [
    ((0.0, 50.0), {}, "contour error: Part has invalid or zero size"),
    ((100.0, -1.0), {}, "contour error: Part has invalid or zero size"),
    ((math.nan, 50.0), {}, "contour error: Part has invalid or zero size"),
    ((100.0, math.inf), {}, "contour error: Part has invalid or zero size"),
    ((100.0, 50.0), {"offset_mm": math.nan}, "contour error: frame parameters must be finite"),
    ((100.0, 50.0), {"corner_radius": math.inf}, "contour error: frame parameters must be finite"),
    ((100.0, 50.0), {"arc_tolerance": -math.inf}, "contour error: frame parameters must be finite"),
])
def test_frame_refusals(size, kwargs, message):
    with pytest.raises(ValueError) as e:
        frame(Part(None, size), **kwargs)
    assert str(e.value) == message


@pytest.mark.parametrize("args, name", [
    ((1,), "part"),
    ((None, "x"), "offset_mm"),
    ((None, 0.0, 1), "cut_side"),
    ((None, 0.0, "inside", "r"), "corner_radius"),
    ((None, 0.0, "inside", 0.0, None), "arc_tolerance"),
    ((None, 0.0, "inside", 0.0, 0.0, 1), "allow_arcs"),
])
def test_frame_type_errors(part, args, name):
    args = (part if args[0] is None else args[0],) + args[1:]
    with pytest.raises(TypeError, match=name):
        frame(*args)


def test_frame_spec():
    s = FrameSpec(2.0, "Inside", 1.0, 0.1, False)
    assert (s.offset_mm, s.cut_side, s.corner_radius, s.arc_tolerance, s.allow_arcs) == (2.0, "Inside", 1.0, 0.1,
                                                                                        False)
    d = FrameSpec()
    assert (d.offset_mm, d.cut_side, d.corner_radius, d.arc_tolerance, d.allow_arcs) == (0.0, "centerline", 0.0,
                                                                                        0.0, True)
    assert s == FrameSpec(2.0, "Inside", 1.0, 0.1, False) and s != FrameSpec(2.0, "inside", 1.0, 0.1, False)
    assert FrameSpec(math.nan) != FrameSpec(math.nan)
    assert MyFrame(2.0) == FrameSpec(2.0)


# ---- helix ----------------------------------------------------------------------------------------


def test_helix_without_drop_writes_only_the_state(part):
    r = generate_helix(part, (3.0, 4.0), 1.0, -1.0, -1.0, 0.5)
    assert moves(r.ops) == []
    expected = Ops()
    expected.apply_state(State())
    assert commands(r.ops) == commands(expected)
    assert r.start.pos == (3.0, 4.0, -1.0) and r.end.pos == (3.0, 4.0, -1.0)
    assert r.start.heading == r.end.heading == 0.0
    assert part.face("").cleared.total_area() == 0.0
    assert r.trace is None


def test_helix_fractional_revolution(part):
    r = generate_helix(part, (0.0, 0.0), 2.0, 0.0, -1.0, 4.0, "CCW", 0.01)  # a quarter turn
    pts = [e for _, e in moves(r.ops)]
    assert pts[0] == (2.0, 0.0, 0.0)
    assert pts[-1][0] == pytest.approx(0.0, abs=1e-9) and pts[-1][1] == pytest.approx(2.0)
    assert pts[-1][2] == pytest.approx(-1.0)
    assert len(pts) == math.ceil((math.pi / 2) / 0.01) + 1


@pytest.mark.parametrize("direction, start_heading, end_heading", [
    ("CCW", math.pi / 2, math.pi),
    ("CW", -math.pi / 2, 0.0),
    ("ccw", -math.pi / 2, 0.0),  # only "CCW" exactly is counter-clockwise
])
def test_helix_whole_revolutions_and_headings(part, direction, start_heading, end_heading):
    r = generate_helix(part, (1.0, 1.0), 2.0, 0.0, -2.0, 1.0, direction, 0.001)
    assert r.end.pos[0] == pytest.approx(3.0) and r.end.pos[1] == pytest.approx(1.0, abs=1e-9)
    assert r.end.pos[2] == pytest.approx(-2.0)
    assert r.start.heading == pytest.approx(start_heading, abs=1e-3)
    assert abs(r.end.heading) == pytest.approx(abs(end_heading), abs=1e-9)
    second = moves(r.ops)[1][1]
    assert (second[1] > 1.0) == (direction == "CCW")


def test_helix_cuts_accumulate_in_the_default_face(part):
    generate_helix(part, (10.0, 10.0), 2.0, 0.0, -1.0, 0.5)
    one = part.face("").cleared.total_area()
    # A 64-gon of radius 2.
    assert one == pytest.approx(0.5 * 64 * 4 * math.sin(2 * math.pi / 64), rel=1e-3)
    generate_helix(part, (20.0, 10.0), 2.0, 0.0, -1.0, 0.5)
    assert part.face("").cleared.total_area() == pytest.approx(2 * one, rel=1e-3)


def test_helix_state_is_applied_first(part):
    s = State()
    s.power = 0.5
    r = generate_helix(part, (0.0, 0.0), 1.0, 0.0, -1.0, 1.0, "CW", 1.0, s)
    cmds = commands(r.ops)
    first_move = next(i for i, c in enumerate(cmds) if c["type"] == "MOVE_TO")
    assert any(c["type"] == "SET_POWER" for c in cmds[:first_move])


@pytest.mark.parametrize("args, message", [
    (((0.0, 0.0), 1.0, 0.0, -1.0, math.nan), "internal error: pitch must be finite"),
    (((0.0, math.inf), 1.0, 0.0, -1.0, 0.5), "internal error: center must be finite"),
    (((math.nan, 0.0), math.nan, 0.0, -1.0, 0.5), "internal error: center must be finite"),
    (((0.0, 0.0), 1.0, -math.inf, -1.0, 0.5), "internal error: z_start must be finite"),
    (((0.0, 0.0), 1.0, 0.0, -1.0, 0.5, "CW", math.inf), "internal error: angular_step must be finite"),
    (((0.0, 0.0), 1.0, 0.0, -1.0, 1e-6, "CW", 0.1),
     "internal error: helix would need 62831855 points (limit 10000000)"),
])
def test_helix_refusals_leave_the_part_untouched(part, args, message):
    with pytest.raises(RuntimeError) as e:
        generate_helix(part, *args)
    assert str(e.value) == message
    assert part.face("").cleared.total_area() == 0.0


def test_helix_degenerate_finite_values_give_the_empty_result(part):
    for args in [((0.0, 0.0), 1.0, 0.0, -1.0, 0.0), ((0.0, 0.0), 1.0, 0.0, -1.0, 0.5, "CW", -1.0),
                 ((0.0, 0.0), 1.0, 0.0, 1.0, 0.5)]:
        assert moves(generate_helix(part, *args).ops) == []


@pytest.mark.parametrize("args, name", [
    ((1, (0.0, 0.0), 1.0, 0.0, -1.0, 0.5), "part"),
    ((None, 0.0, 1.0, 0.0, -1.0, 0.5), "center"),
    ((None, (0.0, 0.0), "r", 0.0, -1.0, 0.5), "start_radius"),
    ((None, (0.0, 0.0), 1.0, 0.0, -1.0, 0.5, 3), "direction"),
    ((None, (0.0, 0.0), 1.0, 0.0, -1.0, 0.5, "CW", 0.1, 5), "state"),
])
def test_helix_type_errors(part, args, name):
    args = (part if args[0] is None else args[0],) + args[1:]
    with pytest.raises(TypeError, match=name):
        generate_helix(*args)


def test_helix_refuses_a_part_held_elsewhere(part):
    class Sneaky:
        def __float__(self):
            generate_helix(part, (0.0, 0.0), 1.0, 0.0, -1.0, 0.5)
            return 1.0

    with pytest.raises(RuntimeError, match="borrowed"):
        generate_helix(part, (0.0, 0.0), Sneaky(), 0.0, -1.0, 0.5)
    assert part.face("").cleared.total_area() == 0.0


def test_helix_spec():
    s = HelixSpec((1.0, 2.0), 3.0, 0.0, -1.0, 0.5)
    assert (s.center, s.start_radius, s.z_start, s.z_end, s.pitch, s.direction, s.angular_step) == (
        (1.0, 2.0), 3.0, 0.0, -1.0, 0.5, "CW", 0.1)
    assert HelixSpec((1.0, 2.0), 3.0, 0.0, -1.0, 0.5, "ccw").direction == "ccw"
    assert s == HelixSpec((1.0, 2.0), 3.0, 0.0, -1.0, 0.5, "CW", 0.1)
    assert s != HelixSpec((1.0, 2.0), 3.0, 0.0, -1.0, 0.5, "cw")
    assert HelixSpec((0.0, 0.0), 1.0, 0.0, -1.0, math.nan) != HelixSpec((0.0, 0.0), 1.0, 0.0, -1.0, math.nan)
    with pytest.raises(TypeError, match="center"):
        HelixSpec(1.0, 3.0, 0.0, -1.0, 0.5)
    assert HelixSpec([1.0, 2.0], 3.0, 0.0, -1.0, 0.5) == s  # a point is any 2- or 3-sequence
