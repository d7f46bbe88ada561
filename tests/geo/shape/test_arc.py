import math
from collections import namedtuple

import numpy as np
import pytest

from kelvane.geo.shape import arc as A
from tests.conftest import raises_exact

TWO_PI = 6.283185307179586
H = math.sqrt(0.5)
MockArc = namedtuple("MockArc", "end center_offset normal")
ARC_CMD_MESSAGE = "expected a command row or a MockArc-like namedtuple with end, center_offset, normal"


def row(end, off, normal):
    return [2, *end, *off, *normal]


def test_module_frame():
    assert A.__doc__.startswith("Arc geometry queries and conversions.\n\nProvides bounding rectangle")
    assert A.__all__ == [
        "get_arc_through_point", "get_arc_bounds", "get_arc_direction", "get_arc_closest_point",
        "get_arc_midpoint", "get_arc_angles", "does_arc_intersect_rect", "does_arc_intersect_circle",
        "is_arc_clockwise", "is_arc_inside_polygons", "is_angle_between", "normalize_angle",
        "normalize_angle_signed", "linearize_arc", "get_arc_length", "get_arc_sweep", "get_polyline_turn_sign",
    ]
    assert A.linearize_arc.__text_signature__ == "(arc_cmd, start_point, resolution=0.1)"


# ---- angles --------------------------------------------------------------------------------

@pytest.mark.parametrize("start,end,cw,expected", [
    (0.0, 0.0, True, -TWO_PI),
    (0.0, 0.0, False, TWO_PI),
    (0.0, 1.0, True, 1 - TWO_PI),
    (1.0, 0.0, False, TWO_PI - 1),
    (0.0, 1.0, False, 1.0),
    (1.0, 0.0, True, -1.0),
    (0.0, 5e-10, False, TWO_PI),      # below 1e-9: a full turn
    (0.0, 10.0, False, 10.0),         # angles are not normalised first
])
def test_get_arc_sweep(start, end, cw, expected):
    assert A.get_arc_sweep(start, end, cw) == pytest.approx(expected, abs=1e-15)


@pytest.mark.parametrize("fn,angle,expected", [
    (A.normalize_angle, -0.5, TWO_PI - 0.5),
    (A.normalize_angle, 7.0, 7.0 - TWO_PI),
    (A.normalize_angle, TWO_PI, 0.0),
    (A.normalize_angle, -TWO_PI, 0.0),
    (A.normalize_angle_signed, 3 * math.pi / 2, -math.pi / 2),
    (A.normalize_angle_signed, math.pi, -math.pi),
    (A.normalize_angle_signed, -math.pi, -math.pi),
    (A.normalize_angle_signed, -3 * math.pi / 2, math.pi / 2),
    (A.normalize_angle_signed, 0.25, 0.25),
])
def test_normalize(fn, angle, expected):
    assert fn(angle) == pytest.approx(expected, abs=1e-12)


def test_normalize_ranges():
    for a in np.linspace(-50, 50, 1001):
        assert 0.0 <= A.normalize_angle(a) < TWO_PI
        assert -math.pi <= A.normalize_angle_signed(a) < math.pi


@pytest.mark.parametrize("angle,start,end,cw,expected", [
    (0.0, 5.0, 1.0, False, True),    # wraps through 0
    (3.0, 5.0, 1.0, False, False),
    (3.0, 1.0, 5.0, False, True),
    (0.0, 1.0, 5.0, False, False),
    (3.0, 5.0, 1.0, True, True),     # clockwise from 5 down to 1
    (0.0, 5.0, 1.0, True, False),
    (0.0, 1.0, 5.0, True, True),     # clockwise wrapping
    (1.0, 1.0, 5.0, False, True),    # bounds inclusive
    (5.0, 1.0, 5.0, True, True),
    (2.0, 2.0, 2.0, False, True),    # equal ends admit only that angle
    (2.5, 2.0, 2.0, True, False),
    (-TWO_PI + 3.0, 1.0, 5.0, False, True),
])
def test_is_angle_between(angle, start, end, cw, expected):
    assert A.is_angle_between(angle, start, end, cw) is expected


