"""kelvane.geo.shape.polygon3d: planar 3D polygons, 3D polylines and walks."""
import math
import subprocess
import sys
import textwrap

import numpy as np
import pytest

from kelvane.geo.shape import polygon3d as P
from conftest import raises_exact, sanitized

SQ = [(0.0, 0.0, 0.0), (10.0, 0.0, 0.0), (10.0, 10.0, 0.0), (0.0, 10.0, 0.0)]


def at_z(poly, z):
    return [(x, y, z) for x, y, _ in poly]


def approx_points(points, abs=1e-9):
    return [pytest.approx(p, abs=abs) for p in points]


# ---- module frame ------------------------------------------------------------------------------------

TABLE = ["deduplicate_polyline_3d", "fillet_polyline_3d", "get_polygons_closest_point_3d", "get_polygons_union_3d",
         "walk_along_polygon_3d", "walk_along_polyline_3d", "get_polygons_intersection_3d",
         "get_polygons_difference_3d", "get_polygons_group_intersection_3d", "get_polygons_group_difference_3d",
         "offset_polygon_3d", "offset_polyline_3d", "get_polygon_perimeter_3d", "get_polygon_area_3d",
         "get_polygon_signed_area_3d", "get_polygon_bounds_3d", "get_polygon_group_bounds_3d",
         "get_polygon_centroid_3d", "get_polygon_edges_3d", "get_polygon_convex_hull_3d",
         "get_polyline_end_tangent_3d", "translate_polygon_3d", "translate_polygons_3d", "scale_polygon_3d",
         "flip_polygon_3d", "flip_polygons_3d", "rotate_polygon_3d", "rotate_polygons_3d", "resample_polyline_3d"]


def test_module_frame():
    assert P.__doc__ is None
    assert P.__name__ == "polygon3d"
    assert sys.modules["kelvane.geo.shape.polygon3d"] is P
    assert P.__all__ == TABLE
    import kelvane.geo.shape as S
    assert S.polygon3d is P


@pytest.mark.parametrize("name,signature", [
    ("offset_polyline_3d", "(polyline, distance, closed=False)"),
    ("translate_polygon_3d", "(polygon, dx, dy, dz=0.0)"),
    ("scale_polygon_3d", "(polygon, scale, scale_y=None, scale_z=None)"),
    ("flip_polygons_3d", "(polygons, flip_h=False, flip_v=False, flip_z=False)"),
    ("resample_polyline_3d", "(points, max_segment_length, is_closed)"),
    ("walk_along_polygon_3d", "(polygon, start, forward, distance)"),
    ("get_polygons_closest_point_3d", "(polygons, x, y, z)"),
])
def test_signatures_are_the_whole_docstring(name, signature):
    f = getattr(P, name)
    assert f.__text_signature__ == signature


def test_every_parameter_by_keyword():
    assert P.offset_polyline_3d(polyline=SQ, distance=1.0, closed=True)[0] == pytest.approx((1.0, 1.0, 0.0))
    assert P.resample_polyline_3d(points=[(0, 0, 0), (2, 0, 0)], max_segment_length=1.0, is_closed=False) == [
        (0.0, 0.0, 0.0), (1.0, 0.0, 0.0), (2.0, 0.0, 0.0)]


# ---- area operations -----------------------------------------------------------------------------------

def test_union_result_height_comes_from_an_empty_first_polygon():
    out = P.get_polygons_union_3d([[], at_z(SQ, 5.0)])
    assert len(out) == 1 and {z for *_, z in out[0]} == {0.0}
    assert P.get_polygon_area_3d(out[0]) == pytest.approx(100.0)


def test_difference_takes_the_subject_first_vertex_z():
    subject = [(0.0, 0.0, 2.0), (10.0, 0.0, 7.0), (10.0, 10.0, 9.0), (0.0, 10.0, 9.0)]
    clip = [(5.0, -1.0, 100.0), (11.0, -1.0, 100.0), (11.0, 11.0, 100.0), (5.0, 11.0, 100.0)]
    out = P.get_polygons_difference_3d(subject, clip)
    assert len(out) == 1 and {z for *_, z in out[0]} == {2.0}
    assert P.get_polygon_area_3d(out[0]) == pytest.approx(50.0)
    inter = P.get_polygons_intersection_3d(clip, subject)
    assert {z for *_, z in inter[0]} == {100.0}


@pytest.mark.parametrize("poly", [at_z(SQ, 3.0), at_z(SQ, 3.0)[::-1]], ids=["ccw", "cw"])
def test_single_square_union_is_counter_clockwise(poly):
    # A single polygon is copied without clipping, reversed when clockwise.
    assert P.get_polygons_union_3d([poly]) == [at_z(SQ, 3.0)]


