import math
import random
import subprocess
import sys

import pytest

from conftest import raises_exact
from kelvane.geo.algo import medial_axis
from kelvane.geo.algo.medial_axis import MedialAxis
from kelvane.geo.shape.polygon import is_point_inside_polygon

NO_NODES = "no valid medial axis nodes found \u2014 try smaller sampling_spacing or smaller min_clearance"
RETRY = "kelvane: CDT with {} holes failed (CDT construction panicked), retrying without holes\n"


def rect(x0, y0, x1, y1):
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]


BOWTIE = [(0.0, 0.0), (10.0, 10.0), (10.0, 0.0), (0.0, 10.0)]
POCKET = rect(0, 0, 100, 50)
ISLAND = rect(40, 20, 60, 30)


def snapshot(axis):
    return axis.nodes, axis.clearances, axis.edges, axis.root, axis.branches


def inside(point, polygon):
    return is_point_inside_polygon(point, polygon)


def check_invariants(axis, outer, holes):
    nodes, clearances, edges, root = axis.nodes, axis.clearances, axis.edges, axis.root
    assert len(nodes) == len(clearances) > 0
    for p in nodes:
        assert inside(p, outer)
        assert not any(inside(p, h) for h in holes if len(h) >= 3)
    assert clearances[root] == max(clearances)
    # The edges are a tree from the root: each child once, in ascending order, its chain ending at the root.
    children = [c for _, c in edges]
    assert children == sorted(set(children)) and root not in children
    parent = {c: p for p, c in edges}
    for c in children:
        seen, v = set(), c
        while v != root:
            assert v not in seen
            seen.add(v)
            v = parent[v]
    reached = {root} | set(children)
    assert len(edges) == len(reached) - 1
    for b in axis.branches:
        assert len(b) >= 2
        assert clearances[b[0]] >= clearances[b[-1]]


# ---------------------------------------------------------------------------------------------- construction

@pytest.mark.parametrize("outer, holes, min_clearance, spacing, message", [
    ([(0, 0), (1, 1)], None, 1.0, 0.0, "outer boundary must have at least 3 vertices"),
    (rect(0, 0, 10, 10), None, 1.0, 0.0, "sampling_spacing must be positive"),
    (rect(0, 0, 10, 10), None, 1.0, -1.0, "sampling_spacing must be positive"),
    (rect(0, 0, 10, 10), None, 1.0, math.nan, "sampling_spacing must be positive"),
    ([(0, 0), (1, 0), (2, 0)], None, 1.0, 1.0, "failed to clean outer boundary"),
    (rect(0, 0, 10, 10), None, 1.0, math.inf, "CDT produced no triangles"),
    (rect(0, 0, 10, 10), None, 100.0, 1.0, NO_NODES),
    (BOWTIE, None, 0.0, 1.0, "CDT construction panicked"),
])
def test_compute_failures(outer, holes, min_clearance, spacing, message):
    with raises_exact(RuntimeError, message):
        MedialAxis.compute(outer, holes, min_clearance, spacing)


def test_failed_triangulation_writes_the_retry_line_also_for_no_holes(capfd):
    with raises_exact(RuntimeError, "CDT construction panicked"):
        MedialAxis.compute(BOWTIE, [], 0.0, 1.0)
    assert capfd.readouterr().err == RETRY.format(0)


def test_crossing_hole_is_retried_without_holes_and_still_excludes_nodes(capfd):
    hole = [(30, 15), (70, 35), (70, 15), (30, 35)]  # a bowtie inside the pocket
    axis = MedialAxis.compute(POCKET, [hole], 0.5, 1.0)
    assert capfd.readouterr().err == RETRY.format(1)
    check_invariants(axis, POCKET, [hole])
    # The triangulation ran without the hole, whose lobes still hold no node.
    plain = MedialAxis.compute(POCKET, None, 0.5, 1.0)
    kept = [p for p in plain.nodes if not inside(p, hole)]
    assert len(kept) < len(plain.nodes)
    assert axis.nodes == kept


def test_hole_outside_the_outer_is_left_out_yet_excludes_nodes(capfd):
    hole = [(70, 15), (120, 15), (120, 35), (70, 35)]  # crosses the right side of the pocket
    axis = MedialAxis.compute(POCKET, [hole], 0.5, 1.0)
    assert capfd.readouterr().err == ""
    plain = MedialAxis.compute(POCKET, None, 0.5, 1.0)
    # Same triangulation as without the hole, minus the nodes inside it.
    kept = [i for i, p in enumerate(plain.nodes) if not inside(p, hole)]
    assert len(kept) < len(plain.nodes)
    assert axis.nodes == [plain.nodes[i] for i in kept]
    check_invariants(axis, POCKET, [hole])


