"""remesh: split selection, the unchanged copy, the new triangulation and its face filters, islands,
refusals and argument conversion."""
import pytest

from conftest import raises_exact
from kelvane.mesh import remesh as remesh_module
from kelvane.mesh.build import build_triangle_mesh
from kelvane.mesh.remesh import remesh
from kelvane.mesh.types import TriangleMesh
from meshcheck import check_invariants, edge_uses, mesh_area, signed_area

SQUARE = [(0, 0), (100, 0), (100, 100), (0, 100)]
HOLE = [(40, 40), (60, 40), (60, 60), (40, 60)]


def expected_midpoints(m, limit):
    """The split selection written out: each undirected edge at its first appearance, at least one free
    end, squared length strictly above the squared limit."""
    v, tags, seen, out = m.vertices, m.boundary_tags, set(), []
    for tri in m.triangles:
        for j in range(3):
            a, b = tri[j], tri[(j + 1) % 3]
            key = (min(a, b), max(a, b))
            if key in seen:
                continue
            seen.add(key)
            d2 = (v[a][0] - v[b][0]) ** 2 + (v[a][1] - v[b][1]) ** 2
            if "free" in (tags[a], tags[b]) and d2 > limit * limit:
                out.append(((v[a][0] + v[b][0]) * 0.5, (v[a][1] + v[b][1]) * 0.5))
    return out


def same_mesh(a, b):
    return (a.vertices, a.triangles, a.adjacency, a.boundary_tags) == (b.vertices, b.triangles, b.adjacency,
                                                                      b.boundary_tags)


@pytest.fixture(scope="module")
def square():
    return build_triangle_mesh(SQUARE)


@pytest.fixture(scope="module")
def holed():
    return build_triangle_mesh(SQUARE, [HOLE])


def longest_free_edge(m):
    v, tags = m.vertices, m.boundary_tags
    return max(((v[a][0] - v[b][0]) ** 2 + (v[a][1] - v[b][1]) ** 2) ** 0.5
               for tri in m.triangles for a, b in zip(tri, tri[1:] + tri[:1]) if "free" in (tags[a], tags[b]))


def test_nothing_to_split_gives_an_unchanged_copy(square):
    longest = longest_free_edge(square)
    for limit in (longest, -longest, 1e9, float("inf")):
        r = remesh(square, SQUARE, limit)
        assert r is not square and same_mesh(r, square)
    # An edge exactly at the limit is kept; just below it, every such edge splits.
    r = remesh(square, SQUARE, longest * (1 - 1e-12))
    assert len(r.vertices) > len(square.vertices)


@pytest.mark.parametrize("limit", [12, -12, 9.99, 5, 0, -0.0])
def test_split_selection_and_result(square, limit):
    before = (square.vertices, square.triangles, square.adjacency, square.boundary_tags)
    r = remesh(square, SQUARE, limit)
    check_invariants(r)
    mids = expected_midpoints(square, limit)
    n = len(square.vertices)
    assert mids and r.vertices == square.vertices + mids
    assert r.boundary_tags == square.boundary_tags + ["free"] * len(mids)
    assert mesh_area(r) == pytest.approx(10000)
    # Every vertex is used: the refined set covers the square's triangulation.
    assert {i for t in r.triangles for i in t} == set(range(len(r.vertices)))
    assert len(r.triangles) == 2 * len(r.vertices) - 4 - 2   # a triangulated convex point set, 4 on the hull
    assert before == (square.vertices, square.triangles, square.adjacency, square.boundary_tags)
    # Boundary edges are never split and remain edges.
    uses = edge_uses(r)
    for k in range(4):
        assert uses[frozenset((k, (k + 1) % 4))] == 1
    assert r.adjacency.count(-1) == 4 and n == 85


def test_a_negative_limit_acts_as_its_magnitude(square):
    assert same_mesh(remesh(square, SQUARE, -7.5), remesh(square, SQUARE, 7.5))


