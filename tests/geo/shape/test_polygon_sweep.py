"""kelvane.geo.shape.polygon: swept tool outlines, sweep collisions, the module's own measures and
utilities, the NumPy fast paths and the complete function table."""
import inspect
import math

import numpy as np
import pytest

from kelvane.geo import Matrix
from kelvane.geo.shape import polygon as G
from conftest import raises_exact

SQ = [(0.0, 0.0), (10.0, 0.0), (10.0, 10.0), (0.0, 10.0)]
CW_UNIT = [(0, 0), (0, 1), (1, 1), (1, 0)]

TABLE = [
    "apply_minimum_curvature", "clean_polygon", "find_entry_edges", "find_polygon_corners",
    "does_path_sweep_intersect_polygon", "does_polygon_enclose_circle", "flip_polygon_numpy", "flip_polygon",
    "flip_polygons_numpy", "flip_polygons", "get_polygon_area", "get_circle_polygon", "get_polygon_bounds",
    "get_polygon_boundary_distance", "get_polygon_centroid", "get_polygon_closest_point",
    "get_polygon_from_points", "get_polygon_vertex_centroid", "get_polygons_closest_point",
    "get_polyline_swept_polygon", "get_segment_swept_polygon", "get_polygon_convex_hull", "get_polygon_edges",
    "get_polygon_group_bounds", "get_polygon_perimeter", "get_polygon_signed_area", "get_polygons_difference",
    "get_polygons_group_difference", "get_polygons_group_intersection", "get_polygons_intersection",
    "get_polygons_union", "get_signed_boundary_distance", "is_almost_equal", "is_path_confined_to_boundary",
    "is_point_inside_polygon", "is_point_strictly_inside_polygon", "is_polygon_clockwise", "is_polygon_convex",
    "get_miter_offset_intersection", "normalize_polygons_numpy", "normalize_polygons", "offset_polygon",
    "offset_polyline", "point_in_polygon_numpy", "get_point_line_distance", "polygon_area_numpy",
    "polygon_bounds_numpy", "polygon_group_bounds_numpy", "polygon_perimeter_numpy", "polygons_intersect_numpy",
    "do_polygons_intersect", "resample_polygon", "get_polygon_heading_at", "walk_polygon_from_point",
    "walk_polygon_vertices", "rotate_polygon_numpy", "rotate_polygon", "rotate_polygons_numpy", "rotate_polygons",
    "scale_polygon", "to_clipper_numpy", "translate_bounds", "translate_polygon_numpy", "translate_polygon",
    "translate_polygons_numpy", "translate_polygons", "transform_polygons",
]


def test_module_table_in_order_with_signatures():
    assert len(TABLE) == 67
    assert G.__all__ == ["JoinStyle", "EndStyle", "CornerType"] + TABLE
    for name in TABLE:
        assert getattr(G, name).__text_signature__.startswith("(")
        inspect.signature(getattr(G, name))  # parses
    assert str(inspect.signature(G.get_circle_polygon)) == "(center, radius, n=64)"
    assert str(inspect.signature(G.walk_polygon_vertices)) == "(polygon, start_idx, forward, stride=None)"
    assert G.walk_polygon_from_point.__doc__.count("\n") == 11
    assert '"Forward" follows' in G.walk_polygon_from_point.__doc__
    assert G.walk_polygon_vertices.__doc__.endswith(":returns: List of ``(index, x, y)`` tuples in walk order.")


# ---- swept outlines ------------------------------------------------------------------------------

def test_circle_polygon_counts_and_errors():
    pts = G.get_circle_polygon((0, 0), 1.0, 4)
    assert np.allclose(pts, [(1, 0), (0, 1), (-1, 0), (0, -1)], atol=1e-15)
    assert len(G.get_circle_polygon((0, 0), 1.0)) == 64
    assert G.get_circle_polygon((0, 0), 1.0, 0) == []
    with pytest.raises(TypeError, match="argument 'center'"):
        G.get_circle_polygon(0, 1.0)
    assert G.get_circle_polygon([0, 0], 1.0, 4) == G.get_circle_polygon((0, 0), 1.0, 4)  # any 2-sequence
    with pytest.raises(OverflowError):
        G.get_circle_polygon((0, 0), 1.0, -1)
    with pytest.raises(MemoryError):
        G.get_circle_polygon((0, 0), 1.0, 2**62)
    with pytest.raises(TypeError, match="argument 'n'"):
        G.get_circle_polygon((0, 0), 1.0, None)