@pytest.mark.parametrize("start,end,off,cw,expected", [
    ((1, 0), (0, 1), (-1, 0), False, math.pi / 2),
    ((1, 0), (0, 1), (-1, 0), True, 3 * math.pi / 2),
    ((1, 0), (0, 1), (0, 0), False, 0.0),
    ((2, 0), (2, 0), (-2, 0), True, 2 * math.pi * 2),     # a start equal to the end is a full circle
    ((1, 0), (0, 5), (-1, 0), False, math.pi / 2),        # the end's distance does not matter
])
def test_get_arc_length(start, end, off, cw, expected):
    assert A.get_arc_length(start, end, off, cw) == pytest.approx(expected, abs=1e-12)


def test_get_arc_angles_direction_midpoint():
    assert A.get_arc_angles((1, 0), (0, 1), (0, 0), True) == pytest.approx((0.0, math.pi / 2, math.pi / 2 - TWO_PI))
    assert A.get_arc_angles((-1, 0), (-1, -1e-300), (0, 0), False)[0] == math.pi  # atan2 range, not normalised
    assert A.get_arc_direction((0, 0), (1, 0), (0, -1)) is True
    assert A.get_arc_direction((0, 0), (1, 0), (0, 1)) is False
    assert A.get_arc_direction((0, 0), (1, 0), (2, 0)) is False
    assert A.get_arc_midpoint((1, 0), (0, 1), (0, 0), False) == pytest.approx((H, H))
    assert A.get_arc_midpoint((1, 0), (0, 1), (0, 0), True) == pytest.approx((-H, -H))
    assert A.get_arc_midpoint((1, 0), (1, 0), (0, 0), False) == pytest.approx((-1, 0))  # full circle
    assert A.get_arc_midpoint((3, 1), (1, 3), (1, 1), False) == pytest.approx((1 + 2 * H, 1 + 2 * H))


@pytest.mark.parametrize("pts,expected", [
    ([(0, 0), (1, 0)], 1.0),
    ([(0, 0), (1, 0), (1, -1)], -1.0),
    ([(0, 0), (1, 0), (1, 1)], 1.0),
    ([(0, 0), (1, 0), (2, 0)], 1.0),                       # straight is not a right turn
    ([(0, 0), (1, 1), (2, 0), (3, 1), (4, 0)], 1.0),       # only the middle vertex counts
    ([(0, 0), (1, -1), (2, 0), (3, -1), (4, 0)], -1.0),
    ([(0, 0), (1, 0), (float("nan"), 1)], -1.0),
    ([], 1.0),
])
def test_get_polyline_turn_sign(pts, expected):
    assert A.get_polyline_turn_sign(pts) == expected


@pytest.mark.parametrize("pts,expected", [
    ([(1, 0), (0, -1)], True),
    ([(1, 0), (0, 1)], False),
    ([(1, 0)], False),
    ([], False),
    ([(1, 0), (2, 0), (3, 0)], False),                     # all on one ray: zero sum
    ([(1, 0), (0, 1), (-1, 0), (0, -1)], False),
    (np.array([[1.0, 0.0], [0.0, -1.0], [-1.0, 0.0]]), True),
    ([[1, 0, 7], (0, -1)], True),                           # the point converter: lists and 3-sequences
])
def test_is_arc_clockwise(pts, expected):
    assert A.is_arc_clockwise(pts, (0, 0)) is expected


# ---- bounds --------------------------------------------------------------------------------

