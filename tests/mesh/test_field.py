"""Fields on triangle meshes: the gradient field, the Laplace solve and the field spiral."""
import math

import pytest

from conftest import raises_exact
from kelvane.mesh.build import build_triangle_mesh
from kelvane.mesh.gradient import compute_gradient_field
from kelvane.mesh.types import TriangleMesh

SQUARE = [(0, 0), (10, 0), (10, 10), (0, 10)]
SQUARE_CW = SQUARE[::-1]
HOLE = [(4, 4), (6, 4), (6, 6), (4, 6)]


@pytest.fixture(scope="module")
def square():
    return build_triangle_mesh(SQUARE)


@pytest.fixture(scope="module")
def annulus():
    return build_triangle_mesh(SQUARE, [HOLE])


# --- gradient ---

@pytest.mark.parametrize("outer", [SQUARE, SQUARE_CW])
@pytest.mark.parametrize("coef", [(1.0, 0.0), (0.0, 1.0), (2.0, -3.0)])
def test_gradient_of_linear_field_is_its_coefficients(outer, coef):
    m = build_triangle_mesh(outer, [HOLE])
    u = [coef[0] * x + coef[1] * y + 5.0 for x, y in m.vertices]
    g = compute_gradient_field(m, u)
    assert len(g) == len(m.triangles) > 0
    for gx, gy in g:
        assert gx == pytest.approx(coef[0], abs=1e-9) and gy == pytest.approx(coef[1], abs=1e-9)


def test_gradient_corner_order_does_not_matter(square):
    # The gradient of u = x on each triangle from the written-out formula, corners reversed.
    v = square.vertices
    u = [x * x + y for x, y in v]
    got = compute_gradient_field(square, u)
    for (i0, i1, i2), (gx, gy) in zip(square.triangles, got):
        (ax, ay), (bx, by), (cx, cy) = v[i0], v[i2], v[i1]
        u0, u1, u2 = u[i0], u[i2], u[i1]
        det = (ax - cx) * (by - cy) - (cy - ay) * (cx - bx)
        ex = (u0 * (by - cy) + u1 * (cy - ay) + u2 * (ay - by)) / det
        ey = (u0 * (cx - bx) + u1 * (ax - cx) + u2 * (bx - ax)) / det
        assert gx == pytest.approx(ex, rel=1e-12, abs=1e-12) and gy == pytest.approx(ey, rel=1e-12, abs=1e-12)


def test_gradient_empty_mesh():
    assert compute_gradient_field(TriangleMesh(), []) == []
    with raises_exact(ValueError, "u_field length 1 does not match vertex count 0"):
        compute_gradient_field(TriangleMesh(), [0.0])


def test_gradient_length_mismatch(square):
    n = len(square.vertices)
    with raises_exact(ValueError, f"u_field length {n - 1} does not match vertex count {n}"):
        compute_gradient_field(square, [0.0] * (n - 1))


@pytest.mark.parametrize("args,exc,needle", [
    ((None, []), TypeError, "mesh"),
    (("SQ", []), TypeError, "mesh"),
])
def test_gradient_argument_errors(args, exc, needle):
    with pytest.raises(exc, match=needle):
        compute_gradient_field(*args)


@pytest.mark.parametrize("u", ["abc", [0.0, "x"], 5])
def test_gradient_u_field_type_errors(square, u):
    with pytest.raises(TypeError, match="u_field"):
        compute_gradient_field(square, u if not isinstance(u, list) else u + [0.0] * (len(square.vertices) - 2))


# --- Laplace ---

from kelvane.mesh.laplace import solve_laplace, solve_laplace_with_history  # noqa: E402


def dense_system(m):
    """The element assembly and elimination written out densely."""
    np = pytest.importorskip("numpy")
    v, tags = m.vertices, m.boundary_tags
    n = len(v)
    fixed = [t != "free" for t in tags]
    val = [1.0 if t == "outer" else 0.0 for t in tags]
    a, rhs, placed = np.zeros((n, n)), np.zeros(n), [False] * n
    for tri in m.triangles:
        (x0, y0), (x1, y1), (x2, y2) = (v[i] for i in tri)
        b = [y1 - y2, y2 - y0, y0 - y1]
        c = [x2 - x1, x0 - x2, x1 - x0]
        d = abs(c[1] * b[0] - c[0] * b[1])
        if d < 1e-30:
            continue
        for i in range(3):
            for j in range(3):
                r, col, k = tri[i], tri[j], (b[i] * b[j] + c[i] * c[j]) * (1.0 / d) * 0.5
                if not fixed[r] and not fixed[col]:
                    a[r, col] += k
                elif fixed[r]:
                    if col == r and not placed[r]:
                        a[r, r] += 1.0
                        placed[r] = True
                    if col >= r and not fixed[col]:
                        rhs[col] -= k * val[r]
                elif col >= r:
                    rhs[r] -= k * val[col]
    for i in range(n):
        if fixed[i]:
            if not placed[i]:
                a[i, i] += 1.0
            rhs[i] = val[i]
    return a, rhs


