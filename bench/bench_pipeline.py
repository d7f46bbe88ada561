"""The pipeline runner and its result cache against dask, a TBB flow graph and cachetools, measured in the
same run.

- Per-node cost of a run from Python: Pipeline.execute on a fresh Pipeline of trivial aggregate nodes
  (StageSpec.Aggregate joining their sources' empty outputs, as bench_cnc_nodes.py's chain does; the
  conversion of the requests, the run and a CompletedNode per node appended to a list) against
  dask.threaded.get on the same graph of Python no-op tasks with its default thread pool.  Shapes: a
  10,000-node chain, a 10,000 -> 1 fan-in and a 100 x 100 layered DAG whose node (l, j) reads (l-1, j)
  and (l-1, j+1 mod 100).  The two called in turn, minima over the same rounds (harness.interleaved),
  on all CPUs and in a child process pinned to one CPU (taskset -c 0), each side first called once on a
  100-node chain (the default run times one round, which would otherwise carry the process's start-up on
  the first shape), and with Python's cyclic collector off while both are timed, as timeit runs them.  What differs: kelvane's nodes each join an (empty) upstream sequence and build a
  record object; dask's tasks do nothing.
- Per-node cost of the native runner (kelvane_bench_pipeline, built beside the module: C++ no-op stages
  and a C++ completion callback that counts records) against a TBB flow graph of no-op continue_nodes
  with the same edges, built and run in each round as the runner builds its graph from the requests
  (all CPUs and pinned).  What differs: the runner also hashes the node keys, reads each node's cache
  entry and epoch, keeps its output by key, counts progress and delivers a record per node.  Context
  only: the flow graph is the floor of scheduling a dependency graph on the same pool.
- Scaling: the native runner's total time from 10^3 to 10^5 nodes of each shape, and of as many requests
  sharing one key (one stage run, a record each), and the exponent of its growth.
- Cache inserts: 10^5 inserts into a cache whose budget holds 10^4 entries (one eviction per insert
  once full) against cachetools.LRUCache with getsizeof, both with prebuilt keys.
- Warm re-run with a large host heap: a planned one-room pocket (plan_clearing, create_intent,
  run_intent) run once on a Pipeline, then a new intent of the same plan run there (every node
  restores), in a child process holding nothing more, a 1 GiB bytearray, or 1 GiB of Python bytes
  objects of 1000 bytes in a C library heap with every third one freed (0.5 GiB in half a million free
  blocks); beside each, the same re-run followed by malloc_trim(0), which every run made before.

Goals: Python path >= 10x lower per-node cost than dask on all CPUs, >= 20x on one CPU; growth exponent
<= 1.1; >= 5x faster per cache insert than cachetools; a warm re-run in a host holding 1 GiB <= 1 ms.
"""
import gc
import json
import math
import os
import subprocess
import sys

import cachetools
import dask.threaded

import kelvane
from harness import interleaved, row

EXE = os.path.join(os.path.dirname(kelvane.__file__), "kelvane_bench_pipeline")
SHAPES = ["chain", "fanin", "layered"]
NODES = 10_000
I = [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]


def native(*args, pin=False):
    cmd = [EXE, *map(str, args)]
    if pin:
        cmd = ["taskset", "-c", str(min(os.sched_getaffinity(0))), *cmd]
    return float(subprocess.check_output(cmd).decode())


def noop(*_):
    return 0


def edges(shape, n):
    """Each node's key and its sources' keys; the keys dask computes."""
    if shape == "chain":
        return [(f"n{i}", [f"n{i - 1}"] if i else []) for i in range(n)], f"n{n - 1}"
    if shape == "fanin":
        return [(f"n{i}", []) for i in range(n)] + [("sink", [f"n{i}" for i in range(n)])], "sink"
    width, layers = 100, n // 100
    nodes = []
    for l in range(layers):
        for j in range(width):
            deps = [] if l == 0 else [f"n{(l - 1) * width + j}", f"n{(l - 1) * width + (j + 1) % width}"]
            nodes.append((f"n{l * width + j}", deps))
    return nodes, [f"n{(layers - 1) * width + j}" for j in range(width)]


def requests(nodes):
    from kelvane.cnc.execution import specs as S
    from kelvane.pipeline.request import NodeRequest
    from kelvane.pipeline.stage import StageSpec

    def aggregate(key, sources):
        groups = [S.AggregateGroup([], [S.AggregateInput(s, I) for s in sources], [], None)] if sources else []
        return NodeRequest(key, 0, StageSpec.Aggregate(S.AggregateSpec([], groups, [], S.MachineParams())))

    return [aggregate(k, s) for k, s in nodes]


def python_per_node():
    """Per shape: (kelvane, dask) seconds per node, interleaved."""
    from kelvane.pipeline.execute import Pipeline

    # Both sides once on a small chain first: the default run times a single round, and the first shape
    # would otherwise carry the process's start-up (the thread pools, the allocators' first pages, the
    # first conversions) on both sides.
    small, small_keys = edges("chain", 100)
    Pipeline().execute(requests(small), [].append, None)
    dask.threaded.get({k: (noop, *s) for k, s in small}, small_keys)
    out = {}
    for shape in SHAPES:
        nodes, keys = edges(shape, NODES)
        reqs = requests(nodes)
        graph = {k: (noop, *s) for k, s in nodes}

        def ours(records=None):
            records = [] if records is None else records
            Pipeline().execute(reqs, records.append, None)

        # The cyclic collector off while both are timed, as timeit runs them: otherwise a collection
        # that one side's garbage set off lands in whichever call runs next.
        gc.collect()
        gc.disable()
        try:
            t_ours, t_dask = interleaved([ours, lambda: dask.threaded.get(graph, keys)])
        finally:
            gc.enable()
        records = []
        ours(records)  # the check, untimed
        failed = sum(r.error is not None for r in records)
        if len(records) != len(reqs) or failed:
            raise RuntimeError(f"{shape}: {len(records)} records of {len(reqs)}, {failed} failed")
        out[shape] = (t_ours / len(reqs), t_dask / len(reqs))
    return out


