"""kelvane.geo.algo.analysis and the Geometry measurements built on it (area, outward normals, encloses)."""
import math

import pytest

from kelvane.geo import Geometry
from kelvane.geo.algo import analysis as A
from tests.conftest import raises_exact
from geometry_helpers import poly


def sq(x0, y0, s, cw=False):
    pts = [(x0, y0), (x0 + s, y0), (x0 + s, y0 + s), (x0, y0 + s)]
    return poly(pts[::-1] if cw else pts)


@pytest.mark.parametrize("g,area,winding", [
    (sq(0, 0, 1), 1.0, "ccw"),
    (sq(0, 0, 1, cw=True), -1.0, "cw"),
    (poly([(0, 0), (1, 0), (1, 1), (0, 1)], close=False), 0.0, "unknown"),
    (Geometry().move_to(0, 0).line_to(1, 0), 0.0, "unknown"),
])
def test_subpath_area_and_winding(g, area, winding):
    assert A.get_subpath_area(g, 0) == pytest.approx(area)
    assert A.get_path_winding_order(g, 0) == winding


def test_subpath_vertices():
    g = sq(0, 0, 1).extend(sq(5, 5, 1))
    assert A.get_subpath_vertices(g, 5) == [(5.0, 5.0), (6.0, 5.0), (6.0, 6.0), (5.0, 6.0), (5.0, 5.0)]
    assert A.get_subpath_vertices(g, len(g)) == []
    assert A.get_subpath_area(g, len(g)) == 0.0
    # Arcs add their polyline points.
    circle = Geometry().move_to(1, 0).arc_to(-1, 0, -1, 0, False).arc_to(1, 0, 1, 0, False)
    assert len(A.get_subpath_vertices(circle, 0)) > 10
    assert A.get_subpath_area(circle, 0) == pytest.approx(math.pi, rel=5e-3)


@pytest.mark.parametrize("g,expected", [
    (sq(0, 0, 10).extend(sq(4, 4, 2, cw=True)), 96.0),
    (sq(0, 0, 10).extend(sq(4, 4, 2)), 104.0),
    (Geometry().line_to(10, 0).line_to(10, 10).line_to(0, 0), 0.0),
    (Geometry(), 0.0),
])
def test_get_area(g, expected):
    assert A.get_area(g) == pytest.approx(expected)
    assert g.area() == pytest.approx(expected)


@pytest.mark.parametrize("points,expected", [
    ([(0, 0), (1, 1), (0, 0), (1, 1), (2, 2)], [(0, 0), (1, 1), (2, 2)]),
    # -0.0 equals +0.0; the first occurrence wins.
    ([(-0.0, 1.0), (0.0, 1.0)], [(-0.0, 1.0)]),
    ([], []),
])
def test_remove_duplicates(points, expected):
    out = A.remove_duplicates(points)
    assert out == expected
    assert [math.copysign(1, p[0]) for p in out] == [math.copysign(1, p[0]) for p in expected]


def test_remove_duplicates_keeps_every_nan_point():
    nan = float("nan")
    out = A.remove_duplicates([(nan, 0.0), (nan, 0.0), (1.0, 2.0), (1.0, 2.0)])
    assert len(out) == 3 and math.isnan(out[0][0]) and math.isnan(out[1][0]) and out[2] == (1.0, 2.0)


def test_remove_duplicates_on_a_long_list_keeps_the_first_of_each():
    pts = [(float(i % 1000), float(i % 7)) for i in range(20000)]
    seen, expected = set(), []
    for p in pts:
        if p not in seen:
            seen.add(p)
            expected.append(p)
    assert A.remove_duplicates(pts) == expected


@pytest.mark.parametrize("g,bottom", [(sq(0, 0, 1), 1), (sq(0, 0, 1, cw=True), 3)])
def test_outward_normal_of_the_bottom_edge(g, bottom):
    assert g.get_outward_normal_at(bottom, 0.5) == pytest.approx((0.0, -1.0))


@pytest.mark.parametrize("outer,inner,expected", [
    # A corner of the inner square touches the outer square's side.
    (sq(0, 0, 10), poly([(0, 5), (2, 3), (4, 5), (2, 7)]), False),
    # The inner square sits in a clockwise hole.
    (sq(0, 0, 10).extend(sq(2, 2, 6, cw=True)), sq(4, 4, 2), False),
    (sq(0, 0, 10, cw=True), sq(4, 4, 2), False),
    (sq(0, 0, 10), sq(4, 4, 2), True),
    (sq(0, 0, 10), Geometry(), False),
    (sq(4, 4, 2), sq(0, 0, 10), False),
])
def test_encloses(outer, inner, expected):
    assert outer.encloses(inner) is expected


@pytest.mark.parametrize("call,name", [
    (lambda: A.get_area([]), "geometry"),
    (lambda: A.get_subpath_area(None, 0), "geometry"),
    (lambda: A.get_path_winding_order("g", 0), "geometry"),
])
def test_geometry_argument_is_checked(call, name):
    with pytest.raises(TypeError, match=f"argument '{name}'"):
        call()


def test_negative_start_index_overflows():
    for f in (A.get_subpath_vertices, A.get_subpath_area, A.get_path_winding_order):
        with pytest.raises(OverflowError):
            f(sq(0, 0, 1), -1)


def test_module_text_and_order():
    assert A.__doc__ == ("Path analysis utilities for inspecting and cleaning geometry data.\n\n"
                         "Provides functions for removing duplicate points from point sequences,\n"
                         "extracting subpath vertices, computing subpath/geometry area, and\n"
                         "determining path winding order.\n")
    assert A.__all__ == ["remove_duplicates", "get_subpath_vertices", "get_subpath_area", "get_area",
                         "get_path_winding_order"]
    assert A.get_area.__text_signature__ == "(geometry)"
