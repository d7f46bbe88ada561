import numpy as np
import pytest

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
    ([(0, 0), (1,)], ValueError, "argument 'points': expected a sequence of 2 or 3 floats"),
    (np.zeros((3, 1)), ValueError, "argument 'points': expected a sequence of 2 or 3 floats"),
    ([(0, 0), 5], TypeError, "argument 'points': 'int' object is not iterable"),
    ("abc", TypeError, "argument 'points': expected a sequence, not str"),
])
def test_bad_points_name_the_parameter(fn, points, exc, message):
    with raises_exact(exc, message):
        fn(points, 1.0)


def reference_rdp(points, tol):
    """The algorithm as written, item by item."""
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
            if c < 1e-12:
                d = px * px + py * py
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
])
def test_matches_the_item_by_item_rule(seed, kind, tol):
    rng = np.random.default_rng(seed)
    if kind == "walk":
        pts = rng.normal(size=(3000, 2)).cumsum(axis=0)
    else:  # small integers: many equal distances, where the first farthest item must win
        pts = rng.integers(-3, 4, size=(3000, 2)).astype(float)
    rows = [tuple(p) for p in pts.tolist()]
    expected = reference_rdp(rows, tol)
    assert S.simplify_polyline(pts, tol) == expected
    assert S.simplify_polyline_3d(rows, tol) == [(x, y, 0.0) for x, y in expected]
