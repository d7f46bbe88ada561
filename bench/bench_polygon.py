"""Polygon booleans, unions, cleaning, containment and offsets against pyclipper (the same clipping
engine called directly), pyclipr (Clipper2), Shapely 2 and matplotlib, measured in the same run.

Each line prints the kelvane time, the peer time and their ratio (kelvane / peer; below 1 is faster).
The large unions (one overlapping union of 3,282 round-ended pieces, swept discs united one by one and at
once) are timed in CPU time of the whole process, every thread counted, so a shared machine's load
does not favour either side.

The default run leaves out the pure-Python-scaled pyclipper boolean peer, unites a 50 x 50 lattice of
disjoint polygons and asks 100,000 containment queries; KELVANE_BENCH_FULL=1 times that peer over its
rounds, the 100 x 100 lattice and 1,000,000 queries.  KELVANE_BENCH_PIP_QUERIES sets the number of
containment queries in either run.
"""
import math
import os
import time

import numpy as np
import pyclipper
import pyclipr
import shapely
from matplotlib.path import Path

from kelvane.geo.shape import polygon as P
from harness import FULL, row, timed

SCALE = 10_000_000


def random_polygons(rng, count, n):
    centers = rng.uniform(10, 490, (count, 2))
    radii = rng.uniform(2, 8, count)
    angles = np.linspace(0, 2 * math.pi, n, endpoint=False)
    out = []
    for (cx, cy), r in zip(centers, radii):
        rr = r * rng.uniform(0.7, 1.0, n)
        out.append(np.column_stack([cx + rr * np.cos(angles), cy + rr * np.sin(angles)]))
    return out


def outline(rng, n, radius=100.0, noise=0.0):
    a = np.linspace(0, 2 * math.pi, n, endpoint=False)
    r = radius * (1 + 0.05 * np.sin(7 * a) + noise * rng.uniform(-1, 1, n))
    return np.ascontiguousarray(np.column_stack([r * np.cos(a), r * np.sin(a)]))


def bench_booleans(rng):
    polys = random_polygons(rng, 5000, 64)
    lists = [[tuple(p) for p in poly.tolist()] for poly in polys]
    stock = [(0.0, 0.0), (500.0, 0.0), (500.0, 500.0), (0.0, 500.0)]

    def ours():
        merged = P.get_polygons_union(lists)
        return P.get_polygons_group_difference([stock], merged)

    def clipper():
        paths = pyclipper.scale_to_clipper(lists, SCALE)
        pc = pyclipper.Pyclipper()
        pc.AddPaths(paths, pyclipper.PT_SUBJECT, True)
        pc.AddPaths(paths, pyclipper.PT_CLIP, True)
        merged = pc.Execute(pyclipper.CT_UNION, pyclipper.PFT_NONZERO, pyclipper.PFT_NONZERO)
        pc = pyclipper.Pyclipper()
        pc.AddPath(pyclipper.scale_to_clipper(stock, SCALE), pyclipper.PT_SUBJECT, True)
        pc.AddPaths(merged, pyclipper.PT_CLIP, True)
        out = pc.Execute(pyclipper.CT_DIFFERENCE, pyclipper.PFT_NONZERO, pyclipper.PFT_NONZERO)
        return pyclipper.scale_from_clipper(out, SCALE)

    shp = shapely.polygons(polys)
    shp_stock = shapely.Polygon(stock)

    def shapely_run():
        return shapely.difference(shp_stock, shapely.union_all(shp))

    t_ours, res = timed(ours)
    t_shp, ref = timed(shapely_run)
    area = sum(P.get_polygon_signed_area(p) for p in res)
    print(f"union of 5,000 64-gons, then stock difference: area {area:.3f} (Shapely {ref.area:.3f})")
    if FULL:
        t_clip, _ = timed(clipper, repeat=3)  # seconds of scaling in Python per round
        row("  union + difference", t_ours, t_clip, "pyclipper")
    else:
        print("  union + difference against pyclipper (seconds of scaling in Python): KELVANE_BENCH_FULL=1")
    row("  union + difference", t_ours, t_shp, "Shapely union_all+diff")


def disjoint_polygons(rng, side, n):
    # A side x side lattice of star-shaped n-gons that never touch.
    angles = np.linspace(0, 2 * math.pi, n, endpoint=False)
    out = []
    for i in range(side):
        for j in range(side):
            rr = 4.0 * rng.uniform(0.7, 1.0, n)
            out.append(np.column_stack([10.0 * i + rr * np.cos(angles), 10.0 * j + rr * np.sin(angles)]))
    return out


