"""Line-path refinement against Shapely 2, vpype and SciPy, measured in the same run.

- merge_overlapping_lines(0.01) on a 200 x 200 grid of 5 mm squares sharing their edges (160,000
  segments in 40,000 sub-paths) against Shapely 2 union_all of the same LineStrings followed by
  line_merge (GEOS nodes the lines and dissolves the double edges), and against vpype's deduplicate
  command (pure Python, over 15 minutes on this grid: only with KELVANE_BENCH_FULL=1).
- Ops.smooth(50, 30.0) on 1,000 paths of 1,000 points against numpy.interp resampling of the same
  paths at the same spacing followed by scipy.ndimage.gaussian_filter1d(mode="nearest").

Each line prints the kelvane time, the peer time and their ratio (kelvane / peer; below 1 is faster).
"""
import numpy as np
import shapely
from scipy.ndimage import gaussian_filter1d

from harness import FULL, row, timed
from kelvane.ops import Ops

N = 200
SIZE = 5.0
TOLERANCE = 0.01


def square_rings():
    """(40000, 5, 2): the closed outline of every square of the grid."""
    i, j = np.meshgrid(np.arange(N), np.arange(N), indexing="ij")
    x0, y0 = (i.ravel() * SIZE), (j.ravel() * SIZE)
    xs = np.stack([x0, x0 + SIZE, x0 + SIZE, x0, x0], axis=1)
    ys = np.stack([y0, y0, y0 + SIZE, y0 + SIZE, y0], axis=1)
    return np.stack([xs, ys], axis=2)


def grid_ops(rings):
    ops = Ops()
    for ring in rings.tolist():
        ops.move_to(ring[0][0], ring[0][1], 0.0)
        for x, y in ring[1:]:
            ops.line_to(x, y, 0.0)
    return ops


def merged(base):
    ops = base.copy()
    ops.merge_overlapping_lines(TOLERANCE)
    return ops


def bench_merge():
    rings = square_rings()
    base = grid_ops(rings)
    ours, out = timed(lambda: merged(base))
    lines = shapely.linestrings(rings)
    peer, _ = timed(lambda: shapely.line_merge(shapely.union_all(lines)))
    row("merge_overlapping_lines 200x200 squares", ours, peer, "shapely union_all+line_merge", goal=">= 10x faster")
    try:
        import vpype
        import vpype_cli
    except ImportError:
        return
    if not FULL:
        print("merge_overlapping_lines vs vpype deduplicate: skipped (over 15 minutes; KELVANE_BENCH_FULL=1 runs it)")
        return
    lines = [ring[:, 0] + 1j * ring[:, 1] for ring in rings]
    # A fresh document each time (Document.clone() copies the properties, not the lines).
    dedup, out = timed(lambda: vpype_cli.execute(f"deduplicate -t {TOLERANCE}mm",
                                                  document=vpype.Document(vpype.LineCollection(lines))), repeat=1)
    assert sum(len(layer) for layer in out.layers.values()) > 0
    row("merge_overlapping_lines 200x200 squares", ours, dedup, "vpype deduplicate", goal="<= 0.1")


# ---- smoothing ---------------------------------------------------------------------------------------

AMOUNT = 50
THRESHOLD = 30.0
PATHS = 1000
POINTS = 1000


def jagged_paths():
    rng = np.random.default_rng(7)
    steps = rng.normal(0.0, 0.5, size=(PATHS, POINTS, 2)) + np.array([0.5, 0.0])
    return np.cumsum(steps, axis=1) + np.arange(PATHS)[:, None, None] * np.array([0.0, 100.0])


def paths_ops(paths):
    ops = Ops()
    for path in paths.tolist():
        ops.move_to(path[0][0], path[0][1], 0.0)
        for x, y in path[1:]:
            ops.line_to(x, y, 0.0)
    return ops


def smoothed(base):
    ops = base.copy()
    ops.smooth(AMOUNT, THRESHOLD)
    return ops


def scipy_smooth(paths):
    sigma = AMOUNT / 100.0 * 5.0 + 0.1
    spacing = max(0.25 * sigma, 0.1)
    out = []
    for p in paths:
        d = np.concatenate([[0.0], np.cumsum(np.hypot(*np.diff(p, axis=0).T))])
        s = np.arange(0.0, d[-1], spacing)
        x, y = np.interp(s, d, p[:, 0]), np.interp(s, d, p[:, 1])
        out.append((gaussian_filter1d(x, sigma, mode="nearest"), gaussian_filter1d(y, sigma, mode="nearest")))
    return out


def bench_smooth():
    paths = jagged_paths()
    base = paths_ops(paths)
    ours, _ = timed(lambda: smoothed(base))
    peer, _ = timed(lambda: scipy_smooth(paths))
    row("Ops.smooth(50, 30) 1000 paths x 1000 points", ours, peer, "numpy.interp+gaussian_filter1d",
        goal="no slower")


if __name__ == "__main__":
    bench_merge()
    bench_smooth()
