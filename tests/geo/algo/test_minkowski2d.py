"""kelvane.geo.algo.minkowski2d: convex sums, no-fit and inner-fit polygons, convolutions."""
import numpy as np
import pytest

from kelvane.geo.algo import minkowski2d as M
from tests.conftest import raises_exact


def square(x0, y0, x1, y1):
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]


def normalised(group):
    # Each polygon from its lowest-leftmost vertex on, keeping its order.
    out = []
    for p in group:
        k = p.index(min(p, key=lambda q: (q[1], q[0])))
        out.append(p[k:] + p[:k])
    return out


@pytest.mark.parametrize("a,b,expected", [
    (square(0, 0, 1, 1), square(0, 0, 1, 1), [square(0, 0, 2, 2)]),
    ([(0, 0), (4, 0), (0, 3)], [(10, 20)], [[(10, 20), (14, 20), (10, 23)]]),
    (square(0, 0, 1, 1), [], []),
    ([], square(0, 0, 1, 1), []),
    ([(0, 0), (1, 0)], [(0, 0), (2, 0)], []),   # the hull of collinear sums has two points
])
def test_minkowski_sum_convex(a, b, expected):
    assert normalised(M.get_polygon_minkowski_sum_convex(a, b)) == expected


@pytest.mark.parametrize("subject,tool,expected", [
    (square(0, 0, 10, 10), square(0, 0, 2, 2), [square(-2, -2, 10, 10)]),
    # The reference point is the tool's first vertex: a tool starting at (2, 2) shifts the polygon.
    (square(0, 0, 10, 10), [(2, 2), (2, 0), (0, 0), (0, 2)], [square(0, 0, 12, 12)]),
    (square(0, 0, 10, 10), [(0, 0), (1, 1)], []),
    ([(0, 0), (1, 1)], square(0, 0, 2, 2), []),
])
def test_no_fit_polygon(subject, tool, expected):
    assert normalised(M.get_no_fit_polygon(subject, tool)) == expected


def test_fit_functions_take_three_item_points_and_iterables():
    subject = [(0, 0, 5), (10, 0, 5), (10, 10, 5), (0, 10, 5)]
    tool = [np.array([0.0, 0.0]), [2, 0], (2, 2, 1), iter((0, 2))]
    assert normalised(M.get_no_fit_polygon(subject, tool)) == [square(-2, -2, 10, 10)]
    assert M.get_inner_fit_polygon(subject, [(0, 0, 1), [2, 2]]) == [square(0, 0, 8, 8)]


@pytest.mark.parametrize("outer,inner,expected", [
    (square(0, 0, 100, 50), square(5, 5, 25, 15), [square(-5, -5, 75, 35)]),
    (square(0, 0, 100, 50), square(0, 0, 120, 10), []),
    # Exactly as wide: a rectangle of zero width.
    (square(0, 0, 100, 50), square(10, 0, 110, 10), [[(-10, 0), (-10, 0), (-10, 40), (-10, 40)]]),
    (square(0, 0, 100, 50), [], []),
    ([], square(0, 0, 1, 1), []),
])
def test_inner_fit_polygon(outer, inner, expected):
    assert M.get_inner_fit_polygon(outer, inner) == expected


def test_convolutions():
    a = [(0, 0), (1, 0), (1, 1)]
    b = square(0, 0, 2, 2)
    quads = M.convolve_point_sequences(a, b)
    assert len(quads) == 12 and all(len(q) == 4 for q in quads)
    # The first pairs a's closing edge (1, 1) -> (0, 0) with b's closing edge (0, 2) -> (0, 0).
    assert quads[0] == [(1, 1), (1, 3), (0, 2), (0, 0)]
    assert quads[0] == M.convolve_two_segments((1, 1), (0, 0), (0, 2), (0, 0))
    assert quads[5] == M.convolve_two_segments(a[0], a[1], b[0], b[1])
    assert M.convolve_point_sequences([(0, 0)], b) == []
    assert M.convolve_point_sequences(a, [(0, 0)]) == []


@pytest.mark.parametrize("polygons,max_int,expected", [
    ([], 1000, 100.0),
    ([[(0.5, -1.0), (0.25, 0.0)]], 2147483647, 214748364.7),
    ([[(1000.0, 0.0), (0.0, -10.0)]], 2147483647, 214748.3647),
    ([[(float("nan"), 100.0)]], 1000, 1.0),
    ([np.array([[-200.0, 3.0]])], 1000, 0.5),
])
def test_calculate_input_scale(polygons, max_int, expected):
    assert M.calculate_input_scale(polygons, max_int) == pytest.approx(expected, rel=1e-15)


def test_calculate_input_scale_default():
    assert M.calculate_input_scale([[(1000.0, 0.0)]]) == pytest.approx(214748.3647, rel=1e-15)


@pytest.mark.parametrize("call,exc,message", [
    (lambda: M.get_polygon_minkowski_sum_convex("ab", []), TypeError, "argument 'poly_a': expected a sequence, not str"),
    (lambda: M.get_polygon_minkowski_sum_convex([0], []), TypeError,
     "argument 'poly_a': 'int' object is not iterable"),
    (lambda: M.get_no_fit_polygon(square(0, 0, 1, 1), [(0,)]), ValueError, "expected a sequence of 2 or 3 floats"),
    (lambda: M.get_inner_fit_polygon(5, []), TypeError, "argument 'outer': 'int' object is not an instance of 'Sequence'"),
    (lambda: M.convolve_two_segments(0, (1, 1), (0, 0), (1, 1)), TypeError,
     "argument 'a1': 'int' object is not iterable"),
    (lambda: M.convolve_two_segments((0, 0), (1, 1), (0, 0), (1,)), ValueError,
     "expected a sequence of 2 or 3 floats"),
    (lambda: M.calculate_input_scale([], 1.5), TypeError,
     "argument 'max_int': 'float' object cannot be interpreted as an integer"),
    (lambda: M.calculate_input_scale("ab"), TypeError, "polygon elements must be (x, y) tuples or numpy array"),
])
def test_bad_arguments(call, exc, message):
    with raises_exact(exc, message):
        call()