def bench_union(rng):
    # The default run takes the lattice's lower-left 50 x 50 corner (the same draws either way).
    lattice = disjoint_polygons(rng, 100, 64)
    side = 100 if FULL else 50
    cases = [("disjoint", [p for k, p in enumerate(lattice) if k // 100 < side and k % 100 < side]),
             ("overlapping", [np.ascontiguousarray(p) for p in random_polygons(rng, 5000, 64)])]
    for name, polys in cases:
        scaled = [np.round(p * SCALE).astype(np.int64).tolist() for p in polys]

        def ours():
            return P.get_polygons_union(polys)

        def clipper2():
            c = pyclipr.Clipper()
            c.scaleFactor = SCALE
            c.addPaths(polys, pyclipr.Subject)
            return c.execute(pyclipr.Union, pyclipr.FillRule.NonZero)

        def clipper1():
            pc = pyclipper.Pyclipper()
            pc.AddPaths(scaled, pyclipper.PT_SUBJECT, True)
            return pc.Execute(pyclipper.CT_UNION, pyclipper.PFT_NONZERO, pyclipper.PFT_NONZERO)

        t_ours, res = timed(ours)
        t_c2, ref2 = timed(clipper2, repeat=1)
        t_c1, ref1 = timed(clipper1, repeat=1)
        area = sum(P.get_polygon_signed_area(p) for p in res)
        area2 = sum(P.get_polygon_signed_area(p) for p in ref2)
        area1 = sum(P.get_polygon_signed_area(p) for p in ref1) / SCALE ** 2
        print(f"union of {len(polys):,} {name} 64-gons: area {area:.3f} (pyclipr {area2:.3f}, pyclipper {area1:.3f}), "
              f"{len(res):,} polygons")
        # Exact: the symmetric difference with Clipper2's region, in mm².
        x = pyclipr.Clipper()
        x.scaleFactor = SCALE
        x.addPaths([np.asarray(p) for p in res], pyclipr.Subject)
        x.addPaths([np.asarray(p) for p in ref2], pyclipr.Clip)
        apart = sum(abs(P.get_polygon_signed_area(p)) for p in x.execute(pyclipr.Xor, pyclipr.FillRule.NonZero))
        print(f"  symmetric difference with pyclipr: {apart:.3g} mm² ({apart / max(abs(area2), 1e-300):.2g} of the area)")
        goal = "ratio <= 1" if name == "disjoint" else "ratio <= 0.33"
        row("  get_polygons_union", t_ours, t_c2, "pyclipr one union", goal=goal)
        row("  get_polygons_union", t_ours, t_c1, "pyclipper one union")


def dense_square(n):
    t = np.linspace(0, 10, n // 4, endpoint=False)
    z, c = np.zeros_like(t), np.full_like(t, 10.0)
    return np.concatenate([np.column_stack(e) for e in ((t, z), (c, t), (10 - t, c), (z, 10 - t))])


def bench_clean():
    big = dense_square(1_000_000)
    t_ours, res = timed(lambda: P.clean_polygon(big))
    line = shapely.LineString(big)
    t_shp, ref = timed(lambda: shapely.simplify(line, 1e-6))
    print(f"clean of a square sampled with 1,000,000 vertices: {len(res)} vertices (Shapely {len(ref.coords)})")
    row("  clean_polygon", t_ours, t_shp, "shapely.simplify")
    # Clipper2's SimplifyPath walks over removed vertices again and again: measured at a smaller size.
    small = dense_square(50_000)
    t_ours, res = timed(lambda: P.clean_polygon(small))
    t_c2, ref = timed(lambda: pyclipr.simplifyPath(small, 1e-6, SCALE, True), repeat=1)
    print(f"clean of a square sampled with 50,000 vertices: {len(res)} vertices (pyclipr {len(ref)})")
    row("  clean_polygon", t_ours, t_c2, "pyclipr.simplifyPath")


def bench_containment(rng):
    n_queries = int(os.environ.get("KELVANE_BENCH_PIP_QUERIES", "1000000" if FULL else "100000"))
    poly = outline(rng, 10_000, noise=0.01)
    q = rng.uniform(-120, 120, (n_queries, 2))
    pts = [tuple(p) for p in q.tolist()]
    inside = P.is_point_inside_polygon

    def ours():
        return [inside(p, poly) for p in pts]

    shp = shapely.Polygon(poly)
    shapely.prepare(shp)
    path = Path(poly, closed=False)

    t_ours, res = timed(ours, repeat=1)
    t_shp, ref = timed(lambda: shapely.contains_xy(shp, q[:, 0], q[:, 1]), repeat=1)
    t_mpl, _ = timed(lambda: path.contains_points(q), repeat=1)
    agree = np.mean(np.array(res) == ref)
    print(f"{n_queries:,} point-in-polygon queries on a 10,000-vertex outline (agreement {agree:.6f})")
    row("  is_point_inside_polygon", t_ours, t_shp, "shapely.contains_xy")
    row("  is_point_inside_polygon", t_ours, t_mpl, "Path.contains_points")


def bench_offset(rng):
    poly = outline(rng, 100_000)
    lst = [tuple(p) for p in poly.tolist()]

    def ours():
        return P.offset_polygon(poly, 1.0, P.JoinStyle.ROUND)

    delta = 1.0 * SCALE

    def clipper():
        co = pyclipper.PyclipperOffset(2.0 * SCALE, math.log10(2 + delta) * 0.25)
        co.AddPath(pyclipper.scale_to_clipper(lst, SCALE), pyclipper.JT_ROUND, pyclipper.ET_CLOSEDPOLYGON)
        return pyclipper.scale_from_clipper(co.Execute(delta), SCALE)

    shp = shapely.Polygon(poly)
    t_ours, res = timed(ours, repeat=1)
    t_clip, ref = timed(clipper, repeat=1)
    t_shp, sref = timed(lambda: shapely.buffer(shp, 1.0), repeat=1)
    print(f"ROUND 1 mm offset of a 100,000-vertex outline: {len(res[0]):,} vertices "
          f"(pyclipper {len(ref[0]):,}, Shapely {len(sref.exterior.coords) - 1:,})")
    row("  offset_polygon", t_ours, t_clip, "pyclipper")
    row("  offset_polygon", t_ours, t_shp, "shapely.buffer")


def capsule(a, b, r, cap_points=27):
    """The outline at distance r around segment a-b (round ends of cap_points points each), counter-clockwise."""
    (ax, ay), (bx, by) = a, b
    t = math.atan2(by - ay, bx - ax)
    s = np.linspace(-math.pi / 2, math.pi / 2, cap_points) + t
    far = np.column_stack([bx + r * np.cos(s), by + r * np.sin(s)])
    near = np.column_stack([ax + r * np.cos(s + math.pi), ay + r * np.sin(s + math.pi)])
    return np.ascontiguousarray(np.vstack([far, near]))


def cpu_timed(fn, repeat=1):
    """Least CPU time of the process (every thread) over `repeat` calls, and the last result."""
    best, out = math.inf, None
    for _ in range(repeat):
        t0 = time.process_time()
        out = fn()
        best = min(best, time.process_time() - t0)
    return best, out


def clipper2_union(polys):
    c = pyclipr.Clipper()
    c.scaleFactor = SCALE
    c.addPaths(polys, pyclipr.Subject)
    return c.execute(pyclipr.Union, pyclipr.FillRule.NonZero)


def bench_large_unions(rng):
    """CPU time (all threads) of one large overlapping union, and of swept discs united one by one and at once."""
    # 3,282 round-ended pieces of nearly collinear lines across the same 60 mm, all overlapping one
    # another: 177,228 vertices, most scanlines crossing thousands of edges.
    pieces = []
    for _ in range(3282):
        y0 = rng.uniform(0.0, 4.0)
        pieces.append(capsule((rng.uniform(0.0, 2.0), y0), (rng.uniform(58.0, 60.0), y0 + rng.normal(0.0, 0.05)), 1.0))
    t_ours, res = cpu_timed(lambda: P.get_polygons_union(pieces))
    t_c2, ref = cpu_timed(lambda: clipper2_union(pieces))
    area = sum(P.get_polygon_signed_area(p) for p in res)
    area2 = sum(P.get_polygon_signed_area(p) for p in ref)
    print(f"union of {len(pieces):,} overlapping round-ended pieces ({sum(len(p) for p in pieces):,} vertices): "
          f"area {area:.4f} (pyclipr {area2:.4f}), {len(res)} rings (pyclipr {len(ref)}); CPU time")
    row("  get_polygons_union", t_ours, t_c2, "pyclipr one union", goal="ratio <= 1")
    # 1,500 discs of 64 points along a random walk, united into a growing region one by one.
    angles = np.linspace(0, 2 * math.pi, 64, endpoint=False)
    centres = np.cumsum(rng.normal(0.0, 0.4, (1500, 2)), axis=0)
    discs = [np.ascontiguousarray(np.column_stack([cx + 1.5 * np.cos(angles), cy + 1.5 * np.sin(angles)])) for cx, cy in centres]

    def ours_walk():
        region = []
        for d in discs:
            region = P.get_polygons_union(region + [d])
        return region

    def clipper2_walk():
        region = []
        for d in discs:
            region = clipper2_union([np.asarray(p) for p in region] + [d])
        return region

    t_ours, res = cpu_timed(ours_walk)
    t_c2, ref = cpu_timed(clipper2_walk)
    area = sum(P.get_polygon_signed_area(p) for p in res)
    area2 = sum(P.get_polygon_signed_area(p) for p in ref)
    print(f"1,500 swept discs united one by one: area {area:.4f} (pyclipr {area2:.4f}); CPU time")
    row("  get_polygons_union, one by one", t_ours, t_c2, "pyclipr one by one")
    t_ours, res = cpu_timed(lambda: P.get_polygons_union(discs), repeat=3)
    t_c2, ref = cpu_timed(lambda: clipper2_union(discs), repeat=3)
    row("  get_polygons_union, at once", t_ours, t_c2, "pyclipr one union")


def main():
    rng = np.random.default_rng(7)
    bench_booleans(rng)
    bench_union(rng)
    bench_large_unions(np.random.default_rng(11))
    bench_clean()
    bench_offset(rng)
    bench_containment(rng)


if __name__ == "__main__":
    main()
