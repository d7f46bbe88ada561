import math
from collections import namedtuple

import pytest

from kelvane.geo.shape import line as L

SQUARE = [(0, 0), (1, 0), (1, 1), (0, 1)]


def test_module_frame():
    assert L.__doc__.startswith("Line segment geometry queries.\n\nProvides line-line intersection")
    assert L.__doc__.endswith("angle-at-vertex computation.\n")
    assert L.__all__ == [
        "get_line_line_intersection", "get_line_segment_intersection", "get_line_closest_point",
        "get_line_segment_closest_point", "get_point_line_distance", "get_segment_segment_distance",
        "is_point_on_line_segment", "does_line_segment_intersect_rect", "does_line_segment_intersect_circle",
        "get_line_segment_polygon_intersections", "does_line_cross_polygon", "get_angle_at_vertex",
        "get_interior_angle", "get_line_segment_length", "interpolated_segment_3d", "longest_line_through_point",
    ]


@pytest.mark.parametrize("p1,p2,p3,p4,expected", [
    ((0, 0), (1, 1), (0, 1), (1, 0), (0.5, 0.5)),
    ((0, 0), (1, 0), (5, 1), (6, 1), None),                     # parallel
    ((0, 0), (1, 0), (3, 1), (3, 2), (3.0, 0.0)),               # infinite lines: no range test
])
def test_line_line_intersection(p1, p2, p3, p4, expected):
    assert L.get_line_line_intersection(p1, p2, p3, p4) == expected


def test_line_line_nearly_parallel_gives_far_point():
    x, y = L.get_line_line_intersection((0, 0), (1, 0), (0, 1), (1, 1 - 1e-9))
    assert x == pytest.approx(1e9, rel=1e-6) and abs(y) < 1e-6


@pytest.mark.parametrize("p1,p2,p3,p4,expected", [
    ((0, 0), (2, 2), (0, 2), (2, 0), (1.0, 1.0)),
    ((0, 0), (1, 0), (1, 0), (1, 5), (1.0, 0.0)),               # meeting at an end point counts
    ((0, 0), (2, 0), (1, 0), (3, 0), None),                     # collinear overlap
    ((0, 0), (1, 0), (2, -1), (2, 1), None),                    # beyond the first segment
    ((0, 0), (1, 0), (0.5, 0.1), (0.5, 1), None),               # beyond the second segment
])
def test_line_segment_intersection(p1, p2, p3, p4, expected):
    assert L.get_line_segment_intersection(p1, p2, p3, p4) == expected


@pytest.mark.parametrize("line,x,y,expected", [
    (((0, 0), (2, 0)), 5, 3, (5.0, 0.0)),                       # not clamped to the segment
    (((1, 1), (1, 1 + 1e-7)), 5, 3, (1.0, 1.0)),                 # degenerate line gives line_p1
])
def test_line_closest_point(line, x, y, expected):
    assert L.get_line_closest_point(*line, x, y) == expected


@pytest.mark.parametrize("seg,x,y,expected", [
    (((0, 0), (2, 0)), 1, 1, (1.0, 0.0, 0.5, 1.0)),
    (((0, 0), (2, 0)), 5, 4, (2.0, 0.0, 1.0, 25.0)),
    (((0, 0), (2, 0)), -3, 0, (0.0, 0.0, 0.0, 9.0)),
    (((1, 1), (1, 1)), 4, 5, (1.0, 1.0, 0.0, 25.0)),
])
def test_line_segment_closest_point(seg, x, y, expected):
    assert L.get_line_segment_closest_point(*seg, x, y) == expected


@pytest.mark.parametrize("point,p1,p2,expected", [
    ((1, 3), (0, 0), (2, 0), 3.0),
    ((5, 4), (0, 0), (2, 0), 5.0),                              # beyond the end: to the end point
    ((3, 4), (0, 0), (1e-7, 0), 5.0),                           # shorter than 1e-6: to line_p1
])
def test_point_line_distance(point, p1, p2, expected):
    assert L.get_point_line_distance(point, p1, p2) == pytest.approx(expected, abs=1e-12)


@pytest.mark.parametrize("a,b,c,d,expected", [
    ((0, 0), (2, 2), (0, 2), (2, 0), 0.0),                      # crossing
    ((0, 0), (1, 0), (3, 0), (5, 0), 2.0),                      # collinear, disjoint
    ((0, 0), (2, 0), (0, 1), (2, 1), 1.0),                      # parallel
    ((1, 3), (1, 3), (0, 0), (2, 0), 3.0),                      # first is a point
    ((0, 0), (2, 0), (5, 4), (5, 4), 5.0),                      # second is a point
    ((0, 0), (1, 0), (2, 1), (3, 5), math.sqrt(2)),             # nearest ends
    ((0, 0), (4, 0), (2, 1), (2, 3), 1.0),                      # end of one over the other's interior
])
def test_segment_segment_distance(a, b, c, d, expected):
    assert L.get_segment_segment_distance(a, b, c, d) == pytest.approx(expected, abs=1e-12)


