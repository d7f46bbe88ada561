"""Contour and raster rewrites of an Ops against Shapely 2, NumPy and the Ops floor of copying.

- apply_lead_in_out and apply_drag_knife of 100,000 closed contours of ten lines each with
  KELVANE_BENCH_FULL=1, 20,000 in the default run (one vector outline section), against Shapely 2
  offset_curve of the same contours (the nearest per-contour rewrite a public library offers; goal
  faster) and against the floor copy() + extend of the same Ops (goal within 5x).
- apply_overscan of 100,000 scan lines of 1000 power bytes (one raster fill section) against one
  numpy.pad of the same (100000, 1000) byte array (goal within 1.5x).
- apply_multipass(10, ...) of 1,000,000 commands against ten Ops.extend calls (goal within 1.5x).

Each rewrite runs on a fresh copy, made outside the timing.  Each line prints the kelvane time, the peer
time and their ratio (kelvane / peer; below 1 is faster).
"""
import math
import time

import numpy as np
import shapely

from kelvane.ops import Ops
from kelvane.ops.types import RasterMode, SectionType
from harness import FULL, best, row, rounds

N_CONTOURS = 100_000 if FULL else 20_000
SIDES = 10
N_SCANS = 100_000
SCAN_BYTES = 1000
N_MULTI = 1_000_000


def on_copy(ops, rewrite, repeat=3):
    """Best time of `rewrite` on a fresh copy of `ops` (the copy made outside the timing)."""
    t = math.inf
    for _ in range(rounds(repeat)):
        c = ops.copy()
        c.translate(0, 0, 0)  # an unshared list, so the timing holds no copy-on-write of the input
        t0 = time.perf_counter()
        rewrite(c)
        t = min(t, time.perf_counter() - t0)
    return t


def contours():
    angles = np.linspace(0.0, 2 * math.pi, SIDES + 1)
    ring = np.stack([np.cos(angles), np.sin(angles)], axis=1) * 2.0
    ring[-1] = ring[0]
    offsets = np.stack([np.arange(N_CONTOURS) % 300 * 5.0, np.arange(N_CONTOURS) // 300 * 5.0], axis=1)
    rings = ring[None, :, :] + offsets[:, None, :]
    ops = Ops()
    ops.set_power(0.8)
    ops.ops_section_start(SectionType.VECTOR_OUTLINE, "w")
    for pts in rings.tolist():
        ops.move_to(pts[0][0], pts[0][1], 0.0)
        for x, y in pts[1:]:
            ops.line_to(x, y, 0.0)
    ops.ops_section_end(SectionType.VECTOR_OUTLINE)
    lines = shapely.linestrings(rings)
    return ops, lines


def contour_rows():
    ops, lines = contours()
    t_shapely = best(lambda: shapely.offset_curve(lines, 0.5))
    t_floor = best(lambda: ops.copy().extend(ops))
    for name, rewrite in [("apply_lead_in_out", lambda o: o.apply_lead_in_out(1.0, 1.0)),
                          ("apply_drag_knife", lambda o: o.apply_drag_knife(0.5, 30.0))]:
        t = on_copy(ops, rewrite)
        row(f"{name} {N_CONTOURS:,} contours x 10 lines", t, t_shapely, "shapely offset_curve", "faster")
        row(f"{name} {N_CONTOURS:,} contours x 10 lines", t, t_floor, "copy() + extend", "within 5x")


def overscan_row():
    data = np.random.default_rng(3).integers(0, 256, (N_SCANS, SCAN_BYTES), dtype=np.uint8)
    ops = Ops()
    ops.ops_section_start(SectionType.RASTER_FILL, "w", raster_mode=RasterMode.CONSTANT_POWER)
    for k, line in enumerate(data):
        ops.move_to(0.0, k * 0.1, 0.0)
        ops.scan_to(100.0, k * 0.1, 0.0, power_values=line.tobytes())
    ops.ops_section_end(SectionType.RASTER_FILL, raster_mode=RasterMode.CONSTANT_POWER)
    t = on_copy(ops, lambda o: o.apply_overscan(2.0))
    t_pad = best(lambda: np.pad(data, ((0, 0), (20, 20))))
    row("apply_overscan 1e5 scan lines x 1000 bytes", t, t_pad, "numpy.pad", "within 1.5x")


def multipass_row():
    ops = Ops()
    ops.move_to(0.0, 0.0, 0.0)
    for k in range(N_MULTI - 1):
        ops.line_to(k * 0.01, (k % 7) * 0.1, 0.0)
    t = on_copy(ops, lambda o: o.apply_multipass(10, 0.5))

    def extends():
        out = ops.copy()
        for _ in range(9):
            out.extend(ops)
    # Ten extends of the sequence onto itself build the same ten passes without moving them.
    t_ext = best(extends)
    row("apply_multipass(10) of 1e6 commands", t, t_ext, "ten Ops.extend", "within 1.5x")


if __name__ == "__main__":
    contour_rows()
    overscan_row()
    multipass_row()
