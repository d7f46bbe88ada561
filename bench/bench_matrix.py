"""Matrix composition and point transform: kelvane.geo.Matrix against cairo.Matrix and svgelements.Matrix.

Each iteration builds T(tx, ty) · R(angle) · S(sx, sy) · Kx(tan skew) from six numbers and maps one point
through it, the way each library spells that:
  kelvane:     Matrix.compose(tx, ty, angle_deg, sx, sy, skew_deg).transform_point(x, y)
  pycairo:     Matrix(x0=tx, y0=ty); rotate; scale; Matrix(1, 0, tan, 1, 0, 0) * m; transform_point
  svgelements: Matrix(); post_skew_x; post_scale; post_rotate; post_translate; point_in_matrix_space
The results of the three are checked to agree before timing.  Run: PYTHONPATH=build/dev python3 bench/bench_matrix.py
"""
import math
import random
import time

import cairo
import svgelements

from kelvane.geo import Matrix
from harness import best

N = 100_000
REPEATS = 5


def make_inputs(n):
    rng = random.Random(6)
    return [(rng.uniform(-50, 50), rng.uniform(-50, 50), rng.uniform(-180, 180), rng.uniform(0.1, 4),
             rng.uniform(0.1, 4), rng.uniform(-40, 40), rng.uniform(-10, 10), rng.uniform(-10, 10))
            for _ in range(n)]


def run_kelvane(inputs):
    compose = Matrix.compose
    out = None
    for tx, ty, a, sx, sy, k, x, y in inputs:
        out = compose(tx, ty, a, sx, sy, k).transform_point(x, y)
    return out


def run_cairo(inputs):
    CM = cairo.Matrix
    radians, tan = math.radians, math.tan
    out = None
    for tx, ty, a, sx, sy, k, x, y in inputs:
        m = CM(x0=tx, y0=ty)
        m.rotate(radians(a))
        m.scale(sx, sy)
        m = CM(1, 0, tan(radians(k)), 1, 0, 0) * m   # the skew acts first
        out = m.transform_point(x, y)
    return out


def run_svgelements(inputs):
    SM = svgelements.Matrix
    radians = math.radians
    out = None
    for tx, ty, a, sx, sy, k, x, y in inputs:
        m = SM()
        m.post_skew_x(radians(k))
        m.post_scale(sx, sy)
        m.post_rotate(radians(a))
        m.post_translate(tx, ty)
        p = m.point_in_matrix_space((x, y))
        out = (p.x, p.y)
    return out


def main():
    check = make_inputs(50)
    for row in check:
        ref = run_kelvane([row])
        for other in (run_cairo([row]), run_svgelements([row])):
            assert math.dist(ref, other) < 1e-9, (row, ref, other)

    inputs = make_inputs(N)
    times = {
        "kelvane": best(lambda: run_kelvane(inputs), REPEATS),
        "pycairo": best(lambda: run_cairo(inputs), REPEATS),
        "svgelements": best(lambda: run_svgelements(inputs), REPEATS),
    }
    print(f"{N:,} x (compose + transform_point), best of {REPEATS}")
    for name, t in times.items():
        print(f"  {name:12s} {t * 1e3:8.1f} ms   {t / N * 1e9:7.0f} ns/iteration")
    k = times["kelvane"]
    print(f"  ratio kelvane / pycairo     = {k / times['pycairo']:.3f}")
    print(f"  ratio kelvane / svgelements = {k / times['svgelements']:.3f}")
    fastest_peer = min(times["pycairo"], times["svgelements"])
    print(f"  ratio kelvane / faster peer = {k / fastest_peer:.3f} (goal: <= 1)")


if __name__ == "__main__":
    main()