@pytest.mark.parametrize("holes", [
    [[(1, 1), (2, 2)]],                        # below 3 vertices: skipped, contains nothing
    [[(10, 10), (20, 10), (30, 10)]],          # cleans to nothing
])
def test_degenerate_holes_are_skipped(holes):
    assert snapshot(MedialAxis.compute(POCKET, holes, 0.5, 2.0)) == snapshot(MedialAxis.compute(POCKET, None, 0.5, 2.0))


def test_holes_none_and_empty_give_the_same_axis():
    a = MedialAxis.compute(POCKET, None, 1.0, 1.0)
    b = MedialAxis.compute(POCKET, [], 1.0, 1.0)
    c = MedialAxis.compute(outer=POCKET, min_clearance=1.0, sampling_spacing=1.0)
    assert snapshot(a) == snapshot(b) == snapshot(c)


def test_equal_clearances_make_the_later_node_the_root():
    # The two halves of a square share one circumcircle: two nodes at its centre, equal clearance.
    axis = MedialAxis.compute(rect(0, 0, 10, 10), None, 1.0, 10.0)
    assert axis.nodes == [(5.0, 5.0), (5.0, 5.0)]
    assert axis.clearances == [math.sqrt(50)] * 2
    assert axis.root == 1
    assert axis.edges == [(1, 0)]
    assert axis.branches == [[0, 1]]  # equal end clearances keep the walk order


def test_single_node_axis():
    axis = MedialAxis.compute([(0, 0), (10, 0), (5, 8)], None, 0.0, 100.0)
    assert len(axis.nodes) == 1
    assert (axis.root, axis.edges, axis.branches) == (0, [], [])
    # Whatever the points, the path is that node.
    assert axis.path_between((-100, 3), (1e6, -7)) == axis.nodes


def test_branches_start_at_their_larger_clearance():
    # A long rectangle: one spine from the wide middle towards both ends, fanning out at the corners.
    axis = MedialAxis.compute(rect(0, 0, 60, 10), None, 0.5, 1.0)
    c = axis.clearances
    assert axis.branches
    assert all(c[b[0]] >= c[b[-1]] for b in axis.branches)
    # Some walks ended on their larger clearance, so they were stored reversed: the junction at their
    # start is then not the lower-index one of the two ends.
    assert any(b[0] > b[-1] for b in axis.branches)


@pytest.mark.parametrize("outer", [rect(0, 0, 60, 10), [(0, 0), (40, 0), (50, 20), (20, 35), (-5, 15)]])
def test_branches_of_a_cycle_free_axis_are_its_maximal_chains(outer):
    # A convex pocket without holes: the links form a tree, every tree edge lies in exactly one branch,
    # and branches run between junctions through nodes of tree degree 2 only.
    axis = MedialAxis.compute(outer, None, 0.0, 1.0)
    degree = {}
    for p, c in axis.edges:
        degree[p] = degree.get(p, 0) + 1
        degree[c] = degree.get(c, 0) + 1
    links = [frozenset(pair) for b in axis.branches for pair in zip(b, b[1:])]
    assert sorted(links, key=sorted) == sorted((frozenset(e) for e in axis.edges), key=sorted)
    for b in axis.branches:
        assert all(degree[v] == 2 and v != axis.root for v in b[1:-1])
        assert all(degree[v] != 2 or v == axis.root for v in (b[0], b[-1]))


def random_pocket(rng):
    """A star-shaped outer around the origin with a few small square islands well inside it."""
    k = rng.randint(5, 12)
    angles = sorted(rng.uniform(0, 2 * math.pi) for _ in range(k))
    outer = [(r * math.cos(a), r * math.sin(a)) for a in angles for r in [rng.uniform(40, 60)]]
    holes = []
    for _ in range(rng.randint(0, 3)):
        cx, cy, h = rng.uniform(-15, 15), rng.uniform(-15, 15), rng.uniform(1, 3)
        sq = rect(cx - h, cy - h, cx + h, cy + h)
        if all(abs(cx - hx) > 8 or abs(cy - hy) > 8 for hx, hy in (q[0] for q in holes)):
            holes.append(sq)
    return outer, holes