def test_segment_segment_distance_nan_candidates_do_not_win():
    # A NaN endpoint poisons some candidates; the finite ones still decide.
    assert L.get_segment_segment_distance((0, 0), (1, 0), (0, 2), (float("nan"), 2)) == 2.0


@pytest.mark.parametrize("point,expected", [
    ((1, 0), True), ((0, 0), True), ((2, 0), True),             # end points count
    ((3, 0), False), ((-1e-3, 0), False), ((1, 1e-6), False),
    ((1, 1e-10), True),                                          # within the collinearity tolerance
])
def test_is_point_on_line_segment(point, expected):
    assert L.is_point_on_line_segment(point, (0, 0), (2, 0)) is expected


def test_is_point_on_zero_length_segment_holds_only_its_point():
    assert L.is_point_on_line_segment((1, 1), (1, 1), (1, 1)) is True
    assert L.is_point_on_line_segment((5, 7), (1, 1), (1, 1)) is False


RECT = (0, 0, 10, 5)


@pytest.mark.parametrize("p1,p2,expected", [
    ((1, 1), (2, 2), True),                                     # wholly inside
    ((-5, 2), (0, 2), True),                                    # touching the left edge
    ((-1, 6), (1, 4), True),                                    # crossing near a corner
    ((-1, -1), (0, 0), True),                                   # touching a corner
    ((-5, 2), (15, 3), True),                                   # both ends outside, crossing
    ((11, 0), (20, 0), False),                                  # along the bottom edge's line, beyond the box
    ((-5, 6), (15, 6), False),
])
def test_segment_intersect_rect(p1, p2, expected):
    assert L.does_line_segment_intersect_rect(p1, p2, RECT) is expected


@pytest.mark.parametrize("p1,p2,center,radius,expected", [
    ((-5, 1), (5, 1), (0, 0), 1.0, True),                       # tangent counts
    ((-5, 1.01), (5, 1.01), (0, 0), 1.0, False),
    ((3, 0), (3, 0), (0, 0), 3.0, True),                        # point segment on the circle
    ((2, 0), (9, 0), (0, 0), 1.0, False),
])
def test_segment_intersect_circle(p1, p2, center, radius, expected):
    assert L.does_line_segment_intersect_circle(p1, p2, center, radius) is expected


@pytest.mark.parametrize("p1,p2,rings,expected", [
    ((5, 5), (6, 6), [SQUARE], [0.0, 1.0]),                     # misses
    ((-1, 0.5), (2, 0.5), [SQUARE], [0.0, 1 / 3, 2 / 3, 1.0]),  # through two opposite sides
    ((2, 0.5), (-1, 0.5), [SQUARE], [0.0, 1 / 3, 2 / 3, 1.0]),
    ((0.5, -1), (0.5, 3), [SQUARE], [0.0, 0.25, 0.5, 1.0]),     # dominant axis y
    ((0, 0.5), (1, 0.5), [SQUARE], [0.0, 1.0]),                 # crossings at its own ends merge with 0 and 1
    ((-1, 0.5), (3, 0.5), [SQUARE, [(1.5, 0), (2.5, 0), (2.5, 1), (1.5, 1)]],
     [0.0, 0.25, 0.5, 0.625, 0.875, 1.0]),                      # several rings
    ((-1, 0.5), (2, 0.5), [[(0, 0)], []], [0.0, 1.0]),          # one-point and empty rings
    ((0, 0), (0, 0), [SQUARE], [0.0, 1.0]),                     # zero-length segment
])
def test_segment_polygon_intersections(p1, p2, rings, expected):
    assert L.get_line_segment_polygon_intersections(p1, p2, rings) == pytest.approx(expected, abs=1e-15)


def test_segment_polygon_intersections_through_vertex_keeps_close_values_only_when_unequal():
    got = L.get_line_segment_polygon_intersections((-1, -1), (2, 2), [SQUARE])
    assert got[0] == 0.0 and got[-1] == 1.0 and got == sorted(got)
    assert all(b > a for a, b in zip(got, got[1:]))             # exact duplicates are merged
    assert {round(v, 12) for v in got} == {0.0, round(1 / 3, 12), round(2 / 3, 12), 1.0}


@pytest.mark.parametrize("a,b,expected", [
    ((-1, 0.5), (0.5, 0.5), True),
    ((0.2, 0.2), (0.8, 0.8), False),                            # wholly inside
    ((0, 0.5), (-3, 0.5), False),                               # touches only at its own end
    ((-1, 0.5), (0, 0.5), False),
    ((-1, 2), (2, 2), False),
])
def test_does_line_cross_polygon(a, b, expected):
    assert L.does_line_cross_polygon(a, b, SQUARE) is expected


