import math

import numpy as np
import pytest

from kelvane.geo.shape import bezier as B
from tests.conftest import raises_exact

ARCH = ((0, 0), (0, 1), (1, 1), (1, 0))          # a symmetric bump: bounds (0, 0, 1, 0.75)
S_CURVE = ((0, 0), (1, 2), (2, -2), (3, 0))
STRAIGHT = ((0, 0), (1, 0), (2, 0), (3, 0))
POINT = ((2, 3), (2, 3), (2, 3), (2, 3))


def bez(c, t):
    s = 1 - t
    return tuple(s ** 3 * c[0][i] + 3 * s * s * t * c[1][i] + 3 * s * t * t * c[2][i] + t ** 3 * c[3][i]
                 for i in range(len(c[0])))


def test_module_frame():
    assert B.__doc__.startswith("Cubic bezier curve queries and conversions.\n\nProvides point evaluation")
    assert B.__all__ == [
        "get_bezier_point_at", "split_bezier", "get_bezier_bounds", "get_bezier_rect_intersections",
        "clip_bezier_with_rect", "convert_cubic_bezier_to_quadratic", "is_bezier_flat", "is_bezier_inside_polygons",
        "linearize_bezier", "linearize_bezier_adaptive", "linearize_bezier_segment", "flatten_bezier",
        "get_bezier_flatness_sq", "get_perpendicular_dist_sq", "get_bezier_length", "fit_cubic_bezier",
        "nearest_tangent_circle_on_bezier", "get_bezier_closest_point",
    ]
    assert B.linearize_bezier_adaptive.__text_signature__ == "(p0, p1, p2, p3, tolerance_sq, max_subdivisions=20)"


# ---- evaluation, splitting -------------------------------------------------------------------

@pytest.mark.parametrize("t", [0.0, 0.25, 0.5, 0.9, 1.0, 1.5])
def test_point_at_and_split(t):
    assert B.get_bezier_point_at(*S_CURVE, t) == pytest.approx(bez(S_CURVE, t))
    first, second = B.split_bezier(*S_CURVE, t)
    assert first[0] == (0.0, 0.0) and second[3] == (3.0, 0.0)
    assert first[3] == second[0] == pytest.approx(bez(S_CURVE, t))
    if 0 < t <= 1:  # the first part traces the curve from 0 to t
        assert bez(first, 0.5) == pytest.approx(bez(S_CURVE, t / 2))


def test_split_edge_cases():
    first, second = B.split_bezier(*ARCH, 0.5)
    assert first[3] == second[0] == (0.5, 0.75)
    first, second = B.split_bezier(*ARCH, 0.0)
    assert first == ((0.0, 0.0),) * 4
    assert second == tuple((float(x), float(y)) for x, y in ARCH)


# ---- flatness and linearisation --------------------------------------------------------------

@pytest.mark.parametrize("pts,expected", [
    (STRAIGHT, 0.0),
    (POINT, 0.0),
    (((0, 0), (1, 1), (2, -2), (3, 0)), 4.0),                 # largest control distance 2
    (((0, 0, 0), (0, 0, 5), (1, 0, 0), (2, 0, 0)), 25.0),     # out of plane counts (3D)
    (((0, 0), (3, 4), (0, 1), (1e-5, 0)), 25.0),              # degenerate chord: distance from P0
])
def test_flatness_sq(pts, expected):
    assert B.get_bezier_flatness_sq(*pts) == pytest.approx(expected)


@pytest.mark.parametrize("pts,tol_sq,expected", [
    (POINT, 0.0, True),
    (STRAIGHT, 0.0, True),
    (((0, 0), (1, 1), (2, -2), (3, 0)), 4.0, True),            # inclusive
    (((0, 0), (1, 1), (2, -2), (3, 0)), 3.999, False),
    (((0, 0), (1, 1), (2, 0), (0, 0)), 1.9, False),            # closed loop: distances from P0 (2 and 4)
    (((0, 0), (1, 1), (2, 0), (0, 0)), 4.0, True),
    (STRAIGHT, float("nan"), False),
])
def test_is_bezier_flat(pts, tol_sq, expected):
    assert B.is_bezier_flat(*pts, tol_sq) is expected


