"""One command as straight moves: Ops.linearize over every command kind, its tolerances, what the
produced commands carry, and its argument errors."""
import math

import pytest

from conftest import raises_exact
from kelvane.geo import Geometry
from kelvane.geo.shape.arc import linearize_arc
from kelvane.geo.shape.bezier import linearize_bezier_segment
from kelvane.ops import Ops
from kelvane.ops.axis import Axis
from kelvane.ops.state import State


def rows(ops):
    """(type name, end point) per moving command, (type name, power) per SET_POWER."""
    out = []
    for i in range(len(ops)):
        name = ops.command_type(i).name
        out.append((name, ops.power(i)) if name == "SET_POWER" else (name, ops.endpoint(i)))
    return out


def linearized(build, start=(0.0, 0.0, 0.0)):
    """Linearise the one command that `build` appends to an empty Ops."""
    ops = Ops()
    build(ops)
    assert len(ops) == 1
    return ops.linearize(0, start)


A, B = 51, 204


@pytest.mark.parametrize("powers, expected", [
    ([A, A, B, B], [("SET_POWER", A / 255), ("LINE_TO", (2.0, 0.0, 0.0)),
                    ("SET_POWER", B / 255), ("LINE_TO", (4.0, 0.0, 0.0))]),
    ([A, A, A, A], [("SET_POWER", A / 255), ("LINE_TO", (4.0, 0.0, 0.0))]),
    ([A, B, B, B], [("SET_POWER", A / 255), ("LINE_TO", (1.0, 0.0, 0.0)),
                    ("SET_POWER", B / 255), ("LINE_TO", (4.0, 0.0, 0.0))]),
    ([B, B, B, 0], [("SET_POWER", B / 255), ("LINE_TO", (3.0, 0.0, 0.0)),
                    ("SET_POWER", 0.0), ("LINE_TO", (4.0, 0.0, 0.0))]),
    ([A, B, A, A], [("SET_POWER", A / 255), ("LINE_TO", (1.0, 0.0, 0.0)), ("SET_POWER", B / 255),
                    ("LINE_TO", (2.0, 0.0, 0.0)), ("SET_POWER", A / 255), ("LINE_TO", (4.0, 0.0, 0.0))]),
    ([255], [("SET_POWER", 1.0), ("LINE_TO", (4.0, 0.0, 0.0))]),
    ([], []),
], ids=["two-runs", "one-run", "short-first-run", "zero-last-run", "returning-power", "one-byte", "no-bytes"])
def test_scan_line_runs_split_at_power_changes(powers, expected):
    assert rows(linearized(lambda o: o.scan_to(4, 0, 0, powers))) == expected


def test_alternating_scan_bytes_cut_every_step_between_3d_ends():
    s, e, n = (1.5, -2.0, 0.25), (7.0, 3.5, -1.0), 7
    powers = [10 if k % 2 == 0 else 200 for k in range(n)]
    out = rows(linearized(lambda o: o.scan_to(*e, powers), start=s))
    expected = []
    for k in range(n):
        if k:
            expected.append(("LINE_TO", tuple(a + (b - a) * k / n for a, b in zip(s, e))))
        expected.append(("SET_POWER", powers[k] / 255))
    expected.append(("LINE_TO", e))
    assert out == expected


@pytest.mark.parametrize("build", [lambda o: o.move_to(3, 4, 5), lambda o: o.line_to(3, 4, 5)], ids=["move", "line"])
def test_moves_and_lines_come_back_whatever_the_start(build):
    ops = Ops()
    build(ops)
    for start in [(0.0, 0.0, 0.0), (100.0, -7.0, 2.0)]:
        assert rows(ops.linearize(0, start)) == rows(ops)


def arc_geometry(start, end, offset, clockwise):
    g = Geometry()
    g.move_to(*start)
    g.arc_to(end[0], end[1], offset[0], offset[1], clockwise, end[2])
    return g.get_typed_command_at(1)


