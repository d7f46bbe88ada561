"""Travel optimisation against vpype's linesort on random line segments in a 500 x 500 mm field.

Each row gives both sides' time per segment (µs), the ratio kelvane / vpype and both pen-up
distances (kelvane's distance() - cut_distance() against vpype's pen_up_length()), at 100, 1,000,
5,000 and 10,000 segments, and with KELVANE_BENCH_FULL=1 also at 80,000, 100,000 and 320,000 (vpype's
linesort takes tens of seconds there).  A last row gives kelvane's growth exponent from 5,000 to
320,000 segments: log(t(320,000) / t(5,000)) / log(64), with its time per segment at each size.

The peer is the `linesort` command's own function on the layer's LineCollection (what `vpype ...
linesort ...` and vpype_cli.execute("linesort", doc) run on each layer); execute's deep copy of the
document and its command-line parse are left out, as kelvane's side times optimize_travel() alone on an
Ops built beforehand.  Every round takes a fresh copy of the same input on both sides (optimize_travel
rewrites its Ops in place), made outside the timing.

The same work, and what still differs:
- Both sides may reverse segments (optimize_travel's allow_flip=True, linesort without --no-flip) and
  both start the greedy nearest-neighbour walk at the first segment.
- optimize_travel refines the greedy tour by 2-opt at up to 1,000 segments in a run and never above;
  the peer runs with --two-opt at 100 and 1,000 segments and without it above, so both sides do or
  skip the refinement alike.  Above 1,000 the two greedy tours are the same, to the last digit.
- The two 2-opts differ: kelvane's is first-improvement (item i + 1 to j reversed as soon as that
  shortens the tour, the first segment kept first, at most 10 passes), vpype's takes the best move
  for each start and may reverse the head of the tour too (at most 250 passes; 10 give the same tour
  here), so they settle in different local optima and the 2-opt rows print both pen-up lengths
  against vpype's greedy tour as well (kelvane's 2-opt only takes shortening moves: <= 1).
- kelvane's walk is one thread; above a few MiB of output its pages are faulted in on the pool's
  threads while the walk runs.  vpype's greedy walk is a Python loop over a scipy KD-tree, its 2-opt
  NumPy over the tour.
"""
import math
import os
import time

import numpy as np
import vpype
import vpype_cli

from harness import FULL, another_round, rounds
from kelvane.ops import Ops
from kelvane.ops.transform.optimize import optimize_travel

# optimize_travel refines by 2-opt up to this many segments in a run.
TWO_OPT_MAX = 1_000
SIZES = (100, 1_000, 5_000, 10_000) + ((80_000, 100_000, 320_000) if FULL else ())
GROWTH = (5_000, 80_000, 320_000)

linesort = vpype_cli.linesort.callback.__wrapped__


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


def line_collection(segs):
    return vpype.LineCollection([np.array([complex(x0, y0), complex(x1, y1)]) for x0, y0, x1, y1 in segs])


def per_run(make, run, batch, repeat):
    """Best time of one run over `repeat` rounds (harness.rounds) of `batch` runs, each on its own
    input from make() (made before the round's clock starts), and the last run's result."""
    best, out = math.inf, None
    n, k, last = rounds(repeat), 0, 0.0
    while another_round(k, n, last):
        inputs = [make() for _ in range(batch)]
        t0 = time.perf_counter()
        for x in inputs:
            out = run(x)
        last = time.perf_counter() - t0
        best = min(best, last / batch)
        k += 1
    return best, out


def time_kelvane(source, repeat=3):
    """optimize_travel on copies of `source`: (seconds per run, pen-up length)."""
    def run(ops):
        optimize_travel(ops)
        return ops

    # Runs of microseconds are batched to about 10 ms a round, from one run timed first.
    probe = source.copy()
    t0 = time.perf_counter()
    run(probe)
    batch = max(1, min(1_000, int(0.01 / max(time.perf_counter() - t0, 1e-7))))
    t, ops = per_run(source.copy, run, batch, repeat)
    return t, ops.distance() - ops.cut_distance()


def time_vpype(lines, two_opt, repeat=3):
    """linesort on copies of `lines`: (seconds per run, pen-up length)."""
    t, out = per_run(lambda: vpype.LineCollection(lines), lambda lc: linesort(lc, False, two_opt, 250), 1, repeat)
    return t, out.pen_up_length()[0]  # (total, mean, median)


def main():
    for n in SIZES:
        segs = segments(n)
        two_opt = n <= TWO_OPT_MAX
        tk, dk = time_kelvane(kelvane_ops(segs))
        lines = line_collection(segs)
        tv, dv = time_vpype(lines, two_opt, repeat=3 if n <= 10_000 else 1)
        peer = "linesort --two-opt" if two_opt else "linesort"
        goal = "faster" if two_opt else ">= 10x faster"
        print(f"{f'optimize_travel {n:,} segments':<36} kelvane {tk / n * 1e6:8.3f} µs/segment   vpype {peer:<18} "
              f"{tv / n * 1e6:8.2f} µs/segment   ratio {tk / tv:8.3g}   (goal: {goal})")
        print(f"{'':<36} pen-up kelvane {dk:10.1f} mm   vpype {dv:10.1f} mm   ratio {dk / dv:6.3f}"
              + ("   (2-opt against 2-opt: see the docstring)" if two_opt else "   (goal: 1, the same greedy tour)"))
        if two_opt:
            _, dg = time_vpype(lines, False, repeat=1)
            print(f"{'':<36} against vpype's greedy tour {dg:10.1f} mm   ratio {dk / dg:6.3f}   (goal: <= 1)")
    print(f"load average {os.getloadavg()[0]:.1f}")


def growth_row():
    times = {}
    for n in GROWTH:
        source = kelvane_ops(segments(n))
        # A few milliseconds at 5,000 segments: the minimum of ten rounds, as the long calls' of three.
        times[n] = min(time_kelvane(source, repeat=1)[0] for _ in range(10 if n < 50_000 else 3))
    exponent = math.log(times[GROWTH[-1]] / times[GROWTH[0]]) / math.log(GROWTH[-1] / GROWTH[0])
    print(f"{'optimize_travel growth 5e3 -> 3.2e5 segments':<46} {times[GROWTH[0]] * 1e3:.1f} ms -> "
          f"{times[GROWTH[-1]] * 1e3:.1f} ms   exponent {exponent:.3f}   (goal: <= 1.1)   load {os.getloadavg()[0]:.1f}")
    # The cost per segment at each size: where it grows, the walk's jumps miss the caches.
    print(f"{'':<46} per segment " + "   ".join(f"{n:,}: {t / n * 1e9:.0f} ns" for n, t in times.items()))


if __name__ == "__main__":
    main()
    growth_row()
