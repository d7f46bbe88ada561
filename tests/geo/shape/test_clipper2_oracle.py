"""Offsets and booleans against Clipper2 itself (pyclipr) on the same grid: regions, orientation, joins,
end caps, the miter limit, the arc precision of round joins and ends, and the rings themselves.

Regions are compared within a band two grid units wide along the outlines, and ring lists exactly: the
same rings, vertex for vertex on the grid, each read from its lowest vertex, in any order (the engine
may run independent parts apart and join them in another order)."""
import math

import numpy as np
import pyclipr
import pytest

from kelvane.geo.shape import polygon as G
from tests.geo.shape.polygon_shapes import slit_square

SCALE = 1e7       # grid units per mm
GRID = 1e-7       # one grid unit in mm

JOIN = {G.JoinStyle.MITER: pyclipr.JoinType.Miter, G.JoinStyle.ROUND: pyclipr.JoinType.Round,
        G.JoinStyle.SQUARE: pyclipr.JoinType.Square}
END = {G.EndStyle.BUTT: pyclipr.EndType.Butt, G.EndStyle.SQUARE: pyclipr.EndType.Square,
       G.EndStyle.ROUND: pyclipr.EndType.Round}


def clipper2_offset(path, delta, join, end=None):
    """Clipper2's offset with the layer's settings: miter limit 2 scaled like lengths, arc tolerance 0."""
    o = pyclipr.ClipperOffset()
    o.scaleFactor = SCALE
    o.miterLimit = 2.0 * SCALE
    o.arcTolerance = 0.0
    o.addPath(np.asarray(path, dtype=float), JOIN[join], END[end] if end is not None else pyclipr.EndType.Polygon)
    return [p for p in o.execute(delta) if len(p) > 2]


def signed_area(p):
    p = np.asarray(p, dtype=float)
    x, y = p[:, 0], p[:, 1]
    return 0.5 * float(np.sum(x * np.roll(y, -1) - np.roll(x, -1) * y))


def perimeter(paths):
    return sum(float(np.sum(np.hypot(*(np.roll(np.asarray(p), -1, axis=0) - np.asarray(p)).T))) for p in paths)


def xor_area(a, b):
    c = pyclipr.Clipper()
    c.scaleFactor = SCALE
    if a:
        c.addPaths([np.asarray(p, dtype=float) for p in a], pyclipr.Subject)
    if b:
        c.addPaths([np.asarray(p, dtype=float) for p in b], pyclipr.Clip)
    return sum(abs(signed_area(p)) for p in c.execute(pyclipr.Xor, pyclipr.FillRule.NonZero))


def assert_same_region(ours, theirs, counts=False):
    assert len(ours) == len(theirs)
    assert sorted(signed_area(p) > 0 for p in ours) == sorted(signed_area(p) > 0 for p in theirs)
    band = 2 * GRID * (perimeter(ours) + perimeter(theirs)) + 1e-12
    assert xor_area(ours, theirs) <= band
    if counts:
        assert sorted(len(p) for p in ours) == sorted(len(p) for p in theirs)


def ring_list(paths):
    """The rings as grid vertex tuples, each turned to start at its lowest vertex, sorted."""
    rings = []
    for p in paths:
        q = [(round(x * SCALE), round(y * SCALE)) for x, y in np.asarray(p, dtype=float)]
        k = min(range(len(q)), key=lambda i: (q[i][1], q[i][0]))
        rings.append(tuple(q[k:] + q[:k]))
    return sorted(rings)


def assert_same_rings(ours, theirs):
    assert ring_list(ours) == ring_list(theirs)


def star(n, r_in, r_out):
    return [((r_out if i % 2 else r_in) * math.cos(math.pi * i / n), (r_out if i % 2 else r_in) * math.sin(math.pi * i / n))
            for i in range(2 * n)]


SQUARE = [(0.0, 0.0), (10.0, 0.0), (10.0, 10.0), (0.0, 10.0)]
H10 = 100 * math.tan(math.radians(5))
rng = np.random.default_rng(5)
POLYGONS = {
    "square": SQUARE,
    "clockwise square": SQUARE[::-1],
    "10 degree triangle": [(0, 0), (100, -H10), (100, H10)],
    "L shape": [(0, 0), (2, 0), (2, 1), (1, 1), (1, 2), (0, 2)],
    "clockwise star": star(7, 2, 5)[::-1],
    "slit at 37 degrees": slit_square(37),
    "slit returning halfway": slit_square(75, back=0.25),
    "jagged": [tuple(p) for p in rng.random((40, 2)) * 10],
}
JOINS = list(JOIN)


