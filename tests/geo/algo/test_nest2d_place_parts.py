import collections
import math
import random

import numpy as np
import pytest

from conftest import raises_exact
from kelvane.geo.algo.nest2d import gravity, ifp
from kelvane.geo.algo.nest2d import placement as P
from kelvane.geo.algo.spatial_grid2d import SpatialGrid
from kelvane.geo.shape import polygon as G


def sq(x0, y0, x1, y1):
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]


def arr(points):
    return np.array(points, dtype=np.float64)


def signed_area(p):
    return sum(p[k][0] * p[(k + 1) % len(p)][1] - p[(k + 1) % len(p)][0] * p[k][1] for k in range(len(p))) / 2


def run(parts, sheets, offsets=None, rotations=(), flips_h=(), flips_v=(), hulls=None, **kw):
    offsets = [(0.0, 0.0)] * len(sheets) if offsets is None else offsets
    return P.place_parts(parts, parts if hulls is None else hulls, sheets, offsets, list(rotations),
                         list(flips_h), list(flips_v), **kw)


def placed(results):
    """part index -> (sheet index, position) over every sheet."""
    return {d["part_index"]: (r["sheet_index"], d["position"]) for r in results for d in r["placements"]}


SHEET = sq(0, 0, 100, 100)
L_SHAPE = [(0, 0), (30, 0), (30, 10), (10, 10), (10, 30), (0, 30)]


def test_signature_and_result_form():
    assert ":param part_hulls:" in P.place_parts.__doc__
    assert P.place_parts.__text_signature__ == (
        "(part_polys, part_hulls, sheet_polys, sheet_offsets, rotations, flips_h, flips_v, spacing=1.0, "
        "min_area=1.0, curve_tolerance=0.5)")
    # Points with z come in (z dropped); every output point is a 2-tuple of floats.
    part = [[(0, 0, 5), (10, 0, 5), (10, 10, 5), (0, 10, 5)]]
    (r,) = run([part], [SHEET])
    assert list(r) == ["placements", "sheet_index", "unused_part_indices", "fitness"]
    (d,) = r["placements"]
    assert list(d) == ["part_index", "rotation_index", "position", "polygons", "hulls"]
    assert d["position"] == (0.0, 0.0) and type(d["position"]) is tuple
    assert d["polygons"] == d["hulls"] == [sq(0.0, 0.0, 10.0, 10.0)]
    assert all(type(p) is tuple and len(p) == 2 and type(p[0]) is float for p in d["polygons"][0])
    assert (r["sheet_index"], r["unused_part_indices"], d["rotation_index"]) == (0, [], 0)
    assert r["fitness"] == pytest.approx(1.11)


@pytest.mark.parametrize("parts, sheets", [([], [SHEET]), ([[sq(0, 0, 1, 1)]], []), ([], [])])
def test_no_parts_or_no_sheets_give_no_results(parts, sheets):
    assert run(parts, sheets) == []


def test_equal_sheets_keep_the_first():
    results = run([[sq(0, 0, 10, 10)]], [SHEET] * 3, [(5.0, 5.0)] * 3)
    assert [r["sheet_index"] for r in results] == [0, 1, 2]
    assert [len(r["placements"]) for r in results] == [1, 0, 0]
    # Placements are in the common frame: the sheet's offset is included.
    assert results[0]["placements"][0]["position"] == (5.0, 5.0)
    assert [r["unused_part_indices"] for r in results] == [[], [], []]
    assert [r["fitness"] for r in results][1:] == [math.inf, math.inf]


def test_a_later_part_opens_an_empty_sheet_with_a_lower_local_score():
    # Sheet 0 still has room right of the square, but (0, 0) on sheet 1 scores lower; the score is
    # measured from each sheet's own offset.
    results = run([[sq(0, 0, 10, 10)], [sq(0, 0, 20, 5)]], [SHEET, SHEET], [(0.0, 0.0), (500.0, -50.0)])
    assert placed(results) == {0: (0, (0.0, 0.0)), 1: (1, (500.0, -50.0))}


