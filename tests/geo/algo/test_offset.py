"""kelvane.geo.algo.offset: outline groups offset with their holes, tool-centre insets and the deepest
core of a set of regions."""
import math

import pytest

from kelvane.geo.algo import offset as O
from kelvane.geo.algo import polylabel as P
from kelvane.geo.shape.polygon import JoinStyle
from tests.conftest import raises_exact


def square(x0, y0, x1, y1):
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]


def area(poly):
    return 0.5 * sum(x0 * y1 - x1 * y0 for (x0, y0), (x1, y1) in zip(poly, poly[1:] + poly[:1]))


def box(poly):
    xs, ys = [p[0] for p in poly], [p[1] for p in poly]
    return (min(xs), min(ys), max(xs), max(ys))


def boxes(group):
    return sorted(tuple(round(v, 6) for v in box(p)) for p in group)


@pytest.mark.parametrize("offset,join,expected", [
    # The hole offset by -1 vanishes: the grown square alone.
    (1.0, JoinStyle.MITER, [(-1, -1, 11, 11)]),
    # The shrunk square with the hole grown to 3 x 3.
    (-1.0, JoinStyle.MITER, [(1, 1, 9, 9), (3.5, 3.5, 6.5, 6.5)]),
    (-1.0, JoinStyle.ROUND, [(1, 1, 9, 9), (3.5, 3.5, 6.5, 6.5)]),
])
def test_offset_contour_group_with_a_hole(offset, join, expected):
    group = O.offset_contour_group(square(0, 0, 10, 10), [square(4.5, 4.5, 5.5, 5.5)], offset, join)
    assert boxes(group) == expected
    outer = max(group, key=lambda p: abs(area(p)))
    assert area(outer) > 0
    if len(group) == 2:
        hole = min(group, key=lambda p: abs(area(p)))
        assert area(hole) < 0  # a hole of the group difference runs clockwise
        if join is JoinStyle.MITER:
            assert area(hole) == pytest.approx(-9.0)


@pytest.mark.parametrize("solid,holes", [
    ([(0, 0), (10, 0)], [square(1, 1, 2, 2)]),
    ([], []),
])
def test_offset_contour_group_of_a_degenerate_solid_is_empty(solid, holes):
    assert O.offset_contour_group(solid, holes, 1.0) == []


def test_offset_contour_group_takes_three_item_points_and_defaults_to_miter():
    solid = [(0, 0, 5), (10, 0, 5), (10, 10, 5), (0, 10, 5)]
    (only,) = O.offset_contour_group(solid, [], 1.0)
    assert sorted(only) == sorted(square(-1, -1, 11, 11))
    # A hole that reaches outside the grown solid (shrunk to 9..13 x 3..7) removes only what it covers.
    group = O.offset_contour_group(square(0, 0, 10, 10), [square(8, 2, 14, 8)], 1.0, JoinStyle.MITER)
    assert sum(area(p) for p in group) == pytest.approx(144.0 - 2.0 * 4.0)


def test_compute_inset_region_of_a_square():
    polygons, net = O.compute_inset_region(square(0, 0, 20, 20), 2.0, [])
    assert isinstance(net, float) and net == pytest.approx(256.0)
    assert [sorted(p) for p in polygons] == [sorted(square(2, 2, 18, 18))]


def test_compute_inset_region_subtracts_grown_obstacles():
    polygons, net = O.compute_inset_region(square(0, 0, 20, 20), 2.0, [square(9, 9, 11, 11)])
    # A round-cornered 6 x 6 hole: 2 x 2 plus four 2 x 2 sides plus the four quarter discs of radius 2.
    hole = 4.0 + 4 * 4.0 + math.pi * 4.0
    assert net == pytest.approx(256.0 - hole, abs=0.05)
    assert len(polygons) == 2 and sorted(area(p) > 0 for p in polygons) == [False, True]


@pytest.mark.parametrize("boundary,radius,obstacles", [
    # The obstacle grown by the radius covers the whole inset.
    (square(0, 0, 20, 20), 2.0, [square(-5, -5, 25, 25)]),
    # A radius wider than half the boundary: nothing is left, whatever the obstacles.
    (square(0, 0, 20, 20), 11.0, [square(5, 5, 6, 6)]),
    (square(0, 0, 20, 20), 11.0, [[(float("nan"), 0.0), (1e308, 1.0), (0.0, -1e308)]]),
    ([(0, 0), (1, 1)], 1.0, []),
])
def test_compute_inset_region_left_empty(boundary, radius, obstacles):
    assert O.compute_inset_region(boundary, radius, obstacles) == ([], 0.0)


def region_of(polygons):
    """The region of a result group: its outer rings minus its holes, as Shapely reads them."""
    from shapely.geometry import Polygon
    from shapely.ops import unary_union
    outer = unary_union([Polygon(p) for p in polygons if area(p) > 0])
    holes = unary_union([Polygon(p) for p in polygons if area(p) < 0])
    return outer.difference(holes)


BOWTIE = [(0, 0), (10, 10), (10, 0), (0, 10)]             # two lobes winding opposite ways, no net area
BOWTIE_SKEW = [(0, 0), (10, 10), (10, 0), (0, 12)]        # the same with unequal lobes


