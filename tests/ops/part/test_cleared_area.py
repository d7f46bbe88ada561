"""The cleared-area tracker of kelvane.ops.part.cleared_area and the StockRegion it is queried with."""
import math
import sys

import pytest

from conftest import raises_exact
from kelvane.geo.shape.polygon import get_polyline_swept_polygon, get_polygon_signed_area
from kelvane.ops.part import StockRegion
from kelvane.ops.part.cleared_area import ClearedArea


def square(x0, y0, x1, y1):
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]


def regular(n, cx, cy, r):
    return [(cx + r * math.cos(2 * math.pi * i / n), cy + r * math.sin(2 * math.pi * i / n)) for i in range(n)]


def area_of(rings):
    return sum(get_polygon_signed_area(r) for r in rings)


POCKET = StockRegion(square(0, 0, 100, 60))
ISLAND_POCKET = StockRegion(square(0, 0, 100, 60), [square(40, 20, 60, 40)])
FLAT = StockRegion([(0, 0), (10, 0)])


# ---- the stock region ------------------------------------------------------------------------------

def test_stock_region_holds_copies_and_shows_its_sizes():
    boundary = [(0, 0), (10, 0), (5, 8)]
    r = StockRegion(boundary)
    assert r.boundary == [(0.0, 0.0), (10.0, 0.0), (5.0, 8.0)] and r.islands == []
    assert repr(r) == "StockRegion(boundary_len=3, islands=0)"
    boundary.append((1, 1))
    r.boundary.append((2, 2))
    assert len(r.boundary) == 3
    r2 = StockRegion(boundary=[], islands=[square(0, 0, 1, 1), square(5, 5, 6, 6)])
    assert repr(r2) == "StockRegion(boundary_len=0, islands=2)"
    assert r2.islands[1] == [(5.0, 5.0), (6.0, 5.0), (6.0, 6.0), (5.0, 6.0)]
    assert StockRegion.__text_signature__ == "(boundary, islands=None)"
    assert StockRegion.__doc__ == "Boundary and islands of a workpiece — the geometric input to\nclearing operations."
    assert StockRegion.boundary.__doc__ == "Outer boundary polygon as ``[(x, y), ...]``."


@pytest.mark.parametrize("args, error", [
    (([(0, 0), [1], (1, 1)],), TypeError),              # a point of one value
    (([(0, 0), ("a", 0), (1, 1)],), TypeError),         # a coordinate that is no number
    ((square(0, 0, 1, 1), [[(0, 0), "x"]]), TypeError),
    (("abc",), TypeError),
])
def test_stock_region_refuses_bad_points(args, error):
    with pytest.raises(error):
        StockRegion(*args)


# ---- construction --------------------------------------------------------------------------------

@pytest.mark.parametrize("make, count, area", [
    (lambda: ClearedArea(), 0, 0.0),
    (lambda: ClearedArea(None), 0, 0.0),
    (lambda: ClearedArea(initial=None), 0, 0.0),
    (lambda: ClearedArea([[(0, 0), (1, 0)]]), 0, 0.0),                              # 2-point ring dropped
    (lambda: ClearedArea([[(0, 0), (10, 0), (10, 10)]]), 1, 50.0),
    (lambda: ClearedArea([[(0, 0), (1, 0)], [(0, 0), (10, 0), (10, 10)]]), 1, 50.0),
    # a hole ring counts negatively
    (lambda: ClearedArea([square(0, 0, 10, 10), square(2, 2, 4, 4)[::-1]]), 2, 96.0),
    # clamped at 0
    (lambda: ClearedArea([square(0, 0, 1, 1)[::-1]]), 1, 0.0),
])
def test_construction(make, count, area):
    c = make()
    assert len(c) == count and c.is_empty() == (count == 0)
    assert repr(c) == f"ClearedArea({count} fragments)"
    assert c.total_area() == pytest.approx(area)


