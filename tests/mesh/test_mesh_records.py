"""The mesh records (TriangleMesh, PrismMesh, SolidMesh) and the kelvane.mesh module tree."""
import sys

import numpy as np
import pytest

import kelvane
from conftest import raises_exact
from kelvane.mesh.build import build_prism_mesh
from kelvane.mesh.solid import SolidMesh
from kelvane.mesh.types import PrismMesh, TriangleMesh

SQUARE = [(0, 0), (10, 0), (10, 10), (0, 10)]


def test_module_tree():
    mesh = kelvane.mesh
    assert mesh.__doc__ == "Mesh construction, PDE solving, and spiral tracing."
    subs = [n for n, v in vars(mesh).items() if type(v) is type(kelvane)]
    assert subs == ["build", "gradient", "laplace", "pde", "remesh", "solid", "types"]
    assert sys.modules["kelvane.mesh"] is mesh
    for name in subs:
        assert sys.modules["kelvane.mesh." + name] is getattr(mesh, name)
    assert mesh.build.__doc__ == "Constrained Delaunay triangulation."
    assert mesh.solid.__doc__ == "Plain-data closed-manifold triangle meshes for solid interchange."
    assert mesh.types.__doc__ == "Mesh data types (TriangleMesh, PrismMesh)."
    assert mesh.types.__all__ == ["TriangleMesh", "PrismMesh"]
    assert mesh.solid.__all__ == ["SolidMesh"]
    assert mesh.build.__all__ == ["build_triangle_mesh", "build_uniform_mesh", "build_prism_mesh"]
    assert mesh.remesh.__doc__ == "Uniform mesh refinement."
    assert mesh.remesh.__all__ == ["remesh"]
    assert mesh.gradient.__doc__ == "Gradient field computation on triangle meshes."
    assert mesh.gradient.__all__ == ["compute_gradient_field"]
    assert mesh.gradient.compute_gradient_field.__text_signature__ == "(mesh, u_field)"
    assert mesh.laplace.__doc__ == "FEM Laplace equation solver on triangle meshes."
    assert mesh.laplace.__all__ == ["solve_laplace", "solve_laplace_with_history"]
    assert mesh.laplace.solve_laplace.__text_signature__ == "(mesh, max_iter=1000, tolerance=1e-8)"
    assert mesh.pde.__doc__ == "PDE-based spiral toolpath tracing on triangle meshes."
    assert mesh.pde.__all__ == ["trace_spiral"]
    assert mesh.pde.trace_spiral.__text_signature__ == "(mesh, u_field, step_over, start_point=None)"


def test_empty_triangle_mesh():
    m = TriangleMesh()
    assert repr(m) == "TriangleMesh(vertices=0, triangles=0)"
    assert (m.vertices, m.triangles, m.adjacency, m.boundary_tags) == ([], [], [], [])
    assert TriangleMesh.__text_signature__ == "()"
    with pytest.raises(TypeError):
        TriangleMesh(1)
    for prop in ("vertices", "triangles", "adjacency", "boundary_tags"):
        got = getattr(m, prop)
        got.append(1)
        assert getattr(m, prop) == []
        with pytest.raises(AttributeError):
            setattr(m, prop, [])


def test_prism_mesh_class():
    assert PrismMesh.__doc__ == (
        "GPU-ready prism mesh returned by ``build_prism_mesh``.\n\nBuffers are per-face-vertex (not shared).  "
        "All getters return\nfresh numpy arrays: float32 positions (N, 3), float32 normals\n(N, 3), float32 UVs "
        "(N, 2) and flat uint32 triangle indices (3T,).")
    with pytest.raises(TypeError):
        PrismMesh()
    assert PrismMesh.positions.__doc__ == "Flat XYZ vertex positions as a float32 array of shape (N, 3)."
    assert PrismMesh.normals.__doc__ == "Flat XYZ vertex normals as a float32 array of shape (N, 3)."
    assert PrismMesh.uvs.__doc__ == "Flat XY UV coordinates as a float32 array of shape (N, 2)."
    assert PrismMesh.indices.__doc__ == "Flat triangle vertex indices as a uint32 array of shape (3T,)."


