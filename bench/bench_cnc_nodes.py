"""The CNC execution nodes run from Python, against dask, NumPy and Shapely, measured in the same run.

- Chain: 10,000 StageSpec.Aggregate nodes, each joining the one before, through Pipeline.execute on a
  fresh Pipeline (conversion of the requests, the run and a CompletedNode per node handed to Python),
  against dask.threaded.get on the same chain of Python no-op functions with its default thread pool.
  What differs: dask's tasks do nothing; kelvane's nodes each join an (empty) upstream sequence and
  build a record.  The conversion share is the time of converting the same list with a foreign stage at
  its end (the conversion then stops with TypeError before anything runs).  Also the total time from
  10^3 to 10^5 nodes and the exponent of its growth.
- Join: one aggregate of 100 helix compute outputs (160 turns, about 10,000 moves each) with a placement,
  a scaling and Sequential linking; the compute nodes restored from the pipeline's cache after
  clear_cache_prefix("aggregate:"), so the aggregate is what is timed (with the conversion of the 101
  requests and the 101 records).  Peers: NumPy doing the same scaling and placement on 100 N x 3 arrays
  and concatenating (the floor; no linking, no markers), and shapely.affinity.affine_transform on 100
  LineStrings (no concatenation).
- Machine transform: a rotary mapping over 1,000,000 commands inside one layer (the node restored
  upstream, timed alone after clear_cache_prefix("machine:")), against the same formulas on a NumPy
  N x 3 array and against Ops.transform of the same sequence (one affine pass, the primitive).

Goals: chain <= 9 us per node (>= 5x faster than dask), growth exponent <= 1.1; join <= 2x the NumPy
floor and faster than Shapely; machine transform <= 2x the NumPy formulas, <= 4x Ops.transform, growth
exponent <= 1.1 from 10^5 to 10^6 commands.
"""
import math

import dask.threaded
import numpy as np
import shapely
import shapely.affinity

import kelvane  # noqa: F401
from harness import interleaved, row
from kelvane.cnc.execution import specs as S
from kelvane.ops.assembly import Assembler
from kelvane.ops.assembly.helix import HelixSpec
from kelvane.ops.part import Part
from kelvane.pipeline.execute import Pipeline
from kelvane.pipeline.request import NodeRequest
from kelvane.pipeline.stage import StageSpec

I = [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]
PLACE = [[1, 0, 0, 25.0], [0, 1, 0, 5.0], [0, 0, 1, 0], [0, 0, 0, 1]]


def noop(*_):
    return 0


def chain_requests(n, foreign_tail=False):
    reqs = [NodeRequest("a0", 0, StageSpec.Aggregate(S.AggregateSpec([], [], [], S.MachineParams())))]
    for i in range(1, n):
        group = S.AggregateGroup([], [S.AggregateInput(f"a{i - 1}", I)], [], None)
        reqs.append(NodeRequest(f"a{i}", 0, StageSpec.Aggregate(S.AggregateSpec([], [group], [], S.MachineParams()))))
    if foreign_tail:
        reqs.append(NodeRequest("x", 0, object()))
    return reqs


def run_chain(reqs):
    records = []
    Pipeline().execute(reqs, records.append, None)
    assert len(records) == len(reqs)


def convert_only(reqs):
    try:
        Pipeline().execute(reqs, noop, None)
    except TypeError:
        return
    raise AssertionError("conversion should have failed")


def chain():
    n = 10_000
    reqs = chain_requests(n)
    failing = chain_requests(n, foreign_tail=True)
    graph = {"n0": (noop,)}
    for i in range(1, n):
        graph[f"n{i}"] = (noop, f"n{i - 1}")
    ours, peer, conv = interleaved([lambda: run_chain(reqs), lambda: dask.threaded.get(graph, f"n{n - 1}"),
                                    lambda: convert_only(failing)])
    row("chain of 10^4 aggregates, per node", ours / n, peer / n, "dask.threaded.get", "<= 9 us, >= 5x", unit="us")
    print(f"  conversion share {conv / ours:.0%} (records and run: the rest)")
    totals = {}
    for m in (1_000, 10_000, 100_000):
        r = chain_requests(m)
        totals[m] = interleaved([lambda: run_chain(r)], repeats=3)[0]
        print(f"  {m:>7} nodes  {totals[m] * 1e3:9.2f} ms")
    print(f"  growth exponent 10^3 -> 10^5: {math.log(totals[100_000] / totals[1_000]) / math.log(100):.3f} (goal <= 1.1)")


def helix_payload(turns, step):
    spec = HelixSpec((5.0, 5.0), 3.0, 0.0, -turns * 0.1, 0.1, "CW", step)
    return S.ComputePayload(Assembler(spec))


