"""The material fold against OpenCV and Shapely 2, and the power UVs against NumPy.

- Surface map: fold_effects of 10 rotated 2000 x 2000 raster effects onto an 8192 x 4096 grid, against
  OpenCV doing the same sampling (cv2.warpAffine with INTER_NEAREST per view into the grid, accumulated
  with np.maximum), both on the same number of threads (the process is pinned to THREADS cores before
  the pool starts; OpenCV is told the same count).  The fold also converts the spec, decompresses the
  effects and compresses the map it returns, which OpenCV does not.
- Vector fold: 1,000 through-cut letter outlines (a system sans-serif font, placed and rotated by their
  entries' matrices) over a 600 x 400 mm stock, and 10,000 over ten times that area (the default run:
  3,000 over three times the area; the fold takes half a minute at 10,000), against Shapely 2's union_all of the same placed
  letters followed by the intersection with the stock.  The fold places the letters itself; Shapely is
  given them placed.  The landed get_polygons_union of the same placed rings is reported beside it, and
  1,000 against the larger count gives the growth exponent.
- compute_power_uvs on 1,000,000 vertices against the same expression in NumPy (float64 arithmetic on
  the float32 positions, stored as float32).

Peers run interleaved, call for call; each figure is the minimum of REPEATS calls (at most two in the
default run, one when a round takes harness.LONG_ROUND or more).
"""
import math
import os
import random
import sys

THREADS = 3
if hasattr(os, "sched_setaffinity"):
    os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:THREADS])

import cv2
import numpy as np
import shapely
import time

from harness import FULL, another_round, rounds, row
from kelvane.geo import Matrix
from kelvane.geo.shape.polygon import get_polygons_group_intersection, get_polygons_union
from kelvane.geo.shape.text import FontConfig, text_to_geometry
from kelvane.ops.material import RasterEffect, VectorEffect
from kelvane.ops.material.fold import fold_effects
from kelvane.ops.material.grid import compute_power_uvs
from kelvane.ops.material.spec import FoldEntry, GridBudget, MaterialFoldSpec, PrismaticStock

REPEATS = 5
cv2.setNumThreads(THREADS)
random.seed(11)


def interleaved(*fns, repeat=REPEATS):
    """The minimum time of each function over `repeat` rounds, the functions called in turn."""
    best = [math.inf] * len(fns)
    n, k, last = rounds(repeat), 0, 0.0
    while another_round(k, n, last):
        last = 0.0
        for i, fn in enumerate(fns):
            t0 = time.perf_counter()
            fn()
            dt = time.perf_counter() - t0
            best[i] = min(best[i], dt)
            last += dt
        k += 1
    return best


def matrix(angle_deg, tx, ty):
    c, s = math.cos(math.radians(angle_deg)), math.sin(math.radians(angle_deg))
    return [[c, -s, tx], [s, c, ty], [0.0, 0.0, 1.0]]


def stock(w, h):
    return PrismaticStock([[(0.0, 0.0), (w, 0.0), (w, h), (0.0, h)]], 1.0)


# ---- the surface map --------------------------------------------------------------------------------------

GRID_W, GRID_H, GRID_DENSITY = 8192, 4096, 10.0
VIEW_PX, VIEW_DENSITY = 2000, 10.0


