"""build_triangle_mesh and build_uniform_mesh: working boundary, ring insertion, the Steiner grid, the
face filter, adjacency, validation and argument conversion."""
import math

import pytest

from conftest import raises_exact
from kelvane.mesh import build as build_module
from kelvane.mesh.build import build_triangle_mesh, build_uniform_mesh
from kelvane.mesh.types import TriangleMesh
from meshcheck import check_invariants, edge_uses, mesh_area, signed_area, used_vertices

SQUARE = [(0, 0), (100, 0), (100, 100), (0, 100)]
HOLE = [(40, 40), (60, 40), (60, 60), (40, 60)]
NAN, INF = float("nan"), float("inf")


def free_points(m):
    return [p for p, tag in zip(m.vertices, m.boundary_tags) if tag == "free"]


def test_square_defaults():
    m = build_triangle_mesh(SQUARE)
    check_invariants(m)
    assert isinstance(m, TriangleMesh) and repr(m) == "TriangleMesh(vertices=85, triangles=164)"
    assert m.vertices[:4] == [(0.0, 0.0), (100.0, 0.0), (100.0, 100.0), (0.0, 100.0)]
    assert m.boundary_tags == ["outer"] * 4 + ["free"] * 81
    # i outer (x), j inner (y).
    assert free_points(m) == [(10.0 * i, 10.0 * j) for i in range(1, 10) for j in range(1, 10)]
    assert len(m.adjacency) == 492 and m.adjacency.count(-1) == 4
    assert mesh_area(m) == pytest.approx(10000)


@pytest.mark.parametrize("min_angle, grid", [
    (20, 81), (1, 1521), (5, 1521), (0, 1521), (-30, 1521), (NAN, 1521), (10, 361),
    (1000, 4),   # spacing 500: truncation gives 0 cells, the clamp 3
    (INF, 4),
])
def test_grid_density(min_angle, grid):
    m = build_triangle_mesh(SQUARE, min_angle=min_angle)
    check_invariants(m)
    assert len(free_points(m)) == grid and len(m.vertices) == 4 + grid


def test_strip_hits_the_spacing_floor_and_the_cell_cap():
    m = build_triangle_mesh([(0, 0), (1000, 0), (1000, 2), (0, 2)])
    check_invariants(m)
    assert free_points(m) == [(5.0 * i, 0.5 * j) for i in range(1, 200) for j in range(1, 4)]
    assert mesh_area(m) == pytest.approx(2000)


@pytest.mark.parametrize("tool_radius, ring, grid_at", [
    (5, [(5, 5), (95, 5), (95, 95), (5, 95)], [5 + 9 * k for k in range(1, 10)]),
    (-5, [(-5, -5), (105, -5), (105, 105), (-5, 105)], [-5 + 11 * k for k in range(1, 10)]),
    (1e-13, SQUARE, [10 * k for k in range(1, 10)]),
    (-1e-12, SQUARE, [10 * k for k in range(1, 10)]),
    (NAN, SQUARE, [10 * k for k in range(1, 10)]),
])
def test_working_boundary(tool_radius, ring, grid_at):
    m = build_triangle_mesh(SQUARE, tool_radius=tool_radius)
    check_invariants(m)
    outer = m.vertices[:4]
    assert m.boundary_tags[:4] == ["outer"] * 4 and m.boundary_tags[4:] == ["free"] * 81
    if ring is SQUARE:
        assert outer == [tuple(map(float, p)) for p in SQUARE]  # the ring as given, in order
    else:
        assert sorted(outer) == sorted(tuple(map(float, p)) for p in ring)
    got = free_points(m)
    assert [p[0] for p in got[::9]] == pytest.approx(grid_at)
    assert [p[1] for p in got[:9]] == pytest.approx(grid_at)
    assert mesh_area(m) == pytest.approx(abs(signed_area(ring)))