def join():
    pipeline = Pipeline()
    payload = helix_payload(160, 0.1)
    computes = [NodeRequest(f"step:{i}", 0, StageSpec.Compute(Part.from_polygons(
        [(0, 0), (10, 0), (10, 10), (0, 10)], [], (10.0, 10.0)), payload)) for i in range(100)]
    inputs = [S.AggregateInput(f"step:{i}", PLACE, "", (20.0, 15.0)) for i in range(100)]
    spec = S.AggregateSpec([], [S.AggregateGroup([], inputs, [], S.LinkMode.sequential(5.0))], [], S.MachineParams())
    reqs = computes + [NodeRequest("aggregate:0", 0, StageSpec.Aggregate(spec))]
    first = {}
    pipeline.execute(reqs, lambda r: first.__setitem__(r.key, r), None)
    moves = len(first["step:0"].output.ops)
    arrays = [np.array(first["step:0"].output.ops.to_numpy_arrays()["endpoints"], dtype=float) for _ in range(100)]
    m = np.array(PLACE, dtype=float)
    lines = [shapely.LineString(a) for a in arrays]

    def ours():
        pipeline.clear_cache_prefix("aggregate:")
        pipeline.execute(reqs, noop, None)

    def floor():
        out = []
        for a in arrays:
            b = a.copy()
            b[:, :2] *= 1.5
            out.append(b @ m[:3, :3].T + m[:3, 3])
        return np.concatenate(out)

    def shp():
        return [shapely.affinity.affine_transform(l, [1.5, 0, 0, 0, 1.5, 0, 0, 0, 1, 25.0, 5.0, 0]) for l in lines]

    t_ours, t_np, t_shp = interleaved([ours, floor, shp])
    print(f"join of 100 helix outputs ({moves} commands each)")
    row("  aggregate (scale, place, link)", t_ours, t_np, "NumPy scale+place+concat", "<= 2x")
    row("  aggregate (scale, place, link)", t_ours, t_shp, "shapely affine_transform", "< 1x")


def machine(n_turns, step):
    pipeline = Pipeline()
    part = Part.from_polygons([(0, 0), (10, 0), (10, 10), (0, 10)], [], (10.0, 10.0))
    compute = NodeRequest("step:0", 0, StageSpec.Compute(part, helix_payload(n_turns, step)))
    layer = S.AggregateSpec([S.Marker.LayerStart("L", True)], [S.AggregateGroup([], [S.AggregateInput("step:0", I)], [], None)],
                            [S.Marker.LayerEnd("L", True)], S.MachineParams())
    rotary = S.RotaryMappingSpec("L", 20.0, 1.0, False, (0.0, 0.0, 0.0), (1.0, 0.0, 0.0), "A", None, 0.0)
    mt = S.MachineTransformSpec("agg:0", False, I, (1.0, 2.0, 3.0), [], True, [rotary])
    reqs = [compute, NodeRequest("agg:0", 0, StageSpec.Aggregate(layer)), NodeRequest("machine:0", 0, mt)]
    records = {}
    pipeline.execute(reqs, lambda r: records.__setitem__(r.key, r), None)
    ops = records["agg:0"].output.ops
    xyz = np.array(ops.to_numpy_arrays()["endpoints"], dtype=float)

    def ours():
        pipeline.clear_cache_prefix("machine:")
        pipeline.execute(reqs, noop, None)

    def formulas():
        a = xyz[:, 1] / (math.pi * 20.0) * 360.0
        y = xyz[:, 0] * 0.0
        out = np.stack([xyz[:, 0] - 1.0, y - 2.0, -xyz[:, 2] - 3.0, a], axis=1)
        return out

    def primitive():
        o = ops.copy()
        o.transform([[1, 0, 0, -1.0], [0, 1, 0, -2.0], [0, 0, -1, -3.0], [0, 0, 0, 1]])

    return len(ops), interleaved([ours, formulas, primitive])


def machine_transform():
    small_n, (small, _, _) = machine(160, 0.01)
    n, (t_ours, t_np, t_prim) = machine(1600, 0.01)
    print(f"machine transform, rotary mapping over {n} commands in one layer")
    row("  machine transform node", t_ours, t_np, "NumPy formulas (N x 3)", "<= 2x")
    row("  machine transform node", t_ours, t_prim, "Ops.transform (kelvane)", "<= 4x")
    print(f"  growth exponent {small_n} -> {n}: {math.log(t_ours / small) / math.log(n / small_n):.3f} (goal <= 1.1)")


def main():
    chain()
    join()
    machine_transform()


if __name__ == "__main__":
    main()
