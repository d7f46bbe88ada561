"""Timing and ratio rows shared by the benchmark scripts.

Every row names the peer measured in the same run and prints the time ratio kelvane / peer: below 1
means kelvane is faster.
"""
import math
import time


def timed(fn, repeat=3):
    """Best wall time of `repeat` calls, and the last call's result."""
    best, out = math.inf, None
    for _ in range(repeat):
        t0 = time.perf_counter()
        out = fn()
        best = min(best, time.perf_counter() - t0)
    return best, out


def best(fn, repeat=3):
    """Best wall time of `repeat` calls."""
    return timed(fn, repeat)[0]


_UNITS = {"ms": 1e3, "us": 1e6, "ns": 1e9}


def row(name, ours, peer=None, peer_name=None, goal=None, unit="ms"):
    """One line: kelvane's time, the peer's and their ratio (times in seconds, printed in `unit`)."""
    k = _UNITS[unit]
    line = f"{name:<46} kelvane {ours * k:10.2f} {unit}"
    if peer is not None:
        line += f"   {peer_name:<26} {peer * k:10.2f} {unit}   ratio {ours / peer:8.3g}"
    if goal:
        line += f"   (goal: {goal})"
    print(line)


def interleaved(fns, repeats=5):
    """Minimum wall time of each function over `repeats` rounds, the functions called in turn."""
    best = [math.inf] * len(fns)
    for _ in range(repeats):
        for i, fn in enumerate(fns):
            t0 = time.perf_counter()
            fn()
            best[i] = min(best[i], time.perf_counter() - t0)
    return best


def per_call(fn, number, repeat=7):
    """Best mean time of one call over `repeat` runs of `number` calls."""
    best_total = math.inf
    for _ in range(repeat):
        t0 = time.perf_counter()
        for _ in range(number):
            fn()
        best_total = min(best_total, time.perf_counter() - t0)
    return best_total / number