@pytest.mark.parametrize("pts,tol,count", [
    (STRAIGHT, 0.1, 2),
    (POINT, 0.1, 2),
    (ARCH, 0.0, 1025),             # a curved cubic with no tolerance halves ten levels deep
    (ARCH, float("nan"), 1025),
])
def test_linearize_bezier_segment_counts(pts, tol, count):
    out = B.linearize_bezier_segment(*pts, tol)
    assert len(out) == count
    assert out[0] == (*map(float, pts[0]), 0.0) and out[-1] == (*map(float, pts[3]), 0.0)


def test_linearize_bezier_segment_tolerance():
    coarse = B.linearize_bezier_segment(*ARCH)
    fine = B.linearize_bezier_segment(*ARCH, 0.001)
    assert 2 < len(coarse) < len(fine) < 1025
    # Every emitted point lies on the curve (powers of two of t).
    n = len(fine) - 1
    if n & (n - 1) == 0:
        for i, p in enumerate(fine):
            assert p[:2] == pytest.approx(bez(ARCH, i / n))
    z = B.linearize_bezier_segment((0, 0, 0), (0, 1, 1), (1, 1, 2), (1, 0, 3), 0.05)
    assert z[-1] == (1.0, 0.0, 3.0) and all(a[2] <= b[2] for a, b in zip(z, z[1:]))


@pytest.mark.parametrize("n", [0, 1, 2, 7])
def test_linearize_bezier_fixed_steps(n):
    pts = ((0, 0, 0), (0, 1, 2), (1, 1, 4), (1, 0, 6))
    segs = B.linearize_bezier(*pts, n)
    assert len(segs) == n
    for i, (a, b) in enumerate(segs):
        assert a == pytest.approx(bez(pts, i / n)) and b == pytest.approx(bez(pts, (i + 1) / n))
    for (_, b), (c, _) in zip(segs, segs[1:]):
        assert b == c
    if n == 1:
        assert segs == [((0.0, 0.0, 0.0), (1.0, 0.0, 6.0))]


def test_linearize_bezier_refuses_huge_step_counts():
    with raises_exact(ValueError, "num_steps must be at most 1000000"):
        B.linearize_bezier(*STRAIGHT, 1_000_001)
    with raises_exact(OverflowError, "can't convert negative int to unsigned"):
        B.linearize_bezier(*STRAIGHT, -1)


@pytest.mark.parametrize("pts,tol_sq,depth,count", [
    (STRAIGHT, 1e-6, 20, 2),
    (ARCH, 1e-6, 0, 2),             # no subdivision at all
    (ARCH, 0.0, 3, 9),              # never flat: 2^3 pieces
    (ARCH, 0.0, 10, 1025),
    (POINT, 0.0, 20, 2),
])
def test_linearize_bezier_adaptive(pts, tol_sq, depth, count):
    out = B.linearize_bezier_adaptive(*pts, tol_sq, depth)
    assert len(out) == count
    assert out[0] == tuple(map(float, pts[0])) and out[-1] == tuple(map(float, pts[3]))
    if pts is ARCH and tol_sq == 0.0:
        # Uniform halving: the points come out in curve order at t = i / 2^depth.
        for i, p in enumerate(out):
            assert p == pytest.approx(bez(ARCH, i / (count - 1)))


def test_linearize_bezier_adaptive_tolerance_and_default():
    out = B.linearize_bezier_adaptive(*S_CURVE, 1e-4)
    assert 10 < len(out) < 1000
    assert all(a[0] <= b[0] for a, b in zip(out, out[1:]))


