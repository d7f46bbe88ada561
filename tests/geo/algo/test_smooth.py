import hashlib
import json
import math
import random
import subprocess
import sys
import textwrap

import pytest

from conftest import raises_exact, sanitized
from kelvane.geo.algo import smooth as S
from kelvane.geo.shape import polygon as P


def square_ring(x0, y0, x1, y1):
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]


# ---- kernel ----------------------------------------------------------------------------------------

@pytest.mark.parametrize("amount, taps, sigma", [
    (0, 1, 0.0), (1, 3, 0.15), (3, 3, 0.25), (10, 5, 0.6), (50, 17, 2.6), (100, 33, 5.1), (120, 39, 6.1),
])
def test_kernel_sizes_and_sigma(amount, taps, sigma):
    weights, s = S.compute_gaussian_kernel(amount)
    assert len(weights) == taps and s == pytest.approx(sigma, abs=1e-12)
    assert sum(weights) == pytest.approx(1.0, abs=1e-12)
    assert weights == pytest.approx(weights[::-1], abs=1e-15)
    h = taps // 2
    if taps > 1:
        assert weights[h + 1] / weights[h] == pytest.approx(math.exp(-0.5 / s ** 2))


def test_kernel_zero_is_identity():
    assert S.compute_gaussian_kernel(0) == ([1.0], 0.0)


@pytest.mark.parametrize("func, args, name", [
    (S.compute_gaussian_kernel, (-1,), "amount"),
    (S.compute_gaussian_kernel, (-9,), "amount"),
    (S.smooth_polyline_3d, ([(0, 0), (1, 0), (2, 0)], -2, 90.0), "amount"),
    (S.smooth_path, ([(0, 0), (1, 1), (2, 0)], None, 1.0, -1), "smoothing_amount"),
])
def test_negative_amount_is_refused(func, args, name):
    with raises_exact(ValueError, f"{name} must not be negative"):
        func(*args)


@pytest.mark.parametrize("call", [
    lambda v: S.compute_gaussian_kernel(v),
    lambda v: S.smooth_polyline_3d([(0, 0), (1, 0), (2, 0)], v, 90.0),
    lambda v: S.smooth_path([(0, 0), (1, 1), (2, 0)], None, 1.0, v),
    lambda v: S.build_smoothed_path((0, 0), (1, 0), [(0, 1), (1, 1)], None, 1.0, v),
])
@pytest.mark.parametrize("value", [2 ** 31, -2 ** 31 - 1])
def test_amount_outside_32_bits_overflows(call, value):
    with pytest.raises(OverflowError):
        call(value)


MEMORY_CHILD = textwrap.dedent(r'''
    import resource, sys
    from kelvane.geo.algo import smooth as S
    with open("/proc/self/statm") as f:
        mapped = int(f.read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (mapped + 512 * 2**20, resource.RLIM_INFINITY))
    calls = {
        "kernel": lambda: S.compute_gaussian_kernel(2**31 - 1),
        "polyline": lambda: S.smooth_polyline_3d([(0, 0), (1e9, 0), (1e9, 1e9)], 2**31 - 1, 90.0),
        "resample": lambda: S.smooth_polyline_3d([(0, 0), (1e300, 0), (1e300, 1e300)], 100, 90.0),
    }
    try:
        calls[sys.argv[1]]()
    except MemoryError:
        print("MemoryError")
''')