@pytest.mark.parametrize("call,expected", [
    (lambda: P.get_polygons_union_3d([]), []),
    (lambda: P.get_polygons_group_difference_3d([], [at_z(SQ, 1.0)]), []),
    (lambda: P.get_polygons_group_intersection_3d([at_z(SQ, 1.0)], []), []),
    (lambda: P.get_polygons_group_intersection_3d([], [at_z(SQ, 1.0)]), []),
    (lambda: P.get_polygons_difference_3d([], at_z(SQ, 1.0)), []),
    (lambda: P.offset_polygon_3d([(0.0, 0.0, 1.0), (1.0, 0.0, 1.0)], 1.0), []),
])
def test_empty_results(call, expected):
    assert call() == expected


def test_group_operations():
    a = at_z(SQ, 4.0)
    b = [(x + 5.0, y, 9.0) for x, y, _ in SQ]
    (inter,) = P.get_polygons_group_intersection_3d([a], [b])
    assert P.get_polygon_area_3d(inter) == pytest.approx(50.0) and {p[2] for p in inter} == {4.0}
    (diff,) = P.get_polygons_group_difference_3d([a], [b])
    assert P.get_polygon_area_3d(diff) == pytest.approx(50.0)
    # An empty clip list still reaches the 2D operation: the subject comes back merged.
    (merged,) = P.get_polygons_group_difference_3d([a, b], [])
    assert P.get_polygon_area_3d(merged) == pytest.approx(150.0) and {p[2] for p in merged} == {4.0}


def test_offset_polygon():
    sq = at_z(SQ, 2.5)
    tilted = [(0.0, 0.0, 2.5), (10.0, 0.0, 7.0), (10.0, 10.0, 8.0), (0.0, 10.0, 9.0)]
    assert P.offset_polygon_3d(tilted, 0.0) == [sq]
    (grown,) = P.offset_polygon_3d(sq, 1.0)
    assert P.get_polygon_area_3d(grown) == pytest.approx(144.0)  # miter corners
    assert {p[2] for p in grown} == {2.5}


def test_convex_hull():
    two = [(0.0, 0.0, 1.0), (5.0, 5.0, 2.0)]
    assert P.get_polygon_convex_hull_3d(two) == two
    tilted = [(0.0, 0.0, 1.0), (10.0, 0.0, 5.0), (2.0, 1.0, 3.0), (0.0, 10.0, 9.0)]
    hull = P.get_polygon_convex_hull_3d(tilted)
    assert sorted(hull) == sorted([(0.0, 0.0, 1.0), (10.0, 0.0, 1.0), (0.0, 10.0, 1.0)])


# ---- measures and queries --------------------------------------------------------------------------------

@pytest.mark.parametrize("poly,expected", [
    ([(0, 0, 1), (1, 1, 2), (2, 2, 6)], (1.0, 1.0, 3.0)),       # collinear: the mean, z included
    ([], (0.0, 0.0, 0.0)),
    ([(4, 5, 6)], (4.0, 5.0, 6.0)),
    ([(0, 0, 0), (2, 0, 2), (2, 2, 4), (0, 2, 2)], (1.0, 1.0, 2.0)),
    ([(0, 0, 0), (3, 0, 0), (0, 3, 3)], (1.0, 1.0, 1.0)),
])
def test_centroid(poly, expected):
    assert P.get_polygon_centroid_3d(poly) == pytest.approx(expected)


@pytest.mark.parametrize("poly,expected", [
    ([(1, 2, 3), (4, 5, 6)], (1.0, 2.0, 4.0, 5.0, 3.0, 6.0)),
    ([], (0.0,) * 6),
    ([(1, 2, 3, 4)], (1.0, 2.0, 1.0, 2.0, 3.0, 3.0)),           # only three numbers of a point are read
    ([(-1, 7), (3, -2)], (-1.0, -2.0, 3.0, 7.0, 0.0, 0.0)),
])
def test_bounds(poly, expected):
    assert P.get_polygon_bounds_3d(poly) == expected


def test_group_bounds():
    assert P.get_polygon_group_bounds_3d([[], [(1.0, 2.0, 3.0)], [(4.0, -5.0, -6.0), (0.0, 0.0, 9.0)]]) == (
        0.0, -5.0, 4.0, 2.0, -6.0, 9.0)
    assert P.get_polygon_group_bounds_3d([[], []]) == (0.0,) * 6


@pytest.mark.parametrize("poly,expected", [
    ([(0, 0, 0), (3, 4, 0)], 10.0),
    ([(1, 1, 1)], 0.0),
    ([], 0.0),
    ([(0, 0, 0), (1, 0, 0), (1, 0, 1), (0, 0, 1)], 4.0),        # a vertical square: z counts
])
def test_perimeter(poly, expected):
    assert P.get_polygon_perimeter_3d(poly) == pytest.approx(expected)