def test_linearize_bezier_adaptive_refuses_unbounded_work():
    with raises_exact(ValueError, "max_subdivisions must be at most 24"):
        B.linearize_bezier_adaptive(*ARCH, 1e-3, 25)


@pytest.mark.parametrize("tol_sq", [float("nan"), -1e-9, -math.inf])
def test_linearize_bezier_adaptive_unmeetable_tolerance_halves_to_depth(tol_sq):
    # Such a tolerance is never flat: the pieces halve down to the depth limit, as for tolerance 0.
    assert B.linearize_bezier_adaptive(*ARCH, tol_sq, 6) == B.linearize_bezier_adaptive(*ARCH, 0.0, 6)
    assert len(B.linearize_bezier_adaptive(*ARCH, tol_sq, 6)) == 2 ** 6 + 1


@pytest.mark.parametrize("tol,depth,count", [
    (0.0, 10, 1),        # at the depth limit: the end point alone
    (0.0, 99, 1),
    (0.0, 0, 1024),      # ten levels below depth 0
    (0.0, 5, 32),        # five levels
    (1e9, 0, 1),
])
def test_flatten_bezier_appends(tol, depth, count):
    pts = ["keep"]
    assert B.flatten_bezier(*ARCH, tol, depth, pts) is None
    assert pts[0] == "keep" and len(pts) == count + 1
    assert pts[-1] == (1.0, 0.0, 0.0)
    assert (0.0, 0.0, 0.0) not in pts


def test_flatten_bezier_list_argument():
    class Recorder(list):
        def append(self, item):
            super().append(("seen", item))

    r = Recorder()
    B.flatten_bezier(*ARCH, 0.0, 9, r)
    assert r == [("seen", (0.5, 0.75, 0.0)), ("seen", (1.0, 0.0, 0.0))]
    with raises_exact(TypeError, "argument 'pts': 'tuple' object is not an instance of 'list'"):
        B.flatten_bezier(*ARCH, 0.0, 9, ())

    class Failing(list):
        def append(self, item):
            raise RuntimeError("full")

    with raises_exact(RuntimeError, "full"):
        B.flatten_bezier(*ARCH, 0.0, 9, Failing())


# ---- bounds ----------------------------------------------------------------------------------

@pytest.mark.parametrize("pts,expected", [
    (ARCH, (0.0, 0.0, 1.0, 0.75)),
    (STRAIGHT, (0.0, 0.0, 3.0, 0.0)),
    (POINT, (2.0, 3.0, 2.0, 3.0)),
    (S_CURVE, (0.0, -0.5773502691896257, 3.0, 0.5773502691896257)),
    (((0, 0), (4, 0), (-3, 0), (1, 0)), None),                  # x overshoots both ends
    (((0, float("nan")), (0, 1), (1, 1), (1, 0)), (0.0, 0.0, 1.0, 0.0)),  # NaN values ignored
])
def test_get_bezier_bounds(pts, expected):
    r = B.get_bezier_bounds(*pts)
    if expected is None:
        xs = [bez(pts, t)[0] for t in np.linspace(0, 1, 20001)]
        assert r[0] == pytest.approx(min(xs), abs=1e-8) and r[2] == pytest.approx(max(xs), abs=1e-8)
        assert r[0] < 0 and r[2] > 1
        return
    assert r == pytest.approx(expected, abs=1e-12)


# ---- rectangle crossings and clipping ---------------------------------------------------------

