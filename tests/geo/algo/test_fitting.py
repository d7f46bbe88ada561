import math

import numpy as np
import pytest

from kelvane.geo import Geometry
from kelvane.geo.algo import fitting as F
from tests.conftest import raises_exact

NAN, INF = float("nan"), float("inf")


def arc_points(cx, cy, r, a0, a1, n, z=0.0):
    return [(cx + r * math.cos(a0 + (a1 - a0) * i / n), cy + r * math.sin(a0 + (a1 - a0) * i / n), z)
            for i in range(n + 1)]


def rows(g):
    return g.to_dict()["commands"]


def test_module_frame():
    assert F.__doc__.startswith("Curve and primitive fitting algorithms.\n\n")
    assert F.__all__ == [
        "are_points_collinear_3d", "fit_circle_to_3_points", "fit_circle_to_points_3d",
        "project_circle_center_to_bisector", "flatten_to_points_3d", "linearize_geometry",
        "fit_points_recursive", "fit_points_with_primitives", "get_polyline_line_deviation",
        "get_polyline_arc_deviation", "generate_arc_between_two_points", "generate_linking_arc",
    ]
    assert F.fit_points_recursive.__doc__.endswith("Recursively fit points with line and arc primitives.")


# ---- circle fits and deviation measures ------------------------------------------------------------

@pytest.mark.parametrize("points,tol,expected", [
    ([], 1e-6, True),
    ([(0, 0), (5, 5)], 1e-6, True),
    ([(0, 0), (1, 1e-7), (2, 0)], 1e-6, True),
    ([(0, 0), (1, 1e-5), (2, 0)], 1e-6, False),
    ([(0, 0), (1, 0.5), (2, 0)], 0.5, True),        # exactly at the tolerance: still collinear
    # closed chain: every point strictly closer than the tolerance to the first
    ([(0, 0), (0.4, 0), (0, 0)], 0.5, True),
    ([(0, 0), (0.5, 0), (0, 0)], 0.5, False),
    ([(0, 0, 9), [1, 1e-9, -3], np.array([2.0, 0.0])], 1e-6, True),
])
def test_are_points_collinear_3d(points, tol, expected):
    assert F.are_points_collinear_3d(points, tol) is expected


def test_collinearity_default_tolerance():
    assert F.are_points_collinear_3d([(0, 0), (1, 5e-7), (2, 0)]) is True
    assert F.are_points_collinear_3d([(0, 0), (1, 2e-6), (2, 0)]) is False


def test_fit_circle_to_3_points():
    assert F.fit_circle_to_3_points((0, 0), (1, 1), (2, 0)) == ((1.0, 0.0), 1.0)
    assert F.fit_circle_to_3_points([0, 0, 7], (1, 1), np.array([2.0, 0.0])) == ((1.0, 0.0), 1.0)
    assert F.fit_circle_to_3_points((0, 0), (1, 1), (2, 2)) is None
    (c, r) = F.fit_circle_to_3_points((105, 200), (100, 205), (95, 200))
    assert c == pytest.approx((100, 200), abs=1e-12) and r == pytest.approx(5, abs=1e-12)


@pytest.mark.parametrize("points", [
    [(0, 0), (1, 1)],                                  # two points
    [(0, 0), (1, 0.01), (2, 0), (3, -0.01), (4, 0)],   # interior within 0.01 of the chord (inclusive)
    [(0, 0), (0.005, 0.005), (0.009, 0), (0, 0)],      # closed chain within 0.01 of its first point
])
def test_fit_circle_to_points_3d_refuses(points):
    assert F.fit_circle_to_points_3d(points) is None


def test_fit_circle_to_points_3d():
    # far from the origin: the fit is exact to rounding
    (c, r, err) = F.fit_circle_to_points_3d(arc_points(1000, -2000, 5, 0.3, 2.0, 40, z=3))
    assert c == pytest.approx((1000, -2000), abs=1e-8) and r == pytest.approx(5, abs=1e-8)
    assert 0 <= err < 1e-8
    # a closed ring fits once one point is 0.01 or more from the first
    (c, r, err) = F.fit_circle_to_points_3d(arc_points(0, 0, 1, 0, 2 * math.pi, 12))
    assert c == pytest.approx((0, 0), abs=1e-12) and r == pytest.approx(1, abs=1e-12)
    # the error is the largest radial miss
    pts = [(1, 0), (0, 1.1), (-1, 0), (0, -0.9)]
    (c, r, err) = F.fit_circle_to_points_3d(pts)
    assert err == pytest.approx(max(abs(math.hypot(x - c[0], y - c[1]) - r) for x, y in pts), abs=1e-15)


