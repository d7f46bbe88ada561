"""3D scene compilation: Ops.compile_scene_3d against a vectorised NumPy builder of the same flat group.

The flat job has 10^6 MOVE_TO / LINE_TO commands (10^4 polylines of 100 points) with a power change
before every polyline, a quarter of them at power 0.  The peer starts from the job's to_numpy_arrays()
output and its decoded SET_POWER values (both prepared untimed), builds the segment, attribute and offset
arrays with np.repeat and np.cumsum, applies the world matrix and the travel lift, and compresses each
float array above 4095 bytes with zstandard at level 3, as CompressedArray does.  The peak resident
memory of the compile is measured in a fresh subprocess by ru_maxrss, against the uncompressed size of
the output.  A mixed job (arcs, scan lines and one rotary layer) is reported alongside.
"""
import json
import os
import subprocess
import sys

import numpy as np
import zstandard

from harness import best, row
from kelvane.ops import Ops

POLYLINES, POINTS = 10_000, 100
POWERS = (0.2, 0.5, 0.0, 1.0)
IDENTITY = [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]
THRESHOLD = 4095


def flat_job():
    # Coordinates on a 1/8 mm grid, so that the float32 array form holds them exactly.
    rng = np.random.default_rng(3)
    steps = rng.integers(-8, 9, size=(POLYLINES, POINTS, 2)) / 8.0
    paths = (np.cumsum(steps, axis=1) + rng.integers(0, 2400, size=(POLYLINES, 1, 2)) / 8.0).tolist()
    ops = Ops()
    for k, p in enumerate(paths):
        ops.set_power(POWERS[k % len(POWERS)])
        ops.move_to(p[0][0], p[0][1], 0.0)
        for x, y in p[1:]:
            ops.line_to(x, y, 0.0)
    return ops