@pytest.mark.parametrize("start,end,center,cw,expected", [
    ((1, 0), (-1, 0), (0, 0), False, (-1.0, 0.0, 1.0, 1.0)),
    ((1, 0), (-1, 0), (0, 0), True, (-1.0, -1.0, 1.0, 0.0)),
    ((1, 0), (0, 1), (0, 0), False, (0.0, 0.0, 1.0, 1.0)),       # quarter: no extreme inside
    ((1, 0), (0, 1), (0, 0), True, (-1.0, -1.0, 1.0, 1.0)),      # three quarters
    ((0, 1), (0, -1), (0, 0), True, (0.0, -1.0, 1.0, 1.0)),      # wrapping clockwise passes 0
    ((0, -1), (0, 1), (0, 0), False, (0.0, -1.0, 1.0, 1.0)),     # wrapping counter-clockwise passes 0
    ((H, H), (H, H), (0, 0), False, (-1.0, -1.0, 1.0, 1.0)),     # end equal to start: the full circle
    ((1, 0), (1, 0), (0, 0), True, (-1.0, -1.0, 1.0, 1.0)),
    ((-1, 0.0), (-1, -0.0), (0, 0), False, (-1.0, -1.0, 1.0, 1.0)),  # atan2 gives pi and -pi
    ((11, 5), (11, 5), (10, 5), True, (9.0, 4.0, 11.0, 6.0)),
    ((2, 0), (1, 0), (0, 0), False, (-2.0, -2.0, 2.0, 2.0)),     # end on the start ray: a full turn
    ((11, 5), (9, 5), (10, 5), False, (9.0, 5.0, 11.0, 6.0)),
])
def test_get_arc_bounds(start, end, center, cw, expected):
    assert A.get_arc_bounds(start, end, center, cw) == pytest.approx(expected, abs=1e-12)


def test_get_arc_bounds_radius_from_offset():
    # The radius is the offset's length even when the end lies off the circle.
    assert A.get_arc_bounds((2, 0), (0, 0.5), (0, 0), False) == pytest.approx((0.0, 0.0, 2.0, 2.0))


# ---- linearisation -------------------------------------------------------------------------

def test_linearize_full_circle_row():
    segs = A.linearize_arc([2, 1, 0, 0, -1, 0, 0, 0, 0, 1], (1, 0, 0))
    assert len(segs) == 63
    assert segs[0][0] == (1.0, 0.0, 0.0)
    assert segs[-1][1] == pytest.approx((1.0, 0.0, 0.0), abs=1e-12)
    for (a, b), (c, _) in zip(segs, segs[1:]):
        assert b == c                              # consecutive segments share their end exactly
        assert math.hypot(b[0], b[1]) == pytest.approx(1.0)


@pytest.mark.parametrize("cmd", [
    MockArc((0.0, 1.0, 0.0), (-1.0, 0.0, 0.0), (0.0, 0.0, 1.0)),
    [2, 0, 1, 0, -1, 0, 0, 0, 0, 1],
    (7, 0, 1, 0, -1, 0, 0, 0, 0, 1, 99, 98),                 # item 0 and items after the tenth ignored
    np.array([2, 0, 1, 0, -1, 0, 0, 0, 0, 1], dtype=float),
    [True, 0, 1, 0, -1, 0, 0, 0, 0, 1],
])
def test_linearize_arc_command_forms(cmd):
    segs = A.linearize_arc(cmd, (1.0, 0.0, 0.0))
    assert len(segs) == math.ceil(0.5 * 2 * (math.pi / 2) / 0.1)
    assert segs[-1][1] == pytest.approx((0.0, 1.0, 0.0), abs=1e-12)


@pytest.mark.parametrize("cmd,exc,msg", [
    ([2, 0, 1, 0, -1, 0, 0, 0, 0], TypeError, ARC_CMD_MESSAGE),           # 9 numbers
    ("2 0 1 0 -1 0 0 0 0 1 2", TypeError, ARC_CMD_MESSAGE),
    (42, TypeError, ARC_CMD_MESSAGE),
    ({"end": (0, 1, 0)}, TypeError, ARC_CMD_MESSAGE),                      # a dict is not a record
    ([[2], 0, 1, 0, -1, 0, 0, 0, 0, 1], TypeError, ARC_CMD_MESSAGE),
    ([None, 0, 1, 0, -1, 0, 0, 0, 0, 1], TypeError, ARC_CMD_MESSAGE),     # every item must be a number
    ([2, 0, 1, 0, -1, 0, 0, 0, 0, 1, "x"], TypeError, ARC_CMD_MESSAGE),
])
def test_arc_cmd_unreadable(cmd, exc, msg):
    for fn in (lambda c: A.linearize_arc(c, (1.0, 0.0, 0.0)), lambda c: A.get_arc_closest_point(c, (1.0, 0.0, 0.0), 0, 0)):
        with raises_exact(exc, msg):
            fn(cmd)


