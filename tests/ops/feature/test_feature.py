"""Pocket feature finders: narrow passages classified against the tool, wide regions, the plunge point,
the ramp carrier and the slot path, with the conversions of their Python functions."""
import math
import sys

import numpy as np
import pytest

import kelvane
from conftest import main_thread_turns
from kelvane.geo.algo.narrow import find_narrow_passages
from kelvane.geo.shape.polygon import JoinStyle, get_polygon_signed_area, offset_polygon
from kelvane.ops.feature.narrow import analyze_pocket
from kelvane.ops.feature.near import find_plunge_point
from kelvane.ops.feature.ramp import find_ramp_carrier
from kelvane.ops.feature.region import find_regions
from kelvane.ops.feature.slot_path import find_slot_path
from pockets import needle_disk
from tests.conftest import raises_exact

NAN, INF = float("nan"), float("inf")


def rect(x0, y0, x1, y1):
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]


def dumbbell(width, length=20.0):
    """A 40 x 50 room and a 60 x 50 room joined by a straight corridor of the width from x = 40 to 40 + length."""
    h = (50.0 - width) / 2
    x1 = 40.0 + length
    return [(0, 0), (40, 0), (40, h), (x1, h), (x1, 0), (x1 + 60, 0), (x1 + 60, 50), (x1, 50),
            (x1, 50 - h), (40, 50 - h), (40, 50), (0, 50)]


def edge_midpoint(polygon, j):
    (ax, ay), (bx, by) = polygon[j], polygon[(j + 1) % len(polygon)]
    return ((ax + bx) / 2, (ay + by) / 2)