def test_segment_swept_polygon():
    rect, ca, cb = G.get_segment_swept_polygon((0, 0), (10, 0), 1.0)
    assert np.allclose(rect, [(0, -1), (10, -1), (10, 1), (0, 1)])
    assert len(ca) == len(cb) == 64 and ca[0] == (1.0, 0.0) and cb[0] == (11.0, 0.0)
    (disk,) = G.get_segment_swept_polygon((3, 4), (3, 4), 2.0)
    assert len(disk) == 64 and disk[0] == (5.0, 4.0)


@pytest.mark.parametrize("path, count", [
    ([(0, 0), (10, 0)], 66),
    ([(0, 0), (10, 0), (10, 10)], 84),      # left turn: 15 join points on the right, (9, 1) inside
    ([(0, 0), (10, 0), (10, -10)], 85),     # right turn: the outer join's first point twice
    ([(0, 0), (10, 0), (20, 0)], 68),       # straight on: one point per side at the vertex
])
def test_polyline_sweep_point_counts(path, count):
    (outline,) = G.get_polyline_swept_polygon(path, 1.0)
    assert len(outline) == count
    assert G.get_polygon_signed_area(outline) > 0


def test_polyline_sweep_shape_of_a_left_turn():
    (outline,) = G.get_polyline_swept_polygon([(0, 0), (10, 0), (10, 10)], 1.0)
    assert outline[0] == (0.0, -1.0) and outline[1] == (10.0, -1.0)
    assert outline[17] == (11.0, 0.0) and outline[18] == (11.0, 10.0)
    assert any(math.isclose(x, 9) and math.isclose(y, 1) for x, y in outline)
    for x, y in outline[2:17]:  # the round join stays at distance r from the corner
        assert math.isclose(math.hypot(x - 10, y), 1.0)
    area = sum(G.get_polygon_signed_area(p) for p in G.get_polygons_union([outline]))
    # two strips overlapping in the unit square at the inner corner, a quarter disk outside, two caps
    assert area == pytest.approx(40 - 1 + math.pi / 4 + math.pi, rel=2e-3)


def winding_numbers(group, q):
    """NonZero winding number of the polygon group at each row of q."""
    w = np.zeros(len(q), dtype=np.int64)
    qx, qy = q[:, 0][:, None], q[:, 1][:, None]
    for poly in group:
        a = np.asarray(poly, dtype=float)
        b = np.roll(a, -1, axis=0)
        side = (b[:, 0] - a[:, 0]) * (qy - a[:, 1]) - (qx - a[:, 0]) * (b[:, 1] - a[:, 1])
        up = (a[:, 1] <= qy) & (b[:, 1] > qy) & (side > 0)
        down = (a[:, 1] > qy) & (b[:, 1] <= qy) & (side < 0)
        w += up.sum(1) - down.sum(1)
    return w


def path_distances(path, q):
    p = np.asarray(path, dtype=float)
    best = np.full(len(q), np.inf)
    for a, b in zip(p[:-1], p[1:]):
        d = b - a
        t = np.clip((q - a) @ d / (d @ d), 0.0, 1.0) if d @ d > 0 else np.zeros(len(q))
        best = np.minimum(best, np.hypot(*(q - a - t[:, None] * d).T))
    return best


def samples(path, r, n=3000, seed=0):
    p = np.asarray(path, dtype=float)
    return np.random.default_rng(seed).uniform(p.min(0) - r - 0.5, p.max(0) + r + 0.5, (n, 2))


# A finely sampled, jagged outline: steps of about 0.6 against a radius of 2.5.
COAST = [(0.6 * k, 1.5 * math.sin(0.7 * k) + 0.8 * ((7 * k) % 5 - 2)) for k in range(40)]