@pytest.mark.parametrize("boundary, obstacles", [
    # A ring that crosses itself bounds its two lobes: the inset is that of the lobes, never grown past them.
    (BOWTIE, []),
    (BOWTIE_SKEW, []),
    # A ring with no area on the grid bounds nothing: nothing is left, not a disc of the radius.
    ([(0, 0), (1e-12, 0), (1e-12, 1e-12), (0, 1e-12)], []),
    ([(0, 0), (5, 0), (10, 0)], []),
    # A crossed island keeps the tool centre a radius away from both its lobes.
    (square(-20, -20, 30, 30), [BOWTIE]),
    (square(-20, -20, 30, 30), [BOWTIE_SKEW]),
])
def test_compute_inset_region_of_a_crossed_or_flat_ring(boundary, obstacles):
    from shapely import make_valid
    from shapely.geometry import Polygon
    polygons, net = O.compute_inset_region(boundary, 1.0, obstacles)
    stock = make_valid(Polygon(boundary))
    for island in obstacles:
        stock = stock.difference(make_valid(Polygon(island)))
    want = stock.buffer(-1.0, quad_segs=64)
    got = region_of(polygons)
    assert got.symmetric_difference(want).area < 0.05
    assert net == pytest.approx(want.area, abs=0.05)


def test_find_deepest_cores_offset_search_of_one_square():
    (core,) = O.find_deepest_cores([square(0, 0, 10, 10)], 1.0)
    assert core == pytest.approx((5.0, 5.0), abs=1e-4)


def test_find_deepest_cores_of_identical_squares_uses_the_offset_search():
    # Each holds the other's first vertex: no root, so the deepest offset piece decides.
    (core,) = O.find_deepest_cores([square(0, 0, 10, 10), square(0, 0, 10, 10)], 1.0)
    assert core == pytest.approx((5.0, 5.0), abs=1e-4)


def test_find_deepest_cores_offset_search_prefers_the_largest_deepest_piece():
    # Two separate regions: the wider one holds the larger deepest piece.
    (core,) = O.find_deepest_cores([square(0, 0, 4, 4), square(10, 0, 30, 20)], 1.0)
    assert core == pytest.approx((20.0, 10.0), abs=1e-3)


def test_find_deepest_cores_pole_search_of_a_ring():
    outer, hole = square(0, 0, 100, 100), square(40, 40, 60, 60)
    (core,) = O.find_deepest_cores([outer, hole], 1.0)
    assert core == P.get_polylabel(outer, [hole], 0.5)
    assert not (40 <= core[0] <= 60 and 40 <= core[1] <= 60)


def test_find_deepest_cores_picks_the_root_with_the_widest_clearance():
    # Two rings; the second has more room around its hole.
    small = [square(0, 0, 20, 20), square(8, 8, 12, 12)]
    large = [square(100, 0, 200, 100), square(145, 45, 155, 55)]
    (core,) = O.find_deepest_cores(small + large, 2.0)
    assert core == P.get_polylabel(large[0], [large[1]], 0.5)


@pytest.mark.parametrize("regions,step_over", [
    ([square(0, 0, 10, 10)], 0.0),
    ([square(0, 0, 10, 10)], -1.0),
    ([square(0, 0, 10, 10)], float("nan")),
    ([], 1.0),
    ([[(0, 0), (1, 1)], [(0, 0), (1, 0), (2, 0)]], 1.0),
])
def test_find_deepest_cores_empty(regions, step_over):
    assert O.find_deepest_cores(regions, step_over) == []


@pytest.mark.parametrize("call,exc,message", [
    (lambda: O.find_deepest_cores("ab", 1.0), TypeError, "argument 'regions': expected a sequence, not str"),
    (lambda: O.find_deepest_cores([[0, 1, 1]], 1.0), TypeError,
     "argument 'regions': 'int' object is not iterable"),
    (lambda: O.find_deepest_cores([square(0, 0, 1, 1)], "x"), TypeError,
     "argument 'step_over': must be real number, not str"),
    (lambda: O.offset_contour_group("ab", [], 1.0), TypeError, "argument 'solid_path': expected a sequence, not str"),
    (lambda: O.offset_contour_group(square(0, 0, 1, 1), [], 1.0, 0), TypeError,
     "argument 'join_style': 'int' object is not an instance of 'JoinStyle'"),
    (lambda: O.offset_contour_group(square(0, 0, 1, 1), [], 1.0, None), TypeError,
     "argument 'join_style': 'NoneType' object is not an instance of 'JoinStyle'"),
    (lambda: O.offset_contour_group(square(0, 0, 1, 1), "ab", 1.0), TypeError,
     "argument 'hole_paths': expected a sequence, not str"),
    (lambda: O.compute_inset_region([0, 1, 1], 1.0, []), TypeError,
     "argument 'boundary': 'int' object is not iterable"),
    (lambda: O.compute_inset_region(square(0, 0, 1, 1), 1.0, None), TypeError,
     "argument 'obstacles': 'NoneType' object is not an instance of 'Sequence'"),
    (lambda: O.compute_inset_region([(0,)], 1.0, []), ValueError, "expected a sequence of 2 or 3 floats"),
])
def test_bad_arguments(call, exc, message):
    with raises_exact(exc, message):
        call()
