import math
import sys

import numpy as np
import pytest

from conftest import raises_exact
from kelvane.geo.algo import nest2d
from kelvane.geo.algo.nest2d import placement as P
from kelvane.geo.algo.spatial_grid2d import SpatialGrid


def sq(x0, y0, x1, y1):
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]


def arr(points):
    return np.array(points, dtype=np.float64)


INF = math.inf
NAN = math.nan
SEARCHES = [P.find_valid_position, P.find_valid_position_scored, P.find_valid_position_nfp]


def test_module_members_and_signatures():
    assert sys.modules["kelvane.geo.algo.nest2d.placement"] is nest2d.placement
    assert P.__all__ == [
        "generate_bottom_left_candidates", "generate_grid_candidates", "generate_perimeter_candidates",
        "filter_candidates_multi_resolution", "find_valid_position", "find_valid_position_scored",
        "find_valid_position_nfp", "place_parts", "calculate_fitness"]
    assert [n for n in dir(P) if not n.startswith("_")] == sorted(P.__all__)
    for f in (P.find_valid_position, P.find_valid_position_scored, P.find_valid_position_nfp):
        assert f.__text_signature__ == (
            "(ifp_polygons, part_polygons, part_hulls, placed_polys_list, placed_hulls_list, "
            "grid, sheet_world_offset, spacing=1.0, min_area=1.0, curve_tolerance=0.5)")
    assert P.calculate_fitness.__text_signature__ == "(polygon_groups, rotations, sheet_indices, num_parts=0)"


# ---- candidate rules ------------------------------------------------------------------------

@pytest.mark.parametrize("bounds, spacing, count, last", [
    ((0, 0, 10, 10), 5, 9, (10, 10)),
    ((0, 0, 10, 10), 0.25, 121, (10, 10)),   # the step never drops below 1.0
    ((0, 0, 10, 10), NAN, 121, (10, 10)),    # NaN counts as 1.0
    ((3, 4, 3, 4), 5, 1, (3, 4)),            # degenerate box: its minimum only
    ((0, 0, 10 - 5e-7, 0), 5, 3, (10, 0)),   # the maximum is met within 1e-6
    ((0, 0, -1, 10), 5, 0, None),            # reversed box
])
def test_grid(bounds, spacing, count, last):
    out = P.generate_grid_candidates(bounds, (7, 7, 9, 9), spacing)
    assert len(out) == count
    if count:
        assert out[0] == (bounds[0], bounds[1]) and out[-1] == last
        assert out == sorted(out, key=lambda p: (p[1], p[0]))  # row by row from the bottom


def test_grid_walks_by_addition():
    # k additions of 1.1 differ from k * 1.1 from k = 6 on: the walk adds.
    out = P.generate_grid_candidates((0, 0, 30.000001, 0), (0, 0, 0, 0), 1.1)
    x = 0.0
    for p in out:
        assert p[0] == x
        x += 1.1


@pytest.mark.parametrize("ifp, part, spacing, expected", [
    ((0, 0, 100, 50), (0, 0, 30, 20), 10, [(0, 0), (40, 0), (0, 30), (40, 30)]),
    ((0, 0, 100, 50), (0, 0, 101, 20), 10, []),                # wider than the box
    ((0, 0, 100, 50), (0, 0, 30, 51), 10, []),                 # taller
    ((0, 0, 100, 50), (5, 5, 35, 25), 10, [(0, 0), (40, 0), (0, 30), (40, 30)]),  # box positions
    ((0, 0, 10, 10), (0, 0, 4, 4), NAN, [(0, 0)]),             # NaN steps end after one point
])
def test_bottom_left(ifp, part, spacing, expected):
    assert P.generate_bottom_left_candidates(ifp, part, spacing) == expected


def test_perimeter():
    g = [sq(10, 10, 20, 30)]
    assert P.generate_perimeter_candidates([g], (0, 0, 5, 5), 1) == [
        (21, 10), (21, 25), (4, 10), (4, 25), (10, 31), (15, 31), (10, 4), (15, 4)]
    # No polygons: nothing; polygons without points: around the box (0, 0, 0, 0).
    assert P.generate_perimeter_candidates([[], [[]]], (0, 0, 1, 1), 0) == [
        (0, 0), (0, -1), (-1, 0), (-1, -1), (0, 0), (-1, 0), (0, -1), (-1, -1)]