@pytest.mark.parametrize("path, r", [
    (COAST, 2.5),
    (COAST, 0.4),
    ([(0, 0), (10, 0), (10, 1), (0, 1)], 1.0),           # U-turn narrower than the tool
    ([(0, 0), (10, 0), (0, 0)], 1.0),                    # exact reversal
    ([(0, 0), (10, 0), (0, 1e-7)], 1.0),                 # reversal too sharp for an outer join
    ([(0, 0), (10, 0), (1, 0.5), (9, 1)], 0.3),          # inner corners trimmed past the legs
    ([(0, 0), (10, 0), (1, 3), (9, 5)], 0.3),            # sharp zig-zag with room for its trims
    ([(0, 0), (10, 0), (10, 10), (5, 10), (5, -5)], 1.0),  # crosses itself
])
def test_polyline_sweep_covers_exactly_the_swept_area(path, r):
    q = samples(path, r)
    d = path_distances(path, q)
    group = G.get_polyline_swept_polygon(path, r)
    assert len(group) == 1  # one outline, to be resolved under NonZero
    covered = winding_numbers(group, q) != 0
    # joins and caps are chords of at most pi/32 of the tool circle
    sag = r * (1 - math.cos(math.pi / 32)) + 1e-6
    assert not np.any(covered & (d > r + 1e-6)), "claims area the tool never reached"
    assert not np.any(~covered & (d < r - sag)), "misses area the tool swept"


def test_folding_sweep_is_the_union_of_segment_sweeps():
    r = 2.5
    region = G.get_polygons_group_difference(G.get_polyline_swept_polygon(COAST, r), [])  # NonZero
    pieces = [p for a, b in zip(COAST, COAST[1:]) for p in G.get_segment_swept_polygon(a, b, r)]
    union = G.get_polygons_union(pieces)
    # both approximate the same disks by chords of at most pi/32: they differ only along the boundary
    band = sum(G.get_polygon_perimeter(p) for p in union) * r * (1 - math.cos(math.pi / 32))
    for a, b in ((region, union), (union, region)):
        rest = G.get_polygons_group_difference(a, b)
        assert sum(G.get_polygon_signed_area(p) for p in rest) < band


def test_folding_sweep_matches_a_fine_round_buffer():
    shapely = pytest.importorskip("shapely")
    r = 2.5
    region = G.get_polygons_group_difference(G.get_polyline_swept_polygon(COAST, r), [])
    ours = shapely.union_all([shapely.Polygon(p) for p in region if G.get_polygon_signed_area(p) > 0])
    ours = ours.difference(shapely.union_all([shapely.Polygon(p) for p in region
                                              if G.get_polygon_signed_area(p) < 0]))
    ref = shapely.LineString(COAST).buffer(r, quad_segs=256)
    assert ours.difference(ref).area < 1e-5  # nothing outside the swept area but grid rounding
    assert ref.difference(ours).area < ref.length * r * (1 - math.cos(math.pi / 32))  # chords only


def test_sweep_collision_agrees_with_the_swept_region():
    r = 2.5
    q = samples(COAST, r, n=400, seed=1)
    d = path_distances(COAST, q)
    q = q[np.abs(d - r) > 0.05]  # away from the outline's chords
    covered = winding_numbers(G.get_polyline_swept_polygon(COAST, r), q) != 0
    for (x, y), inside in zip(q, covered):
        speck = [(x - 1e-3, y - 1e-3), (x + 1e-3, y - 1e-3), (x, y + 1e-3)]
        assert G.does_path_sweep_intersect_polygon(COAST, r, [speck]) is bool(inside)


@pytest.mark.parametrize("path, expect", [
    ([], 0), ([(1, 1)], 0),
    ([(1, 1), (1, 1)], 64),                          # collapses to one point: the tool disk
    ([(0, 0), (0, 0), (10, 0), (10, 1e-13)], 66),    # repeated points dropped before directions
])
def test_polyline_sweep_degenerate_paths(path, expect):
    out = G.get_polyline_swept_polygon(path, 1.0)
    assert sum(len(p) for p in out) == expect
    assert len(out) == (1 if expect else 0)


@pytest.mark.parametrize("path, radius", [
    ([(0, 0), (math.nan, 0)], 1.0), ([(0, 0), (math.inf, 1)], 1.0), ([(0, 0), (1, 0)], math.nan)])
def test_polyline_sweep_refuses_non_finite(path, radius):
    with pytest.raises(ValueError):
        G.get_polyline_swept_polygon(path, radius)


def test_polyline_sweep_path_takes_point_lists_and_arrays():
    want = G.get_polyline_swept_polygon([(0, 0), (1, 0)], 1.0)
    assert G.get_polyline_swept_polygon([[0, 0], [1, 0]], 1.0) == want
    assert G.get_polyline_swept_polygon(np.array([[0.0, 0.0], [1.0, 0.0]]), 1.0) == want
    with pytest.raises(TypeError, match="argument 'path'"):
        G.get_polyline_swept_polygon([0, 1], 1.0)


