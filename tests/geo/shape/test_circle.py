import math

import pytest

from kelvane.geo.shape import circle as C

BIG = [(-100, -100), (100, -100), (100, 100), (-100, 100)]


def assert_points(got, expected):
    assert type(got) is list and len(got) == len(expected), got
    for g, e in zip(got, expected):
        assert g == pytest.approx(e, abs=1e-12), (got, expected)


def test_module_frame():
    assert C.__doc__.startswith("Circle geometry queries.\n\nProvides circle-circle")
    assert C.__doc__.endswith("circle's circumference.\n")
    assert C.__all__ == [
        "get_circle_circle_intersections", "get_line_circle_intersections", "is_circle_inside_rect",
        "does_circle_intersect_rect", "line_segment_intersects_circle", "project_point_onto_circle",
        "find_tangent_circle_centers", "nearest_tangent_circle_on_polyline",
    ]


@pytest.mark.parametrize("c1,r1,c2,r2,expected", [
    ((0, 0), 1, (2, 0), 1, [(1.0, 0.0)]),                       # touching from outside: one point
    ((0, 0), 2, (1, 0), 1, [(2.0, 0.0)]),                       # touching from inside
    ((0, 0), 1, (0, 0), 1, []),                                 # concentric
    ((0, 0), 1, (5, 0), 1, []),                                 # apart
    ((0, 0), 5, (1, 0), 1, []),                                 # nested
    ((0, 0), 5, (8, 0), 5, [(4.0, -3.0), (4.0, 3.0)]),          # M + w first, w = (h/d)(v.y, -v.x)
])
def test_circle_circle(c1, r1, c2, r2, expected):
    assert_points(C.get_circle_circle_intersections(c1, r1, c2, r2), expected)


@pytest.mark.parametrize("p1,p2,expected", [
    ((-5, 0), (5, 0), [(-1.0, 0.0), (1.0, 0.0)]),               # entry first
    ((5, 0), (-5, 0), [(1.0, 0.0), (-1.0, 0.0)]),
    ((-5, 0), (0, 0), [(-1.0, 0.0)]),                           # ends inside: entry only
    ((-0.5, 0), (0.5, 0), []),                                  # wholly inside
    ((-5, 1), (5, 1), [(0.0, 1.0)]),                            # tangent
    ((-5, 2), (5, 2), []),
    ((3, 3), (3, 3), []),                                       # zero-length segment
])
def test_line_circle(p1, p2, expected):
    assert_points(C.get_line_circle_intersections(p1, p2, (0, 0), 1.0), expected)


RECT = (0, 0, 10, 10)


@pytest.mark.parametrize("center,radius,inside,crosses", [
    ((5, 5), 1, True, False),                                   # small circle in the middle
    ((1, 1), 1, True, False),                                   # touching two sides from inside
    ((5, 5), 100, False, False),                                # large circle around the rectangle
    ((0, 5), 2, False, True),                                   # crossing a side
    ((-1, 5), 1, False, True),                                  # touching from outside
    ((-5, 5), 1, False, False),                                 # apart
    ((5, 5), 6, False, True),                                   # crossing all four sides
])
def test_circle_rect(center, radius, inside, crosses):
    assert C.is_circle_inside_rect(center, radius, RECT) is inside
    assert C.does_circle_intersect_rect(center, radius, RECT) is crosses


@pytest.mark.parametrize("p1,p2,expected", [
    ((-5, 1), (5, 1), True), ((-5, 1.001), (5, 1.001), False), ((0.2, 0.2), (0.3, 0.3), True),
    ((1, 0), (1, 0), True), ((2, 0), (2, 0), False),
])
def test_line_segment_intersects_circle(p1, p2, expected):
    assert C.line_segment_intersects_circle(p1, p2, (0, 0), 1.0) is expected


@pytest.mark.parametrize("point,expected", [
    ((3, 4), (0.6 * 2, 0.8 * 2)),
    ((0, 0), None),
    ((5e-10, 0), None),
])
def test_project_point_onto_circle(point, expected):
    got = C.project_point_onto_circle(point, (0, 0), 2.0)
    assert got == (None if expected is None else pytest.approx(expected))


@pytest.mark.parametrize("pass_through,seg,radius,expected", [
    # a point one radius left of the middle of a long segment: two candidates, both on the left
    ((5, 1), ((0, 0), (10, 0)), 1.0, [((4.0, 1.0), (4.0, 0.0)), ((6.0, 1.0), (6.0, 0.0))]),
    ((5, 3), ((0, 0), (10, 0)), 1.0, []),                       # farther than 2 radius from the line
    ((5, 2), ((0, 0), (10, 0)), 1.0, [((5.0, 1.0), (5.0, 0.0)), ((5.0, 1.0), (5.0, 0.0))]),  # double root
    ((5, 0), ((0, 0), (10, 0)), 1.0, [((5.0, 1.0), (5.0, 0.0)), ((5.0, 1.0), (5.0, 0.0)),
                                      ((5.0, -1.0), (5.0, 0.0)), ((5.0, -1.0), (5.0, 0.0))]),
    ((0.5, 1), ((0, 0), (10, 0)), 1.0, [((1.5, 1.0), (1.5, 0.0))]),  # s = -0.5 is off the segment
    ((5, 1), ((0, 0), (10, 0)), 0.0, []),
    ((5, 1), ((0, 0), (10, 0)), -1.0, []),
    ((5, 1), ((2, 2), (2, 2)), 1.0, []),                        # degenerate segment
])
def test_find_tangent_circle_centers(pass_through, seg, radius, expected):
    got = C.find_tangent_circle_centers(pass_through, *seg, radius)
    assert len(got) == len(expected)
    for (c, t), (ec, et) in zip(got, expected):
        assert c == pytest.approx(ec, abs=1e-12) and t == pytest.approx(et, abs=1e-12)


