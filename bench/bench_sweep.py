"""Swept tool outlines, sweep collisions and the array fast paths against Shapely 2, NumPy and
matplotlib, measured in the same run.

Each line prints the kelvane time, the peer time and their ratio (kelvane / peer; below 1 is faster).
"""
import math
import time

import numpy as np
import shapely
from matplotlib.path import Path

from kelvane.geo.shape import polygon as P
from harness import best, row, timed  # noqa: F401

RADIUS = 3.0


def random_walks(rng, count, n):
    """Smoothly turning walks of n points, 2 mm steps, inside a 500 x 500 field."""
    start = rng.uniform(50, 450, (count, 2))
    heading = rng.uniform(0, 2 * math.pi, count)[:, None] + np.cumsum(rng.normal(0, 0.3, (count, n - 1)), axis=1)
    steps = np.stack([np.cos(heading), np.sin(heading)], axis=2) * 2.0
    pts = np.concatenate([start[:, None, :], start[:, None, :] + np.cumsum(steps, axis=1)], axis=1)
    return [[(float(x), float(y)) for x, y in p] for p in pts]


def bench_sweep_union(rng):
    paths = random_walks(rng, 2000, 50)
    lines = shapely.linestrings([np.array(p) for p in paths])

    def ours():
        outlines = [P.get_polyline_swept_polygon(p, RADIUS)[0] for p in paths]
        return P.get_polygons_union(outlines)

    def peer():
        return shapely.union_all(shapely.buffer(lines, RADIUS, quad_segs=16))

    t_ours, region = timed(ours, repeat=1)
    t_peer, shape = timed(peer, repeat=1)
    area = sum(P.get_polygon_signed_area(p) for p in region)
    row("sweep 2,000 x 50-point paths (r=3) + union", t_ours, t_peer, "shapely buffer+union_all")
    print(f"{'':<46} area kelvane {area:.1f} mm^2, shapely {shape.area:.1f} mm^2")


def bench_sweep_collision(rng):
    # 200 obstacles on a 20 x 10 lattice; the moves run along the free corridors between the rows, so
    # every move is tested against every obstacle (no early hit).
    obstacles = []
    for i in range(20):
        for j in range(10):
            cx, cy = 25 + 50 * i, 25 + 50 * j
            r = rng.uniform(5, 10)
            a = np.linspace(0, 2 * math.pi, 24, endpoint=False)
            obstacles.append([(cx + r * math.cos(t), cy + r * math.sin(t)) for t in a])
    moves = 100_000
    xs = np.linspace(0, 1000, moves // 10 + 1)
    path = []
    for k in range(10):  # corridors at y = 50, 100, ..., 500, alternately left and right
        y = 50.0 * (k + 1)
        seq = xs if k % 2 == 0 else xs[::-1]
        path.extend((float(x), y) for x in seq)
    path = path[:moves + 1]
    r = 1.0
    starts = np.array(path[:-1])
    ends = np.array(path[1:])
    segs = shapely.linestrings(np.stack([starts, ends], axis=1))
    tree = shapely.STRtree(shapely.polygons([np.array(o) for o in obstacles]))

    t_ours, hit = timed(lambda: P.does_path_sweep_intersect_polygon(path, r, obstacles))
    t_peer, pairs = timed(lambda: tree.query(segs, predicate="dwithin", distance=r))
    assert hit is False and pairs.shape[1] == 0
    row("100,000 moves vs 200 obstacles (r=1)", t_ours, t_peer, "STRtree.query dwithin")


def bench_arrays(rng):
    n = 1_000_000
    a = np.linspace(0, 2 * math.pi, n, endpoint=False)
    rad = 100 + 5 * np.sin(a * 37)
    poly = np.stack([rad * np.cos(a), rad * np.sin(a)], axis=1)

    def shoelace():
        x, y = poly[:, 0], poly[:, 1]
        return 0.5 * float(np.dot(x, np.roll(y, -1)) - np.dot(y, np.roll(x, -1)))

    t_ours, area = timed(lambda: P.polygon_area_numpy(poly), repeat=5)
    t_peer, ref = timed(shoelace, repeat=5)
    assert math.isclose(area, ref, rel_tol=1e-9)
    row("polygon_area_numpy, 1,000,000 vertices", t_ours, t_peer, "NumPy shoelace")

    path = Path(poly)
    q = (10.0, 20.0)
    t_ours, inside = timed(lambda: P.point_in_polygon_numpy(q, poly), repeat=5)
    t_peer, ref = timed(lambda: path.contains_point(q), repeat=5)
    assert inside == bool(ref)
    row("point_in_polygon_numpy, 1,000,000 vertices", t_ours, t_peer, "matplotlib contains_point")


def main():
    rng = np.random.default_rng(7)
    bench_sweep_union(rng)
    bench_sweep_collision(rng)
    bench_arrays(rng)


if __name__ == "__main__":
    main()