@pytest.mark.parametrize("seed", range(6))
def test_invariants_on_random_pockets(seed):
    rng = random.Random(seed)
    outer, holes = random_pocket(rng)
    axis = MedialAxis.compute(outer, holes, 0.5, rng.choice([1.0, 2.0, 3.0]))
    check_invariants(axis, outer, holes)
    # Any path runs along tree edges between the nodes nearest to its ends.
    parent = {c: p for p, c in axis.edges}
    index = {p: i for i, p in reversed(list(enumerate(axis.nodes)))}
    a, b = (rng.uniform(-20, 20), rng.uniform(-20, 20)), (rng.uniform(-20, 20), rng.uniform(-20, 20))
    path = axis.path_between(a, b)
    assert path is not None
    ids = [index[p] for p in path]
    assert path[0] == min(axis.nodes, key=lambda p: (p[0] - a[0]) ** 2 + (p[1] - a[1]) ** 2)
    assert path[-1] == min(axis.nodes, key=lambda p: (p[0] - b[0]) ** 2 + (p[1] - b[1]) ** 2)
    for u, v in zip(ids, ids[1:]):
        assert parent.get(u) == v or parent.get(v) == u


def test_tiny_spacing_raises_memory_error():
    with pytest.raises(MemoryError, match=r"^medial axis would need \d{10,} boundary samples, more than memory holds$"):
        MedialAxis.compute(POCKET, None, 1.0, 1e-9)


# ---------------------------------------------------------------------------------------------- queries

def test_path_between_runs_from_the_first_points_node_to_the_seconds():
    axis = MedialAxis.compute(POCKET, [ISLAND], 0.5, 1.0)
    there = axis.path_between((5, 5), (95, 45))
    back = axis.path_between((95, 45), (5, 5))
    assert there == back[::-1]
    assert len(there) > 10
    near = axis.path_between((5, 5), (5.0001, 5))
    assert len(near) == 1


# ---------------------------------------------------------------------------------------------- trimming

def test_trim_with_a_cover_of_every_node_keeps_the_axis_without_branches():
    axis = MedialAxis.compute(POCKET, [ISLAND], 0.5, 1.0)
    trimmed = axis.trim_to_polygons([rect(-1, -1, 101, 51)])
    assert axis.branches and trimmed.branches == []
    assert (trimmed.nodes, trimmed.clearances, trimmed.edges, trimmed.root) == \
        (axis.nodes, axis.clearances, axis.edges, axis.root)


@pytest.mark.parametrize("polygons", [[], [rect(200, 200, 300, 300)], [[(0, 0), (1, 1)]]])
def test_trim_holding_no_node_gives_the_empty_axis(polygons):
    trimmed = MedialAxis.compute(POCKET, None, 0.5, 1.0).trim_to_polygons(polygons)
    assert snapshot(trimmed) == ([], [], [], 0, [])
    assert trimmed.path_between((0, 0), (1, 1)) is None


def test_trim_keeps_old_edges_in_order_and_orientation():
    axis = MedialAxis.compute(POCKET, [ISLAND], 0.5, 1.0)
    keep = [rect(0, 0, 30, 50), rect(70, 0, 100, 50)]  # two separate parts
    trimmed = axis.trim_to_polygons(keep)
    kept = [i for i, p in enumerate(axis.nodes) if any(inside(p, k) for k in keep)]
    new = {old: new for new, old in enumerate(kept)}
    assert trimmed.nodes == [axis.nodes[i] for i in kept]
    assert trimmed.edges == [(new[a], new[b]) for a, b in axis.edges if a in new and b in new]
    c = trimmed.clearances
    assert trimmed.root == max(range(len(c)), key=lambda i: (c[i], i))
    # The two parts are not joined by any kept edge: the tree holds the root's part only, and a path
    # across the parts or within the other part is absent.
    rx = trimmed.nodes[trimmed.root][0]
    own, other = ((5, 25), (25, 25)), ((75, 25), (95, 25))
    if rx > 50:
        own, other = other, own
    assert len(trimmed.path_between(*own)) > 2
    assert trimmed.path_between(*other) is None
    assert trimmed.path_between(own[0], other[0]) is None


# ---------------------------------------------------------------------------------------------- binding

