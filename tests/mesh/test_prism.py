"""build_prism_mesh: caps, walls, validation, argument conversion and the cap triangulation."""
import math
import random
from fractions import Fraction

import numpy as np
import pytest

from conftest import raises_exact
from kelvane.mesh.build import build_prism_mesh

SQUARE = [(0, 0), (10, 0), (10, 10), (0, 10)]


def f32(v):
    return float(np.float32(v))


def cap_triangles(m, n):
    """The top-cap triangles (indices below n) and the bottom-cap ones, as tuples."""
    idx = m.indices.reshape(-1, 3)
    top = [tuple(map(int, t)) for t in idx if max(t) < n]
    bottom = [tuple(map(int, t)) for t in idx if min(t) >= n and max(t) < 2 * n]
    return top, bottom


def shoelace(ring):
    return 0.5 * sum(ring[i][0] * ring[(i + 1) % len(ring)][1] - ring[i][1] * ring[(i + 1) % len(ring)][0]
                     for i in range(len(ring)))


def ccw(ring):
    ring = [tuple(map(float, p)) for p in ring]
    return ring[::-1] if shoelace(ring) < 0 else ring


def test_square_defaults():
    m = build_prism_mesh(SQUARE)
    pos, nrm, uv, idx = m.positions, m.normals, m.uvs, m.indices
    assert pos.shape == (24, 3) and idx.shape == (36,)
    assert np.array_equal(pos[:4], [[0, 0, 0], [10, 0, 0], [10, 10, 0], [0, 10, 0]])
    assert np.array_equal(pos[4:8], [[0, 0, -18], [10, 0, -18], [10, 10, -18], [0, 10, -18]])
    assert np.array_equal(nrm[:4], [[0, 0, 1]] * 4) and np.array_equal(nrm[4:8], [[0, 0, -1]] * 4)
    assert np.array_equal(uv[2], [f32(10 / 300), f32(10 / 300)]) and uv[2, 0] == np.float32(1 / 30)
    # The first wall quad: edge (0,0)->(10,0), normal (0,-1,0), bottom f, bottom g, top g, top f.
    assert np.array_equal(nrm[8:12], [[0, -1, 0]] * 4)
    assert np.array_equal(pos[8:12], [[0, 0, -18], [10, 0, -18], [10, 0, 0], [0, 0, 0]])
    assert np.array_equal(uv[8:12], uv[[0, 1, 1, 0]])
    assert np.array_equal(idx[12:18], [8, 9, 10, 8, 10, 11])
    assert [tuple(nrm[8 + 4 * k]) for k in range(4)] == [(0, -1, 0), (1, 0, 0), (0, 1, 0), (-1, 0, 0)]
    top, bottom = cap_triangles(m, 4)
    assert len(top) == 2 and len(bottom) == 2
    assert sorted(tuple(sorted(t)) for t in bottom) == sorted(tuple(sorted(v + 4 for v in t)) for t in top)
    assert list(idx[6:12]) == [v + 4 for t in top for v in (t[0], t[2], t[1])]
    for t in top:
        assert shoelace([SQUARE[i] for i in t]) > 0


def test_clockwise_input_is_the_reversed_list():
    cw = build_prism_mesh(SQUARE[::-1])
    ccw_mesh = build_prism_mesh(SQUARE)
    assert np.array_equal(cw.positions[:4], ccw_mesh.positions[:4])
    assert np.array_equal(cw.positions, build_prism_mesh(SQUARE).positions)
    assert np.array_equal(cw.normals, ccw_mesh.normals)


