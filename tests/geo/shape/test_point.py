import math

import numpy as np
import pytest

from kelvane.geo.shape import point as P


def test_module_frame():
    assert P.__doc__.startswith("Individual point operations.\n\nProvides equality testing")
    assert P.__doc__.endswith("sequences.\n")
    assert P.__all__ == [
        "get_midpoint_3d", "are_points_equal_3d", "transform_point_3d", "get_circumcenter",
        "get_circumcenter_3d", "rotate_point", "get_point_at_fraction", "get_points_moving_average",
    ]


@pytest.mark.parametrize("p1,p2,expected", [
    ((0, 0), (2, 4, 6), (1.0, 2.0, 3.0)),
    ([1, 1, 1], np.array([3.0, 3.0, 3.0]), (2.0, 2.0, 2.0)),
    ((True, 2), (1, 2), (1.0, 2.0, 0.0)),
])
def test_midpoint(p1, p2, expected):
    assert P.get_midpoint_3d(p1, p2) == expected


@pytest.mark.parametrize("p1,p2,tol,expected", [
    ((0, 0, 0), (0.5, 0, 0), 0.5, True),       # equal to the tolerance counts as equal
    ((0, 0, 0), (0, 0.6, 0), 0.5, False),
    ((0, 0, float("nan")), (0, 0, 1), 0.1, True),  # NaN never compares greater
    ((0, 0, 0), (5, 5, 5), float("nan"), True),
])
def test_are_points_equal_3d(p1, p2, tol, expected):
    assert P.are_points_equal_3d(p1, p2, tol) is expected


@pytest.mark.parametrize("bad,exc,msg", [
    (0, TypeError, "argument 'p1': 'int' object is not iterable"),
    ((0,), ValueError, "expected a sequence of 2 or 3 floats"),
])
def test_are_points_equal_3d_refuses_what_is_no_point(bad, exc, msg):
    with pytest.raises(exc) as e:
        P.are_points_equal_3d(bad, (0, 0, 0), 1.0)
    assert str(e.value) == msg


def test_are_points_equal_3d_takes_any_two_or_three_sequence():
    assert P.are_points_equal_3d([1, 2], (1.0, 2.0, 0.0), 0.0) is True


def test_transform_point_3d():
    ident = [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]
    assert P.transform_point_3d(ident, 1, 2, 3) == (1.0, 2.0, 3.0)
    m = [[0, -1, 0, 10], [1, 0, 0, 20], [0, 0, 2, 30], [9, 9, 9, 9, 9]]  # 4th row and extras ignored
    assert P.transform_point_3d(m, 1, 2, 3) == (8.0, 21.0, 36.0)
    with pytest.raises(ValueError):
        P.transform_point_3d([[1, 0, 0], [0, 1, 0], [0, 0, 1]], 0, 0, 0)
    with pytest.raises(ValueError):
        P.transform_point_3d([[1, 0, 0, 0]] * 3 + [[0, 0, 0]], 0, 0, 0)
    with pytest.raises(TypeError, match="^argument 'matrix': "):
        P.transform_point_3d("abcd", 0, 0, 0)


@pytest.mark.parametrize("a,b,c,expected", [
    ((0, 0), (2, 0), (0, 2), ((1.0, 1.0), math.sqrt(2))),
    ((0, 0), (1, 1), (2, 2), ((0.0, 0.0), -1.0)),
    ((1, 1), (1, 1), (1, 1), ((0.0, 0.0), -1.0)),
])
def test_circumcenter(a, b, c, expected):
    (x, y), r = P.get_circumcenter(a, b, c)
    assert (x, y) == pytest.approx(expected[0]) and r == pytest.approx(expected[1])


def test_circumcenter_3d():
    assert P.get_circumcenter_3d((0, 0, 0), (2, 0, 0), (0, 2, 0)) == pytest.approx((1.0, 1.0, 0.0))
    assert P.get_circumcenter_3d((0, 0, 0), (1, 1, 1), (2, 2, 2)) is None


def test_rotate_point():
    x, y = P.rotate_point((1, 0), math.pi / 2)
    assert x == math.cos(math.pi / 2) and y == 1.0


PTS = [(0, 0), (10, 0), (10, 10)]


@pytest.mark.parametrize("pts,fraction,expected", [
    (PTS, 0.25, (5.0, 0.0)), (PTS, 0.5, (10.0, 0.0)), (PTS, 0.75, (10.0, 5.0)),
    (PTS, 0.0, (0.0, 0.0)), (PTS, 1.0, (10.0, 10.0)), (PTS, -3.0, (0.0, 0.0)),
    (PTS, float("nan"), (0.0, 0.0)), ([(4, 5)], 5.0, (4.0, 5.0)),
])
def test_point_at_fraction(pts, fraction, expected):
    assert P.get_point_at_fraction(pts, fraction) == expected


@pytest.mark.parametrize("pts,fraction", [([], 0.5), (PTS, 1.5)])
def test_point_at_fraction_refuses(pts, fraction):
    with pytest.raises(ValueError):
        P.get_point_at_fraction(pts, fraction)


@pytest.mark.parametrize("pts,radius,expected", [
    ([(0, 0), (3, 0), (6, 0)], 0, [(0.0, 0.0), (3.0, 0.0), (6.0, 0.0)]),
    ([(0, 0), (3, 0), (6, 0)], 1, [(1.5, 0.0), (3.0, 0.0), (4.5, 0.0)]),
    ([(0, 0), (3, 0), (6, 0)], 10**18, [(3.0, 0.0)] * 3),
    ([], 2, []),
])
def test_moving_average(pts, radius, expected):
    assert P.get_points_moving_average(pts, radius) == expected


def test_moving_average_argument_errors():
    with pytest.raises(OverflowError):
        P.get_points_moving_average([(0, 0)], -1)
    with pytest.raises(TypeError, match="^argument 'radius': "):
        P.get_points_moving_average([(0, 0)], 1.5)
    with pytest.raises(TypeError, match="^argument 'points': "):
        P.get_points_moving_average("ab", 1)


def test_signatures():
    import inspect
    assert str(inspect.signature(P.get_points_moving_average)) == "(points, radius)"
    assert P.rotate_point.__doc__.startswith("Rotate a 2D point")


def test_first_bad_argument_is_reported():
    with pytest.raises(TypeError, match="^argument 'a': "):
        P.get_circumcenter(5, "x", None)
    with pytest.raises(TypeError, match="^argument 'point': "):
        P.rotate_point(5, "x")
