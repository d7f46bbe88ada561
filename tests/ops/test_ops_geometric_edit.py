"""Whole-sequence geometric edits of kelvane.ops.Ops: affine matrices, layers, frame, linearisation,
splitting, sub-sequences, reversal, grouping and the per-command callables."""
import math
import subprocess
import sys
import textwrap
import threading

import pytest

from conftest import raises_exact, sanitized
from kelvane.geo import Matrix
from kelvane.ops import Ops
from kelvane.ops.axis import Axis
from kelvane.ops.state import AirAssistMode, CoolantMode, State
from kelvane.ops.types import CommandType


def rows(ops):
    """Each command as a comparable tuple: type name, end point and the kind's own payload."""
    out = []
    for i in range(len(ops)):
        t = ops.command_type(i).name
        row = [t]
        if ops.category(i).name == "MOVING":
            row.append(ops.endpoint(i))
        payload = {
            "ARC_TO": ops.arc_params, "BEZIER_TO": ops.bezier_params,
            "QUADRATIC_BEZIER_TO": ops.quadratic_bezier_params, "SCAN_LINE": ops.scanline_data,
            "SET_POWER": ops.power, "LAYER_START": ops.layer_uid, "LAYER_END": ops.layer_uid,
        }.get(t)
        if payload:
            row.append(payload(i))
        out.append(tuple(row))
    return out


def types_of(ops):
    return [ops.command_type(i).name for i in range(len(ops))]


def snap(s):
    return None if s is None else (s.power, s.coolant, s.air_assist)


def close(a, b, tol=1e-9):
    return all(abs(x - y) <= tol for x, y in zip(a, b, strict=True))


@pytest.fixture
def mixed():
    """Every moving kind, a state command and a layer, with extra axes on the line."""
    o = Ops()
    o.move_to(1, 2, 3)
    o.line_to(4, 2, 3, extra={Axis.A: 7.0})
    o.set_power(0.5)
    o.arc_to(8, 2, 2, 0, clockwise=True)
    o.bezier_to((9, 3, 0), (10, 3, 0), (11, 2, 0))
    o.quadratic_bezier_to((12, 4, 1), (13, 2, 1))
    o.scan_to(15, 2, 0, bytes([0, 255]))
    return o


# ---- transform, translate, rotate, scale -------------------------------------------------------------

def test_matrix_object_uses_its_columns_and_leaves_z(mixed):
    mixed.transform(Matrix([[0, -1, 5], [1, 0, 6], [0, 0, 1]]))   # 90 degrees, then (5, 6)
    r = rows(mixed)
    assert r[0] == ("MOVE_TO", (3.0, 7.0, 3.0))
    assert r[1] == ("LINE_TO", (3.0, 10.0, 3.0))
    assert r[3] == ("ARC_TO", (3.0, 14.0, 0.0), (0.0, 2.0, True))          # rotation: direction kept
    assert r[4] == ("BEZIER_TO", (3.0, 17.0, 0.0), ((2.0, 15.0, 0.0), (2.0, 16.0, 0.0)))
    assert r[5] == ("QUADRATIC_BEZIER_TO", (3.0, 19.0, 1.0), (1.0, 18.0, 1.0))
    assert r[6] == ("SCAN_LINE", (3.0, 21.0, 0.0), bytes([0, 255]))
    assert mixed.extra_axes(1) == {Axis.A: 7.0}
    assert mixed.last_move_to == (3.0, 7.0, 3.0)


def test_row_matrix_maps_z_through_its_third_row():
    o = Ops()
    o.move_to(1, 2, 3)
    o.transform([[1, 0, 0, 10], [0, 1, 0, 20], [0.5, 0, 2, 1], [9, 9, 9, 9]])
    assert o.endpoint(0) == (11.0, 22.0, 7.5)


def half_circle():
    o = Ops()
    o.move_to(0, 0)
    o.arc_to(20, 0, 10, 0, clockwise=True, extra={Axis.B: 3.0})
    o.set_state_at(1, State(power=0.25))
    return o