def engraving(seed):
    """A 2000 x 2000 burn of a few fluence levels in bands and discs, as a raster assembler leaves it."""
    rng = np.random.default_rng(seed)
    yy, xx = np.mgrid[0:VIEW_PX, 0:VIEW_PX]
    f = np.where(((xx // 40 + yy // 40) % 3) == 0, 12.5, 0.0)
    for _ in range(20):
        cx, cy, r = rng.integers(0, VIEW_PX, 2).tolist() + [int(rng.integers(50, 300))]
        # Only the disc's box can change.
        win = np.s_[max(cy - r, 0):min(cy + r + 1, VIEW_PX), max(cx - r, 0):min(cx + r + 1, VIEW_PX)]
        f[win] = np.where((xx[win] - cx) ** 2 + (yy[win] - cy) ** 2 < r * r, float(rng.integers(20, 80)), f[win])
    return f.astype(np.float32)


VIEWS = [engraving(k) for k in range(10)]
PLACEMENTS = [matrix(17.0 + 33.0 * k, 80.0 + 65.0 * k, 40.0 + 20.0 * (k % 4)) for k in range(10)]
RASTER_SPEC = MaterialFoldSpec(
    stock(GRID_W / GRID_DENSITY, GRID_H / GRID_DENSITY),
    [FoldEntry(f"r{k}", Matrix(m), [RasterEffect(v, (0.0, 0.0), (VIEW_DENSITY, VIEW_DENSITY))])
     for k, (v, m) in enumerate(zip(VIEWS, PLACEMENTS))],
    GridBudget(GRID_DENSITY, 8192))


def opencv_surface():
    acc = np.zeros((GRID_H, GRID_W), np.float32)
    for view, m in zip(VIEWS, PLACEMENTS):
        # grid pixel (c, r) -> world ((c + 0.5) / p, (r + 0.5) / p) -> local -> view pixel, less the
        # half-pixel that INTER_NEAREST's rounding adds back
        inv = np.linalg.inv(np.array(m))
        s = VIEW_DENSITY / GRID_DENSITY
        to_view = np.array([[inv[0, 0] * s, inv[0, 1] * s, (inv[0, 0] * 0.5 + inv[0, 1] * 0.5) / GRID_DENSITY * VIEW_DENSITY + inv[0, 2] * VIEW_DENSITY - 0.5],
                            [inv[1, 0] * s, inv[1, 1] * s, (inv[1, 0] * 0.5 + inv[1, 1] * 0.5) / GRID_DENSITY * VIEW_DENSITY + inv[1, 2] * VIEW_DENSITY - 0.5]])
        warped = cv2.warpAffine(view, to_view, (GRID_W, GRID_H), flags=cv2.INTER_NEAREST | cv2.WARP_INVERSE_MAP,
                                borderMode=cv2.BORDER_CONSTANT, borderValue=0.0)
        np.maximum(acc, warped, out=acc)
    return acc


def surface_rows():
    state = fold_effects(RASTER_SPEC)
    ours = state.surface_map.to_numpy()
    peer = opencv_surface()
    agree = np.count_nonzero(ours == peer) / ours.size
    t_ours, t_cv = interleaved(lambda: fold_effects(RASTER_SPEC), opencv_surface)
    row(f"fold_effects 10 rasters -> {GRID_W}x{GRID_H}", t_ours, t_cv, f"OpenCV warpAffine ({THREADS} thr)",
        "faster than OpenCV")
    print(f"    pixels equal to OpenCV's: {100 * agree:.3f}% (any others differ by nearest-pixel rounding at edges)")
    return t_ours / t_cv


# ---- the vector fold --------------------------------------------------------------------------------------

FONT = FontConfig("sans-serif", 40.0, False, False)
GLYPHS = {}
for ch in "ABCDEFGHKMNOPRSTUVWXYZ":
    g = text_to_geometry(ch, FONT)
    rings = [[(float(x), float(y)) for x, y in p] for p in g.to_polygons(0.05) if len(p) >= 3]
    outer, inner = g.split_inner_and_outer_polygons()
    letter = shapely.union_all([shapely.Polygon(p) for p in outer if len(p) >= 3])
    if inner:
        letter = shapely.difference(letter, shapely.union_all([shapely.Polygon(p) for p in inner if len(p) >= 3]))
    GLYPHS[ch] = (rings, letter)


def letters(n, w, h):
    out = []
    for _ in range(n):
        ch = random.choice(list(GLYPHS))
        out.append((ch, random.uniform(0.0, 360.0), random.uniform(-10.0, w), random.uniform(-10.0, h)))
    return out


def vector_case(n, w, h):
    placed = letters(n, w, h)
    spec = MaterialFoldSpec(stock(w, h),
                            [FoldEntry(f"l{k}", Matrix(matrix(a, tx, ty)), [VectorEffect(GLYPHS[ch][0])])
                             for k, (ch, a, tx, ty) in enumerate(placed)])
    world = []
    shapes = []
    for ch, a, tx, ty in placed:
        m = matrix(a, tx, ty)
        world += [[(m[0][0] * x + m[0][1] * y + m[0][2], m[1][0] * x + m[1][1] * y + m[1][2]) for x, y in ring]
                  for ring in GLYPHS[ch][0]]
        shapes.append(shapely.affinity.affine_transform(GLYPHS[ch][1], [m[0][0], m[0][1], m[1][0], m[1][1], m[0][2], m[1][2]]))
    shapes = np.array(shapes, dtype=object)
    box = shapely.box(0.0, 0.0, w, h)
    stock_rings = [[(0.0, 0.0), (w, 0.0), (w, h), (0.0, h)]]
    return (lambda: fold_effects(spec),
            lambda: shapely.intersection(shapely.union_all(shapes), box),
            lambda: get_polygons_group_intersection(get_polygons_union(world), stock_rings),
            spec, shapes, box)


def vector_rows():
    import shapely.affinity  # noqa: F401  (used by vector_case)
    times = {}
    # The same density of letters at both counts: 10,000 letters (3,000 in the default run) on a stock of
    # ten (three) times the area, so that the count of crossings per letter stays the same.
    big = 10000 if FULL else 3000
    for n, w, h in ((1000, 600.0, 400.0), (big, 600.0 * math.sqrt(big / 1000), 400.0 * math.sqrt(big / 1000))):
        ours, peer, landed, spec, shapes, box = vector_case(n, w, h)
        ours_area = sum(shapely.Polygon(p).area * (1 if shapely.Polygon(p).exterior.is_ccw else -1)
                        for p in fold_effects(spec).void_polygons)
        peer_area = shapely.intersection(shapely.union_all(shapes), box).area
        t_ours, t_peer, t_landed = interleaved(ours, peer, landed, repeat=REPEATS if n == 1000 else 3)
        times[n] = t_ours
        row(f"fold_effects {n} letters over {w:.0f}x{h:.0f} mm", t_ours, t_peer, "Shapely 2 union+intersection",
            "faster than Shapely 2" if n == 1000 else None)
        row(f"    landed union+intersection, {n} letters", t_landed, t_ours, "the fold",
            None)
        print(f"    void area {ours_area:.1f} mm² (Shapely {peer_area:.1f} mm²); fold / landed union "
              f"{t_ours / t_landed:.3f} (goal: within 1.1)")
    exponent = math.log(times[big] / times[1000]) / math.log(big / 1000)
    print(f"    growth exponent 1,000 -> {big:,} letters at one density: {exponent:.3f} (goal: <= 1.1)")

    # Footprints without holes (overlapping 32-gons of radius 5 to 15 mm over the 600 x 400 mm stock).
    gon_times = {}
    for n in (1000, 10000):
        entries, world = [], []
        for k in range(n):
            cx, cy, r = random.uniform(0.0, 600.0), random.uniform(0.0, 400.0), random.uniform(5.0, 15.0)
            ring = [(r * math.cos(2 * math.pi * i / 32), r * math.sin(2 * math.pi * i / 32)) for i in range(32)]
            entries.append(FoldEntry(f"g{k}", Matrix(matrix(0.0, cx, cy)), [VectorEffect([ring])]))
            world.append([(x + cx, y + cy) for x, y in ring])
        spec = MaterialFoldSpec(stock(600.0, 400.0), entries)
        stock_rings = [[(0.0, 0.0), (600.0, 0.0), (600.0, 400.0), (0.0, 400.0)]]
        t_ours, t_landed = interleaved(lambda: fold_effects(spec),
                                       lambda: get_polygons_group_intersection(get_polygons_union(world), stock_rings))
        gon_times[n] = t_ours
        row(f"fold_effects {n} 32-gons over 600x400 mm", t_ours, t_landed, "landed union+intersection",
            "within 1.1")
    exponent = math.log(gon_times[10000] / gon_times[1000]) / math.log(10)
    print(f"    growth exponent 1,000 -> 10,000 32-gons: {exponent:.3f} (goal: <= 1.1)")


# ---- power UVs --------------------------------------------------------------------------------------------

def uv_rows():
    rng = np.random.default_rng(5)
    positions = rng.uniform(-10.0, 610.0, (1_000_000, 3)).astype(np.float32)
    origin, density, size = (0.0, 0.0), (10.0, 10.0), (6000, 4000)

    def numpy_uvs():
        p = positions.astype(np.float64)
        out = np.empty((len(p), 2), np.float32)
        out[:, 0] = (p[:, 0] - origin[0]) * density[0] / max(size[0], 1)
        out[:, 1] = (p[:, 1] - origin[1]) * density[1] / max(size[1], 1)
        return out

    assert np.array_equal(compute_power_uvs(positions, origin, density, size), numpy_uvs())
    t_ours, t_np = interleaved(lambda: compute_power_uvs(positions, origin, density, size), numpy_uvs, repeat=7)
    row("compute_power_uvs 1,000,000 vertices", t_ours, t_np, "NumPy", "ratio <= 1")


if __name__ == "__main__":
    print(f"load average {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f} {os.getloadavg()[2]:.2f}, "
          f"{THREADS} threads, {os.cpu_count()} cores, Python {sys.version.split()[0]}")
    uv_rows()
    vector_rows()
    surface_rows()
    print(f"load average after {os.getloadavg()[0]:.2f}")