@pytest.mark.parametrize("rect,expected", [
    ((-1, -1, 2, 2), [0.0, 1.0]),                  # wholly inside
    ((0.5, -1, 2, 2), [0.0, 0.5, 1.0]),            # crosses x = 0.5 once within the y range
    ((-1, -1, 2, 0.75), [0.0, 0.5, 1.0]),          # touches the top at t = 0.5
    ((-1, 0.5, 2, 2), None),                       # crosses y = 0.5 twice
    ((5, 5, 6, 6), [0.0, 1.0]),
])
def test_get_bezier_rect_intersections(rect, expected):
    ts = B.get_bezier_rect_intersections(*ARCH, rect)
    if expected is None:
        assert len(ts) == 4 and ts[0] == 0.0 and ts[-1] == 1.0
        for t in ts[1:3]:
            assert bez(ARCH, t)[1] == pytest.approx(0.5, abs=1e-9)
            assert round(t * 1e12) / 1e12 == t                 # on the 1e-12 grid
        return
    assert ts == expected


def test_rect_intersections_three_real_roots():
    # The S curve crosses y = 0 three times (trigonometric branch of the cubic).
    ts = B.get_bezier_rect_intersections(*S_CURVE, (-1, 0, 4, 5))
    assert ts[0] == 0.0 and ts[-1] == 1.0 and 0.5 in ts
    assert ts == sorted(ts) and len(ts) == len(set(ts))


def test_clip_bezier_with_rect():
    whole = tuple((float(x), float(y)) for x, y in ARCH)
    assert B.clip_bezier_with_rect(*ARCH, (-1, -1, 2, 2)) == [whole]
    assert B.clip_bezier_with_rect(*ARCH, (5, 5, 6, 6)) == []
    pieces = B.clip_bezier_with_rect(*ARCH, (-1, 0.5, 2, 2))     # the top band: one middle piece
    assert len(pieces) == 1
    (a, b, c, d), = pieces
    assert a[1] == pytest.approx(0.5) and d[1] == pytest.approx(0.5)
    assert bez((a, b, c, d), 0.5) == pytest.approx((0.5, 0.75))
    lower = B.clip_bezier_with_rect(*ARCH, (-1, -1, 2, 0.5))   # the two legs
    assert len(lower) == 2 and lower[0][0] == (0.0, 0.0) and lower[1][3] == (1.0, 0.0)
    assert lower[0][3] == pytest.approx(a) and lower[1][0] == pytest.approx(d)
    right = B.clip_bezier_with_rect(*ARCH, (0.5, -1, 2, 2))
    assert len(right) == 1 and right[0][0] == pytest.approx((0.5, 0.75)) and right[0][3] == (1.0, 0.0)


# ---- queries ---------------------------------------------------------------------------------

@pytest.mark.parametrize("q,t,point,d2", [
    ((0, 0), 0.0, (0.0, 0.0), 0.0),
    ((1, 0), 1.0, (1.0, 0.0), 0.0),
    ((0.5, 2), 0.5, (0.5, 0.75), 1.25 ** 2),
    ((0.5, 0.75), 0.5, (0.5, 0.75), 0.0),
    ((-3, -1), 0.0, (0.0, 0.0), 10.0),
])
def test_get_bezier_closest_point(q, t, point, d2):
    r = B.get_bezier_closest_point((0, 0, 9), (0, 1, 9), (1, 1, 9), (1, 0, 9), *q)  # z ignored
    assert r[0] == pytest.approx(t, abs=1e-9)
    assert r[1] == pytest.approx(point, abs=1e-9)
    assert r[2] == pytest.approx(d2, abs=1e-9)


def test_get_bezier_closest_point_matches_sampling():
    rng = np.random.default_rng(3)
    ts = np.linspace(0, 1, 20001)
    samples = np.array([bez(S_CURVE, t) for t in ts])
    for q in rng.uniform(-2, 4, size=(20, 2)):
        t, p, d2 = B.get_bezier_closest_point(*S_CURVE, *q)
        brute = ((samples - q) ** 2).sum(axis=1).min()
        assert d2 <= brute + 1e-9 and d2 == pytest.approx(brute, abs=1e-6)
        assert p == pytest.approx(bez(S_CURVE, t))
    assert B.get_bezier_closest_point(*POINT, 0, 0) == (0.0, (2.0, 3.0), 13.0)