@pytest.mark.parametrize("start, end, offset, clockwise, count", [
    ((0, 0, 0), (10, 0, 0), (5, 0), True, 158),          # half turn, r 5: ceil(5π / 0.1)
    ((0, 0, 0), (10, 0, 0), (5, 0), False, 158),
    ((5, 0, 0), (0, 5, 0), (-5, 0), False, 79),          # quarter turn, r 5: ceil(2.5π / 0.1)
    ((5, 0, 0), (0, 5, 0), (-5, 0), True, 236),          # the other way round: three quarters
    ((1, 0, 0), (1, 0, 0), (-1, 0), False, 63),          # end on start: a full turn, ceil(2π / 0.1)
    ((0, 0, 0), (0.01, 0, 0), (0.005, 0), True, 2),      # tiny arcs still take two segments
    ((0, 0, 0), (10, 0, 3), (5, 0), False, 158),         # helical: z follows along
    ((0, 0, 0), (12, 0, 0), (5, 0), False, 189),         # spiral: radius 5 to 7, ceil(6π / 0.1)
], ids=["cw-half", "ccw-half", "ccw-quarter", "cw-three-quarters", "full-turn", "tiny", "helix", "spiral"])
def test_arc_segments_follow_the_arc_kernel_and_end_exactly(start, end, offset, clockwise, count):
    start, end = tuple(map(float, start)), tuple(map(float, end))
    out = rows(linearized(lambda o: o.arc_to(end[0], end[1], offset[0], offset[1], clockwise, end[2]), start))
    kernel = linearize_arc(arc_geometry(start, end, offset, clockwise), start, 0.1)
    assert len(out) == len(kernel) == count
    assert all(name == "LINE_TO" for name, _ in out)
    assert [p for _, p in out[:-1]] == [to for _, to in kernel[:-1]]
    assert out[-1][1] == end
    assert math.dist(kernel[-1][1], end) < 1e-9


def test_arc_direction_follows_the_clockwise_flag():
    def first_point(cw):
        return linearized(lambda o: o.arc_to(10, 0, 5, 0, cw)).endpoint(0)
    assert first_point(True)[1] > 0 > first_point(False)[1]


def test_arc_about_its_own_start_is_one_line_to_the_end():
    assert rows(linearized(lambda o: o.arc_to(3, 4, 0, 0, True, 1), (0.0, 0.0, 0.0))) == [("LINE_TO", (3.0, 4.0, 1.0))]


CUBIC = ((1.0, 2.0, 0.5), (0.0, 8.0, -3.0), (6.0, 9.0, 1.0), (9.0, 1.0, 2.0))  # start, control1, control2, end


def test_cubic_uses_the_flattening_kernel_at_a_hundredth_of_a_millimetre():
    s, c1, c2, e = CUBIC
    out = rows(linearized(lambda o: o.bezier_to(c1, c2, e), s))
    kernel = linearize_bezier_segment(s, c1, c2, e, 0.01)
    assert out == [("LINE_TO", p) for p in kernel[1:]]
    assert len(out) > 8 and out[-1] == ("LINE_TO", e)
    assert len(kernel) != len(linearize_bezier_segment(s, c1, c2, e, 0.1))  # the tolerance matters here


def test_cubic_on_its_chord_is_one_line():
    assert rows(linearized(lambda o: o.bezier_to((1, 1, 1), (2, 2, 2), (3, 3, 3)))) == [("LINE_TO", (3.0, 3.0, 3.0))]


def test_quadratic_is_its_raised_cubic():
    s, q, e = (0.5, -1.0, 2.0), (7.0, 11.0, -4.0), (13.0, 1.5, 0.0)
    c1 = tuple(a + 2 / 3 * (c - a) for a, c in zip(s, q))
    c2 = tuple(b + 2 / 3 * (c - b) for b, c in zip(e, q))
    quadratic = rows(linearized(lambda o: o.quadratic_bezier_to(q, e), s))
    cubic = rows(linearized(lambda o: o.bezier_to(c1, c2, e), s))
    assert quadratic == cubic and len(quadratic) > 8