@pytest.mark.parametrize("poly,signed,absolute", [
    ([(0, 0, 0), (0, 1, 0), (1, 1, 0), (1, 0, 0)], -1.0, 1.0),
    ([(0, 0, 0), (1, 1, 5)], 0.0, 0.0),
    ([(0, 0), (1, 0), (1, 1), (0, 1)], 1.0, 1.0),
])
def test_areas(poly, signed, absolute):
    assert P.get_polygon_signed_area_3d(poly) == signed
    assert P.get_polygon_area_3d(poly) == absolute


def test_edges():
    a, b = (0.0, 0.0, 0.0), (1.0, 2.0, 3.0)
    assert P.get_polygon_edges_3d([a, b]) == [(a, b), (b, a)]
    assert P.get_polygon_edges_3d([a]) == []
    edges = P.get_polygon_edges_3d(SQ)
    assert edges[-1] == (SQ[3], SQ[0]) and len(edges) == 4


@pytest.mark.parametrize("polygons", [[], [[(1.0, 1.0, 1.0)], []]])
def test_closest_point_none(polygons):
    assert P.get_polygons_closest_point_3d(polygons, 0, 0, 0) is None


def test_closest_point():
    # The squared distance, not the distance.
    assert P.get_polygons_closest_point_3d([SQ], 0, 0, 5) == (0, 0.0, (0.0, 0.0, 0.0), 25.0)
    # Equally close to both polygons: the first wins; a point mid-edge reports t.
    left = [(-2.0, -1.0, 0.0), (-1.0, -1.0, 0.0), (-1.0, 1.0, 0.0), (-2.0, 1.0, 0.0)]
    right = [(1.0, -1.0, 0.0), (2.0, -1.0, 0.0), (2.0, 1.0, 0.0), (1.0, 1.0, 0.0)]
    idx, t, point, d2 = P.get_polygons_closest_point_3d([[], left, right], 0, 0, 0)
    assert (idx, point, d2) == (1, (-1.0, 0.0, 0.0), 1.0) and t == pytest.approx(0.5)
    idx, *_ = P.get_polygons_closest_point_3d([[], right, left], 0, 0, 0)
    assert idx == 1


# ---- edits -------------------------------------------------------------------------------------------------

def test_edits():
    (x, y, z), = P.rotate_polygon_3d([(1, 0, 7)], 90)
    assert (x, y, z) == (pytest.approx(0.0, abs=1e-15), pytest.approx(1.0), 7.0)
    assert P.flip_polygon_3d([(1, 2, 3)], flip_z=True) == [(1.0, 2.0, -3.0)]
    assert P.flip_polygon_3d([(1, 2, 3)], True, True) == [(-1.0, -2.0, 3.0)]
    assert P.flip_polygons_3d([[(1.0, 2.0, 3.0)], []], flip_h=True) == [[(-1.0, 2.0, 3.0)], []]
    assert P.translate_polygon_3d([(1, 2, 3)], 1, 1) == [(2.0, 3.0, 3.0)]
    assert P.translate_polygons_3d([[(1.0, 2.0, 3.0)]], 1, 1, 1) == [[(2.0, 3.0, 4.0)]]
    assert P.scale_polygon_3d([(1, 2, 3)], 2) == [(2.0, 4.0, 6.0)]
    assert P.scale_polygon_3d([(1, 2, 3)], 2, None, 1) == [(2.0, 4.0, 3.0)]
    assert P.scale_polygon_3d([(1, 2, 3)], 2, scale_z=0) == [(2.0, 4.0, 0.0)]
    (r,) = P.rotate_polygons_3d([[(0.0, 2.0, 1.0)]], -90)
    assert r == approx_points([(2.0, 0.0, 1.0)])
    assert P.rotate_polygon_3d([], 30) == [] and P.translate_polygon_3d([], 1, 1) == []


# ---- fillets ------------------------------------------------------------------------------------------------

def test_fillet_of_a_right_angle():
    out = P.fillet_polyline_3d([(0, 0, 0), (10, 0, 0), (10, 10, 0)], 1.0)
    assert len(out) == 10
    assert out[0] == (0.0, 0.0, 0.0) and out[-1] == (10.0, 10.0, 0.0)
    assert out[1] == pytest.approx((9.0, 0.0, 0.0)) and out[8] == pytest.approx((10.0, 1.0, 0.0))
    for x, y, z in out[2:8]:
        assert math.dist((x, y, z), (9.0, 1.0, 0.0)) == pytest.approx(1.0)


