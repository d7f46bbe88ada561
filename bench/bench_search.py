"""Grid search, cylinder wrapping, root finders and path ordering against their usual peers."""
import math

import numpy as np
import scipy.optimize
import shapely
from skimage.graph import route_through_array

from harness import best, per_call, row
from kelvane.geo.algo import astar, cylindrical, ordering, rootfind


def square(x0, y0, x1, y1):
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]


def bench_find_path():
    rng = np.random.default_rng(1)
    free = [square(0.0, 0.0, 1000.0, 1000.0)]
    obstacles = []
    for _ in range(200):
        cx, cy = rng.uniform(50, 950, 2)
        w, h = rng.uniform(5, 40, 2)
        obstacles.append(square(float(cx - w), float(cy - h), float(cx + w), float(cy + h)))
    start, goal = (5.5, 5.5), (994.5, 994.5)

    t_all = best(lambda: astar.find_path(start, goal, free, obstacles, 0.0, 1.0), 3)
    # Same start and goal cell: the grid is built and rasterised, and the search stops at once.
    t_raster = best(lambda: astar.find_path(start, (5.6, 5.6), free, obstacles, 0.0, 1.0), 3)

    # The peer's occupancy grid: the same cells (origin one cell outside the free space), obstacles
    # grown by half a cell with round joins, blocked cells impassable.
    def peer_raster():
        xs = -1.0 + np.arange(1002) + 0.5
        gx, gy = np.meshgrid(xs, xs)
        grown = shapely.union_all([shapely.Polygon(o).buffer(0.5) for o in obstacles])
        blocked = shapely.contains_xy(grown, gx, gy) | ~shapely.contains_xy(shapely.Polygon(free[0]).buffer(1e-9), gx, gy)
        return np.where(blocked, np.inf, 1.0)

    t_peer_raster = best(peer_raster, 1)
    cost = peer_raster()
    s, g = (6, 6), (995, 995)  # (row, col) of the start and goal cells
    t_peer = best(lambda: route_through_array(cost, s, g, fully_connected=True, geometric=True), 3)
    row("find_path 1000x1000 search only", t_all - t_raster, t_peer, "skimage route_through_array",
        "< 1")
    row("find_path 1000x1000 whole call", t_all, t_peer, "skimage route_through_array", "< 2")
    row("find_path rasterisation alone", t_raster, t_peer_raster, "shapely contains_xy grid")


def bench_cylinder():
    rng = np.random.default_rng(2)
    n = 1_000_000
    verts = np.empty((2 * n, 3), np.float32)
    verts[:, 0] = rng.uniform(0, 100, 2 * n)
    verts[:, 1] = rng.uniform(0, 360, 2 * n)
    verts[:, 2] = 0
    # Short segments along the angle, as in a real job.
    verts[1::2, 1] = verts[0::2, 1] + rng.uniform(-5, 5, n)
    colors = rng.uniform(0, 1, (2 * n, 4)).astype(np.float32)
    diameter = 50.0

    def numpy_wrap():
        v = verts.astype(np.float64).reshape(n, 6)
        r = diameter / 2
        step = 2 * math.acos(1 - 0.05 / r)
        th0, th1 = np.radians(v[:, 1]), np.radians(v[:, 4])
        g = np.maximum(1, np.ceil(np.abs(th1 - th0) / step)).astype(np.int64)
        cum = np.concatenate([[0], np.cumsum(g)]).astype(np.int32)
        seg = np.repeat(np.arange(n), g)
        i = np.arange(cum[-1]) - np.repeat(cum[:-1], g)
        gg = g[seg].astype(np.float64)
        out = np.empty((cum[-1], 2, 3), np.float32)
        for j, t in enumerate((i / gg, (i + 1) / gg)):
            a = v[seg]
            th = np.radians(a[:, 1] + (a[:, 4] - a[:, 1]) * t)
            rad = a[:, 2] + (a[:, 5] - a[:, 2]) * t + r
            out[:, j, 0] = a[:, 0] + (a[:, 3] - a[:, 0]) * t
            out[:, j, 1] = rad * np.sin(th)
            out[:, j, 2] = rad * np.cos(th)
        c = colors.reshape(n, 8)[seg].reshape(-1, 4)
        return out.reshape(-1, 3), c, cum

    ours = best(lambda: cylindrical.transform_to_cylinder(verts, diameter, colors, True), 3)
    peer = best(numpy_wrap, 3)
    row("transform_to_cylinder 1e6 segments + colours", ours, peer, "NumPy vectorised wrap", "<= 0.5")


def per_eval_row(name, ours, peer, peer_name):
    print(f"{name:<46} kelvane {ours * 1e9:10.1f} ns   {peer_name:<26} {peer * 1e9:10.1f} ns   "
          f"ratio {ours / peer:8.3g}   (goal: <= 1)")


def bench_rootfind():
    f = lambda x: x * x - 2.0  # noqa: E731
    n_ours = rootfind.bisect(f, 0.0, 2.0, 1e-12, 200)[2] + 2
    ours = per_call(lambda: rootfind.bisect(f, 0.0, 2.0, 1e-12, 200), 2000) / n_ours
    _, r = scipy.optimize.bisect(f, 0.0, 2.0, xtol=1e-12, maxiter=200, full_output=True)
    peer = per_call(lambda: scipy.optimize.bisect(f, 0.0, 2.0, xtol=1e-12, maxiter=200), 2000) / r.function_calls
    per_eval_row("bisect, per evaluation", ours, peer, "scipy.optimize.bisect")
    n_ours = rootfind.solve_illinois(f, 0.0, 2.0, 1e-12, 200)[2] + 2
    ours = per_call(lambda: rootfind.solve_illinois(f, 0.0, 2.0, 1e-12, 200), 5000) / n_ours
    _, r = scipy.optimize.brentq(f, 0.0, 2.0, xtol=1e-12, maxiter=200, full_output=True)
    peer = per_call(lambda: scipy.optimize.brentq(f, 0.0, 2.0, xtol=1e-12, maxiter=200), 5000) / r.function_calls
    per_eval_row("solve_illinois, per evaluation", ours, peer, "scipy.optimize.brentq")


def bench_ordering():
    rng = np.random.default_rng(4)
    n = 10_000
    pts = rng.uniform(0, 1000, (n, 2, 2))
    paths = [[tuple(p[0]), tuple(p[1])] for p in pts]

    def numpy_greedy():
        starts, ends = pts[:, 0, :], pts[:, 1, :]
        used = np.zeros(n, bool)
        cur = n - 1
        used[cur] = True
        order = [cur]
        for _ in range(n - 1):
            d = ((starts - ends[cur]) ** 2).sum(axis=1)
            d[used] = np.inf
            cur = int(np.argmin(d))
            used[cur] = True
            order.append(cur)
        return order

    ours = best(lambda: ordering.order_nearest_neighbor(paths), 3)
    peer = best(numpy_greedy, 1)
    assert ordering.order_nearest_neighbor(paths) == numpy_greedy()
    row("order_nearest_neighbor 10,000 paths", ours, peer, "NumPy greedy", "<= 0.2")


if __name__ == "__main__":
    bench_find_path()
    bench_cylinder()
    bench_rootfind()
    bench_ordering()
