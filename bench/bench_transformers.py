"""Mesh correction, height-map specs and pass linking against NumPy, SciPy and a Python loop.

- Ops.mesh_correction of 1,000,000 moves on a 100 x 100 grid against SciPy's
  RegularGridInterpolator(method="linear") on the same points (clamped to the grid, as the correction
  clamps) followed by the NumPy add to z.
- MeshCorrectionSpec from a Fortran-ordered 2000 x 2000 float64 array (copied in row-major order,
  then validated) against numpy.ascontiguousarray of it.
- link_passes of 10,000 passes of 100 commands (retract links) against a Python loop of Ops.extend
  over the same passes: the links are the only extra work.

Each line prints the kelvane time, the peer time and their ratio (kelvane / peer; below 1 is faster).
"""
import numpy as np
from scipy.interpolate import RegularGridInterpolator

from kelvane.ops import Ops
from kelvane.ops.transform.link import link_passes
from kelvane.ops.transform.mesh_correction import MeshCorrectionSpec
from harness import row, timed

N_MOVES = 1_000_000
GRID = 100
SPACING = 2.0


def mesh_rows():
    rng = np.random.default_rng(7)
    heights = rng.random((GRID, GRID))
    pts = rng.random((N_MOVES, 2)) * (GRID * SPACING * 1.1) - 5.0  # some points off the grid
    ops = Ops()
    for x, y in pts.tolist():
        ops.line_to(x, y, 0.0)
    t_ours, _ = timed(lambda: ops.mesh_correction(0.0, 0.0, SPACING, SPACING, heights, 0.1))

    axis = np.arange(GRID) * SPACING
    interp = RegularGridInterpolator((axis, axis), heights, method="linear")
    z = np.zeros(N_MOVES)

    def peer():
        q = np.clip(pts, 0.0, axis[-1])[:, ::-1]  # (y, x): rows along y
        z[:] += interp(q) + 0.1
        return z

    t_peer, _ = timed(peer)
    row("mesh_correction 1e6 moves, 100x100 grid", t_ours, t_peer, "RegularGridInterpolator+add", "≥ 5× faster")


def spec_rows():
    heights = np.asfortranarray(np.random.default_rng(1).random((2000, 2000)))
    t_ours, _ = timed(lambda: MeshCorrectionSpec(0.0, 0.0, 1.0, 1.0, heights))
    t_peer, _ = timed(lambda: np.ascontiguousarray(heights))
    row("MeshCorrectionSpec from Fortran 2000x2000", t_ours, t_peer, "numpy.ascontiguousarray", "within 1.5×")


def link_rows():
    passes = []
    for k in range(10_000):
        p = Ops()
        p.move_to(k, 0.0, 0.0)
        for i in range(99):
            p.line_to(k + i * 0.01, 1.0, -1.0)
        passes.append(p)
    t_ours, _ = timed(lambda: link_passes(passes, 5.0, "retract"))

    def peer():
        out = Ops()
        for p in passes:
            out.extend(p)
        return out

    t_peer, _ = timed(peer)
    row("link_passes 1e4 passes x 100 commands", t_ours, t_peer, "Python loop of Ops.extend", "within 1.5×")


if __name__ == "__main__":
    mesh_rows()
    spec_rows()
    link_rows()
