"""An Ops to and from Geometry, and an Ops from a 3D polyline."""
import pytest

from conftest import raises_exact
from kelvane.geo import Geometry
from kelvane.ops import Ops
from kelvane.ops.axis import Axis
from kelvane.ops.state import CoolantMode, State


def rows(ops):
    """Each command as (type name, end point, payload)."""
    out = []
    for i in range(len(ops)):
        name = ops.command_type(i).name
        payload = {"ARC_TO": ops.arc_params, "BEZIER_TO": ops.bezier_params,
                   "SET_POWER": ops.power}.get(name, lambda i: None)(i)
        out.append((name, ops.endpoint(i), payload))
    return out


@pytest.fixture
def vector():
    ops = Ops()
    ops.move_to(1, 2, 3)
    ops.line_to(4, 5, 6)
    ops.arc_to(10, 0, 5, -1, True, 2)
    ops.arc_to(0, 0, -5, 0.5, False)
    ops.bezier_to((1, 2, 3), (4, 5, 6), (7, 8, 9))
    ops.move_to(-1, -2, 0)
    ops.line_to(0, 0, 0)
    return ops


def test_to_geometry_maps_every_vector_command(vector):
    g = vector.to_geometry()
    assert g.to_dict() == {
        "last_move_to": [-1.0, -2.0, 0.0],
        "uniform_scalable": False,
        "commands": [
            ["M", 1.0, 2.0, 3.0],
            ["L", 4.0, 5.0, 6.0],
            ["A", 10.0, 0.0, 2.0, 5.0, -1.0, 0.0, 0.0, 0.0, -1.0],
            ["A", 0.0, 0.0, 0.0, -5.0, 0.5, 0.0, 0.0, 0.0, 1.0],
            ["B", 7.0, 8.0, 9.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0],
            ["M", -1.0, -2.0, 0.0],
            ["L", 0.0, 0.0, 0.0],
        ],
    }


def test_geometry_round_trip_keeps_vector_commands(vector):
    back = Ops.from_geometry(vector.to_geometry())
    assert rows(back) == rows(vector)
    assert back.last_move_to == (-1.0, -2.0, 0.0)


def test_to_geometry_leaves_out_raster_state_markers_and_quadratics():
    ops = Ops()
    ops.job_start()
    ops.set_power(0.5)
    ops.move_to(0, 0)
    ops.scan_to(5, 0, 0, [1, 2, 3])
    ops.quadratic_bezier_to((6, 6, 0), (9, 0, 0))
    ops.move_to(0, 1)
    ops.scan_to(5, 1, 0, [4])
    ops.line_to(7, 7)
    ops.job_end()
    g = ops.to_geometry()
    assert g.to_dict() == {"last_move_to": [0.0, 1.0, 0.0], "uniform_scalable": True,
                           "commands": [["M", 0.0, 0.0, 0.0], ["M", 0.0, 1.0, 0.0], ["L", 7.0, 7.0, 0.0]]}


def test_to_geometry_without_a_move_starts_at_the_origin():
    ops = Ops()
    ops.line_to(3, 3)
    ops.last_move_to = (5.0, 5.0, 5.0)
    g = ops.to_geometry()
    assert (g.last_move_to, g.uniform_scalable) == ((0.0, 0.0, 0.0), True)
    assert Ops().to_geometry().to_dict() == {"last_move_to": [0.0, 0.0, 0.0], "uniform_scalable": True, "commands": []}


