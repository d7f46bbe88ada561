"""The medial axis and narrow passages against their peers, measured in the same run, on a 500 x 300 mm
pocket with 20 round islands:

- MedialAxis.compute at 0.5 mm spacing against scikit-image's morphology.medial_axis of the pocket
  rasterised at 0.5 mm (rasterising included), and against a scipy.spatial.Voronoi skeleton of the same
  boundary samples, its vertices filtered with shapely.contains_xy;
- 1,000 path_between_cleared queries with 50 cleared polygons (native: the query has no Python binding)
  against shapely.contains_xy for the mask and scipy.sparse.csgraph.shortest_path on the cleared
  subgraph, one source per query;
- find_narrow_passages with w = 6 against Shapely 2's opening p - (p - w/2) + w/2.

Each line prints the kelvane time, the peer time and their ratio (kelvane / peer; below 1 is faster).
"""
import math
import os
import subprocess
import tempfile

import numpy as np
import scipy.sparse
import scipy.sparse.csgraph
import scipy.spatial
import shapely
import skimage.draw
import skimage.morphology

import kelvane
from kelvane.geo.algo.medial_axis import MedialAxis
from kelvane.geo.algo.narrow import find_narrow_passages
from kelvane.geo.shape.polygon import resample_polygon
from harness import row, timed

SPACING = 0.5
W, H = 500.0, 300.0


def ngon(cx, cy, r, n):
    return [(cx + r * math.cos(2 * math.pi * k / n), cy + r * math.sin(2 * math.pi * k / n)) for k in range(n)]


def pocket():
    outer = [(0.0, 0.0), (W, 0.0), (W, H), (0.0, H)]
    # 5 x 4 islands of radius 8 to 14; two of them close to the walls leave narrow gaps.
    islands = []
    for i in range(5):
        for j in range(4):
            cx, cy = 60 + 95 * i, 45 + 70 * j
            islands.append(ngon(cx, cy, 8 + (i * 4 + j) % 7, 32))
    islands[0] = ngon(13.0, 45.0, 10.0, 32)      # 3 mm from the left wall
    islands[19] = ngon(440.0, 285.0, 11.0, 32)   # 4 mm from the top wall
    return outer, islands


def peer_skimage(outer, islands):
    cols, rows = int(W / SPACING), int(H / SPACING)
    img = np.zeros((rows, cols), dtype=bool)
    o = np.asarray(outer) / SPACING
    rr, cc = skimage.draw.polygon(o[:, 1], o[:, 0], img.shape)
    img[rr, cc] = True
    for isl in islands:
        p = np.asarray(isl) / SPACING
        rr, cc = skimage.draw.polygon(p[:, 1], p[:, 0], img.shape)
        img[rr, cc] = False
    return skimage.morphology.medial_axis(img)


def peer_voronoi(samples, region):
    vor = scipy.spatial.Voronoi(samples)
    v = vor.vertices
    return v[shapely.contains_xy(region, v[:, 0], v[:, 1])]


def bench_compute(outer, islands, region):
    t_ours, axis = timed(lambda: MedialAxis.compute(outer, islands, 0.5, SPACING), repeat=5)
    t_sk, skel = timed(lambda: peer_skimage(outer, islands), repeat=3)
    samples = np.concatenate([np.asarray(resample_polygon(r, SPACING)) for r in [outer] + islands])
    shapely.prepare(region)
    t_vor, verts = timed(lambda: peer_voronoi(samples, region), repeat=5)
    label = f"MedialAxis.compute 500x300, 20 islands, 0.5 mm"
    row(label, t_ours, t_sk, "skimage medial_axis", "< 1")
    row(label, t_ours, t_vor, "scipy Voronoi+contains_xy", "< 1")
    print(f"{'':<46} {len(axis.nodes)} nodes (skimage {int(skel.sum())} pixels, Voronoi {len(verts)} vertices)")
    return axis