@pytest.mark.parametrize("delta", [0.3, 1.0, 2.5, -0.4, -1.0])
@pytest.mark.parametrize("join", JOINS, ids=str)
@pytest.mark.parametrize("name", list(POLYGONS))
def test_offset_polygon_matches_clipper2(name, join, delta):
    poly = POLYGONS[name]
    ours = G.offset_polygon(poly, delta, join)
    theirs = clipper2_offset(poly, delta, join)
    assert_same_region(ours, theirs, counts=join is G.JoinStyle.ROUND)
    assert_same_rings(ours, theirs)


@pytest.mark.parametrize("join", JOINS, ids=str)
def test_clockwise_input_keeps_its_orientation(join):
    ours = G.offset_polygon(SQUARE[::-1], 1.0, join)
    theirs = clipper2_offset(SQUARE[::-1], 1.0, join)
    assert len(ours) == 1 and signed_area(ours[0]) < 0
    assert signed_area(ours[0]) == pytest.approx(signed_area(theirs[0]), abs=1e-9)
    if join is G.JoinStyle.MITER:
        assert signed_area(ours[0]) == pytest.approx(-144.0)


POLYLINES = {
    "segment": [(0, 0), (10, 0)],
    "diagonal segment": [(0, 0), (7, 3)],
    "L path": [(0, 0), (10, 0), (10, 5), (3, 7)],
    "zig-zag": [(i * 0.7, (i % 2) * 1.3 + 0.05 * math.sin(i)) for i in range(12)],
    "closing on itself": [(0, 0), (6, 0), (6, 6), (0, 6), (0, 0)],
    "doubling back": [(0, 0), (8, 3), (4, 1.5)],
}


@pytest.mark.parametrize("delta", [0.2, 1.0, 3.0])
@pytest.mark.parametrize("end", list(END), ids=str)
@pytest.mark.parametrize("join", JOINS, ids=str)
@pytest.mark.parametrize("name", list(POLYLINES))
def test_offset_polyline_matches_clipper2(name, join, end, delta):
    path = POLYLINES[name]
    ours = G.offset_polyline(path, delta, join, end)
    theirs = clipper2_offset(path, delta, join, end)
    rounded = join is G.JoinStyle.ROUND or end is G.EndStyle.ROUND
    assert_same_region(ours, theirs, counts=rounded)
    assert_same_rings(ours, theirs)


@pytest.mark.parametrize("delta", [1e-6, 1e-5, 1e-4, 1e-3, 0.01, 0.1, 0.5, 1.0, 5.0, 50.0])
def test_round_join_vertex_count_follows_clipper2(delta):
    ours = G.offset_polygon(SQUARE, delta, G.JoinStyle.ROUND)
    theirs = clipper2_offset(SQUARE, delta, G.JoinStyle.ROUND)
    assert [len(p) for p in ours] == [len(p) for p in theirs]
    if delta >= 1e-4:
        assert len(ours[0]) == 56     # a chord tolerance proportional to the distance
    assert_same_region(ours, theirs)


@pytest.mark.parametrize("delta", [1e-5, 0.01, 0.5, 2.0, 40.0])
def test_round_end_and_point_vertex_counts_follow_clipper2(delta):
    for path, join in [([(0, 0), (10, 0)], G.JoinStyle.MITER), ([(0, 0), (3, 4)], G.JoinStyle.MITER),
                       ([(2, 2), (2, 2)], G.JoinStyle.ROUND)]:     # a repeated point: a circle
        ours = G.offset_polyline(path, delta, join, G.EndStyle.ROUND)
        theirs = clipper2_offset(path, delta, join, G.EndStyle.ROUND)
        assert [len(p) for p in ours] == [len(p) for p in theirs]
        assert_same_region(ours, theirs)


def test_miter_limit_squares_off_only_reversals():
    # With the limit scaled like lengths, a 1 degree spike is still mitered, reaching 1 / sin(0.5°).
    h = 100 * math.tan(math.radians(0.5))
    tri = [(0, 0), (100, -h), (100, h)]
    ours = G.offset_polygon(tri, 1.0, G.JoinStyle.MITER)
    assert_same_region(ours, clipper2_offset(tri, 1.0, G.JoinStyle.MITER))
    assert max(math.hypot(x, y) for x, y in ours[0] if x < 0) == pytest.approx(1 / math.sin(math.radians(0.5)), rel=1e-6)


def clipper2_clean(points, tolerance):
    """clean_polygon through Clipper2's SimplifyPath: epsilon 0, then the tolerance, both as open paths
    (pyclipr's fourth argument is passed on as Clipper2's isClosedPath)."""
    s = pyclipr.simplifyPath(np.asarray(points, dtype=float), 0.0, SCALE, False)
    s = pyclipr.simplifyPath(np.asarray(s, dtype=float), tolerance * SCALE, SCALE, False)
    s = [tuple(q) for q in s]
    if len(s) >= 2 and abs(s[0][0] - s[-1][0]) < 1e-9 and abs(s[0][1] - s[-1][1]) < 1e-9:
        s = s[:-1]
    return s if len(s) >= 3 else None


