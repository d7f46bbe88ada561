"""Link paths and Gaussian smoothing against Shapely 2, NumPy and SciPy, measured in the same run.

- build_smoothed_path of a 200-waypoint route among 500 obstacle polygons (10,000 edges) against the
  same shortcut and relaxation written with Shapely tests: a swept path is shapely.buffer(LineString,
  clearance), its candidates come from an STRtree, then intersects.
- smooth_polyline_3d of 1,000,000 points at amount 100 against a NumPy resampling of the same chain
  followed by scipy.ndimage.gaussian_filter1d(mode="nearest"); through Python (a NumPy array in, the
  list of a million (x, y, z) tuples out) and, without those conversions, the native kernel on the same
  chain (kelvane_bench_smooth, built beside the module).

Each line prints the kelvane time, the peer time and their ratio (kelvane / peer; below 1 is faster).
"""
import math
import os
import subprocess
import tempfile

import numpy as np
import shapely
from scipy.ndimage import gaussian_filter1d

import kelvane
from kelvane.geo.algo import smooth as S
from harness import row, timed

CLEARANCE = 1.0
AMOUNT = 120


# ---- the link path ------------------------------------------------------------------------------------

def lattice_obstacles():
    """500 round posts of 20 vertices (10,000 edges) on a 25 x 20 lattice of 20 mm, radius 5."""
    a = np.linspace(0, 2 * math.pi, 20, endpoint=False)
    obstacles = []
    for i in range(25):
        for j in range(20):
            cx, cy = 20.0 * i + 20.0, 20.0 * j + 20.0
            obstacles.append([(cx + 5 * math.cos(t), cy + 5 * math.sin(t)) for t in a])
    return obstacles


def serpentine_route(rng):
    """200 waypoints along the corridors between the posts (x or y = 10 mod 20), jittered by 1 mm,
    turning at every few posts so that most waypoints cannot be skipped."""
    pts = []
    x, y = 10.0, 10.0
    horizontal = True
    while len(pts) < 200:
        steps = int(rng.integers(2, 5))
        for _ in range(steps):
            if horizontal:
                x = min(x + 20.0, 510.0)
            else:
                y = min(y + 20.0, 410.0)
            pts.append((x + rng.uniform(-1, 1) * (not horizontal), y + rng.uniform(-1, 1) * horizontal))
            if len(pts) == 200:
                break
        horizontal = not horizontal
    return pts


def gaussian_kernel(amount):
    sigma = amount / 100 * 5 + 0.1
    h = math.ceil(3 * sigma)
    w = np.exp(-0.5 * ((np.arange(2 * h + 1) - h) / sigma) ** 2)
    return w / w.sum(), sigma


def resample_2d(path, spacing):
    out = [path[0]]
    for a, b in zip(path, path[1:]):
        n = math.ceil(math.dist(a, b) / spacing)
        for k in range(1, n):
            u = k / n
            out.append((a[0] + (b[0] - a[0]) * u, a[1] + (b[1] - a[1]) * u))
        out.append(b)
    return out


class ShapelyObstacles:
    def __init__(self, obstacles):
        self.polygons = shapely.polygons([np.array(o) for o in obstacles])
        self.tree = shapely.STRtree(self.polygons)

    def blocked(self, pts, clearance):
        swept = shapely.buffer(shapely.linestrings(pts), clearance)
        candidates = self.tree.query(swept)
        return len(candidates) > 0 and bool(shapely.intersects(self.polygons[candidates], swept).any())


def peer_build_smoothed_path(waypoints, obstacles, last, first, clearance, amount):
    """build_smoothed_path with Shapely tests: shortcut, resample, relax (30 passes)."""
    if len(waypoints) < 2:
        return [last, first]
    raw = [last] + list(waypoints) + [first]
    path = raw
    while len(path) >= 3:
        nxt, mid, changed = [path[0]], path[1], False
        for p in path[2:]:
            if obstacles.blocked([nxt[-1], p], clearance):
                nxt.append(mid)
            else:
                changed = True
            mid = p
        nxt.append(mid)
        path = nxt
        if not changed:
            break
    if len(path) == len(raw):
        return raw
    path = resample_2d(path, 0.5 * max(clearance, 0.5))
    weights, sigma = gaussian_kernel(max(amount, 120))
    cur = np.array(resample_2d(path, max(0.25 * sigma, 0.1)))
    h = len(weights) // 2
    for _ in range(30):
        padded = np.concatenate([np.repeat(cur[:1], h, 0), cur, np.repeat(cur[-1:], h, 0)])
        cand = np.stack([np.convolve(padded[:, 0], weights[::-1], "valid"),
                         np.convolve(padded[:, 1], weights[::-1], "valid")], axis=1)
        changed = False
        for j in range(1, len(cur) - 1):
            if obstacles.blocked([cur[j - 1], cand[j], cur[j + 1]], clearance):
                continue
            if ((cand[j] - cur[j]) ** 2).sum() > 1e-4:
                changed = True
            cur[j] = cand[j]
        if not changed:
            break
    return [tuple(p) for p in cur]


