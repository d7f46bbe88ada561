"""kelvane.geo.algo.clipping: segments cut by polygon regions and rectangles, and the integer grid."""
import numpy as np
import pytest

from kelvane.geo.algo import clipping as C
from tests.conftest import raises_exact


def square(x0, y0, x1, y1):
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]


SQ = square(0, 0, 10, 10)


def rounded(pieces):
    # Piece ends come from p1 (1 - t) + p2 t: compare them to 1e-9.
    return [tuple(tuple(round(v, 9) for v in p) for p in piece) for piece in pieces]


@pytest.mark.parametrize("p1,p2,regions,inside,outside", [
    # No regions: nothing from either side.
    ((0, 0), (10, 0), [], [], []),
    # Wholly inside one polygon / wholly outside all.
    ((1, 1), (9, 9), [SQ], [((1, 1), (9, 9))], []),
    ((20, 0), (30, 0), [SQ], [], [((20, 0), (30, 0))]),
    # Crossing in and out.
    ((-5, 5), (15, 5), [SQ], [((0, 5), (10, 5))], [((-5, 5), (0, 5)), ((10, 5), (15, 5))]),
    # Two overlapping squares: the pieces touch at x = 10 and are not merged.
    ((-1, 5), (21, 5), [SQ, square(5, 0, 20, 10)], [((0, 5), (5, 5)), ((5, 5), (10, 5)), ((10, 5), (20, 5))],
     [((-1, 5), (0, 5)), ((20, 5), (21, 5))]),
    # Along an edge: the midpoints lie on the boundary and count as inside.
    ((0, 0), (10, 0), [SQ], [((0, 0), (10, 0))], []),
    # Zero length: inside gives the point once, outside nothing.
    ((3, 3), (3, 3), [SQ], [((3, 3), (3, 3))], []),
    ((30, 30), (30, 30), [SQ], [], [((30, 30), (30, 30))]),
    # A clockwise polygon inside a counter-clockwise one adds, it does not cut a hole.
    ((1, 5), (9, 5), [SQ, square(2, 2, 8, 8)[::-1]], [((1, 5), (2, 5)), ((2, 5), (8, 5)), ((8, 5), (9, 5))], []),
    # A polygon of two points contains nothing, yet its edges still cut.
    ((0, 5), (10, 5), [[(5, 0), (5, 10)]], [], [((0, 5), (5, 5)), ((5, 5), (10, 5))]),
])
def test_clip_and_subtract_2d(p1, p2, regions, inside, outside):
    assert rounded(C.clip_line_segment_with_polygons_2d(p1, p2, regions)) == inside
    assert rounded(C.subtract_polygons_from_line_segment_2d(p1, p2, regions)) == outside


def test_far_polygons_leave_the_cuts_unchanged():
    # Polygons out of the segment's reach are skipped; the pieces stay those of the region alone.
    far = [square(1000 + i, 1000, 1001 + i, 1001) for i in range(50)]
    assert C.clip_line_segment_with_polygons_2d((-5, 5), (15, 5), far + [SQ]) == [((0, 5), (10, 5))]
    assert C.clip_line_segment_with_polygons_2d((-5, 5), (15, 5), [SQ] + far) == [((0, 5), (10, 5))]


def test_3d_pieces_carry_interpolated_heights():
    regions = [square(2, -1, 4, 1)]
    assert C.clip_line_segment_with_polygons((0, 0, 0), (10, 0, -10), regions) == [((2, 0, -2), (4, 0, -4))]
    assert C.subtract_polygons_from_line_segment((0, 0, 0), (10, 0, -10), regions) == [
        ((0, 0, 0), (2, 0, -2)), ((4, 0, -4), (10, 0, -10))]


def test_regions_as_arrays():
    arr = np.array(SQ, dtype=float)
    assert C.clip_line_segment_with_polygons_2d((-5, 5), (15, 5), [arr]) == [((0, 5), (10, 5))]


RECT = (0.0, 0.0, 10.0, 10.0)