def test_arc_record_errors():
    NoNormal = namedtuple("NoNormal", "end center_offset")
    with pytest.raises(AttributeError, match="normal"):
        A.linearize_arc(NoNormal((0.0, 1.0, 0.0), (-1.0, 0.0, 0.0)), (1.0, 0.0, 0.0))
    NoOffset = namedtuple("NoOffset", "end normal")
    with pytest.raises(AttributeError, match="center_offset"):
        A.linearize_arc(NoOffset((0.0, 1.0, 0.0), (0.0, 0.0, 1.0)), (1.0, 0.0, 0.0))
    with raises_exact(TypeError, "'float' object is not iterable"):
        A.linearize_arc(MockArc(0.0, (-1.0, 0.0, 0.0), (0.0, 0.0, 1.0)), (1.0, 0.0, 0.0))
    with raises_exact(ValueError, "expected a sequence of 2 or 3 floats"):
        A.linearize_arc(MockArc((0.0, 1.0, 0.0), (-1.0,), (0.0, 0.0, 1.0)), (1.0, 0.0, 0.0))
    with raises_exact(TypeError, "argument 'start_point': 'float' object is not iterable"):
        A.linearize_arc(row((0, 1, 0), (-1, 0, 0), (0, 0, 1)), 1.0)
    # Points are any 2- or 3-sequences (z = 0 when absent).
    assert A.linearize_arc(MockArc([0.0, 1.0], [-1.0, 0.0], (0.0, 0.0, 1.0)), [1.0, 0.0]) == A.linearize_arc(
        MockArc((0.0, 1.0, 0.0), (-1.0, 0.0, 0.0), (0.0, 0.0, 1.0)), (1.0, 0.0, 0.0))


@pytest.mark.parametrize("resolution", [0.0, -0.1, float("nan"), -float("inf")])
def test_linearize_arc_refuses_resolution(resolution):
    with raises_exact(ValueError, "resolution must be a positive number"):
        A.linearize_arc(row((0, 1, 0), (-1, 0, 0), (0, 0, 1)), (1.0, 0.0, 0.0), resolution)


