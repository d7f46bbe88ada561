import math
import sys

import pytest

from kelvane.geo.algo import nest2d
from kelvane.geo.algo.nest2d import gravity as G


def sq(x0, y0, x1, y1):
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]


SHEET = sq(0, 0, 100, 100)
BOUNDS = (0.0, 0.0, 100.0, 100.0)


def test_module():
    assert sys.modules["kelvane.geo.algo.nest2d.gravity"] is nest2d.gravity
    assert G.__all__ == ["find_max_slide", "apply_gravity"]
    assert G.__doc__.startswith("Gravity optimization for nesting layouts.\n\n")
    assert G.find_max_slide.__text_signature__ == "(polys, other_polys_list, sheet_bounds, sheet_poly, axis, spacing)"
    assert G.apply_gravity.__text_signature__ == "(placement_groups, sheet_poly, spacing)"


def test_two_squares_compact_down_then_left():
    # The second square's trials of 70, 61.25, 60.15625 and 60.01953125 overlap the first square.
    groups = [[sq(50, 50, 60, 60)], [sq(70, 50, 80, 60)]]
    assert G.apply_gravity(groups, SHEET, 0.0) == [(-50.0, -50.0), (-59.8828125, -50.0)]
    assert groups == [[sq(50, 50, 60, 60)], [sq(70, 50, 80, 60)]]  # the input is only read


@pytest.mark.parametrize("groups", [[], [[sq(50, 50, 60, 60)]]])
def test_fewer_than_two_groups_never_move(groups):
    assert G.apply_gravity(groups, SHEET, 0.0) == [(0.0, 0.0)] * len(groups)


def test_small_part_drops_below_a_larger_one():
    # The full limit is tried first: the small square lands on the floor below the bar if that spot is free.
    bar = [sq(40, 20, 100, 30)]
    small = [sq(10, 60, 20, 70)]
    out = G.find_max_slide(small, [bar], BOUNDS, SHEET, "y", 0.0)
    assert out == 60.0


@pytest.mark.parametrize("y0, spacing, axis, expected", [
    (10.05, 10.0, "y", 0.0),   # limit 0.05: no trial
    (10.0, 10.0, "y", 0.0),    # on the margin
    (30.0, 10.0, "y", 20.0),   # free path: one trial at the full limit
    (30.0, 10.0, "X", 20.0),   # any text but "x" is the y axis
    (30.0, 10.0, "", 20.0),
    (30.0, 0.0, "x", 50.0),    # the x axis: the square stands at x 50
])
def test_slide_limits(y0, spacing, axis, expected):
    group = [sq(50, y0, 60, y0 + 10)]
    assert G.find_max_slide(group, [], BOUNDS, SHEET, axis, spacing) == expected


def test_slide_against_an_obstacle_stops_within_0_2():
    block = [sq(40, 0, 70, 20)]
    d = G.find_max_slide([sq(50, 60, 60, 70)], [block], BOUNDS, SHEET, "y", 0.0)
    assert 39.8 <= d <= 40.0  # touching the block is free


def test_concave_sheet_refuses_positions_outside():
    # An L-shaped sheet: the square (x 60-70) cannot go below y 50, where the sheet has no material.
    sheet = [(0, 0), (50, 0), (50, 50), (100, 50), (100, 100), (0, 100)]
    d = G.find_max_slide([sq(60, 80, 70, 90)], [], (0, 0, 100, 100), sheet, "y", 0.0)
    assert 29.8 <= d <= 30.0


@pytest.mark.parametrize("bounds, spacing", [
    ((-math.inf, -math.inf, 0, 0), 0.0),   # an infinite limit would halve forever
    ((0, 0, 100, 100), math.nan),          # a NaN limit never compares
])
def test_slide_without_a_finite_limit_makes_no_trial(bounds, spacing):
    assert G.find_max_slide([sq(50, 50, 60, 60)], [], bounds, SHEET, "y", spacing) == 0.0


def test_degenerate_sheet_and_groups_do_not_move():
    groups = [[sq(50, 50, 60, 60)], [sq(70, 50, 80, 60)]]
    assert G.apply_gravity(groups, [(0, 0), (100, 0)], 0.0) == [(0.0, 0.0)] * 2
    assert G.apply_gravity([[], [sq(50, 50, 60, 60)]], SHEET, 0.0) == [(0.0, 0.0), (-50.0, -50.0)]


def test_overlapping_input_can_stay():
    # Two overlapping squares: the lower one slides down, the other one too (its trial positions are free).
    groups = [[sq(50, 50, 60, 60)], [sq(55, 55, 65, 65)]]
    out = G.apply_gravity(groups, SHEET, 0.0)
    assert out[0] == (-50.0, -50.0)
    assert all(c < -0.1 for c in out[1])