def test_class_texts():
    assert ClearedArea.__text_signature__ == "(initial=None)"
    assert ClearedArea.__doc__ == "Create an empty ClearedArea.\n\n:param initial: Optional pre-seeded cleared polygons."
    assert ClearedArea.__len__.__doc__.endswith("Number of cleared fragments.")
    mod = sys.modules["kelvane.ops.part.cleared_area"]
    assert mod.__doc__ is None and mod.ClearedArea is ClearedArea
    import kelvane.ops.part as part
    assert part.cleared_area is mod
    assert part.__all__[-1] == "StockRegion" and part.__all__.index("cleared_area") < part.__all__.index("StockRegion")


METHODS = {
    "cut": "Add pre-computed polygons to the cleared set.",
    "cut_fast": "Add polygons, returning only the newly-added portion.",
    "expand": "Sweep a disk along a polyline, adding the swept area to the",
    "expand_step": "Expand the cleared area by sweeping a disk of *radius* along a",
    "begin_batch": "Begin buffering single-segment expansions.",
    "expand_batched": "Queue a single-segment expansion into the current batch.",
    "commit_batch": "Union all buffered sweeps with stored fragments in a single pass,",
    "commit_batch_local": "Union only the buffered sweeps with nearby overlapping fragments,",
    "compact_if_needed": "Compact fragments if total vertex count exceeds the default",
    "compact_if_needed_threshold": "Compact with an explicit vertex-count threshold.",
    "is_empty": "True when no fragments have been recorded.",
    "fragments": "Return the union of all polygons currently tracked as cleared.",
    "total_area": "Total cleared area.",
    "query_window": "Return fragments whose bounding box overlaps the query window.",
    "remaining": "Subtract cleared fragments from the stock, returning the uncut",
    "remaining_area": "Remaining uncut area (boundary minus islands minus cleared",
    "actionable_remaining": "Uncleared area **inside the actionable zone** of the pocket.",
    "envelope": "The tool-centre envelope (inset of boundary by",
    "frontier": "Return a unioned, simplified snapshot of the current outer",
    "bites": "Return the bites: new material reachable by expanding the",
    "cut_area": "Incremental cut area when the tool moves from *c1* to *c2*.",
    "get_angular_engagement": "Compute angular engagement by exact circle-polygon intersection.",
    "signed_boundary_distance": "Signed perpendicular distance to the nearest cleared boundary.",
    "get_point_engagement": "Evaluate engagement at a point using the signed distance to this",
    "path_engagement": "Evaluate engagement along a polyline.",
}


def test_the_methods_and_their_first_lines():
    assert len(METHODS) == 25
    for name, first in METHODS.items():
        doc = getattr(ClearedArea, name).__doc__
        assert doc.splitlines()[0] == first, name
    assert ClearedArea.begin_batch.__doc__.endswith("Calling this while a batch is already active is a no-op.")
    for name in ("commit_batch", "commit_batch_local"):
        assert "After this call the batch is closed (the caller may start a new" in ClearedArea.__dict__[name].__doc__
    assert ":param region: StockRegion defining the boundary and islands." in ClearedArea.frontier.__doc__
    assert ":param simplify_tol: Tolerance in mm for polyline simplification." in ClearedArea.frontier.__doc__
    assert ":param simplify_tol: Tolerance in mm for frontier simplification." in ClearedArea.bites.__doc__
    assert ":param tol: Vertex simplification tolerance in mm." in ClearedArea.compact_if_needed.__doc__


def test_arguments_by_keyword():
    c = ClearedArea(initial=[square(0, 0, 10, 10)])
    assert c.cut_area(c1=(20, 5), c2=(21, 5), radius=1.0) == c.cut_area((20, 5), (21, 5), 1.0)
    assert c.signed_boundary_distance(x=5, y=-3) == pytest.approx(3.0)
    assert c.query_window(bbox=(0, 0, 1, 1)) == c.fragments()
    c.compact_if_needed_threshold(region=POCKET, tol=0.1, threshold=1000)
    c.begin_batch()
    c.expand_batched(prev=(0, 0), next=(1, 0), radius=1.0)
    c.commit_batch_local()
    assert c.total_area() > 100.0


# ---- queries -------------------------------------------------------------------------------------

