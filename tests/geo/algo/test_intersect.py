"""Crossing tests on command lists (Geometry.intersects_with / has_self_intersections) and the ray hits of
kelvane.geo.algo.intersect."""
import pytest

from kelvane.geo import Geometry
from kelvane.geo.algo import intersect as I
from tests.conftest import raises_exact


def poly(points, close=True):
    g = Geometry().move_to(*points[0], 0)
    for p in points[1:]:
        g.line_to(*p, 0)
    if close:
        g.line_to(*points[0], 0)
    return g


def sq(x0, y0, s):
    return poly([(x0, y0), (x0 + s, y0), (x0 + s, y0 + s), (x0, y0 + s)])


@pytest.mark.parametrize("a,b,expected", [
    # Sharing one corner point: touching counts between two paths.
    (sq(0, 0, 1), sq(1, 1, 1), True),
    # Collinear overlap: parallel chords never count.
    (poly([(0, 0), (2, 0)], False), poly([(1, 0), (3, 0)], False), False),
    (sq(0, 0, 10), sq(2, 2, 2), False),
    (sq(0, 0, 10), sq(8, 8, 4), True),
    # A curve takes part through its chords.
    (Geometry().move_to(0, 0).arc_to(10, 0, 5, 0, False), poly([(5, -6), (5, 1)], False), True),
    (sq(0, 0, 1), Geometry(), False),
    (Geometry().move_to(0, 0).move_to(5, 5), sq(0, 0, 10), False),
])
def test_intersects_with(a, b, expected):
    assert a.intersects_with(b) is expected
    assert b.intersects_with(a) is expected


FIGURE_EIGHT = poly([(0, 0), (2, 2), (2, 0), (0, 2)])
CROSSING_PAIR = sq(0, 0, 2).extend(sq(1, 1, 2))


@pytest.mark.parametrize("g,flag,expected", [
    (sq(0, 0, 1), False, False),
    # The first and last edges meet at the closing vertex: not consecutive commands, a touch.
    (sq(0, 0, 1), True, True),
    (FIGURE_EIGHT, False, True),
    (FIGURE_EIGHT, True, True),
    # Subpaths are never tested against each other.
    (CROSSING_PAIR, False, False),
    (CROSSING_PAIR, True, True),
    # One Bézier that loops over itself: chords of one command are not tested against each other.
    (Geometry().move_to(0, 0).bezier_to(0, 0, 10, 10, -10, 10), False, False),
    (Geometry(), True, False),
    # Without a move the whole list is one path; with a move, commands before it are not tested.
    (Geometry().line_to(2, 2).line_to(2, 0).line_to(0, 2), False, True),
    (Geometry().line_to(2, 2).line_to(2, 0).line_to(0, 2).move_to(5, 5).line_to(6, 6), False, False),
])
def test_has_self_intersections(g, flag, expected):
    assert g.has_self_intersections(flag) is expected
    if not flag:
        assert g.has_self_intersections() is expected


def test_subpaths_that_cross_each_other_cross_as_separate_paths():
    assert sq(0, 0, 2).intersects_with(sq(1, 1, 2))


@pytest.mark.parametrize("other", [None, [(0, 0)], "square"])
def test_other_must_be_a_geometry(other):
    for method in (sq(0, 0, 1).intersects_with, sq(0, 0, 1).encloses):
        with pytest.raises(TypeError, match="other"):
            method(other)


UNIT = [(-0.5, -0.5), (0.5, -0.5), (0.5, 0.5), (-0.5, 0.5)]


@pytest.mark.parametrize("origin,direction,polygon,expected", [
    ((0.0, 0.0), (2.0, 0.0), UNIT, (0.5, 0.0)),
    # The nearest of two hits.
    ((-2.0, 0.0), (1.0, 0.0), UNIT, (-0.5, 0.0)),
    # From an edge outward: the only hit lies at the origin.
    ((0.5, 0.0), (1.0, 0.0), UNIT, None),
    ((0.0, 0.0), (1.0, 0.0), [], None),
    ((0.0, 0.0), (0.0, 0.0), UNIT, None),
])
def test_get_ray_polygon_intersection(origin, direction, polygon, expected):
    hit = I.get_ray_polygon_intersection(origin, direction, polygon)
    assert hit == (pytest.approx(expected) if expected else None)


@pytest.mark.parametrize("origin,direction,a,b,expected", [
    ((0.0, 0.0), (1.0, 0.0), (2.0, -1.0), (2.0, 1.0), (2.0, 0.0)),
    # A hit exactly at an end of the segment counts.
    ((0.0, 0.0), (1.0, 0.0), (2.0, 0.0), (2.0, 1.0), (2.0, 0.0)),
    ((0.0, 0.0), (1.0, 0.0), (-2.0, -1.0), (-2.0, 1.0), None),
    ((0.0, 0.0), (1.0, 0.0), (0.0, 1.0), (5.0, 1.0), None),
])
def test_get_ray_line_intersection(origin, direction, a, b, expected):
    assert I.get_ray_line_intersection(origin, direction, a, b) == expected


def test_ray_points_are_any_two_or_three_sequences():
    with raises_exact(TypeError, "argument 'origin': 'float' object is not iterable"):
        I.get_ray_polygon_intersection(0.0, (1.0, 0.0), UNIT)
    assert I.get_ray_polygon_intersection([0.5, 0.5], [1.0, 0.0, 0.0], UNIT) == I.get_ray_polygon_intersection(
        (0.5, 0.5), (1.0, 0.0), UNIT)


def test_module_text_and_order():
    assert I.__doc__.startswith("Geometry intersection utilities.\n\n")
    assert I.__all__ == ["get_ray_line_intersection", "get_ray_polygon_intersection"]
    for f, sig in [(I.get_ray_line_intersection, "(origin, direction, a, b)"),
                   (I.get_ray_polygon_intersection, "(origin, direction, polygon)")]:
        assert f.__text_signature__ == sig