# ---- sweep collisions ----------------------------------------------------------------------------

OUTER = [(0, 0), (100, 0), (100, 100), (0, 100)]
HOLE = [(20, 20), (20, 80), (80, 80), (80, 20)]  # clockwise


@pytest.mark.parametrize("path, radius, obstacles, hit", [
    ([(0, 0), (1, 0)], 1.0, [], False),
    ([(200, 200)], 5.0, [OUTER], False),
    ([(50, 50), (51, 50)], 0.0, [OUTER], True),              # start inside a counter-clockwise obstacle
    ([(50, 50), (55, 50)], 5.0, [OUTER, HOLE], False),        # inside the hole, away from its edges
    ([(50, 50), (75, 50)], 5.0, [OUTER, HOLE], False),        # exactly touches the hole's edge
    ([(50, 50), (76, 50)], 5.0, [OUTER, HOLE], True),         # reaches into the hole's edge
    ([(10, 50), (11, 50)], 1.0, [OUTER[::-1]], False),       # a clockwise polygon alone is no material  # two clockwise polygons are no material
    ([(-10, 50), (-5, 50)], 5.0, [OUTER], False),             # exactly r away: touching is free
    ([(-10, 50), (-5, 50)], 5.000001, [OUTER], True),
    ([(-10, -10), (110, 110)], 0.1, [[(40, 40), (60, 40), (60, 60)]], True),  # passes through, ends outside
])
def test_path_sweep_collision(path, radius, obstacles, hit):
    assert G.does_path_sweep_intersect_polygon(path, radius, obstacles) is hit


def test_path_sweep_accepts_arrays_and_orders_conversion():
    obstacle = np.array(OUTER, dtype=float)
    assert G.does_path_sweep_intersect_polygon([(50, 50), (51, 50)], 1.0, [obstacle]) is True
    with pytest.raises(TypeError, match="argument 'radius'"):
        G.does_path_sweep_intersect_polygon([(0, 0), (1, 0)], "r", "not polygons")


@pytest.mark.parametrize("path, clearance, ok", [
    ([(5, 5)], 100.0, True),                 # one point inside: any clearance
    ([(5, 5), (6, 5)], 1.0, True),
    ([(5, 5), (9.5, 5)], 1.0, False),        # too close to the right edge
    ([(5, 5), (15, 5)], 0.0, False),         # leaves the boundary
    ([], 1.0, True),
])
def test_path_confined_to_boundary(path, clearance, ok):
    assert G.is_path_confined_to_boundary(path, SQ, clearance) is ok


def test_path_confined_to_degenerate_boundary():
    assert G.is_path_confined_to_boundary([(50, 50)], [(0, 0), (1, 1)], 1.0) is True


@pytest.mark.parametrize("center, radius, enclosed", [
    ((5, 5), 5.0, True), ((5, 5), 5.0001, False), ((5, 5), 1.0, True), ((1, 5), 2.0, False),
    ((20, 20), 1.0, False)])
def test_polygon_encloses_circle(center, radius, enclosed):
    assert G.does_polygon_enclose_circle(center, radius, SQ) is enclosed


def test_polygon_encloses_circle_concave_notch():
    u_shape = [(0, 0), (10, 0), (10, 10), (6, 10), (6, 3), (4, 3), (4, 10), (0, 10)]
    assert G.does_polygon_enclose_circle((2, 5), 1.0, u_shape) is True
    assert G.does_polygon_enclose_circle((5, 1.5), 2.0, u_shape) is False  # reaches into the notch
    assert G.does_polygon_enclose_circle((5, 5), 0.5, [(0, 0), (1, 1)]) is False


# ---- measures and utilities ----------------------------------------------------------------------

@pytest.mark.parametrize("poly, area, cw, perim, convex", [
    (CW_UNIT, -1.0, True, 4.0, True),
    (CW_UNIT[::-1], 1.0, False, 4.0, True),
    ([(0, 0), (3, 4)], 0.0, False, 10.0, False),
    ([(0, 0), (1, 1), (2, 2)], 0.0, False, 2 * math.hypot(2, 2), True),
    ([(0, 0), (5, 0), (10, 0), (10, 10), (0, 10)], 100.0, False, 40.0, True),
    ([(0, 0), (2, 0), (2, 1), (1, 1), (1, 2), (0, 2)], 3.0, False, 8.0, False),
    ([(1, 1)] * 4, 0.0, False, 0.0, True),
])
def test_measures(poly, area, cw, perim, convex):
    assert G.get_polygon_signed_area(poly) == area
    assert G.get_polygon_area(poly) == area
    assert G.is_polygon_clockwise(poly) is cw
    assert G.get_polygon_perimeter(poly) == pytest.approx(perim)
    assert G.is_polygon_convex(poly) is convex