@pytest.mark.parametrize("p1,p2,center,expected", [
    ((0, 0), (2, 0), (3, 5), (1.0, 5.0)),
    ((0, 0), (0, 2), (3, 5), (3.0, 1.0)),
    ((1, 1), (1, 1), (3, 5), (3.0, 5.0)),              # coincident points: unchanged
])
def test_project_circle_center_to_bisector(p1, p2, center, expected):
    assert F.project_circle_center_to_bisector(p1, p2, center) == expected


@pytest.mark.parametrize("points,start,end,expected", [
    ([(0, 0), (1, 0)], 0, 1, (0.0, 0)),
    ([(0, 0), (1, 0), (2, 0)], 0, 2, (0.0, 0)),
    # beyond the chord's ends: from the nearer end, not from the line through the chord
    ([(0, 0), (10, 0), (5, 0)], 0, 2, (5.0, 1)),
    ([(0, 0), (-3, 4), (5, 0)], 0, 2, (5.0, 1)),
    ([(0, 0), (1, 1), (8, 4), (5, 0)], 0, 3, (5.0, 2)),
    ([(5, 5), (0, 0), (1, 3), (2, -4), (4, 0)], 1, 4, (4.0, 3)),
    ([(0, 0), (1, 2), (2, 0), (3, -2), (4, 0)], 0, 4, (2.0, 1)),       # first strict maximum
    ([(0, 0), (3, 4), (1, 0), (0, 0)], 0, 3, (5.0, 1)),                # closed: distance from the start
    ([(0, 0), (1, 5), (2, 0)], 2, 0, (0.0, 2)),                        # start past end: no interior
    ([(0, 0), (1, 5), (2, 0)], 1, 1, (0.0, 1)),
])
def test_get_polyline_line_deviation(points, start, end, expected):
    assert F.get_polyline_line_deviation(points, start, end) == expected


@pytest.mark.parametrize("points,center,radius,expected", [
    ([], (0, 0), 1, 0.0),
    ([(3, 4)], (0, 0), 1, 0.0),
    ([(10, 0), (0, 10)], (0, 0), 10, 10 * (1 - math.cos(math.pi / 4))),   # the sagitta of a quarter turn
    ([(10, 0), (10.5, 0)], (0, 0), 10, 0.5),                               # a radial miss
    ([(10, 0), (-10, 0)], (0, 0), 9, 1.0),                                 # chord above the diameter: no sagitta
    ([(10, 0), (10, 0)], (0, 0), 10, 0.0),                                 # a zero-length piece
])
def test_get_polyline_arc_deviation(points, center, radius, expected):
    assert F.get_polyline_arc_deviation(points, center, radius) == pytest.approx(expected, abs=1e-12)


# ---- recursive fit ------------------------------------------------------------------------------------

def test_quarter_circle_is_one_arc_either_way():
    pts = arc_points(0, 0, 10, 0, math.pi / 2, 60)
    (cmd,) = rows(F.fit_points_recursive(pts, 0.01, 0, len(pts) - 1))
    assert cmd[0] == "A"
    assert cmd[1:4] == pytest.approx([0, 10, 0], abs=1e-12)
    assert cmd[4:7] == pytest.approx([-10, 0, 0], abs=1e-9) and cmd[6] == 0.0
    assert cmd[7:] == [0.0, 0.0, 1.0]
    (cmd,) = rows(F.fit_points_with_primitives(pts[::-1], 0.01))
    assert cmd[0] == "A" and cmd[1:4] == pytest.approx([10, 0, 0], abs=1e-12)
    assert cmd[4:7] == pytest.approx([0, -10, 0], abs=1e-9)
    assert cmd[7:] == [0.0, 0.0, -1.0]


def test_three_point_span_is_an_arc_about_the_bisector():
    (p0, p1, p2) = arc_points(0, 0, 10, 0, -math.pi / 3, 2)
    (cmd,) = rows(F.fit_points_recursive([(*p0[:2], 1), (*p1[:2], 2), (*p2[:2], 3)], 0.5, 0, 2))
    assert cmd[0] == "A" and cmd[1:4] == [p2[0], p2[1], 3.0]
    assert cmd[4:7] == pytest.approx([-10, 0, 0], abs=1e-12) and cmd[7:] == [0.0, 0.0, -1.0]