SQUARE = [(-1, -1), (2, -1), (2, 2), (-1, 2)]


@pytest.mark.parametrize("polygons,expected", [
    ([], False),
    ([SQUARE], True),
    ([np.array(SQUARE, dtype=float)], True),
    ([[(-1, -1), (2, -1), (2, 0.7), (-1, 0.7)]], False),            # misses the top of the bump
    ([[(0, 0), (1, 0), (1, 0.75), (0, 0.75)]], True),               # the bounds exactly (edges count)
    ([[(-1, -1), (0.5, -1), (0.5, 2), (-1, 2)], [(0.5, -1), (2, -1), (2, 2), (0.5, 2)]], True),
])
def test_is_bezier_inside_polygons(polygons, expected):
    assert B.is_bezier_inside_polygons(*ARCH, polygons) is expected


# ---- conversions and measures -----------------------------------------------------------------

def test_convert_to_quadratic_and_perpendicular():
    assert B.convert_cubic_bezier_to_quadratic((0, 0), (1, 2), (3, 2), (4, 0)) == ((0.0, 0.0), (2.0, 3.0), (4.0, 0.0))
    assert B.get_perpendicular_dist_sq((0, 1, 0), (0, 0, 0), 1, 0, 0, 1.0) == 1.0
    assert B.get_perpendicular_dist_sq((0, 3), (0, 0), 2, 0, norm_sq=4.0) == 9.0
    assert B.get_perpendicular_dist_sq((0, 0, 1), (0, 0, 0), 0, 1, vz=0.0, norm_sq=1.0) == 1.0
    assert B.get_perpendicular_dist_sq((0, 1), (0, 0), 1, 0) == math.inf
    assert math.isnan(B.get_perpendicular_dist_sq((2, 0), (0, 0), 1, 0))


@pytest.mark.parametrize("pts,expected", [
    (((0, 0), (1 / 3, 0), (2 / 3, 0), (1, 0)), 1.0),
    (((0, 0), (0, 0), (0, 0), (0, 0)), 0.0),
    (((0, 0), (0, 0), (3, 4), (3, 4)), 5.0),
    (((1, 0), (1, 0.5522847498), (0.5522847498, 1), (0, 1)), math.pi / 2),   # a quarter circle
])
def test_get_bezier_length(pts, expected):
    assert B.get_bezier_length(*pts) == pytest.approx(expected, rel=1e-3)


def test_get_bezier_length_huge_and_nan():
    # A curve a trillion millimetres long is measured with a bounded number of chords.
    assert B.get_bezier_length((0, 0), (1e12, 0), (2e12, 0), (3e12, 0)) == pytest.approx(3e12)
    assert math.isnan(B.get_bezier_length((0, 0), (float("nan"), 0), (1, 0), (2, 0)))
    with raises_exact(TypeError, "argument 'c1': 'int' object is not iterable"):
        B.get_bezier_length((0, 0), 1, (2, 0), (3, 0))
    assert B.get_bezier_length((0, 0), [1, 0], (2, 0), (3, 0)) == B.get_bezier_length((0, 0), (1, 0), (2, 0), (3, 0))


@pytest.mark.parametrize("points,expected", [
    ([], None),
    ([(1, 1)], None),
    ([(0, 0), (4, 4)], ((0.0, 0.0), (0.0, 0.0), (4.0, 4.0), (4.0, 4.0))),
    ([(1, 1), (1, 1), (1, 1)], ((1.0, 1.0),) * 4),                               # no length
        # one inner point: singular, so the controls are the chord's thirds with their fixed factors
    ([(0, 0), (1, 0), (2, 0)], ((0.0, 0.0), (2 * 0.3333333333333333, 0.0), (2 * 0.6666666666666666, 0.0), (2.0, 0.0))),
    ([(3, 0), (4, 0), (5, 0)], ((3.0, 0.0), (3 * 0.6666666666666667 + 5 * 0.3333333333333333, 0.0),
                                (3 * 0.33333333333333337 + 5 * 0.6666666666666666, 0.0), (5.0, 0.0))),
])
def test_fit_cubic_bezier_small(points, expected):
    assert B.fit_cubic_bezier(points) == expected