@pytest.mark.parametrize("offset, normal, clockwise", [
    ((5.0, -1.0, 9.0), (0.6, 0.0, -0.8), True),
    ((5.0, -1.0, 0.0), (0.0, 0.0, -1.0), True),
    ((5.0, -1.0, 0.0), (1.0, 0.0, 0.0), False),   # z exactly 0: counter-clockwise
    ((5.0, -1.0, 0.0), (0.0, 0.0, -0.0), False),
    ((5.0, -1.0, -3.0), (0.0, 0.3, 0.2), False),
])
def test_from_geometry_keeps_only_the_sign_of_the_normal(offset, normal, clockwise):
    g = Geometry.from_dict({"last_move_to": [0, 0, 0], "commands": [["A", 1.0, 2.0, 3.0, *offset, *normal]]})
    ops = Ops.from_geometry(g)
    assert rows(ops) == [("ARC_TO", (1.0, 2.0, 3.0), (5.0, -1.0, clockwise))]
    assert ops.extra_axes(0) is None and ops.state(0) is None


def test_from_geometry_copies_last_move_to_as_it_is():
    g = Geometry()
    g.move_to(1, 1, 0)
    g.line_to(2, 2, 0)
    g.close_path()
    g.last_move_to = (7.0, 8.0, 9.0)
    ops = Ops.from_geometry(g)
    assert ops.last_move_to == (7.0, 8.0, 9.0)
    assert [r[0] for r in rows(ops)] == ["MOVE_TO", "LINE_TO", "LINE_TO"]
    empty = Geometry()
    empty.last_move_to = (1.0, 2.0, 3.0)
    assert (len(Ops.from_geometry(empty)), Ops.from_geometry(empty).last_move_to) == (0, (1.0, 2.0, 3.0))


def test_from_geometry_refuses_other_objects():
    for bad in (None, Ops(), {"commands": []}):
        with pytest.raises(TypeError):
            Ops.from_geometry(bad)


POINTS = [(0.0, 0.0, 0.0), (1.0, 0.0, 0.5), (1.0, 1.0, 0.0)]


@pytest.mark.parametrize("kwargs, names", [
    ({}, ["MOVE_TO", "LINE_TO", "LINE_TO"]),
    ({"move_first": True}, ["MOVE_TO", "LINE_TO", "LINE_TO"]),
    ({"move_first": False}, ["LINE_TO", "LINE_TO", "LINE_TO"]),
])
def test_from_polyline_moves_first_unless_told_otherwise(kwargs, names):
    ops = Ops.from_polyline(POINTS, **kwargs)
    assert [(r[0], r[1]) for r in rows(ops)] == list(zip(names, POINTS))
    assert all(ops.extra_axes(i) is None for i in range(len(ops)))
    assert ops.last_move_to == ((0.0, 0.0, 0.0))


def test_from_polyline_emits_the_state_first():
    state = State(power=0.25, feed_rate=1200, coolant=CoolantMode.MIST)
    expected = Ops()
    expected.apply_state(state)
    only_state = Ops.from_polyline([], state=state)
    assert rows(only_state) == rows(expected) and len(expected) >= 3
    ops = Ops.from_polyline(POINTS, False, state)
    assert rows(ops) == rows(expected) + [("LINE_TO", p, None) for p in POINTS]
    assert len(Ops.from_polyline([])) == 0
    assert len(Ops.from_polyline([], state=None)) == 0


@pytest.mark.parametrize("args, error", [
    (([(0.0, 0.0)],), ValueError),
    (([[0.0, 0.0, 0.0]],), TypeError),
    (("abc",), TypeError),
    ((POINTS, 1), TypeError),
    ((POINTS, True, "state"), TypeError),
    ((POINTS, True, {Axis.X: 1.0}), TypeError),
])
def test_from_polyline_argument_errors(args, error):
    with pytest.raises(error):
        Ops.from_polyline(*args)


def test_signatures():
    assert Ops.from_polyline.__text_signature__ == "(points, move_first=True, state=None)"
    assert Ops.from_geometry.__text_signature__ == "($cls, geometry)"
    assert Ops.to_geometry.__doc__.endswith("Convert this Ops sequence back into a Geometry.")
    with raises_exact(TypeError, "argument 'state': 'str' object is not an instance of 'State'"):
        Ops.from_polyline([], state="x")