@pytest.mark.parametrize("cands, min_dist, kept", [
    ([(0, 0), (0.5, 0), (1, 0)], 1, [(0, 0), (1, 0)]),  # exactly min_dist away survives
    # (0.9, 0.9) takes over cell (0, 0), so (-0.5, 0) is compared with it only.
    ([(0, 0), (0.9, 0.9), (-0.5, 0)], 1, [(0, 0), (0.9, 0.9), (-0.5, 0)]),
    ([(0, 0), (0.1, 0)], 0, [(0, 0), (0.1, 0)]),
    ([(0, 0), (0.1, 0)], -1, [(0, 0), (0.1, 0)]),
    ([(0, 0), (0.1, 0)], NAN, [(0, 0), (0.1, 0)]),
    ([(1e300, 0), (1e300, 0.5), (-1e300, 0)], 1, [(1e300, 0), (-1e300, 0)]),  # saturated cells
    ([], 1, []),
])
def test_thinning(cands, min_dist, kept):
    assert P.filter_candidates_multi_resolution(cands, (INF, 0, 0, 0), min_dist) == kept


@pytest.mark.parametrize("call, argument", [
    (lambda: P.generate_grid_candidates((0, -INF, 1, 1), (0, 0, 1, 1), 1), "ifp_bounds"),
    (lambda: P.generate_grid_candidates((0, 0, INF, 1), (0, 0, 1, 1), 1), "ifp_bounds"),
    (lambda: P.generate_bottom_left_candidates((0, 0, 1, 1), (0, 0, INF, 1), 1), "part_bounds"),
    (lambda: P.generate_bottom_left_candidates((-INF, 0, 1, 1), (0, 0, 1, 1), 1), "ifp_bounds"),
])
def test_walks_refuse_infinite_bounds(call, argument):
    with raises_exact(ValueError, f"argument '{argument}': bounds must be finite"):
        call()


@pytest.mark.parametrize("part, spacing, steps", [
    ((0, 0, 0, 5), 0.0, "0.0 and 5.0"),     # zero width, no spacing
    ((0, 0, 5, 5), -6.0, "-1.0 and -1.0"),  # a negative spacing larger than the part
])
def test_bottom_left_refuses_steps_that_do_not_advance(part, spacing, steps):
    with raises_exact(ValueError, f"argument 'spacing': the bottom-left steps must be positive, got {steps}"):
        P.generate_bottom_left_candidates((0, 0, 100, 100), part, spacing)


@pytest.mark.parametrize("call", [
    lambda: P.generate_grid_candidates((0, 0, 1e5, 1e5), (0, 0, 0, 0), 1),
    lambda: P.generate_grid_candidates((1e17, 0, 2e17, 0), (0, 0, 0, 0), 1),  # x + 1 == x there
    lambda: P.generate_bottom_left_candidates((0, 0, 1e9, 1e9), (0, 0, 1, 1), 0),
])
def test_walks_refuse_more_than_ten_million(call):
    with raises_exact(ValueError, "argument 'ifp_bounds': the walk would give more than 10000000 candidates"):
        call()


def test_one_row_over_the_cap_is_refused():
    # Counted exactly before walking: 10_000 x 1_000 sits on the cap (checked natively), one row more is refused.
    with pytest.raises(ValueError):
        P.generate_grid_candidates((0, 0, 9999, 1000), (0, 0, 0, 0), 1)


# ---- position search ----------------------------------------------------------------------------

REGION = [sq(0, 0, 100, 50)]
PART = [sq(0, 0, 10, 10)]


def grid_of(groups, cell=50.0):
    g = SpatialGrid(cell)
    for i, group in enumerate(groups):
        xs = [x for p in group for x, _ in p]
        ys = [y for p in group for _, y in p]
        g.insert(i, [min(xs), min(ys), max(xs), max(ys)])
    return g