@pytest.mark.parametrize("region, stock_area", [(POCKET, 6000.0), (ISLAND_POCKET, 5600.0), (FLAT, 0.0)])
def test_empty_tracker_queries(region, stock_area):
    c = ClearedArea()
    assert c.total_area() == 0.0 and c.fragments() == []
    assert area_of(c.remaining(region)) == pytest.approx(stock_area)
    assert c.remaining_area(region) == pytest.approx(stock_area)
    assert c.frontier(region, 0.1) == [] and c.bites(region, 1.0, 3.0, 0.1) == []
    assert c.query_window((-1e9, -1e9, 1e9, 1e9)) == []
    assert c.cut_area((10, 10), (11, 10), 3.0) == pytest.approx(
        9 * math.pi - (2 * 9 * math.acos(1 / 6) - 0.5 * math.sqrt(36 - 1)), rel=1e-9)


def test_remaining_without_fragments_is_the_stock_itself():
    c = ClearedArea()
    assert c.remaining(POCKET) == [[(0.0, 0.0), (100.0, 0.0), (100.0, 60.0), (0.0, 60.0)]]


@pytest.mark.parametrize("query", ["remaining", "remaining_area", "frontier"])
def test_two_point_boundary_is_no_stock(query):
    c = ClearedArea([square(0, 0, 10, 10)])
    if query == "remaining":
        assert c.remaining(FLAT) == []
    elif query == "remaining_area":
        assert c.remaining_area(FLAT) == 0.0
    else:
        # no stock to clip to: the simplified union of the fragments, unclipped
        (ring,) = c.frontier(FLAT, 0.1)
        assert abs(area_of([ring])) == pytest.approx(100.0)


def test_slivers_are_dropped():
    # a tiny separate fragment of 0.0025 mm² beside a large one
    tiny = square(50, 30, 50.05, 30.05)
    c = ClearedArea([square(0, 0, 20, 20), tiny])
    (ring,) = c.frontier(POCKET, 0.01)
    assert area_of([ring]) == pytest.approx(400.0)
    # the hole the tiny fragment leaves in the remaining stock is dropped too
    rem = c.remaining(POCKET)
    assert len(rem) == 1 and area_of(rem) == pytest.approx(5600.0)
    # remaining_area is measured, not filtered
    assert c.remaining_area(POCKET) == pytest.approx(6000.0 - 400.0 - 0.0025)
    # the actionable difference: a sliver of uncut material (0.0059 mm²) left between two cleared blocks
    d = ClearedArea([square(-5, -5, 50.0, 65), square(50.0001, -5, 105, 65)])
    assert d.actionable_remaining(POCKET, 0.5) == 0.0
    wider = ClearedArea([square(-5, -5, 50.0, 65), square(50.001, -5, 105, 65)])
    assert wider.actionable_remaining(POCKET, 0.5) == pytest.approx(0.001 * 59, rel=1e-3)
    assert ClearedArea([square(-5, -5, 50.0, 65)]).actionable_remaining(POCKET, 0.5) == pytest.approx(
        49.5 * 59.0, rel=1e-3)


def test_remaining_area_is_the_area_of_the_region_asked():
    c = ClearedArea([square(0, 0, 10, 10)])
    small = StockRegion(square(0, 0, 20, 20))
    assert c.remaining_area(POCKET) == pytest.approx(5900.0)
    assert c.remaining_area(small) == pytest.approx(300.0)
    assert c.remaining_area(POCKET) == pytest.approx(5900.0)
    # an equal region made anew reads the same value
    assert c.remaining_area(StockRegion(square(0, 0, 100, 60))) == pytest.approx(5900.0)
    c.cut([square(10, 0, 20, 10)])
    assert c.remaining_area(small) == pytest.approx(200.0)


def test_remaining_and_frontier_with_islands():
    c = ClearedArea([square(30, 10, 70, 50)])
    assert area_of(c.remaining(ISLAND_POCKET)) == pytest.approx(6000 - 400 - 1600 + 400)
    assert c.remaining_area(ISLAND_POCKET) == pytest.approx(6000 - 400 - 1200)
    f = c.frontier(ISLAND_POCKET, 0.01)
    assert area_of(f) == pytest.approx(1200.0)
    assert sorted(round(get_polygon_signed_area(r)) for r in f) == [-400, 1600]