def test_hole_and_its_reversal_give_one_mesh():
    outer = [(0, 0), (30, 0), (30, 30), (0, 30)]
    hole = [(10, 10), (20, 10), (20, 20), (10, 20)]
    a = build_prism_mesh(outer, [hole])
    b = build_prism_mesh(outer, [hole[::-1]])
    for prop in ("positions", "normals", "uvs", "indices"):
        assert np.array_equal(getattr(a, prop), getattr(b, prop))
    # Hole walls after the four outer quads: normals point into the hole (towards its centre).
    pos, nrm = a.positions, a.normals
    n = 8
    for q in range(4, 8):
        v = 2 * n + 4 * q
        mid = (pos[v, :2] + pos[v + 1, :2]) / 2
        assert np.dot(nrm[v, :2], np.array([15, 15]) - mid) > 0
    top, _ = cap_triangles(a, n)
    flat = ccw(outer) + ccw(hole)
    assert sum(shoelace([flat[i] for i in t]) for t in top) == pytest.approx(900 - 100)


def test_repeated_point():
    ring = [(0, 0), (10, 0), (10, 0), (10, 10), (0, 10)]
    m = build_prism_mesh(ring)
    pos = m.positions
    assert pos.shape[0] == 2 * 5 + 4 * 4  # the zero-length edge gets no quad
    assert np.array_equal(pos[1], pos[2]) and np.array_equal(pos[6], pos[7])
    idx = m.indices
    walls = idx[len(idx) - 24:].reshape(4, 6)
    for q, six in enumerate(walls):
        o = 10 + 4 * q
        assert sorted(set(six.tolist())) == [o, o + 1, o + 2, o + 3]
    top, _ = cap_triangles(m, 5)
    assert sum(shoelace([ring[i] for i in t]) for t in top) == pytest.approx(100)


def test_z_top_and_thickness():
    m = build_prism_mesh(SQUARE, thickness=2, z_top=5)
    pos = m.positions
    assert set(pos[:4, 2]) == {5} and set(pos[4:8, 2]) == {3}
    walls = pos[8:].reshape(-1, 4, 3)
    assert (walls[:, :2, 2] == 3).all() and (walls[:, 2:, 2] == 5).all()


def test_uv_scale_maps_one_unit():
    m = build_prism_mesh([(0, 0), (300, 0), (300, 300), (0, 300)])
    assert np.array_equal(m.uvs[:4], [[0, 0], [1, 0], [1, 1], [0, 1]])
    m = build_prism_mesh(SQUARE, uv_scale=2.5)
    assert np.array_equal(m.uvs[2], [4, 4])


def test_keywords_and_positions_agree():
    outer = [(0, 0), (40, 0), (40, 40), (0, 40)]
    holes = [[(5, 5), (10, 5), (10, 10)]]
    a = build_prism_mesh(outer, holes, 3.0, 50.0, 1.5)
    b = build_prism_mesh(z_top=1.5, uv_scale=50.0, thickness=3.0, holes=holes, outer=outer)
    assert np.array_equal(a.positions, b.positions) and np.array_equal(a.indices, b.indices)
    assert build_prism_mesh.__text_signature__ == "(outer, holes=..., thickness=18.0, uv_scale=300.0, z_top=0.0)"


NAN, INF = float("nan"), float("inf")
SHORT = [(0, 0), (1, 1)]


@pytest.mark.parametrize("outer,holes,thickness,uv_scale,z_top,message", [
    (SHORT, [SHORT], 0, 0, NAN, "outer boundary must have at least 3 vertices"),
    ([], [], 1, 1, 0, "outer boundary must have at least 3 vertices"),
    (SQUARE, [SQUARE, SHORT, SHORT], 0, 0, NAN, "hole 1 must have at least 3 vertices"),
    (SQUARE, [[]], 1, 1, 0, "hole 0 must have at least 3 vertices"),
    (SQUARE, [], 0, 0, NAN, "thickness must be positive"),
    (SQUARE, [], -1, 1, 0, "thickness must be positive"),
    (SQUARE, [], NAN, 1, 0, "thickness must be positive"),
    (SQUARE, [], INF, -1, 0, "thickness must be positive"),
    (SQUARE, [], 1, 0, NAN, "uv_scale must be positive"),
    (SQUARE, [], 1, -300, 0, "uv_scale must be positive"),
    (SQUARE, [], 1, NAN, 0, "uv_scale must be positive"),
    (SQUARE, [], 1, INF, 0, "uv_scale must be positive"),
    (SQUARE, [], 1, 1, NAN, "z_top must be finite"),
    (SQUARE, [], 1, 1, -INF, "z_top must be finite"),
])
def test_validation_order(outer, holes, thickness, uv_scale, z_top, message):
    with raises_exact(ValueError, message):
        build_prism_mesh(outer, holes, thickness, uv_scale, z_top)


