"""Travel optimisation against vpype's linesort on random line segments in a 500 x 500 mm field.

Each row prints the wall-time ratio kelvane / vpype and both pen-up distances (kelvane's
distance() - cut_distance() against vpype's pen_up_length()).  A last row gives kelvane's growth
exponent from 5,000 to 320,000 segments: log(t(320,000) / t(5,000)) / log(64).
"""
import math

import numpy as np
import vpype
import vpype_cli

from harness import timed, row
from kelvane.ops import Ops
from kelvane.ops.transform.optimize import optimize_travel


def segments(n, seed=1):
    rng = np.random.default_rng(seed)
    return rng.uniform(0, 500, size=(n, 4))


def kelvane_ops(segs):
    ops = Ops()
    ops.set_power(1.0)
    for x0, y0, x1, y1 in segs:
        ops.move_to(float(x0), float(y0), 0.0)
        ops.line_to(float(x1), float(y1), 0.0)
    return ops


def vpype_doc(segs):
    doc = vpype.Document()
    lc = vpype.LineCollection([np.array([complex(x0, y0), complex(x1, y1)]) for x0, y0, x1, y1 in segs])
    doc.add(lc, 1)
    return doc


def run_kelvane(segs):
    ops = kelvane_ops(segs)
    t, _ = timed(lambda: optimize_travel(ops), repeat=1)
    return t, ops.distance() - ops.cut_distance()


def run_vpype(segs, command):
    doc = vpype_doc(segs)
    t, out = timed(lambda: vpype_cli.execute(command, doc), repeat=1)
    return t, out.layers[1].pen_up_length()[0]  # (total, mean, median)


def main():
    for n, command, goal in ((10_000, "linesort", ">= 10x faster"), (100_000, "linesort", ">= 10x faster"),
                             (1_000, "linesort --two-opt", "faster")):
        segs = segments(n)
        tk, dk = run_kelvane(segs)  # n <= 1000 segments: nearest neighbour and 2-opt
        tv, dv = run_vpype(segs, command)
        row(f"optimize_travel {n} segments vs {command}", tk, tv, "vpype " + command, goal=goal)
        print(f"{'':<46} pen-up kelvane {dk:12.1f} mm   vpype {dv:12.1f} mm   ratio {dk / dv:6.3f}"
              f"   (goal: <= 1)")


def growth_row():
    times = {}
    for n in (5_000, 320_000):
        segs = segments(n)
        times[n] = min(run_kelvane(segs)[0] for _ in range(3 if n < 100_000 else 1))
    exponent = math.log(times[320_000] / times[5_000]) / math.log(64)
    print(f"{'optimize_travel growth 5e3 -> 3.2e5 segments':<46} {times[5_000] * 1e3:.1f} ms -> "
          f"{times[320_000] * 1e3:.1f} ms   exponent {exponent:.3f}   (goal: <= 1.1)")


if __name__ == "__main__":
    main()
    growth_row()