def test_fillet_in_the_xz_plane():
    out = P.fillet_polyline_3d([(0, 0, 0), (10, 0, 0), (10, 0, 10)], 1.0)
    assert len(out) == 10
    assert out[1] == pytest.approx((9.0, 0.0, 0.0)) and out[8] == pytest.approx((10.0, 0.0, 1.0))
    for p in out[2:8]:
        assert p[1] == 0.0 and math.dist(p, (9.0, 0.0, 1.0)) == pytest.approx(1.0)


@pytest.mark.parametrize("poly,radius", [
    ([(0, 0, 0), (10, 0, 0), (10, 10, 0)], 20.0),    # tangent distance beyond both legs: sharp
    ([(0, 0, 0), (1, 0, 0), (1, 1, 0)], 1.5),         # one interior vertex: legs compared whole
    ([(0, 0, 0), (5, 0, 0), (10, 0, 0)], 1.0),        # straight
    ([(0, 0, 0), (10, 0, 0), (0, 0, 0)], 1.0),        # full reversal
    ([(0, 0, 0), (10, 0, 0), (10, 10, 0)], 0.0),
    ([(0, 0, 0), (10, 0, 0), (10, 10, 0)], -1.0),
    ([(0, 0, 0), (10, 0, 0), (10, 10, 0)], float("nan")),
    ([(0, 0, 0), (10, 0, 0)], 1.0),
    ([], 1.0),
])
def test_fillet_leaves_the_path(poly, radius):
    assert P.fillet_polyline_3d(poly, radius) == [tuple(map(float, p)) for p in poly]


def test_fillets_sharing_a_short_leg_meet_at_its_midpoint():
    out = P.fillet_polyline_3d([(0, 0, 0), (10, 0, 0), (10, 2, 0), (0, 2, 0)], 1.5)
    assert len(out) == 17
    assert out[0] == (0.0, 0.0, 0.0) and out[-1] == (0.0, 2.0, 0.0)
    assert out[1] == pytest.approx((9.0, 0.0, 0.0))
    assert out[8] == pytest.approx((10.0, 1.0, 0.0))
    assert out[15] == pytest.approx((9.0, 2.0, 0.0))
    for p in out[2:8] + out[9:15]:
        assert math.dist(p, (9.0, 1.0, 0.0)) == pytest.approx(1.0)
    # The path never runs back down the shared leg.
    ys = [y for _, y, _ in out[1:-1]]
    assert ys == sorted(ys)


def test_clamped_corner_with_a_short_unshared_leg_stays_sharp():
    # Corner 2 is clamped to t = 1 by the shared 2 mm leg, but its last leg (0.5 mm) is shorter.
    out = P.fillet_polyline_3d([(0, 0, 0), (10, 0, 0), (10, 2, 0), (9.5, 2, 0)], 1.5)
    assert out[-2:] == [(10.0, 2.0, 0.0), (9.5, 2.0, 0.0)]
    assert len(out) == 1 + 8 + 1 + 1


# ---- offsets ------------------------------------------------------------------------------------------------

@pytest.mark.parametrize("poly,closed,expected", [
    (SQ, True, [(1, 1, 0), (9, 1, 0), (9, 9, 0), (1, 9, 0)]),
    (SQ, False, [(0, 1, 0), (9, 1, 0), (9, 9, 0), (0, 9, 0)]),
    ([(0, 0, 0), (20, 0, 0), (20, 10, 0), (10, 10, 0), (10, 20, 0), (0, 20, 0)], True,
     [(1, 1, 0), (19, 1, 0), (19, 9, 0), (11, 11, 0), (9, 19, 0), (1, 19, 0)]),   # the reflex vertex moves out
    ([(0, 0, 0), (5, 0, 0), (10, 0, 0)], False, [(0, 1, 0), (5, 1, 0), (10, 1, 0)]),
    ([(0, 0, 0), (0, 0, 10), (0, 0, 20)], False, [(0, -1, 0), (0, -1, 10), (0, -1, 20)]),
    ([(0, 0, 0), (10, 0, 5)], True, [(0, -1, 0), (10, 1, 5)]),
    ([(0, 0, 0), (10, 0, 0), (10, 0, 0), (20, 0, 0)], False, [(0, 1, 0), (10, 1, 0), (10, 1, 0), (20, 1, 0)]),
    # Coincident end points follow the nearest segment that is not degenerate (and the bend past it).
    ([(0, 0, 0), (0, 0, 0), (10, 0, 0), (10, 10, 0)], False, [(0, 1, 0), (0, 1, 0), (9, 1, 0), (9, 10, 0)]),
    ([(0, 0, 0), (10, 0, 0), (10, 0, 0)], False, [(0, 1, 0), (10, 1, 0), (10, 1, 0)]),
    ([(1, 1, 1), (1, 1, 1)], False, [(1, 1, 1), (1, 1, 1)]),
    ([(3, 4, 5)], False, [(3, 4, 5)]),
    ([], True, []),
])
def test_offset_polyline(poly, closed, expected):
    assert P.offset_polyline_3d(poly, 1.0, closed) == approx_points(expected)


