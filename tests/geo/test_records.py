"""Shared records and argument forms: each closest-point and path-point result keeps its tuple form, and the
one "Matrix or nested lists" parser keeps each caller's shape rule and messages."""
import pytest

from kelvane import geo
from kelvane.geo.shape import bezier as B
from kelvane.geo.shape import line as L
from kelvane.geo.shape import polygon as P
from kelvane.geo.shape import polyline as PL
from conftest import raises_exact

SQ = [(0.0, 0.0), (4.0, 0.0), (4.0, 4.0), (0.0, 4.0)]


def path():
    g = geo.Geometry()
    g.move_to(0, 0, 0)
    g.line_to(4, 0, 0)
    g.line_to(4, 4, 0)
    return g


@pytest.mark.parametrize("call, expected", [
    # (t, (x, y), distance_sq)
    (lambda: P.get_polygon_closest_point(SQ, 1, -3), (0.25, (1.0, 0.0), 9.0)),
    (lambda: B.get_bezier_closest_point((0, 0), (0, 0), (4, 0), (4, 0), 2, 3), (0.5, (2.0, 0.0), 9.0)),
    # (index, t, (x, y), distance_sq); a polygon below 2 vertices is skipped but counted
    (lambda: P.get_polygons_closest_point([[(0, 0)], SQ], 5, 2), (1, 0.5, (4.0, 2.0), 1.0)),
    # the line form stays flat: (x, y, t, distance_sq); a segment shorter than 1e-6 is its start
    (lambda: L.get_line_segment_closest_point((0, 0), (4, 0), 1, 3), (1.0, 0.0, 0.25, 9.0)),
    (lambda: L.get_line_segment_closest_point((1, 1), (1 + 5e-7, 1), 1, 4), (1.0, 1.0, 0.0, 9.0)),
    # (segment_index, t, (x, y)), through the command layer's line kernel
    (lambda: path().find_closest_point(5, 2), (2, 0.5, (4.0, 2.0))),
    (lambda: path().get_positions_at_distances([1, 6, 100]),
     [(1, 0.25, (1.0, 0.0)), (2, 0.5, (4.0, 2.0)), (2, 1.0, (4.0, 4.0))]),
    (lambda: PL.get_polyline_closest_point([(0, 0), (4, 0), (4, 4)], (5, 1)), (1, 0.25)),
    (lambda: P.get_polygon_closest_point([(1, 1)], 0, 0), None),
])
def test_record_results_keep_their_tuples(call, expected):
    got = call()
    assert got == expected
    # Integers stay integers and floats floats, field by field.
    flat = lambda v: [w for x in v for w in flat(x)] if isinstance(v, (tuple, list)) else [v]
    if expected is not None:
        assert [type(v) for v in flat(got)] == [type(v) for v in flat(expected)]


@pytest.mark.parametrize("matrix, expected", [
    (geo.Matrix([[2, 0, 5], [0, 3, 6], [0, 0, 1]]), [[(7.0, 9.0)]]),
    ([[2, 0, 5], [0, 3, 6], [0, 0, 1]], [[(7.0, 9.0)]]),
    ([[2, 0, 0, 5], [0, 3, 0, 6], [0, 0, 1, 0], [0, 0, 0, 1]], [[(7.0, 9.0)]]),
    # Four rows: only the first two are read, so they may be longer and the others short.
    ([[2, 0, 0, 5, 99], [0, 3, 0, 6], [0], []], [[(7.0, 9.0)]]),
])
def test_transform_polygons_matrix_forms(matrix, expected):
    assert P.transform_polygons([[(1, 1)]], matrix) == expected


class Interrupting:
    def __float__(self):
        raise KeyboardInterrupt


@pytest.mark.parametrize("call, exc, message", [
    (lambda: P.transform_polygons([], "abc"), TypeError, "expected a Matrix or a 3x3/4x4 list of lists"),
    (lambda: P.transform_polygons([], [[1, "x", 0], [0, 1, 0], [0, 0, 1]]), TypeError,
     "expected a Matrix or a 3x3/4x4 list of lists"),
    (lambda: P.transform_polygons([], [[1, 0], [0, 1]]), ValueError, "expected a 3x3 or 4x4 matrix"),
    (lambda: P.transform_polygons([], [[1, 0, 0], [0, 1], [0, 0, 1]]), ValueError, "expected a 3x3 or 4x4 matrix"),
    (lambda: P.transform_polygons([], [[1, 0, 0], [0, 1, 0, 0], [0], [0]]), ValueError,
     "expected a 3x3 or 4x4 matrix"),
    (lambda: path().transform(5), TypeError, "expected a Matrix or a 4x4 list of lists"),
    (lambda: path().transform([[1, 0, 0], [0, 1, 0], [0, 0, 1]]), ValueError, "expected a 4x4 matrix"),
    (lambda: path().transform([[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1, 0]]), ValueError,
     "expected a 4x4 matrix"),
    (lambda: geo.Matrix("abc"), ValueError, "Matrix data must be a Matrix, or a 3x3 or 4x4 sequence"),
])
def test_matrix_argument_errors(call, exc, message):
    with raises_exact(exc, message):
        call()


@pytest.mark.parametrize("call", [
    lambda: P.transform_polygons([], [[Interrupting(), 0, 0], [0, 1, 0], [0, 0, 1]]),
    lambda: path().transform([[Interrupting()] * 4] * 4),
    lambda: geo.Matrix([[Interrupting(), 0, 0], [0, 1, 0], [0, 0, 1]]),
])
def test_matrix_argument_passes_interrupts(call):
    with pytest.raises(KeyboardInterrupt):
        call()


def test_geometry_transform_reads_the_rows():
    g = path()
    g.transform([[1, 0, 0, 5], [0, 1, 0, 6], [0, 0, 1, 7], [0, 0, 0, 1]])
    assert g.find_closest_point(0, 0) == (1, 0.0, (5.0, 6.0))
    g.transform(geo.Matrix([[1, 0, -5], [0, 1, -6], [0, 0, 1]]))
    assert g.find_closest_point(0, 0) == (1, 0.0, (0.0, 0.0))
