import math

import numpy as np
import pytest

from kelvane.geo import Geometry
from kelvane.geo.algo import fitting as F
from kelvane.geo.algo import simplify as S
from tests.conftest import raises_exact


def test_module_frame():
    assert S.__doc__.startswith("Polyline simplification using the Ramer-Douglas-Peucker algorithm.\n\n")
    assert S.__all__ == ["simplify_polyline", "simplify_polyline_3d"]
    assert S.simplify_polyline_3d.__doc__.endswith("preserves Z coordinates\n    of kept points.")


@pytest.mark.parametrize("points,tol,expected", [
    ([], 1.0, []),
    ([(1, 2)], 1.0, [(1.0, 2.0)]),
    ([(1, 2), (3, 4)], 100.0, [(1.0, 2.0), (3.0, 4.0)]),
    # exactly collinear reduces to the ends, also at tolerance 0
    ([(0, 0), (1, 0), (2, 0), (5, 0)], 0.0, [(0.0, 0.0), (5.0, 0.0)]),
    # a point exactly at the tolerance is dropped, one just beyond it kept
    ([(0, 0), (5, 0.5), (10, 0)], 0.5, [(0.0, 0.0), (10.0, 0.0)]),
    ([(0, 0), (5, 0.5000001), (10, 0)], 0.5, [(0.0, 0.0), (5.0, 0.5000001), (10.0, 0.0)]),
    # a negative tolerance acts as its absolute value
    ([(0, 0), (5, 0.5), (10, 0)], -0.5, [(0.0, 0.0), (10.0, 0.0)]),
    ([(0, 0), (5, 0.6), (10, 0)], -0.5, [(0.0, 0.0), (5.0, 0.6), (10.0, 0.0)]),
    # closed: the point farthest from the start is kept and each half simplified
    ([(0, 0), (5, 0.1), (10, 0), (10, 10), (0, 10), (0, 0)], 0.5,
     [(0.0, 0.0), (10.0, 0.0), (10.0, 10.0), (0.0, 10.0), (0.0, 0.0)]),
    ([(0, 0), (0.1, 0.1), (0, 0)], 0.2, [(0.0, 0.0), (0.0, 0.0)]),
    # points beyond a chord end are measured from that end, not from the line through the chord
    ([(0, 0), (10, 0), (5, 0)], 0.1, [(0.0, 0.0), (10.0, 0.0), (5.0, 0.0)]),
    ([(0, 0), (-3, 0.05), (5, 0)], 0.1, [(0.0, 0.0), (-3.0, 0.05), (5.0, 0.0)]),
    ([(0, 0), (10, 0), (10, 0.05), (0, 0.1), (5, 0)], 0.5, [(0.0, 0.0), (10.0, 0.05), (0.0, 0.1), (5.0, 0.0)]),
    ([(0, 0), (5.3, 0), (5, 0)], 0.25, [(0.0, 0.0), (5.3, 0.0), (5.0, 0.0)]),
    ([(0, 0), (5.2, 0), (5, 0)], 0.25, [(0.0, 0.0), (5.0, 0.0)]),
    # equal distances: the first wins (the last would keep (2, -2) instead of (1, -2))
    ([(0, 0), (1, -2), (2, -2), (3, 2), (4, -2), (5, 0)], 1.0,
     [(0.0, 0.0), (1.0, -2.0), (3.0, 2.0), (4.0, -2.0), (5.0, 0.0)]),
])
def test_simplify_polyline(points, tol, expected):
    assert S.simplify_polyline(points, tol) == expected
    assert S.simplify_polyline_3d(points, tol) == [(x, y, 0.0) for x, y in expected]


def test_deep_detail_is_kept_left_and_right():
    # the farthest point splits the span; both halves are examined
    pts = [(0, 0), (1, 0.3), (2, 3), (3, 0.3), (4, 0)]
    assert S.simplify_polyline(pts, 0.2) == [(0.0, 0.0), (1.0, 0.3), (2.0, 3.0), (3.0, 0.3), (4.0, 0.0)]
    assert S.simplify_polyline(pts, 1.0) == [(0.0, 0.0), (2.0, 3.0), (4.0, 0.0)]


def test_3d_measures_xy_and_keeps_heights():
    pts = [(0, 0, 5), (1, 0, 9), (2, 0, -3), (3, 0.0, 1)]
    assert S.simplify_polyline_3d(pts, 0.0) == [(0.0, 0.0, 5.0), (3.0, 0.0, 1.0)]
    pts = [(0, 0, 1), (5, 2, 7), (10, 0, 3)]
    assert S.simplify_polyline_3d(pts, 1.0) == [(0.0, 0.0, 1.0), (5.0, 2.0, 7.0), (10.0, 0.0, 3.0)]
    # the 2D form drops z
    assert S.simplify_polyline(pts, 1.0) == [(0.0, 0.0), (5.0, 2.0), (10.0, 0.0)]


def test_points_that_differ_only_in_z():
    pts = [(1, 1, 0), (1, 1, 5), (1, 1, -2), (1, 1, 3)]
    assert S.simplify_polyline_3d(pts, 0.0) == [(1.0, 1.0, 0.0), (1.0, 1.0, 3.0)]


@pytest.mark.parametrize("cols", [2, 3, 4])
def test_arrays_give_the_row_by_row_result(cols):
    rng = np.random.default_rng(3)
    a = rng.normal(size=(500, cols)).cumsum(axis=0)
    rows = [tuple(r) for r in a.tolist()]
    assert S.simplify_polyline_3d(a, 0.7) == S.simplify_polyline_3d(rows, 0.7)
    assert S.simplify_polyline_3d(a[::-2], 0.7) == S.simplify_polyline_3d(rows[::-2], 0.7)  # strided view
    assert S.simplify_polyline(a, 0.7) == S.simplify_polyline(rows, 0.7)