def test_offset_polyline_peak():
    out = P.offset_polyline_3d([(0, 0, 0), (10, 0, 0), (20, 10, 0), (30, 0, 0), (40, 0, 0)], 1.0)
    assert [p[1] > 0 for p in out] == [True, True, True, True, True]
    assert out[2][1] == pytest.approx(10.0 - math.sqrt(2.0))     # about 8.586: inside of the right turn


def test_offset_polyline_zero_and_nan():
    assert P.offset_polyline_3d(SQ, 0.0, True) == SQ
    assert all(math.isnan(p[1]) for p in P.offset_polyline_3d(SQ, float("nan"), True))


# ---- resampling, deduplication, end tangent -----------------------------------------------------------------

@pytest.mark.parametrize("points,maximum,closed,expected", [
    ([(0, 0, 0), (10, 0, 10)], 4.0, False, [(0, 0, 0), (2.5, 0, 0), (5, 0, 0), (7.5, 0, 0), (10, 0, 10)]),
    ([(0, 0, 0), (4, 0, 0)], 4.0, False, [(0, 0, 0), (4, 0, 0)]),            # exactly the maximum: not split
    ([(0, 0, 1), (10, 0, 2), (0, 10, 3)], 6.0, True,
     [(0, 0, 1), (5, 0, 1), (10, 0, 2), (20 / 3, 10 / 3, 2), (10 / 3, 20 / 3, 2), (0, 10, 3), (0, 5, 3)]),
    ([(1, 2, 3)], 0.5, True, [(1, 2, 3)]),
    ([(1, 2, 3)], 0.5, False, [(1, 2, 3)]),
    ([], 1.0, True, []),
    ([(0, 0, 0), (10, 0, 0)], math.inf, True, [(0, 0, 0), (10, 0, 0)]),
])
def test_resample(points, maximum, closed, expected):
    assert P.resample_polyline_3d(points, maximum, closed) == approx_points(expected, abs=1e-12)


@pytest.mark.parametrize("maximum", [0.0, -1.0, float("nan")])
def test_resample_refuses_a_maximum_that_is_not_positive(maximum):
    with pytest.raises(ValueError):
        P.resample_polyline_3d([(0, 0, 0), (10, 0, 0)], maximum, False)


RESAMPLE_CHILD = textwrap.dedent(r'''
    import resource, sys
    from kelvane.geo.shape import polygon3d as P
    with open("/proc/self/statm") as f:
        mapped = int(f.read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (mapped + 512 * 2**20, resource.RLIM_INFINITY))
    try:
        P.resample_polyline_3d([(0, 0, 0), (1, 0, 0), (2, 0, 0)], float(sys.argv[1]), True)
    except MemoryError:
        print("MemoryError")
''')