@pytest.mark.parametrize("kwargs,message", [
    ({"outer": "abc"}, "argument 'outer': expected a sequence, not str"),
    ({"outer": 3}, "argument 'outer': 'int' object is not an instance of 'Sequence'"),
    ({"outer": [(0, 0), [1, 0], (1, 1)]}, "argument 'outer': expected a tuple of 2 numbers, got 'list'"),
    ({"outer": [(0, 0), (1, 0, 0), (1, 1)]},
     "argument 'outer': expected a tuple of 2 numbers, got a tuple of length 3"),
    ({"outer": [(0, 0), (1, "x"), (1, 1)]}, "argument 'outer': must be real number, not str"),
    ({"outer": SQUARE, "holes": "abc"}, "argument 'holes': expected a sequence, not str"),
    ({"outer": SQUARE, "holes": None}, "argument 'holes': 'NoneType' object is not an instance of 'Sequence'"),
    ({"outer": SQUARE, "holes": ["abc"]}, "argument 'holes': expected a sequence, not str"),
    ({"outer": SQUARE, "holes": [SQUARE, [(0, 0), (1,)]]},
     "argument 'holes': expected a tuple of 2 numbers, got a tuple of length 1"),
    ({"outer": SQUARE, "thickness": "1"}, "argument 'thickness': must be real number, not str"),
    ({"outer": SQUARE, "uv_scale": None}, "argument 'uv_scale': must be real number, not NoneType"),
    ({"outer": SQUARE, "z_top": [0]}, "argument 'z_top': must be real number, not list"),
])
def test_argument_errors(kwargs, message):
    with raises_exact(TypeError, message):
        build_prism_mesh(**kwargs)


def test_missing_outer():
    with pytest.raises(TypeError):
        build_prism_mesh()


# ---- the cap triangulation -------------------------------------------------------------------------

def point_in_ring(p, ring):
    x, y = p
    inside = False
    for i in range(len(ring)):
        (x1, y1), (x2, y2) = ring[i], ring[(i + 1) % len(ring)]
        if (y1 > y) != (y2 > y) and x < (x2 - x1) * (y - y1) / (y2 - y1) + x1:
            inside = not inside
    return inside


def cross(o, a, b):
    return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0])


def properly_cross(a, b, c, d):
    return cross(a, b, c) * cross(a, b, d) < 0 and cross(c, d, a) * cross(c, d, b) < 0


def random_region(rng, n_outer, holes_per_side):
    """A star-shaped outer ring and non-overlapping star-shaped holes well inside it, random orientations."""
    angles = [2 * math.pi * (k + rng.uniform(-0.4, 0.4)) / n_outer for k in range(n_outer)]
    radii = [100 * rng.uniform(0.85, 1.0) for _ in angles]
    outer = [(r * math.cos(a), r * math.sin(a)) for r, a in zip(radii, angles)]
    holes = []
    step = 110 / max(holes_per_side, 1)
    for i in range(holes_per_side):
        for j in range(holes_per_side):
            if rng.random() < 0.3:
                continue
            cx, cy = -55 + step * (i + 0.5), -55 + step * (j + 0.5)
            k = rng.randint(3, 9)
            base = rng.uniform(0, 2 * math.pi)
            r = step * 0.35
            rs = [r * rng.uniform(0.5, 1.0) for _ in range(k)]
            hole = [(cx + rs[t] * math.cos(base + 2 * math.pi * t / k), cy + rs[t] * math.sin(base + 2 * math.pi * t / k))
                    for t in range(k)]
            holes.append(hole if rng.random() < 0.5 else hole[::-1])
    if rng.random() < 0.5:
        outer = outer[::-1]
    return outer, holes