def child(code_or_flag, pin=False):
    here = os.path.dirname(os.path.abspath(__file__))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([here] + [p for p in sys.path if p]))
    cmd = [sys.executable, *code_or_flag]
    if pin:
        cmd = ["taskset", "-c", str(min(os.sched_getaffinity(0))), *cmd]
    return subprocess.run(cmd, env=env, check=True, capture_output=True, text=True).stdout


def bench_python_path():
    print(f"per-node cost of a run from Python ({NODES} nodes): Pipeline.execute of aggregates vs dask.threaded.get")
    every = python_per_node()
    one = json.loads(child([os.path.abspath(__file__), "--python-per-node"], pin=True).splitlines()[-1])
    for shape in SHAPES:
        ours, peer = every[shape]
        row(f"  {shape}, per node, all CPUs", ours, peer, "dask.threaded.get", ">= 10x lower", unit="us")
        ours, peer = one[shape]
        row(f"  {shape}, per node, one CPU", ours, peer, "dask.threaded.get", ">= 20x lower", unit="us")


def bench_native():
    print(f"per-node cost of the native runner ({NODES} nodes): C++ no-op stages vs a TBB flow graph")
    for shape in SHAPES:
        count = NODES + 1 if shape == "fanin" else NODES
        for pin, where in ((False, "all CPUs"), (True, "one CPU")):
            ours, peer = native("run", shape, NODES, pin=pin), native("tbb", shape, NODES, pin=pin)
            row(f"  {shape}, per node, {where}", ours / count, peer / count, "TBB flow graph",
                "context: the floor of scheduling", unit="us")

    print("scaling of a run, 10^3 to 10^5 nodes")
    for shape in SHAPES + ["dupes"]:
        sizes = [1_000, 10_000, 100_000]
        times = [native("run", shape, n) for n in sizes]
        exponent = math.log(times[-1] / times[0]) / math.log(sizes[-1] / sizes[0])
        per_node = "  ".join(f"{n:>6}: {t / n * 1e6:6.3f} us" for n, t in zip(sizes, times))
        print(f"  {shape:<8} per node {per_node}   exponent {exponent:.3f} (goal: <= 1.1)")


def bench_cache():
    print("cache inserts, budget of 10^4 entries")
    ours = native("cache", 10_000, 100_000) * 1e-9
    keys = [f"node:{i}" for i in range(100_000)]

    def lru():
        c = cachetools.LRUCache(maxsize=10_000, getsizeof=lambda v: 1)
        for k in keys:
            c[k] = 0
        return c

    peer = interleaved([lru], repeats=5)[0]
    row("  insert with one eviction", ours, peer / len(keys), "cachetools.LRUCache", ">= 5x faster", unit="ns")


HEAP_CHILD = r"""
import ctypes, json, sys
from harness import interleaved
from kelvane.cnc.execution.intent import create_intent, run_intent
from kelvane.cnc.plan.clearing import plan_clearing
from kelvane.ops.part import Part
from kelvane.pipeline.execute import Pipeline

part = Part.from_polygons([(0, 0), (30, 0), (30, 30), (0, 30)], [], (30.0, 30.0))
plan = plan_clearing(part, tool_radius=2.0, step_over=1.0, target_z=-5.0, finishing=True)
pipeline = Pipeline()
run_intent(create_intent(plan, part, 1), None, None, pipeline)  # cold: every node's entry made
libc = ctypes.CDLL("libc.so.6")
REPEAT = 20

def warm():
    for _ in range(REPEAT):
        run_intent(create_intent(plan, part, 1), None, None, pipeline)

def warm_and_trim():
    for _ in range(REPEAT):
        run_intent(create_intent(plan, part, 1), None, None, pipeline)
        libc.malloc_trim(0)

out = {}
def measure(name):
    ours, before = interleaved([warm, warm_and_trim], 3)
    out[name] = (ours / REPEAT, before / REPEAT)

measure("nothing more")
held = bytearray(b"\x01") * (1 << 30)
measure("a 1 GiB bytearray")
del held
held = [bytes(1000) for _ in range((3 << 29) // 1000)]
del held[::3]
measure("1 GiB of bytes objects, 0.5 GiB freed")
print(json.dumps(out))
"""


def bench_heap_trim():
    print("warm re-run of a planned one-room pocket (every node restores) in a host holding")
    out = json.loads(child(["-c", HEAP_CHILD]).splitlines()[-1])
    for name, (ours, before) in out.items():
        goal = "<= 1 ms" if name != "nothing more" else "context"
        row(f"  {name}", ours, before, "the same + malloc_trim(0)", goal)


def main():
    if sys.argv[1:] == ["--python-per-node"]:
        print(json.dumps(python_per_node()))
        return
    bench_python_path()
    bench_native()
    bench_cache()
    bench_heap_trim()


if __name__ == "__main__":
    main()