@pytest.mark.parametrize("matrix, i_j_cw", [
    ([[-1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]], (-10.0, 0.0, False)),
    # 30 degrees with a mirror in y: still a circle-preserving matrix.
    ([[math.cos(math.pi / 6), math.sin(math.pi / 6), 0, 0], [math.sin(math.pi / 6), -math.cos(math.pi / 6), 0, 0],
      [0, 0, 1, 0], [0, 0, 0, 1]], (10 * math.cos(math.pi / 6), 10 * math.sin(math.pi / 6), False)),
    ([[3, 0, 0, 0], [0, 3, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]], (30.0, 0.0, True)),
])
def test_uniform_matrices_keep_arcs(matrix, i_j_cw):
    o = half_circle()
    o.transform(matrix)
    assert types_of(o) == ["MOVE_TO", "ARC_TO"]
    i, j, cw = o.arc_params(1)
    assert close((i, j), i_j_cw[:2]) and cw is i_j_cw[2]


def test_non_uniform_scale_turns_the_arc_into_lines_on_the_ellipse():
    o = half_circle()
    o.scale(2, 1, 1)
    assert types_of(o) == ["MOVE_TO"] + ["LINE_TO"] * 315
    assert o.endpoint(len(o) - 1) == (40.0, 0.0, 0.0)
    for k in range(1, len(o)):
        x, y, _ = o.endpoint(k)
        assert abs(((x - 20) / 20) ** 2 + (y / 10) ** 2 - 1) < 1e-9
        assert y >= -1e-9                                  # clockwise from (0, 0) about (10, 0): over the top
        assert o.state(k).power == 0.25 and o.extra_axes(k) == {Axis.B: 3.0}


def test_shear_with_equal_column_lengths_is_not_uniform():
    o = half_circle()
    o.transform([[1, 0.6, 0, 0], [0, 0.8, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]])
    assert types_of(o)[1:] == ["LINE_TO"] * 315
    assert all(o.state(k).power == 0.25 for k in range(1, len(o)))


def test_degenerate_arc_under_a_non_uniform_matrix_is_one_line():
    o = Ops()
    o.move_to(1, 1)
    o.arc_to(3, 1, 0, 0)                 # its centre is its start
    o.scale(2, 1)
    assert rows(o) == [("MOVE_TO", (2.0, 1.0, 0.0)), ("LINE_TO", (6.0, 1.0, 0.0))]


def test_arc_as_first_moving_command_is_cut_from_the_origin():
    o = Ops()
    o.set_power(1.0)
    o.arc_to(0, 0, 5, 0, clockwise=False)        # a full turn about (5, 0) from the origin
    o.scale(1, 2)
    assert o.command_type(0).name == "SET_POWER"
    ends = [o.endpoint(k) for k in range(1, len(o))]
    assert ends[-1] == (0.0, 0.0, 0.0)
    assert all(abs((x - 5) ** 2 + (y / 2) ** 2 - 25) < 1e-9 for x, y, _ in ends)
    assert max(y for _, y, _ in ends) == pytest.approx(10.0, abs=1e-3)


def test_rotate_about_a_pivot_and_translate():
    o = Ops()
    o.move_to(20, 0, 1)
    o.arc_to(10, 10, -10, 0, clockwise=False)
    o.rotate(90, 10, 0)
    assert close(o.endpoint(0), (10, 10, 1)) and close(o.endpoint(1), (0, 0, 0))
    assert close(o.arc_params(1)[:2], (0, -10)) and close(o.last_move_to, (10, 10, 1))
    o.translate(1, 2)
    assert close(o.endpoint(0), (11, 12, 1))
    o.translate(0, 0, 5)
    assert close(o.endpoint(0), (11, 12, 6))


def test_scale_is_about_the_origin_and_keeps_z_and_scan_bytes_shared():
    o = Ops()
    o.move_to(1, 1, 4)
    o.scan_to(2, 1, 4, bytes([1, 2, 3]))
    kept = o.copy()
    o.scale(2.0, 3.0)
    assert rows(o) == [("MOVE_TO", (2.0, 3.0, 4.0)), ("SCAN_LINE", (4.0, 3.0, 4.0), bytes([1, 2, 3]))]
    assert rows(kept)[0] == ("MOVE_TO", (1.0, 1.0, 4.0))