@pytest.mark.parametrize("fn,p0,p1,p2,expected", [
    (L.get_angle_at_vertex, (-1, 0), (0, 0), (1, 0), math.pi),
    (L.get_angle_at_vertex, (1, 0), (0, 0), (0, 2), math.pi / 2),
    (L.get_angle_at_vertex, (1, 0), (0, 0), (2, 0), 0.0),
    (L.get_angle_at_vertex, (0, 0), (0, 0), (1, 0), math.pi),   # zero-length leg
    (L.get_interior_angle, (1, 0), (0, 0), (0, 2), math.pi / 2),
    (L.get_interior_angle, (-1, 0), (0, 0), (1, 0), math.pi),
    (L.get_interior_angle, (0, 0), (0, 0), (1, 0), 0.0),        # zero-length leg
])
def test_angles(fn, p0, p1, p2, expected):
    assert fn(p0, p1, p2) == pytest.approx(expected, abs=1e-15)


def test_segment_length():
    assert L.get_line_segment_length((1, 1), (4, 5)) == 5.0


@pytest.mark.parametrize("n,expected", [
    (0, []),
    (1, [(4.0, 8.0, 2.5)]),
    (4, [(1.0, 2.0, 2.5), (2.0, 4.0, 2.5), (3.0, 6.0, 2.5), (4.0, 8.0, 2.5)]),
])
def test_interpolated_segment_3d(n, expected):
    assert L.interpolated_segment_3d(0, 0, 4, 8, 2.5, n) == expected


@pytest.mark.parametrize("n,exc,msg", [
    (-1, OverflowError, "can't convert negative int to unsigned"),
    (16777217, ValueError, "n must not exceed 16777216, got 16777217"),
    (2 ** 70, OverflowError, None),
    (1.5, TypeError, None),
])
def test_interpolated_segment_3d_bounds_n(n, exc, msg):
    with pytest.raises(exc) as e:
        L.interpolated_segment_3d(0, 0, 1, 1, 0, n)
    assert type(e.value) is exc
    if msg is not None:
        assert str(e.value) == msg


@pytest.mark.parametrize("pt,bbox,expected", [
    ((3, 4), (0, 0, 10, 10), ((0.0, 4.0), (10.0, 4.0))),       # square: horizontal
    ((3, 4), (0, 0, 2, 10), ((3.0, 0.0), (3.0, 10.0))),
    ((30, 40), (0, 0, 20, 10), ((0.0, 40.0), (20.0, 40.0))),    # point outside is not tested
])
def test_longest_line_through_point(pt, bbox, expected):
    assert L.longest_line_through_point(pt, bbox) == expected


Pt = namedtuple("Pt", "x y")


def test_tuple_subclass_is_a_point():
    assert L.get_line_segment_length(Pt(0, 0), Pt(3, 4)) == 5.0


@pytest.mark.parametrize("call,exc,msg", [
    (lambda: L.get_line_segment_length(0, (1, 1)), TypeError,
     "argument 'p1': 'int' object is not iterable"),
    (lambda: L.get_line_segment_length((0, 0), (1,)), ValueError,
     "expected a sequence of 2 or 3 floats"),
    (lambda: L.does_line_segment_intersect_rect((0, 0), (1, 1), (0, 0, 1)), ValueError,
     "expected tuple of length 4, but got tuple of length 3"),
    (lambda: L.does_line_segment_intersect_rect((0, 0), (1, 1), [0, 0, 1, 1]), TypeError,
     "argument 'rect': 'list' object is not an instance of 'tuple'"),
    (lambda: L.longest_line_through_point((0, 0), [0, 0, 1, 1]), TypeError,
     "argument 'bbox': 'list' object is not an instance of 'tuple'"),
    # the first wrong argument is the one reported
    (lambda: L.does_line_segment_intersect_rect(0, (1,), "x"), TypeError,
     "argument 'p1': 'int' object is not iterable"),
    (lambda: L.does_line_cross_polygon((0, 0), (1, 1), [(0, 0), 1, (1, 1)]), TypeError,
     "argument 'polygon': 'int' object is not iterable"),
    (lambda: L.does_line_cross_polygon((0, 0), (1, 1), "abc"), TypeError,
     "argument 'polygon': expected a sequence, not str"),
    (lambda: L.get_line_segment_polygon_intersections((0, 0), (1, 1), [[(0,)]]), ValueError,
     "expected a sequence of 2 or 3 floats"),
    (lambda: L.get_line_segment_polygon_intersections((0, 0), (1, 1), SQUARE), TypeError,
     "argument 'polygon': 'int' object is not iterable"),   # a ring where rings belong
    (lambda: L.get_line_closest_point((0, 0), (1, 1), "x", 0), TypeError,
     "argument 'x': must be real number, not str"),
    (lambda: L.get_angle_at_vertex((0, 0), (1, 1)), TypeError,
     "get_angle_at_vertex() missing required argument 'p2' (pos 3)"),
])
def test_wrong_argument_forms(call, exc, msg):
    with pytest.raises(exc) as e:
        call()
    assert type(e.value) is exc
    assert str(e.value) == msg


def test_keywords():
    assert L.get_line_segment_intersection(p4=(2, 0), p3=(0, 2), p2=(2, 2), p1=(0, 0)) == (1.0, 1.0)
    assert L.interpolated_segment_3d(from_x=0, from_y=0, to_x=2, to_y=0, z=1, n=2) == [(1.0, 0.0, 1.0),
                                                                                      (2.0, 0.0, 1.0)]
