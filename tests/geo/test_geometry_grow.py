"""Geometry.grow and kelvane.geo.algo.offset.concentric_offsets: contours offset with the holes inside them."""
import pytest

from kelvane.geo import Geometry
from kelvane.geo.algo import offset as O
from tests.conftest import raises_exact
from geometry_helpers import join, poly


def sq(x0, y0, s, cw=False, z=0.0):
    pts = [(x0, y0), (x0 + s, y0), (x0 + s, y0 + s), (x0, y0 + s)]
    return poly(pts[::-1] if cw else pts, z=z)


def boxes(g):
    return sorted(tuple(round(v, 6) for v in c.rect()) for c in g.split_into_contours())


def grown(g, amount):
    return Geometry().extend(g).grow(amount)


def test_square_grows_with_sharp_corners():
    g = grown(sq(0, 0, 10), 1.0)
    assert len(g) == 5
    assert [type(c).__name__ for c in g.iter_commands()] == ["Move"] + ["Line"] * 4
    assert {tuple(c.end) for c in g.iter_commands()} == {(-1, -1, 0), (11, -1, 0), (11, 11, 0), (-1, 11, 0)}
    assert boxes(g) == [(-1, -1, 11, 11)]
    assert g.last_move_to == (0.0, 0.0, 0.0)


@pytest.mark.parametrize("amount,expected", [
    (1.0, [(-1, -1, 11, 11), (4, 4, 6, 6)]),
    (-1.0, [(1, 1, 9, 9), (2, 2, 8, 8)]),
])
def test_square_with_a_hole(amount, expected):
    assert boxes(grown(join(sq(0, 0, 10), sq(3, 3, 4)), amount)) == expected


def test_three_nested_squares_the_island_grows_and_the_hole_shrinks():
    g = grown(join(sq(0, 0, 30), sq(5, 5, 20), sq(10, 10, 10)), 1.0)
    assert boxes(g) == [(-1, -1, 31, 31), (6, 6, 24, 24), (9, 9, 21, 21)]


def test_overlapping_equal_squares_both_grow_and_overlap():
    g = grown(join(sq(0, 0, 10), sq(5, 0, 10)), 1.0)
    assert boxes(g) == [(-1, -1, 11, 11), (4, -1, 16, 11)]


def test_a_sliver_crossing_its_container_becomes_an_outline():
    # 99.95 % of the small square lies inside the large one: the hierarchy makes it a hole, but its path
    # crosses the container's, so it is detached and grows outward.
    inner = poly([(2, 2), (10.005, 2), (10.005, 8), (2, 8)])
    g = grown(join(sq(0, 0, 10), inner), 1.0)
    assert sorted(boxes(g)) == [(-1, -1, 11, 11), (1, 1, 11.005, 9)]


def test_z_of_the_outline_is_kept():
    g = grown(sq(0, 0, 10, z=5.0), 1.0)
    assert {c.end[2] for c in g.iter_commands()} == {5.0}


def test_two_arcs_become_lines():
    circle = Geometry().move_to(5, 0).arc_to(-5, 0, -5, 0, False).arc_to(5, 0, 5, 0, False)
    g = grown(circle, 1.0)
    assert len(g) > 10
    assert {type(c).__name__ for c in g.iter_commands()} == {"Move", "Line"}
    x0, y0, x1, y1 = g.rect()
    assert (x0, y0, x1, y1) == pytest.approx((-6, -6, 6, 6), abs=0.05)
    assert g.uniform_scalable


@pytest.mark.parametrize("g,amount", [
    (sq(0, 0, 10), -6.0),
    (poly([(0, 0), (10, 0), (10, 10)], close=False), 1.0),
    (Geometry(), 1.0),
])
def test_nothing_left_gives_an_empty_geometry(g, amount):
    out = Geometry().extend(g)
    out.uniform_scalable = False
    out.grow(amount)
    assert out.is_empty() and out.uniform_scalable and out.last_move_to == (0.0, 0.0, 0.0)


def test_groups_come_out_in_outline_order():
    g = grown(join(sq(100, 0, 10), sq(0, 0, 10), sq(50, 0, 10)), 1.0)
    assert [c.rect()[0] for c in g.split_into_contours()] == [99.0, -1.0, 49.0]


@pytest.mark.parametrize("kwargs,expected", [
    ({"max_passes": 10, "min_area": 1.0}, [(3, 3, 17, 17), (6, 6, 14, 14), (9, 9, 11, 11)]),
    ({"max_passes": 10, "min_area": 5.0}, [(3, 3, 17, 17), (6, 6, 14, 14)]),
    ({"max_passes": 1}, [(3, 3, 17, 17)]),
    ({}, [(3, 3, 17, 17), (6, 6, 14, 14), (9, 9, 11, 11)]),
])
def test_concentric_offsets(kwargs, expected):
    src = sq(0, 0, 20)
    passes = O.concentric_offsets(src, 3.0, **kwargs)
    assert [tuple(round(v, 6) for v in p.rect()) for p in passes] == expected
    assert all(type(p) is Geometry for p in passes)
    assert boxes(src) == [(0, 0, 20, 20)]


@pytest.mark.parametrize("step", [0.0, -1.0, float("nan")])
def test_concentric_offsets_without_a_positive_step(step):
    assert O.concentric_offsets(sq(0, 0, 20), step) == []


def test_concentric_offsets_arguments():
    assert O.concentric_offsets.__text_signature__ == "(geom, step, max_passes=10, min_area=1.0)"
    assert O.__all__[0] == "concentric_offsets"
    with pytest.raises(TypeError, match="argument 'geom'"):
        O.concentric_offsets([(0, 0)], 1.0)
    with pytest.raises(OverflowError):
        O.concentric_offsets(sq(0, 0, 20), 1.0, max_passes=-1)
    with pytest.raises(TypeError, match="argument 'amount'"):
        sq(0, 0, 1).grow("1")
