"""Building, timing, capping and copying an Ops against the closest peers.

Prints, from one run (ratio kelvane / peer):
  1. a Python loop of 10**6 Ops.line_to calls against the same loop of pycairo Context.line_to on a
     RecordingSurface (goal: at most 1, no slower per call);
  2. estimate_time of 10**6 mixed moves against a vectorised NumPy implementation of the same
     trapezoid model (goal: at most 1/3);
  3. cap_power over 10**7 scan-line bytes against an in-place numpy.minimum on a uint8 array (goal: at most 1);
  4. copy() of a 10**6-command Ops against list.copy() of 10**6 tuples (goal: at most 1/1000; the copy
     shares the command list).
"""
import cairo
import numpy as np

from kelvane.ops import Ops
from harness import best, row

N = 1_000_000


def bench_line_to():
    xs = [float(i % 1000) for i in range(N)]

    def ours():
        ops = Ops()
        line_to = ops.line_to
        for x in xs:
            line_to(x, 1.0)
        return ops

    def peer():
        ctx = cairo.Context(cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, None))
        ctx.move_to(0.0, 0.0)
        line_to = ctx.line_to
        for x in xs:
            line_to(x, 1.0)
        return ctx

    row("10^6 line_to calls from Python", best(ours), best(peer), "pycairo Context.line_to", "<= 1")


def trapezoid_numpy(x, y, is_move, feed, rapid, accel):
    """The same model as Ops.estimate_time for MoveTo/LineTo commands from the origin."""
    dx = np.diff(x, prepend=0.0)
    dy = np.diff(y, prepend=0.0)
    length = np.hypot(dx, dy)
    v = np.where(is_move, rapid, feed) / 60.0
    d = v * v / accel
    tri = 2.0 * np.sqrt(length / accel)
    trap = (length - d) / v + 2.0 * v / accel
    t = np.where(length < d, tri, trap)
    return float(np.where(length < 1e-9, 0.0, t).sum())


def bench_estimate_time():
    rng = np.random.default_rng(1)
    x = rng.uniform(0, 300, N)
    y = rng.uniform(0, 300, N)
    is_move = rng.random(N) < 0.3
    ops = Ops()
    for xi, yi, m in zip(x.tolist(), y.tolist(), is_move.tolist()):
        (ops.move_to if m else ops.line_to)(xi, yi)
    ours = ops.estimate_time()
    theirs = trapezoid_numpy(x, y, is_move, 1000.0, 3000.0, 1000.0)
    assert abs(ours - theirs) <= 1e-9 * theirs, (ours, theirs)
    row("estimate_time of 10^6 mixed moves", best(ops.estimate_time),
        best(lambda: trapezoid_numpy(x, y, is_move, 1000.0, 3000.0, 1000.0)), "NumPy trapezoid model", "<= 0.33")


def bench_cap_power():
    line = bytes(np.random.default_rng(2).integers(0, 256, 10_000, dtype=np.uint8))
    ops = Ops()
    for i in range(1000):
        ops.scan_to(float(i), 0.0, power_values=line)
    array = np.frombuffer(line * 1000, dtype=np.uint8).copy()
    ops.cap_power(1.0)
    caps = iter([0.9, 0.8, 0.7, 0.6, 0.5, 0.4, 0.3])
    ours = best(lambda: ops.cap_power(next(caps)), repeat=7)
    bytecaps = iter([230, 204, 179, 153, 128, 102, 77])
    peer = best(lambda: np.minimum(array, next(bytecaps), out=array), repeat=7)
    row("cap_power over 10^7 scan bytes", ours, peer, "numpy.minimum in place", "<= 1")


def bench_copy():
    ops = Ops()
    for i in range(N):
        ops.line_to(float(i), 0.0)
    tuples = [(float(i), 0.0, 0.0) for i in range(N)]
    row("copy() of a 10^6-command Ops", best(ops.copy, repeat=7), best(tuples.copy, repeat=7), "list.copy of tuples",
        "<= 0.001")


if __name__ == "__main__":
    bench_line_to()
    bench_estimate_time()
    bench_cap_power()
    bench_copy()