@pytest.mark.parametrize("fn", [S.simplify_polyline, S.simplify_polyline_3d])
@pytest.mark.parametrize("points,exc,message", [
    ([(0, 0), (1,)], ValueError, "expected a sequence of 2 or 3 floats"),
    (np.zeros((3, 1)), ValueError, "expected a sequence of 2 or 3 floats"),
    ([(0, 0), 5], TypeError, "argument 'points': 'int' object is not iterable"),
    ("abc", TypeError, "argument 'points': expected a sequence, not str"),
])
def test_bad_points_are_refused(fn, points, exc, message):
    with raises_exact(exc, message):
        fn(points, 1.0)


def reference_rdp(points, tol):
    """The algorithm item by item: distances from the chord segment (from the nearer end beyond it)."""
    n = len(points)
    if n <= 2:
        return list(points)
    keep = [False] * n
    keep[0] = keep[-1] = True
    stack = [(0, n - 1)]
    while stack:
        a, b = stack.pop()
        if b - a <= 1:
            continue
        (ax, ay), (bx, by) = points[a][:2], points[b][:2]
        dx, dy = bx - ax, by - ay
        c = dx * dx + dy * dy
        best, far = 0.0, None
        for k in range(a + 1, b):
            px, py = points[k][0] - ax, points[k][1] - ay
            t = px * dx + py * dy
            if c < 1e-12 or t <= 0:
                d = px * px + py * py
            elif t >= c:
                qx, qy = points[k][0] - bx, points[k][1] - by
                d = qx * qx + qy * qy
            else:
                cr = px * dy - py * dx
                d = cr * cr / c
            if d > best:
                best, far = d, k
        if far is not None and best > tol * tol:
            keep[far] = True
            stack += [(a, far), (far, b)]
    return [p for p, k in zip(points, keep) if k]


@pytest.mark.parametrize("seed,kind,tol", [
    (1, "walk", 0.3), (2, "walk", 0.05), (3, "grid", 0.9), (4, "grid", 2.0), (5, "grid", 0.0),
    (6, "back", 0.5), (7, "back", 2.0),
])
def test_matches_the_item_by_item_rule(seed, kind, tol):
    rng = np.random.default_rng(seed)
    if kind == "walk":
        pts = rng.normal(size=(3000, 2)).cumsum(axis=0)
    elif kind == "back":  # a contour that doubles back: many points project beyond their chord's ends
        t = np.linspace(0, 12 * np.pi, 3000)
        pts = np.stack([10 * np.sin(t) + rng.normal(0, 0.2, t.size), 0.05 * t + rng.normal(0, 0.2, t.size)], axis=1)
    else:  # small integers: many equal distances, where the first farthest item must win
        pts = rng.integers(-3, 4, size=(3000, 2)).astype(float)
    rows = [tuple(p) for p in pts.tolist()]
    expected = reference_rdp(rows, tol)
    assert S.simplify_polyline(pts, tol) == expected
    assert S.simplify_polyline_3d(rows, tol) == [(x, y, 0.0) for x, y in expected]


def distance_to_polyline(p, line):
    best = math.inf
    for (ax, ay), (bx, by) in zip(line, line[1:]):
        dx, dy = bx - ax, by - ay
        c = dx * dx + dy * dy
        t = 0.0 if c == 0 else min(1.0, max(0.0, ((p[0] - ax) * dx + (p[1] - ay) * dy) / c))
        best = min(best, math.hypot(p[0] - ax - t * dx, p[1] - ay - t * dy))
    return best


@pytest.mark.parametrize("seed", [11, 12, 13])
def test_every_dropped_point_lies_within_the_tolerance_of_the_result(seed):
    # A noisy zigzag doubling back on itself, as level-set contours of thin features do.
    rng = np.random.default_rng(seed)
    t = np.linspace(0, 8 * np.pi, 400)
    pts = np.stack([5 * np.sign(np.sin(t)) * np.abs(np.sin(t)) ** 0.3, 0.02 * t], axis=1) + rng.normal(0, 0.05, (400, 2))
    rows = [tuple(p) for p in pts.tolist()]
    for tol in (0.1, 0.5, 2.0):
        out = S.simplify_polyline(rows, tol)
        assert max(distance_to_polyline(p, out) for p in rows) <= tol * (1 + 1e-12)
        out3 = S.simplify_polyline_3d(rows, tol)
        assert [q[:2] for q in out3] == out


def doubling_back():
    """Lines out to x = 10 and back to x = 5: the point at 10 lies 5 beyond the chord's end."""
    return Geometry().move_to(0, 0).line_to(10, 0).line_to(5, 0)


@pytest.mark.parametrize("through", [
    lambda g: g.simplify(0.1),
    lambda g: F.linearize_geometry(g, 0.1),
    lambda g: g.copy().linearize(0.1),
    lambda g: g.fit_curves(0.1),
    lambda g: g.fit_curves(0.1, beziers=False),
])
def test_every_caller_keeps_a_point_beyond_the_chord_end(through):
    out = through(doubling_back())
    xs = [c[1] for c in out.to_dict()["commands"]]
    assert max(xs) == pytest.approx(10, abs=0.1) and xs[-1] == pytest.approx(5, abs=1e-9)