def peer_cleared_paths(nodes, edges, cleared, queries):
    """One mask and one single-source shortest-path search on the cleared subgraph per query."""
    xy = np.asarray(nodes)
    n = len(xy)
    e = np.asarray(edges)
    tree_nodes = xy
    found = 0
    for (x0, y0), (x1, y1) in queries:
        mask = shapely.contains_xy(cleared, xy[:, 0], xy[:, 1])
        keep = mask[e[:, 0]] & mask[e[:, 1]]
        g = scipy.sparse.coo_matrix((np.ones(keep.sum()), (e[keep, 0], e[keep, 1])), shape=(n, n)).tocsr()
        f = int(np.argmin((tree_nodes[:, 0] - x0) ** 2 + (tree_nodes[:, 1] - y0) ** 2))
        t = int(np.argmin((tree_nodes[:, 0] - x1) ** 2 + (tree_nodes[:, 1] - y1) ** 2))
        dist, pred = scipy.sparse.csgraph.shortest_path(g, directed=False, indices=f, return_predecessors=True)
        if np.isfinite(dist[t]):
            path = [t]
            while path[-1] != f:
                path.append(pred[path[-1]])
            found += 1
    return found


def bench_cleared(outer, islands, axis, rng):
    cleared = []
    for _ in range(50):
        cx, cy = rng.uniform(20, W - 20), rng.uniform(20, H - 20)
        cleared.append(ngon(cx, cy, rng.uniform(20, 60), 32))
    queries = [((rng.uniform(0, W), rng.uniform(0, H)), (rng.uniform(0, W), rng.uniform(0, H))) for _ in range(1000)]
    exe = os.path.join(os.path.dirname(kelvane.__file__), "kelvane_bench_medial_axis")
    if not os.path.exists(exe):
        print("path_between_cleared: native harness not built")
        return
    with tempfile.NamedTemporaryFile("w", suffix=".txt") as f:
        def ring(r):
            f.write(f"{len(r)}\n" + "".join(f"{x!r} {y!r}\n" for x, y in r))
        ring(outer)
        f.write(f"{len(islands)}\n")
        for r in islands:
            ring(r)
        f.write(f"{len(cleared)}\n")
        for r in cleared:
            ring(r)
        f.write(f"0.5 {SPACING!r} {len(queries)}\n")
        f.write("".join(f"{a[0]!r} {a[1]!r} {b[0]!r} {b[1]!r}\n" for a, b in queries))
        f.flush()
        out = subprocess.check_output([exe, f.name]).decode().split()
    got = dict(zip(out[::2], out[1::2]))
    t_ours = float(got["path_between_cleared"])
    union = shapely.union_all([shapely.Polygon(c) for c in cleared])
    shapely.prepare(union)
    t_peer, found = timed(lambda: peer_cleared_paths(axis.nodes, axis.edges, union, queries), repeat=1)
    row("1,000 path_between_cleared, 50 cleared polygons", t_ours, t_peer, "contains_xy+csgraph", "<= 0.2")
    print(f"{'':<46} {got['found']} paths found (peer {found}) on {got['nodes']} nodes")


def bench_narrow(outer, islands, region):
    w = 6.0
    t_ours, ours = timed(lambda: find_narrow_passages(outer, islands, w), repeat=5)
    t_peer, peer = timed(lambda: region.difference(region.buffer(-w / 2).buffer(w / 2)), repeat=5)
    row("find_narrow_passages w = 6", t_ours, t_peer, "shapely opening", "< 1")
    print(f"{'':<46} {len(ours)} passages (peer {len(getattr(peer, 'geoms', [peer]))} pieces)")


def main():
    rng = np.random.default_rng(21)
    outer, islands = pocket()
    region = shapely.Polygon(outer, islands)
    axis = bench_compute(outer, islands, region)
    bench_cleared(outer, islands, axis, rng)
    bench_narrow(outer, islands, shapely.Polygon(outer, islands))


if __name__ == "__main__":
    main()
