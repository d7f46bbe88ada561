"""Region helpers against their peers, measured in the same run: the tool-centre inset against Shapely 2
and pyclipper, segment clipping against shapely.intersection, the pole of inaccessibility against
shapely.ops.polylabel, the spatial grid against rtree and a Shapely STRtree, and no-fit polygons and
convolutions against pyclipper.MinkowskiSum.

Each line prints the kelvane time, the peer time and their ratio (kelvane / peer; below 1 is faster).
The no-fit polygon row makes 200 calls on each side in the default run (the peer's 10,000 take minutes);
KELVANE_BENCH_FULL=1 makes 10,000.
"""
import math

import numpy as np
import pyclipper
import rtree
import shapely
import shapely.ops

from kelvane.geo.algo import clipping, minkowski2d, offset, polylabel
from kelvane.geo.algo.spatial_grid2d import SpatialGrid
from harness import FULL, row, timed

SCALE = 10_000_000


def ngon(cx, cy, r, n, phase=0.0):
    a = np.linspace(0, 2 * math.pi, n, endpoint=False) + phase
    return [(cx + r * math.cos(t), cy + r * math.sin(t)) for t in a]


def bench_inset(rng):
    pocket = [(0.0, 0.0), (300.0, 0.0), (300.0, 200.0), (0.0, 200.0)]
    centres = rng.uniform(8, 292, (400, 2))
    islands = []
    for cx, cy in centres:
        if 8 <= cy <= 192 and all(math.hypot(cx - x, cy - y) > 9 for x, y, _ in islands):
            islands.append((cx, cy, rng.uniform(2, 4)))
        if len(islands) == 200:
            break
    islands = [ngon(x, y, r, 32) for x, y, r in islands]
    radius = 3.0

    def ours():
        return offset.compute_inset_region(pocket, radius, islands)

    shapely_islands = [shapely.Polygon(p) for p in islands]
    shapely_pocket = shapely.Polygon(pocket)

    def with_shapely():
        grown = shapely.union_all(shapely.buffer(shapely_islands, radius))
        return shapely.difference(shapely.buffer(shapely_pocket, -radius), grown)

    def with_pyclipper():
        o = pyclipper.PyclipperOffset(2.0, radius / 500 * SCALE)
        o.AddPath(pyclipper.scale_to_clipper(pocket, SCALE), pyclipper.JT_ROUND, pyclipper.ET_CLOSEDPOLYGON)
        inset = o.Execute(-radius * SCALE)
        g = pyclipper.PyclipperOffset(2.0, radius / 500 * SCALE)
        for p in islands:
            g.AddPath(pyclipper.scale_to_clipper(p, SCALE), pyclipper.JT_ROUND, pyclipper.ET_CLOSEDPOLYGON)
        grown = g.Execute(radius * SCALE)
        c = pyclipper.Pyclipper()
        c.AddPaths(inset, pyclipper.PT_SUBJECT, True)
        c.AddPaths(grown, pyclipper.PT_CLIP, True)
        return c.Execute(pyclipper.CT_DIFFERENCE, pyclipper.PFT_NONZERO, pyclipper.PFT_NONZERO)

    t_ours, (_, area) = timed(ours, 5)
    t_shapely, ref = timed(with_shapely, 5)
    t_clipper, _ = timed(with_pyclipper, 5)
    assert abs(area - ref.area) < 1e-3 * ref.area, (area, ref.area)
    name = "compute_inset_region 300x200, 200 islands, r=3"
    row(name, t_ours, t_shapely, "shapely buffer/union_all", "faster")
    row(name, t_ours, t_clipper, "pyclipper offset+difference", "<= 1.2x")


def bench_clipping(rng):
    regions = [np.array(ngon(cx, cy, r, 24)) for cx, cy, r in
               zip(rng.uniform(0, 1000, 50), rng.uniform(0, 1000, 50), rng.uniform(10, 60, 50))]
    starts = rng.uniform(0, 1000, (100_000, 2))
    ends = starts + rng.uniform(-40, 40, (100_000, 2))
    segments = [((a[0], a[1]), (b[0], b[1])) for a, b in zip(starts.tolist(), ends.tolist())]
    clip = clipping.clip_line_segment_with_polygons_2d

    def ours():
        return [clip(p1, p2, regions) for p1, p2 in segments]

    lines = shapely.linestrings(np.stack([starts, ends], axis=1))
    # The region set is the union of its polygons (they overlap; a multipolygon of them is invalid).
    area = shapely.union_all([shapely.Polygon(r) for r in regions])
    shapely.prepare(area)

    def with_shapely():
        return shapely.intersection(lines, area)

    t_ours, _ = timed(ours, 3)
    t_shapely, _ = timed(with_shapely, 3)
    row("clip_line_segment_with_polygons_2d 100k x 50", t_ours, t_shapely, "shapely.intersection", ">= 2x faster")