@sanitized
@pytest.mark.parametrize("maximum", ["1e-300", "1e-9"])
def test_resample_that_cannot_fit_raises_memory_error(maximum):
    r = subprocess.run([sys.executable, "-c", RESAMPLE_CHILD, maximum], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr[-2000:]
    assert r.stdout.strip() == "MemoryError"


def test_deduplicate():
    assert P.deduplicate_polyline_3d([(0, 0, 0), (0, 0, 0.0000005), (0, 0, 0.0000012)]) == [
        (0.0, 0.0, 0.0), (0.0, 0.0, 0.0000012)]
    assert P.deduplicate_polyline_3d([(1, 1, 1), (2, 2, 2), (1, 1, 1)]) == [(1.0, 1.0, 1.0), (2.0, 2.0, 2.0),
                                                                          (1.0, 1.0, 1.0)]
    assert P.deduplicate_polyline_3d([]) == []


@pytest.mark.parametrize("poly,expected", [
    ([(0, 0, 0), (0, 0, 5)], (1.0, 0.0)),
    ([], (1.0, 0.0)),
    ([(7, 7, 7)], (1.0, 0.0)),
    ([(9, 9, 9), (0, 0, 0), (3, 4, 9)], (0.6, 0.8)),
])
def test_end_tangent(poly, expected):
    out = P.get_polyline_end_tangent_3d(poly)
    assert isinstance(out, tuple) and out == pytest.approx(expected)


# ---- walks --------------------------------------------------------------------------------------------------

@pytest.mark.parametrize("start,forward,distance,expected", [
    ((5.0, 0.0, 0.0), True, 10.0, (10, 5, 0)),
    ((5.0, 0.0, 0.0), False, 10.0, (0, 5, 0)),
    ((5.0, 0.0, 0.0), True, 45.0, (10, 0, 0)),
    ((5.0, 0.0, 0.0), True, 40.0, (5, 0, 0)),
    ((5.0, 0.0, 0.0), True, 0.0, (5, 0, 0)),
    ((10.0, 0.0, 0.0), True, 5.0, (10, 5, 0)),
    ((10.0, 0.0, 0.0), False, 5.0, (5, 0, 0)),
    ((0.0, 0.0, 0.0), False, 5.0, (0, 5, 0)),
    ((5.0, 0.0, 0.0), True, 37.0, (2, 0, 0)),     # ends on the start edge, behind the start
    ((5.0, 0.0, 0.0), False, 37.0, (8, 0, 0)),
    # A negative distance walks the other way and stays on the polygon.
    ((5.0, 0.0, 0.0), True, -10.0, (0, 5, 0)),
    ((5.0, 0.0, 0.0), False, -47.0, (10, 2, 0)),
    ((5.0, 0.0, 0.0), True, float("nan"), (5, 0, 0)),
])
def test_walk_along_polygon(start, forward, distance, expected):
    assert P.walk_along_polygon_3d(SQ, start, forward, distance) == pytest.approx(expected, abs=1e-12)


def test_walk_ends_on_a_vertex_within_the_tolerance():
    assert P.walk_along_polygon_3d(SQ, (5.0, 0.0, 0.0), True, 15.0 + 5e-13) == (10.0, 10.0, 0.0)
    assert P.walk_along_polygon_3d(SQ, (5.0, 0.0, 0.0), False, 15.0 + 5e-13) == (0.0, 10.0, 0.0)
    line = [(0.0, 0.0, 0.0), (10.0, 0.0, 0.0), (10.0, 10.0, 0.0), (20.0, 10.0, 0.0)]
    assert P.walk_along_polyline_3d(line, (5.0, 0.0, 0.0), True, 15.0 + 5e-13) == (10.0, 10.0, 0.0)
    assert P.walk_along_polyline_3d(line, (15.0, 10.0, 0.0), False, 15.0 + 5e-13) == (10.0, 0.0, 0.0)


def test_walk_in_3d_and_past_repeated_vertices():
    poly = [(0.0, 0.0, 0.0), (3.0, 0.0, 4.0), (3.0, 0.0, 4.0), (3.0, 5.0, 4.0)]
    assert P.walk_along_polygon_3d(poly, (0.0, 0.0, 0.0), True, 7.5) == pytest.approx((3.0, 2.5, 4.0))


@pytest.mark.parametrize("start,forward,distance,expected", [
    ((5.0, 0.0, 0.0), True, 100.0, (10, 10, 0)),
    ((5.0, 0.0, 0.0), False, 100.0, (0, 0, 0)),
    ((5.0, 0.0, 0.0), True, 5.0, (10, 0, 0)),
    ((5.0, 0.0, 0.0), True, 8.0, (10, 3, 0)),
    ((10.0, 5.0, 0.0), False, 8.0, (7, 0, 0)),
    ((5.0, 0.0, 0.0), True, -3.0, (2, 0, 0)),
    ((5.0, 0.0, 0.0), False, -100.0, (10, 10, 0)),
    ((5.0, 0.0, 0.0), True, math.inf, (10, 10, 0)),
    ((5.0, 0.0, 0.0), True, float("nan"), (5, 0, 0)),
])
def test_walk_along_polyline(start, forward, distance, expected):
    line = [(0.0, 0.0, 0.0), (10.0, 0.0, 0.0), (10.0, 10.0, 0.0)]
    assert P.walk_along_polyline_3d(line, start, forward, distance) == pytest.approx(expected, abs=1e-12)


@pytest.mark.parametrize("f,poly,start,message", [
    (P.walk_along_polygon_3d, [(0, 0, 0), (1, 0, 0)], (0.0, 0.0, 0.0), "polygon must have at least 3 vertices"),
    (P.walk_along_polygon_3d, SQ, (5.0, 1.0, 0.0), "start point must lie on the polygon"),
    (P.walk_along_polygon_3d, SQ, (5.0, 0.0, 1e-6), "start point must lie on the polygon"),
    (P.walk_along_polyline_3d, [(0, 0, 0)], (0.0, 0.0, 0.0), "polyline must have at least 2 vertices"),
    (P.walk_along_polyline_3d, SQ, (5.0, 5.0, 0.0), "start point must lie on the polyline"),
    (P.walk_along_polyline_3d, [(1, 1, 1), (1, 1, 1)], (1.0, 1.0, 1.0), "start point must lie on the polyline"),
])
def test_walk_failures(f, poly, start, message):
    with raises_exact(ValueError, message):
        f(poly, start, True, 1.0)


def test_walk_on_a_collapsed_polygon_stays_at_the_start():
    assert P.walk_along_polygon_3d([(1, 1, 1)] * 3, (1.0, 1.0, 1.0), True, 5.0) == (1.0, 1.0, 1.0)


# ---- argument forms -------------------------------------------------------------------------------------------

def test_lenient_point_lists():
    assert P.get_polygon_area_3d([(0, 0), (1, 0), (1, 1), (0, 1)]) == 1.0
    assert P.get_polygon_area_3d([[0, 0, 5], [1, 0, 5], [1, 1, 5]]) == 0.5
    assert P.get_polygon_bounds_3d(((0, 1, 2), [3, 4, 5])) == (0.0, 1.0, 3.0, 4.0, 2.0, 5.0)
    with raises_exact(ValueError, "expected a sequence of 2 or 3 floats"):
        P.get_polygon_bounds_3d([(1,)])
    with pytest.raises(TypeError, match="^argument 'polygon'"):
        P.get_polygon_area_3d("abc")
    with pytest.raises(TypeError, match="^argument 'polygon'"):
        P.get_polygon_area_3d([(0, 0, 0), 5])


@pytest.mark.parametrize("array", [
    np.array(SQ), np.array(SQ)[:, :2], np.hstack([np.array(SQ), np.ones((4, 2))]),
    np.asfortranarray(np.array(SQ)), np.array(SQ + SQ)[::2], np.array(SQ, dtype=np.float32),
    np.array(SQ).astype(">f8"), np.zeros((0, 3)),
], ids=["c", "two-columns", "five-columns", "fortran", "strided", "float32", "big-endian", "empty"])
def test_arrays_read_as_their_rows(array):
    rows = [tuple(map(float, r)) for r in array.tolist()]
    for f in (P.offset_polyline_3d, P.get_polygon_centroid_3d, P.get_polygon_bounds_3d):
        args = (1.0, True) if f is P.offset_polyline_3d else ()
        assert f(array, *args) == f(rows, *args)


def test_array_with_one_column_is_refused_like_its_rows():
    with raises_exact(ValueError, "expected a sequence of 2 or 3 floats"):
        P.get_polygon_perimeter_3d(np.zeros((3, 1)))


@pytest.mark.parametrize("call,error", [
    (lambda: P.offset_polygon_3d([(0, 0), (1, 0), (1, 1)], 1.0), ValueError),
    (lambda: P.offset_polygon_3d([[0, 0, 0], [1, 0, 0], [1, 1, 0]], 1.0), TypeError),
    (lambda: P.offset_polygon_3d([(0, 0, "z"), (1, 0, 0), (1, 1, 0)], 1.0), TypeError),
    (lambda: P.offset_polygon_3d(5, 1.0), TypeError),
    (lambda: P.get_polygons_union_3d([[(0, 0, 0), (1, 0)]]), ValueError),
    (lambda: P.get_polygons_union_3d([5]), TypeError),
    (lambda: P.get_polygon_group_bounds_3d([np.zeros((3, 3))]), TypeError),
])
def test_strict_polygons_raise_without_the_argument_name(call, error):
    with pytest.raises(error) as info:
        call()
    assert type(info.value) is error and not str(info.value).startswith("argument")


@pytest.mark.parametrize("call,error", [
    (lambda: P.get_polygons_difference_3d([(1, 2)], 5), ValueError),
    (lambda: P.get_polygons_intersection_3d(5, [(1, 2)]), TypeError),
    (lambda: P.get_polygons_group_difference_3d([[(1, 2)]], 5), ValueError),
    (lambda: P.get_polygons_group_intersection_3d(5, [[(1, 2)]]), TypeError),
])
def test_booleans_convert_their_polygons_in_order(call, error):
    with pytest.raises(error):
        call()


def test_strict_polygons_take_any_iterable():
    tri = [(0, 0, 1), (1, 0, 1), (1, 1, 1)]
    (out,) = P.get_polygons_union_3d(iter([tri]))
    assert P.get_polygon_area_3d(out) == 0.5 and out[0][2] == 1.0
    assert P.get_polygon_group_bounds_3d(((p for p in tri),)) == (0.0, 0.0, 1.0, 1.0, 1.0, 1.0)
    assert P.offset_polygon_3d(tuple(tri), 0.0) == [[tuple(map(float, p)) for p in tri]]


@pytest.mark.parametrize("call,name", [
    (lambda: P.offset_polygon_3d([[1]], "x"), "offset"),          # numbers before the strict polygon
    (lambda: P.get_polygons_closest_point_3d([[1]], 0, "y", 0), "y"),
    (lambda: P.flip_polygons_3d([[1]], flip_z=1), "flip_z"),
    (lambda: P.translate_polygons_3d([[1]], 1, 1, None), "dz"),
    (lambda: P.rotate_polygons_3d([[1]], None), "angle"),
    (lambda: P.translate_polygon_3d([(1, 2, 3)], 1, 1, None), "dz"),
    (lambda: P.walk_along_polygon_3d(SQ, 5.0, True, 1.0), "start"),
    (lambda: P.walk_along_polygon_3d(SQ, (5.0, "a"), True, 1.0), "start"),
    (lambda: P.walk_along_polyline_3d(SQ, (5.0, 0.0, 0.0), 1, 1.0), "forward"),
    (lambda: P.offset_polyline_3d(SQ, 1.0, None), "closed"),
    (lambda: P.scale_polygon_3d([(1, 2, 3)], None), "scale"),
    (lambda: P.fillet_polyline_3d("abc", "x"), "polyline"),          # lenient lists convert in order
    (lambda: P.resample_polyline_3d(5, None, None), "points"),
])
def test_conversion_errors_name_the_argument(call, name):
    with pytest.raises(TypeError, match=f"^argument '{name}'"):
        call()


def test_required_arguments():
    with pytest.raises(TypeError):
        P.resample_polyline_3d([(0, 0, 0), (10, 0, 0)], 4.0)
    with pytest.raises(TypeError):
        P.walk_along_polygon_3d(SQ, (5.0, 0.0, 0.0), True)


def test_results_are_fresh_python_values():
    out = P.get_polygons_closest_point_3d([SQ], 5, 5, 0)
    assert isinstance(out, tuple) and len(out) == 4 and isinstance(out[0], int)
    assert isinstance(out[2], tuple) and len(out[2]) == 3 and isinstance(out[3], float)
    a = P.translate_polygon_3d(SQ, 0, 0)
    assert a == SQ and a is not SQ and all(type(p) is tuple for p in a)


def test_resample_leaves_the_collector_as_it_found_it():
    import gc
    assert gc.isenabled()
    P.resample_polyline_3d([(0, 0, 0), (10, 0, 0)], 1.0, False)
    assert gc.isenabled()
    gc.disable()
    try:
        P.resample_polyline_3d([(0, 0, 0), (10, 0, 0)], 1.0, False)
        assert not gc.isenabled()
    finally:
        gc.enable()



# Reading a freed buffer can crash the interpreter, so these calls run in a child.
LATER_ARGUMENT_CHILD = textwrap.dedent(r'''
    import numpy as np
    from kelvane.geo.shape import polygon3d as P

    SQ = [(0.0, 0.0, 0.0), (10.0, 0.0, 0.0), (10.0, 10.0, 0.0), (0.0, 10.0, 0.0)]

    class Resizes:
        """A number whose conversion grows the array argument in place (freeing its old buffer) and
        doubles it."""
        def __init__(self, array, value):
            self.array, self.value = array, value

        def __float__(self):
            self.array.resize((8, 3), refcheck=False)
            self.array *= 2.0
            return self.value

    CASES = [
        (P.walk_along_polygon_3d, lambda num: ((5.0, 0.0, 0.0), True, num(15.0))),
        (P.walk_along_polyline_3d, lambda num: ((5.0, 0.0, 0.0), True, num(15.0))),
        (P.offset_polyline_3d, lambda num: (num(1.0), True)),
        (P.fillet_polyline_3d, lambda num: (num(1.0),)),
        (P.rotate_polygon_3d, lambda num: (num(90.0),)),
        (P.translate_polygon_3d, lambda num: (0, 0, num(1.0))),
        (P.scale_polygon_3d, lambda num: (1, None, num(2.0))),
        (P.resample_polyline_3d, lambda num: (num(3.0), True)),
    ]
    for f, rest in CASES:
        arr = np.array(SQ)
        got = f(arr, *rest(lambda v: Resizes(arr, v)))
        assert arr.shape == (8, 3) and arr[1, 0] == 20.0
        # The points as they are once every argument has been converted.
        print(f.__name__, got == f(arr.copy(), *rest(float)))
''')


def test_array_changed_by_a_later_argument_is_read_again():
    r = subprocess.run([sys.executable, "-c", LATER_ARGUMENT_CHILD], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr[-2000:]
    lines = r.stdout.split("\n")[:-1]
    assert len(lines) == 8 and all(line.endswith(" True") for line in lines), r.stdout