def test_only_the_first_piece_of_a_split_inset_is_meshed():
    # Two 40 squares joined by a corridor 4 wide: an inset by 3 leaves two separate squares.
    dumbbell = [(0, 0), (40, 0), (40, 18), (60, 18), (60, 0), (100, 0), (100, 40), (60, 40), (60, 22),
                (40, 22), (40, 40), (0, 40)]
    m = build_triangle_mesh(dumbbell, tool_radius=3)
    check_invariants(m)
    outer = [p for p, tag in zip(m.vertices, m.boundary_tags) if tag == "outer"]
    assert len(outer) == 4
    xs = sorted({p[0] for p in outer})
    assert xs in ([3.0, 37.0], [63.0, 97.0])
    assert all(xs[0] <= p[0] <= xs[1] for p in m.vertices)
    assert mesh_area(m) == pytest.approx(34 * 34)


def test_hole_region_and_boundary_edges():
    m = build_triangle_mesh(SQUARE, [HOLE])
    check_invariants(m)
    assert m.boundary_tags[:8] == ["outer"] * 4 + ["inner"] * 4
    assert m.vertices[4:8] == [tuple(map(float, p)) for p in HOLE]
    # Grid points in the hole or on its ring are dropped: (40..60, 40..60) has 9 of the 81.
    assert len(free_points(m)) == 72
    assert all(not (40 <= x <= 60 and 40 <= y <= 60) for x, y in free_points(m))
    assert mesh_area(m) == pytest.approx(10000 - 400)
    uses = edge_uses(m)
    for k in range(4):
        assert uses[frozenset((4 + k, 4 + (k + 1) % 4))] == 1
    assert m.adjacency.count(-1) == 8


def test_hole_ring_through_a_grid_point_drops_it():
    # A triangle whose corners and edges pass through grid points: (30, 30) a corner, (50, 50) on the
    # upright edge, (40, 50) on the slanted one.
    hole = [(30, 30), (50, 30), (50, 70)]
    m = build_triangle_mesh(SQUARE, [hole])
    check_invariants(m)
    pts = set(free_points(m))
    assert not pts & {(30.0, 30.0), (50.0, 50.0), (40.0, 50.0), (45.0, 40.0), (40.0, 30.0)}
    assert (40.0, 60.0) in pts and (60.0, 50.0) in pts  # just outside
    assert mesh_area(m) == pytest.approx(10000 - 400)


def test_holes_outside_or_around_the_pocket():
    away = [(200, 200), (210, 200), (210, 210)]
    m = build_triangle_mesh(SQUARE, [away])
    check_invariants(m)
    assert m.boundary_tags[4:7] == ["inner"] * 3 and not used_vertices(m) & {4, 5, 6}
    assert mesh_area(m) == pytest.approx(10000)
    # A hole covering the whole pocket leaves no face and no grid point.
    m = build_triangle_mesh(SQUARE, [[(-10, -10), (110, -10), (110, 110), (-10, 110)]])
    assert m.triangles == [] and m.adjacency == [] and len(m.vertices) == 8


def test_repeated_positions_keep_the_later_vertex():
    # A repeated ring point, a hole corner on a boundary corner, and a ring vertex on a grid point.
    ring = [(0, 0), (100, 0), (100, 0), (100, 100), (50, 100), (50, 50), (0, 50)]
    hole = [(100, 100), (80, 95), (95, 80)]
    m = build_triangle_mesh(ring, [hole])
    check_invariants(m)
    assert m.boundary_tags[:10] == ["outer"] * 7 + ["inner"] * 3
    used = used_vertices(m)
    assert 1 not in used and 2 in used       # the first (100, 0) is shadowed by the second
    assert 3 not in used and 7 in used       # (100, 100): the hole's copy wins, tagged inner
    grid_copy = m.vertices.index((50.0, 50.0), 10)
    assert m.boundary_tags[grid_copy] == "free" and grid_copy in used and 5 not in used
    assert mesh_area(m) == pytest.approx(7500 - abs(signed_area(hole)))


def test_grid_point_on_the_boundary_away_from_vertices_is_kept():
    ring = [(0, 0), (100, 0), (100, 100), (50, 100), (50, 40), (0, 40)]   # edge x = 50 through grid points
    m = build_triangle_mesh(ring)
    check_invariants(m)
    pts = free_points(m)
    assert (50.0, 50.0) in pts and (50.0, 90.0) in pts and (40.0, 50.0) not in pts
    assert mesh_area(m) == pytest.approx(7000)