def test_part_order_by_total_absolute_area_then_index():
    # Equal areas (100) keep index order; a ring counts outer plus hole area (100 + 64 > 144).
    ring = [sq(0, 0, 10, 10), sq(1, 1, 9, 9)]
    parts = [[sq(0, 0, 20, 5)], [sq(0, 0, 10, 10)], [sq(0, 0, 12, 12)], ring]
    (r,) = run(parts, [sq(0, 0, 200, 200)], spacing=0.0)
    assert [d["part_index"] for d in r["placements"]] == [3, 2, 0, 1]


@pytest.mark.parametrize("part, why", [
    ([sq(0, 0, 10, 10), [(0, 0), (5, 5)]], "a 2-point polygon has no inner-fit region"),
    ([], "no polygons"),
    ([sq(0, 0, 101, 10)], "wider than every sheet"),
    ([[(0, 0), (0, 0), (0, 0)]], "a zero-area outline is still placed"),
])
def test_parts_left_unused(part, why):
    results = run([[sq(0, 0, 10, 10)], part], [SHEET, SHEET])
    placed_two = 1 in placed(results)
    assert placed_two is (why == "a zero-area outline is still placed"), why
    assert all(r["unused_part_indices"] == ([] if placed_two else [1]) for r in results)


def test_rotations_per_part_surplus_ignored_missing_unrotated():
    parts = [[sq(0, 0, 40, 10)], [sq(0, 0, 30, 10)]]
    (long_,) = run(parts, [SHEET], rotations=[90.0, 90.0, 45.0])
    (short,) = run(parts, [SHEET], rotations=[90.0])
    boxes = lambda r: {d["part_index"]: G.get_polygon_group_bounds(d["polygons"]) for d in r["placements"]}
    size = lambda b: (round(b[2] - b[0], 9), round(b[3] - b[1], 9))
    assert {i: size(b) for i, b in boxes(long_).items()} == {0: (10, 40), 1: (10, 30)}
    assert {i: size(b) for i, b in boxes(short).items()} == {0: (10, 40), 1: (30, 10)}
    assert all(d["rotation_index"] == 0 for d in long_["placements"] + short["placements"])


def test_hulls_move_with_their_polygons():
    # The hull is a box wider than the part: normalisation follows the polygons alone.
    hull = [sq(-5, -5, 35, 35)]
    (r,) = run([[L_SHAPE]], [SHEET], [(10.0, 20.0)], hulls=[hull], rotations=[90.0])
    (d,) = r["placements"]
    x, y = d["position"]
    assert G.get_polygon_group_bounds(d["polygons"]) == pytest.approx((x, y, x + 30, y + 30))
    assert G.get_polygon_group_bounds(d["hulls"]) == pytest.approx((x - 5, y - 5, x + 35, y + 35))


def test_positions_follow_gravity_after_the_search():
    # The run written out over the position search, the inner-fit region and gravity: greedy placement by
    # decreasing area, then the gravity shifts above 0.01 added to positions, polygons and hulls alike.
    rnd = random.Random(3)
    parts = [[sq(0, 0, rnd.randint(3, 20), rnd.randint(3, 20))] if rnd.random() < .5
             else [[(0, 0), (rnd.randint(5, 25), 0), (0, rnd.randint(5, 25))]] for _ in range(6)]
    rotations = [rnd.choice([0, 30, 45, 90, 180]) for _ in parts]
    sheet, spacing = sq(0, 0, 45, 40), 0.5
    area = lambda ps: sum(abs(signed_area(p)) for p in ps)
    done, grid = [], SpatialGrid(50.0)
    for i in sorted(range(len(parts)), key=lambda i: -area(parts[i])):
        polys = G.rotate_polygons(parts[i], rotations[i])
        b = G.get_polygon_group_bounds(polys)
        polys = G.translate_polygons(polys, -b[0], -b[1])
        best = None
        for region in ifp.inner_fit_polygon(sheet, polys[0]):
            args = ([region], polys, polys, [p for _, _, p in done], [p for _, _, p in done], grid, (0.0, 0.0),
                    spacing)
            pos = P.find_valid_position_scored(*args) or P.find_valid_position_nfp(*args)
            if pos and (best is None or pos[1] * 100 + pos[0] < best[1] * 100 + best[0]):
                best = pos
        if best:
            moved = G.translate_polygons(polys, *best)
            grid.insert(len(done), G.get_polygon_group_bounds(moved))
            done.append((i, best, moved))
    shifts = gravity.apply_gravity([p for _, _, p in done], sheet, spacing)
    assert sum(abs(dx) > 0.01 or abs(dy) > 0.01 for dx, dy in shifts) >= 4
    (r,) = run(parts, [sheet], rotations=rotations, spacing=spacing)
    assert [d["part_index"] for d in r["placements"]] == [i for i, _, _ in done]
    for d, (_, (x, y), polys), (dx, dy) in zip(r["placements"], done, shifts):
        dx, dy = (dx if abs(dx) > 0.01 else 0.0), (dy if abs(dy) > 0.01 else 0.0)
        assert d["position"] == pytest.approx((x + dx, y + dy), abs=1e-9)
        want = G.translate_polygons(polys, dx, dy)
        assert np.allclose(np.array(d["polygons"]), np.array(want), atol=1e-9)
        assert d["hulls"] == d["polygons"]
        if dx == dy == 0.0:
            assert d["position"] == (x, y) and d["polygons"] == polys


