"""Travel optimisation against vpype's linesort on random line segments in a 500 x 500 mm field.

Each row prints the wall-time ratio kelvane / vpype and both pen-up distances (kelvane's
distance() - cut_distance() against vpype's pen_up_length()).  A last row gives kelvane's growth
exponent from 5,000 to 320,000 segments: log(t(320,000) / t(5,000)) / log(64).  The 100,000-segment
row, where vpype's linesort takes over ten seconds, runs with KELVANE_BENCH_FULL=1.

Both sides may reverse segments (optimize_travel's allow_flip=True, vpype's default) and both start
the greedy walk at the first segment: the greedy tours are the same, to the last digit.  At 1,000
segments kelvane refines the greedy tour by its first-improvement 2-opt (item i + 1 to j reversed as
soon as that shortens the tour, the first segment kept first, at most 10 passes); vpype's
`--two-opt` is another 2-opt that settles in a different local optimum (10 and 250 passes give the
same tour here).  The row prints kelvane's pen-up against both vpype's greedy and its 2-opt tours:
against the greedy tour it shows the refinement (goal <= 1: 2-opt only takes shortening moves),
against vpype's 2-opt the difference between the two local searches.
"""
import math
import os

import numpy as np
import vpype
import vpype_cli

from harness import FULL, timed, row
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


def pen_up_line(dk, dv, peer, goal):
    print(f"{'':<46} pen-up kelvane {dk:12.1f} mm   {peer:<22} {dv:12.1f} mm   ratio {dk / dv:6.3f}"
          f"   (goal: {goal})")


def main():
    for n, command, goal in ((10_000, "linesort", ">= 10x faster"), (100_000, "linesort", ">= 10x faster"),
                             (1_000, "linesort --two-opt", "faster")):
        if n == 100_000 and not FULL:
            continue
        segs = segments(n)
        tk, dk = run_kelvane(segs)  # n <= 1000 segments: nearest neighbour and 2-opt
        tv, dv = run_vpype(segs, command)
        row(f"optimize_travel {n} segments vs {command}", tk, tv, "vpype " + command, goal=goal)
        if n > 1_000:
            pen_up_line(dk, dv, "vpype", "<= 1")
            continue
        _, dg = run_vpype(segs, "linesort")
        pen_up_line(dk, dg, "vpype greedy", "<= 1, 2-opt over the greedy tour")
        pen_up_line(dk, dv, "vpype --two-opt", "another 2-opt: see the docstring")


def growth_row():
    times = {}
    for n in (5_000, 80_000, 320_000):
        segs = segments(n)
        # A few milliseconds at 5,000 segments: the minimum of ten calls, as the long calls' of three.
        times[n] = min(run_kelvane(segs)[0] for _ in range(10 if n < 50_000 else 3))
    exponent = math.log(times[320_000] / times[5_000]) / math.log(64)
    print(f"{'optimize_travel growth 5e3 -> 3.2e5 segments':<46} {times[5_000] * 1e3:.1f} ms -> "
          f"{times[320_000] * 1e3:.1f} ms   exponent {exponent:.3f}   (goal: <= 1.1)   load {os.getloadavg()[0]:.1f}")
    # The cost per segment at each size: where it grows, the walk's jumps miss the caches.
    print(f"{'':<46} per segment " + "   ".join(f"{n:,}: {t / n * 1e9:.0f} ns" for n, t in times.items()))


if __name__ == "__main__":
    main()
    growth_row()