def segment_distance(p, a, b):
    ax, ay = a
    dx, dy = b[0] - ax, b[1] - ay
    t = max(0.0, min(1.0, ((p[0] - ax) * dx + (p[1] - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(p[0] - ax - t * dx, p[1] - ay - t * dy)


def ring_distance(p, ring):
    return min(segment_distance(p, ring[i], ring[(i + 1) % len(ring)]) for i in range(len(ring)))


def flat(pair):
    """((x1, y1), (x2, y2)) as (x1, y1, x2, y2), for approximate comparison."""
    return None if pair is None else (*pair[0], *pair[1])


def inside(p, ring):
    x, y = p
    hit = False
    for i in range(len(ring)):
        (ax, ay), (bx, by) = ring[i], ring[(i + 1) % len(ring)]
        if (ay > y) != (by > y) and x < ax + (y - ay) * (bx - ax) / (by - ay):
            hit = not hit
    return hit


# ---- pocket analysis ------------------------------------------------------------------------------


def test_a_pocket_wider_than_three_radii_everywhere_has_no_passage():
    assert analyze_pocket(rect(0, 0, 100, 50)) == []


@pytest.mark.parametrize("width, cls", [(6.2, "slot"), (7.0, "narrow"), (8.5, "narrow"), (5.5, "unreachable")])
def test_a_corridor_with_two_mouths_measures_its_wall_distance(width, cls):
    # r = 3: D = 6, D + tolerance = 6.5, passages below 9.
    [(polygon, got_cls, min_width, entries)] = analyze_pocket(dumbbell(width))
    assert got_cls == cls
    # The entry edges are the two mouths, at x = 40 and x = 60; the walls between them lie `width` apart.
    assert sorted(round(edge_midpoint(polygon, j)[0], 6) for j in entries) == [40.0, 60.0]
    assert entries == sorted(entries)
    assert min_width == pytest.approx(width, abs=1e-9)
    assert all(isinstance(v, tuple) and len(v) == 2 for v in polygon)
    assert all(type(j) is int for j in entries) and type(min_width) is float


@pytest.mark.parametrize("min_slot_width, cls", [(None, "slot"), (0.0, "slot"), (-1.0, "slot"), (6.1, "slot"),
                                                 (6.4, "unreachable")])
def test_min_slot_width_of_zero_or_below_is_the_diameter(min_slot_width, cls):
    [(_, got, _, _)] = analyze_pocket(dumbbell(6.2), min_slot_width=min_slot_width)
    assert got == cls


@pytest.mark.parametrize("polygon, cls, entries, min_width", [
    # Narrow everywhere: the passage is the whole pocket, no edge away from the boundary.
    (rect(0, 0, 100, 7), "narrow", 0, 6.0 + 0.5 + 0.01),
    (rect(0, 0, 100, 6.2), "slot", 0, 6.0 + 0.01),
    (rect(0, 0, 100, 5.0), "unreachable", 0, 3.0),
    # A dead-end channel: one mouth, one wall.
    ([(0, 0), (50, 0), (50, 20), (80, 20), (80, 27), (50, 27), (50, 50), (0, 50)], "narrow", 1, 0.0),
])
def test_passages_without_two_walls_keep_their_estimate_or_measure_zero(polygon, cls, entries, min_width):
    [(_, got_cls, got_width, got_entries)] = analyze_pocket(polygon)
    assert (got_cls, len(got_entries)) == (cls, entries)
    assert got_width == pytest.approx(min_width, abs=1e-12)


def test_passages_come_widest_first_and_equal_widths_keep_the_finder_order():
    # A hall with five corridors to small rooms: three of width 7, one of 8 and one of 5.5.
    widths = [7.0, 5.5, 7.0, 8.0, 7.0]
    outline = [(0, 0)]
    for i, w in enumerate(widths):
        x0 = 10 + 30 * i
        c0, c1 = x0 + 10 - w / 2, x0 + 10 + w / 2
        outline += [(c0, 0), (c0, -20), (x0, -20), (x0, -40), (x0 + 20, -40), (x0 + 20, -20), (c1, -20), (c1, 0)]
    outline += [(160, 0), (160, 40), (0, 40)]
    result = analyze_pocket(outline)
    widths = [w for _, _, w, _ in result]
    assert widths == sorted(widths, reverse=True)
    assert [round(w, 6) for w in widths if w > 0] == [8.0, 7.0, 7.0, 7.0, 5.5, 5.5]
    # Within each width (the three corridors of 7, the corner pieces of 0) the finder's order stands.
    finder = [p for p in find_narrow_passages(outline, None, 9.0) if len(p) >= 3]
    assert sorted(map(str, finder)) == sorted(str(p) for p, _, _, _ in result)
    for width in {round(w, 6) for w in widths}:
        group = [p for p, _, w, _ in result if round(w, 6) == width]
        assert group == [p for p in finder if p in group]


@pytest.mark.parametrize("polygon, radius, message", [
    ([(0, 0), (1, 0)], 3.0, "polygon must have at least 3 vertices"),
    ([(0, 0), (1, 0)], 0.0, "polygon must have at least 3 vertices"),
    (rect(0, 0, 10, 10), 0.0, "max_width must be positive"),
    (rect(0, 0, 10, 10), -2.0, "max_width must be positive"),
    (rect(0, 0, 10, 10), 1e308, "max_width must be positive"),
])
def test_analysis_errors_in_their_order(polygon, radius, message):
    with raises_exact(RuntimeError, message):
        analyze_pocket(polygon, tool_radius=radius)


# A number that is not finite is refused where it enters, naming the parameter, before the outline is
# looked at (the analysis used to answer an infinite radius with "max_width must be positive").  Region
# finding never fails: it finds no region for such numbers (above).
@pytest.mark.parametrize("call, text", [
    (lambda v: analyze_pocket(rect(0, 0, 10, 10), tool_radius=v), "tool_radius must be finite (got {})"),
    (lambda v: analyze_pocket([], tool_radius=v), "tool_radius must be finite (got {})"),
    (lambda v: analyze_pocket(rect(0, 0, 10, 10), tolerance=v), "tolerance must be finite (got {})"),
    (lambda v: analyze_pocket(rect(0, 0, 10, 10), min_slot_width=v), "min_slot_width must be finite (got {})"),
])
@pytest.mark.parametrize("value", [NAN, INF, -INF])
def test_numbers_that_are_not_finite_are_refused_naming_the_parameter(call, text, value):
    with raises_exact(ValueError, text.format(value)):
        call(value)


# ---- region finding -------------------------------------------------------------------------------


def test_a_rectangle_without_passages_is_one_region():
    [(polygon, area, (ex, ey), r_max)] = find_regions(rect(0, 0, 100, 50))
    assert sorted(polygon) == sorted(map(lambda p: (float(p[0]), float(p[1])), rect(0, 0, 100, 50)))
    assert get_polygon_signed_area(polygon) > 0
    assert area == 5000.0
    # Every point of the ridge y = 25, 25 <= x <= 75 is a pole; the search stops within 0.1 of it.
    assert abs(ey - 25) <= 0.1 and 25 - 0.1 <= ex <= 75 + 0.1
    assert abs(r_max - 25) <= 0.1


def test_two_rooms_and_a_corridor_give_two_regions_larger_first():
    regions = find_regions(dumbbell(7.0))
    assert [round(a) for _, a, _, _ in regions] == [2999, 1999]
    right, left = regions[0][0], regions[1][0]
    # The corridor (40..60 x 21.5..28.5), grown by 0.1, is cut out of both rooms.
    assert max(x for x, _ in left) <= 40.0 and min(x for x, _ in right) >= 60.0
    for ring in (left, right):
        assert not any(inside(p, ring) for p in [(39.95, 25), (39.95, 21.45), (50, 25), (60.05, 28.55), (60.05, 25)])
    assert inside((39.85, 25), left) and inside((60.15, 25), right)
    for polygon, _, entry, r_max in regions:
        assert inside(entry, polygon) and r_max >= 3.0


def test_an_island_moves_the_entry_point_but_not_the_area():
    island = rect(40, 15, 60, 35)
    [(polygon, area, entry, r_max)] = find_regions(rect(0, 0, 100, 50), [island])
    assert area == 5000.0
    assert not inside(entry, island)
    # r_max is the distance to the nearest ring, the island included.
    nearest = min(ring_distance(entry, rect(0, 0, 100, 50)), ring_distance(entry, island))
    assert r_max == pytest.approx(nearest, abs=1e-9)
    assert 19.0 < r_max < 20.1


@pytest.mark.parametrize("inradius, found", [(2.9, False), (3.2, True)])
def test_a_room_whose_inscribed_circle_misses_the_tool_is_dropped(inradius, found):
    side = inradius * 2 * math.sqrt(3)
    triangle = [(0, 0), (side, 0), (side / 2, side * math.sqrt(3) / 2)]
    assert analyze_pocket(triangle) == []
    regions = find_regions(triangle)
    assert bool(regions) is found
    if found:
        assert regions[0][3] >= 3.0


def test_a_hole_of_one_point_repeated_is_a_point_hole():
    # A view with zero strides repeats one point 2^16 times: the passage finder asked the same question
    # for every edge of that hole, passing over all its coincident edges each time (217 s); the answers
    # are those of the point given three times.
    view = np.lib.stride_tricks.as_strided(np.array([50.0, 2.0]), shape=(1 << 16, 2), strides=(0, 8))
    pocket, point = rect(0, 0, 100, 60), [(50.0, 2.0)] * 3
    assert analyze_pocket(pocket, [view], 2.0) == analyze_pocket(pocket, [point], 2.0) != []
    assert find_regions(pocket, [view], 2.0) == find_regions(pocket, [point], 2.0)


def cup(x0, y0, side, gap):
    """A square island `side` wide with 1 mm walls round a room whose only door, 1 mm wide, is a passage."""
    m = y0 + side / 2
    return [(x0, y0), (x0 + side, y0), (x0 + side, m - gap / 2), (x0 + side - 1, m - gap / 2), (x0 + side - 1, y0 + 1),
            (x0 + 1, y0 + 1), (x0 + 1, y0 + side - 1), (x0 + side - 1, y0 + side - 1), (x0 + side - 1, m + gap / 2),
            (x0 + side, m + gap / 2), (x0 + side, y0 + side), (x0, y0 + side)]


def plain_regions(boundary, islands, r):
    """find_regions from the primitives: every hole tried against every shell, every shell's pole sought."""
    from kelvane.geo.algo.polylabel import get_polylabel
    from kelvane.geo.shape.polygon import (get_polygon_area, get_polygon_closest_point, get_polygons_group_difference,
                                           get_polygons_union, is_point_inside_polygon)
    barriers = [g for p, *_ in analyze_pocket(boundary, islands, r) for g in offset_polygon(p, 0.1, JoinStyle.ROUND)]
    wide = get_polygons_group_difference([boundary], get_polygons_union(barriers + islands))
    shells = [w for w in wide if len(w) >= 3 and get_polygon_signed_area(w) > 0]
    holes = [w for w in wide if len(w) >= 3 and get_polygon_signed_area(w) <= 0]
    out, narrow_shells = [], 0
    for shell in shells:
        xs, ys = [x for x, _ in shell], [y for _, y in shell]
        narrow_shells += min(max(xs) - min(xs), max(ys) - min(ys)) < r
        own = [h for h in holes if is_point_inside_polygon(h[0], shell)]
        pole = get_polylabel(shell, own, 0.1)
        if pole is None:
            continue
        r_max = math.sqrt(min(get_polygon_closest_point(ring, *pole)[2] for ring in [shell] + own))
        if r_max >= r:
            out.append((shell, get_polygon_area(shell), pole, r_max))
    return sorted(out, key=lambda g: -g[1]), narrow_shells


def test_regions_match_the_plain_search_of_every_shell():
    # Rooms closed by their passages, shells with holes of their own, and a grid of clockwise islands
    # 0.1 mm apart: the barriers cancel the winding of the middle island's rim, a shell narrower than the
    # tool radius (not searched).
    boundary = rect(0, 0, 90, 50)
    grid = [rect(40 + 1.1 * i, 30 + 1.1 * j, 41 + 1.1 * i, 31 + 1.1 * j)[::-1] for i in range(3) for j in range(3)]
    islands = [cup(5, 5, 20, 1.0), rect(13, 13, 16, 16), cup(35, 5, 4.5, 1.0), cup(60, 20, 14, 1.0),
               rect(65, 25, 68, 28)[::-1]] + grid
    want, narrow_shells = plain_regions(boundary, islands, 2.0)
    assert narrow_shells >= 1 and want
    assert find_regions(boundary, islands, 2.0) == want


@pytest.mark.parametrize("width", [0.005, 0.05])
def test_passages_narrower_than_their_cleaning_still_close_off_their_needles(width):
    # Needles into every quadrant off a disk of radius 10: each is a passage, so its barrier cuts it off,
    # and the one region is the disk alone, the cut 0.1 inside its rim at each needle's mouth.
    (region,) = find_regions(needle_disk(width), [], 2.0, 0.5)
    polygon, area, _, r_max = region
    assert max(math.hypot(x, y) for x, y in polygon) < 10.0 + 1e-6
    assert area == pytest.approx(math.pi * 100, rel=0.01)
    assert 9.5 < r_max < 10.0


@pytest.mark.parametrize("tool_radius, tolerance", [(0.0, 0.5), (-1.0, 0.5), (NAN, 0.5), (INF, 0.5),
                                                    (3.0, NAN), (3.0, INF)])
def test_region_finding_of_a_bad_radius_or_tolerance_is_empty(tool_radius, tolerance):
    assert find_regions(rect(0, 0, 100, 50), None, tool_radius, tolerance) == []


def spiky_star(n, outer=40.0, inner=5.0):
    """A star of n vertices whose every spike is a narrow passage for a tool of radius 2."""
    return [((outer if k % 2 == 0 else inner) * math.cos(2 * math.pi * k / n),
             (outer if k % 2 == 0 else inner) * math.sin(2 * math.pi * k / n)) for k in range(n)]


@pytest.mark.parametrize("finder, count", [(lambda p: analyze_pocket(p, [], 2.0), 400),
                                           (lambda p: find_regions(p, [], 2.0), 1)],
                         ids=["analyze_pocket", "find_regions"])
def test_pocket_analysis_lets_other_threads_run(finder, count):
    # 400 points, far below the point count of long work, but hundreds of passages to clip: the main
    # thread keeps running while the worker analyses.
    star = spiky_star(400)
    turns, result = main_thread_turns(lambda: finder(star))
    assert turns > 1000
    assert len(result) == count


def test_region_finding_of_a_degenerate_outline_is_empty():
    assert find_regions([(0, 0), (1, 1)]) == []
    assert find_regions([(0, 0), (100, 0), (100, 5), (0, 5)]) == []  # narrow everywhere


# ---- plunge point ---------------------------------------------------------------------------------

FAR = rect(-1000, -1000, 1000, 1000)
CLEARED = rect(0, 0, 100, 100)


@pytest.mark.parametrize("near, kwargs, expected", [
    ((50, 50), {}, (50.0, 50.0)),
    # 13 outside the shrunk square [3, 97]^2: found within the search radius only.
    ((110, 50), {}, None),
    ((110, 50), {"search_radius": 13.0}, (97.0, 50.0)),
    # On the safe boundary: the boundary point itself.
    ((97, 50), {}, (97.0, 50.0)),
    ((50, 50), {"tool_radius": NAN}, None),
    ((50, 50), {"tool_radius": INF}, None),
    ((50, 50), {"search_radius": NAN}, None),
    ((50, 50), {"search_radius": INF}, None),
    ((NAN, 50), {}, None),
])
def test_plunge_point_in_an_open_square(near, kwargs, expected):
    got = find_plunge_point(near, [CLEARED], FAR, **kwargs)
    if expected is None:
        assert got is None
    elif isinstance(expected, list):
        assert any(got == pytest.approx(e, abs=1e-6) for e in expected)
    else:
        assert got == pytest.approx(expected, abs=1e-6)


@pytest.mark.parametrize("cleared, boundary, islands", [
    ([], FAR, None),
    ([rect(0, 0, 100, 5)], FAR, None),  # narrower than the tool
    ([CLEARED], FAR, [rect(10, 10, 90, 90)]),  # the grown island covers the safe region
    # A real boundary too narrow for the tool leaves nothing, whatever the cleared set.
    ([CLEARED], rect(40, 40, 45, 45), None),
])
def test_plunge_point_finds_nothing(cleared, boundary, islands):
    assert find_plunge_point((50, 50), cleared, boundary, islands) is None


@pytest.mark.parametrize("boundary", [[], [(0, 0)], [(0, 0), (1, 1)]])
def test_a_boundary_below_three_points_does_not_restrict(boundary):
    assert find_plunge_point((50, 50), [CLEARED], boundary) == (50.0, 50.0)


def test_the_boundary_and_islands_restrict_the_safe_region():
    # Boundary shrunk to [3, 57] in x; an island at the target grown to [27, 43] x [-3, 103].
    assert find_plunge_point((50, 50), [CLEARED], rect(0, 0, 60, 100)) == (50.0, 50.0)
    assert find_plunge_point((58, 50), [CLEARED], rect(0, 0, 60, 100)) == pytest.approx((57.0, 50.0))
    assert find_plunge_point((35, 50), [CLEARED], FAR, [rect(30, 0, 40, 100)]) == pytest.approx((27.0, 50.0))


HOLE = rect(30, 30, 70, 70)[::-1]  # uncut stock in the middle of the cleared square


@pytest.mark.parametrize("near, search_radius, expected", [
    # Inside the uncut stock, 1 from its edge: the tool moves out to 3 beyond that edge.
    ((31, 50), 10.0, (27.0, 50.0)),
    ((50, 50), 10.0, None),
    # From the middle, 23 to each edge: any of the four points 3 beyond the middle of an edge.
    ((50, 50), 30.0, [(27.0, 50.0), (73.0, 50.0), (50.0, 27.0), (50.0, 73.0)]),
    # In the cleared band, closer than the radius to the stock.
    ((29, 50), 10.0, (27.0, 50.0)),
    ((15, 50), 10.0, (15.0, 50.0)),
])
@pytest.mark.parametrize("orient", [1, -1])
def test_no_plunge_into_the_uncut_stock_of_a_hole(near, search_radius, expected, orient):
    got = find_plunge_point(near, [CLEARED[::orient], HOLE[::orient]], FAR[::orient], search_radius=search_radius)
    if expected is None:
        assert got is None
    elif isinstance(expected, list):
        assert any(got == pytest.approx(e, abs=1e-6) for e in expected)
    else:
        assert got == pytest.approx(expected, abs=1e-6)


def test_a_cleared_island_inside_a_hole_keeps_its_own_safe_area():
    cleared = [CLEARED, HOLE, rect(40, 40, 60, 60)]
    assert find_plunge_point((50, 50), cleared, FAR) == (50.0, 50.0)
    assert find_plunge_point((35, 50), cleared, FAR) == pytest.approx((27.0, 50.0))


def test_a_lone_clockwise_ring_shrinks_under_a_negative_offset():
    # The safe region depends on this rule of the offset: a hole ring of the cleared set shrunk on its
    # own would lose area, so the plunge point grows hole rings instead.
    for ring in (rect(0, 0, 100, 100), rect(0, 0, 100, 100)[::-1]):
        [out] = offset_polygon(ring, -3.0, JoinStyle.MITER)
        assert abs(get_polygon_signed_area(out)) == pytest.approx(94.0 * 94.0, rel=1e-9)


# ---- ramp carrier ---------------------------------------------------------------------------------


@pytest.mark.parametrize("boundary, islands, angle, expected", [
    # The 94-long horizontal piece on the first of ceil(14 / 6) = 3 lines beats the 14-long vertical ones.
    (rect(0, 0, 100, 20), None, 45.0, ((3.0, 3 + 14 / 6), (97.0, 3 + 14 / 6))),
    # At 2 degrees a carrier needs 3 / tan 2 = 85.9.
    (rect(0, 0, 100, 20), None, 2.0, ((3.0, 3 + 14 / 6), (97.0, 3 + 14 / 6))),
    (rect(0, 0, 50, 20), None, 2.0, None),
    (rect(0, 0, 20, 100), None, 45.0, ((3 + 14 / 6, 3.0), (3 + 14 / 6, 97.0))),
    # A square region: equal full-length pieces, and the box is as tall as wide: horizontal.
    (rect(0, 0, 46, 46), None, 45.0, ((3.0, 3 + 20 / 7), (43.0, 3 + 20 / 7))),
    # A 394-wide region is still sampled by 32 lines, not ceil(394 / 6) = 66.
    (rect(0, 0, 400, 400), None, 45.0, ((3.0, 3 + 197 / 32), (397.0, 3 + 197 / 32))),
    (rect(0, 0, 5, 5), None, 45.0, None),
    (rect(0, 0, 100, 20), [rect(-10, -10, 110, 30)], 45.0, None),
    (rect(0, 0, 100, 20), None, 0.0, None),
])
def test_ramp_carrier(boundary, islands, angle, expected):
    got = find_ramp_carrier(boundary, islands, 3.0, angle)
    if expected is None:
        assert got is None
    else:
        assert flat(got) == pytest.approx(flat(expected), abs=1e-9)


# Two 32 x 32 squares of the carrier region side by side (the grown island takes x 35..51): the best
# horizontal and vertical pieces are both exactly 32 long.
EQUAL_BOUNDARY, EQUAL_ISLAND = rect(0, 0, 70, 38), rect(38, -10, 48, 50)


def transpose(ring):
    return [(y, x) for x, y in ring][::-1]


@pytest.mark.parametrize("boundary, island, expected", [
    # Wider than tall: the vertical piece, started at its lower end.
    (EQUAL_BOUNDARY, EQUAL_ISLAND, ((3 + 32 / 11, 3.0), (3 + 32 / 11, 35.0))),
    # Taller than wide: the horizontal piece, started at its left end.
    (transpose(EQUAL_BOUNDARY), transpose(EQUAL_ISLAND), ((3.0, 3 + 32 / 11), (35.0, 3 + 32 / 11))),
])
def test_equal_lengths_are_decided_by_the_box(boundary, island, expected):
    assert flat(find_ramp_carrier(boundary, [island], 3.0)) == pytest.approx(flat(expected), abs=1e-9)


@pytest.mark.parametrize("orient", [1, -1])
def test_no_carrier_crosses_a_grown_island(orient):
    # Every horizontal sample line crosses the grown island (17..83 x 5..35); the chord across it is 66
    # long, the pieces beside it 14.  The vertical lines clear of the island are 34 long.
    island = rect(20, 8, 80, 32)
    start, end = find_ramp_carrier(rect(0, 0, 100, 40)[::orient], [island[::orient]], 3.0)
    assert start == pytest.approx((3 + 47 / 16, 3.0)) and end == pytest.approx((3 + 47 / 16, 37.0))
    for k in range(101):
        t = k / 100
        p = (start[0] + t * (end[0] - start[0]), start[1] + t * (end[1] - start[1]))
        assert not inside(p, island) and ring_distance(p, island) >= 3.0 - 1e-9


@pytest.mark.parametrize("islands, expected", [
    (None, (3.0, 3 + 14 / 6, 97.0, 3 + 14 / 6)),
    # The grown island (37..63 x 2..18) leaves the left piece of the first line the longest.
    ([rect(40, 5, 60, 15)], (3.0, 3 + 14 / 6, 37.0, 3 + 14 / 6)),
])
def test_a_clockwise_boundary_gives_the_same_carrier(islands, expected):
    boundary = rect(0, 0, 100, 20)
    assert flat(find_ramp_carrier(boundary[::-1], islands)) == pytest.approx(expected, abs=1e-9)
    assert find_ramp_carrier(boundary[::-1], islands) == find_ramp_carrier(boundary, islands)


def test_islands_far_from_the_carrier_region_change_nothing():
    # Their grown boxes miss the inset's box, so their differences are not run: such a difference gives
    # the region back as it is (the same rings, from another start at most), so the carrier stays.
    from kelvane.geo.shape.polygon import get_polygons_group_difference
    boundary = [(0.0, 0.0), (60.0, 0.0), (60.0, 20.0), (30.0, 26.0), (0.0, 20.0)]
    near = [rect(20, 6, 24, 10)]
    far = [rect(100 + 7 * k, 3, 104 + 7 * k, 9) for k in range(5)] + [rect(-40, -40, -35, -35)]
    # Its grown box meets the inset's box, not the inset: its difference runs and takes nothing away.
    touching = [rect(55.0, 23.0, 60.0, 28.0)]
    region = offset_polygon(boundary, -3.0, JoinStyle.MITER)
    for island in far + touching:
        rest = get_polygons_group_difference(region, offset_polygon(island, 3.0, JoinStyle.MITER))
        assert sorted(sorted(r) for r in rest) == sorted(sorted(r) for r in region)
    want = find_ramp_carrier(boundary, near, 3.0)
    assert want is not None
    assert find_ramp_carrier(boundary, far[:3] + near + far[3:] + touching, 3.0) == want


@pytest.mark.parametrize("radius", [NAN, INF, -INF])
def test_ramp_carrier_of_a_radius_that_is_not_finite_is_none(radius):
    assert find_ramp_carrier(rect(0, 0, 100, 20), None, radius) is None


def test_ramp_carrier_of_an_undefined_angle_needs_one_radius():
    assert flat(find_ramp_carrier(rect(0, 0, 100, 20), None, 3.0, NAN)) == pytest.approx(
        (3.0, 3 + 14 / 6, 97.0, 3 + 14 / 6))


# ---- slot path ------------------------------------------------------------------------------------

SLOT = rect(0, 0, 40, 8)  # edges: 0 bottom, 1 right, 2 top, 3 left


def cells(path, r=3.0):
    c = 0.1 * r
    return [(int(math.copysign(math.floor(abs(x / c) + 0.5), x)), int(math.copysign(math.floor(abs(y / c) + 0.5), y)))
            for x, y in path]


def test_a_straight_slot_is_walked_along_its_centre_line():
    path = find_slot_path(SLOT, [3], (0, 4), 3.0)
    # The first probe at (3.3, 4) is clipped by the region x >= 3: its centroid lies further in.
    assert path[0] == pytest.approx((4.61394, 4.0), abs=1e-4)
    middle = [p for p in path if 8 < p[0] < 30]
    assert middle and all(abs(y - 4) < 1e-9 for _, y in middle)
    steps = [b[0] - a[0] for a, b in zip(middle, middle[1:])]
    assert steps == pytest.approx([1.2] * len(steps), abs=1e-6)
    # Near the far end the clipped probe lags behind: no point reaches x = 37.
    assert all(x < 37 for x, _ in path) and 34.5 < max(x for x, _ in path) < 36
    # The walk ends before a point whose cell it has visited.
    assert len(set(cells(path))) == len(path)


def test_the_straight_slot_entered_from_the_right_is_the_mirrored_walk():
    left = find_slot_path(SLOT, [3], (0, 4), 3.0)
    right = find_slot_path(SLOT, [1], (40, 4), 3.0)
    along = min(len(left), len(right)) - 3
    mirrored = [c for x, y in right[:along] for c in (40 - x, y)]
    assert mirrored == pytest.approx([c for p in left[:along] for c in p], abs=1e-6)
    assert right[1][0] < right[0][0]


def test_an_entry_edge_in_the_middle_takes_its_side_from_the_entry_point():
    # The bottom edge's midpoint sits at the slot's centre in x.
    assert find_slot_path(SLOT, [0], (0, 4), 3.0) == find_slot_path(SLOT, [3], (0, 4), 3.0)
    assert find_slot_path(SLOT, [0], (40, 4), 3.0) == find_slot_path(SLOT, [1], (0, 4), 3.0)


def test_an_l_shaped_slot_turns_into_its_second_leg():
    slot = [(0, 0), (40, 0), (40, 40), (32, 40), (32, 8), (0, 8)]
    path = find_slot_path(slot, [5], (0, 4), 3.0)
    first_leg = [p for p in path if p[1] < 6]
    second_leg = [p for p in path if p[1] > 10]
    assert first_leg and second_leg
    assert all(35 - 1e-6 <= x <= 37 + 1e-6 for x, _ in second_leg)
    assert max(y for _, y in path) > 30
    assert len(set(cells(path))) == len(path)


@pytest.mark.parametrize("slot, edges", [
    (SLOT, []),
    (rect(0, 0, 40, 5), [3]),  # narrower than the tool
    ([(0, 0), (40, 0)], [0]),
    ([], [0]),
    (rect(0, 0, 6.2, 6.2), [3]),  # the probe never moves
])
def test_slot_path_finds_nothing(slot, edges):
    assert find_slot_path(slot, edges, (0, 4), 3.0) is None


@pytest.mark.parametrize("radius", [NAN, INF, 0.0])
def test_slot_path_of_a_degenerate_radius_is_none(radius):
    assert find_slot_path(SLOT, [3], (0, 4), radius) is None


@pytest.mark.parametrize("index", [4, 5, 2**40])
def test_an_entry_edge_past_the_last_vertex_is_refused(index):
    with raises_exact(ValueError, f"entry edge index {index} out of range for a slot of 4 vertices"):
        find_slot_path(SLOT, [index], (0, 4), 3.0)


def test_only_the_first_entry_edge_is_read():
    assert find_slot_path(SLOT, [3, 99], (0, 4), 3.0) == find_slot_path(SLOT, [3], (0, 4), 3.0)


# ---- the Python layer -----------------------------------------------------------------------------

SIGNATURES = {
    "narrow": ("analyze_pocket", "Narrow-passage classification for machining analysis.",
               "(polygon, holes=None, tool_radius=3.0, tolerance=0.5, min_slot_width=None)"),
    "near": ("find_plunge_point", "Plunge-point finder for adaptive clearing entry.",
             "(near, cleared_polygons, boundary, islands=None, tool_radius=3.0, search_radius=10.0)"),
    "ramp": ("find_ramp_carrier", "Ramp carrier finder for adaptive clearing entry.",
             "(boundary, islands=None, tool_radius=3.0, max_ramp_angle_deg=45.0)"),
    "region": ("find_regions", "Wide-region detection for adaptive clearing.",
               "(boundary, islands=None, tool_radius=3.0, tolerance=0.5)"),
    "slot_path": ("find_slot_path", "Slot carrier finder for adaptive clearing.",
                  "(slot_polygon, entry_edges, entry_point, tool_radius=3.0)"),
}


def test_the_feature_package_tree():
    feature = kelvane.ops.feature
    assert feature.__doc__ == "Feature detection for machining analysis."
    assert sys.modules["kelvane.ops.feature"] is feature
    assert list(feature.__all__) == list(SIGNATURES)
    for name, (function, doc, signature) in SIGNATURES.items():
        module = sys.modules[f"kelvane.ops.feature.{name}"]
        assert getattr(feature, name) is module and module.__doc__ == doc
        assert list(module.__all__) == [function]
        f = getattr(module, function)
        assert f.__text_signature__ == signature
        assert ":returns:" in f.__doc__


def test_none_holes_islands_and_min_slot_width_are_empty_or_zero():
    pocket = dumbbell(7.0)
    assert analyze_pocket(pocket, None, 3.0, 0.5, None) == analyze_pocket(pocket, [], 3.0, 0.5, 0.0)
    assert find_regions(pocket, None) == find_regions(pocket, [])
    assert find_ramp_carrier(pocket, None) == find_ramp_carrier(pocket, [])
    assert find_plunge_point((50, 50), [CLEARED], FAR, None) == find_plunge_point((50, 50), [CLEARED], FAR, [])


def test_result_forms():
    [(polygon, area, entry, r_max)] = find_regions(rect(0, 0, 100, 50))
    assert type(polygon) is list and all(type(p) is tuple and len(p) == 2 for p in polygon)
    assert type(area) is float and type(entry) is tuple and len(entry) == 2 and type(r_max) is float
    start, end = find_ramp_carrier(rect(0, 0, 100, 20))
    assert type(start) is tuple and type(end) is tuple
    path = find_slot_path(SLOT, [3], (0, 4))
    assert type(path) is list and len(path) >= 2 and all(type(p) is tuple for p in path)
    assert type(find_plunge_point((50, 50), [CLEARED], FAR)) is tuple


@pytest.mark.parametrize("call, exc, argument", [
    (lambda: analyze_pocket("abc"), TypeError, "polygon"),
    (lambda: analyze_pocket([(0, 0), (1, 0), None]), TypeError, "polygon"),
    (lambda: analyze_pocket([(0, 0), (1, 0), (1,)]), TypeError, "polygon"),
    (lambda: analyze_pocket(rect(0, 0, 9, 9), "ab"), TypeError, "holes"),
    (lambda: find_regions(rect(0, 0, 9, 9), [[(0, 0), (1,)]]), TypeError, "islands"),
    (lambda: find_plunge_point(50, [CLEARED], FAR), TypeError, "near"),
    (lambda: find_plunge_point(("a", 50), [CLEARED], FAR), TypeError, "near"),
    (lambda: find_plunge_point((50, 50), "cleared", FAR), TypeError, "cleared_polygons"),
    (lambda: find_plunge_point((50, 50), [CLEARED], "boundary"), TypeError, "boundary"),
    (lambda: find_ramp_carrier(rect(0, 0, 9, 9), None, "3"), TypeError, "tool_radius"),
    (lambda: find_slot_path("slot", [3], (0, 4)), TypeError, "slot_polygon"),
    (lambda: find_slot_path(SLOT, [3], (0,)), ValueError, "entry_point"),
    (lambda: find_slot_path(SLOT, [1.5], (0, 4)), TypeError, "entry_edges"),
    (lambda: find_slot_path(SLOT, [-1], (0, 4)), OverflowError, "entry_edges"),
])
def test_bad_arguments_raise_naming_the_argument(call, exc, argument):
    with pytest.raises(exc) as info:
        call()
    assert type(info.value) is exc and f"'{argument}'" in str(info.value)


@pytest.mark.parametrize("value", [NAN, 1e300, -1e300, INF])
def test_hostile_coordinates_end(value):
    bad = [(0, 0), (value, 0), (value, value), (0, 50)]
    calls = [lambda: find_plunge_point((value, value), [bad], bad, [bad]), lambda: find_slot_path(bad, [0], (value, 0))]
    pocket_doors = [lambda: analyze_pocket(bad), lambda: find_regions(bad), lambda: find_ramp_carrier(bad)]
    if math.isfinite(value):
        calls += pocket_doors
    else:  # a pocket ring that is not finite is refused (tests/cnc/test_machining_refusals.py)
        for call in pocket_doors:
            with pytest.raises(ValueError, match="^argument '(polygon|boundary)': point 1 is not finite"):
                call()
    for call in calls:
        try:
            result = call()
        except MemoryError:
            continue
        for point in _points(result):
            assert not any(math.isnan(c) for c in point)


def _points(result):
    """Every (x, y) pair in a finder's result."""
    if isinstance(result, tuple) and len(result) == 2 and all(isinstance(c, float) for c in result):
        yield result
    elif isinstance(result, (list, tuple)):
        for item in result:
            yield from _points(item)