@pytest.mark.parametrize("search, expected", [
    (P.find_valid_position, (200, 0)), (P.find_valid_position_scored, (200, 0)), (P.find_valid_position_nfp, None)])
def test_empty_sheet(search, expected):
    assert search(REGION, PART, [], [], [], SpatialGrid(50.0), (200.0, 0.0)) == expected


@pytest.mark.parametrize("search", SEARCHES)
def test_empty_region_or_part(search):
    g = grid_of([[sq(0, 0, 10, 10)]])
    assert search([], PART, [], [[sq(0, 0, 10, 10)]], [], g, (0.0, 0.0)) is None
    assert search(REGION, [], [], [[sq(0, 0, 10, 10)]], [], g, (0.0, 0.0)) is None


@pytest.mark.parametrize("spacing, expected", [(0.0, (10, 0)), (2.0, (12, 0))])
def test_nfp_search_keeps_the_spacing(spacing, expected):
    placed = [[sq(0, 0, 10, 10)]]
    out = P.find_valid_position_nfp(REGION, PART, [], placed, [], grid_of(placed), (0.0, 0.0), spacing)
    assert out == pytest.approx(expected, abs=1e-6)


@pytest.mark.parametrize("search", SEARCHES)
def test_placed_parts_are_avoided(search):
    # Two parts along the bottom; the lowest free position is right of them (touching is free).
    placed = [[sq(0, 0, 10, 10)], [sq(10, 0, 20, 10)]]
    hulls = [[sq(0, 0, 10, 10)], [sq(10, 0, 20, 10)]]
    out = search(REGION, PART, PART, placed, hulls, grid_of(placed), (0.0, 0.0), 0.0)
    assert out == pytest.approx((20, 0), abs=1e-6)


@pytest.mark.parametrize("search", SEARCHES)
def test_part_that_is_not_normalised_is_not_placed_over_others(search):
    # The part drawn at (100, 100): a candidate is tested with the box of the moved polygons, so the
    # placed part at the origin is found (the part's own box moved by (0, 0) would miss it).
    placed = [[sq(0, 0, 10, 10)]]
    g = grid_of(placed, 10.0)
    far = [sq(100, 100, 110, 110)]
    x, y = search(REGION, far, [], placed, [], g, (0.0, 0.0), 0.0)
    assert x >= 10 - 1e-9 or y >= 10 - 1e-9  # the moved part (x, y)-(x + 10, y + 10) is clear of the placed one
    if search is not P.find_valid_position_nfp:  # the scored candidates are box positions
        assert (x, y) == search(REGION, PART, [], placed, [], g, (0.0, 0.0), 0.0)


@pytest.mark.parametrize("search", SEARCHES)
def test_min_area_has_no_influence(search):
    placed = [[sq(0, 0, 10, 10)]]
    g = grid_of(placed)
    base = search(REGION, PART, [], placed, [], g, (5.0, 5.0))
    assert base is not None
    for m in (0.0, 1e30, -5.0):
        assert search(REGION, PART, [], placed, [], g, (5.0, 5.0), min_area=m) == base


@pytest.mark.parametrize("search", SEARCHES)
def test_grid_items_beyond_the_placed_list_are_ignored(search):
    placed = [[sq(90, 40, 100, 50)]]
    g = grid_of(placed)
    g.insert(7, [0, 0, 10, 10])  # no placed group 7
    assert search(REGION, PART, [], placed, [], g, (0.0, 0.0), 0.0) == (0, 0)


def test_fallback_to_the_whole_outline_when_everything_is_forbidden():
    # The region is one position wide and the placed part covers it: the forbidden zone covers the
    # outline, the candidates are the corners and the outline, and every one overlaps.
    region = [sq(0, 0, 5, 5)]
    placed = [[sq(-10, -10, 30, 30)]]
    assert P.find_valid_position_nfp(region, PART, [], placed, [], grid_of(placed), (0.0, 0.0)) is None


# ---- fitness ------------------------------------------------------------------------------------

SQUARE = arr(sq(0, 0, 10, 10))


