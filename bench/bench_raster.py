"""Raster toolpaths from masks and the scan-line merge, against NumPy and scikit-image in the same run.

1. Ops.from_mask_scan of a 4000-row x 6000-column uint8 mask of random blobs at 10 px/mm and a 0.1 mm
   interval.  At 0° against a vectorised NumPy run finder (np.diff over the mask padded with a zero
   column on each side, np.nonzero of the rises and falls): goal at least 5x faster.  At 30° against
   skimage.measure.profile_line (order 0) per scan line across the mask (timed on every 50th line and
   scaled to all of them; the full walk takes minutes): goal at least 20x faster.
2. The image conversion alone, seen through from_mask_scan of an all-zero mask (the conversion, then one
   pass that finds no set pixel): uint8, Fortran-ordered uint8, bool and int64 arrays against
   numpy.ascontiguousarray(mask, np.uint8).tobytes() (goal: within 1.5x), and the uint8 array against
   the same mask as an object array, which takes the tolist route (goal: at least 20x faster).
3. apply_merge_scanlines over 1,000,000 rows (1,000 lines of 1,000 dashes, from a striped mask) under the
   move-time model, against numpy.lexsort of the same rows' (angle bin, z key, perp, power_lo) keys, the
   floor of any merge that has to order the rows: goal within 3x.  Also prints the machine time the merge
   saves under that model (Ops.estimate_time with the same speeds and acceleration).

Each line prints the kelvane time, the peer time and their ratio (kelvane / peer; below 1 is faster).
"""
import math

import numpy as np
from scipy.ndimage import zoom
from skimage.measure import profile_line

from harness import row, timed
from kelvane.ops import Ops

ROWS, COLS, DENSITY, INTERVAL = 4000, 6000, 10.0, 0.1
PX = (DENSITY, DENSITY)
ACCELERATION, CUT, RAPID = 1000.0, 6000.0, 12000.0