def test_envelope_and_bites():
    c = ClearedArea([square(0, 0, 20, 60)])
    env = c.envelope(POCKET, 3.0)
    assert area_of(env) == pytest.approx(94 * 54, rel=1e-6)
    bites = c.bites(POCKET, 2.0, 3.0, 0.01)
    # the frontier's right edge x = 20 grown by 2, inside the envelope 3 <= y <= 57
    assert area_of(bites) == pytest.approx(2 * 54, rel=1e-3)
    assert all(20 - 1e-6 <= x <= 22 + 1e-6 for ring in bites for x, _ in ring)


@pytest.mark.parametrize("center, radius, expected", [
    ((10, 5), 2.0, (math.pi, 2 * math.pi, 2.0)),             # on the boundary
    ((30, 5), 2.0, (2 * math.pi, 4 * math.pi, 0.0)),          # deep in uncut material
    ((5, 5), 2.0, (0.0, 0.0, 0.0)),                           # deep in the cleared set
    ((10, 5), 0.0, (0.0, 0.0, 0.0)),
    ((11, 5), 2.0, None),                                     # half a radius out
])
def test_point_engagement(center, radius, expected):
    c = ClearedArea([square(0, 0, 10, 10)])
    got = c.get_point_engagement(center, radius)
    if expected is None:
        angle = 2 * math.pi - 2 * math.acos(0.5)
        expected = (angle, (angle - math.sin(angle)) * 2.0, 1.0)
    assert got == pytest.approx(expected, abs=1e-12)
    assert c.path_engagement([center, center], radius) == [got, got]


def test_point_engagement_without_fragments_and_on_empty_paths():
    c = ClearedArea()
    assert c.get_point_engagement((0, 0), 3.0) == pytest.approx((2 * math.pi, 9 * math.pi, 0.0))
    assert c.signed_boundary_distance(0, 0) == sys.float_info.max
    assert c.path_engagement([], 2.0) == []


def test_signed_distance_over_many_fragments_matches_the_nearest_ring():
    # a row of 40 squares 15 mm apart: far points find their nearest square through widening windows
    squares = [square(15 * i, 0, 15 * i + 5, 5) for i in range(40)]
    c = ClearedArea(squares)
    for x, y, d in [(2.5, 2.5, -2.5), (7.5, 2.5, 2.5), (-100, 2.5, 100), (300, 400, 395), (600, 2.5, 600 - 590)]:
        assert c.signed_boundary_distance(x, y) == pytest.approx(d)


def test_angular_engagement_counts_the_fragments_near_the_disk():
    c = ClearedArea([square(0, 0, 10, 10), square(500, 500, 510, 510)])
    assert c.get_angular_engagement((50, 50), 2.0) == 2 * math.pi
    assert c.get_angular_engagement((10, 5), 2.0) == pytest.approx(math.pi, rel=2e-2)


def test_query_window_is_cell_granular():
    c = ClearedArea([square(1, 1, 2, 2), square(30, 30, 31, 31)])
    # the box (8, 8)-(9, 9) does not overlap the first square but shares its 10 mm cell
    assert c.query_window((8, 8, 9, 9)) == [square(1.0, 1.0, 2.0, 2.0)]
    assert c.query_window((10.5, 10.5, 11, 11)) == []
    assert c.query_window((0, 0, 35, 35)) == c.fragments()


def sharing_a_cell(fragments, window):
    """The fragments whose box shares a 10 mm cell with the window, in fragment order."""
    def span(xs, ys):
        return math.floor(min(xs) / 10), math.floor(min(ys) / 10), math.floor(max(xs) / 10), math.floor(max(ys) / 10)

    wx0, wy0, wx1, wy1 = (math.floor(v / 10) for v in window)
    if wx0 > wx1 or wy0 > wy1:
        return []   # a reversed window covers no cell
    out = []
    for f in fragments:
        x0, y0, x1, y1 = span([p[0] for p in f], [p[1] for p in f])
        if x0 <= wx1 and wx0 <= x1 and y0 <= wy1 and wy0 <= y1:
            out.append(f)
    return out


WINDOWS = [(5, 5, 6, 6), (205, 95, 206, 96), (210, 100, 215, 105), (-3, -3, 2, 2), (395, 295, 399, 299),
           (200, 150, 201, 151), (-50, -50, 600, 500), (399.5, 0, 420, 10), (0, 299.5, 10, 330), (150, -20, 160, -12), (0, 0, 79, 79), (0, 0, 80, 80),
           (410, 310, 420, 320), (30, 30, 20, 40)]