@pytest.mark.parametrize("target, grid", [(5, 361), (1, 1521), (50, 81), (0, 1521), (-3, 1521)])
def test_uniform_mesh(target, grid):
    m = build_uniform_mesh(SQUARE, target_edge_len=target)
    check_invariants(m)
    assert len(free_points(m)) == grid


def test_uniform_mesh_measures_the_ring_as_passed():
    # min_angle from the 100 square (10, fraction 0.05), spacing then 0.05 × 80 over the inset: 20 cells.
    m = build_uniform_mesh(SQUARE, tool_radius=10, target_edge_len=5)
    assert len(free_points(m)) == 19 * 19
    assert build_uniform_mesh(SQUARE, [HOLE], 0, 5).boundary_tags.count("inner") == 4


@pytest.mark.parametrize("args, message", [
    ((SQUARE[:2], [[(0, 0)]]), "outer boundary must have at least 3 vertices"),
    (([], []), "outer boundary must have at least 3 vertices"),
    ((SQUARE, [HOLE, [(0, 0), (1, 1)], [(0, 0)]]), "hole 1 must have at least 3 vertices"),
    ((SQUARE, [HOLE, []]), "hole 1 must have at least 3 vertices"),
    (([(0, 0), (NAN, 0), (1, 1)], [[(0, 0)]]), "hole 0 must have at least 3 vertices"),   # counts first
    (([(0, 0), (NAN, 0), (1, 1)], [HOLE]), "outer boundary has a non-finite coordinate"),
    (([(0, 0), (1, INF), (1, 1)], [], 60), "outer boundary has a non-finite coordinate"),
    (([(0, 0), (1, -INF), (1, 1)], [[(0, 1)]]), "hole 0 must have at least 3 vertices"),
    ((SQUARE, [HOLE, HOLE, [(1, 1), (2, NAN), (3, 1)]]), "hole 2 has a non-finite coordinate"),
    ((SQUARE, [[(1, 1), (INF, 1), (3, 1)]], 60), "hole 0 has a non-finite coordinate"),
    ((SQUARE, [], 60), "tool_radius 60 leaves no area to mesh"),
    ((SQUARE, [], 50), "tool_radius 50 leaves no area to mesh"),
    (([(0, 0), (4, 0), (4, 4), (0, 4)], [], 2.5), "tool_radius 2.5 leaves no area to mesh"),
    ((SQUARE, [], INF), "tool_radius inf leaves no area to mesh"),
    ((SQUARE[:2], [], 60), "outer boundary must have at least 3 vertices"),
    ((SQUARE, [[(0, 0)]], 60), "hole 0 must have at least 3 vertices"),
    (([(0, 0), (100, 100), (100, 0), (0, 100)], []), "boundary rings cross"),          # a bow tie
    ((SQUARE, [[(50, 50), (150, 50), (50, 60)]]), "boundary rings cross"),             # hole through the wall
    ((SQUARE, [HOLE, [(50, 30), (55, 70), (45, 70)]]), "boundary rings cross"),        # holes crossing
    ((SQUARE, [[(10, 10), (30, 10), (10, 30), (30, 30)]]), "boundary rings cross"),    # hole crossing itself
    # Crossings exactly where a later point lies: a grid point, a later hole's vertex.
    ((SQUARE, [[(40, 40), (60, 60), (60, 40), (40, 60)]]), "boundary rings cross"),
    ((SQUARE, [[(50, 50), (150, 50), (50, 60)], [(100, 50), (90, 40), (95, 30)]]), "boundary rings cross"),
])
def test_refusals(args, message):
    with raises_exact(ValueError, message):
        build_triangle_mesh(*args)


def test_uniform_mesh_refusals():
    with raises_exact(ValueError, "tool_radius 60 leaves no area to mesh"):
        build_uniform_mesh(SQUARE, tool_radius=60)
    with raises_exact(ValueError, "outer boundary must have at least 3 vertices"):
        build_uniform_mesh([])
    with raises_exact(ValueError, "hole 0 has a non-finite coordinate"):
        build_uniform_mesh(SQUARE, [[(1, 1), (NAN, 1), (3, 1)]])