@pytest.mark.parametrize("groups, rotations, sheets, num_parts, expected", [
    ([[SQUARE]], [0], [0], 1, 1.11),
    ([[SQUARE + 5]], [0], [0], 1, 1.111),
    ([[SQUARE]], [30], [0], 1, 1.11 + 0.05 / 3),
    ([[SQUARE]], [60], [0], 1, 1.11 + 0.05 / 3),
    ([[SQUARE]], [-45], [0], 1, 1.135),
    ([[SQUARE]], [90], [0], 1, 1.11),
    ([[SQUARE]], [180], [0], 1, 1.11),
    ([[SQUARE]], [0], [0], 3, 2001.11),
    ([[SQUARE]], [], [], 0, 1.11),                                   # missing entries count as 0
    ([[SQUARE], [SQUARE + [10, 0]]], [0, 0], [0, 0], 2, 1.0855599205235722),
])
def test_fitness_values(groups, rotations, sheets, num_parts, expected):
    assert P.calculate_fitness(groups, rotations, sheets, num_parts) == pytest.approx(expected, abs=1e-12)


@pytest.mark.parametrize("group", [
    [arr(sq(0, 0, 10, 10) + [(-1, 5)])],               # five points
    [SQUARE, arr(sq(20, 0, 30, 10))],                  # two polygons
])
def test_only_single_four_point_parts_get_a_rotation_term(group):
    assert P.calculate_fitness([group], [45], [0], 1) == P.calculate_fitness([group], [0], [0], 1)


def test_fitness_infinite_and_holes():
    assert P.calculate_fitness([], [], [], 5) == INF
    assert P.calculate_fitness([[arr([(0, 0), (1, 1)])]], [], [], 0) == INF
    # A hole adds its area: A = 100 + 36, one box of 100.
    hole = arr(sq(2, 2, 8, 8)[::-1])
    got = P.calculate_fitness([[SQUARE, hole]], [], [], 1)
    assert got == pytest.approx(100 / 136 + 110 / math.sqrt(136) * 0.01)


@pytest.mark.parametrize("sheets", [[3], [10**12], [2**64 - 1]])
def test_fitness_tallies_only_used_sheets(sheets):
    # A layout on a later sheet scores as on sheet 0 (no empty records, nothing allocated per index).
    assert P.calculate_fitness([[SQUARE]], [0], sheets, 1) == pytest.approx(1.11, abs=1e-12)


def test_fitness_sheet_gaps_add_nothing():
    groups = [[SQUARE], [SQUARE + [20, 0]]]
    assert P.calculate_fitness(groups, [], [0, 2], 2) == P.calculate_fitness(groups, [], [0, 1], 2)
    # Each sheet's box counts on its own: two sheets of one square each.
    assert P.calculate_fitness(groups, [], [0, 1], 2) == pytest.approx(
        200 / 200 + (0 + 20) / math.sqrt(200) * 0.001 + 220 / math.sqrt(200) * 0.01)


# ---- bad input ----------------------------------------------------------------------------------

G = SpatialGrid(10.0)
SEARCH = (REGION, PART, [], [], [], G, (0.0, 0.0))


def search_with(i, value):
    args = list(SEARCH)
    args[i] = value
    return lambda: P.find_valid_position(*args)


