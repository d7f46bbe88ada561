"""Entry motions and tool engagement against Shapely and NumPy.

The engagement rows take 100,000 queries with KELVANE_BENCH_FULL=1 and 20,000 in the default run (the
Shapely per-query loop is pure Python and runs twice, for the time and for the difference)."""
import math

import numpy as np
import shapely

from harness import FULL, best, row
from kelvane.geo.algo import engagement, helix, ramp, trochoid


def bench_engagement():
    rng = np.random.default_rng(7)
    # A cleared area of 50 overlapping fragments (squares and pentagons) on a 10 x 5 layout.
    fragments = []
    for i in range(50):
        cx, cy = (i % 10) * 9.0, (i // 10) * 9.0
        k = 4 + i % 2
        a = rng.uniform(0, 1) + np.arange(k) * 2 * math.pi / k
        fragments.append([(float(cx + 7 * math.cos(t)), float(cy + 7 * math.sin(t))) for t in a])
    boxes = [shapely.Polygon(f).bounds for f in fragments]
    n, r = (100_000 if FULL else 20_000), 3.0
    centres = rng.uniform([9, 9], [72, 27], (n, 2))
    # What a spatial index would hand each query: the fragments whose box meets the 2r square.
    picked = []
    for x, y in centres:
        near = [i for i, (x0, y0, x1, y1) in enumerate(boxes) if x0 <= x + r and x1 >= x - r and y0 <= y + r and y1 >= y - r]
        picked.append(near[:6])
    queries = [((float(x), float(y)), [fragments[i] for i in near]) for (x, y), near in zip(centres, picked)]
    counts = [len(q[1]) for q in queries]

    def ours():
        return [engagement.get_angular_engagement(c, r, f) for c, f in queries]

    sh_frags = [shapely.Polygon(f) for f in fragments]
    angles = np.arange(32) * 2 * math.pi / 32
    unit = np.column_stack([np.cos(angles), np.sin(angles)])

    def shapely_loop():
        out = []
        for ((x, y), _), near in zip(queries, picked):
            if not near:
                out.append(2 * math.pi)
                continue
            disk = shapely.Polygon(unit * r + (x, y))
            cleared = shapely.union_all([sh_frags[i] for i in near]).intersection(disk).area
            out.append(max(math.pi * r * r - cleared, 0) * 2 / (r * r))
        return out

    union = shapely.union_all(sh_frags)
    shapely.prepare(union)

    def shapely_vectorised():
        disks = shapely.polygons(unit[None, :, :] * r + centres[:, None, :])
        cleared = shapely.area(shapely.intersection(disks, union))
        return np.maximum(math.pi * r * r - cleared, 0) * 2 / (r * r)

    t_ours, a = best(ours, 5), ours()
    t_loop = best(shapely_loop, 1)
    t_vec = best(shapely_vectorised, 3)
    print("largest difference from Shapely (rad):", float(np.max(np.abs(np.array(a) - shapely_loop()))))
    label = f"get_angular_engagement {n:,} queries ({min(counts)}-{max(counts)} frags)"
    row(label, t_ours, t_loop, "shapely per-query loop", "< 1")
    row(label, t_ours, t_vec, "shapely vectorised, prepared", "< 1")


def bench_motions():
    cw = helix.HelixDirection.CCW
    # 1,000,000 segments: total angle 2 pi x 100 at a step of 2 pi x 1e-4.
    step = 2 * math.pi * 1e-4

    def helix_numpy():
        n = 1_000_000
        f = np.arange(n + 1) / n
        th = (2 * math.pi * 100) * f
        r = 2.0 + (3.0 - 2.0) * f
        return list(zip((r * np.cos(th)).tolist(), (r * np.sin(th)).tolist(), (0.0 - f * 100.0).tolist()))

    ours = best(lambda: helix.generate_helix_3d((0.0, 0.0), 2.0, 3.0, 0.0, -100.0, 1.0, cw, step), 5)
    row("generate_helix_3d 1e6 points", ours, best(helix_numpy, 5), "NumPy formula + list of tuples", "<= 0.67")

    def ramp_numpy():
        n = 1_000_000
        f = np.arange(n + 1) / n
        L = 100_000.0
        w = np.sin(6.283185307179586 * (L * f) / (0.25 * L))
        return list(zip((L * f).tolist(), w.tolist(), (0.0 - f * 1.0).tolist()))

    ours = best(lambda: ramp.generate_ramp_3d((0.0, 0.0), (100_000.0, 0.0), 0.0, -1.0, 45.0, ramp.RampStyle.ZIG_ZAG), 5)
    row("generate_ramp_3d zig-zag 1e6 points", ours, best(ramp_numpy, 5), "NumPy formula + list of tuples", "<= 0.67")

    # A straight 1000 mm carrier at step 0.02 x 3: ceil(1000 / 0.06 x 20 pi) = 1,047,198 points.
    carrier = [(0.0, 0.0), (500.0, 0.0), (1000.0, 0.0)]

    def trochoid_numpy():
        total, st = 1000.0, 3.0 * 0.02
        n = max(math.ceil(total / st * 62.83185307179586), 2)
        s = np.arange(n + 1) / n * total
        th = s * 6.283185307179586 / st
        R = 0.5
        return list(zip((s + R * np.sin(th)).tolist(), (R * np.cos(th)).tolist(), np.zeros(n + 1).tolist()))

    ours = best(lambda: trochoid.get_trochoid_along_3d(carrier, 3.0, 90.0, 0.02), 5)
    row("get_trochoid_along_3d ~1e6 points", ours, best(trochoid_numpy, 5), "NumPy formula + list of tuples",
        "<= 0.67")


if __name__ == "__main__":
    bench_engagement()
    bench_motions()
