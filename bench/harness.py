"""Timing and ratio rows shared by the benchmark scripts.

Every row names the peer measured in the same run and prints the time ratio kelvane / peer: below 1
means kelvane is faster.  Peers' BLAS runs on one thread (OPENBLAS_NUM_THREADS=1); the long rows
run only with KELVANE_BENCH_FULL=1, and the default run times every row over at most DEFAULT_ROUNDS
rounds, and over one round when that round took LONG_ROUND seconds or more (KELVANE_BENCH_FULL=1:
the rounds each script asks for).
"""
import math
import os
import time

# Peers run single-threaded in their BLAS, as a loaded machine's fair comparison: the variable only
# takes effect when set before NumPy loads, so bench/run_all.py sets it for every script too.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

# The long rows (the 300-part nesting, the 16,000-point zig-zags, pure-Python peers taking minutes)
# run only with KELVANE_BENCH_FULL=1.
FULL = os.environ.get("KELVANE_BENCH_FULL") == "1"

# The default run times every row over at most this many rounds (the minimum of fewer rounds is
# noisier, but favours neither side); KELVANE_BENCH_FULL=1 runs every count as the script gives it.
DEFAULT_ROUNDS = 2
# A round this long (seconds) is not repeated in the default run: a second one would add as much again
# while a call this long varies little from round to round.  Every side of a row is held to the rule.
LONG_ROUND = 0.25


def rounds(n):
    """The most rounds a timing of `n` rounds runs in this run."""
    return n if FULL else max(1, min(n, DEFAULT_ROUNDS))


def another_round(k, n, last):
    """Whether round k + 1 of a timing of at most n rounds (rounds()) runs after a round that took `last`
    seconds (k = 0: the first round, which always runs)."""
    return k < n and (FULL or k == 0 or last < LONG_ROUND)


def timed(fn, repeat=3):
    """Best wall time of `repeat` calls (at most DEFAULT_ROUNDS in the default run, one when a call
    takes LONG_ROUND or more), and the last call's result."""
    best, out = math.inf, None
    n, k, last = rounds(repeat), 0, 0.0
    while another_round(k, n, last):
        t0 = time.perf_counter()
        out = fn()
        last = time.perf_counter() - t0
        best = min(best, last)
        k += 1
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


def interleaved_results(fns, repeats=5):
    """Minimum wall time of each function over `repeats` rounds (at most DEFAULT_ROUNDS in the default
    run, one when a round of all of them takes LONG_ROUND or more), the functions called in turn, and
    each function's last result."""
    best = [math.inf] * len(fns)
    out = [None] * len(fns)
    n, k, last = rounds(repeats), 0, 0.0
    while another_round(k, n, last):
        last = 0.0
        for i, fn in enumerate(fns):
            t0 = time.perf_counter()
            out[i] = fn()
            dt = time.perf_counter() - t0
            best[i] = min(best[i], dt)
            last += dt
        k += 1
    return best, out


def interleaved(fns, repeats=5):
    """Minimum wall time of each function over `repeats` rounds, the functions called in turn."""
    return interleaved_results(fns, repeats)[0]


def per_call(fn, number, repeat=7):
    """Best mean time of one call over `repeat` runs of `number` calls (at most DEFAULT_ROUNDS in the
    default run, one when a run takes LONG_ROUND or more)."""
    best_total = math.inf
    n, k, last = rounds(repeat), 0, 0.0
    while another_round(k, n, last):
        t0 = time.perf_counter()
        for _ in range(number):
            fn()
        last = time.perf_counter() - t0
        best_total = min(best_total, last)
        k += 1
    return best_total / number