def test_star_traced_point_to_point_is_convex():
    star = [(math.cos(a), math.sin(a)) for a in (2 * math.pi * k * 2 / 5 for k in range(5))]
    assert G.is_polygon_convex(star) is True


@pytest.mark.parametrize("polys, box", [
    ([], (0.0, 0.0, 0.0, 0.0)), ([[], []], (0.0, 0.0, 0.0, 0.0)),
    ([[], [(1, 2)], []], (1.0, 2.0, 1.0, 2.0)), ([SQ, [(-1, 20)]], (-1.0, 0.0, 10.0, 20.0))])
def test_group_bounds(polys, box):
    assert G.get_polygon_group_bounds(polys) == box
    assert G.polygon_group_bounds_numpy([np.array(p, dtype=float).reshape(-1, 2) for p in polys]) == box


def test_vertex_centroid_and_box_translation():
    p = [(0, 0), (5, 0), (10, 0), (10, 10), (0, 10)]
    assert G.get_polygon_vertex_centroid(p) == (5.0, 4.0)
    assert G.get_polygon_centroid(p) == pytest.approx((5.0, 5.0))
    assert G.get_polygon_vertex_centroid([]) == (0.0, 0.0)
    assert G.translate_bounds((5, 5, 1, 1), 1, 2) == (6.0, 7.0, 2.0, 3.0)
    with pytest.raises(TypeError, match="argument 'bounds'"):
        G.translate_bounds((0, 0, 1), 1, 2)


@pytest.mark.parametrize("p, a, b, d", [
    ((5, 5), (0, 0), (10, 0), 5.0), ((5, 5), (20, 0), (30, 0), math.hypot(15, 5)),
    ((5, 5), (0, 0), (1e-7, 0), math.hypot(5, 5)), ((-3, 4), (0, 0), (10, 0), 5.0)])
def test_point_line_distance(p, a, b, d):
    assert G.get_point_line_distance(p, a, b) == pytest.approx(d)


def test_miter_corner_and_tolerance():
    assert G.get_miter_offset_intersection((0, 0), (0, 1), (1, 0), (-1, 0), (0, 1)) == (-1.0, 1.0)
    assert G.get_miter_offset_intersection((0, 0), (0, 1), (1, 0), (-1, 0), (2, 0)) == (0.0, 1.0)
    assert G.is_almost_equal(0.0, 1e-9) is False
    assert G.is_almost_equal(0.0, 5e-10) is True and G.is_almost_equal(0.0, 5e-10, None) is True
    assert G.is_almost_equal(1.0, 1.5, 0.5) is False and G.is_almost_equal(1.0, 1.4, 0.5) is True
    assert G.is_almost_equal(math.nan, math.nan, 1.0) is False


PENTAGON = [(math.cos(a), math.sin(a)) for a in (2 * math.pi * k / 5 for k in range(5))]


@pytest.mark.parametrize("start, forward, stride, indices", [
    (7, True, 2, [2, 4, 1]), (0, False, 1, [0, 4, 3, 2, 1]), (0, True, 0, []),
    (2**64 - 1, False, 1, [0, 4, 3, 2, 1]),             # huge start reduced first: (2^64 - 1) mod 5 = 0
    (3, True, 2**64 - 1, [3]), (1, False, None, [1, 0, 4, 3, 2])])
def test_walk_by_index(start, forward, stride, indices):
    walk = G.walk_polygon_vertices(PENTAGON, start, forward, stride)
    assert [i for i, _, _ in walk] == indices
    assert all((x, y) == PENTAGON[i] for i, x, y in walk)


def test_walk_errors_and_degenerate():
    assert G.walk_polygon_vertices([(0, 0), (3, 4)], 0, True) == []
    with pytest.raises(OverflowError):
        G.walk_polygon_vertices(PENTAGON, -1, True)
    with pytest.raises(TypeError, match="argument 'forward'"):
        G.walk_polygon_vertices(PENTAGON, 0, 1)