@pytest.mark.parametrize("matrix, exc, message", [
    ([[1, 0, 0], [0, 1, 0], [0, 0, 1]], ValueError, "transform requires a 4x4 matrix"),
    ([[1, 0, 0, 0], [0, 1, 0], [0, 0, 1, 0], [0, 0, 0, 1]], ValueError, "transform requires a 4x4 matrix"),
    ([[1, 0, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]], ValueError, "transform requires a 4x4 matrix"),
    ([[1, 0, 0, 0]] * 5, ValueError, "transform requires a 4x4 matrix"),
    ("abcd", TypeError, "expected a Matrix or a 4x4 list of lists"),
    ([[1, 0, 0, "x"]] * 4, TypeError, "expected a Matrix or a 4x4 list of lists"),
    (3.0, TypeError, "expected a Matrix or a 4x4 list of lists"),
])
def test_bad_matrix_is_refused_before_the_receiver_changes(mixed, matrix, exc, message):
    before = rows(mixed)
    with raises_exact(exc, message):
        mixed.transform(matrix)
    assert rows(mixed) == before


MEMORY_CHILD = textwrap.dedent(r'''
    import resource
    from kelvane.ops import Ops
    arc = Ops()
    arc.move_to(0, 0)
    arc.arc_to(2e9, 0, 1e9, 0)
    many = arc * 20000
    with open("/proc/self/statm") as f:
        mapped = int(f.read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (mapped + 512 * 2**20, resource.RLIM_INFINITY))
    try:
        many.scale(2, 1)
    except MemoryError:
        print("MemoryError", len(many), many.command_type(1).name, many.arc_params(1))
''')


