"""The steering bracket, the valid tool-centre area test and the vector rotation."""
import math

import pytest

from kelvane.ops.cut.interp import Interpolation, point_in_valid_area, rotate

Q = 0.7853981633974483


def bracket(*samples):
    b = Interpolation()
    for error, angle, pos in samples:
        b.add(error, angle, pos)
    return b


def test_new_bracket_proposes_its_bounds():
    b = Interpolation()
    assert (b.min_angle(), b.max_angle(), b.interpolate()) == (-Q, Q, -Q)
    assert repr(b) == "Interpolation { min: None, max: None, min_bound: -0.7853981633974483, max_bound: 0.7853981633974483 }"
    b.add(-1.0, 0.0, (0.0, 0.0))
    assert b.interpolate() == Q and not b.joint_is_valid()


@pytest.mark.parametrize("e0, e1, expected", [
    (-2.0, 2.0, 0.5),
    (-1.0, 3.0, 0.25),
    (-0.1, 10.0, 0.2),   # t clamps up to 0.2
    (-10.0, 0.1, 0.8),   # and down to 0.8
    (-3.0, -1.0, 0.8),   # no root between: 0.8 of the way, not an extrapolation
    (3.0, -1.0, 0.75),   # ordered by error whatever the order of adding: t = 0.25 from the sample at 1.0
])
def test_interpolate(e0, e1, expected):
    b = bracket((e0, 0.0, (0.0, 0.0)), (e1, 1.0, (1.0, 0.0)))
    assert b.interpolate() == pytest.approx(expected, abs=1e-15)


@pytest.mark.parametrize("error", [0.0, -1.0, 2.5, -1e-300])
def test_equal_errors_give_nan(error):
    # Equal non-zero errors are no bracket either: no 0.2 or 0.8 step towards the other sample.
    assert math.isnan(bracket((error, 0.0, (0.0, 0.0)), (error, 1.0, (1.0, 0.0))).interpolate())


def test_one_sided_bracket_keeps_the_two_closest():
    b = bracket((-3.0, 0.0, (0.0, 0.0)), (-1.0, 1.0, (1.0, 0.0)), (-2.0, 2.0, (2.0, 0.0)))
    assert repr(b) == ("Interpolation { min: Some(InterpItem { angle: 2.0, error: -2.0, pos: (2.0, 0.0) }), "
                       "max: Some(InterpItem { angle: 1.0, error: -1.0, pos: (1.0, 0.0) }), "
                       "min_bound: -0.7853981633974483, max_bound: 0.7853981633974483 }")
    # On equal |error| the earlier sample stays: +2 loses to the held -2.
    b = bracket((-1.0, 0.0, (0.0, 0.0)), (-2.0, 1.0, (1.0, 0.0)), (2.0, 2.0, (2.0, 0.0)))
    assert b.has_pos((0.0, 0.0)) and b.has_pos((1.0, 0.0)) and not b.has_pos((2.0, 0.0))
    # A sample across zero makes the bracket valid.
    b.add(1.0, 3.0, (3.0, 0.0))
    assert b.joint_is_valid() and b.has_pos((3.0, 0.0)) and b.has_pos((0.0, 0.0))


def test_valid_bracket_replacement_rules():
    b = bracket((-1.0, 0.0, (0.0, 0.0)), (2.0, 1.0, (1.0, 0.0)))
    before = repr(b)
    b.add(-1.5, 5.0, (5.0, 0.0))  # farther below the root: nothing changes
    b.add(2.5, 6.0, (6.0, 0.0))   # farther above: nothing changes
    assert repr(b) == before and b.joint_is_valid()
    b.add(-1.0, 7.0, (7.0, 0.0))  # as close: replaces min
    b.add(0.0, 8.0, (8.0, 0.0))   # zero counts above the root
    assert b.has_pos((7.0, 0.0)) and b.has_pos((8.0, 0.0)) and not b.has_pos((0.0, 0.0))
    assert b.interpolate() == pytest.approx(0.2 * 7.0 + 0.8 * 8.0)


def test_has_pos_is_exact():
    b = bracket((-1.0, 0.0, (0.1, 0.2)))
    assert b.has_pos((0.1, 0.2))
    assert not b.has_pos((math.nextafter(0.1, 1.0), 0.2))


@pytest.mark.parametrize("angle, md, expected", [(1.0, 0.5, 0.5), (-1.0, 0.5, -0.5), (0.2, 0.5, 0.2), (0.2, 0.0, 0.0)])
def test_clamp_angle(angle, md, expected):
    assert Interpolation().clamp_angle(angle, md) == expected


@pytest.mark.parametrize("md", [-0.1, math.nan])
def test_clamp_angle_refuses_bad_bounds(md):
    with pytest.raises(RuntimeError, match=r"^internal error: steering bounds out of order: min .*, max "):
        Interpolation().clamp_angle(0.2, md)


def test_argument_forms():
    with pytest.raises(TypeError, match="argument 'pos'"):
        Interpolation().add(-1.0, 0.0, 0.0)
    with pytest.raises(TypeError, match="argument 'v'"):
        rotate(1.0, 1.0)
    with pytest.raises(TypeError, match="argument 'pt'"):
        point_in_valid_area(0.5, [])
    assert rotate([1.0, 0.0], 1.0) == rotate((1.0, 0.0), 1.0)  # a point is any 2- or 3-sequence


def test_rotate():
    assert rotate((1.0, 0.0), math.pi / 2) == (6.123233995736766e-17, 1.0)
    assert rotate((2.0, 1.0), math.pi) == pytest.approx((-2.0, -1.0))


SQUARE = [(0.0, 0.0), (1.0, 0.0), (1.0, 1.0), (0.0, 1.0)]
HOLE = [(0.25, 0.25), (0.25, 0.75), (0.75, 0.75), (0.75, 0.25)]


@pytest.mark.parametrize("pt, area, inside", [
    ((0.5, 0.5), [SQUARE], True),
    ((0.5, 0.5), [SQUARE, SQUARE[::-1]], False),   # the same square wound clockwise is a hole
    ((1.0, 0.5), [SQUARE], True),                  # the boundary is inside
    ((1.5, 0.5), [SQUARE], False),
    ((0.5, 0.5), [SQUARE, HOLE], False),
    ((0.1, 0.5), [SQUARE, HOLE], True),
    ((0.5, 0.5), [HOLE], False),                   # a hole alone admits nothing
    ((0.5, 0.5), [], False),
    ((0.5, 0.5), [[(0.0, 0.0), (1.0, 1.0)], SQUARE], True),  # rings under three points are ignored
    ((0.5, 0.5), [[(0.0, 0.0), (1.0, 0.0), (2.0, 0.0)]], False),  # zero area is a hole
    ((math.nan, 0.5), [SQUARE], False),
])
def test_point_in_valid_area(pt, area, inside):
    assert point_in_valid_area(pt, area) is inside