def check_cover(outer, holes):
    """The top cap covers exactly the region: counter-clockwise triangles inside it, crossing no ring edge,
    whose areas sum to the region's area; every index addresses a vertex."""
    m = build_prism_mesh(outer, holes)
    rings = [ccw(outer)] + [ccw(h) for h in holes]
    flat = [p for r in rings for p in r]
    n = len(flat)
    idx = m.indices
    assert idx.max() < m.positions.shape[0]
    top, bottom = cap_triangles(m, n)
    assert len(top) == len(bottom)
    edges = [(r[i], r[(i + 1) % len(r)]) for r in rings for i in range(len(r))]
    total = 0.0
    for t in top:
        a, b, c = (flat[i] for i in t)
        area = 0.5 * cross(a, b, c)
        assert area > 0
        total += area
        centroid = ((a[0] + b[0] + c[0]) / 3, (a[1] + b[1] + c[1]) / 3)
        assert point_in_ring(centroid, rings[0])
        assert not any(point_in_ring(centroid, h) for h in rings[1:])
        for e in edges:
            for s, u in ((a, b), (b, c), (c, a)):
                assert not properly_cross(s, u, *e)
    expected = shoelace(rings[0]) - sum(shoelace(h) for h in rings[1:])
    assert total == pytest.approx(expected, rel=1e-9)
    return m


@pytest.mark.parametrize("seed,n_outer,holes_per_side", [
    (1, 5, 0), (2, 12, 1), (3, 30, 2), (4, 60, 3), (5, 40, 4), (6, 200, 3), (8, 90, 0),
    pytest.param(7, 400, 5, marks=pytest.mark.slow),
])
def test_random_regions_are_covered_exactly(seed, n_outer, holes_per_side):
    rng = random.Random(seed)
    for _ in range(4):
        outer, holes = random_region(rng, n_outer, holes_per_side)
        m = check_cover(outer, holes)
        n = len(outer) + sum(len(h) for h in holes)
        assert m.positions.shape[0] == 2 * n + 4 * n


def square(x, y, s):
    return [(x, y), (x + s, y), (x + s, y + s), (x, y + s)]


@pytest.mark.parametrize("outer,holes", [
    # Rays from each hole's leftmost point run exactly through a vertex of the hole to its left.
    (square(0, 0, 100), [square(10 * i + 2, 10 * j + 2, 3) for i in range(9) for j in range(9)]),
    # The same with the holes listed clockwise and in reverse order.
    (square(0, 0, 100), [square(10 * i + 2, 10 * j + 2, 3)[::-1] for i in range(9) for j in range(9)][::-1]),
    # Holes touching the outer ring and each other at single points.
    (square(0, 0, 100), [[(0, 50), (5, 45), (5, 55)], [(5, 45), (10, 40), (10, 50)], [(50, 0), (55, 5), (45, 5)],
                         square(20, 20, 10), square(30, 30, 10), square(60, 60, 10), square(70, 60, 10)]),
    # A comb whose teeth span the whole height, with holes in its base.
    ([(0, -100)] + [p for i in range(60) for p in ((2 * i, 100), (2 * i + 1, 100), (2 * i + 1, 0), (2 * i + 2, 0))]
     + [(120, -100)], [square(4 * i + 1, -20 * j - 15, 2) for i in range(29) for j in range(4)]),
])
def test_tricky_hole_layouts_are_covered_exactly(outer, holes):
    check_cover(outer, holes)


def exact_cross(o, a, b):
    o, a, b = ([Fraction(v) for v in p] for p in (o, a, b))
    return cross(o, a, b)


