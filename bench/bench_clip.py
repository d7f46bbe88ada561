"""Region clipping of an Ops against Shapely 2 and pyclipper open-path clipping.

10^5 random segments (1,000 polylines of 100 segments) against a 2,000-vertex star-shaped region:
Ops.clip_to_regions / subtract_regions versus shapely.intersection / shapely.difference of the
LineStrings with the region (vectorised), and pyclipper (Clipper 1, integer coordinates) open-path
clipping.  The crop of 10^4 arcs crossing the same region is reported alongside.  The default run takes
10^4 segments (100 polylines) and 10^3 arcs, the peers taking tens of seconds a call over 10^5;
KELVANE_BENCH_FULL=1 takes the full counts.
"""
import math
import random

import numpy as np
import pyclipper
import shapely

from harness import FULL, row, timed
from kelvane.ops import Ops

random.seed(3)
SPIKES = 1000
STAR = [((60 if k % 2 else 100) * math.cos(math.pi * k / SPIKES), (60 if k % 2 else 100) * math.sin(math.pi * k / SPIKES))
        for k in range(2 * SPIKES)]
POLYLINES = []
for _ in range(1000 if FULL else 100):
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
    (f"clip_to_regions {100 * len(POLYLINES)} segments", "clip_to_regions", shapely.intersection, pyclipper.CT_INTERSECTION),
    (f"subtract_regions {100 * len(POLYLINES)} segments", "subtract_regions", shapely.difference, pyclipper.CT_DIFFERENCE),
]:
    t_ours, _ = timed(ours(method))
    t_shapely, _ = timed(shapely_run(sfn))
    t_clipper, _ = timed(clipper_run(cop))
    row(name, t_ours, t_shapely, "shapely 2", goal="< 1")
    row(name, t_ours, t_clipper, "pyclipper open paths", goal="< 1")

ARC_COUNT = 10000 if FULL else 1000
ARCS = Ops()
for k in range(ARC_COUNT):
    a = 2 * math.pi * k / ARC_COUNT
    x, y = 80 * math.cos(a), 80 * math.sin(a)
    ARCS.move_to(x - 15, y)
    ARCS.arc_to(x + 15, y, 15, 0, k % 2 == 0)


def crop():
    o = ARCS.copy()
    o.clip_ops_to_regions([STAR], 0.05)
    return o


t_crop, _ = timed(crop, repeat=1)
row(f"clip_ops_to_regions {ARC_COUNT} crossing arcs", t_crop)