def mixed_job():
    ops = Ops()
    ops.set_head("laser")
    ops.set_power(0.8)
    for k in range(2000):
        x, y = (k % 50) * 4.0, (k // 50) * 4.0
        ops.move_to(x, y, 0.0)
        ops.arc_to(x + 2.0, y, 1.0, 0.0, clockwise=bool(k % 2))
        ops.line_to(x + 2.0, y + 2.0, 0.0)
    row_bytes = bytes(np.tile(np.arange(0, 250, 25, dtype=np.uint8), 20))
    for k in range(500):
        ops.move_to(0.0, 200.0 + k * 0.1, 0.0)
        ops.scan_to(50.0, 200.0 + k * 0.1, 0.0, row_bytes)
    ops.layer_start("rotary")
    for k in range(500):
        ops.move_to(k * 0.2, 0.0, 0.0, {"A": 0.0})
        ops.line_to(k * 0.2, 0.0, 0.0, {"A": 360.0 * (k % 7 + 1) / 7})
    ops.layer_end("rotary")
    return ops


def peer_inputs(ops):
    a = ops.to_numpy_arrays()
    states = json.loads(bytes(a["state_marker_json_bytes"]))
    idx = np.array([int(k) for k, v in states.items() if v["type"] == "SET_POWER"], dtype=np.int64)
    val = np.array([v["power"] for v in states.values() if v["type"] == "SET_POWER"], dtype=np.float64)
    return a["types"], a["endpoints"], idx, val


def numpy_scene(types, endpoints, power_idx, power_val, matrix):
    """The flat group of a MOVE_TO / LINE_TO / SET_POWER job, vectorised."""
    n = types.size
    m = np.asarray(matrix, dtype=np.float32)
    # power in force at every command: the last SET_POWER at or before it
    last = np.full(n, -1, dtype=np.int64)
    last[power_idx] = np.arange(power_idx.size)
    last = np.maximum.accumulate(last)
    power = np.where(last >= 0, power_val[np.maximum(last, 0)], 0.0)

    moving = (types == 1) | (types == 2)
    mi = np.flatnonzero(moving)
    ends = endpoints[mi]
    starts = np.vstack([np.zeros((1, 3), np.float32), ends[:-1]])
    is_line = types[mi] == 2
    p = power[mi]
    powered = is_line & (p > 0)
    zero = is_line & ~(p > 0)
    travel = ~is_line
    travel[:1] = False                      # the first moving command draws no travel

    def segments(mask):
        v = np.empty((int(mask.sum()), 2, 3), np.float32)
        v[:, 0], v[:, 1] = starts[mask], ends[mask]
        return v.reshape(-1, 3)

    def transform(v):
        return (v @ m[:3, :3].T + m[:3, 3]).astype(np.float32)

    pv, tv, zv = transform(segments(powered)), transform(segments(travel)), transform(segments(zero))
    tv[:, 2] += np.float32(0.01)
    zv[:, 2] += np.float32(0.01)
    attrib = np.zeros((pv.shape[0], 4), np.float32)
    attrib[:, 0] = np.repeat(p[powered].astype(np.float32), 2)
    attrib[:, 3] = 1.0

    def offsets(mask):
        per_cmd = np.zeros(n, np.int32)
        per_cmd[mi[mask]] = 2
        return np.concatenate([[0], np.cumsum(per_cmd, dtype=np.int32)]).astype(np.int32)

    cctx = zstandard.ZstdCompressor(level=3)

    def compressed(v):
        b = np.ascontiguousarray(v).tobytes()
        return b if len(b) <= THRESHOLD else cctx.compress(b)

    empty = np.zeros(0, np.float32)
    return {
        "powered_verts": compressed(pv), "powered_attrib": compressed(attrib), "travel_verts": compressed(tv),
        "zero_power_verts": compressed(zv), "overlay_positions": compressed(empty),
        "overlay_attrib": compressed(empty), "powered_cmd_offsets": offsets(powered),
        "travel_cmd_offsets": offsets(travel), "overlay_cmd_offsets": np.zeros(n + 1, np.int32),
        "_raw": (pv, attrib, tv, zv),
    }


def check_same(scene, peer):
    g = scene.groups[0]
    for name, raw in zip(("powered_verts", "powered_attrib", "travel_verts", "zero_power_verts"), peer["_raw"]):
        np.testing.assert_allclose(getattr(g, name).to_numpy().reshape(raw.shape), raw, atol=1e-4)
    for name in ("powered_cmd_offsets", "travel_cmd_offsets", "overlay_cmd_offsets"):
        np.testing.assert_array_equal(getattr(g, name), peer[name])


MEMORY_CHILD = r"""
import resource, sys
sys.path.insert(0, sys.argv[1])
import bench_scene as b
ops = b.flat_job()
try:                      # restart the peak at the current size, so only the compile's rise counts
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
except OSError:
    pass
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
scene = ops.compile_scene_3d(b.IDENTITY, {})
after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
out = 0
for g in scene.groups:
    for n in ("powered_verts", "powered_attrib", "travel_verts", "zero_power_verts", "overlay_positions",
              "overlay_attrib"):
        out += getattr(g, n).uncompressed_size
    for n in ("powered_cmd_offsets", "travel_cmd_offsets", "overlay_cmd_offsets"):
        out += getattr(g, n).nbytes
print((after - before) * 1024, out)
"""


def measure_memory():
    # First, while this process is small: a child's ru_maxrss starts at its parent's size at the spawn.
    r = subprocess.run([sys.executable, "-c", MEMORY_CHILD, os.path.dirname(os.path.abspath(__file__))],
                       capture_output=True, text=True, check=True)
    rise, out = (int(v) for v in r.stdout.split())
    return rise, out


def main():
    rise, out = measure_memory()
    ops = flat_job()
    types, endpoints, power_idx, power_val = peer_inputs(ops)   # not timed
    ours = best(lambda: ops.compile_scene_3d(IDENTITY, {}), repeat=5)
    scene = ops.compile_scene_3d(IDENTITY, {})
    peer_out = numpy_scene(types, endpoints, power_idx, power_val, IDENTITY)
    check_same(scene, peer_out)
    peer = best(lambda: numpy_scene(types, endpoints, power_idx, power_val, IDENTITY), repeat=5)
    row(f"compile_scene_3d flat, {len(ops)} commands", ours, peer, "numpy builder + zstd-3", goal="<= 0.333")

    print(f"{'compile_scene_3d flat, peak RSS rise':<46} {rise / 2**20:10.1f} MB   uncompressed output "
          f"{out / 2**20:8.1f} MB   ratio {rise / out:6.2f}   (goal: <= 2)")

    mixed = mixed_job()
    layers = {"rotary": {"rotary_enabled": True, "rotary_diameter": 30.0}}
    t = best(lambda: mixed.compile_scene_3d(IDENTITY, layers), repeat=3)
    s = mixed.compile_scene_3d(IDENTITY, layers)
    counts = [sum(getattr(g, n).uncompressed_size // 12 for n in ("powered_verts", "travel_verts",
                                                                  "zero_power_verts", "overlay_positions"))
              for g in s.groups]
    row(f"compile_scene_3d mixed, {len(mixed)} cmds, verts {counts}", t)


if __name__ == "__main__":
    main()