def test_fitness_per_sheet_counts_every_part_missing_from_it():
    sheets = [sq(0, 0, 40, 11), sq(0, 0, 40, 11)]
    parts = [[sq(0, 0, 10, 10)]] * 3 + [[sq(0, 0, 14, 10)]] * 2
    results = run(parts, sheets, [(0.0, 0.0), (100.0, 0.0)], spacing=0.0)
    assert [len(r["placements"]) for r in results] == [3, 2]
    for r in results:
        groups = [[arr(p) for p in d["polygons"]] for d in r["placements"]]
        n = len(groups)
        assert r["fitness"] == P.calculate_fitness(groups, [0.0] * n, [r["sheet_index"]] * n, 5)
        assert 1000 * (5 - n) < r["fitness"] < 1000 * (5 - n) + 10


FLIP_CASES = [
    (True, False, [(-x, y) for x, y in L_SHAPE][::-1]),
    (False, True, [(x, -y) for x, y in L_SHAPE][::-1]),
    (True, True, [(-x, -y) for x, y in L_SHAPE]),
]


@pytest.mark.parametrize("fh, fv, mirrored", FLIP_CASES)
def test_flip_flags_mirror_their_part_and_keep_its_orientation(fh, fv, mirrored):
    hull = [sq(0, 0, 30, 30)]
    flags = lambda f: [False, f]  # part 0 stays as given
    results = run([[sq(0, 0, 5, 5)], [L_SHAPE]], [SHEET, sq(0, 0, 100, 100)], [(0.0, 0.0), (200.0, 0.0)],
                  hulls=[[sq(0, 0, 5, 5)], hull], flips_h=flags(fh), flips_v=flags(fv))
    d = next(d for r in results for d in r["placements"] if d["part_index"] == 1)
    x, y = d["position"]
    b = G.get_polygon_group_bounds([mirrored])
    want = [(px - b[0] + x, py - b[1] + y) for px, py in mirrored]
    assert len(d["polygons"]) == 1 and np.allclose(d["polygons"][0], want, atol=1e-9)
    assert signed_area(d["polygons"][0]) == pytest.approx(signed_area(L_SHAPE))
    assert signed_area(d["hulls"][0]) == pytest.approx(signed_area(hull[0]))


def test_false_flags_and_short_or_long_flag_lists_change_nothing():
    parts = [[L_SHAPE], [sq(0, 0, 12, 7)]]
    base = run(parts, [SHEET], rotations=[30.0])
    for fh, fv in [([False, False], [False, False]), ([], []), ([False], [False, False, True, True])]:
        assert run(parts, [SHEET], rotations=[30.0], flips_h=fh, flips_v=fv) == base
    # A True flag past the part count is ignored; one on a part mirrors it.
    assert run(parts, [SHEET], rotations=[30.0], flips_h=[False, False, True]) == base
    assert run(parts, [SHEET], rotations=[30.0], flips_h=[True]) != base


