import math

import pytest

from kelvane.geo.algo.engagement import (compute_engagement, get_angular_engagement, get_disk_segment_area,
                                         get_point_engagement)

TAU = 2 * math.pi
BIG = [(-100.0, -100.0), (100.0, -100.0), (100.0, 100.0), (-100.0, 100.0)]
HALF = [(0.0, -100.0), (100.0, -100.0), (100.0, 100.0), (0.0, 100.0)]


@pytest.mark.parametrize(
    "d, r, expected",
    [
        (1.0, 0.0, (0, 0, 0)),
        (5.0, -1.0, (0, 0, 0)),
        (2.0, 2.0, (TAU, math.pi * 4, 0)),
        (0.0, 2.0, (math.pi, math.pi * 2, 2.0)),
        (1.0, 2.0, (4 * math.pi / 3, 2.52741 * 4, 1.0)),
        (-1.0, 2.0, (2 * math.pi / 3, None, 1.0)),
        (1e9, 2.0, (TAU, math.pi * 4, 0)),
        (-1e9, 2.0, (0, 0, 0)),
    ],
)
def test_compute_engagement(d, r, expected):
    got = compute_engagement(d, r)
    for g, e in zip(got, expected):
        if e is not None:
            assert g == pytest.approx(e, rel=1e-5, abs=1e-12)


@pytest.mark.parametrize(
    "x, r, expected",
    [(0.0, 2.0, 2 * math.pi), (2.0, 2.0, 0.0), (3.0, 2.0, 0.0), (-2.0, 2.0, 4 * math.pi), (1.0, 0.0, 0.0),
     (1.0, 2.0, 4 * math.acos(0.5) - math.sqrt(3))],
)
def test_disk_segment_area(x, r, expected):
    assert get_disk_segment_area(x, r) == pytest.approx(expected)


def test_point_engagement():
    assert get_point_engagement((0.0, 0.0), 1.0, []) == (TAU, math.pi, 0.0)
    assert get_point_engagement((0.0, 0.0), 1.0, [BIG]) == (0.0, 0.0, 0.0)
    # Inside a fragment and inside a clockwise hole of it: material side.
    hole = [(-5.0, -5.0), (-5.0, 5.0), (5.0, 5.0), (5.0, -5.0)]
    a, _, depth = get_point_engagement((0.0, 0.0), 1.0, [BIG, hole])
    assert a == TAU and depth == 0.0


@pytest.mark.parametrize(
    "center, radius, fragments, expected",
    [
        ((0.0, 0.0), 1.0, [], TAU),
        ((0.0, 0.0), 0.0, [], TAU),
        ((500.0, 0.0), 1.0, [BIG], TAU),
        ((0.0, 0.0), 1.0, [BIG], 2 * (math.pi - 16 * math.sin(math.pi / 16))),
        ((0.0, 0.0), 1.0, [HALF], 3.1617),
        ((0.0, 0.0), 0.0, [BIG], TAU),  # no disk: nothing cleared, never 0 / 0
        ((0.0, 0.0), -1.0, [BIG], TAU),
    ],
)
def test_angular_engagement(center, radius, fragments, expected):
    assert get_angular_engagement(center, radius, fragments) == pytest.approx(expected, abs=1e-4)


def test_angular_engagement_falls_as_the_disk_enters_cleared_area():
    vals = [get_angular_engagement((-3 + i * 0.15, 0.0), 2.0, [HALF]) for i in range(41)]
    assert all(0 <= v <= TAU for v in vals)
    assert all(b <= a + 1e-12 for a, b in zip(vals, vals[1:]))
    assert vals[0] == TAU and vals[-1] == pytest.approx(2 * (math.pi - 16 * math.sin(math.pi / 16)), abs=1e-5)


@pytest.mark.parametrize(
    "call, name",
    [
        (lambda: get_point_engagement(0, 1.0, []), "center"),
        (lambda: get_angular_engagement(0, 1.0, []), "center"),
        (lambda: get_angular_engagement((0, 0), "1", []), "radius"),
        (lambda: get_angular_engagement((0, 0), 1.0, "abc"), "fragments"),
        (lambda: get_angular_engagement((0, 0), 1.0, [[0, 1, 1]]), "fragments"),
        (lambda: compute_engagement("x", 1.0), "d_to_boundary"),
        (lambda: get_disk_segment_area(1.0, None), "r"),
    ],
)
def test_bad_arguments(call, name):
    with pytest.raises(TypeError, match=f"^argument '{name}': "):
        call()


def test_uncleared_hole_inside_the_disk_is_not_counted_as_cleared():
    # Four strips clear everything around a 1 x 1 square of material at the centre of the disk.
    strips = [
        [(-10.0, -10.0), (-0.5, -10.0), (-0.5, 10.0), (-10.0, 10.0)],
        [(0.5, -10.0), (10.0, -10.0), (10.0, 10.0), (0.5, 10.0)],
        [(-0.5, 0.5), (0.5, 0.5), (0.5, 10.0), (-0.5, 10.0)],
        [(-0.5, -10.0), (0.5, -10.0), (0.5, -0.5), (-0.5, -0.5)],
    ]
    full = 2 * (math.pi - 16 * math.sin(math.pi / 16))
    assert get_angular_engagement((0.0, 0.0), 3.0, strips) == pytest.approx(full + 2 * 1.0 / 9, abs=1e-6)