def test_walk_from_point():
    walk = G.walk_polygon_from_point(SQ, (10, 5))  # equidistant from vertices 1 and 2
    assert [i for i, _, _ in walk] == [1, 2, 3, 0]
    assert G.walk_polygon_from_point([(0, 0), (3, 4)], (0, 0)) == []


@pytest.mark.parametrize("matrix", [
    [[1, 0, 5], [0, 1, 7], [9, 9, 9]],
    [[1, 0, 0, 5], [0, 1, 0, 7], [0, 0, 1, 0], [0, 0, 0, 1]],
    ((1, 0, 0, 5, 99), (0, 1, 0, 7), [], (1,)),  # rows 2 and 3 not read
])
def test_transform_matrix_lists(matrix):
    assert G.transform_polygons([[(1, 2)]], matrix) == [[(6.0, 9.0)]]


def test_transform_with_matrix_instance():
    m = Matrix.translation(5, 7) if hasattr(Matrix, "translation") else None
    if m is None:
        pytest.skip("no translation constructor")
    assert G.transform_polygons([[(1, 2)]], m) == [[(6.0, 9.0)]]


@pytest.mark.parametrize("matrix, exc, text", [
    ([[1, 0], [0, 1]], ValueError, "expected a 3x3 or 4x4 matrix"),
    ([[1, 0, 0], [0, 1, 0, 7], [0, 0, 1, 0], [0, 0, 0, 1]], ValueError, "expected a 3x3 or 4x4 matrix"),
    ([[1, 0, 0], [0, 1, 0], [0, 0]], ValueError, "expected a 3x3 or 4x4 matrix"),
    ("abc", TypeError, "expected a Matrix or a 3x3/4x4 list of lists"),
    ([[1, "x", 0], [0, 1, 0], [0, 0, 1]], TypeError, "expected a Matrix or a 3x3/4x4 list of lists"),
    (5, TypeError, "expected a Matrix or a 3x3/4x4 list of lists"),
])
def test_transform_matrix_errors(matrix, exc, text):
    with raises_exact(exc, text):
        G.transform_polygons([[(1, 2)]], matrix)


def test_transform_reports_bad_polygons_first():
    with pytest.raises(TypeError) as e:
        G.transform_polygons([5], "abc")
    assert "Matrix" not in str(e.value)


# ---- array fast paths ----------------------------------------------------------------------------

def arr(p):
    return np.array(p, dtype=np.float64)


def test_array_measures():
    assert G.polygon_area_numpy(arr(CW_UNIT)) == -1.0
    assert G.polygon_area_numpy(arr([(0, 0), (1, 1)])) == 0.0
    assert G.polygon_perimeter_numpy(arr([(0, 0), (3, 4)])) == 10.0
    assert G.polygon_bounds_numpy(np.zeros((0, 2))) == (0.0, 0.0, 0.0, 0.0)
    assert G.polygon_bounds_numpy(arr([(3, 4)])) == (3.0, 4.0, 3.0, 4.0)
    wide = np.hstack([arr(SQ), np.full((4, 3), 99.0)])           # extra columns ignored
    assert G.polygon_bounds_numpy(wide) == (0.0, 0.0, 10.0, 10.0)
    strided = arr([p for p in SQ for _ in (0, 1)])[::2]                                # non-contiguous rows
    assert G.polygon_area_numpy(strided) == 100.0
    fortran = np.asfortranarray(arr(SQ))
    assert G.polygon_area_numpy(fortran) == 100.0
    assert G.point_in_polygon_numpy((5.0, 5.0), arr(SQ)) is True
    assert G.point_in_polygon_numpy((15.0, 5.0), arr(SQ)) is False
    assert G.polygons_intersect_numpy(arr(CW_UNIT), arr(CW_UNIT)) is True
    assert G.polygons_intersect_numpy(arr(SQ), arr([(20, 20), (30, 20), (30, 30)]), 0.0) is False