@pytest.mark.parametrize("start,cmd,res,count,through", [
    # quarter arc of radius 0.01 still gets two segments
    ((0.01, 0, 0), row((0, 0.01, 0), (-0.01, 0, 0), (0, 0, 1)), 0.1, 2, None),
    # clockwise by the normal's negative z: through (sqrt(1/2), -sqrt(1/2))
    ((1, 0, 0), row((0, -1, 0), (-1, 0, 0), (0, 0, -1)), 0.1, 16, (H, -H)),
    # the normal need not be of unit length
    ((1, 0, 0), row((0, -1, 0), (-1, 0, 0), (0, 0, -7.5)), 0.1, 16, (H, -H)),
    # an end on the start ray is a full turn, whatever its distance
    ((1, 0, 0), row((3, 0, 0), (-1, 0, 0), (0, 0, 1)), 1.0, math.ceil(0.5 * (1 + 3) * TWO_PI), None),
    # an infinite resolution gives the minimum of two
    ((1, 0, 0), row((-1, 0, 0), (-1, 0, 0), (0, 0, 1)), float("inf"), 2, None),
])
def test_linearize_arc_counts_and_direction(start, cmd, res, count, through):
    segs = A.linearize_arc(cmd, start, res)
    assert len(segs) == count
    assert segs[0][0] == tuple(float(v) for v in start)
    assert segs[-1][1] == pytest.approx(tuple(cmd[1:4]), abs=1e-12)
    if through is not None:
        mid = segs[len(segs) // 2 - 1][1]
        assert mid[:2] == pytest.approx(through, abs=1e-12)


@pytest.mark.parametrize("cmd,start", [
    (row((5, 5, 2), (1, 0, 0), (0, 0, 0)), (1.0, 2.0, 3.0)),        # zero normal
    (row((5, 5, 2), (0, 0, 0), (0, 0, 1)), (1.0, 2.0, 3.0)),        # start on the centre
    (row((5, 5, 2), (0, 0, 4), (0, 0, 1)), (1.0, 2.0, 3.0)),        # start on the axis through the centre
])
def test_linearize_arc_degenerate_single_segment(cmd, start):
    assert A.linearize_arc(cmd, start) == [(start, (5.0, 5.0, 2.0))]


def test_linearize_spiral_and_helix():
    # Radius 1 -> 2 over a half turn, z 0 -> 5: radius and z grow linearly with the point index.
    segs = A.linearize_arc(row((-2, 0, 5), (-1, 0, 0), (0, 0, 1)), (1.0, 0.0, 0.0), 0.05)
    k = len(segs)
    assert k == math.ceil(0.5 * 3 * math.pi / 0.05)
    for i, (_, p) in enumerate(segs, start=1):
        assert math.hypot(p[0] + 0.0, p[1]) == pytest.approx(1 + i / k, abs=1e-12)
        assert p[2] == pytest.approx(5 * i / k, abs=1e-12)


def test_linearize_tilted_normal():
    # Normal along +x: the arc turns in the YZ plane, but z still follows the straight interpolation.
    segs = A.linearize_arc(row((0, 0, 1), (0, -1, 0), (1, 0, 0)), (0.0, 1.0, 0.0), 0.1)
    k = len(segs)
    assert k == math.ceil(0.5 * 2 * (math.pi / 2) / 0.1)
    for i, (_, p) in enumerate(segs, start=1):
        phi = (math.pi / 2) * i / k
        assert p[0] == pytest.approx(0.0, abs=1e-12)
        assert p[1] == pytest.approx(math.cos(phi), abs=1e-12)
        assert p[2] == pytest.approx(i / k, abs=1e-12)


# ---- closest point -------------------------------------------------------------------------

QUARTER = row((0, 1, 0), (-1, 0, 0), (0, 0, 1))


@pytest.mark.parametrize("cmd,start,q,expected", [
    (QUARTER, (1, 0, 0), (0, 0), (0.0, (1.0, 0.0), 1.0)),                    # query at the centre: start
    (QUARTER, (1, 0, 0), (-3, 2), (1.0, (0.0, 1.0), 10.0)),                  # beyond the end
    (QUARTER, (1, 0, 0), (2, -0.5), (0.0, (1.0, 0.0), 1.25)),                # beyond the start
    (QUARTER, (1, 0, 0), (2 * H, 2 * H), (0.5, (H, H), 1.0)),
    (row((0, 1, 0), (-1, 0, 0), (0, 0, -1)), (1, 0, 0), (-2 * H, -2 * H), (0.5, (-H, -H), 1.0)),  # clockwise
    (row((1, 0, 0), (-1, 0, 0), (0, 0, 1)), (1, 0, 0), (-2, 0), (0.5, (-1.0, 0.0), 1.0)),  # end = start: circle
    (row((1, 0, 0), (-1, 0, 0), (0, 0, 1)), (1, 0, 0), (0, -2), (0.75, (0.0, -1.0), 1.0)),
    (row((1, 0, 0), (-1, 0, 0), (0, 0, -1)), (1, 0, 0), (0, -2), (0.25, (0.0, -1.0), 1.0)),  # clockwise
    (row((-1, -0.0, 0), (1, 0, 0), (0, 0, 1)), (-1, 0, 0), (2, 0), (0.5, (1.0, 0.0), 1.0)),  # across atan2's cut
    (row((1, 0, 0), (-1, 0, 0), (0, 0, 1)), (1, 0, 0), (0, 0), (0.0, (1.0, 0.0), 1.0)),   # at the centre: start
    (row((3, 4, 9), (0, 0, 0), (0, 0, 1)), (3, 4, 0), (0, 0), (0.0, (3.0, 4.0), 25.0)),    # zero radius
])
def test_get_arc_closest_point(cmd, start, q, expected):
    t, p, d2 = A.get_arc_closest_point(cmd, tuple(float(v) for v in start), *q)
    assert t == pytest.approx(expected[0], abs=1e-12)
    assert p == pytest.approx(expected[1], abs=1e-12)
    assert d2 == pytest.approx(expected[2], abs=1e-12)


def test_get_arc_closest_point_spiral():
    # A half-turn spiral from radius 1 to 2: the query sits on the linearisation near the middle.
    cmd = row((-2, 0, 0), (-1, 0, 0), (0, 0, 1))
    segs = A.linearize_arc(cmd, (1.0, 0.0, 0.0), 0.1)
    q = np.array([0.0, 3.0])
    best = None
    for i, (a, b) in enumerate(segs):
        a, b = np.array(a[:2]), np.array(b[:2])
        d = b - a
        u = min(max(np.dot(q - a, d) / np.dot(d, d), 0.0), 1.0)
        c = a + u * d
        cand = (float(np.dot(q - c, q - c)), (i + u) / len(segs), *c)
        if best is None or cand[0] < best[0]:
            best = cand
    t, p, d2 = A.get_arc_closest_point(cmd, (1.0, 0.0, 0.0), 0.0, 3.0)
    assert (d2, t, *p) == pytest.approx(best, abs=1e-12)
    assert 0.5 < t < 0.6 and p[0] < 0                           # past the top: the radius grows
    t, p, d2 = A.get_arc_closest_point(cmd, (1.0, 0.0, 0.0), -5.0, -1.0)
    assert (t, p) == (1.0, pytest.approx((-2.0, 0.0), abs=1e-12))


# ---- through point -------------------------------------------------------------------------

def test_get_arc_through_point():
    pts = A.get_arc_through_point((1, 0), (-1, 0), (0, 1), (0, 0), 1.0)
    assert len(pts) == 14 and pts[0] == (1.0, 0.0) and pts[-1] == (-1.0, 0.0)
    assert all(p[1] >= -1e-12 for p in pts)                     # counter-clockwise over the top
    below = A.get_arc_through_point((1, 0), (-1, 0), (0, -1), (0, 0), 1.0)
    assert len(below) == 14 and all(p[1] <= 1e-12 for p in below)
    full = A.get_arc_through_point((1, 0), (1, 0), (0, 1), (0, 0), 1.0)
    assert len(full) == 27                                       # a full clockwise turn: 26 segments
    assert full[1] == pytest.approx((math.cos(-TWO_PI / 26), math.sin(-TWO_PI / 26)))
    tiny = A.get_arc_through_point((1, 0), (math.cos(0.01), math.sin(0.01)), (1, 0.001), (0, 0), 1.0)
    assert len(tiny) == 5
    # The given radius is used for the inner points; the ends pass unchanged.
    r2 = A.get_arc_through_point((1, 0), (-1, 0), (0, 1), (0, 0), 2.0)
    assert r2[0] == (1.0, 0.0) and math.hypot(*r2[7]) == pytest.approx(2.0)
    nan_end = A.get_arc_through_point((1, 0), (float("nan"), 1), (0, 1), (0, 0), 1.0)
    assert len(nan_end) == 2 and nan_end[0] == (1.0, 0.0) and math.isnan(nan_end[1][0])


# ---- containment and intersections ----------------------------------------------------------

SQUARE = [(-2, -2), (2, -2), (2, 2), (-2, 2)]


@pytest.mark.parametrize("polygons,expected", [
    ([], False),
    ([SQUARE], True),
    ([np.array(SQUARE, dtype=float)], True),
    ([[(-2, -0.1), (2, -0.1), (2, 0.5), (-2, 0.5)]], False),     # holds the chord, not the bulge
    ([[(-2, -0.1), (0, -0.1), (0, 2), (-2, 2)], [(0, -0.1), (2, -0.1), (2, 2), (0, 2)]], True),  # probes split
    ([[(1, 0), (0, 1), (-1, 0)]], False),
])
def test_is_arc_inside_polygons(polygons, expected):
    assert A.is_arc_inside_polygons((1, 0), (-1, 0), (0, 0), False, polygons) is expected


@pytest.mark.parametrize("start,end,center,cw,rect,expected", [
    ((1, 0), (-1, 0), (0, 0), False, (5, 5, 6, 6), False),         # rectangles apart
    ((1, 0), (-1, 0), (0, 0), False, (-0.1, 0.9, 0.1, 2), True),   # crosses the top
    ((1, 0), (-1, 0), (0, 0), False, (-0.1, -2, 0.1, -0.9), False),  # the other half of the circle
    ((1, 0), (-1, 0), (0, 0), False, (-0.2, 0.2, 0.2, 0.4), False),  # inside the bounds, off the arc
    ((1, 0), (-1, 0), (0, 0), False, (-3, -3, 3, 3), True),        # around the whole arc
    ((1, 0), (-1, 0), (0, 0), True, (-0.1, -2, 0.1, -0.9), True),
    ((1, 0), (1, 0), (0, 0), False, (-0.1, 0.9, 0.1, 2), True),    # end = start: the whole circle
    ((1, 0), (1, 0), (0, 0), True, (-1.5, -0.1, -0.9, 0.1), True),
    ((1, 0), (1, 0), (0, 0), False, (-0.5, -0.5, 0.5, 0.5), False),  # inside the circle, off the arc
    ((1, 0), (1, 0), (0, 0), False, (1, -0.5, 2, 0.5), True),
])
def test_does_arc_intersect_rect(start, end, center, cw, rect, expected):
    assert A.does_arc_intersect_rect(start, end, center, cw, rect) is expected


@pytest.mark.parametrize("start,end,center,cw,cc,cr,expected", [
    ((1, 0), (-1, 0), (0, 0), False, (1.2, 0), 0.5, True),        # start in the disc
    ((1, 0), (-1, 0), (0, 0), False, (0, 1.5), 0.6, True),        # crosses the top
    ((1, 0), (-1, 0), (0, 0), False, (0, -1.5), 0.6, False),      # crosses the other half
    ((1, 0), (-1, 0), (0, 0), True, (0, -1.5), 0.6, True),
    ((1, 0), (-1, 0), (0, 0), False, (0, 0), 0.5, False),         # inside, not touching
    ((1, 0), (-1, 0), (0, 0), False, (0, 0.5), 3.0, True),        # swallows the arc (middle inside)
    ((1, 0), (-1, 0), (0, 0), False, (0, 2), 1.0, True),          # tangent at the top
    ((0, 0), (5, 5), (0, 0), False, (0.5, 0), 0.5, True),         # zero radius: the start decides
    ((0, 0), (5, 5), (0, 0), False, (2, 0), 0.5, False),
    ((1, 0), (1, 0), (0, 0), False, (-1.5, 0), 0.6, True),        # end = start is a full circle here
])
def test_does_arc_intersect_circle(start, end, center, cw, cc, cr, expected):
    assert A.does_arc_intersect_circle(start, end, center, cw, cc, cr) is expected


# ---- argument forms ------------------------------------------------------------------------

@pytest.mark.parametrize("call,exc,msg", [
    (lambda: A.get_arc_bounds(1, (0, 1), (0, 0), False), TypeError,
     "argument 'start': 'int' object is not iterable"),
    (lambda: A.get_arc_bounds((1, 0), (0, 1), (0, 0), 1), TypeError,
     "argument 'clockwise': 'int' object is not an instance of 'bool'"),
    (lambda: A.get_arc_bounds((1,), (0, 1), (0, 0), False), ValueError,
     "expected a sequence of 2 or 3 floats"),
    (lambda: A.does_arc_intersect_rect((1, 0), (0, 1), (0, 0), False, (0, 0, 1)), ValueError,
     "expected tuple of length 4, but got tuple of length 3"),
    (lambda: A.get_polyline_turn_sign([0, 1, 1]), TypeError,
     "argument 'polyline': 'int' object is not iterable"),
    (lambda: A.is_arc_inside_polygons((1, 0), (0, 1), (0, 0), False, [[(0, 0), "ab"]]), TypeError,
     "argument 'polygons': polygon elements must be (x, y) tuples or numpy array"),
    (lambda: A.is_arc_inside_polygons((1, 0), (0, 1), (0, 0), False, 5), TypeError,
     "argument 'polygons': 'int' object is not iterable"),
])
def test_argument_errors(call, exc, msg):
    with raises_exact(exc, msg):
        call()


def test_named_tuple_points_and_keywords():
    P = namedtuple("P", "x y")
    assert A.get_arc_bounds(start=P(1, 0), end=P(-1, 0), center=P(0, 0), clockwise=False) == (-1.0, 0.0, 1.0, 1.0)
    assert A.get_arc_length((1, 0), (0, 1), center_offset=P(-1, 0), clockwise=False) == pytest.approx(math.pi / 2)
