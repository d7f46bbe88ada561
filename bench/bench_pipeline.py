"""The pipeline runner and its result cache against dask and cachetools, measured in the same run.

- Per-node overhead of a run: kelvane's runner (kelvane_bench_pipeline, built beside the module: C++
  no-op stages, a C++ completion callback that counts records, no batch progress) against
  dask.threaded.get on the same graphs of Python no-op tasks, run as its users run it (the default thread
  pool).  Shapes: a 10,000-node chain, a 10,000 -> 1 fan-in and a 100 x 100 layered DAG whose node (l, j)
  reads (l-1, j) and (l-1, j+1 mod 100).  What differs: kelvane's stages and callback are native, dask's
  tasks are Python callables; both schedule every node through their thread pool.
- Scaling: kelvane's total time from 10^3 to 10^5 nodes of each shape, and of as many requests sharing
  one key (one stage run, a record each), and the exponent of its growth.
- Cache inserts: 10^5 inserts into a cache whose budget holds 10^4 entries (one eviction per insert
  once full) against cachetools.LRUCache with getsizeof, both with prebuilt keys.

Goals: >= 20x lower per-node overhead than dask on every shape; growth exponent <= 1.1; >= 5x faster per
cache insert than cachetools.
"""
import math
import os
import subprocess

import cachetools
import dask.threaded

import kelvane
from harness import row, timed

EXE = os.path.join(os.path.dirname(kelvane.__file__), "kelvane_bench_pipeline")
SHAPES = ["chain", "fanin", "layered"]


def native(*args):
    return float(subprocess.check_output([EXE, *map(str, args)]).decode())


def noop(*_):
    return 0


def dask_graph(shape, n):
    """The graph and the keys to compute; its node count."""
    if shape == "chain":
        g = {"n0": (noop,)}
        for i in range(1, n):
            g[f"n{i}"] = (noop, f"n{i - 1}")
        return g, f"n{n - 1}", n
    if shape == "fanin":
        g = {f"n{i}": (noop,) for i in range(n)}
        g["sink"] = (noop, *[f"n{i}" for i in range(n)])
        return g, "sink", n + 1
    width, layers = 100, n // 100
    g = {}
    for l in range(layers):
        for j in range(width):
            deps = [] if l == 0 else [f"n{(l - 1) * width + j}", f"n{(l - 1) * width + (j + 1) % width}"]
            g[f"n{l * width + j}"] = (noop, *deps)
    return g, [f"n{(layers - 1) * width + j}" for j in range(width)], layers * width


def main():
    print("per-node overhead of a run (10^4 nodes)")
    for shape in SHAPES:
        graph, keys, count = dask_graph(shape, 10_000)
        peer, _ = timed(lambda: dask.threaded.get(graph, keys), repeat=3)
        ours = native("run", shape, 10_000)
        row(f"run {shape}, per node", ours / count, peer / count, "dask.threaded.get", ">= 20x lower", unit="us")

    print("scaling of a run, 10^3 to 10^5 nodes")
    for shape in SHAPES + ["dupes"]:
        sizes = [1_000, 10_000, 100_000]
        times = [native("run", shape, n) for n in sizes]
        exponent = math.log(times[-1] / times[0]) / math.log(sizes[-1] / sizes[0])
        per_node = "  ".join(f"{n:>6}: {t / n * 1e6:6.3f} us" for n, t in zip(sizes, times))
        print(f"  {shape:<8} per node {per_node}   exponent {exponent:.3f} (goal: <= 1.1)")

    print("cache inserts, budget of 10^4 entries")
    ours = native("cache", 10_000, 100_000) * 1e-9
    keys = [f"node:{i}" for i in range(100_000)]

    def lru():
        c = cachetools.LRUCache(maxsize=10_000, getsizeof=lambda v: 1)
        for k in keys:
            c[k] = 0
        return c

    peer, _ = timed(lru, repeat=5)
    row("insert with one eviction", ours, peer / len(keys), "cachetools.LRUCache", ">= 5x faster", unit="ns")


if __name__ == "__main__":
    main()