_t = np.linspace(0, 2 * np.pi, 200, endpoint=False)


@pytest.mark.parametrize("points,tolerance", [
    ([(0, 0), (5, 0), (10, 0), (10, 10), (0, 10), (0, 0)], 1e-6),
    ([(0, 0), (50, 1e-5), (100, 0), (100, 100)], 1e-3),
    ([tuple(q) for q in np.column_stack([np.cos(_t), np.sin(_t)]) * 10 + rng.normal(0, 0.01, (200, 2))], 0.05),
    ([tuple(q) for q in rng.random((50, 2)) * 10], 0.5),
], ids=["repeated closing point", "bump within tolerance", "noisy circle", "random"])
def test_clean_polygon_matches_clipper2_simplification(points, tolerance):
    ours = G.clean_polygon(points, tolerance)
    theirs = clipper2_clean(points, tolerance)
    assert ours is not None and theirs is not None
    assert np.asarray(ours) == pytest.approx(np.asarray(theirs), abs=1e-12)   # the same grid vertices


def clipper2_boolean(op, subjects, clips=()):
    c = pyclipr.Clipper()
    c.scaleFactor = SCALE
    c.addPaths([np.asarray(p, dtype=float) for p in subjects], pyclipr.Subject)
    if clips:
        c.addPaths([np.asarray(p, dtype=float) for p in clips], pyclipr.Clip)
    return [p for p in c.execute(op, pyclipr.FillRule.NonZero) if len(p) > 2]


def random_rings(seed, count, n=12, spread=20.0):
    g = np.random.default_rng(seed)
    rings = []
    for _ in range(count):
        c = g.uniform(0, spread, 2)
        t = np.sort(g.uniform(0, 2 * math.pi, n))
        r = g.uniform(1, 6, n)
        ring = np.column_stack([c[0] + r * np.cos(t), c[1] + r * np.sin(t)])
        rings.append(ring[::-1] if g.random() < 0.3 else ring)
    return [[tuple(q) for q in np.round(p, 3)] for p in rings]


TOUCHING = [[(0, 0), (2, 0), (2, 2), (0, 2)], [(2, 2), (4, 2), (4, 4), (2, 4)], [(4, 0), (6, 0), (6, 2), (4, 2)]]


@pytest.mark.parametrize("seed", range(6))
def test_booleans_return_clipper2s_rings(seed):
    rings = random_rings(seed, 8 + 4 * seed)
    half = len(rings) // 2
    a, b = rings[:half], rings[half:]
    assert_same_rings(G.get_polygons_union(rings), clipper2_boolean(pyclipr.Union, rings))
    assert_same_rings(G.get_polygons_group_difference(a, b), clipper2_boolean(pyclipr.Difference, a, b))
    assert_same_rings(G.get_polygons_group_intersection(a, b), clipper2_boolean(pyclipr.Intersection, a, b))
    assert_same_rings(G.get_polygons_difference(a[0], b[0]), clipper2_boolean(pyclipr.Difference, [a[0]], [b[0]]))
    assert_same_rings(G.get_polygons_intersection(a[0], b[-1]), clipper2_boolean(pyclipr.Intersection, [a[0]], [b[-1]]))


def test_pieces_touching_at_a_vertex_are_separate_rings():
    # Three squares meeting corner to corner: three rings, as Clipper2 gives them, none through a vertex twice.
    out = G.get_polygons_union(TOUCHING)
    assert len(out) == 3
    assert_same_rings(out, clipper2_boolean(pyclipr.Union, TOUCHING))
    for ring in out:
        assert len(set(ring)) == len(ring)


@pytest.mark.parametrize("delta", [-2.0, -0.9])
@pytest.mark.parametrize("join", [G.JoinStyle.ROUND, G.JoinStyle.SQUARE], ids=str)
@pytest.mark.parametrize("clockwise", [False, True])
def test_insets_of_a_star_of_needles_match_clipper2(clockwise, join, delta):
    """A star of 1,000 vertices (radii 5 and 40): every spike a needle narrower than twice the inset,
    the round joins' raw outline large enough that the engine's own offset gives way to the layer's.
    (A mitred inset keeps within the input at needle tips, where Clipper2's mitres reach out of it.)"""
    poly = star(500, 5, 40)
    if clockwise:
        poly = poly[::-1]
    ours = G.offset_polygon(poly, delta, join)
    theirs = clipper2_offset(poly, delta, join)
    assert_same_region(ours, theirs)
    assert_same_rings(ours, theirs)