@pytest.mark.parametrize("call, exc, text", [
    (lambda: G.apply_gravity("abc", SHEET, 0.0), TypeError, "argument 'placement_groups'"),
    (lambda: G.apply_gravity([[[(0, "y")]]], SHEET, 0.0), TypeError, "argument 'placement_groups'"),
    (lambda: G.apply_gravity([], "ab", 0.0), TypeError, "argument 'sheet_poly'"),
    (lambda: G.apply_gravity([], SHEET, "0"), TypeError, "argument 'spacing'"),
    (lambda: G.find_max_slide(["ab"], [], BOUNDS, SHEET, "y", 0.0), TypeError, "argument 'polys'"),
    (lambda: G.find_max_slide([], "ab", BOUNDS, SHEET, "y", 0.0), TypeError, "argument 'other_polys_list'"),
    (lambda: G.find_max_slide([], [], [0, 0, 1, 1], SHEET, "y", 0.0), TypeError, "argument 'sheet_bounds'"),
    (lambda: G.find_max_slide([], [], (0, 0, 1), SHEET, "y", 0.0), TypeError, "argument 'sheet_bounds'"),
    (lambda: G.find_max_slide([], [], (0, 0, 1, "a"), SHEET, "y", 0.0), TypeError, "argument 'sheet_bounds'"),
    (lambda: G.find_max_slide([], [], BOUNDS, [(0, None)], "y", 0.0), TypeError, "argument 'sheet_poly'"),
    (lambda: G.find_max_slide([], [], BOUNDS, SHEET, 1, 0.0), TypeError, "argument 'axis'"),
    (lambda: G.find_max_slide([], [], BOUNDS, SHEET, "y", None), TypeError, "argument 'spacing'"),
])
def test_bad_input(call, exc, text):
    with pytest.raises(exc, match=text) as info:
        call()
    assert type(info.value) is exc


def reference_gravity(groups, sheet, spacing):
    """apply_gravity written out over find_max_slide, every other group an obstacle."""
    work = [[list(p) for p in g] for g in groups]
    offsets = [[0.0, 0.0] for _ in groups]
    xs, ys = [x for x, _ in sheet], [y for _, y in sheet]
    bounds = (min(xs), min(ys), max(xs), max(ys))
    for _ in range(10):
        moved = False
        for axis, c in (("y", 1), ("x", 0)):
            keys = [min((q[c] for p in g for q in p), default=0.0) for g in work]
            for i in sorted(range(len(work)), key=lambda k: keys[k]):
                others = [work[j] for j in range(len(work)) if j != i]
                s = G.find_max_slide(work[i], others, bounds, sheet, axis, spacing)
                if s > 0.01:
                    work[i] = [[(x - s, y) if c == 0 else (x, y - s) for x, y in p] for p in work[i]]
                    offsets[i][c] -= s
                    moved = True
        if not moved:
            break
    return [tuple(o) for o in offsets]


@pytest.mark.parametrize("seed", range(6))
def test_compaction_matches_the_slides_it_is_made_of(seed):
    # Groups of mixed sizes, some of two polygons, some degenerate, scattered over an L-shaped sheet.
    import random
    rng = random.Random(seed)
    sheet = [(0, 0), (120, 0), (120, 40), (60, 40), (60, 100), (0, 100)]
    groups = []
    for _ in range(rng.randint(3, 12)):
        x, y = rng.uniform(0, 50), rng.uniform(0, 90)
        w, h = rng.uniform(1, 15), rng.uniform(1, 15)
        g = [sq(x, y, x + w, y + h)]
        if rng.random() < 0.3:
            g.append(sq(x + w + 1, y, x + w + 3, y + 2))
        if rng.random() < 0.1:
            g = [[(x, y), (x + 1, y)]]  # no polygon of 3 points: never an obstacle
        groups.append(g)
    spacing = rng.choice([0.0, 0.5, 2.0])
    assert G.apply_gravity(groups, sheet, spacing) == reference_gravity(groups, sheet, spacing)


@pytest.mark.parametrize("spacing", [0.0, 5.0, 20.0])
def test_compaction_keeps_the_spacing_between_groups(spacing):
    # Three squares placed `spacing` apart high on the sheet: compaction slides them down and left until
    # each gap closes to the spacing (within the 0.2 of the trial schedule), never below it.
    s = spacing
    groups = [[sq(60, 60, 70, 70)], [sq(70 + s, 60, 80 + s, 70)], [sq(60, 70 + s, 70, 80 + s)]]
    out = G.apply_gravity(groups, sq(0, 0, 200, 200), spacing)
    placed = [[(x + dx, y + dy) for x, y in g[0]] for g, (dx, dy) in zip(groups, out)]
    gaps = [box_gap(a, b) for i, a in enumerate(placed) for b in placed[i + 1:]]
    assert min(gaps) >= spacing - 1e-9
    assert min(gaps) <= spacing + 0.2
    assert all(min(x for x, _ in p) >= spacing - 1e-9 and min(y for _, y in p) >= spacing - 1e-9 for p in placed)


def box_gap(a, b):
    """Distance between two axis-aligned squares given as corner lists."""
    ax0, ay0, ax1, ay1 = a[0][0], a[0][1], a[2][0], a[2][1]
    bx0, by0, bx1, by1 = b[0][0], b[0][1], b[2][0], b[2][1]
    dx = max(bx0 - ax1, ax0 - bx1, 0.0)
    dy = max(by0 - ay1, ay0 - by1, 0.0)
    return math.hypot(dx, dy)


@pytest.mark.parametrize("spacing", [0.5, 3.0])
def test_slides_stop_at_the_spacing_from_an_obstacle(spacing):
    block = [sq(40, 0, 70, 20)]
    d = G.find_max_slide([sq(50, 60, 60, 70)], [block], BOUNDS, SHEET, "y", spacing)
    assert 40 - spacing - 0.2 <= d <= 40 - spacing
    # A diagonal neighbour: the gap is measured corner to corner.
    corner = [sq(0, 0, 10, 10)]
    d = G.find_max_slide([sq(12, 30, 22, 40)], [corner], BOUNDS, SHEET, "y", spacing)
    gap = math.hypot(2, max(30 - d - 10, 0.0))
    assert gap >= spacing - 1e-9