def test_fit_cubic_bezier_recovers_curve():
    # The fit passes close to every sample of the curve it was given.
    src = ((0, 0), (1, 2), (3, 2), (4, 0))
    pts = [bez(src, t) for t in np.linspace(0, 1, 50)]
    fit = B.fit_cubic_bezier(pts)
    assert fit[0] == (0.0, 0.0) and fit[3] == (4.0, 0.0)
    for p in pts:
        assert B.get_bezier_closest_point(*fit, *p)[2] < 0.1 ** 2
    # The same least-squares problem solved by NumPy.
    P = np.array(pts)
    u = np.concatenate([[0], np.cumsum(np.hypot(*np.diff(P, axis=0).T))])
    t = u / u[-1]
    s = 1 - t
    M = np.stack([3 * s * s * t, 3 * s * t * t], axis=1)
    R = P - np.outer(s ** 3, P[0]) - np.outer(t ** 3, P[-1])
    c = np.linalg.solve(M.T @ M, M.T @ R)
    assert np.allclose(np.array(fit[1:3]), c, atol=1e-9)


def test_nearest_tangent_circle_on_bezier():
    line = ((0, 0), (1, 0), (2, 0), (3, 0))
    c, tp, t = B.nearest_tangent_circle_on_bezier((1.5, 2.0), line, 1.0)
    assert c == pytest.approx((1.5, 1.0)) and tp == pytest.approx((1.5, 0.0)) and t == pytest.approx(0.5)
    c, tp, t = B.nearest_tangent_circle_on_bezier((1.5, -2.0), line, 1.0)     # the right side
    assert c == pytest.approx((1.5, -1.0))
    assert B.nearest_tangent_circle_on_bezier((1.5, 5.0), line, 1.0) is None  # farther than 1.3 radius
    assert B.nearest_tangent_circle_on_bezier((0, 0), tuple(POINT), 1.0) is None  # no derivative anywhere
    with raises_exact(ValueError, "expected tuple of length 4, but got tuple of length 3"):
        B.nearest_tangent_circle_on_bezier((0, 0), line[:3], 1.0)
    with raises_exact(TypeError, "argument 'bezier': 'list' object is not an instance of 'tuple'"):
        B.nearest_tangent_circle_on_bezier((0, 0), list(line), 1.0)


def test_point_forms():
    # 2D functions take any 2- or 3-sequence; z is dropped.
    assert B.get_bezier_bounds([0, 0], np.array([0.0, 1.0]), (1, 1, 5), (1, 0)) == (0.0, 0.0, 1.0, 0.75)
    with pytest.raises(ValueError):
        B.get_bezier_bounds((0,), (0, 1), (1, 1), (1, 0))
    with raises_exact(TypeError, "argument 'p2': must be real number, not str"):
        B.get_bezier_point_at((0, 0), (0, 1), ("a", 1), (1, 0), 0.5)
    # Polygon sets name their argument.
    with raises_exact(TypeError, "argument 'polygons': polygon elements must be (x, y) tuples or numpy array"):
        B.is_bezier_inside_polygons((0, 0), (0, 1), (1, 1), (1, 0), [[(0, 0), "ab"]])


def test_closest_point_end_candidates_are_the_end_points_even_with_infinite_controls():
    from kelvane.geo.shape import bezier as B
    inf = float("inf")
    t, point, dist = B.get_bezier_closest_point((0, 0), (inf, 0), (1, 1), (2, 0), -1, 0)
    assert (t, point, dist) == (0.0, (0.0, 0.0), 1.0)
