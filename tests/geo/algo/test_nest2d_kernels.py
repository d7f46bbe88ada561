import math
import random
import sys

import numpy as np
import pyclipr
import pytest

import kelvane.geo.algo as algo
from conftest import ran_meanwhile
from kelvane.geo.algo.nest2d import collision, ifp, nfp
from kelvane.geo.algo.spatial_grid2d import SpatialGrid
from kelvane.geo.shape.polygon import do_polygons_intersect, is_point_inside_polygon


def sq(x0, y0, x1, y1):
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]


def area(p):
    return 0.5 * sum(p[i][0] * p[(i + 1) % len(p)][1] - p[(i + 1) % len(p)][0] * p[i][1] for i in range(len(p)))


def bounds(group):
    xs = [x for p in group for x, _ in p]
    ys = [y for p in group for _, y in p]
    return (min(xs), min(ys), max(xs), max(ys))


L_SHAPE = [(0, 0), (10, 0), (10, 2), (2, 2), (2, 10), (0, 10)]
# A cavity of 6 x 6 behind a mouth 1 wide: a 2 x 2 square fits inside but cannot enter.
C_SHAPE = [(0, 0), (10, 0), (10, 10), (0, 10), (0, 8.5), (8, 8.5), (8, 1.5), (1, 1.5), (1, 7.5), (0, 7.5)]


def test_package_tree():
    n = algo.nest2d
    assert n.__doc__ == "2D Nesting algorithms (NFP, IFP, placement)."
    for name in ("nfp", "ifp", "placement", "gravity", "genetic", "collision"):
        assert sys.modules[f"kelvane.geo.algo.nest2d.{name}"] is getattr(n, name)
    assert [f for f in dir(nfp) if not f.startswith("_")] == sorted(
        ["no_fit_polygon", "nfp_minkowski", "normalize_polygon", "polygon_to_key"])
    assert nfp.no_fit_polygon.__text_signature__ == "(static_poly, orbiting)"
    assert collision.does_any_overlap_hierarchical_grid.__doc__.startswith(
        "Hierarchical overlap with spatial grid: bbox -> hull -> detailed polygon.\n\n:param candidate_polys:")


@pytest.mark.parametrize("op", [nfp.no_fit_polygon, nfp.nfp_minkowski])
def test_squares(op):
    out = op(sq(0, 0, 10, 10), sq(0, 0, 2, 2))
    assert len(out) == 1 and bounds(out) == (-2, -2, 10, 10) and area(out[0]) == pytest.approx(144)


@pytest.mark.parametrize("op", [nfp.no_fit_polygon, nfp.nfp_minkowski])
@pytest.mark.parametrize("a, b", [([], sq(0, 0, 1, 1)), (sq(0, 0, 1, 1), [(0, 0), (1, 1)]), ([(0, 0)], [(1, 1)])])
def test_degenerate_nfp(op, a, b):
    assert op(a, b) == []


def test_l_and_c_shapes():
    out = nfp.no_fit_polygon(L_SHAPE, sq(0, 0, 1, 1))
    assert len(out) == 1 and area(out[0]) > 0 and bounds(out) == (-1, -1, 10, 10)
    # The cavity becomes a hole of the sum, which is dropped: only the outer boundary comes back.
    out = nfp.no_fit_polygon(C_SHAPE, sq(0, 0, 2, 2))
    assert len(out) == 1 and area(out[0]) > 0 and bounds(out) == (-2, -2, 10, 10)
    assert area(out[0]) == pytest.approx(144)


def test_convex_clockwise_and_collinear_take_the_hull_path():
    cw = list(reversed(sq(0, 0, 10, 10)))
    assert bounds(nfp.no_fit_polygon(cw, sq(0, 0, 2, 2))) == (-2, -2, 10, 10)
    line = [(0, 0), (1, 0), (2, 0), (3, 0)]
    assert nfp.no_fit_polygon(line, sq(0, 0, 1, 1))  # a segment's sum with a square is a rectangle


