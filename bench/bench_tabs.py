"""Holding tabs on many contours against Shapely 2.

10,000 closed 64-gon contours (radius 4 mm on a 10 mm grid, 100 VECTOR_OUTLINE sections of 100) and
1,000 clip points of width 1.5 mm, each beside a random contour.  Ops.apply_tab_gaps versus Shapely:
STRtree.query_nearest for the contour of each clip, line_locate_point for its distance along it, then
shapely.ops.substring for the two kept parts on either side of the gap.

Both sides do the same work, from the toolpath's points to the whole rewritten toolpath.  The tab
rewrite reads every command to find the contours and their boxes, and returns every command of the
job (a full new command list, the untouched contours copied); so the peer builds its LineStrings and
their tree from the toolpath's coordinate array inside the timed call, and ends with the coordinates
of the whole result (every contour in order, a gapped one as its two kept parts) in one new array.
The peer's part alone (tree, nearest, substring: the 2,000 kept parts, from LineStrings built before
the timing) is printed as a second row.  Ops.apply_tab_power on the same input is reported alongside.
"""
import math
import random

import numpy as np
import shapely
from shapely.ops import substring

from harness import interleaved_results, row, timed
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
# The toolpath as the peer reads it: every contour's points in order, with the contour of each point.
COORDS = np.concatenate([np.asarray(r) for r in RINGS])
CONTOUR_OF = np.repeat(np.arange(len(RINGS)), SIDES + 1)


def shapely_toolpath():
    """From the toolpath's points to the whole rewritten toolpath's points (see the module text)."""
    lines = shapely.linestrings(COORDS, indices=CONTOUR_OF)
    kept = shapely_gaps(lines)
    parts = {}
    for k in range(0, len(kept), 3):
        parts.setdefault(kept[k], []).extend(kept[k + 1:k + 3])
    result = []
    for i, line in enumerate(lines):
        if i in parts:
            result.extend(parts[i])
        else:
            result.append(line)
    return shapely.get_coordinates(result)


def shapely_gaps(lines=LINES):
    """For each clip in reach: its contour's index and the two kept parts, one after the other."""
    tree = shapely.STRtree(lines)
    (clip_idx, line_idx), dist = tree.query_nearest(POINTS, return_distance=True, all_matches=False)
    kept = []
    for c, l, d in zip(clip_idx, line_idx, dist):
        width = CLIP_LIST[c][2]
        if d > 2 * width:
            continue
        line = lines[l]
        at = shapely.line_locate_point(line, POINTS[c])
        total = line.length
        kept.append(int(l))
        kept.append(substring(line, 0, max(at - width / 2, 0)))
        kept.append(substring(line, min(at + width / 2, total), total))
    return kept


# One untimed call of every side first: a process's first call pays once for starting the thread pool
# and for the first mapping of a toolpath of this size, which a steady run of jobs does not.
for warm in (ours("apply_tab_gaps"), shapely_toolpath, shapely_gaps):
    warm()
(t_gaps, t_peer, t_part), (out, coords, kept) = interleaved_results([ours("apply_tab_gaps"), shapely_toolpath,
                                                                       shapely_gaps], repeats=3)
assert len(kept) == 3 * CLIPS and len(out) != len(BASE) and len(coords) > len(COORDS)
row("apply_tab_gaps 1e3 clips, 1e4 64-gons", t_gaps, t_peer, "shapely, points to points", goal="<= 0.1")
row("apply_tab_gaps 1e3 clips, 1e4 64-gons", t_gaps, t_part, "shapely nearest+substring only")
t_power, out = timed(ours("apply_tab_power", 0.3, 0.8))
assert len(out) > len(BASE)
row("apply_tab_power 1e3 clips, 1e4 64-gons", t_power, t_peer, "shapely, points to points")