def plain_cg(a, b, max_iter, tol):
    """Conjugate gradients with every sum taken left to right (rows in ascending column order), so the
    iterates match the native solver bit for bit."""
    n = len(b)
    rows = [[(j, float(a[i, j])) for j in range(n) if a[i, j] != 0.0] for i in range(n)]

    def mul(x):
        return [sum(k * x[j] for j, k in row) for row in rows]

    def dot(p, q):
        return sum(pi * qi for pi, qi in zip(p, q))

    x = [0.0] * n
    r = [bi - ai for bi, ai in zip(b, mul(x))]
    p, rs = list(r), dot(r, r)
    hist = [math.sqrt(rs)]
    for _ in range(max_iter):
        ap = mul(p)
        pap = dot(p, ap)
        if abs(pap) < 1e-30:
            break
        alpha = rs / pap
        x = [xi + alpha * pi for xi, pi in zip(x, p)]
        r = [ri - alpha * api for ri, api in zip(r, ap)]
        rs_new = dot(r, r)
        hist.append(math.sqrt(rs_new))
        if math.sqrt(rs_new) < tol:
            break
        p, rs = [ri + (rs_new / rs) * pi for ri, pi in zip(r, p)], rs_new
    return x, hist


@pytest.mark.parametrize("holes", [[], [HOLE]])
@pytest.mark.parametrize("max_iter", [0, 1, 3, 1000])
def test_laplace_matches_dense_cg(holes, max_iter):
    m = build_triangle_mesh(SQUARE, holes)
    a, b = dense_system(m)
    x, hist = plain_cg(a, [float(v) for v in b], max_iter, 1e-8)
    u, res = solve_laplace_with_history(m, max_iter, 1e-8)
    assert len(u) == len(m.vertices)
    assert (u, res) == (x, hist)
    assert solve_laplace(m, max_iter, 1e-8) == u


def test_laplace_boundary_values(annulus):
    u, res = solve_laplace_with_history(annulus)
    assert res[-1] < 1e-8 and len(res) > 2
    for tag, value in zip(annulus.boundary_tags, u):
        if tag == "inner":
            assert value == 0.0
        elif tag == "outer":
            assert abs(value - 1.0) < 1e-8
        else:
            assert 0.0 < value < 1.0


def test_laplace_max_iter_zero(annulus):
    a, b = dense_system(annulus)
    u, res = solve_laplace_with_history(annulus, 0)
    assert u == [0.0] * len(annulus.vertices)
    assert res == [pytest.approx(math.sqrt(float(b @ b)))]


def test_laplace_empty_mesh():
    assert solve_laplace(TriangleMesh()) == []
    assert solve_laplace_with_history(TriangleMesh()) == ([], [0.0])


@pytest.mark.parametrize("fn", [solve_laplace, solve_laplace_with_history])
def test_laplace_argument_errors(square, fn):
    with pytest.raises(TypeError, match="mesh"):
        fn([])
    with pytest.raises(OverflowError):
        fn(square, -1)
    with pytest.raises(TypeError, match="tolerance"):
        fn(square, 10, "x")
    with pytest.raises(TypeError, match="max_iter"):
        fn(square, 1.5)


# --- field spiral ---

from kelvane.mesh.pde import trace_spiral  # noqa: E402


def interpolated(m, u, p):
    """The field at p in the first triangle holding it (plain barycentric weights)."""
    v = m.vertices
    for tri in m.triangles:
        (ax, ay), (bx, by), (cx, cy) = (v[i] for i in tri)
        det = (bx - ax) * (cy - ay) - (cx - ax) * (by - ay)
        wb = ((p[0] - ax) * (cy - ay) - (cx - ax) * (p[1] - ay)) / det
        wc = ((bx - ax) * (p[1] - ay) - (p[0] - ax) * (by - ay)) / det
        if min(wb, wc, 1 - wb - wc) >= -1e-9:
            return u[tri[0]] * (1 - wb - wc) + u[tri[1]] * wb + u[tri[2]] * wc
    raise AssertionError("outside")