def test_calling_again_refines_further(square):
    once = remesh(square, SQUARE, 6)
    twice = remesh(once, SQUARE, 6)
    check_invariants(twice)
    assert len(twice.vertices) > len(once.vertices) > len(square.vertices)
    assert mesh_area(twice) == pytest.approx(10000)


def test_island_keeps_its_boundary_edges(holed):
    r = remesh(holed, SQUARE, 3)
    check_invariants(r)
    assert mesh_area(r) == pytest.approx(10000 - 400)
    tags, v = r.boundary_tags, r.vertices
    uses = edge_uses(r)
    for k in range(4):
        assert uses[frozenset((4 + k, 4 + (k + 1) % 4))] == 1
    for t in r.triangles:
        cx, cy = (sum(v[i][0] for i in t) / 3, sum(v[i][1] for i in t) / 3)
        assert not (40 < cx < 60 and 40 < cy < 60)


def test_faces_between_islands_stay():
    # Two holes 2 apart: the strip between them holds no grid point, so its faces have only hole
    # corners but lie in the input mesh.
    a = [(30, 30), (44, 30), (44, 70), (30, 70)]
    b = [(46, 30), (70, 30), (70, 70), (46, 70)]
    m = build_triangle_mesh(SQUARE, [a, b])
    inner_only = [t for t in m.triangles if all(m.boundary_tags[i] == "inner" for i in t)]
    assert inner_only
    r = remesh(m, SQUARE, 4)
    check_invariants(r)
    assert mesh_area(r) == pytest.approx(10000 - 14 * 40 - 24 * 40)
    assert any(all(r.boundary_tags[i] == "inner" for i in t) for t in r.triangles)


def test_mesh_without_free_vertices_is_unchanged():
    m = build_triangle_mesh(SQUARE, [[(1, 1), (99, 1), (99, 99), (1, 99)]])
    assert "free" not in m.boundary_tags and m.triangles
    for limit in (0, -1, 1e-9):
        assert same_mesh(remesh(m, SQUARE, limit), m)


@pytest.mark.parametrize("outer", [[], [(0, 0)], [(0, 0), (100, 100)]])
def test_outer_of_fewer_than_three_points_keeps_no_triangle(square, outer):
    r = remesh(square, outer, 5)
    mids = expected_midpoints(square, 5)
    assert r.vertices == square.vertices + mids and r.triangles == [] and r.adjacency == []
    assert r.boundary_tags == square.boundary_tags + ["free"] * len(mids)


def test_faces_outside_outer_are_dropped(square):
    # A smaller outer clips the new faces: only centroids in (or on) the left half stay.
    half = [(0, 0), (50, 0), (50, 100), (0, 100)]
    r = remesh(square, half, 5)
    check_invariants(r)
    v = r.vertices
    assert r.triangles and all(sum(v[i][0] for i in t) / 3 <= 50 for t in r.triangles)
    assert mesh_area(r) == pytest.approx(5000)


def test_empty_mesh_comes_back_empty():
    r = remesh(TriangleMesh(), SQUARE)
    assert isinstance(r, TriangleMesh) and repr(r) == "TriangleMesh(vertices=0, triangles=0)"


def test_default_limit(square):
    assert same_mesh(remesh(square, SQUARE), remesh(square, SQUARE, 1.0))
    assert remesh.__text_signature__ == "(mesh, outer, max_edge_len=1.0)"
    assert remesh_module.__all__ == ["remesh"]


@pytest.mark.parametrize("args, message", [
    (([], SQUARE), "argument 'mesh': 'list' object is not an instance of 'TriangleMesh'"),
    ((None, SQUARE), "argument 'mesh': 'NoneType' object is not an instance of 'TriangleMesh'"),
    ((TriangleMesh(), "abc"), "argument 'outer': expected a sequence, not str"),
    ((TriangleMesh(), [(0, 0, 0)]), "argument 'outer': expected a tuple of 2 numbers, got a tuple of length 3"),
    ((TriangleMesh(), SQUARE, "1"), "argument 'max_edge_len': must be real number, not str"),
])
def test_argument_errors(args, message):
    with raises_exact(TypeError, message):
        remesh(*args)
