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