def test_texts_and_members():
    assert medial_axis.__doc__.startswith("Medial Axis Transform (MAT) computation.\n\nThe MAT is the skeleton")
    assert MedialAxis.__doc__ == (
        "Medial Axis Transform of a planar domain.\n\nThe MAT is the set of points equidistant to two or more "
        "boundary\nfeatures, forming the skeleton of the free space.\n\n**Usage**:\n\n.. code-block:: python\n\n"
        "   axis = MedialAxis.compute(outer, holes)\n   path = axis.path_between((x1, y1), (x2, y2))\n"
        "   trimmed = axis.trim_to_polygons(polygons)\n   nodes = axis.nodes\n   clearances = axis.clearances\n"
        "   edges = axis.edges\n   root = axis.root\n   branches = axis.branches")
    assert MedialAxis.compute.__text_signature__ == "(outer, holes=None, min_clearance=1.0, sampling_spacing=1.0)"
    assert MedialAxis.path_between.__text_signature__ == "($self, from_pt, to_pt)"
    assert MedialAxis.trim_to_polygons.__doc__ == (
        "Return a new ``MedialAxis`` containing only nodes whose\npositions fall inside at least one of the given "
        "polygons.\n\n:param polygons: List of polygons to trim against.\n:returns: Trimmed ``MedialAxis``.")
    assert MedialAxis.path_between.__doc__.startswith("Find a path between two points along the medial axis")
    assert MedialAxis.compute.__doc__.endswith(":returns: ``MedialAxis`` object.")
    axis = MedialAxis.compute(POCKET)
    for name in ("nodes", "clearances", "edges", "root", "branches"):
        with pytest.raises(AttributeError):
            setattr(axis, name, 1)
    with raises_exact(TypeError, "cannot create 'kelvane.geo.algo.medial_axis.MedialAxis' instances"):
        MedialAxis()


@pytest.mark.parametrize("call, argument", [
    (lambda: MedialAxis.compute("abc"), "outer"),
    (lambda: MedialAxis.compute([0, 1, 0]), "outer"),
    (lambda: MedialAxis.compute(POCKET, [[40, 60, 60]]), "holes"),
    (lambda: MedialAxis.compute(POCKET, None, "x"), "min_clearance"),
    (lambda: MedialAxis.compute(POCKET, None, 1.0, None), "sampling_spacing"),
    (lambda: MedialAxis.compute(POCKET).path_between(0, (1, 1)), "from_pt"),
    (lambda: MedialAxis.compute(POCKET).path_between((0, 0), "ab"), "to_pt"),
    (lambda: MedialAxis.compute(POCKET).trim_to_polygons("abc"), "polygons"),
])
def test_bad_arguments_raise_type_error_naming_them(call, argument):
    with pytest.raises(TypeError, match=f"^argument '{argument}': "):
        call()


DEGENERATE = r'''
import math, sys
from kelvane.geo.algo.medial_axis import MedialAxis
big = 1e300
cases = [
    ([(0, 0), (math.nan, 0), (10, 10), (0, 10)], None, 1.0),
    ([(0, 0), (math.inf, 0), (10, 10)], None, 1.0),
    ([(-big, -big), (big, -big), (big, big), (-big, big)], None, 1.0),
    ([(-big, -big), (big, -big), (big, big), (-big, big)], None, 1e299),
    ([(0, 0), (1e-300, 0), (0, 1e-300)], None, 1e-301),
    ([(0, 0), (100, 0), (100, 100), (0, 100)], [[(10, 10), (90, 90), (90, 10), (10, 90)],
                                               [(20, 20), (80, 20), (20, 80), (80, 80)]], 1.0),
    ([(0, 0), (100, 0), (100, 100), (0, 100)], [[(10, 10), (math.nan, 20), (20, 20)]], 1.0),
    ([(0, 0), (100, 0), (100, 100), (0, 100)], [[(0, 0), (100, 0), (100, 100), (0, 100)]], 1.0),
    ([(0, 0), (10, 0), (10, 10), (0, 10), (0, 0), (10, 0)], None, 1.0),
]
for outer, holes, spacing in cases:
    try:
        a = MedialAxis.compute(outer, holes, 0.0, spacing)
        a.path_between((0, 0), (5, 5)); a.trim_to_polygons([outer])
    except (RuntimeError, MemoryError):
        pass
print("survived")
'''


def test_degenerate_pockets_never_crash_or_hang():
    r = subprocess.run([sys.executable, "-c", DEGENERATE], capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stderr[-2000:]
    assert r.stdout.strip() == "survived"