@pytest.mark.parametrize("outer,holes", [
    ([(0, 0), (1, 1), (2, 2)], []),                               # collinear: no area
    ([(0, 0), (0, 0), (0, 0), (0, 0)], []),                       # one point repeated
    ([(0, 0), (10, 0), (0, 10), (10, 10)], []),                   # a bow tie
    ([(0, 0), (NAN, 1), (10, 0), (10, 10), (INF, 0), (0, 10)], []),  # non-finite points
    ([(NAN, NAN)] * 5, []),
    (SQUARE, [[(20, 20), (30, 20), (30, 30)], [(-20, 0), (-10, 0), (-10, 5)]]),  # holes outside
    (SQUARE, [SQUARE, SQUARE]),                                   # holes equal to the outer ring
    (SQUARE, [[(1, 1), (2, 2), (3, 3)], [(5, 5), (5, 5), (5, 5)]]),  # holes without area
    ([(0, 0), (1e300, 0), (1e300, 1e300), (0, 1e300)], []),       # coordinates near the double range
    ([(0, 0), (1e-300, 0), (1e-300, 1e-300), (0, 1e-300)], []),
    ([(-1e308, -1e308), (1e308, -1e308), (1e308, 1e308), (-1e308, 1e308)], []),
    ([(0, 0), (10, 0), (10, 10), (5, -5), (0, 10)], [[(2, 2), (12, 2), (3, 8)]]),  # crossing rings
])
def test_degenerate_caps_are_valid(outer, holes):
    m = build_prism_mesh(outer, holes)
    n = len(outer) + sum(len(h) for h in holes)
    assert m.indices.size == 0 or int(m.indices.max()) < m.positions.shape[0]
    rings = [[p for p in ccw(r)] for r in [outer] + holes]
    flat = [p for r in rings for p in r]
    top, _ = cap_triangles(m, n)
    for t in top:
        assert exact_cross(*(flat[i] for i in t)) > 0


def test_random_point_soups_terminate():
    rng = random.Random(11)
    for size in (5, 50, 500, 3000):
        outer = [(rng.uniform(0, 100), rng.uniform(0, 100)) for _ in range(size)]
        holes = [[(rng.uniform(0, 100), rng.uniform(0, 100)) for _ in range(7)] for _ in range(size // 50)]
        m = build_prism_mesh(outer, holes)
        n = size + 7 * len(holes)
        rings = [ccw(outer)] + [ccw(h) for h in holes]
        flat = [p for r in rings for p in r]
        top, _ = cap_triangles(m, n)
        assert all(cross(*(flat[i] for i in t)) > 0 for t in top)


def test_large_coordinates_give_unit_wall_normals():
    m = build_prism_mesh([(-1e308, -1e308), (1e308, -1e308), (1e308, 1e308), (-1e308, 1e308)])
    walls = m.normals[8::4]
    assert np.array_equal(walls, [[0, -1, 0], [1, 0, 0], [0, 1, 0], [-1, 0, 0]])


@pytest.mark.parametrize("scale", [1e-300, 1e-200, 1e-5, 1e5, 1e200, 1e300])
def test_tiny_and_huge_regions_keep_their_caps(scale):
    outer = [(x * scale, y * scale) for x, y in [(0, 0), (4, 0), (4, 3), (2, 1), (0, 3)]]
    hole = [(x * scale, y * scale) for x, y in [(0.5, 0.5), (1, 0.5), (1, 1)]]
    m = build_prism_mesh(outer, [hole], thickness=1.0, uv_scale=1.0)
    top, bottom = cap_triangles(m, 8)
    rings = [ccw(outer), ccw(hole)]
    flat = [p for r in rings for p in r]
    twice_area = sum(exact_cross(*(flat[i] for i in t)) for t in top)

    def twice_shoelace(ring):
        r = [(Fraction(x), Fraction(y)) for x, y in ring]
        return sum(r[i][0] * r[i - 1][1] * -1 + r[i - 1][0] * r[i][1] for i in range(len(r)))
    expected = twice_shoelace(rings[0]) - twice_shoelace(rings[1])
    assert len(top) == len(bottom) > 0
    assert float(twice_area / expected) == pytest.approx(1.0, rel=1e-12)