def rand_poly(rng, n, cx, cy, r):
    pts = []
    for i in range(n):
        a = 2 * math.pi * i / n
        k = r * rng.uniform(0.35, 1.0)
        pts.append((cx + k * math.cos(a), cy + k * math.sin(a)))
    return pts


def convex_poly(rng, n, r):
    return [(r * math.cos(2 * math.pi * i / n + 0.1), r * math.sin(2 * math.pi * i / n + 0.1)) for i in range(n)]


def test_convex_pairs_agree():
    rng = random.Random(4)
    for _ in range(20):
        a = convex_poly(rng, rng.randint(3, 12), rng.uniform(1, 5))
        b = [(x + 3, y - 1) for x, y in convex_poly(rng, rng.randint(3, 9), rng.uniform(0.5, 3))]
        h = nfp.no_fit_polygon(a, b)
        m = nfp.nfp_minkowski(a, b)
        assert len(h) == len(m) == 1
        assert area(h[0]) == pytest.approx(area(m[0]), rel=1e-6)
        assert bounds(h) == pytest.approx(bounds(m), abs=1e-6)


def placed_at(poly, q):
    dx, dy = q[0] - poly[0][0], q[1] - poly[0][1]
    return [(x + dx, y + dy) for x, y in poly]


def test_non_convex_pairs_overlap_inside_and_not_outside():
    rng = random.Random(9)
    for _ in range(15):
        static = rand_poly(rng, rng.randint(5, 14), 0, 0, 5)
        orbit = rand_poly(rng, rng.randint(4, 9), 0, 0, 2)
        out = nfp.nfp_minkowski(static, orbit)
        assert out
        outer = max(out, key=area)
        x0, y0, x1, y1 = bounds([outer])
        # Far outside: never overlaps.
        for q in [(x0 - 1, y0 - 1), (x1 + 1, (y0 + y1) / 2), ((x0 + x1) / 2, y1 + 1)]:
            assert not do_polygons_intersect(static, placed_at(orbit, q), 0.0)
        # Just inside the outer boundary (a vertex moved a hair towards the inside): overlaps.
        for k in range(0, len(outer), max(1, len(outer) // 6)):
            (ax, ay), (bx, by) = outer[k], outer[(k + 1) % len(outer)]
            mx, my = (ax + bx) / 2, (ay + by) / 2
            ex, ey = bx - ax, by - ay
            n = math.hypot(ex, ey)
            if n < 1e-3:
                continue
            q = (mx - ey / n * 1e-3, my + ex / n * 1e-3)  # left of a counter-clockwise edge
            if is_point_inside_polygon(q, outer):
                assert do_polygons_intersect(static, placed_at(orbit, q), 0.0)


def test_normalize_and_key():
    assert nfp.normalize_polygon([(5, 7), (6, 9)]) == ([(0.0, 0.0), (1.0, 2.0)], 5.0, 7.0)
    assert nfp.normalize_polygon([]) == ([], 0.0, 0.0)
    assert nfp.normalize_polygon([(float("nan"), 1), (2, 3)])[1:] == (2.0, 1.0)
    assert nfp.polygon_to_key([(0.00025, -0.00025), (1.23456, 0.0)]) == [(3, -3), (12346, 0)]
    assert nfp.polygon_to_key([(float("nan"), 1e300)]) == [(0, 9223372036854775807)]
    assert nfp.polygon_to_key([]) == []


def test_inner_fit():
    out = ifp.inner_fit_polygon(sq(0, 0, 100, 50), sq(0, 0, 10, 10))
    assert len(out) == 1 and bounds(out) == pytest.approx((0, 0, 90, 40)) and area(out[0]) == pytest.approx(3600)
    assert ifp.inner_fit_polygon(sq(0, 0, 100, 50), sq(0, 0, 100.001, 10)) == []
    assert ifp.inner_fit_polygon(sq(0, 0, 100, 50), sq(0, 0, 100, 50)) == []
    for bad in ([], [(0, 0), (1, 1)]):
        assert ifp.inner_fit_polygon(bad, sq(0, 0, 1, 1)) == []
        assert ifp.inner_fit_polygon(sq(0, 0, 10, 10), bad) == []


def test_allowance_passes_to_the_subtraction():
    # 100.00005 wide passes the size test, so the zones are built and subtracted (leaving nothing); the
    # zones alone show that the subtraction ran on them.
    assert ifp.inner_fit_polygon(sq(0, 0, 100, 50), sq(0, 0, 100.00005, 10)) == []
    assert ifp.inner_fit_polygon(sq(0, 0, 100, 50), sq(0, 0, 99.99995, 10)) != []


def test_zones_and_sweep():
    tri = [(0, 0), (10, 0), (0, 10)]
    part_neg = [(0, 0), (-1, 0), (0, -1)]
    zones = ifp.build_no_go_zones(tri, part_neg)
    assert len(zones) == 6
    for k, v in enumerate(tri):
        assert sorted(zones[k]) == sorted((x + v[0], y + v[1]) for x, y in part_neg)
    # The first hull is the closing edge from the last vertex to the first.
    assert bounds([zones[3]]) == (-1, -1, 0, 10)
    assert ifp.build_no_go_zones([], part_neg) == []
    hull = ifp.sweep_hull_for_edge((0, 0), (10, 0), [(0, 0), (-2, 0), (-2, -2), (0, -2)])
    assert bounds([hull]) == (-2, -2, 10, 0) and abs(area(hull)) == pytest.approx(24)
    assert ifp.sweep_hull_for_edge((0, 0), (1, 0), []) == []
    assert ifp.sweep_hull_for_edge((0, 0), (1, 0), [(5, 5)]) == [(5, 5), (6, 5)]


def test_containment():
    assert not collision.is_contained([], sq(0, 0, 1, 1))
    assert not collision.is_contained([sq(0, 0, 1, 1)], [(0, 0), (1, 0)])
    assert collision.is_contained([sq(1, 1, 2, 2)], sq(0, 0, 10, 10))
    assert collision.is_contained([sq(0, 0, 10, 10)], sq(0, 0, 10, 10))
    assert not collision.is_contained([sq(1, 1, 2, 2), [(50, 50), (60, 60)]], sq(0, 0, 10, 10))
    assert not collision.is_contained([sq(5, 5, 12, 6)], sq(0, 0, 10, 10))


@pytest.mark.parametrize("min_area, expected", [(0, True), (10, True), (2.4e13, True), (2.6e13, False)])
def test_overlap_thresholds(min_area, expected):
    assert collision.does_any_overlap(sq(0, 0, 1, 1), [sq(0.5, 0.5, 1.5, 1.5)], min_area) is expected


def test_shared_edge_is_not_an_overlap():
    assert not collision.does_any_overlap(sq(0, 0, 1, 1), [sq(1, 0, 2, 1)], 0)


def arr(p):
    return np.array(p, dtype=float)


def grid_with(boxes, cell=1.0):
    g = SpatialGrid(cell)
    for i, b in enumerate(boxes):
        g.insert(i, b)
    return g


@pytest.mark.parametrize("form", ["plain", "grid"])
def test_hierarchical_forms(form):
    cand = [arr(sq(0, 0, 1, 1))]
    hull = [arr(sq(0, 0, 1, 1))]
    overlapping = [arr(sq(0.5, 0.5, 1.5, 1.5))]
    far = [arr(sq(5, 5, 6, 6))]
    placed = [far, overlapping]

    def run(cand_hulls, placed_hulls, min_area=10.0):
        if form == "plain":
            return collision.does_any_overlap_hierarchical(cand, cand_hulls, placed, placed_hulls, min_area)
        g = grid_with([(5, 5, 6, 6), (0.5, 0.5, 1.5, 1.5)])
        return collision.does_any_overlap_hierarchical_grid(cand, cand_hulls, placed, placed_hulls, g,
                                                            (float("nan"), 0, 0, 0), min_area)

    assert run(hull, [far, overlapping])
    assert run([], [])  # no hulls: straight to the detailed stage
    # Hulls that do not meet filter the part out even though the detailed outlines would overlap.
    assert not run(hull, [far, [arr(sq(3, 3, 4, 4))]])
    # A part without hulls (an empty list, or the list too short) is tested in detail, never passed over.
    assert run(hull, [far, []])
    assert run(hull, [far])
    assert not run(hull, [far, overlapping], 2.6e13)
    assert not collision.does_any_overlap_hierarchical([], hull, placed, [far, overlapping], 0.0)


def test_grid_form_uses_the_given_box_and_skips_unknown_indices():
    cand = [arr(sq(0, 0, 1, 1))]
    placed = [[arr(sq(0.5, 0.5, 1.5, 1.5))]]
    g = grid_with([(0.5, 0.5, 1.5, 1.5)])
    g.insert(7, (0, 0, 1, 1))  # an index with no placed group
    # A finite box far away: the grid finds nothing there, even though the polygons overlap.
    assert not collision.does_any_overlap_hierarchical_grid(cand, [], placed, [], g, (50, 50, 51, 51), 0.0)
    assert collision.does_any_overlap_hierarchical_grid(cand, [], placed, [], g, (0, 0, 1, 1), 0.0)


def test_array_reading():
    # Strided, transposed and extra-column arrays read their first two columns row by row.
    a = np.array([[0, 0, 9], [1, 0, 9], [1, 1, 9], [0, 1, 9]], dtype=float)
    t = np.ascontiguousarray(np.array(sq(0, 0, 1, 1), dtype=float).T).T  # a transposed (F-ordered) view
    for cand in (a, t, a[::-1][::-1]):
        assert collision.does_any_overlap_hierarchical([cand], [], [[arr(sq(0.5, 0.5, 2, 2))]], [], 0.0)
    strided = np.zeros((8, 4))
    strided[::2, ::2] = a[:, :2]
    assert collision.does_any_overlap_hierarchical([strided[::2, ::2]], [], [[arr(sq(0.5, 0.5, 2, 2))]], [], 0.0)
    empty = np.zeros((0, 1))
    assert not collision.does_any_overlap_hierarchical([arr(sq(0, 0, 1, 1))], [], [[empty]], [], 0.0)


@pytest.mark.parametrize(
    "call, exc, text",
    [
        (lambda: nfp.no_fit_polygon("ab", [(0, 0)]), TypeError, "argument 'static_poly'"),
        (lambda: nfp.nfp_minkowski([(0, 0)], [("a", 1)]), TypeError, "argument 'orbiting'"),
        (lambda: nfp.normalize_polygon(5), TypeError, "argument 'poly'"),
        (lambda: ifp.inner_fit_polygon("x", []), TypeError, "argument 'bin'"),
        (lambda: ifp.sweep_hull_for_edge("p", (0, 0), []), TypeError, "argument 'p1'"),
        (lambda: collision.is_contained([[(0, "y")]], []), TypeError, "argument 'inner'"),
        (lambda: collision.does_any_overlap([(0, 0)], [], "m"), TypeError, "argument 'min_area'"),
        (lambda: collision.does_any_overlap_hierarchical([[[0.0, 0.0]]], [], [], [], 0.0), TypeError,
         "argument 'candidate_polys'"),
        (lambda: collision.does_any_overlap_hierarchical([np.zeros((3, 2), np.float32)], [], [], [], 0.0),
         TypeError, "argument 'candidate_polys'"),
        (lambda: collision.does_any_overlap_hierarchical([np.zeros(6)], [], [], [], 0.0), TypeError,
         "argument 'candidate_polys'"),
        (lambda: collision.does_any_overlap_hierarchical([np.zeros((3, 2))], [], [[np.zeros((2, 1))]], [], 0.0),
         ValueError,
         r"polygon array must have at least 2 columns, got shape \(2, 1\)"),
        (lambda: collision.does_any_overlap_hierarchical([], [], "abc", [], 0.0), TypeError,
         "argument 'placed_polys_groups'"),
        (lambda: collision.does_any_overlap_hierarchical_grid([], [], [], [], object(), (0, 0, 1, 1), 0.0),
         TypeError, "argument 'spatial_grid'"),
        (lambda: collision.does_any_overlap_hierarchical_grid([], [], [], [], SpatialGrid(1.0), [0, 0, 1, 1], 0.0),
         TypeError, "argument 'candidate_bbox'"),
        (lambda: collision.does_any_overlap_hierarchical_grid([], [], [], [], SpatialGrid(1.0), (0, 0, 1, 1), None),
         TypeError, "argument 'min_area'"),
    ],
)
def test_bad_input(call, exc, text):
    with pytest.raises(exc, match=text) as info:
        call()
    assert type(info.value) is exc


# ---- self-intersecting parts ---------------------------------------------------------------------------

def ngon(n, r):
    return [(r * math.cos(2 * math.pi * k / n), r * math.sin(2 * math.pi * k / n)) for k in range(n)]


def bowtie(s, x=0.0, y=0.0):
    """Two triangles meeting at the centre, drawn as one self-crossing ring from (x, y)."""
    return [(x, y), (x + s, y + s), (x + s, y), (x, y + s)]


def union_of(groups):
    c = pyclipr.Clipper()
    c.scaleFactor = 1e7
    c.addPaths([np.asarray(p, dtype=float) for g in groups for p in g], pyclipr.Subject)
    return [p.tolist() for p in c.execute(pyclipr.Union, pyclipr.FillRule.NonZero)]


def xor_area(a, b):
    c = pyclipr.Clipper()
    c.scaleFactor = 1e7
    c.addPaths([np.asarray(p, dtype=float) for p in a], pyclipr.Subject)
    c.addPaths([np.asarray(p, dtype=float) for p in b], pyclipr.Clip)
    return sum(abs(area(p)) for p in c.execute(pyclipr.Xor, pyclipr.FillRule.NonZero))


def shifted(group, dx, dy):
    return [[(x + dx, y + dy) for x, y in p] for p in group]


@pytest.mark.parametrize("static", [ngon(40, 30), L_SHAPE, C_SHAPE])
@pytest.mark.parametrize("op", [nfp.no_fit_polygon, nfp.nfp_minkowski])
def test_a_self_intersecting_part_gives_the_nfp_of_what_it_encloses(op, static):
    s = 6.0
    part = bowtie(s)
    # The lobes, each with its own first vertex: their NFPs are moved so that (0, 0) is the reference.
    left = [(0.0, 0.0), (s / 2, s / 2), (0.0, s)]
    right = [(s / 2, s / 2), (s, s), (s, 0.0)]
    want = union_of([nfp.nfp_minkowski(static, left), shifted(nfp.nfp_minkowski(static, right), -s / 2, -s / 2)])
    got = op(static, part)
    assert got and all(area(p) > 0 for p in got)
    assert xor_area(got, want) < 1e-6 * sum(area(p) for p in want)
    # The crossing static side too: the sum of the static lobes with the part.
    back = op(part, static)
    lobes = union_of([nfp.nfp_minkowski(left, static), nfp.nfp_minkowski(right, static)])
    assert xor_area(back, lobes) < 1e-6 * sum(area(p) for p in lobes)


def test_a_self_intersecting_part_costs_what_a_simple_one_does():
    # A bow-tie against a 4,000-gon unites 16,000 crossing parallelograms as it stands (about a minute);
    # its two lobes take as long as an L-shape of the same size.
    static, part = ngon(4000, 100), bowtie(100)
    out = nfp.no_fit_polygon(static, part)
    assert out and len(out) == 1
    assert bounds(out) == pytest.approx((-200, -200, 100, 100), abs=1e-6)


@pytest.mark.parametrize("op", [nfp.no_fit_polygon, nfp.nfp_minkowski])
def test_large_nfp_lets_other_threads_run(op):
    static, part = ngon(6000, 100), [(0, 0), (50, 0), (50, 20), (20, 20), (20, 50), (0, 50)]
    assert ran_meanwhile(lambda: op(static, part))[0]