def bench_polylabel(rng):
    a = np.linspace(0, 2 * math.pi, 10_000, endpoint=False)
    r = 500 * (1 + 0.1 * np.sin(9 * a) + 0.02 * np.sin(57 * a))
    shell = list(zip((r * np.cos(a)).tolist(), (r * np.sin(a)).tolist()))
    holes = []
    for k in range(20):
        t = 2 * math.pi * k / 20
        rr = 250 if k % 2 else 120
        holes.append(ngon(rr * math.cos(t), rr * math.sin(t), 25, 24))
    shape = shapely.Polygon(shell, holes)

    t_ours, ours = timed(lambda: polylabel.get_polylabel(shell, holes, 0.5), 20)
    t_shapely, ref = timed(lambda: shapely.ops.polylabel(shape, tolerance=0.5), 20)
    row("get_polylabel 10k vertices, 20 holes, 0.5", t_ours, t_shapely, "shapely.ops.polylabel", ">= 3x faster")
    assert shape.contains(shapely.Point(ours))


def bench_grid(rng):
    n = 100_000
    lo = rng.uniform(0, 10_000, (n, 2))
    size = rng.uniform(1, 20, (n, 2))
    boxes = np.hstack([lo, lo + size]).tolist()
    queries = np.hstack([lo[::-1] + 3, lo[::-1] + 3 + size]).tolist()

    def ours():
        g = SpatialGrid(20.0)
        for i, b in enumerate(boxes):
            g.insert(i, b)
        return [g.query(q) for q in queries]

    def with_rtree():
        idx = rtree.index.Index()
        for i, b in enumerate(boxes):
            idx.insert(i, b)
        return [list(idx.intersection(q)) for q in queries]

    def with_strtree():
        tree = shapely.STRtree(shapely.box(*np.array(boxes).T))
        return [tree.query(shapely.box(*q)) for q in queries]

    t_ours, _ = timed(ours, 3)
    t_rtree, _ = timed(with_rtree, 3)
    t_str, _ = timed(with_strtree, 3)
    row("SpatialGrid 100k inserts + 100k queries", t_ours, t_rtree, "rtree.index.Index", "faster")
    row("SpatialGrid 100k inserts + 100k queries", t_ours, t_str, "shapely STRtree", "faster")


def bench_minkowski(rng):
    a = ngon(0, 0, 50, 64)
    b = ngon(0, 0, 10, 64, 0.1)
    nfp = minkowski2d.get_no_fit_polygon
    calls = 10_000 if FULL else 200
    t_ours, _ = timed(lambda: [nfp(a, b) for _ in range(calls)], 3)
    ia, ib = pyclipper.scale_to_clipper(a, 1000), pyclipper.scale_to_clipper([(-x, -y) for x, y in b], 1000)
    # The peer unions 4,096 quadrilaterals per call: one run of the calls is enough.
    t_peer, _ = timed(lambda: [pyclipper.MinkowskiSum(ia, ib, True) for _ in range(calls)], 1)
    row(f"get_no_fit_polygon 64-gons x {calls:,}", t_ours, t_peer, "pyclipper.MinkowskiSum", "faster")

    t = np.linspace(0, 2 * math.pi, 100, endpoint=False)
    sa = list(zip((60 * np.cos(t) * (1 + 0.3 * np.sin(5 * t))).tolist(), (60 * np.sin(t)).tolist()))
    sb = list(zip((8 * np.cos(t)).tolist(), (5 * np.sin(t) * (1 + 0.4 * np.cos(3 * t))).tolist()))

    from kelvane.geo.shape import polygon as P

    def ours():
        # The quadrilaterals come in both orientations: counter-clockwise ones make the sum's union
        # under NonZero, as pyclipper.MinkowskiSum turns them itself.
        quads = minkowski2d.convolve_point_sequences(sa, sb)
        cw = P.is_polygon_clockwise
        return P.get_polygons_union([q[::-1] if cw(q) else q for q in quads])

    pa, pb = pyclipper.scale_to_clipper(sa, 1000), pyclipper.scale_to_clipper(sb, 1000)
    t_ours, union = timed(ours, 3)
    t_peer, ref = timed(lambda: pyclipper.MinkowskiSum(pa, pb, True), 3)
    area = sum(P.get_polygon_signed_area(p) for p in union)
    ref_area = sum(pyclipper.Area(p) for p in ref) / 1e6
    assert abs(area - ref_area) < 1e-3 * abs(ref_area), (area, ref_area)
    row("convolve_point_sequences + union, 100 x 100", t_ours, t_peer, "pyclipper.MinkowskiSum", "faster")


if __name__ == "__main__":
    rng = np.random.default_rng(7)
    bench_inset(rng)
    bench_clipping(rng)
    bench_polylabel(rng)
    bench_grid(rng)
    bench_minkowski(rng)
