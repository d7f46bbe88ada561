"""The entry and passage generators against NumPy and against their landed kernels.

- generate_toroidal_clear along a 100 mm two-segment carrier, depth 20 at 5 degrees with step_over 0.1:
  three ramped passes and the flat one, about 250,000 points.  Peers: the same trochoid formula
  vectorised in NumPy (points only, one N x 3 array per pass joined into one), and the landed
  kelvane.geo.algo.trochoid.get_trochoid_along_3d_ramped alone, called once per pass (it returns
  lists of tuples).  The generator also writes the commands, keeps the events and cuts the band into
  the face, which neither peer does.
- A zig-zag generate_ramp of 1,000,001 points against NumPy computing the same points (an N x 3 array)
  and against the landed kelvane.geo.algo.ramp.generate_ramp_3d (a list of tuples).  The generator also
  writes the commands and cuts the band.
- Scaling: the toroidal clear at 2, 4 and 16 passes, and the share of the cut (the carrier's swept
  outline cut into an empty cleared area) in the total.
- Self-crossing carriers: generate_slot along a closed star of 2,000 and 4,000 chords through its middle
  (every chord crosses nearly every other) and generate_toroid along stars of 500 and 1,000 spikes
  (2.5 M and 5 M commands), CPU time (process_time, best of three) and the ratio of the doubled carrier
  to the first: doubling the carrier should at most double the work.
The peers run interleaved, call for call; each figure is the minimum of at least five repeats.
"""
import math
import os
import time

import numpy as np

from harness import interleaved, row
from kelvane.geo.algo import ramp as ramp_kernel
from kelvane.geo.algo import trochoid as trochoid_kernel
from kelvane.geo.shape.polygon import get_polyline_swept_polygon
from kelvane.ops.assembly.ramp import generate_ramp
from kelvane.ops.assembly.slot import generate_slot
from kelvane.ops.assembly.toroid import generate_toroid, generate_toroidal_clear
from kelvane.ops.part import Part
from kelvane.ops.part.cleared_area import ClearedArea

CARRIER = [(0.0, 0.0), (50.0, 0.0), (50.0, 50.0)]
TOOL_RADIUS, STEP_OVER, ANGLE = 2.0, 0.1, 5.0
DIAMETER = 2 * TOOL_RADIUS
RATIO = STEP_OVER / DIAMETER
ENGAGEMENT = 30.0
MIN_LOOP = max(0.3 * STEP_OVER, 0.05)


def pass_heights(depth):
    """(z_from, z_to, forward) of the ramped passes from 0 down to -depth, then the flat pass."""
    drop = 100.0 * math.tan(math.radians(ANGLE))
    out, z, forward = [], 0.0, True
    while z > -depth + 1e-9:
        nxt = max(z - min(z + depth, drop), -depth)
        out.append((z, nxt, forward))
        z, forward = nxt, not forward
    out.append((-depth, -depth, True))
    return out


def numpy_trochoid(carrier, z0, z1):
    """The loop formula of the kernel, vectorised."""
    c = np.asarray(carrier, dtype=np.float64)
    seg = np.diff(c, axis=0)
    lengths = np.hypot(seg[:, 0], seg[:, 1])
    ends = np.cumsum(lengths)
    total = ends[-1]
    step = DIAMETER * RATIO
    b = math.radians(ENGAGEMENT)
    radius = max(step / (2 * math.sin(b / 2)), MIN_LOOP)
    n = max(math.ceil(total / step * 20 * math.pi), 2)
    s = np.arange(n + 1, dtype=np.float64) / n * total
    k = np.minimum(np.searchsorted(ends, s - 1e-12, side="left"), len(lengths) - 1)
    before = ends[k] - lengths[k]
    t = np.minimum((s - before) / lengths[k], 1.0)
    d = seg[k] / lengths[k][:, None]
    g = c[k] + t[:, None] * seg[k]
    theta = s * (2 * math.pi / step)
    along, side = radius * np.sin(theta), radius * np.cos(theta)
    out = np.empty((n + 1, 3))
    out[:, 0] = g[:, 0] + d[:, 0] * along - d[:, 1] * side
    out[:, 1] = g[:, 1] + d[:, 1] * along + d[:, 0] * side
    out[:, 2] = z0 + np.minimum(s / total, 1.0) * (z1 - z0)
    return out


def numpy_clear(depth):
    return np.concatenate([numpy_trochoid(CARRIER if fw else CARRIER[::-1], z0, z1)
                           for z0, z1, fw in pass_heights(depth)])


def kernel_clear(depth):
    return [trochoid_kernel.get_trochoid_along_3d_ramped(CARRIER if fw else CARRIER[::-1], DIAMETER, z0, z1,
                                                         ENGAGEMENT, RATIO, MIN_LOOP)
            for z0, z1, fw in pass_heights(depth)]