def test_accepted_argument_forms():
    Offset = collections.namedtuple("Offset", "x y")
    base = run([[sq(0, 0, 10, 10)]], [SHEET], [(1.0, 2.0)], flips_h=[True], flips_v=[False])
    got = P.place_parts(part_polys=[[arr(sq(0, 0, 10, 10))]], part_hulls=((sq(0, 0, 10, 10),),),
                        sheet_polys=[arr(SHEET)], sheet_offsets=[Offset(1, 2)], rotations=np.zeros(1),
                        flips_h=np.array([True]), flips_v=[np.bool_(False)])
    assert got == base


S = [sq(0, 0, 10, 10)]
OK = dict(part_polys=[S], part_hulls=[S], sheet_polys=[S[0]], sheet_offsets=[(0, 0)], rotations=[],
          flips_h=[], flips_v=[])


@pytest.mark.parametrize("changes, exc, text", [
    (dict(sheet_offsets=[0]), TypeError, "argument 'sheet_offsets': 'int' object is not iterable"),
    (dict(sheet_offsets=[("a", 0)]), TypeError, "argument 'sheet_offsets': must be real number, not str"),
    (dict(flips_h=[0]), TypeError, "argument 'flips_h': 'int' object is not an instance of 'bool'"),
    (dict(flips_v=[True, 1]), TypeError, "argument 'flips_v': 'int' object is not an instance of 'bool'"),
    (dict(part_polys="abc"), TypeError, "argument 'part_polys': expected a sequence, not str"),
    (dict(sheet_polys="abc"), TypeError, "argument 'sheet_polys': expected a sequence, not str"),
    (dict(rotations="ab"), TypeError, "argument 'rotations': expected a sequence, not str"),
    # Converted in parameter order: the first failure is raised.
    (dict(part_hulls="abc", flips_h=[0]), TypeError, "argument 'part_hulls': expected a sequence, not str"),
    (dict(part_hulls=[S, S]), ValueError, "part_polys and part_hulls must have the same length (got 1 and 2)"),
    (dict(part_hulls=[]), ValueError, "part_polys and part_hulls must have the same length (got 1 and 0)"),
    (dict(sheet_offsets=[]), ValueError, "sheet_polys and sheet_offsets must have the same length (got 1 and 0)"),
    # Lengths are checked only once every argument has converted.
    (dict(part_hulls=[], flips_v=[2]), TypeError, "argument 'flips_v': 'int' object is not an instance of 'bool'"),
    (dict(part_hulls=[], sheet_offsets=[]), ValueError,
     "part_polys and part_hulls must have the same length (got 1 and 0)"),
])
def test_bad_arguments(changes, exc, text):
    with raises_exact(exc, text):
        P.place_parts(**{**OK, **changes})


@pytest.mark.parametrize("call", [
    lambda: P.place_parts([S], [S], [S[0]], [(0, 0)], [], []),
    lambda: P.place_parts(**OK, spacing_=1.0),
    lambda: P.place_parts([S], **OK),
])
def test_call_shape_errors(call):
    with pytest.raises(TypeError):
        call()


def glyph_outline(ch, size):
    """The outer contour of a DejaVu Sans glyph: a real outline with curves, corners and dents."""
    from kelvane.geo.shape.text import FontConfig, text_to_geometry
    polys = text_to_geometry(ch, FontConfig("DejaVu Sans", size)).to_polygons(0.05)
    return max(polys, key=lambda p: abs(signed_area(p)))


@pytest.mark.parametrize("spacing", [0.0, 3.0, 8.0])
def test_the_run_keeps_the_spacing_between_real_outlines(spacing):
    from shapely.geometry import Polygon as Shape
    parts = [[glyph_outline(ch, 60)] for ch in "GSCJWZ257"]
    if not all(len(p[0]) >= 3 for p in parts):
        pytest.skip("no outline font")
    rs = run(parts, [sq(0, 0, 120, 120)], rotations=[0, 90, 0, 180, 0, 45, 0, 0, 270], spacing=spacing)
    shapes = [(r["sheet_index"], Shape(d["polygons"][0])) for r in rs for d in r["placements"]]
    assert len(shapes) == len(parts) and all(s.is_valid for _, s in shapes)
    for k, (sa, a) in enumerate(shapes):
        for sb, b in shapes[k + 1:]:
            if sa != sb:
                continue
            assert a.intersection(b).area < 1e-9
            assert a.distance(b) >= spacing - 1e-6
