"""Curve linearisation and bounds: kelvane against svgelements, measured in the same run.

100,000 circular arcs and 100,000 cubic Beziers with KELVANE_BENCH_FULL=1; the default run takes 20,000 of
each (the rates are per curve, and svgelements takes about a minute per 100,000).  Linearisation is reported in points per second (an arc
yields its segment count + 1 points at resolution 0.1; svgelements' Arc.npoint is asked for the same number
of points per arc; Beziers use 32 fixed steps, 33 points, against CubicBezier.npoint), bounds in curves per
second (Arc.bbox, CubicBezier.bbox).  Two kelvane figures per case: one Python call per curve (which builds
the result tuples), and the native kernels called per command into a reused buffer (kelvane_bench_curves,
built beside the module).  ratio = kelvane rate / svgelements rate.
"""
import math
import os
import subprocess
import time

import numpy as np
import svgelements as S

import kelvane
from kelvane.geo.shape import arc as A
from kelvane.geo.shape import bezier as B
from harness import FULL, best

N = 100_000 if FULL else 20_000
STEPS = 32


def row(name, ours, peer, unit, native=None):
    line = f"{name:<26} kelvane {ours:12.4g} {unit}   svgelements {peer:12.4g} {unit}   ratio {ours / peer:7.1f}"
    if native is not None:
        line += f"   native kernel {native:10.4g} ratio {native / peer:7.1f}"
    print(line)


def native_rates():
    exe = os.path.join(os.path.dirname(kelvane.__file__), "kelvane_bench_curves")
    if not os.path.exists(exe):
        return {}
    out = subprocess.check_output([exe], stderr=subprocess.DEVNULL).decode().split()
    return {k: float(v) for k, v in zip(out[::2], out[1::2])}


def main():
    rng = np.random.default_rng(7)
    cx, cy = rng.uniform(0, 100, N), rng.uniform(0, 100, N)
    r = rng.uniform(1, 21, N)
    a0 = rng.uniform(0, 2 * math.pi, N)
    sweep = rng.uniform(0.5, 3.0, N)
    sx, sy = cx + r * np.cos(a0), cy + r * np.sin(a0)
    ex, ey = cx + r * np.cos(a0 + sweep), cy + r * np.sin(a0 + sweep)
    rows = [[2.0, ex[i], ey[i], 0.0, cx[i] - sx[i], cy[i] - sy[i], 0.0, 0.0, 0.0, 1.0] for i in range(N)]
    starts = [(sx[i], sy[i], 0.0) for i in range(N)]
    s2 = [(sx[i], sy[i]) for i in range(N)]
    e2 = [(ex[i], ey[i]) for i in range(N)]
    c2 = [(cx[i], cy[i]) for i in range(N)]
    ctrl = rng.uniform(0, 100, (N, 4, 2))
    cubics = [tuple(map(tuple, c)) for c in ctrl.tolist()]

    # Arc linearisation.
    counts = []

    def ours_arcs():
        counts.clear()
        lin = A.linearize_arc
        for i in range(N):
            counts.append(len(lin(rows[i], starts[i], 0.1)) + 1)

    t_ours = best(ours_arcs, 3)
    n_points = sum(counts)
    arcs = [S.Arc(start=s2[i], end=e2[i], center=c2[i], sweep=float(sweep[i])) for i in range(N)]
    positions = {k: np.linspace(0, 1, k) for k in set(counts)}
    t_peer = best(lambda: [a.npoint(positions[k]) for a, k in zip(arcs, counts)], 1)
    nat = native_rates()
    row("arc linearise", n_points / t_ours, n_points / t_peer, "pt/s", nat.get("arc_points_per_s"))

    # Bezier linearisation.
    def ours_bez():
        lin = B.linearize_bezier
        for c in cubics:
            lin(c[0], c[1], c[2], c[3], STEPS)

    t_ours = best(ours_bez, 3)
    beziers = [S.CubicBezier(*c) for c in cubics]
    pos = np.linspace(0, 1, STEPS + 1)
    t_peer = best(lambda: [b.npoint(pos) for b in beziers], 1)
    pts = N * (STEPS + 1)
    row("bezier linearise", pts / t_ours, pts / t_peer, "pt/s", nat.get("bezier_points_per_s"))

    # Bounds.
    def ours_arc_bounds():
        f = A.get_arc_bounds
        for i in range(N):
            f(s2[i], e2[i], c2[i], False)

    t_ours = best(ours_arc_bounds, 3)
    t_peer = best(lambda: [a.bbox() for a in arcs], 1)
    row("arc bounds", N / t_ours, N / t_peer, "1/s", nat.get("arc_bounds_per_s"))

    def ours_bez_bounds():
        f = B.get_bezier_bounds
        for c in cubics:
            f(c[0], c[1], c[2], c[3])

    t_ours = best(ours_bez_bounds, 3)
    t_peer = best(lambda: [b.bbox() for b in beziers], 1)
    row("bezier bounds", N / t_ours, N / t_peer, "1/s", nat.get("bezier_bounds_per_s"))
    print(f"goal: ratio >= 20 ({n_points} arc points, {pts} bezier points)")


if __name__ == "__main__":
    main()