def blob_mask(seed=7):
    """Random blobs: a coarse random field, bilinearly enlarged 50x and thresholded at its median."""
    rng = np.random.default_rng(seed)
    field = zoom(rng.random((ROWS // 50, COLS // 50)), 50, order=1)
    return np.ascontiguousarray((field > 0.5).astype(np.uint8))


def numpy_runs(mask):
    """Start and end column of every run of set pixels, row by row."""
    padded = np.zeros((mask.shape[0], mask.shape[1] + 2), np.int8)
    padded[:, 1:-1] = mask != 0
    d = np.diff(padded, axis=1)
    return np.nonzero(d == 1), np.nonzero(d == -1)


def scan_line_ends(mask, degrees):
    """End points (row, col) of the scan lines across the mask at `degrees`, spaced like kelvane's
    (INTERVAL mm at DENSITY px/mm, in pixel units), each spanning the mask's whole extent."""
    t = math.radians(degrees)
    ux, uy = math.cos(t), -math.sin(t)   # along the line; image rows grow downward
    nx, ny = -uy, ux                     # across
    h, w = mask.shape
    corners = [(0, 0), (w, 0), (0, h), (w, h)]
    across = [x * nx + y * ny for x, y in corners]
    lo, hi = min(x * ux + y * uy for x, y in corners), max(x * ux + y * uy for x, y in corners)
    step = INTERVAL * DENSITY
    for k in range(int(math.floor(min(across) / step)), int(math.ceil(max(across) / step)) + 1):
        c = k * step
        yield (c * ny + lo * uy, c * nx + lo * ux), (c * ny + hi * uy, c * nx + hi * ux)


def profile_lines(mask, degrees, every=50):
    """skimage.measure.profile_line (order 0) along every `every`-th scan line; returns the time it would
    take over all of them (per-line time x line count) and the line count."""
    lines = list(scan_line_ends(mask, degrees))
    sample = lines[::every]
    t, _ = timed(lambda: [profile_line(mask, a, b, order=0, mode="constant", cval=0) for a, b in sample], repeat=1)
    return t / len(sample) * len(lines), len(lines)


def striped_rows(lines=1000, dashes=1000):
    """A mask whose every row holds `dashes` runs of two pixels a pixel apart: one scan row per run."""
    pattern = np.tile(np.array([1, 1, 0], np.uint8), dashes)
    return np.ascontiguousarray(np.repeat(pattern[None, :], lines, axis=0))


def merge_keys(ops):
    """(angle bin, z key, perp, power_lo) of every row, from the MoveTo and cutting command ends."""
    arrays = ops.to_numpy_arrays()
    ends = np.asarray(arrays["endpoints"], float)
    start, end = ends[0::2], ends[1::2]
    d = end - start
    theta = np.mod(np.arctan2(d[:, 1], d[:, 0]), math.pi)
    c, s = np.cos(theta), np.sin(theta)
    along_s, along_e = start[:, 0] * c + start[:, 1] * s, end[:, 0] * c + end[:, 1] * s
    return (np.floor(theta / (math.pi / 1800)).astype(np.int64) % 1800,
            np.rint(start[:, 2] / 0.0001).astype(np.int64),
            start[:, 1] * c - start[:, 0] * s,
            np.minimum(along_s, along_e))


def main():
    mask = blob_mask()
    print(f"mask {ROWS} x {COLS}, {mask.mean():.0%} set, {DENSITY} px/mm, interval {INTERVAL} mm")

    t0, ops0 = timed(lambda: Ops.from_mask_scan(mask, PX, 0.0, 0.0, INTERVAL))
    t_np, _ = timed(lambda: numpy_runs(mask))
    row("from_mask_scan 0°", t0, t_np, "numpy diff run finder", "<= 0.2")
    t30, ops30 = timed(lambda: Ops.from_mask_scan(mask, PX, 0.0, 0.0, INTERVAL, angle=30.0), repeat=2)
    t_sk, n_lines = profile_lines(mask, 30.0)
    row("from_mask_scan 30°", t30, t_sk, "skimage profile_line", "<= 0.05")
    print(f"  (profile_line timed on every 50th of {n_lines} lines and scaled to all)")
    print(f"  ({len(ops0)} commands at 0°, {len(ops30)} at 30°)")

    zero = np.zeros((ROWS, COLS), np.uint8)
    for name, arr in (("uint8", zero), ("uint8 Fortran order", np.asfortranarray(zero)),
                      ("bool", zero.astype(bool)), ("int64", zero.astype(np.int64))):
        ours = timed(lambda: Ops.from_mask_scan(arr, PX, 0.0, 0.0, INTERVAL))[0]
        peer = timed(lambda: np.ascontiguousarray(arr, np.uint8).tobytes())[0]
        row(f"image conversion, {name}", ours, peer, "ascontiguousarray.tobytes", "<= 1.5")
    objects = zero.astype(object)
    ours = timed(lambda: Ops.from_mask_scan(zero, PX, 0.0, 0.0, INTERVAL))[0]
    slow = timed(lambda: Ops.from_mask_scan(objects, PX, 0.0, 0.0, INTERVAL), repeat=1)[0]
    row("image conversion, uint8 vs the tolist route", ours, slow, "object array (tolist)", "<= 0.05")

    rows = Ops.from_mask_scan(striped_rows(), PX, 0.0, 0.0, INTERVAL)
    keys = merge_keys(rows)
    t_merge, merged = timed(lambda: _merged(rows))
    t_sort, _ = timed(lambda: np.lexsort(keys[::-1]))
    row(f"apply_merge_scanlines, {len(rows) // 2:,} rows", t_merge, t_sort, "numpy.lexsort of the keys", "<= 3")
    before = rows.estimate_time(CUT, RAPID, ACCELERATION)
    after = merged.estimate_time(CUT, RAPID, ACCELERATION)
    print(f"  machine time {before:.1f} s -> {after:.1f} s ({1 - after / before:.0%} saved); "
          f"{len(rows):,} commands -> {len(merged):,}")


def _merged(rows):
    ops = rows.copy()
    ops.apply_merge_scanlines(ACCELERATION, CUT, RAPID)
    return ops


if __name__ == "__main__":
    main()