@pytest.mark.parametrize("prop,dtype,shape", [
    ("positions", np.float32, (24, 3)), ("normals", np.float32, (24, 3)),
    ("uvs", np.float32, (24, 2)), ("indices", np.uint32, (36,)),
])
def test_prism_buffers_are_fresh_arrays(prop, dtype, shape):
    m = build_prism_mesh(SQUARE)
    assert repr(m) == "PrismMesh(vertices=24, triangles=12)"
    a = getattr(m, prop)
    assert a.dtype == dtype and a.shape == shape and a.flags.writeable and a.flags.c_contiguous
    before = a.copy()
    a[...] = 7
    b = getattr(m, prop)
    assert b is not a and np.array_equal(b, before)


def test_solid_mesh_class():
    assert SolidMesh.__text_signature__ == "(positions, triangles)"
    assert SolidMesh.__doc__ == ("A closed-manifold triangle mesh in millimetres.\n\nThe interchange format for "
                                 "solid geometry: f64 positions plus\ntriangle indices and nothing else.")


@pytest.mark.parametrize("positions,triangles,length,text", [
    ([], [], 0, "SolidMesh(vertices=0, triangles=0)"),
    ([(0, 0, 0)], [(0, 1, 2)], 1, "SolidMesh(vertices=1, triangles=1)"),  # indices are not checked
    ([(0.5, 1, 2), (3, 4, 5.25), (6, 7, 8)], [(0, 1, 2), (2, 1, 0)], 2, "SolidMesh(vertices=3, triangles=2)"),
    (((1, 2, 3),), ((2**32 - 1, 0, True),), 1, "SolidMesh(vertices=1, triangles=1)"),
])
def test_solid_mesh_holds_what_it_was_given(positions, triangles, length, text):
    s = SolidMesh(positions, triangles)
    assert len(s) == length and repr(s) == text
    assert s.positions == [tuple(float(v) for v in p) for p in positions]
    assert s.triangles == [tuple(int(v) for v in t) for t in triangles]
    assert all(type(v) is float for p in s.positions for v in p)
    s.positions.append(None)
    s.triangles.clear()
    assert len(s.positions) == len(positions) and len(s.triangles) == length
    assert repr(SolidMesh(triangles=triangles, positions=positions)) == text


@pytest.mark.parametrize("positions,triangles,exc,message", [
    ("abc", [], TypeError, "argument 'positions': expected a sequence, not str"),
    (5, [], TypeError, "argument 'positions': 'int' object is not an instance of 'Sequence'"),
    ([(0, 0)], [], TypeError, "argument 'positions': expected a tuple of 3 numbers, got a tuple of length 2"),
    ([[0, 0, 0]], [], TypeError, "argument 'positions': expected a tuple of 3 numbers, got 'list'"),
    ([(0, "a", 0)], [], TypeError, "argument 'positions': must be real number, not str"),
    ([], "abc", TypeError, "argument 'triangles': expected a sequence, not str"),
    ([], None, TypeError, "argument 'triangles': 'NoneType' object is not an instance of 'Sequence'"),
    ([], [(0, 1)], TypeError, "argument 'triangles': expected a tuple of 3 integers, got a tuple of length 2"),
    ([], [(0, 1.0, 2)], TypeError,
     "argument 'triangles': 'float' object cannot be interpreted as an integer"),
    ([], [(0, -1, 2)], OverflowError, "argument 'triangles': can't convert negative int to unsigned"),
    ([], [(0, 1, 2**32)], OverflowError, "argument 'triangles': out of range integral type conversion attempted"),
])
def test_solid_mesh_refuses(positions, triangles, exc, message):
    with raises_exact(exc, message):
        SolidMesh(positions, triangles)


def test_solid_mesh_needs_both_arguments():
    with pytest.raises(TypeError):
        SolidMesh([])
    with pytest.raises(TypeError):
        SolidMesh()