@pytest.mark.parametrize("call, exc, text", [
    (lambda: P.generate_grid_candidates((0, 0, 1), (0, 0, 1, 1), 1), TypeError, "argument 'ifp_bounds'"),
    (lambda: P.generate_grid_candidates([0, 0, 1, 1], (0, 0, 1, 1), 1), TypeError, "argument 'ifp_bounds'"),
    (lambda: P.generate_grid_candidates((0, 0, 1, 1), (0, 0, 1, "a"), 1), TypeError, "argument 'part_bounds'"),
    (lambda: P.generate_bottom_left_candidates((0, 0, 1, 1), (0, 0, 1, 1), None), TypeError, "argument 'spacing'"),
    (lambda: P.generate_perimeter_candidates("abc", (0, 0, 1, 1), 1), TypeError, "argument 'placed_groups'"),
    (lambda: P.generate_perimeter_candidates([["ab"]], (0, 0, 1, 1), 1), TypeError, "argument 'placed_groups'"),
    (lambda: P.generate_perimeter_candidates([], (0, 0, 1, 1, 1), 1), TypeError, "argument 'part_bounds'"),
    (lambda: P.filter_candidates_multi_resolution([0], (0, 0, 1, 1), 1), TypeError, "argument 'candidates'"),
    (lambda: P.filter_candidates_multi_resolution([(0, "a")], (0, 0, 1, 1), 1), TypeError, "argument 'candidates'"),
    (lambda: P.filter_candidates_multi_resolution([], (0, 0, 1), 1), TypeError, "argument 'ifp_bounds'"),
    (lambda: P.filter_candidates_multi_resolution([], (0, 0, 1, 1), "1"), TypeError, "argument 'min_dist'"),
    (search_with(0, "abc"), TypeError, "argument 'ifp_polygons'"),
    (search_with(1, [[(0, "y")]]), TypeError, "argument 'part_polygons'"),
    (search_with(2, [["xy"]]), TypeError, "argument 'part_hulls'"),
    (search_with(3, [[["ab"]]]), TypeError, "argument 'placed_polys_list'"),
    (search_with(4, ["abc"]), TypeError, "argument 'placed_hulls_list'"),
    (search_with(5, object()), TypeError, "argument 'grid'"),
    (search_with(6, 0.0), TypeError, "argument 'sheet_world_offset'"),
    (search_with(6, ("a", 0.0)), TypeError, "argument 'sheet_world_offset'"),
    (lambda: P.find_valid_position_scored(*SEARCH, spacing="s"), TypeError, "argument 'spacing'"),
    (lambda: P.find_valid_position_nfp(*SEARCH, min_area=None), TypeError, "argument 'min_area'"),
    (lambda: P.find_valid_position(*SEARCH, curve_tolerance=[]), TypeError, "argument 'curve_tolerance'"),
    (lambda: P.calculate_fitness("abc", [], [], 0), TypeError, "argument 'polygon_groups'"),
    (lambda: P.calculate_fitness([[[(0.0, 0.0)]]], [], [], 0), TypeError, "argument 'polygon_groups'"),
    (lambda: P.calculate_fitness([[np.zeros((3, 2), np.float32)]], [], [], 0), TypeError, "argument 'polygon_groups'"),
    (lambda: P.calculate_fitness([], ["a"], [], 0), TypeError, "argument 'rotations'"),
    (lambda: P.calculate_fitness([], [], [1.5], 0), TypeError, "argument 'sheet_indices'"),
    (lambda: P.calculate_fitness([], [], [-1], 0), OverflowError, None),
    (lambda: P.calculate_fitness([], [], [], -1), OverflowError, None),
    (lambda: P.calculate_fitness([], [], [], "2"), TypeError, "argument 'num_parts'"),
])
def test_bad_input(call, exc, text):
    with pytest.raises(exc, match=text) as info:
        call()
    assert type(info.value) is exc


# ---- the search's answers are those of the exact overlap test -----------------------------------

def star(rng, n, cx, cy, r, clockwise=False):
    pts = []
    for i in range(n):
        a = 2 * math.pi * i / n
        k = r * rng.uniform(0.3, 1.0)
        pts.append((cx + k * math.cos(a), cy + k * math.sin(a)))
    return pts[::-1] if clockwise else pts


def grown(group, spacing):
    from kelvane.geo.shape import polygon as G
    if spacing <= 0:
        return group
    out = []
    for p in group:
        if len(p) >= 3:
            a = sum(p[k][0] * p[(k + 1) % len(p)][1] - p[(k + 1) % len(p)][0] * p[k][1] for k in range(len(p)))
            ccw = p if a >= 0 else p[::-1]
            out += [q for q in G.offset_polygon(ccw, spacing, G.JoinStyle.MITER) if len(q) >= 3]
    return out