def test_array_transforms():
    p = arr([(1, 2), (3, 4), (5, 7)])
    out = G.flip_polygon_numpy(p, True, False)
    assert out.dtype == np.float64 and out.flags.c_contiguous and out.tolist() == [[-1, 2], [-3, 4], [-5, 7]]
    assert G.flip_polygon_numpy(np.zeros((0, 2)), True, True).shape == (0, 0)
    r = G.rotate_polygon_numpy(p, 90.0)
    assert np.allclose(r, [(-2, 1), (-4, 3), (-7, 5)])
    assert G.translate_polygon_numpy(p, 1, -1).tolist() == [[2, 1], [4, 3], [6, 6]]
    (t,) = G.translate_polygons_numpy([p], 1, 1)
    assert t.tolist() == [[2, 3], [4, 5], [6, 8]]
    (rr,) = G.rotate_polygons_numpy((p,), 180.0)
    assert np.allclose(rr, -p)
    shifted, mx, my = G.normalize_polygons_numpy([arr([(5.0, 7.0), (9.0, 8.0)])])
    assert [s.tolist() for s in shifted] == [[[0.0, 0.0], [4.0, 1.0]]] and (mx, my) == (5.0, 7.0)
    assert p.tolist() == [[1, 2], [3, 4], [5, 7]]  # inputs untouched


def test_flip_polygons_numpy_identity_and_errors():
    lst = ["not", "arrays"]
    assert G.flip_polygons_numpy(lst, False, False) is lst
    (f,) = G.flip_polygons_numpy([arr([(1, 2)])], False, True)
    assert f.tolist() == [[1, -2]]
    with raises_exact(TypeError, "argument 'polygons': 'tuple' object is not an instance of 'list'"):
        G.flip_polygons_numpy((), False, False)
    with raises_exact(TypeError, "'str' object is not an instance of 'ndarray[float64, ndim=2]'"):
        G.flip_polygons_numpy(lst, True, False)


def test_to_clipper_truncates():
    assert G.to_clipper_numpy([arr([[0.00000019, -0.00000019]])]) == [[(1, -1)]]
    out = G.to_clipper_numpy([arr([(math.nan, 1e300), (-1e300, 2.5)]), np.zeros((0, 2))])
    assert out == [[(0, 2**63 - 1), (-2**63, 25000000)], []]


@pytest.mark.parametrize("func, args, name, bad", [
    (G.polygon_area_numpy, (), "polygon", np.zeros((3, 2), dtype=np.float32)),
    (G.polygon_area_numpy, (), "polygon", np.zeros(6)),
    (G.polygon_area_numpy, (), "polygon", [(0, 0), (1, 0), (1, 1)]),
    (G.polygon_bounds_numpy, (), "polygon", np.zeros((2, 2, 2))),
    (G.polygons_intersect_numpy, ("poly2",), "poly1", np.zeros((3, 2), dtype=np.int64)),
])
def test_array_type_errors(func, args, name, bad):
    good = arr(SQ)
    call_args = (bad, good) if args else (bad,)
    expected = "argument '%s': '%s' object is not an instance of 'ndarray[float64, ndim=2]'" % (
        name, type(bad).__name__)
    with raises_exact(TypeError, expected):
        func(*call_args)


def test_array_lists_refuse_text_and_narrow_arrays():
    with pytest.raises(TypeError, match="argument 'polygons'"):
        G.polygon_group_bounds_numpy("abc")
    with pytest.raises(TypeError, match="argument 'polygons'"):
        G.translate_polygons_numpy([arr(SQ), [(0, 0)]], 1, 1)
    with raises_exact(TypeError, "argument 'polygon': expected an array of at least 2 columns, got shape (3, 1)"):
        G.polygon_area_numpy(np.zeros((3, 1)))
    assert G.polygon_area_numpy(np.zeros((0, 1))) == 0.0  # no rows: nothing to read
    with pytest.raises(TypeError, match="argument 'point'"):
        G.point_in_polygon_numpy(1.0, arr(SQ))
    with pytest.raises(TypeError, match="argument 'flip_h'"):
        G.flip_polygon_numpy(arr(SQ), 1, False)


@pytest.mark.parametrize("hit_at", [0, 31, 32, 70, 198])
def test_long_path_collision_found_wherever_it_is(hit_at):
    from kelvane.geo.shape import polygon as P
    path = [(float(i), 0.0) for i in range(200)]          # 199 segments along the x axis
    box = [(hit_at + 0.2, 0.5), (hit_at + 0.8, 0.5), (hit_at + 0.8, 1.5), (hit_at + 0.2, 1.5)]
    far = [(500.0, 500.0), (501.0, 500.0), (501.0, 501.0)]
    assert P.does_path_sweep_intersect_polygon(path, 0.6, [far, box]) is True
    assert P.does_path_sweep_intersect_polygon(path, 0.4, [far, box]) is False