@pytest.mark.parametrize("mutate", [
    lambda c: None,
    lambda c: c.cut_fast([square(120, 100, 125, 105), square(600, 600, 604, 604)]),
    lambda c: (c.begin_batch(), c.expand_batched((2, 2), (390, 2), 3.0), c.commit_batch_local()),
    lambda c: (c.begin_batch(), c.expand_batched((450, 10), (450, 290), 3.0), c.commit_batch_local()),
    lambda c: c.compact_if_needed_threshold(StockRegion(square(0, 0, 400, 300)), 0.1, 0),
])
def test_query_window_over_pocket_sized_and_small_fragments(mutate):
    # A pocket-sized interior, a larger square round it, blocks of 8 x 8 and 9 x 8 cells (either side
    # of 64) and small squares: the window finds exactly the fragments sharing a cell with it.
    c = ClearedArea([square(0.2, 0.2, 399.8, 299.8), square(-5, -5, 405, 305), square(20, 20, 99, 99),
                     square(120, 20, 209, 99), square(1, 1, 2, 2), square(397, 297, 398, 298),
                     square(300, 10, 301, 11)])
    mutate(c)
    c.cut_fast([square(700, 0, 703, 3)])
    for window in WINDOWS:
        assert c.query_window(window) == sharing_a_cell(c.fragments(), window), window


def test_cut_area_is_the_crescent_on_the_nearby_fragments():
    # the half plane y >= 0 cleared: the step (0, 0) -> (1, 0) with r = 1 leaves the lower half
    c = ClearedArea([square(-50, 0, 50, 50)])
    assert c.cut_area((0, 0), (1, 0), 1.0) == pytest.approx(0.956611, abs=1e-6)
    assert c.cut_area((0, 0), (1, 0), 1.0) == c.cut_area((0, 0), (1, 0), 1.0)
    c.cut([square(-50, -50, 50, 0)])
    assert c.cut_area((0, 0), (1, 0), 1.0) == 0.0


# ---- mutations -----------------------------------------------------------------------------------

def test_cut_unites_and_orients():
    c = ClearedArea()
    c.cut([])
    assert c.is_empty()
    c.cut([[(0, 0), (0, 10), (10, 0)]])   # clockwise in
    (ring,) = c.fragments()
    assert get_polygon_signed_area(ring) == pytest.approx(50.0)
    c.cut([square(5, 0, 15, 5)])
    assert len(c) == 1 and c.total_area() == pytest.approx(50 + 50 - 12.5)


@pytest.mark.parametrize("path, radius, area", [
    ([(0, 0)], 2.0, 0.0),
    ([(0, 0), (10, 0)], 1e-13, 0.0),
    ([(0, 0), (10, 0)], 2.0, 40 + 4 * math.pi),
    ([(0, 0), (10, 0), (10, 10)], 1.0, 39 + 1.25 * math.pi),   # two stadiums sharing the corner
])
def test_expand(path, radius, area):
    c = ClearedArea()
    c.expand(path, radius)
    if area == 0.0:
        assert c.is_empty()
    else:
        # 64-gon caps: within their chord error
        assert c.total_area() == pytest.approx(area, rel=5e-3)


def test_expand_of_two_points_equals_expand_step():
    a, b = ClearedArea(), ClearedArea()
    a.expand([(0, 0), (10, 3)], 2.5)
    b.expand_step((0, 0), (10, 3), 2.5)
    assert a.total_area() == pytest.approx(b.total_area(), rel=1e-12)


def test_the_batch_is_one_polyline():
    c = ClearedArea()
    c.begin_batch()
    c.begin_batch()
    c.expand_batched((0, 0), (10, 0), 2.0)
    c.expand_batched((30, 30), (40, 0), 5.0)   # its start and radius are not used
    c.commit_batch()
    expected = ClearedArea()
    expected.cut(get_polyline_swept_polygon([(0, 0), (10, 0), (40, 0)], 2.0))
    assert c.total_area() == pytest.approx(expected.total_area(), rel=1e-12)
    assert c.total_area() == pytest.approx(40 * 4 + 4 * math.pi, rel=5e-3)
    # the batch is closed: another commit changes nothing, and queueing needs a new begin
    c.commit_batch()
    with raises_exact(RuntimeError, "expand_batched called without begin_batch"):
        c.expand_batched((0, 0), (1, 0), 1.0)


