"""Geometry editing methods: a drawing-cleanup chain against vpype, simplification against Shapely, and
fitting with a progress callback against the same fitting without one.

The drawing is DXF-like: 50,000 open line segments in shuffled order, about a third reversed, a fifth of
them repeating another segment (half of those reversed), so joining, closing and duplicate removal all work.
The default run chains the first 10,000 of them (vpype's deduplicate takes minutes over all 50,000, which
KELVANE_BENCH_FULL=1 runs).
"""
import math
import random

import numpy as np
import shapely
import vpype as vp
import vpype_cli
from kelvane.geo import Geometry

from bench_cleanup import drawing, to_geometry, to_lines
from harness import FULL, best, row, timed

TOLERANCE = 0.01


def chain(g):
    g, joins = g.join_open_contours(TOLERANCE)
    g, closed = g.close_open_contours(TOLERANCE)
    g, removed = g.remove_duplicate_contours(TOLERANCE)
    g.simplify(TOLERANCE).normalize_winding_orders()
    return len(g), joins, closed, removed


def vpype_chain(lines):
    lc = vp.LineCollection(lines)
    lc.merge(tolerance=TOLERANCE)
    # vpype 1.15 simplifies through its linesimplify command (Shapely underneath)
    doc = vpype_cli.execute(f"deduplicate -t {TOLERANCE} linesimplify -t {TOLERANCE}", document=vp.Document(lc))
    return sum(len(layer) for layer in doc.layers.values())


def noisy_polyline(n=1_000_000, seed=3):
    rng = np.random.default_rng(seed)
    x = np.linspace(0, 1000, n)
    y = 20 * np.sin(x / 30) + rng.normal(0, 0.004, n)
    return np.column_stack([x, y])


def traced_contour(n=100_000, seed=7):
    """A closed blob outline in pixel-sized steps, as an image tracer gives it."""
    rng = random.Random(seed)
    g = Geometry()
    r0 = 500.0
    for k in range(n):
        a = 2 * math.pi * k / n
        r = r0 + 30 * math.sin(5 * a) + 10 * math.sin(17 * a) + rng.uniform(-0.02, 0.02)
        x, y = round(r * math.cos(a) * 4) / 4, round(r * math.sin(a) * 4) / 4
        if k == 0:
            g.move_to(x, y)
        else:
            g.line_to(x, y)
    return g.close_path()


def main():
    segs = drawing()
    if not FULL:
        segs = segs[:10_000]
    g = to_geometry(segs)
    lines = to_lines(segs)
    t_ours, (n, joins, closed, removed) = timed(lambda: chain(g))
    t_vpype = best(lambda: vpype_chain(lines), repeat=1)
    row(f"cleanup chain, {len(segs)} segments ({joins} joins, {closed} closed, {removed} dup)", t_ours, t_vpype,
        "vpype merge+dedup+linesimplify", ">= 3x faster (ratio <= 0.33)")

    pts = noisy_polyline()
    poly = Geometry.from_points([tuple(p) for p in pts.tolist()], close=False)
    line = shapely.linestrings(pts)
    t_ours = best(lambda: poly.copy().simplify(TOLERANCE)) - best(lambda: poly.copy())
    t_shapely = best(lambda: shapely.simplify(line, TOLERANCE, preserve_topology=False))
    row(f"simplify {len(pts)} points (copy excluded)", t_ours, t_shapely,
        "shapely simplify(topology off)", "< 1")

    contour = traced_contour()
    count = [0]

    def on_progress(done, total):
        count[0] += 1

    t_plain = best(lambda: contour.copy().fit_curves(0.05))
    t_cb = best(lambda: contour.copy().fit_curves(0.05, on_progress=on_progress))
    row(f"fit_curves {len(contour)} cmds with callback ({count[0] // 3} calls)", t_cb, t_plain,
        "the same without a callback", "<= 1.1")


if __name__ == "__main__":
    main()