def test_closed_shapes():
    square = [(0, 0), (10, 0), (10, 10), (0, 10), (0, 0)]
    assert rows(F.fit_points_with_primitives(square, 0.1)) == [
        ["L", 10.0, 0.0, 0.0], ["L", 10.0, 10.0, 0.0], ["L", 0.0, 10.0, 0.0], ["L", 0.0, 0.0, 0.0]]
    # a closed circle is never one arc: it splits at the sample farthest from the start
    ring = arc_points(0, 0, 10, 0, 2 * math.pi, 200)
    got = rows(F.fit_points_with_primitives(ring, 0.01))
    assert [c[0] for c in got] == ["A", "A"]
    assert got[0][1:3] == pytest.approx([-10, 0], abs=1e-9) and got[0][9] == 1.0
    assert got[1][1:3] == pytest.approx([10, 0], abs=1e-9) and got[1][9] == 1.0


def test_corner_splits_and_heights_ride_along():
    pts = [(0, 0, 0), (5, 0, 1), (10, 0, 2), (10, 5, 3), (10, 10, 4)]
    assert rows(F.fit_points_with_primitives(pts, 0.01)) == [["L", 10.0, 0.0, 2.0], ["L", 10.0, 10.0, 4.0]]


@pytest.mark.parametrize("points,start,end,expected", [
    ([(0, 0), (1, 1)], 0, 0, []),
    ([(0, 0), (1, 1)], 1, 0, []),
    ([(0, 0), (1, 1, 2)], 0, 1, [["L", 1.0, 1.0, 2.0]]),
    ([(0, 0), (1, 5), (2, 0), (3, 0)], 1, 3, [["L", 2.0, 0.0, 0.0], ["L", 3.0, 0.0, 0.0]]),
])
def test_fit_points_recursive_spans(points, start, end, expected):
    g = F.fit_points_recursive(points, 0.1, start, end)
    assert rows(g) == expected
    assert g.last_move_to == (0.0, 0.0, 0.0) and g.uniform_scalable is True


def test_infinite_tolerance_is_one_line():
    pts = arc_points(0, 0, 10, 0, 3, 30)
    assert rows(F.fit_points_with_primitives(pts, INF)) == [["L", *pts[-1]]]


def test_fit_points_with_primitives_needs_two_points():
    for pts in ([], [(1, 2)]):
        g = F.fit_points_with_primitives(pts, 0.1)
        assert type(g) is Geometry and rows(g) == []


def test_unbalanced_splits_keep_path_order():
    # every split falls beside the end of its span (as deep as the run is long; the native test runs the
    # same shape on a small thread stack): the lines still come out left first, in path order
    pts = np.array([(i, (-1) ** i * i, 0.0) for i in range(3000)], dtype=float)
    g = F.fit_points_with_primitives(pts, 0.1)
    assert rows(g) == [["L", *map(float, p)] for p in pts[1:]]


# ---- flattening ---------------------------------------------------------------------------------------

def test_flatten_to_points_3d_runs():
    g = Geometry()
    g.move_to(0, 0); g.line_to(1, 0); g.move_to(5, 5); g.move_to(6, 6); g.line_to(7, 6, 2)
    assert F.flatten_to_points_3d(g, 0.5) == [
        [(0.0, 0.0, 0.0), (1.0, 0.0, 0.0)], [(5.0, 5.0, 0.0)], [(6.0, 6.0, 0.0), (7.0, 6.0, 2.0)]]
    assert F.flatten_to_points_3d(Geometry(), 0.5) == []
    h = Geometry()
    h.line_to(3, 4)  # before any move: the run does not hold the origin
    assert F.flatten_to_points_3d(h, 0.5) == [[(3.0, 4.0, 0.0)]]


def test_flatten_curves():
    g = Geometry()
    g.move_to(10, 0); g.arc_to(0, 10, -10, 0, False)
    (run,) = F.flatten_to_points_3d(g, 1.0)
    assert len(run) == 17 and run[0] == (10.0, 0.0, 0.0)
    assert all(math.hypot(x, y) == pytest.approx(10, abs=1e-12) for x, y, _ in run)
    # a Bezier whose controls lie on its chord still gives two pieces
    b = Geometry()
    b.move_to(0, 0); b.bezier_to(1, 0, 2, 0, 3, 0)
    assert len(F.flatten_to_points_3d(b, 100.0)[0]) == 3