@pytest.mark.parametrize("commit", ["commit_batch", "commit_batch_local"])
def test_expand_batched_without_a_batch_queues_nothing(commit):
    c = ClearedArea([square(0, 0, 5, 5)])
    with raises_exact(RuntimeError, "expand_batched called without begin_batch"):
        c.expand_batched((0, 0), (1, 0), 1.0)
    c.begin_batch()
    getattr(c, commit)()        # an open but empty batch only closes
    assert c.fragments() == [square(0.0, 0.0, 5.0, 5.0)]
    c.begin_batch()
    c.expand_batched((20, 20), (30, 20), 1.0)
    getattr(c, commit)()
    assert c.total_area() == pytest.approx(25 + 20 + math.pi, rel=5e-3)


def test_commit_batch_local_merges_only_nearby_fragments():
    far = square(200, 200, 210, 210)
    c = ClearedArea([square(0, 0, 10, 10), far])
    c.begin_batch()
    c.expand_batched((5, 5), (20, 5), 2.0)
    c.commit_batch_local()
    assert len(c) == 2 and far in c.fragments()
    assert c.total_area() == pytest.approx(100 + 100 + 10 * 4 + 2 * math.pi, rel=5e-3)


def test_cut_fast_appends_merges_and_skips():
    c = ClearedArea([square(0, 0, 10, 10)])
    assert c.cut_fast([]) == []
    assert c.cut_fast([square(2, 2, 4, 4)]) == [] and len(c) == 1      # already cleared
    # a cell without fragments: appended as it is
    new = c.cut_fast([square(100, 100, 105, 105)])
    assert area_of(new) == pytest.approx(25.0) and len(c) == 2
    assert c.fragments()[1] == new[0]
    # a cell shared with a fragment: merged with that neighbourhood, only the new part returned
    new = c.cut_fast([square(5, 0, 15, 10)])
    assert area_of(new) == pytest.approx(50.0)
    assert len(c) == 2 and c.total_area() == pytest.approx(150 + 25)


@pytest.mark.parametrize("vertices, merged", [(504, False), (505, True)])
def test_cut_fast_unites_everything_above_512_points(vertices, merged):
    # two overlapping squares seeded without a union (8 points) and a far polygon appended
    c = ClearedArea([square(0, 0, 4, 4), square(2, 2, 6, 6)])
    new = c.cut_fast([regular(vertices, 500, 500, 5)])
    assert sum(len(r) for r in new) == vertices
    assert len(c) == (2 if merged else 3)
    assert c.total_area() == pytest.approx((28.0 if merged else 32.0) + area_of(new))


@pytest.mark.parametrize("threshold, compacted", [(8, True), (9, False), (0, True)])
def test_compaction_starts_at_the_threshold(threshold, compacted):
    c = ClearedArea([square(10, 10, 14, 14), square(12, 12, 16, 16)])   # 8 points, overlapping
    c.compact_if_needed_threshold(POCKET, 0.1, threshold)
    assert len(c) == (1 if compacted else 2)
    if compacted:
        assert c.total_area() == pytest.approx(28.0)


def test_compaction_clips_to_the_stock_and_the_default_threshold_is_75():
    rings = [square(-5 + 3 * i, -5, 5 + 3 * i, 5) for i in range(19)]    # 76 points, out over the edge
    a, b = ClearedArea(rings[:18]), ClearedArea(rings[:18])
    a.compact_if_needed(POCKET, 0.1)
    assert len(a) == 18                                                  # 72 points: below 75
    a, b = ClearedArea(rings), ClearedArea(rings)
    a.compact_if_needed(POCKET, 0.1)
    b.compact_if_needed_threshold(POCKET, 0.1, 75)
    assert a.fragments() == b.fragments() and len(a) == 1
    assert a.total_area() == pytest.approx((5 + 3 * 18) * 5)