@pytest.fixture(scope="module")
def annulus_field(annulus):
    return solve_laplace(annulus)


def test_spiral_on_annulus(annulus, annulus_field):
    m, u = annulus, annulus_field
    path = trace_spiral(m, u, 0.5)
    # Starts at the midpoint of the first island edge on the mesh boundary.
    tri, j = next((t, j) for t, tri in enumerate(m.triangles) for j in range(3)
                  if m.adjacency[3 * t + j] == -1 and m.boundary_tags[tri[j]] == "inner"
                  and m.boundary_tags[tri[(j + 1) % 3]] == "inner")
    a, b = m.vertices[m.triangles[tri][j]], m.vertices[m.triangles[tri][(j + 1) % 3]]
    assert path[0] == ((a[0] + b[0]) * 0.5, (a[1] + b[1]) * 0.5, 0.0)
    assert all(p[2] == 0.0 for p in path)
    # Consecutive points at most 0.2 apart: every crossing point is on the path.
    assert max(math.dist(p[:2], q[:2]) for p, q in zip(path, path[1:])) <= 0.2 + 1e-9
    # Counter-clockwise around the island, more than one turn, outward to the outer boundary.
    turn = 0.0
    for p, q in zip(path, path[1:]):
        d = math.atan2(q[1] - 5, q[0] - 5) - math.atan2(p[1] - 5, p[0] - 5)
        turn += (d + math.pi) % (2 * math.pi) - math.pi
    assert turn > 2 * math.pi
    assert interpolated(m, u, path[-1]) > 0.99
    assert interpolated(m, u, path[len(path) // 2]) < 0.9


def test_spiral_without_islands_starts_at_centroid(square):
    u = solve_laplace(square)  # no inner vertex: the least u is at a free vertex
    path = trace_spiral(square, u, 1.0)
    used = sorted({i for tri in square.triangles for i in tri})
    v = min(used, key=lambda i: (u[i], i))
    tri = next(t for t in square.triangles if v in t)
    pts = [square.vertices[i] for i in tri]
    assert path[0] == (sum(p[0] for p in pts) / 3, sum(p[1] for p in pts) / 3, 0.0)
    assert len(path) > 1


def test_spiral_constant_field_is_start_alone(square):
    assert trace_spiral(square, [0.5] * len(square.vertices), 1.0, (3.0, 4.0)) == [(3.0, 4.0, 0.0)]


def test_spiral_start_point_outside_and_empty_mesh(square):
    n = len(square.vertices)
    with raises_exact(RuntimeError, "start point is outside the mesh domain"):
        trace_spiral(square, [0.0] * n, 1.0, (11.0, 5.0))
    with raises_exact(RuntimeError, "mesh has no triangles"):
        trace_spiral(TriangleMesh(), [], 1.0)
    with raises_exact(RuntimeError, "start point is outside the mesh domain"):
        trace_spiral(TriangleMesh(), [], 1.0, (0.0, 0.0))


@pytest.mark.parametrize("du,step_over,message", [
    (-1, -1.0, "u_field length {0} does not match vertex count {1}"),
    (1, 1.0, "u_field length {0} does not match vertex count {1}"),
    (0, 0.0, "step_over must be positive"),
    (0, -2.0, "step_over must be positive"),
])
def test_spiral_error_order(square, du, step_over, message):
    n = len(square.vertices)
    with raises_exact(RuntimeError, message.format(n + du, n)):
        trace_spiral(square, [0.0] * (n + du), step_over, (100.0, 100.0))


@pytest.mark.parametrize("args,needle", [
    (lambda m, n: (None, [0.0] * n, 1.0), "mesh"),
    (lambda m, n: (m, "abc", 1.0), "u_field"),
    (lambda m, n: (m, [None] * n, 1.0), "u_field"),
    (lambda m, n: (m, [0.0] * n, "1"), "step_over"),
    (lambda m, n: (m, [0.0] * n, 1.0, 1.0), "start_point"),
    (lambda m, n: (m, [0.0] * n, 1.0, [1.0, "y"]), "start_point"),
    (lambda m, n: (m, [0.0] * n, 1.0, (1.0, "y")), "start_point"),
])
def test_spiral_argument_errors(square, args, needle):
    with pytest.raises(TypeError, match=needle):
        trace_spiral(*args(square, len(square.vertices)))