def test_quadratic_from_the_origin_raises_to_the_expected_controls():
    quadratic = rows(linearized(lambda o: o.quadratic_bezier_to((3, 3, 0), (6, 0, 0))))
    assert quadratic == rows(linearized(lambda o: o.bezier_to((2, 2, 0), (4, 2, 0), (6, 0, 0))))


EXTRA = {Axis.A: 2.5, Axis.U: -1.0}

MOVING = [
    ("move", lambda o, x: o.move_to(3, 4, 0, extra=x)),
    ("line", lambda o, x: o.line_to(3, 4, 0, extra=x)),
    ("arc", lambda o, x: o.arc_to(10, 0, 5, 0, True, 0, extra=x)),
    ("cubic", lambda o, x: o.bezier_to(*CUBIC[1:], extra=x)),
    ("quadratic", lambda o, x: o.quadratic_bezier_to((3, 3, 0), (6, 0, 0), extra=x)),
    ("scan", lambda o, x: o.scan_to(4, 0, 0, [1, 1, 9, 9, 3], extra=x)),
]


@pytest.mark.parametrize("extra", [None, {}, EXTRA], ids=["absent", "empty", "two-axes"])
@pytest.mark.parametrize("kind, build", MOVING, ids=[k for k, _ in MOVING])
def test_produced_moves_carry_the_axis_list_and_no_snapshot(kind, build, extra):
    ops = Ops()
    ops.set_power(0.3)
    build(ops, extra)
    ops.preload_state()
    assert ops.state(1) is not None
    out = ops.linearize(1, (0.0, 0.0, 0.0))
    assert len(out) > 0
    for i in range(len(out)):
        assert out.state(i) is None
        if out.command_type(i).name == "SET_POWER":
            assert out.extra_axes(i) is None
        else:
            assert out.extra_axes(i) == extra


def test_receiver_is_left_alone():
    ops = Ops()
    ops.arc_to(10, 0, 5, 0)
    before = rows(ops)
    assert len(ops.linearize(0, (0.0, 0.0, 0.0))) == 158
    assert rows(ops) == before


@pytest.mark.parametrize("build, name", [
    (lambda o: o.set_power(0.5), "SetPower"),
    (lambda o: o.dwell(10.0), "Dwell"),
    (lambda o: o.set_head("h"), "SetHead"),
    (lambda o: o.custom("M3"), "Custom"),
    (lambda o: o.apply_state(State()), "SetPower"),
    (lambda o: o.job_start(), "JobStart"),
    (lambda o: o.layer_start("L"), "LayerStart"),
    (lambda o: o.workpiece_end("W"), "WorkpieceEnd"),
], ids=["power", "dwell", "head", "custom", "state", "job", "layer", "workpiece"])
def test_state_and_marker_commands_are_refused(build, name):
    ops = Ops()
    ops.move_to(0, 0)
    ops.line_to(1, 1)
    ops.line_to(2, 0)
    build(ops)
    with raises_exact(TypeError, f"Cannot linearize command at index 3: {name}"):
        ops.linearize(3, (0.0, 0.0, 0.0))


def test_index_and_start_point_errors():
    ops = Ops()
    ops.line_to(1, 1)
    for idx in (1, 2**40):
        with raises_exact(IndexError, "index out of range"):
            ops.linearize(idx, (0.0, 0.0, 0.0))
    with pytest.raises(OverflowError):
        ops.linearize(-1, (0.0, 0.0, 0.0))
    with pytest.raises(TypeError):
        ops.linearize(0, 0.0)
    with pytest.raises(ValueError):
        ops.linearize(0, (0.0,))
    # A start point is any 2- or 3-sequence.
    assert ops.linearize(0, [0.0, 0.0]).to_dict() == ops.linearize(0, (0.0, 0.0, 0.0)).to_dict()
    with raises_exact(IndexError, "index out of range"):
        Ops().linearize(0, (0.0, 0.0, 0.0))