def engine_clear(depth):
    return generate_toroidal_clear(Part(None, (100.0, 100.0)), CARRIER, (0.0, 0.0, 0.0), -depth, TOOL_RADIUS,
                                   STEP_OVER, ANGLE)


RAMP = ((0.0, 0.0), (100_000.0, 0.0), 0.0, -10.0, 45.0)  # 100 m at 0.1 mm: 1,000,000 segments
AMPLITUDE = 2.0


def numpy_ramp():
    (sx, sy), (ex, ey), z0, z1, _ = RAMP
    n = 1_000_000
    length = math.hypot(ex - sx, ey - sy)
    f = np.arange(n + 1, dtype=np.float64) / n
    w = AMPLITUDE * np.sin(2 * math.pi * (length * f) / (0.25 * length))
    nx, ny = -(ey - sy) / length, (ex - sx) / length
    out = np.empty((n + 1, 3))
    out[:, 0] = ex * f + sx * (1 - f) + nx * w
    out[:, 1] = ey * f + sy * (1 - f) + ny * w
    out[:, 2] = z0 - f * (z0 - z1)
    return out


def main():
    print("load average:", " ".join(f"{x:.2f}" for x in os.getloadavg()))

    depth = 20.0
    points = len(engine_clear(depth).ops) - 1
    print(f"toroidal clear: {len(pass_heights(depth))} passes, {len(numpy_clear(depth))} points, "
          f"{points} commands after the state")
    ours, peer_np, peer_kernel = interleaved(
        [lambda: engine_clear(depth), lambda: numpy_clear(depth), lambda: kernel_clear(depth)], repeats=7)
    row("generate_toroidal_clear 4 passes", ours, peer_np, "NumPy formula (points)", "<= 1")
    row("generate_toroidal_clear 4 passes", ours, peer_kernel, "trochoid kernel (lists)", "<= 1.5")

    ours, peer_np, peer_kernel = interleaved(
        [lambda: generate_ramp(Part(None, (1.0, 1.0)), *RAMP, "zigzag", AMPLITUDE), numpy_ramp,
         lambda: ramp_kernel.generate_ramp_3d(*RAMP, ramp_kernel.RampStyle.ZIG_ZAG, AMPLITUDE)], repeats=7)
    row("generate_ramp zig-zag 1,000,001 points", ours, peer_np, "NumPy formula (points)", "<= 1")
    row("generate_ramp zig-zag 1,000,001 points", ours, peer_kernel, "generate_ramp_3d (lists)", "<= 1.5")

    drop = 100.0 * math.tan(math.radians(ANGLE))
    depths = {2: 0.5 * drop, 4: 2.5 * drop, 16: 14.5 * drop}
    times = dict(zip(depths, interleaved([lambda d=d: engine_clear(d) for d in depths.values()], repeats=5)))
    counts = {k: len(numpy_clear(d)) for k, d in depths.items()}
    for k in depths:
        print(f"toroidal clear {k:>2} passes: {counts[k]:>8} points {times[k] * 1e3:9.2f} ms")
    exponent = math.log(times[16] / times[2]) / math.log(counts[16] / counts[2])
    print(f"scaling exponent 2 -> 16 passes: {exponent:.3f} (goal: <= 1.05)")

    def cut():
        ClearedArea().cut(get_polyline_swept_polygon(CARRIER, TOOL_RADIUS))

    (cut_time,) = interleaved([cut], repeats=7)
    for k in depths:
        print(f"cut share at {k:>2} passes: {cut_time / times[k] * 100:5.2f} % (goal: < 10 %)")

    bench_self_crossing()


def star(n, radius=20.0):
    """A closed star of n chords through the middle of a circle."""
    m = n // 2 - 1
    while math.gcd(n, m) != 1:
        m -= 1
    return [(radius * math.cos(2 * math.pi * m * k / n), radius * math.sin(2 * math.pi * m * k / n))
            for k in range(n + 1)]


def cpu_best(fn, repeats=3):
    best = math.inf
    for _ in range(repeats):
        t0 = time.process_time()
        fn()
        best = min(best, time.process_time() - t0)
    return best


def bench_self_crossing():
    cases = [("generate_slot, star of {} chords", (2000, 4000),
              lambda c: generate_slot(Part(None, (100.0, 100.0)), c, 1.0, -1.0)),
             ("generate_toroid, star of {} spikes", (500, 1000),
              lambda c: generate_toroid(Part(None, (100.0, 100.0)), c, 1.0, 0.5, -1.0))]
    for name, sizes, generate in cases:
        carriers = [star(n) for n in sizes]
        first, doubled = (cpu_best(lambda c=c: generate(c)) for c in carriers)
        row(name.format(sizes[1]) + " (CPU)", doubled, first, f"{sizes[0]} (CPU)", "ratio <= 2", unit="ms")


if __name__ == "__main__":
    main()
