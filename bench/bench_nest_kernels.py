"""Nesting kernels against pyclipper (the same Clipper 1 library) and Shapely 2.

nfp_minkowski of two stars of 50, 200 and 1,000 vertices; pyclipper.MinkowskiDiff is the peer at 50 and
100 vertices in the default run and at 50 and 200 with KELVANE_BENCH_FULL=1 (it grows faster than n^2 on
these stars: about two minutes at 200), never at 1,000."""
import math

import numpy as np
import pyclipper
import shapely

from harness import FULL, best, row
from kelvane.geo.algo.nest2d import collision, ifp, nfp
from kelvane.geo.algo.spatial_grid2d import SpatialGrid


def star(n, r, rng, cx=0.0, cy=0.0):
    k = rng.uniform(0.4, 1.0, n)
    a = np.arange(n) * 2 * math.pi / n
    return [(float(cx + r * k[i] * math.cos(a[i])), float(cy + r * k[i] * math.sin(a[i]))) for i in range(n)]


def bench_nfp():
    rng = np.random.default_rng(1)
    for n in (50, 200, 1000) if FULL else (50, 100, 1000):
        a, b = star(n, 50, rng), star(n, 10, rng)
        scale = 1e7
        ia = [(round(x * scale), round(y * scale)) for x, y in a]
        ib = [(round(x * scale), round(y * scale)) for x, y in b]
        ours = best(lambda: nfp.nfp_minkowski(a, b), 1 if n > 200 else 3)
        if n > 200:
            # pyclipper takes minutes here (it grows faster than n^2 on these stars): ours alone.
            row(f"nfp_minkowski {n} x {n} vertices", ours)
            continue
        peer = best(lambda: pyclipper.MinkowskiDiff(ia, ib), 1)
        row(f"nfp_minkowski {n} x {n} vertices", ours, peer, "pyclipper.MinkowskiDiff", "<= 1.2")


def bench_ifp():
    rng = np.random.default_rng(2)
    part = star(200, 40, rng)
    sheet = [(0.0, 0.0), (3000.0, 0.0), (3000.0, 1500.0), (0.0, 1500.0)]

    def shapely_ifp():
        neg = -np.array(part)
        zones = [shapely.Polygon(neg + v) for v in sheet]
        n = len(sheet)
        for k in range(n):
            p1, p2 = np.array(sheet[k - 1]), np.array(sheet[k])
            zones.append(shapely.MultiPoint(np.vstack([neg + p1, neg + p2])).convex_hull)
        return shapely.Polygon(sheet).difference(shapely.union_all(zones))

    ours = best(lambda: ifp.inner_fit_polygon(sheet, part), 5)
    peer = best(shapely_ifp, 5)
    row("inner_fit_polygon 200-vertex part, 3000x1500", ours, peer, "shapely union_all + difference", "< 1")


def bench_overlap():
    rng = np.random.default_rng(3)
    placed, hulls, boxes = [], [], []
    grid = SpatialGrid(50.0)
    for i in range(1000):
        cx, cy = rng.uniform(0, 3000), rng.uniform(0, 1500)
        p = star(20, 15, rng, cx, cy)
        placed.append([np.array(p)])
        hulls.append([np.array(shapely.MultiPoint(p).convex_hull.exterior.coords[:-1])])
        xs, ys = [q[0] for q in p], [q[1] for q in p]
        grid.insert(i, (min(xs), min(ys), max(xs), max(ys)))
    cands = []
    for _ in range(10_000):
        cx, cy = rng.uniform(0, 3000), rng.uniform(0, 1500)
        p = np.array(star(20, 15, rng, cx, cy))
        h = np.array(shapely.MultiPoint(p).convex_hull.exterior.coords[:-1])
        cands.append((p, h))
    min_area = 10.0

    def ours():
        return [collision.does_any_overlap_hierarchical_grid([p], [h], placed, hulls, grid, (math.nan, 0, 0, 0),
                                                             min_area) for p, h in cands]

    sh_placed = [shapely.Polygon(g[0]) for g in placed]
    tree = shapely.STRtree(sh_placed)

    def peer():
        out = []
        for p, _ in cands:
            c = shapely.Polygon(p)
            hit = False
            for j in tree.query(c, predicate="intersects"):
                if shapely.intersection(c, sh_placed[j]).area > min_area / 1e14:
                    hit = True
                    break
            out.append(hit)
        return out

    t_ours, t_peer = best(ours, 3), best(peer, 3)
    agree = sum(a == b for a, b in zip(ours(), peer()))
    row("hierarchical grid overlap, 10k tests / 1k parts", t_ours, t_peer, "shapely STRtree + intersection",
        "<= 0.5")
    print(f"  answers agreeing with Shapely: {agree} of {len(cands)}")


if __name__ == "__main__":
    bench_nfp()
    bench_ifp()
    bench_overlap()