@sanitized
def test_arc_count_no_memory_holds_fails_at_once_and_leaves_the_receiver():
    r = subprocess.run([sys.executable, "-c", MEMORY_CHILD], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr[-2000:]
    assert r.stdout.strip() == "MemoryError 40000 ARC_TO (1000000000.0, 0.0, True)"


# ---- translate_layers ----------------------------------------------------------------------------------

@pytest.fixture
def layered():
    o = Ops()
    o.move_to(100, 100)                    # before any layer: default
    o.layer_start("a")
    o.bezier_to((1, 1, 1), (2, 2, 2), (3, 3, 3))
    o.layer_start("b")                     # a second start switches layers
    o.quadratic_bezier_to((4, 4, 4), (5, 5, 5))
    o.layer_end("b")
    o.arc_to(6, 6, 1, 1)                   # after the end: default again
    o.layer_start("missing")
    o.line_to(7, 7, 7)
    o.layer_end("missing")
    return o


def test_translate_layers_subtracts_each_layers_offset(layered):
    layered.last_move_to = (9, 9, 9)
    layered.translate_layers((1, 1, 1), {"a": (10, 0, 0), "b": (0, 20, 0)})
    r = rows(layered)
    assert r[0] == ("MOVE_TO", (99.0, 99.0, -1.0))
    assert r[2] == ("BEZIER_TO", (-7.0, 3.0, 3.0), ((-9.0, 1.0, 1.0), (-8.0, 2.0, 2.0)))
    assert r[4] == ("QUADRATIC_BEZIER_TO", (5.0, -15.0, 5.0), (4.0, -16.0, 4.0))
    assert r[6] == ("ARC_TO", (5.0, 5.0, -1.0), (1.0, 1.0, True))     # the offset is relative: kept
    assert r[8] == ("LINE_TO", (6.0, 6.0, 6.0))
    assert layered.last_move_to == (9.0, 9.0, 9.0)


def test_translate_layers_without_map_uses_the_default_everywhere(layered):
    expected = [r if len(r) == 1 or r[0] == "LAYER_START" or r[0] == "LAYER_END" else None for r in rows(layered)]
    layered.translate_layers((0, 0, -2), None)
    assert [p[1][2] for p in rows(layered) if p[0] in ("MOVE_TO", "LINE_TO")] == [2.0, 9.0]
    assert all(e is None or e == r for e, r in zip(expected, rows(layered)))


@pytest.mark.parametrize("offsets, exc, message", [
    ([("a", (0, 0, 0))], TypeError, "argument 'layer_offsets': 'list' object is not an instance of 'dict'"),
    ({1: (0, 0, 0)}, TypeError, "'int' object is not an instance of 'str'"),
    ({"a": (0,)}, ValueError, "expected a sequence of 2 or 3 floats"),
    ({"a": 0}, TypeError, "'int' object is not iterable"),
])
def test_translate_layers_argument_errors(layered, offsets, exc, message):
    before = rows(layered)
    with raises_exact(exc, message):
        layered.translate_layers((0, 0, 0), offsets)
    assert rows(layered) == before


# ---- get_frame -----------------------------------------------------------------------------------------

@pytest.mark.parametrize("feed, rate", [(1e12, 2147483647), (-1e12, -2147483648), (math.nan, 0), (99.9, 99)])
def test_frame_rate_saturates(feed, rate):
    o = Ops()
    o.move_to(5, 5, 9)
    o.line_to(7, 6, 9)
    f = o.get_frame(power=0.3, feed_rate=feed)
    assert types_of(f) == ["SET_POWER", "SET_FEED_RATE", "MOVE_TO"] + ["LINE_TO"] * 4
    assert f.power(0) == 0.3 and f.rate(1) == rate


def test_frame_encloses_cut_extremes_at_z_zero():
    o = Ops()
    o.move_to(-50, -50)                   # a travel alone does not widen the frame
    o.move_to(0, 0, 5)
    o.arc_to(20, 0, 10, 0, clockwise=False)   # counter-clockwise half below the axis
    f = o.get_frame()
    assert [f.endpoint(i) for i in range(len(f))] == [
        (0.0, -10.0, 0.0), (0.0, 0.0, 0.0), (20.0, 0.0, 0.0), (20.0, -10.0, 0.0), (0.0, -10.0, 0.0)]
    assert f.last_move_to == (0.0, -10.0, 0.0) and len(o) == 3
    assert types_of(o.get_frame(feed_rate=1000.0))[0] == "SET_FEED_RATE"


def test_empty_ops_moves_only_last_move_to():
    o = Ops()
    o.last_move_to = (1, 1, 1)
    o.transform([[2, 0, 0, 1], [0, 2, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]])
    o.translate_layers((5, 5, 5), {"a": (1, 1, 1)})
    assert len(o) == 0 and o.last_move_to == (3.0, 2.0, 1.0) and len(o.get_frame(1.0)) == 0


def test_frame_of_a_cut_without_a_move_includes_the_origin():
    o = Ops()
    o.line_to(4, 6)
    f = o.get_frame()
    assert f.endpoint(0) == (0.0, 0.0, 0.0) and f.endpoint(2) == (4.0, 6.0, 0.0)


def test_frame_of_travel_only_is_empty_whatever_is_asked():
    o = Ops()
    o.move_to(1, 1)
    o.set_power(1)
    assert len(o.get_frame(1.0, 1000.0)) == 0


# ---- linearisation -------------------------------------------------------------------------------------

def test_linearize_all_leaves_moves_lines_state_and_markers_only(mixed):
    mixed.layer_start("x")
    mixed.preload_state()
    mixed.linearize_all()
    kinds = set(types_of(mixed))
    assert kinds <= {"MOVE_TO", "LINE_TO", "SET_POWER", "LAYER_START"}
    assert all(mixed.state(i) is None for i in range(len(mixed)) if mixed.category(i).name == "MOVING")
    # The scan line from (13, 2, 1) to (15, 2, 0) with bytes [0, 255] splits half-way with powers.
    assert rows(mixed)[-5:-1] == [("SET_POWER", 0.0), ("LINE_TO", (14.0, 2.0, 0.5)), ("SET_POWER", 1.0),
                                ("LINE_TO", (15.0, 2.0, 0.0))]


def arc_before_move():
    o = Ops()
    o.arc_to(10, 0, 5, 0, clockwise=False)
    o.move_to(20, 0)
    return o


@pytest.mark.parametrize("method, centre", [("linearize_all", (25.0, 0.0)), ("linearize_arcs", (5.0, 0.0))])
def test_linearisation_start_rules(method, centre):
    o = arc_before_move()
    getattr(o, method)()
    lines = [o.endpoint(i) for i in range(len(o)) if o.command_type(i).name == "LINE_TO"]
    # The arc starts where the rule says and still ends at (10, 0): a spiral about start + (5, 0).
    assert lines[-1] == (10.0, 0.0, 0.0)
    r_start = 5.0
    r_end = math.hypot(10 - centre[0], 0 - centre[1])
    mid = lines[len(lines) // 2 - 1]
    assert math.hypot(mid[0] - centre[0], mid[1] - centre[1]) == pytest.approx((r_start + r_end) / 2, rel=0.05)


def test_linearize_curves_raises_quadratics_and_leaves_the_rest():
    o = Ops()
    o.move_to(0, 0)
    o.quadratic_bezier_to((3, 3, 0), (6, 0, 0))
    o.arc_to(8, 0, 1, 0)
    o.scan_to(9, 0, 0, bytes([5]))
    o.preload_state()
    cubic = Ops()
    cubic.move_to(0, 0)
    cubic.bezier_to((2, 2, 0), (4, 2, 0), (6, 0, 0))
    cubic.linearize_curves()
    o.linearize_curves()
    flat = [rows(o)[i] for i in range(len(o)) if o.command_type(i).name == "LINE_TO"]
    assert flat == rows(cubic)[1:]
    assert types_of(o)[-2:] == ["ARC_TO", "SCAN_LINE"]
    assert o.state(len(o) - 1) is not None and o.state(0) is not None and o.state(1) is None


def test_arc_lines_carry_its_axes_but_not_its_snapshot():
    o = half_circle()
    o.linearize_arcs()
    assert len(o) == 316
    assert all(o.extra_axes(k) == {Axis.B: 3.0} and o.state(k) is None for k in range(1, len(o)))


@pytest.mark.parametrize("method", ["linearize_arcs", "linearize_curves"])
def test_sequences_without_the_selected_kind_are_rebuilt_equal(mixed, method):
    mixed.arc_to(1, 1, 1, 1) if method == "linearize_curves" else mixed.bezier_to((0, 0, 0), (1, 1, 1), (2, 2, 2))
    mixed.preload_state()
    keep = [(r, snap(mixed.state(i))) for i, r in enumerate(rows(mixed))
            if r[0] not in (("ARC_TO",) if method == "linearize_arcs" else ("BEZIER_TO", "QUADRATIC_BEZIER_TO"))]
    getattr(mixed, method)()
    got = [(r, snap(mixed.state(i))) for i, r in enumerate(rows(mixed)) if not (r[0] == "LINE_TO" and mixed.state(i) is None)]
    assert got == keep


# ---- split_at ------------------------------------------------------------------------------------------

def build(spec):
    o = Ops()
    for item in spec:
        if item[0] == "S":
            o.layer_start(item[1:])
        elif item[0] == "E":
            o.layer_end(item[1:])
        elif item[0] == "J":
            o.job_start()
        else:
            o.line_to(float(item), 0)
    return o


@pytest.mark.parametrize("spec, pieces", [
    (["1", "Sx", "2", "Ex", "3"], [["1"], ["Sx", "2", "Ex"], ["3"]]),
    (["Sx", "2"], [["Sx", "2"]]),
    (["Sx", "Sy", "2", "Ex", "3", "Ex"], [["Sx", "Sy", "2", "Ex"], ["3", "Ex"]]),
    (["Ex", "1", "Sx", "Ex", "Sy", "2"], [["Ex", "1"], ["Sx", "Ex"], ["Sy", "2"]]),
    (["1", "J", "2"], [["1", "J", "2"]]),
    ([], []),
])
def test_split_at_layer_start(spec, pieces):
    src = build(spec)
    got = src.split_at(CommandType.LAYER_START)
    assert [rows(p) for p in got] == [rows(build(p)) for p in pieces]
    assert all(p.last_move_to == (0.0, 0.0, 0.0) for p in got)


def test_split_at_job_start_pairs_with_job_end():
    o = Ops()
    o.line_to(1, 0)
    o.job_start()
    o.line_to(2, 0)
    o.job_end()
    assert [types_of(p) for p in o.split_at(CommandType.JOB_START)] == [
        ["LINE_TO"], ["JOB_START", "LINE_TO", "JOB_END"]]


class Valued:
    def __init__(self, value):
        self.value = value


@pytest.mark.parametrize("arg, exc, message", [
    (CommandType.LAYER_END, ValueError,
     "unsupported marker type: LAYER_END. Use LAYER_START, WORKPIECE_START, OPS_SECTION_START, or JOB_START"),
    (Valued(1), ValueError,
     "unsupported marker type: MOVE_TO. Use LAYER_START, WORKPIECE_START, OPS_SECTION_START, or JOB_START"),
    (Valued(8), ValueError, "invalid CommandType value: 8"),
    (Valued(256), OverflowError, None),
    (Valued("102"), TypeError, None),
    (object(), AttributeError, "'object' object has no attribute 'value'"),
])
def test_split_at_marker_checks(arg, exc, message):
    o = build(["Sx", "1"])
    if message is None:
        with pytest.raises(exc):
            o.split_at(arg)
    else:
        with raises_exact(exc, message):
            o.split_at(arg)


def test_split_at_accepts_any_object_with_a_start_code():
    assert len(build(["1", "Sx", "2"]).split_at(Valued(102))) == 2


# ---- sub_ops and split_into_subpaths -------------------------------------------------------------------

def test_sub_ops_copies_in_the_given_order_with_repeats(mixed):
    mixed.preload_state()
    part = mixed.sub_ops([3, 0, 3])
    assert rows(part) == [rows(mixed)[3], rows(mixed)[0], rows(mixed)[3]]
    assert part.state(1) is not None and part.last_move_to == (0.0, 0.0, 0.0)
    assert len(mixed.sub_ops([])) == 0


@pytest.mark.parametrize("indices, exc, message", [
    ([0, 7], IndexError, "index out of range"),
    ([2 ** 64 - 1], IndexError, "index out of range"),
    ([-1], OverflowError, "can't convert negative int to unsigned"),
    ([1.0], TypeError, "argument 'indices': 'float' object cannot be interpreted as an integer"),
    ("01", TypeError, "argument 'indices': expected a sequence, not str"),
])
def test_sub_ops_index_errors(mixed, indices, exc, message):
    with raises_exact(exc, message):
        mixed.sub_ops(indices)


def test_split_into_subpaths_concatenates_back():
    o = Ops()
    o.set_power(1)
    o.move_to(0, 0)
    o.line_to(1, 0)
    o.move_to(5, 5)
    o.arc_to(6, 6, 1, 0)
    o.move_to(9, 9)
    pieces = o.split_into_subpaths()
    assert [types_of(p) for p in pieces] == [["SET_POWER", "MOVE_TO", "LINE_TO"], ["MOVE_TO", "ARC_TO"], ["MOVE_TO"]]
    assert sum((rows(p) for p in pieces), []) == rows(o)


# ---- flip_ops ------------------------------------------------------------------------------------------

def test_flip_reverses_lines_arcs_and_curves():
    o = Ops()
    o.move_to(0, 0)
    o.line_to(10, 0, extra={Axis.A: 1.0})
    o.arc_to(20, 0, 5, 0, clockwise=True)
    o.bezier_to((21, 1, 0), (22, 1, 0), (23, 0, 0))
    o.quadratic_bezier_to((24, 2, 0), (25, 0, 0))
    o.set_power(0.5)
    o.preload_state()
    o.set_state_at(0, State(power=0.75))
    f = o.flip_ops()
    assert rows(f) == [
        ("MOVE_TO", (25.0, 0.0, 0.0)),
        ("QUADRATIC_BEZIER_TO", (23.0, 0.0, 0.0), (24.0, 2.0, 0.0)),
        ("BEZIER_TO", (20.0, 0.0, 0.0), ((22.0, 1.0, 0.0), (21.0, 1.0, 0.0))),
        ("ARC_TO", (10.0, 0.0, 0.0), (-5.0, 0.0, False)),     # the centre (15, 0) measured from (20, 0)
        ("LINE_TO", (0.0, 0.0, 0.0)),
    ]
    assert f.state(0).power == 0.75 and f.extra_axes(0) is None
    assert f.extra_axes(4) == {Axis.A: 1.0} and f.state(4) is not None


def test_flip_of_subpaths_and_scan_bytes():
    o = Ops()
    o.move_to(0, 0)
    o.scan_to(3, 0, 0, bytes([10, 20, 30]))
    o.move_to(0, 5)
    o.line_to(3, 5)
    f = o.flip_ops()
    assert rows(f) == [("MOVE_TO", (3.0, 5.0, 0.0)), ("LINE_TO", (0.0, 5.0, 0.0)), ("MOVE_TO", (3.0, 0.0, 0.0)),
                       ("SCAN_LINE", (0.0, 0.0, 0.0), bytes([30, 20, 10]))]
    assert o.scanline_data(1) == bytes([10, 20, 30])


def test_flip_without_moving_commands_is_a_copy():
    o = Ops()
    o.set_power(0.5)
    o.layer_start("x")
    assert rows(o.flip_ops()) == rows(o)


# ---- group_by_auxiliary_state --------------------------------------------------------------------------

def test_groups_follow_the_auxiliary_triple_and_markers():
    o = Ops()
    o.set_coolant(CoolantMode.FLOOD)      # 0
    o.move_to(0, 0)                       # 1
    o.line_to(1, 0)                       # 2
    o.layer_start("x")                    # 3
    o.line_to(2, 0)                       # 4
    o.set_power(0.5)                      # 5
    o.line_to(3, 0)                       # 6
    o.set_air_assist(AirAssistMode.ON)    # 7
    o.line_to(4, 0)                       # 8
    o.line_to(5, 0)                       # 9
    o.preload_state()
    for i in (1, 2, 4, 6, 8, 9):
        assert o.state(i) is not None
    groups = o.group_by_auxiliary_state()
    assert [types_of(g) for g in groups] == [
        ["SET_COOLANT"], ["MOVE_TO", "LINE_TO"], ["LAYER_START"], ["LINE_TO"], ["SET_POWER"], ["LINE_TO"],
        ["SET_AIR_ASSIST"], ["LINE_TO", "LINE_TO"]]
    assert sum((rows(g) for g in groups), []) == rows(o)


def test_commands_without_snapshots_each_stand_alone():
    o = build(["1", "2", "3"])
    assert [len(g) for g in o.group_by_auxiliary_state()] == [1, 1, 1]
    assert Ops().group_by_auxiliary_state() == []


# ---- transform_layers ----------------------------------------------------------------------------------

def layers():
    o = Ops()
    o.move_to(0, 0)
    o.layer_start("a")
    o.line_to(1, 0)
    o.layer_end("a")
    o.layer_start("b")
    o.line_to(2, 0)
    o.layer_end("b")
    o.line_to(3, 0)
    return o


def test_each_layer_goes_to_the_callback_and_comes_back():
    o = layers()
    seen = []

    def cb(uid, layer):
        seen.append((uid, types_of(layer)))
        layer.translate(0, 10 if uid == "a" else 20)
        if uid == "b":
            layer.line_to(9, 9)           # the layer may grow; the walk goes on after it

    o.transform_layers(cb)
    assert seen == [("a", ["LAYER_START", "LINE_TO", "LAYER_END"]), ("b", ["LAYER_START", "LINE_TO", "LAYER_END"])]
    assert [o.endpoint(i) for i in (0, 2, 5, 7, 8)] == [
        (0.0, 0.0, 0.0), (1.0, 10.0, 0.0), (2.0, 20.0, 0.0), (9.0, 9.0, 0.0), (3.0, 0.0, 0.0)]


def test_without_layers_the_callback_is_never_called():
    o = build(["1", "2"])
    o.transform_layers(lambda uid, layer: pytest.fail("called"))
    assert rows(o) == rows(build(["1", "2"]))


def test_unclosed_layer_runs_to_the_end_and_nested_start_belongs_to_it():
    o = build(["1", "Sx", "2", "Sy", "3"])
    seen = []
    o.transform_layers(lambda uid, layer: seen.append((uid, len(layer))))
    assert seen == [("x", 4)]


def test_cleared_layer_is_removed_and_the_walk_continues():
    o = layers()
    seen = []

    def cb(uid, layer):
        seen.append(uid)
        if uid == "a":
            layer.clear()

    o.transform_layers(cb)
    assert seen == ["a", "b"]
    assert types_of(o) == ["MOVE_TO", "LAYER_START", "LINE_TO", "LAYER_END", "LINE_TO"]


def test_raising_callback_keeps_earlier_layers_and_marks_the_time_stale():
    o = layers()
    before = o.get_cumulative_time_at(len(o) - 1)

    def cb(uid, layer):
        if uid == "b":
            raise KeyError("stop")
        layer.translate(0, 100)

    with pytest.raises(KeyError):
        o.transform_layers(cb)
    assert o.endpoint(2) == (1.0, 100.0, 0.0) and o.endpoint(5) == (2.0, 0.0, 0.0)
    assert o.get_cumulative_time_at(len(o) - 1) > before


@pytest.mark.parametrize("touch, message", [
    (lambda o: len(o), "Already mutably borrowed"),
    (lambda o: o.clear(), "Already borrowed"),
])
def test_callbacks_touching_the_receiver_get_the_borrow_error(touch, message):
    o = layers()
    with raises_exact(RuntimeError, message):
        o.transform_layers(lambda uid, layer: touch(o))
    with raises_exact(RuntimeError, message):
        o.transform_moving(lambda end, extra: touch(o))
    assert len(o) == 8


def test_layer_held_for_writing_elsewhere_when_taken_back():
    o = layers()
    inside, release = threading.Event(), threading.Event()
    threads = []

    def hold(end, extra):
        inside.set()
        release.wait()

    def cb(uid, layer):
        if uid == "b":
            t = threading.Thread(target=layer.transform_moving, args=(hold,))
            t.start()
            threads.append(t)
            inside.wait()
        else:
            layer.translate(0, 5)

    try:
        with raises_exact(RuntimeError, "Already mutably borrowed"):
            o.transform_layers(cb)
    finally:
        release.set()
        for t in threads:
            t.join()
    assert o.endpoint(2) == (1.0, 5.0, 0.0) and types_of(o) == types_of(layers())


@pytest.mark.parametrize("call", [
    lambda o: o.transform_layers(3),
    lambda o: o.transform_moving(None),
    lambda o: o.transform_moving(lambda e, x: None, 5),
])
def test_non_callables_are_refused(call):
    with pytest.raises(TypeError, match=r"^argument '\w+': '\w+' object is not callable$"):
        call(layers())


# ---- transform_moving ----------------------------------------------------------------------------------

def test_aux_calls_per_command_kind(mixed):
    mixed.job_start()
    ends, aux = [], []
    mixed.transform_moving(lambda e, x: ends.append(list(e)), lambda p: aux.append(list(p)))
    assert len(ends) == 6
    assert aux == [[2.0, 0.0], [9.0, 3.0, 0.0], [10.0, 3.0, 0.0], [12.0, 4.0, 1.0]]
    only_state = Ops()
    only_state.set_power(1)
    only_state.layer_start("x")
    only_state.transform_moving(lambda e, x: pytest.fail("called"), lambda p: pytest.fail("called"))


def test_unchanged_callables_leave_everything(mixed):
    before = rows(mixed)
    mixed.transform_moving(lambda e, x: None, lambda p: None)
    assert rows(mixed) == before and mixed.extra_axes(1) == {Axis.A: 7.0}


def test_written_back_points_and_axes(mixed):
    def on_end(e, extra):
        e[0] += 100
        e.append(55.0)                      # a fourth value is ignored
        if extra:
            extra.clear()
        else:
            extra["B"] = 2.0

    def on_aux(p):
        for k in range(len(p)):
            p[k] = -p[k]

    mixed.transform_moving(on_end, on_aux)
    r = rows(mixed)
    assert r[0] == ("MOVE_TO", (101.0, 2.0, 3.0)) and mixed.extra_axes(0) == {Axis.B: 2.0}
    assert mixed.extra_axes(1) is None
    assert r[3] == ("ARC_TO", (108.0, 2.0, 0.0), (-2.0, -0.0, True))
    assert r[4][2] == ((-9.0, -3.0, -0.0), (-10.0, -3.0, -0.0)) and r[5][2] == (-12.0, -4.0, -1.0)


@pytest.mark.parametrize("on_end, on_aux, message, index", [
    (lambda e, x: e.pop(), None, "expected at least 3 values, got 2", 0),
    (lambda e, x: None, lambda p: p.pop(), "expected at least 2 values, got 1", 3),
    (lambda e, x: None, lambda p: p.clear() if len(p) == 3 else None, "expected at least 3 values, got 0", 4),
])
def test_shrunk_lists_raise_and_that_point_keeps_its_values(mixed, on_end, on_aux, message, index):
    def end(e, x):
        if mixed_index[0] == index:
            on_end(e, x)
        else:
            e[1] = 50.0
        mixed_index[0] += 1

    mixed_index = [0]
    before = rows(mixed)
    with raises_exact(ValueError, message):
        mixed.transform_moving(end if on_aux is None else (lambda e, x: None), on_aux)
    if on_aux is None:
        assert rows(mixed)[0] == before[0]
    else:
        assert rows(mixed)[index][2] == before[index][2]


def test_exceptions_keep_earlier_rewrites_and_mark_the_time_stale():
    o = build(["1", "2", "3"])
    before = o.get_cumulative_time_at(2)
    count = [0]

    def on_end(e, x):
        count[0] += 1
        if count[0] == 3:
            raise ZeroDivisionError
        e[0] = 100.0 * count[0]

    with pytest.raises(ZeroDivisionError):
        o.transform_moving(on_end)
    assert [o.endpoint(i)[0] for i in range(3)] == [100.0, 200.0, 3.0]
    assert o.get_cumulative_time_at(2) > before


@pytest.mark.parametrize("write, exc", [
    (lambda e, x: e.__setitem__(0, "x"), TypeError),
    (lambda e, x: x.__setitem__("Q", 1.0), ValueError),
    (lambda e, x: x.__setitem__(Axis.A, "one"), TypeError),
])
def test_read_back_errors_propagate(write, exc):
    o = build(["1"])
    with pytest.raises(exc):
        o.transform_moving(write)