def test_compaction_settles_until_the_fragments_double():
    # thirty 2 x 2 squares apart: a frontier of 120 points that compaction cannot bring below 75
    c = ClearedArea([square(5 + 10 * i, 5 + 10 * j, 7 + 10 * i, 7 + 10 * j) for i in range(10) for j in range(3)])
    c.compact_if_needed_threshold(POCKET, 0.1, 75)
    assert len(c) == 30 and c.total_area() == pytest.approx(120.0)

    # squares out over the top edge, apart from the others: only a compaction clips them to the stock
    def over_the_edge(k):
        c.cut_fast([square(4 + 3 * k, 59, 5 + 3 * k, 61)])
        c.compact_if_needed_threshold(POCKET, 0.1, 75)

    for k in range(30):                          # up to 240 points: not past twice the 120 left
        over_the_edge(k)
    assert len(c) == 60 and c.total_area() == pytest.approx(120.0 + 30 * 2.0)
    over_the_edge(30)                            # 244 points: past 240, compacted
    assert c.total_area() == pytest.approx(120.0 + 31 * 1.0)
    assert sum(len(r) for r in c.fragments()) <= 244


# ---- bad input -----------------------------------------------------------------------------------

C = ClearedArea([square(0, 0, 10, 10)])


@pytest.mark.parametrize("call, error, text", [
    (lambda: C.cut_area(0, (1, 0), 1.0), TypeError, "argument 'c1'"),
    (lambda: C.cut_area((0, 0), (1,), 1.0), ValueError, None),
    (lambda: C.get_point_engagement(0, 1.0), TypeError, "argument 'center'"),
    (lambda: C.expand_step((0, 0), 1, 1.0), TypeError, "argument 'next'"),
    (lambda: C.expand([(0, 0), None], 1.0), TypeError, "argument 'path'"),
    (lambda: C.cut([[(0, 0), "ab", (1, 1)]]), TypeError, "argument 'polygons'"),
    (lambda: C.cut_fast("abc"), TypeError, "argument 'polygons'"),
    (lambda: C.query_window([0, 0, 1, 1]), TypeError, "argument 'bbox'"),
    (lambda: C.query_window((0, 0, 1)), TypeError, "argument 'bbox'"),
    (lambda: C.remaining(square(0, 0, 1, 1)), TypeError, "argument 'region'"),
    (lambda: C.frontier(None, 0.1), TypeError, "argument 'region'"),
    (lambda: C.compact_if_needed(POCKET, "x"), TypeError, "argument 'tol'"),
    (lambda: C.compact_if_needed_threshold(POCKET, 0.1, -1), OverflowError, None),
    (lambda: C.compact_if_needed_threshold(POCKET, 0.1, 7.5), TypeError, "argument 'threshold'"),
    (lambda: C.signed_boundary_distance((0, 0)), TypeError, None),
    (lambda: C.actionable_remaining(POCKET, "deep"), TypeError, "argument 'inset_distance'"),
    (lambda: ClearedArea([[(0, 0), (1, 0), [1]]]), TypeError, "argument 'initial'"),
])
def test_bad_arguments_raise_and_change_nothing(call, error, text):
    before = C.fragments()
    with pytest.raises(error) as info:
        call()
    if text:
        assert str(info.value).startswith(text)
    assert C.fragments() == before


@pytest.mark.parametrize("ring", [
    square(0, 0, 1e12, 1e12),
    [(0, 0), (math.inf, 0), (0, 1)],
    [(0, 0), (math.nan, 0), (1, 1)],
    [(-math.inf, -math.inf), (math.inf, -math.inf), (math.inf, math.inf)],
])
def test_huge_and_non_finite_fragments_never_hang(ring):
    c = ClearedArea([ring, square(0, 0, 10, 10)])
    assert len(c) == 2
    assert len(c.query_window((0, 0, 1, 1))) == 2
    c.query_window((1e11, 1e11, 1e11 + 1, 1e11 + 1))
    c.cut_area((20, 20), (21, 20), 3.0)
    c.get_angular_engagement((20, 20), 3.0)
    c.signed_boundary_distance(20, 20)
    c.remaining_area(POCKET)
    c.frontier(POCKET, 0.1)
    c.begin_batch()
    c.expand_batched((20, 20), (21, 20), 1.0)
    c.commit_batch_local()
    c.compact_if_needed(POCKET, 0.1)