def test_touching_rings_are_no_crossing():
    # A hole sharing a corner with the pocket, one touching its wall mid-edge and one on an edge of
    # another hole: constraints that meet without crossing.
    holes = [[(0, 0), (20, 5), (5, 20)], [(50, 0), (60, 10), (40, 10)], [(60, 10), (70, 20), (55, 20)]]
    m = build_triangle_mesh(SQUARE, holes)
    check_invariants(m)
    assert mesh_area(m) == pytest.approx(10000 - sum(abs(signed_area(h)) for h in holes))


@pytest.mark.parametrize("kwargs, message", [
    ({"outer": "abc"}, "argument 'outer': expected a sequence, not str"),
    ({"outer": 3}, "argument 'outer': 'int' object is not an instance of 'Sequence'"),
    ({"outer": [(0, 0), [1, 0], (1, 1)]}, "argument 'outer': expected a tuple of 2 numbers, got 'list'"),
    ({"outer": [(0, 0), (1, 0, 0), (1, 1)]},
     "argument 'outer': expected a tuple of 2 numbers, got a tuple of length 3"),
    ({"outer": [(0, 0), (1, "x"), (1, 1)]}, "argument 'outer': must be real number, not str"),
    ({"outer": SQUARE, "holes": "abc"}, "argument 'holes': expected a sequence, not str"),
    ({"outer": SQUARE, "holes": [3]}, "argument 'holes': 'int' object is not an instance of 'Sequence'"),
    ({"outer": SQUARE, "tool_radius": "1"}, "argument 'tool_radius': must be real number, not str"),
    ({"outer": SQUARE, "min_angle": None}, "argument 'min_angle': must be real number, not NoneType"),
])
def test_argument_errors(kwargs, message):
    with raises_exact(TypeError, message):
        build_triangle_mesh(**kwargs)
    uniform = {("target_edge_len" if k == "min_angle" else k): v for k, v in kwargs.items()}
    with raises_exact(TypeError, message.replace("min_angle", "target_edge_len")):
        build_uniform_mesh(**uniform)


def test_signatures_and_positional_use():
    assert build_module.__all__ == ["build_triangle_mesh", "build_uniform_mesh", "build_prism_mesh"]
    assert build_triangle_mesh.__text_signature__ == "(outer, holes=..., tool_radius=0.0, min_angle=20.0)"
    assert build_uniform_mesh.__text_signature__ == "(outer, holes=..., tool_radius=0.0, target_edge_len=1.0)"
    a = build_triangle_mesh(SQUARE, [HOLE], 5, 10)
    b = build_triangle_mesh(outer=tuple(SQUARE), holes=(tuple(HOLE),), tool_radius=5.0, min_angle=10.0)
    assert (a.vertices, sorted(map(sorted, a.triangles))) == (b.vertices, sorted(map(sorted, b.triangles)))
    with pytest.raises(TypeError):
        build_triangle_mesh()


def test_large_ring_with_holes():
    # A wavy 5:1 ellipse of 2,000 points (200 cells along x, 40 along y) and a row of round holes: the
    # area conserved and every hole edge a boundary edge.
    n = 2000
    wave = [1 + 0.03 * math.sin(17 * 2 * math.pi * k / n) for k in range(n)]
    ring = [(520 * wave[k] * math.cos(2 * math.pi * k / n), 104 * wave[k] * math.sin(2 * math.pi * k / n))
            for k in range(n)]
    holes = [[(cx + 6 * math.cos(2 * math.pi * k / 24), 6 * math.sin(2 * math.pi * k / 24)) for k in range(24)]
             for cx in range(-400, 401, 40)]
    m = build_triangle_mesh(ring, holes, 0, 0.5)
    check_invariants(m)
    assert len(free_points(m)) > 5000
    expected = abs(signed_area(ring)) - sum(abs(signed_area(h)) for h in holes)
    assert mesh_area(m) == pytest.approx(expected, rel=1e-9)
    uses = edge_uses(m)
    base = n
    for h in holes:
        for k in range(len(h)):
            assert uses[frozenset((base + k, base + (k + 1) % len(h)))] == 1
        base += len(h)
