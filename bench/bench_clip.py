"""Region clipping of an Ops against Shapely 2 and pyclipper open-path clipping.

10^5 random segments (1,000 polylines of 100 segments) against a 2,000-vertex star-shaped region:
Ops.clip_to_regions / subtract_regions versus shapely.intersection / shapely.difference of the
LineStrings with the region (vectorised), and pyclipper (Clipper 1, integer coordinates) open-path
clipping.  The crop of 10^4 arcs crossing the same region is reported alongside.
"""
import math
import random

import numpy as np
import pyclipper
import shapely

from harness import row, timed
from kelvane.ops import Ops

random.seed(3)
SPIKES = 1000
STAR = [((60 if k % 2 else 100) * math.cos(math.pi * k / SPIKES), (60 if k % 2 else 100) * math.sin(math.pi * k / SPIKES))
        for k in range(2 * SPIKES)]
POLYLINES = []
for _ in range(1000):
    x, y = random.uniform(-110, 110), random.uniform(-110, 110)
    pts = [(x, y)]
    for _ in range(100):
        x += random.uniform(-3, 3)
        y += random.uniform(-3, 3)
        pts.append((x, y))
    POLYLINES.append(pts)


def build_ops():
    o = Ops()
    for pts in POLYLINES:
        o.move_to(*pts[0])
        for p in pts[1:]:
            o.line_to(*p)
    return o


BASE = build_ops()


def ours(method):
    def run():
        o = BASE.copy()
        getattr(o, method)([STAR])
        return o
    return run


REGION = shapely.Polygon(STAR)
shapely.prepare(REGION)
LINES = shapely.linestrings([np.asarray(p) for p in POLYLINES])


def shapely_run(fn):
    return lambda: fn(LINES, REGION)


SCALE = 1e6
CLIP_REGION = [(int(x * SCALE), int(y * SCALE)) for x, y in STAR]
CLIP_PATHS = [[(int(x * SCALE), int(y * SCALE)) for x, y in p] for p in POLYLINES]


def clipper_run(op):
    def run():
        pc = pyclipper.Pyclipper()
        pc.AddPaths(CLIP_PATHS, pyclipper.PT_SUBJECT, False)
        pc.AddPath(CLIP_REGION, pyclipper.PT_CLIP, True)
        tree = pc.Execute2(op, pyclipper.PFT_NONZERO, pyclipper.PFT_NONZERO)
        return pyclipper.OpenPathsFromPolyTree(tree)
    return run


for name, method, sfn, cop in [
    ("clip_to_regions 1e5 segments", "clip_to_regions", shapely.intersection, pyclipper.CT_INTERSECTION),
    ("subtract_regions 1e5 segments", "subtract_regions", shapely.difference, pyclipper.CT_DIFFERENCE),
]:
    t_ours, _ = timed(ours(method))
    t_shapely, _ = timed(shapely_run(sfn))
    t_clipper, _ = timed(clipper_run(cop))
    row(name, t_ours, t_shapely, "shapely 2", goal="< 1")
    row(name, t_ours, t_clipper, "pyclipper open paths", goal="< 1")

ARCS = Ops()
for k in range(10000):
    a = 2 * math.pi * k / 10000
    x, y = 80 * math.cos(a), 80 * math.sin(a)
    ARCS.move_to(x - 15, y)
    ARCS.arc_to(x + 15, y, 15, 0, k % 2 == 0)


def crop():
    o = ARCS.copy()
    o.clip_ops_to_regions([STAR], 0.05)
    return o


t_crop, _ = timed(crop, repeat=1)
row("clip_ops_to_regions 1e4 crossing arcs", t_crop)