@pytest.mark.parametrize("ring", [
    [(0, 0), (1e12, 0), (1e12, 1e12)],
    [(0, 0), (math.inf, 0), (0, 1)],
    [(0, 0), (math.nan, 0), (1, 1)],
])
def test_a_ring_off_the_grid_never_empties_the_cleared_set(ring):
    sq = square(0, 0, 10, 10)
    c = ClearedArea([sq])
    c.cut([ring, square(10, 0, 20, 10)])
    assert c.total_area() == pytest.approx(200.0) and len(c) == 1
    assert c.cut_fast([ring]) == [] and len(c) == 1
    # seeded as it is, it stays beside the fragments the mutations unite
    d = ClearedArea([sq, ring])

    def kept():
        return sum(1 for r in d.fragments() if len(r) == 3 and not all(abs(v) < 1e11 for p in r for v in p))

    d.begin_batch()
    d.expand_batched((30, 30), (40, 30), 1.0)
    d.commit_batch()
    assert len(d) == 3 and kept() == 1
    d.begin_batch()
    d.expand_batched((12, 5), (15, 5), 1.0)
    d.commit_batch_local()
    d.cut_fast([regular(600, 300, 300, 5)])       # above 512 points: the full union
    assert kept() == 1 and len(d) == 5            # four united rings apart, and the ring off the grid
    d.compact_if_needed(POCKET, 0.01)
    assert kept() == 1 and len(d) == 4            # the far 600-gon lies outside the stock
    assert d.remaining_area(POCKET) > 0 and d.frontier(POCKET, 0.01) != []


@pytest.mark.parametrize("call", [
    lambda c: c.cut_area((math.nan, 0), (1, 0), 1.0),
    lambda c: c.cut_area((0, 0), (1e300, 0), math.inf),
    lambda c: c.get_point_engagement((math.nan, math.nan), 2.0),
    lambda c: c.expand([(0, 0), (math.nan, 1)], 2.0),
    lambda c: c.expand([(0, 0), (1, 1)], math.nan),
    lambda c: c.expand_step((0, 0), (1e300, 1e300), 2.0),
    lambda c: c.cut_fast([square(0, 0, math.inf, 1)]),
    lambda c: c.query_window((math.nan, 0, math.inf, 1)),
    lambda c: c.actionable_remaining(StockRegion(square(0, 0, 1e15, 1e15)), 1.0),
])
def test_non_finite_and_huge_arguments_never_crash(call):
    c = ClearedArea([square(0, 0, 10, 10)])
    call(c)
    assert len(c) >= 0


# A batch whose path crosses itself and loops back: its swept outline is one self-overlapping ring.
CROSSING_PATH = [(0, 0), (30, 0), (30, 12), (12, 12), (12, -10), (20, -10), (20, 20)]


@pytest.mark.parametrize("commit", ["commit_batch", "commit_batch_local"])
@pytest.mark.parametrize("seed", [[], [square(300, 300, 310, 310)]], ids=["empty", "far fragment"])
def test_a_self_crossing_batch_records_what_it_swept(commit, seed):
    from shapely.geometry import LineString, Point
    r = 3.0
    c = ClearedArea(seed)
    c.begin_batch()
    for a, b in zip(CROSSING_PATH, CROSSING_PATH[1:]):
        c.expand_batched(a, b, r)
    getattr(c, commit)()
    swept = LineString(CROSSING_PATH).buffer(r, 256)
    assert c.total_area() == pytest.approx(swept.area + 100 * len(seed), rel=2e-3)
    # a step inside the sweep cuts nothing, and no point inside it reads as uncut
    assert c.cut_area((16, 2), (17, 2), 1.0) == pytest.approx(0.0, abs=1e-9)
    inner = swept.buffer(-0.05)
    xs = [(-3 + 36 * i / 59, -13 + 36 * j / 59) for i in range(60) for j in range(60)]
    uncut = [p for p in xs if inner.contains(Point(p)) and c.signed_boundary_distance(*p) > 0]
    assert uncut == []