def test_linearize_geometry():
    g = Geometry()
    g.move_to(0, 0)
    for i in range(1, 50):
        g.line_to(i, 0, i / 10)
    assert rows(F.linearize_geometry(g, 0.01)) == [["M", 0.0, 0.0, 0.0], ["L", 49.0, 0.0, 4.9]]
    c = Geometry()
    c.move_to(10, 0); c.arc_to(-10, 0, -10, 0, False); c.move_to(0, 0)
    out = F.linearize_geometry(c, 0.05)
    assert out.last_move_to == c.last_move_to and out.uniform_scalable is False is c.uniform_scalable
    got = rows(out)
    assert got[0] == ["M", 10.0, 0.0, 0.0] and got[-1] == ["M", 0.0, 0.0, 0.0]
    assert {r[0] for r in got[1:-1]} == {"L"} and 10 < len(got) < 100
    # every flattened point stays within the tolerance of the result's chords
    pts = [(r[1], r[2]) for r in got[:-1]]
    for x, y, _ in F.flatten_to_points_3d(c, 0.05 / 4)[0]:
        assert min(F.get_polyline_line_deviation([a, (x, y), b], 0, 2)[0] for a, b in zip(pts, pts[1:])) <= 0.05
    assert rows(F.linearize_geometry(Geometry(), 1.0)) == []


# ---- arcs between two points --------------------------------------------------------------------------

def test_generate_arc_between_two_points():
    assert F.generate_arc_between_two_points((0, 0), (10, 0), 0.0, 0.0, 1.0, 0.1) is None
    assert F.generate_arc_between_two_points((3, 3), (3, 3), 1.0, 0.0, 1.0, 0.1) is None
    left = F.generate_arc_between_two_points((0, 0), (10, 0), 2.0, 0.0, 1.5, 0.1)
    right = F.generate_arc_between_two_points((0, 0, 9), (10, 0, 9), -2.0, 0.0, 1.5, 0.1)
    assert left[-1] == (10.0, 0.0, 1.5) and right[-1] == (10.0, 0.0, 1.5)
    assert all(y > 0 for _, y, _ in left[:-1]) and all(y < 0 for _, y, _ in right[:-1])
    assert {z for *_, z in left} == {1.5}
    # an offset of half the chord or more: the half circle about the midpoint
    half = F.generate_arc_between_two_points((0, 0), (10, 0), 50.0, 5.0, 0.0, 0.5)
    assert all(math.hypot(x - 5, y) == pytest.approx(5, abs=1e-12) for x, y, _ in half)
    assert max(y for _, y, _ in half) == pytest.approx(5, abs=0.05)
    assert F.generate_arc_between_two_points((0, 0), (10, 0), 50.0, 5.000001, 0.0, 0.5) is None


def test_generate_linking_arc():
    arc = F.generate_linking_arc((0, 0, 3), (10, 0, 4), 5.0, 2.0)
    assert arc[-1] == (10.0, 0.0, 2.0) and {z for *_, z in arc} == {2.0}
    assert all(y > 0 for _, y, _ in arc[:-1])
    assert F.generate_linking_arc((0, 0), (10, 0), 0.0, 1.0) == []
    assert F.generate_linking_arc((1, 1, 0), (1, 1, 5), 1.0, 1.0) == []
    # no arc reaches the minimum radius: straight points, the last exactly at the end
    assert F.generate_linking_arc((0, 0), (12, 0), 10.0, 2.0) == [
        (3.0, 0.0, 2.0), (6.0, 0.0, 2.0), (9.0, 0.0, 2.0), (12.0, 0.0, 2.0)]
    line = F.generate_linking_arc((0.1, 0.2, 5), (0.7, 0.3, 9), 10.0, 2.0)
    assert line == [(0.4, 0.25, 2.0), (0.7, 0.3, 2.0)]


# ---- refusals -----------------------------------------------------------------------------------------

SQUARE = [(0, 0), (1, 0), (1, 1)]


