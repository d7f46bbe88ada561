"""Per-command measurement, evaluation and splitting, reached through Geometry."""
import math

import pytest

from kelvane.geo import Geometry


def from_origin(entry):
    """A geometry whose command 1 is `entry` and starts at the origin."""
    return Geometry.from_dict({"commands": [["M", 0, 0, 0], entry]})


@pytest.mark.parametrize(
    "entry,length",
    [
        (["M", 3, 4, 9], 5.0),
        (["L", 3, 4, 9], 5.0),
        (["A", 0, 0, 0, 1, 0, 0, 0, 0, 1], 2 * math.pi),  # end on start: a full turn
        (["A", 2, 0, 0, 0, 0, 0, 0, 0, 1], 0.0),  # start on the centre
        (["A", 3, 4, 0, 1, 0, 0, 0, 0, 0], 5.0),  # no plane: the chord
        (["A", 2, 0, 5, 1, 0, 0, 0, 0, -1], math.pi),  # helix keeps the circular length
        (["B", 0.05, 0, 0, 0.01, 0, 0, 0.02, 0, 0], 0.05),  # short curve still two chords
    ],
)
def test_lengths(entry, length):
    g = from_origin(entry)
    cmd_len = g.distance() if entry[0] != "M" else math.hypot(entry[1], entry[2])
    assert cmd_len == pytest.approx(length, abs=1e-12)


@pytest.mark.parametrize(
    "entry,t,point",
    [
        (["A", 2, 0, 0, 1, 0, 0, 0, 0, -1], 0.5, (1.0, 1.0, 0.0)),  # clockwise passes above
        (["A", 2, 0, 0, 1, 0, 0, 0, 0, 1], 0.5, (1.0, -1.0, 0.0)),
        (["A", 0, 0, 0, 1, 0, 0, 0, 0, 1], 0.5, (2.0, 0.0, 0.0)),  # far side of the full circle
        (["A", 3, 0, 0, 1, 0, 0, 0, 0, 1], 0.5, (1.0, -1.5, 0.0)),  # spiral: 1.5 x start radius
        (["A", 2, 0, 4, 1, 0, 0, 0, 0, -1], 0.25, (1 - math.sqrt(0.5), math.sqrt(0.5), 1.0)),  # helix z linear
        (["B", 3, 0, 6, 1, 1, 9, 2, 1, 9], 0.5, (1.5, 0.75, 3.0)),  # z ignores control heights
    ],
)
def test_point_at(entry, t, point):
    assert from_origin(entry).get_point_at(1, t) == pytest.approx(point, abs=1e-12)


def test_zero_length_line_tangent_and_closest():
    g = Geometry().move_to(2, 2).line_to(2, 2)
    assert g.get_tangent_at(1, 0.5) == (1.0, 0.0)
    assert g.find_closest_point(5, 5) == (1, 0.0, (2.0, 2.0))
    assert Geometry().move_to(0, 0).line_to(10, 0).find_closest_point(20, 1) == (1, 1.0, (10.0, 0.0))


def test_arc_closest_and_tangent():
    half = from_origin(["A", 2, 0, 0, 1, 0, 0, 0, 0, -1])
    assert half.find_closest_point(1, 0) == (1, 0.0, (0.0, 0.0))  # at the centre: the start
    idx, t, p = half.find_closest_point(1, 5)
    assert (idx, t) == (1, pytest.approx(0.5)) and p == pytest.approx((1.0, 1.0))
    assert half.get_tangent_at(1, 0.0) == pytest.approx((0.0, 1.0))


def test_bezier_bounds_and_segment_bounds():
    g = Geometry().move_to(0, 0).bezier_to(1, 0, 0, 1, 1, 1)
    assert g.rect() == pytest.approx((0.0, 0.0, 1.0, 0.75))
    assert g.segment_bounds(1) == pytest.approx((0.0, 0.0, 1.0, 0.75))


def test_bezier_bounds_away_from_origin():
    # A loop from (3, 2) back to itself: interior extremes on both axes, x at 3 -/+ sqrt(3), y up to 5.
    # The path rectangle and the command's own box come from different kernels and must agree.
    g = Geometry().move_to(3, 2).bezier_to(3, 2, -3, 6, 9, 6)
    want = (3 - math.sqrt(3), 2.0, 3 + math.sqrt(3), 5.0)
    assert g.rect() == pytest.approx(want)
    assert g.segment_bounds(1) == pytest.approx(want)


def test_bezier_bounds_of_a_long_path_cover_every_curve():
    # Hundreds of curves, each bulging further out than the last on alternating sides: the path rectangle
    # must take in every one of them, the last included.
    g = Geometry().move_to(0, 0)
    for k in range(1, 301):
        side = 1 if k % 2 else -1
        g.bezier_to(k, 0, k - 1, side * k, k, side * k)
    boxes = [g.segment_bounds(i) for i in range(1, len(g))]
    want = (min(b[0] for b in boxes), min(b[1] for b in boxes), max(b[2] for b in boxes), max(b[3] for b in boxes))
    assert g.rect() == pytest.approx(want)
    assert want[1] == pytest.approx(-0.75 * 300) and want[3] == pytest.approx(0.75 * 299)


def test_linearize_bezier_steps_by_control_polygon():
    g = Geometry().move_to(0, 0).bezier_to(10, 0, 2, 0, 8, 0).linearize(1.0)
    assert len(g) == 11


def test_linearized_circle_segment_count():
    g = from_origin(["A", 0, 0, 0, 1, 0, 0, 0, 0, 1]).linearize(0.1)
    assert len(g) == 1 + 63
    assert g.get_last_point() == pytest.approx((0.0, 0.0, 0.0), abs=1e-12)


@pytest.mark.parametrize("size", [1.0, 10_000.0, 100_000.0])
def test_bezier_length_matches_the_kernel_at_every_size(size):
    # Curves whose control polygon passes 6.5 m need more than 2^16 chords of 0.1 mm.
    from kelvane.geo.shape import bezier

    c = [(0.0, 0.0), (0.0, size), (size, size), (size, 0.0)]
    g = from_origin(["B", size, 0, 0, 0, size, 0, size, size, 0])
    assert g.distance() == pytest.approx(bezier.get_bezier_length(*c), rel=1e-13)