LINE = [(0, 0), (10, 0), (20, 0)]


@pytest.mark.parametrize("kwargs,expected", [
    # nearest tangent point to the start
    (dict(point=(15, 1), polyline=LINE, radius=1.0, from_end=False, containment=BIG),
     ((14.0, 1.0), (14.0, 0.0), 1)),
    # from the end: nearest to the last point; the index still counts from the start
    (dict(point=(15, 1), polyline=LINE, radius=1.0, from_end=True, containment=BIG),
     ((16.0, 1.0), (16.0, 0.0), 1)),
    # the nearer centre lies outside the containment: the other one wins
    (dict(point=(15, 1), polyline=LINE, radius=1.0, from_end=False,
          containment=[(14.5, 0), (30, 0), (30, 5), (14.5, 5)]),
     ((16.0, 1.0), (16.0, 0.0), 1)),
    # a centre exactly on a containment edge is accepted
    (dict(point=(15, 1), polyline=LINE, radius=1.0, from_end=False,
          containment=[(14, 1), (30, 1), (30, 5), (14, 5)]),
     ((14.0, 1.0), (14.0, 0.0), 1)),
    (dict(point=(15, 1), polyline=LINE, radius=1.0, from_end=False, containment=[]), None),
    (dict(point=(15, 1), polyline=LINE, radius=1.0, from_end=False, containment=[(0, 0), (30, 0)]), None),
    (dict(point=(15, 1), polyline=[(0, 0)], radius=1.0, from_end=False, containment=BIG), None),
    (dict(point=(15, 1), polyline=LINE, radius=0.0, from_end=False, containment=BIG), None),
    (dict(point=(15, 50), polyline=LINE, radius=1.0, from_end=False, containment=BIG), None),
])
def test_nearest_tangent_circle_on_polyline(kwargs, expected):
    got = C.nearest_tangent_circle_on_polyline(**kwargs)
    if expected is None:
        assert got is None
    else:
        (c, t, i), (ec, et, ei) = got, expected
        assert c == pytest.approx(ec) and t == pytest.approx(et) and i == ei and type(i) is int


def test_nearest_tangent_circle_stops_after_far_segment():
    # Segment 0 gives the tangent point (7, 0), best = 49; its far end (10, 0) is farther than
    # sqrt(r^2 + best) from the anchor, so the scan ends there although segment 3 would offer a nearer one.
    pl = [(0, 0), (10, 0), (10, 5), (6.5, 5), (6.5, -5)]
    got = C.nearest_tangent_circle_on_polyline((8, 1), pl, 1.0, False, BIG)
    assert got == ((7.0, 1.0), (7.0, 0.0), 0)
    later = C.find_tangent_circle_centers((8, 1), pl[3], pl[4], 1.0)
    assert min(t[0] ** 2 + t[1] ** 2 for _, t in later) < 49


@pytest.mark.parametrize("call,exc,msg", [
    (lambda: C.get_circle_circle_intersections(0, 1, (1, 0), 1), TypeError,
     "argument 'c1': 'int' object is not iterable"),
    (lambda: C.is_circle_inside_rect((0, 0), 1, (0, 0, 1)), ValueError,
     "expected tuple of length 4, but got tuple of length 3"),
    (lambda: C.project_point_onto_circle((0,), (0, 0), 1), ValueError,
     "expected a sequence of 2 or 3 floats"),
    (lambda: C.nearest_tangent_circle_on_polyline((0, 0), LINE, 1.0, 1, BIG), TypeError,
     "argument 'from_end': 'int' object is not an instance of 'bool'"),
    (lambda: C.nearest_tangent_circle_on_polyline((0, 0), [0, 1], 1.0, False, BIG), TypeError,
     "argument 'polyline': 'int' object is not iterable"),
    (lambda: C.nearest_tangent_circle_on_polyline((0, 0), LINE, 1.0, False, "abc"), TypeError,
     "argument 'containment': expected a sequence, not str"),
    (lambda: C.find_tangent_circle_centers((0, 0), (1, 0), (2, 0)), TypeError,
     "find_tangent_circle_centers() missing required argument 'radius' (pos 4)"),
])
def test_wrong_argument_forms(call, exc, msg):
    with pytest.raises(exc) as e:
        call()
    assert type(e.value) is exc
    assert str(e.value) == msg