@pytest.mark.parametrize("call,exc,message", [
    (lambda: F.fit_points_recursive(SQUARE, 0.0, 0, 2), ValueError, "tolerance must be a positive number"),
    (lambda: F.fit_points_recursive(SQUARE, -1.0, 0, 2), ValueError, "tolerance must be a positive number"),
    (lambda: F.fit_points_recursive(SQUARE, NAN, 0, 2), ValueError, "tolerance must be a positive number"),
    (lambda: F.fit_points_with_primitives(SQUARE, 0), ValueError, "tolerance must be a positive number"),
    (lambda: F.flatten_to_points_3d(Geometry(), 0.0), ValueError, "tolerance must be a positive number"),
    (lambda: F.linearize_geometry(Geometry(), NAN), ValueError, "tolerance must be a positive number"),
    (lambda: F.generate_arc_between_two_points((0, 0), (1, 0), 1, 0, 0, 0), ValueError,
     "resolution must be a positive number"),
    (lambda: F.generate_arc_between_two_points((0, 0), (1, 0), 1, 0, 0, -NAN), ValueError,
     "resolution must be a positive number"),
    (lambda: F.fit_points_recursive(SQUARE, 0.1, 0, 3), IndexError, "end_idx 3 is out of range for 3 points"),
    (lambda: F.fit_points_recursive(SQUARE, 0.1, 3, 1), IndexError, "start_idx 3 is out of range for 3 points"),
    (lambda: F.fit_points_recursive([], 0.1, 0, 0), IndexError, "start_idx 0 is out of range for 0 points"),
    (lambda: F.fit_points_recursive(SQUARE, 0.1, -1, 1), OverflowError, "can't convert negative int to unsigned"),
    (lambda: F.get_polyline_line_deviation(SQUARE, 0, 3), IndexError, "end 3 is out of range for 3 points"),
    (lambda: F.get_polyline_line_deviation(SQUARE, 5, 1), IndexError, "start 5 is out of range for 3 points"),
    (lambda: F.get_polyline_line_deviation(SQUARE, 0, -2), OverflowError,
     "can't convert negative int to unsigned"),
    (lambda: F.flatten_to_points_3d([(0, 0)], 1.0), TypeError,
     "argument 'geometry': 'list' object is not an instance of 'Geometry'"),
    (lambda: F.linearize_geometry(None, 1.0), TypeError,
     "argument 'geometry': 'NoneType' object is not an instance of 'Geometry'"),
    (lambda: F.get_polyline_arc_deviation(SQUARE, 0, 1.0), TypeError,
     "argument 'center': 'int' object is not iterable"),
    (lambda: F.project_circle_center_to_bisector((0, 0), (1, 0), 0), TypeError,
     "argument 'center': 'int' object is not iterable"),
    (lambda: F.fit_circle_to_points_3d([(0, 0), (1, 1), (2,)]), ValueError,
     "expected a sequence of 2 or 3 floats"),
    (lambda: F.fit_circle_to_3_points((0, 0), (1, 1), [2]), ValueError,
     "expected a sequence of 2 or 3 floats"),
    (lambda: F.generate_linking_arc((0, 0), 5, 1.0, 0.0), TypeError, "argument 'end': 'int' object is not iterable"),
    (lambda: F.generate_arc_between_two_points((0,), (1, 0), 1, 0, 0, 1), ValueError,
     "expected a sequence of 2 or 3 floats"),
    (lambda: F.linearize_geometry(Geometry(), "0.1"), TypeError, "argument 'tolerance': must be real number, not str"),
    (lambda: F.are_points_collinear_3d(np.zeros((4, 1))), ValueError,
     "expected a sequence of 2 or 3 floats"),
])
def test_refusals(call, exc, message):
    with raises_exact(exc, message):
        call()


@pytest.mark.parametrize("seed", [1, 2])
def test_fitted_noisy_contour_stays_within_the_tolerance(seed):
    # a rounded outline of lines and arcs, traced with noise well below the tolerance
    rng = np.random.default_rng(seed)
    pts = []
    for k in range(4):
        a = k * math.pi / 2
        d = np.array([math.cos(a), math.sin(a)])
        start = np.array([20 * math.cos(a) - 20 * math.sin(a), 20 * math.sin(a) + 20 * math.cos(a)]) / 2
        pts += [tuple(start + d * t) for t in np.linspace(0, 10, 200, endpoint=False)]
        c = start + d * 10 + np.array([-d[1], d[0]]) * 3
        a0 = a - math.pi / 2
        pts += [(c[0] + 3 * math.cos(a0 + s), c[1] + 3 * math.sin(a0 + s)) for s in np.linspace(0, math.pi / 2, 60,
                                                                                                    endpoint=False)]
    pts.append(pts[0])
    noisy = np.array(pts) + rng.normal(0, 0.001, (len(pts), 2))
    noisy[-1] = noisy[0]
    tol = 0.02
    g = F.fit_points_with_primitives(noisy, tol)
    kinds = [c[0] for c in rows(g)]
    assert kinds.count("A") >= 4 and len(kinds) < 40
    path = Geometry().move_to(*noisy[0])
    path.extend(g)
    for x, y in noisy:
        (_, _, (px, py)) = path.find_closest_point(x, y)
        assert math.hypot(px - x, py - y) <= tol + 1e-9