@pytest.mark.parametrize("p1,p2,rect,expected", [
    ((1, 1), (9, 9), RECT, ((1, 1), (9, 9))),              # wholly inside: unchanged
    ((-5, 1), (-1, 9), RECT, None),                        # beyond the same side
    ((-1, 1), (1, -1), RECT, ((0, 0), (0, 0))),            # meets the rectangle only at a corner
    ((-5, 5), (15, 5), RECT, ((0, 5), (10, 5))),           # through, in the segment's direction
    ((15, 5), (-5, 5), RECT, ((10, 5), (0, 5))),
    ((5, -5), (5, 15), RECT, ((5, 0), (5, 10))),           # vertical: the zero divisor keeps x
    ((-5, 0), (5, 20), RECT, ((0.0, 10.0), (0.0, 10.0))),  # through the corner (0, 10) only
    ((-2, 4), (12, 11), RECT, ((0.0, 5.0), (10.0, 10.0))),
    ((1, 1), (2, 2), (10.0, 0.0, 0.0, 10.0), None),        # min above max: nothing inside
    ((0, 0), (0, 0), RECT, ((0, 0), (0, 0))),
])
def test_clip_with_rect_2d(p1, p2, rect, expected):
    assert C.clip_line_segment_with_rect_2d(p1, p2, rect) == expected


@pytest.mark.parametrize("p1,p2,expected", [
    ((-5, 5, 0), (15, 5, -20), ((0, 5, -5), (10, 5, -15))),
    ((1, 1, 3), (9, 9, 5), ((1, 1, 3), (9, 9, 5))),
    # A plunge inside the rectangle keeps both heights; outside it gives nothing.
    ((5, 5, 0), (5, 5, -3), ((5, 5, 0), (5, 5, -3))),
    ((5, 5, 2), (5, 5 + 1e-17, -3), ((5, 5, 2), (5, 5 + 1e-17, -3))),
    ((50, 5, 0), (50, 5, -3), None),
])
def test_clip_with_rect_3d(p1, p2, expected):
    assert C.clip_line_segment_with_rect(p1, p2, RECT) == expected


def test_integer_conversion():
    assert C.to_clipper([(1.23456789, -0.12345678), (0.00000009, 0.0)]) == [(12345678, -1234567), (0, 0)]
    assert C.to_clipper([(float("nan"), 1e300), (-1e300, float("inf"))]) == [
        (0, 2**63 - 1), (-2**63, 2**63 - 1)]
    assert C.to_clipper(np.array([[1.0, 2.0, 3.0]])) == [(10000000, 20000000)]
    assert C.from_clipper([(12345678, -5), [10000000, 0]]) == [(1.2345678, -5e-07), (1.0, 0.0)]
    assert C.from_clipper([]) == []


@pytest.mark.parametrize("call,exc,message", [
    (lambda: C.clip_line_segment_with_rect_2d(0, (1, 1), RECT), TypeError,
     "argument 'p1': 'int' object is not iterable"),
    (lambda: C.clip_line_segment_with_rect_2d((0, 0), (1,), RECT), ValueError,
     "expected a sequence of 2 or 3 floats"),
    (lambda: C.clip_line_segment_with_rect_2d((0, 0), (1, 1), [0, 0, 1, 1]), TypeError,
     "argument 'rect': 'list' object is not an instance of 'tuple'"),
    (lambda: C.clip_line_segment_with_rect((0,), (1, 1, 1), RECT), ValueError,
     "expected a sequence of 2 or 3 floats"),
    (lambda: C.clip_line_segment_with_polygons((0, 0, 0), 1, []), TypeError,
     "argument 'p2': 'int' object is not iterable"),
    (lambda: C.clip_line_segment_with_polygons_2d((0, 0), (1, 1), "ab"), TypeError,
     "polygon elements must be (x, y) tuples or numpy array"),
    (lambda: C.to_clipper("ab"), TypeError, "argument 'polygon': polygon elements must be (x, y) tuples or numpy array"),
    (lambda: C.from_clipper([(1.5, 2)]), TypeError,
     "argument 'polygon': 'float' object cannot be interpreted as an integer"),
    (lambda: C.from_clipper([(1, 2, 3)]), ValueError, "expected a pair of integers, got 3 values"),
    (lambda: C.from_clipper([(2**64, 0)]), OverflowError, "int too big to convert"),
])
def test_bad_arguments(call, exc, message):
    with raises_exact(exc, message):
        call()