@sanitized
@pytest.mark.parametrize("case", ["kernel", "polyline", "resample"])
def test_kernel_or_chain_that_cannot_be_held_raises_memory_error(case):
    r = subprocess.run([sys.executable, "-c", MEMORY_CHILD, case], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr[-2000:]
    assert r.stdout.strip() == "MemoryError"


# ---- open and circular passes ------------------------------------------------------------------------

def test_sub_segment_clamps_at_the_ends_and_keeps_z():
    pts = [(0, 0, 1), (4, 0, 2), (4, 4, 3), (8, 4, 4)]
    out = S.smooth_sub_segment(pts, [0.25, 0.5, 0.25])
    assert out[0] == (0.0, 0.0, 1.0) and out[-1] == (8.0, 4.0, 4.0)
    assert out[1] == (3.0, 1.0, 2.0) and out[2] == (5.0, 3.0, 3.0)
    # A kernel wider than the chain counts the end points once per tap beyond them.
    wide = S.smooth_sub_segment([(0, 0), (3, 0), (6, 0)], [0.2] * 5)
    assert wide[1] == pytest.approx((0.2 * (0 + 0 + 3 + 6 + 6), 0.0, 0.0))


def test_sub_segment_even_kernel_is_off_centre():
    # h = 1 for four taps: point 1 sums points 0, 1, 2, 3.
    out = S.smooth_sub_segment([(0, 0), (1, 0), (2, 0), (3, 0), (4, 0)], [0.25] * 4)
    assert out[1] == (1.5, 0.0, 0.0) and out[2] == (2.5, 0.0, 0.0)


@pytest.mark.parametrize("kernel, expected", [
    ([], [(0, 0, 0), (0, 0, 7), (0, 0, 8), (3, 3, 0)]),
    ([1.0], [(0, 0, 0), (1, 2, 7), (2, 1, 8), (3, 3, 0)]),
])
def test_sub_segment_empty_and_identity_kernels(kernel, expected):
    assert S.smooth_sub_segment([(0, 0, 0), (1, 2, 7), (2, 1, 8), (3, 3, 0)], kernel) == expected


def test_circular_pass_wraps_and_closes():
    out = S.smooth_circularly([(0, 0, 5), (3, 0, 6), (0, 3, 7)], [0.25, 0.5, 0.25])
    assert len(out) == 4 and out[-1] == out[0]
    assert out[0] == (0.75, 0.75, 5.0) and out[1] == (1.5, 0.75, 6.0) and out[2] == (0.75, 1.5, 7.0)
    # A kernel wider than the loop wraps around it more than once.
    many = S.smooth_circularly([(0, 0), (3, 0), (0, 3)], [0.2] * 5)
    assert many[0] == pytest.approx((0.2 * (3 + 0 + 0 + 3 + 0), 0.2 * (0 + 3 + 0 + 0 + 3), 0.0))


@pytest.mark.parametrize("func", [S.smooth_circularly, S.smooth_sub_segment])
@pytest.mark.parametrize("pts", [[], [(1, 2)], [(1, 2), (3, 4, 5)]])
def test_passes_return_short_chains_unchanged(func, pts):
    assert func(pts, [0.25, 0.5, 0.25]) == [tuple(map(float, p)) + (0.0,) * (3 - len(p)) for p in pts]


# ---- corner-preserving smoothing ---------------------------------------------------------------------

def jagged(n=40):
    return [(i * 0.5, 0.3 * (-1) ** i, 0.0) for i in range(n)]


@pytest.mark.parametrize("pts, amount", [
    ([(0, 0, 0), (10, 5, 1)], 50),
    (jagged(), 0),
    # Closed, it loses its repeat; resampled at 0.1 mm the two points 0.05 apart stay two points.
    ([(0, 0, 0), (0.05, 0, 0), (0, 0, 0)], 1),
])
def test_smooth_polyline_unchanged_cases(pts, amount):
    assert S.smooth_polyline_3d(pts, amount, 90.0) == [tuple(map(float, p)) for p in pts]



def resampling_chains():
    """Chains whose resampling at amount 100 (spacing 1.275 mm) inserts nothing (steps under the spacing,
    a loop detected or given as closed, a closed square) or a few points (one step of the spacing, one
    long step), with z steps and sharp turns every 400 points."""
    rng = random.Random(5)
    spacing = 0.25 * (100 / 100 * 5 + 0.1)
    out = {}
    walk, h = [(0.0, 0.0, 0.0)], 0.0
    for i in range(3000):
        h += rng.gauss(0, 0.05) + (2.0 if i % 400 == 399 else 0.0)
        walk.append((walk[-1][0] + math.cos(h), walk[-1][1] + math.sin(h), 0.25 * (i % 3 == 0)))
    out["open, steps under the spacing"] = (walk, None)
    at = list(walk)
    at[1500] = (at[1499][0] + spacing, at[1499][1], at[1499][2])
    out["open, one step of exactly the spacing"] = (at, None)
    longer = list(walk)
    longer.insert(2000, (longer[1999][0] + 3.0, longer[1999][1] + 1.0, 0.0))
    out["open, one long step"] = (longer, False)
    loop = [(40 * math.cos(2 * math.pi * k / 300), 40 * math.sin(2 * math.pi * k / 300), 0.0) for k in range(300)]
    out["loop, detected"] = (loop + [loop[0]], None)
    out["loop, given"] = (loop, True)
    sq = [(x * 0.9, 0.0, 0.0) for x in range(30)] + [(27.0, y * 0.9, 0.0) for y in range(1, 30)]
    sq += [(27.0 - x * 0.9, 27.0, 0.0) for x in range(1, 30)] + [(0.0, 27.0 - y * 0.9, 0.0) for y in range(1, 31)]
    out["square with corners, closed"] = (sq, None)
    return out


# Recorded from the smoothing as it was when it always filtered a resampled copy of the chain.
@pytest.mark.parametrize("name, threshold, count, digest", [
    ("open, steps under the spacing", 30.0, 3001, "f37c45aef8035d0f"),
    ("open, steps under the spacing", 100.0, 3001, "7f63911016b578e2"),
    ("open, one step of exactly the spacing", 30.0, 3003, "762475787b78be78"),
    ("open, one step of exactly the spacing", 100.0, 3003, "ca16b30eda5a77c5"),
    ("open, one long step", 30.0, 3006, "4edca1f5cfbab5c3"),
    ("open, one long step", 100.0, 3006, "66a7da3d3ec6a79e"),
    ("loop, detected", 30.0, 301, "d22799822c6165a3"),
    ("loop, detected", 100.0, 301, "d22799822c6165a3"),
    ("loop, given", 30.0, 301, "0bc18a5879a44a3a"),
    ("loop, given", 100.0, 301, "0bc18a5879a44a3a"),
    ("square with corners, closed", 30.0, 118, "5b44d023abfcec66"),
    ("square with corners, closed", 100.0, 118, "fcd29cff1db2d6cf"),
])
def test_smoothing_with_and_without_resampling_as_recorded(name, threshold, count, digest):
    points, closed = resampling_chains()[name]
    got = S.smooth_polyline_3d(points, 100, threshold, closed)
    assert len(got) == count
    assert hashlib.sha256(json.dumps(got).encode()).hexdigest()[:16] == digest


def right_angle():
    return [(0, 0, 0)] + [(i, 0.2 * (i % 2), 0) for i in range(1, 10)] + [(10, 0, 0)] + \
        [(10, i, 0) for i in range(1, 11)]


def test_open_chain_keeps_ends_and_sharp_corner():
    pts = right_angle()
    out = S.smooth_polyline_3d(pts, 50, 100.0)
    assert out[0] == (0.0, 0.0, 0.0) and out[-1] == (10.0, 10.0, 0.0)
    assert (10.0, 0.0, 0.0) in out
    # The zigzag of 0.2 before the corner is flattened to its mean.
    assert all(abs(y - 0.1) < 0.01 for x, y, _ in out if 2 < x < 8)


def test_corner_at_exactly_the_threshold_is_smoothed_away():
    pts = [(0, 0, 0), (10, 0, 0), (10, 10, 0)]
    kept = S.smooth_polyline_3d(pts, 20, 90.0 + 1e-6)
    assert (10.0, 0.0, 0.0) in kept
    gone = S.smooth_polyline_3d(pts, 20, 90.0)
    assert gone[0] == (0.0, 0.0, 0.0) and gone[-1] == (10.0, 10.0, 0.0)
    assert (10.0, 0.0, 0.0) not in gone
    assert min(math.hypot(x - 10, y) for x, y, _ in gone) > 0.1


def test_closed_square_starts_at_its_corner():
    sq = [(5, 0, 0), (5, 5, 0), (0, 5, 0), (0, 0, 0), (5, 0, 0)]
    out = S.smooth_polyline_3d(sq, 20, 100.0)
    assert out[0] == (5.0, 0.0, 0.0) and out[-1] == (5.0, 0.0, 0.0)
    for corner in sq[:4]:
        assert tuple(map(float, corner)) in out


def test_closed_square_output_starts_at_lowest_corner():
    # First point mid-edge: the output starts at the first corner after it in the loop.
    sq = [(2.5, 0, 0), (5, 0, 0), (5, 5, 0), (0, 5, 0), (0, 0, 0), (2.5, 0, 0)]
    out = S.smooth_polyline_3d(sq, 20, 100.0)
    assert out[0] == (5.0, 0.0, 0.0) and out[-1] == out[0]


def test_loop_without_corners_is_smoothed_circularly():
    n = 64
    loop = [(10 * math.cos(2 * math.pi * i / n) + 0.2 * (-1) ** i, 10 * math.sin(2 * math.pi * i / n), 0)
            for i in range(n)] + [(10 + 0.2, 0, 0)]
    out = S.smooth_polyline_3d(loop, 20, 60.0)
    assert out[-1] == out[0]
    resampled = set(tuple(map(float, p)) for p in loop)
    assert not any(p in resampled for p in out)


@pytest.mark.parametrize("closed, expect_closed", [(None, False), (False, False), (True, True)])
def test_closedness_argument(closed, expect_closed):
    # Not repeating its first point: None detects it open; True drops the last point and closes.
    pts = [(0, 0, 0), (4, 0, 0), (4, 4, 0), (0, 4, 0), (0, 0.5, 0)]
    out = S.smooth_polyline_3d(pts, 20, 100.0, closed)
    assert (out[-1] == out[0]) is expect_closed
    assert ((0.0, 0.5, 0.0) in out) is not expect_closed


def test_z_only_step_is_split_at_its_start_and_not_a_corner():
    pts = [(0, 0, 0), (5, 0, 0), (5, 0, -3), (5, 5, -3)]
    out = S.smooth_polyline_3d(pts, 20, 170.0)
    # The XY corner at the foot of the step has a zero-length side: angle pi, smoothed.
    assert (5.0, 0.0, 0.0) not in out and (5.0, 0.0, -3.0) not in out
    assert out[0] == (0.0, 0.0, 0.0) and out[-1] == (5.0, 5.0, -3.0)
    zs = [z for _, _, z in out]
    assert set(zs) == {0.0, -3.0} and zs == sorted(zs, reverse=True)


def test_threshold_above_180_marks_every_vertex():
    pts = jagged(12)
    out = S.smooth_polyline_3d(pts, 20, 181.0)
    for p in pts:
        assert tuple(map(float, p)) in out


def test_smooth_polyline_accepts_points_in_the_3d_forms():
    import numpy as np
    pts = right_angle()
    a = S.smooth_polyline_3d(pts, 20, 100.0)
    assert S.smooth_polyline_3d(np.array(pts, dtype=float), 20, 100.0) == a
    assert S.smooth_polyline_3d([list(p) for p in pts], 20, 100.0) == a


# ---- shortcuts and relaxation ------------------------------------------------------------------------

WALL = [square_ring(4, -1, 6, 20)]


def test_shortcut_without_obstacles_keeps_the_ends():
    pts = [(0, 0), (1, 3), (2, -1), (5, 5), (9, 0)]
    for obstacles in (None, []):
        assert S.shortcut_path(pts, obstacles, 0.5) == [(0.0, 0.0), (9.0, 0.0)]
    assert S.smooth_path(pts, None, 0.5) == [(0.0, 0.0), (9.0, 0.0)]


def test_shortcut_keeps_the_waypoints_an_obstacle_needs():
    pts = [(0, 0), (2, -3), (5, -3), (8, -3), (10, 0)]
    # A wall from y = -1 up: the waypoint under it stays, those the straight skips clear go.
    assert S.shortcut_path(pts, WALL, 0.5) == [(0.0, 0.0), (5.0, -3.0), (10.0, 0.0)]
    assert S.shortcut_path(pts, WALL, 0.4) == [(0.0, 0.0), (8.0, -3.0), (10.0, 0.0)]


def test_smooth_path_amount_zero_returns_the_shortcut():
    pts = [(0, 0), (2, -3), (5, -3), (8, -3), (10, 0)]
    assert S.smooth_path(pts, WALL, 0.5, 0) == S.shortcut_path(pts, WALL, 0.5)
    smoothed = S.smooth_path(pts, WALL, 0.5, 50)
    assert smoothed[0] == (0.0, 0.0) and smoothed[-1] == (10.0, 0.0)
    assert not P.does_path_sweep_intersect_polygon(smoothed, 0.5, WALL)


def test_link_with_fewer_than_two_waypoints_is_the_two_ends():
    for waypoints in (None, [], [(5, 5)]):
        assert S.build_smoothed_path((1, 2), (7, 8), waypoints, WALL, 1.0) == [(1.0, 2.0), (7.0, 8.0)]


def test_link_that_needs_every_waypoint_is_the_raw_path():
    ways = [(2, -3), (8, -3)]
    assert S.build_smoothed_path((0, 0), (10, 0), ways, WALL, 0.5) == [(0.0, 0.0), (2.0, -3.0), (8.0, -3.0),
                                                                       (10.0, 0.0)]


def test_link_with_skippable_waypoints_is_straight():
    out = S.build_smoothed_path((0, 0), (20, 0), [(5, 3), (10, -2), (15, 4)])
    assert out[0] == (0.0, 0.0) and out[-1] == (20.0, 0.0)
    assert all(y == 0.0 for _, y in out) and len(out) == 41


def test_link_is_smoothed_and_keeps_its_clearance():
    # Around a wall: the detour is shortcut to its two outer corners, then relaxed.
    ways = [(0, -4), (3, -4), (7, -4), (10, -4)]
    out = S.build_smoothed_path((0, 0), (10, 0), ways, WALL, 0.5)
    assert out[0] == (0.0, 0.0) and out[-1] == (10.0, 0.0)
    assert not P.does_path_sweep_intersect_polygon(out, 0.5, WALL)
    raw_len = 4 + 10 + 4
    length = sum(math.dist(a, b) for a, b in zip(out, out[1:]))
    assert length < raw_len
    # Negative amounts count as 120 here.
    assert S.build_smoothed_path((0, 0), (10, 0), ways, WALL, 0.5, -5) == out


# ---- corner cutting and tangent blending --------------------------------------------------------------

def test_chaikin_cuts_a_right_angle():
    assert S.chaikin_corner_cut([(0, 0), (10, 0), (10, 10)], iterations=1) == [
        (0.0, 0.0), (7.5, 0.0), (10.0, 2.5), (10.0, 10.0)]


def test_chaikin_keeps_a_blocked_corner_and_gentle_turns():
    pts = [(0, 0), (10, 0), (10, 10)]
    island = [square_ring(8, 1, 9, 2)]
    assert S.chaikin_corner_cut(pts, island, 0.5, 3) == [(0.0, 0.0), (10.0, 0.0), (10.0, 10.0)]
    gentle = [(0, 0), (10, 0), (20, 9.9)]  # about 44.7 degrees
    assert S.chaikin_corner_cut(gentle, None, 1.0, 5) == [(0.0, 0.0), (10.0, 0.0), (20.0, 9.9)]


def test_chaikin_stops_once_nothing_changes():
    # Two passes leave only 45-degree turns; a huge count returns at once with the same result.
    pts = [(0, 0), (10, 0), (10, 10)]
    assert S.chaikin_corner_cut(pts, None, 1.0, 2 ** 62) == S.chaikin_corner_cut(pts, None, 1.0, 10)


@pytest.mark.parametrize("iterations", [-1, -2 ** 70])
def test_chaikin_negative_iterations_overflow(iterations):
    with pytest.raises(OverflowError):
        S.chaikin_corner_cut([(0, 0), (1, 0), (1, 1)], None, 1.0, iterations)


@pytest.mark.parametrize("prev_tail, next_head, margin, expected", [
    # Arrives along +x, leaves along +y: a point 2 mm on along +x (0.4 * 10 = 4 > margin 2).
    ([(-5, 0), (0, 0)], [(10, 10), (10, 20)], 1.0,
     [(0, 0), (2, 0), (10, 8), (10, 10)]),
    # Margins above 2 count, up to 0.4 |e|; the lengthened link then arrives steeply enough.
    ([(-5, 0), (0, 0)], [(10, 10), (10, 20)], 100.0, [(0, 0), (5.656854249492381, 0), (10, 10)]),
    # Already continuing the directions: nothing to insert.
    ([(-5, -5), (0, 0)], [(10, 10), (15, 15)], 2.0, [(0, 0), (10, 10)]),
    # A tail of one point reads nothing.
    ([(0, 0)], [(10, 10)], 2.0, [(0, 0), (10, 10)]),
])
def test_blend_tangent(prev_tail, next_head, margin, expected):
    link = [(0, 0), (10, 10)]
    out = S.blend_tangent(link, prev_tail, next_head, margin)
    assert len(out) == len(expected)
    assert [c for p in out for c in p] == pytest.approx([c for p in expected for c in p], abs=1e-12)
    assert link == [(0, 0), (10, 10)]


# ---- argument forms ------------------------------------------------------------------------------------

@pytest.mark.parametrize("call", [
    lambda: S.shortcut_path([0, (1, 1)], None, 1.0),
    lambda: S.smooth_path([(0, 0), 1], None, 1.0),
    lambda: S.chaikin_corner_cut([(0, 0), (1, 1), 2]),
    lambda: S.build_smoothed_path(0, (1, 1)),
    lambda: S.build_smoothed_path((0, 0), (1, 1), [(0, 1), 1]),
    lambda: S.blend_tangent([(0, 0)], [0], [], 1.0),
    lambda: S.shortcut_path("ab", None, 1.0),
    lambda: S.chaikin_corner_cut([(0, 0), (1, 1), (2, 0)], "ab"),
    lambda: S.build_smoothed_path((0, 0), (1, 1), None, ["ab"]),
    lambda: S.smooth_polyline_3d("abc", 10, 90.0),
    lambda: S.smooth_sub_segment([(0, 0)], "ab"),
])
def test_refused_argument_types(call):
    with pytest.raises(TypeError):
        call()


@pytest.mark.parametrize("call", [
    lambda: S.shortcut_path([(0,), (1, 1)], None, 1.0),
    lambda: S.build_smoothed_path((0,), (1, 1)),
    lambda: S.chaikin_corner_cut([(0, 0), (1, 1), (2, 0)], [[(0,), (1, 0), (0, 1)]]),
])
def test_short_points(call):
    with pytest.raises(ValueError, match=r"^expected a sequence of 2 or 3 floats$"):
        call()


def test_no_obstacles_forms_agree():
    pts = [(0, 0), (10, 0), (10, 10)]
    assert S.chaikin_corner_cut(pts) == S.chaikin_corner_cut(pts, None) == S.chaikin_corner_cut(pts, [])
    ways = [(3, 3), (6, -3)]
    assert S.build_smoothed_path((0, 0), (9, 0), ways) == S.build_smoothed_path((0, 0), (9, 0), ways, None) == \
        S.build_smoothed_path((0, 0), (9, 0), ways, [])


NAN = float("nan")


@pytest.mark.parametrize("call", [
    lambda: S.smooth_polyline_3d([(0, 0), (NAN, 1), (2, 2), (3, 0)], 30, 90.0),
    lambda: S.smooth_polyline_3d([(0, 0), (1, 1), (2, 2)], 30, NAN),
    lambda: S.smooth_path([(0, 0), (NAN, 1), (2, 2)], WALL, NAN, 50),
    lambda: S.build_smoothed_path((0, 0), (NAN, 0), [(1, 1), (2, 2)], WALL, NAN),
    lambda: S.build_smoothed_path((0, 0), (9, 0), [(1, NAN), (2, 2)], WALL, 1.0),
    lambda: S.chaikin_corner_cut([(0, 0), (NAN, 0), (1, 1)], WALL, NAN),
    lambda: S.blend_tangent([(0, 0), (NAN, 1)], [(NAN, 0), (0, 0)], [(1, 1), (2, 3)], NAN),
])
def test_nan_input_does_not_crash(call):
    assert isinstance(call(), list)


@pytest.mark.parametrize("n, taps", [(3, 7), (9, 7), (50, 7), (51, 33), (200, 4), (64, 1)])
def test_passes_match_the_tap_sums_exactly(n, taps):
    import random
    rng = random.Random(n * 100 + taps)
    pts = [(rng.uniform(-50, 50), rng.uniform(-50, 50), rng.uniform(-5, 5)) for _ in range(n)]
    w = [rng.uniform(0, 1) for _ in range(taps)]
    h = (taps - 1) // 2
    want = [pts[0]]
    for i in range(1, n - 1):
        sx = sy = 0.0
        for k in range(taps):
            j = min(max(i - h + k, 0), n - 1)
            sx += w[k] * pts[j][0]
            sy += w[k] * pts[j][1]
        want.append((sx, sy, pts[i][2]))
    want.append(pts[-1])
    assert S.smooth_sub_segment(pts, w) == want
    ring = []
    for i in range(n):
        sx = sy = 0.0
        for k in range(taps):
            j = (i - h + k) % n
            sx += w[k] * pts[j][0]
            sy += w[k] * pts[j][1]
        ring.append((sx, sy, pts[i][2]))
    assert S.smooth_circularly(pts, w) == ring + [ring[0]]


@pytest.mark.parametrize("angle_deg, threshold, kept", [
    (90.0, 90.0 + 1e-6, True), (90.0, 90.0, False), (90.0, 90.0 - 1e-6, False),
    (30.0, 30.0 + 1e-7, True), (30.0, 30.0 - 1e-7, False), (150.0, 150.0 + 1e-7, True),
    (150.0, 179.0, True), (150.0, 1e-15, False), (10.0, 400.0, True), (10.0, -5.0, False),
])
def test_corner_rule_near_the_threshold(angle_deg, threshold, kept):
    a = math.radians(angle_deg)
    corner = (10.0, 0.0, 0.0)
    pts = [(0, 0, 0), (5, 0, 0), corner, (10 - 5 * math.cos(a), 5 * math.sin(a), 0),
           (10 - 10 * math.cos(a), 10 * math.sin(a), 0)]
    out = S.smooth_polyline_3d(pts, 20, threshold)
    assert (corner in out) is kept