def reference_scored(region, part, hulls, placed, placed_hulls, grid, offset, spacing, tolerance):
    """The scored search step by step, its overlap test the array form of the hierarchical grid test."""
    from kelvane.geo.algo.nest2d import collision
    from kelvane.geo.shape.polygon import is_point_inside_polygon

    def bounds(group):
        pts = [q for p in group for q in p]
        if not pts:
            return (0.0, 0.0, 0.0, 0.0)
        return (min(x for x, _ in pts), min(y for _, y in pts), max(x for x, _ in pts), max(y for _, y in pts))

    region_w = [[(x + offset[0], y + offset[1]) for x, y in p] for p in region]
    pb, ib = bounds(part), bounds(region_w)
    sx, sy = pb[2] - pb[0], pb[3] - pb[1]
    cands = [q for p in region_w for q in p]
    cands += P.generate_bottom_left_candidates(ib, pb, 10.0) + P.generate_grid_candidates(ib, pb, 10.0)
    if placed:
        cands += [(x - pb[0], y - pb[1]) for g in placed for p in g for x, y in p]
        near = [i for i in grid.query([ib[0] - sx - spacing, ib[1] - sy - spacing, ib[2] + sx + spacing,
                                       ib[3] + sy + spacing]) if i < len(placed)]
        cands += P.generate_perimeter_candidates([placed[i] for i in sorted(near)], pb, spacing)
    cands = P.filter_candidates_multi_resolution(cands, ib, 2 * max(tolerance, 0.1))
    placed_arrays = [[arr(p) for p in g] for g in placed]
    hull_arrays = [[arr(h) for h in g] for g in placed_hulls]
    # The spacing is kept by testing the part and its hulls grown by it (miter joins, counter-clockwise).
    part, hulls = grown(part, spacing), grown(hulls, spacing)
    best, best_key = None, INF
    for c in cands:
        key = c[1] * 100 + c[0]
        if key >= best_key or not any(is_point_inside_polygon(c, r) for r in region_w):
            continue
        t = np.array([c[0] - pb[0], c[1] - pb[1]])
        moved = [arr(p) + t for p in part]
        moved_hulls = [arr(h) + t for h in hulls]
        box = (c[0] - spacing, c[1] - spacing, c[0] + sx + spacing, c[1] + sy + spacing)
        if not collision.does_any_overlap_hierarchical_grid(moved, moved_hulls, placed_arrays, hull_arrays, grid,
                                                            box, 10.0):
            best, best_key = c, key
    return best


@pytest.mark.parametrize("seed", range(12))
def test_search_answers_match_the_exact_overlap_test(seed):
    # Crowded sheets of stars (some clockwise, some with a hole, some hulls that do not cover their
    # polygons, some parts without hulls), so that most candidates overlap deeply, some only barely.
    rng = np.random.default_rng(seed)
    placed, placed_hulls = [], []
    for _ in range(int(rng.integers(4, 14))):
        cx, cy, r = rng.uniform(0, 70), rng.uniform(0, 40), rng.uniform(4, 14)
        group = [star(rng, int(rng.integers(3, 12)), cx, cy, r, clockwise=bool(rng.integers(0, 2)))]
        if rng.uniform() < 0.3:
            group.append(star(rng, 5, cx, cy, r * 0.2, clockwise=True))  # a hole, its own polygon
        kind = rng.uniform()
        hull = [] if kind < 0.2 else [sq(cx - 1, cy - 1, cx + 1, cy + 1)] if kind < 0.4 else [
            sq(cx - r, cy - r, cx + r, cy + r)]
        placed.append(group)
        placed_hulls.append(hull)
    grid = grid_of(placed, 7.0)
    part = [star(rng, int(rng.integers(3, 9)), 6, 6, 6)]
    shift = rng.uniform(-20, 20, 2) if seed % 3 == 0 else (0, 0)  # some parts are not normalised
    part = [[(x + shift[0], y + shift[1]) for x, y in p] for p in part]
    hulls = [] if seed % 4 == 1 else [sq(0, 0, 1, 1)] if seed % 4 == 2 else part  # none, too small, exact
    region = [sq(0, 0, 70, 40)]
    got = P.find_valid_position_scored(region, part, hulls, placed, placed_hulls, grid, (1.5, -0.5), 1.0)
    want = reference_scored(region, part, hulls, placed, placed_hulls, grid, (1.5, -0.5), 1.0, 0.5)
    assert got == want