def bench_link(rng):
    obstacles = lattice_obstacles()
    route = serpentine_route(rng)
    last, first = (10.0, 10.0), route[-1]
    waypoints = route[:-1]
    t_ours, ours = timed(lambda: S.build_smoothed_path(last, first, waypoints, obstacles, CLEARANCE, AMOUNT),
                         repeat=3)
    shapely_obstacles = ShapelyObstacles(obstacles)
    t_peer, peer = timed(lambda: peer_build_smoothed_path(waypoints, shapely_obstacles, last, first, CLEARANCE,
                                                          AMOUNT), repeat=1)
    row("build_smoothed_path 200 waypoints, 500 posts", t_ours, t_peer, "shapely buffer+STRtree", "<= 0.1")
    length = lambda p: sum(math.dist(a, b) for a, b in zip(p, p[1:]))  # noqa: E731
    print(f"{'':<46} {len(ours)} points, {length(ours):.1f} mm (shapely {len(peer)} points, "
          f"{length(peer):.1f} mm)")


# ---- Gaussian smoothing of a long chain ------------------------------------------------------------

def peer_smooth(chain, amount):
    """Resample at max(sigma / 4, 0.1) mm (XY interpolated, z of the segment start), then filter."""
    weights, sigma = gaussian_kernel(amount)
    spacing = max(0.25 * sigma, 0.1)
    d = np.diff(chain, axis=0)
    parts = np.maximum(np.ceil(np.sqrt((d ** 2).sum(axis=1)) / spacing), 1).astype(np.int64)
    seg = np.repeat(np.arange(len(d)), parts)
    start = np.repeat(np.cumsum(parts) - parts, parts)
    u = (np.arange(parts.sum()) - start) / parts[seg]
    pts = chain[seg] + d[seg] * u[:, None]
    pts[:, 2] = chain[seg, 2]
    pts = np.concatenate([pts, chain[-1:]])
    h = len(weights) // 2
    out = pts.copy()
    for c in (0, 1):
        out[:, c] = gaussian_filter1d(pts[:, c], sigma, mode="nearest", truncate=h / sigma)
    return out


def bench_long_chain(rng):
    n = 1_000_000
    heading = np.cumsum(rng.normal(0, 0.05, n - 1))
    steps = np.stack([np.cos(heading), np.sin(heading), np.zeros(n - 1)], axis=1) * 1.0
    chain = np.concatenate([np.zeros((1, 3)), np.cumsum(steps, axis=0)])
    t_ours, ours = timed(lambda: S.smooth_polyline_3d(chain, 100, 30.0, False), repeat=3)
    t_peer, peer = timed(lambda: peer_smooth(chain, 100), repeat=3)
    row("smooth_polyline_3d 1,000,000 points, amount 100", t_ours, t_peer, "numpy resample+gaussian_filter1d",
        "< 1")
    print(f"{'':<46} {len(ours)} points (peer {len(peer)})")
    native = native_seconds(chain, 100)
    if native is not None:
        row("  native kernel, same chain", native, t_peer, "numpy resample+gaussian_filter1d", "< 1")


def native_seconds(chain, amount):
    exe = os.path.join(os.path.dirname(kelvane.__file__), "kelvane_bench_smooth")
    if not os.path.exists(exe):
        return None
    with tempfile.NamedTemporaryFile(suffix=".f64") as f:
        np.ascontiguousarray(chain, dtype=np.float64).tofile(f.name)
        out = subprocess.check_output([exe, f.name, str(amount)]).decode().split()
    return float(dict(zip(out[::2], out[1::2]))["smooth_polyline_3d"])


def main():
    rng = np.random.default_rng(26)
    bench_link(rng)
    bench_long_chain(rng)


if __name__ == "__main__":
    main()
