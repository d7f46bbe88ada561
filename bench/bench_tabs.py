"""Holding tabs on many contours against Shapely 2.

10,000 closed 64-gon contours (radius 4 mm on a 10 mm grid, 100 VECTOR_OUTLINE sections of 100) and
1,000 clip points of width 1.5 mm, each beside a random contour.  Ops.apply_tab_gaps versus Shapely:
STRtree.query_nearest for the contour of each clip, line_locate_point for its distance along it, then
shapely.ops.substring for the two kept parts on either side of the gap (the tree is built inside the
timed call, as the tab rewrite measures its contours inside its own).  Ops.apply_tab_power on the same
input is reported alongside.
"""
import math
import random

import numpy as np
import shapely
from shapely.ops import substring

from harness import row, timed
from kelvane.ops import Ops
from kelvane.ops.types import SectionType

random.seed(47)
GRID, SIDES, RADIUS, WIDTH, CLIPS = 100, 64, 4.0, 1.5, 1000
CENTRES = [(10.0 * i, 10.0 * j) for j in range(GRID) for i in range(GRID)]
ANGLES = [2 * math.pi * k / SIDES for k in range(SIDES)]


def contour(cx, cy):
    pts = [(cx + RADIUS * math.cos(a), cy + RADIUS * math.sin(a)) for a in ANGLES]
    return pts + [pts[0]]


RINGS = [contour(cx, cy) for cx, cy in CENTRES]


def build_ops():
    o = Ops()
    for s in range(0, len(RINGS), GRID):
        o.ops_section_start(SectionType.VECTOR_OUTLINE, f"w{s // GRID}")
        for ring in RINGS[s:s + GRID]:
            o.move_to(*ring[0])
            for p in ring[1:]:
                o.line_to(*p)
        o.ops_section_end(SectionType.VECTOR_OUTLINE)
    return o


def clip_points():
    out = []
    for _ in range(CLIPS):
        cx, cy = random.choice(CENTRES)
        a = random.uniform(0, 2 * math.pi)
        r = RADIUS + random.uniform(-0.5, 0.5)
        out.append((cx + r * math.cos(a), cy + r * math.sin(a), WIDTH))
    return out


BASE = build_ops()
CLIP_LIST = clip_points()


def ours(method, *args):
    def run():
        o = BASE.copy()
        getattr(o, method)(CLIP_LIST, *args)
        return o
    return run


LINES = shapely.linestrings([np.asarray(r) for r in RINGS])
POINTS = shapely.points([(x, y) for x, y, _ in CLIP_LIST])


def shapely_gaps():
    tree = shapely.STRtree(LINES)
    (clip_idx, line_idx), dist = tree.query_nearest(POINTS, return_distance=True, all_matches=False)
    kept = []
    for c, l, d in zip(clip_idx, line_idx, dist):
        width = CLIP_LIST[c][2]
        if d > 2 * width:
            continue
        line = LINES[l]
        at = shapely.line_locate_point(line, POINTS[c])
        total = line.length
        kept.append(substring(line, 0, max(at - width / 2, 0)))
        kept.append(substring(line, min(at + width / 2, total), total))
    return kept


t_gaps, out = timed(ours("apply_tab_gaps"))
t_peer, kept = timed(shapely_gaps)
assert len(kept) == 2 * CLIPS and len(out) != len(BASE)
row("apply_tab_gaps 1e3 clips, 1e4 64-gons", t_gaps, t_peer, "shapely nearest+substring", goal=">= 10x faster")
t_power, out = timed(ours("apply_tab_power", 0.3, 0.8))
assert len(out) > len(BASE)
row("apply_tab_power 1e3 clips, 1e4 64-gons", t_power, t_peer, "shapely nearest+substring")
