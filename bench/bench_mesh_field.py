"""The Laplace field, its gradient and the field spiral against SciPy and matplotlib.

Prints, from one run, on a square pocket with four round islands meshed by build_triangle_mesh and refined by
remesh to about 40,000 unknowns:
  1. solve_laplace (assembly included) against scipy.sparse.linalg.cg(A, b, x0=0, rtol=0, atol=1e-8,
     M=None) on the same system assembled with NumPy here (assembly not timed), with both iteration
     counts (goal: faster), SciPy's BLAS on one thread (OPENBLAS_NUM_THREADS=1, set here before NumPy
     loads: its threads spin on a loaded machine);
  2. compute_gradient_field against matplotlib LinearTriInterpolator(...).gradient at the triangle
     centroids (goal: faster);
  3. trace_spiral against matplotlib tricontour of the same field at as many levels as the spiral has
     turns (goal: no slower, at most 1.0x).
"""
import math
import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402
import scipy.sparse
import scipy.sparse.linalg
import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import matplotlib.tri as mtri  # noqa: E402

from kelvane.mesh.build import build_triangle_mesh  # noqa: E402
from kelvane.mesh.gradient import compute_gradient_field  # noqa: E402
from kelvane.mesh.laplace import solve_laplace, solve_laplace_with_history  # noqa: E402
from kelvane.mesh.pde import trace_spiral  # noqa: E402
from kelvane.mesh.remesh import remesh  # noqa: E402
from harness import best, row  # noqa: E402

STEP_OVER = 2.0


def pocket():
    outer = [(0.0, 0.0), (100.0, 0.0), (100.0, 100.0), (0.0, 100.0)]
    s = np.linspace(0, 2 * math.pi, 32, endpoint=False)
    holes = [list(zip((cx + 6 * np.cos(s)).tolist(), (cy + 6 * np.sin(s)).tolist()))
             for cx, cy in [(30, 30), (70, 30), (30, 70), (70, 70)]]
    return outer, holes


def numpy_system(m):
    """The same element matrices and boundary elimination, vectorised."""
    v = np.asarray(m.vertices)
    t = np.asarray(m.triangles, dtype=np.int64)
    tags = np.asarray(m.boundary_tags)
    n = len(v)
    p0, p1, p2 = v[t[:, 0]], v[t[:, 1]], v[t[:, 2]]
    b = np.stack([p1[:, 1] - p2[:, 1], p2[:, 1] - p0[:, 1], p0[:, 1] - p1[:, 1]], 1)
    c = np.stack([p2[:, 0] - p1[:, 0], p0[:, 0] - p2[:, 0], p1[:, 0] - p0[:, 0]], 1)
    d = np.abs(c[:, 1] * b[:, 0] - c[:, 0] * b[:, 1])
    keep = d >= 1e-30
    t, b, c, d = t[keep], b[keep], c[keep], d[keep]
    k = (b[:, :, None] * b[:, None, :] + c[:, :, None] * c[:, None, :]) * (1.0 / d)[:, None, None] * 0.5
    rows = np.repeat(t, 3, axis=1).ravel()
    cols = np.tile(t, (1, 3)).ravel()
    vals = k.reshape(-1)
    fixed = tags != "free"
    value = (tags == "outer").astype(float)
    ff = ~fixed[rows] & ~fixed[cols]
    rhs = np.zeros(n)
    sel = fixed[rows] & ~fixed[cols] & (cols >= rows)
    np.subtract.at(rhs, cols[sel], vals[sel] * value[rows[sel]])
    sel = ~fixed[rows] & fixed[cols] & (cols >= rows)
    np.subtract.at(rhs, rows[sel], vals[sel] * value[cols[sel]])
    fx = np.flatnonzero(fixed)
    a = scipy.sparse.csr_matrix((np.concatenate([vals[ff], np.ones(fx.size)]),
                                 (np.concatenate([rows[ff], fx]), np.concatenate([cols[ff], fx]))), shape=(n, n))
    rhs[fx] = value[fx]
    return a, rhs


def main():
    outer, holes = pocket()
    m = build_triangle_mesh(outer, holes, 0.0, 1.0)
    # The builder's grid stops at 40 cells across a square pocket; two refinement passes bring the mesh
    # to about 40,000 vertices.
    m = remesh(remesh(m, outer, 0.6), outer, 0.45)
    print(f"pocket mesh: {len(m.vertices)} vertices, {len(m.triangles)} triangles")

    a, b = numpy_system(m)
    iters = [0]

    def scipy_cg():
        iters[0] = 0

        def count(_):
            iters[0] += 1
        return scipy.sparse.linalg.cg(a, b, x0=np.zeros(len(b)), rtol=0, atol=1e-8, M=None, maxiter=100000,
                                      callback=count)[0]

    t_ours = best(lambda: solve_laplace(m, 100000, 1e-8))
    t_peer = best(scipy_cg, 1)
    _, hist = solve_laplace_with_history(m, 100000, 1e-8)
    row("solve_laplace (with assembly)", t_ours, t_peer, "scipy cg (assembled)", "faster")
    print(f"  iterations: kelvane {len(hist) - 1}, scipy {iters[0]}")
    u = solve_laplace(m, 100000, 1e-8)

    tri = mtri.Triangulation(np.asarray(m.vertices)[:, 0], np.asarray(m.vertices)[:, 1], np.asarray(m.triangles))
    cent = np.asarray(m.vertices)[np.asarray(m.triangles)].mean(axis=1)
    ua = np.asarray(u)

    def mpl_gradient():
        return mtri.LinearTriInterpolator(tri, ua).gradient(cent[:, 0], cent[:, 1])

    row("compute_gradient_field", best(lambda: compute_gradient_field(m, u)), best(mpl_gradient),
        "matplotlib LinearTriInterp.", "faster")

    path = trace_spiral(m, u, STEP_OVER)
    p = np.asarray(path)
    ang = np.unwrap(np.arctan2(p[:, 1] - 50.0, p[:, 0] - 50.0))
    turns = max(1, int(round(abs(ang[-1] - ang[0]) / (2 * math.pi))))
    fig, ax = plt.subplots()
    levels = np.linspace(0.0, 1.0, turns + 2)[1:-1]
    row(f"trace_spiral ({len(path)} points, ~{turns} turns)", best(lambda: trace_spiral(m, u, STEP_OVER)),
        best(lambda: ax.tricontour(tri, ua, levels=levels)), "matplotlib tricontour", "at most 1.0x")
    plt.close(fig)


if __name__ == "__main__":
    main()
