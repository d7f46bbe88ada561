"""Geometry cleanup against vpype, its deduplicate plug-in and Shapely, and node edits against copying.

The drawing is DXF-like: 50,000 open line segments in shuffled order, about a third reversed, a fifth of
them repeating another segment (half of those reversed).  The vpype deduplicate row (a pure-Python peer,
minutes) runs only with KELVANE_BENCH_FULL=1.  Node edits are timed per call against Geometry.copy(),
each result dropped as it is made.
"""
import random

import numpy as np
import shapely
import vpype as vp
import vpype_cli
from kelvane.geo import Geometry

from harness import FULL, best, row, timed

TOLERANCE = 0.01
SEGMENTS = 50_000


def drawing(seed=1):
    """(n, 2, 2) segment end points: chained polylines, then duplicates, shuffled and partly reversed."""
    rng = random.Random(seed)
    base = []
    unique = SEGMENTS * 4 // 5
    while len(base) < unique:
        x, y = rng.uniform(0, 2000), rng.uniform(0, 2000)
        for _ in range(rng.randint(3, 60)):
            nx, ny = x + rng.uniform(-3, 3), y + rng.uniform(-3, 3)
            base.append(((x, y), (nx, ny)))
            x, y = nx, ny
    base = base[:unique]
    dups = [rng.choice(base) for _ in range(SEGMENTS - unique)]
    segs = base + [(q, p) if rng.random() < 0.5 else (p, q) for p, q in dups]
    rng.shuffle(segs)
    segs = [(q, p) if rng.random() < 0.33 else (p, q) for p, q in segs]
    return np.array(segs, dtype=float)


def to_geometry(segs):
    g = Geometry()
    for (x0, y0), (x1, y1) in segs.tolist():
        g.move_to(x0, y0).line_to(x1, y1)
    return g


def to_lines(segs):
    return [s[:, 0] + 1j * s[:, 1] for s in segs]


def vpype_merge(lines):
    lc = vp.LineCollection(lines)
    lc.merge(tolerance=TOLERANCE)
    return len(lc)


def vpype_deduplicate(lines):
    doc = vpype_cli.execute(f"deduplicate -t {TOLERANCE}", document=vp.Document(vp.LineCollection(lines)))
    return sum(len(layer) for layer in doc.layers.values())


def shapely_deduplicate(geoms):
    """STRtree candidates within the tolerance, then equals_exact in either direction against earlier ones."""
    tree = shapely.STRtree(geoms)
    i, j = tree.query(geoms, predicate="dwithin", distance=TOLERANCE)
    earlier = j < i
    i, j = i[earlier], j[earlier]
    same = shapely.equals_exact(geoms[i], geoms[j], TOLERANCE)
    same |= shapely.equals_exact(geoms[i], shapely.reverse(geoms[j]), TOLERANCE)
    return len(geoms) - len(np.unique(i[same]))


def node_edit_path(n=10_000):
    rng = random.Random(5)
    g = Geometry().move_to(0, 0)
    for k in range(1, n):
        if k % 3 == 0:
            g.bezier_to(k, 0, k - 0.7, 1, k - 0.3, 1)
        else:
            g.line_to(k, rng.uniform(-1, 1))
    return g


def main():
    segs = drawing()
    g = to_geometry(segs)
    lines = to_lines(segs)
    geoms = shapely.linestrings(segs)
    multi = shapely.multilinestrings(geoms)

    t_ours, (joined, joins) = timed(lambda: g.join_open_contours(TOLERANCE))
    t_vpype = best(lambda: vpype_merge(lines), repeat=1)
    t_shapely = best(lambda: shapely.line_merge(multi))
    row(f"join_open_contours ({joins} joins)", t_ours, t_vpype, "vpype LineCollection.merge", "<= 0.2")
    row("join_open_contours", t_ours, t_shapely, "shapely.line_merge", "< 1")

    t_ours, (_, removed) = timed(lambda: g.remove_duplicate_contours(TOLERANCE))
    t_tree = best(lambda: shapely_deduplicate(geoms))
    if FULL:
        t_dedup = best(lambda: vpype_deduplicate(lines), repeat=1)
        row(f"remove_duplicate_contours ({removed} removed)", t_ours, t_dedup, "vpype deduplicate", "< 1")
    else:
        print(f"remove_duplicate_contours ({removed} removed) vs vpype deduplicate: skipped "
              "(minutes; KELVANE_BENCH_FULL=1 runs it)")
    row("remove_duplicate_contours", t_ours, t_tree, "shapely STRtree+equals_exact", "< 1")

    path = node_edit_path()
    calls = 10_000
    idx = [random.Random(9).randrange(len(path)) for _ in range(calls)]

    def each(fn):
        # Each result is dropped as soon as it is made: a list of 10,000 copies of a 10,000-command
        # path would hold gigabytes (twice, across repeats).
        def run():
            for i in idx:
                fn(i)
        return run

    t_copy = best(each(lambda i: path.copy()))
    t_move = best(each(lambda i: path.move_node(i, 1.5, 2.5)))
    t_delete = best(each(lambda i: path.delete_node(i)))
    row(f"{calls} move_node on {len(path)} commands", t_move, t_copy, "Geometry.copy()", "<= 1.5")
    row(f"{calls} delete_node on {len(path)} commands", t_delete, t_copy, "Geometry.copy()", "<= 1.5")


if __name__ == "__main__":
    main()
