"""The cleared-area tracker against its peers, measured in the same run.

1. Stepper queries: 200,000 ``cut_area`` calls as an adaptive stepper makes them (8 candidate ends per
   start point on the frontier of a half-cleared 100 x 60 mm pocket, each asked twice, r = 3).  Peers:
   Shapely 2 computing the same fresh area from 64-gon disks (disk(c2) - disk(c1) - the union of the
   nearby fragments, that union prepared once per start point as a stepper would keep it), and the
   landed ``get_angular_engagement`` per call on the fragments the tracker's window finds (a 32-gon
   boolean; a different measure, the cost a stepper paid before the tracker).  The peers answer every
   call afresh; they run on the first 2,000 calls of the sequence and are compared per call.
2. Wall walks of 1,000 and 10,000 steps (0.6 mm, r = 3) around the wall of the pocket, laps repeated
   (the default run: 1,000 and 3,000 steps; the peers' unions with the whole cleared set grow with the
   walk, so 10,000 steps take minutes and run with KELVANE_BENCH_FULL=1),
   swept step by step as the profile engine sweeps: begin_batch, expand_batched, commit_batch_local,
   compact_if_needed.  Peers per step: Shapely 2 ``union(cleared, buffer(segment, 3))`` (16 segments
   per quarter, the 64-gon disk) and pyclipr (round-ended offset of the segment, then a union with the
   whole cleared set).  The peers keep no stock clipping or simplification; the tracker does both.
3. Compaction: the full union of a walk's per-step sweeps, seeded from Python and compacted with
   ``compact_if_needed_threshold`` (union, clipping to the stock, simplification), against the landed
   ``get_polygons_union`` of the same rings and pyclipr's union (each converting the rings from Python),
   for 100, 1,000 and 10,000 sweeps, with the exponents of the growth.

Every measurement is the minimum of 5 repeats (two in the default run).  The peers run interleaved with kelvane: start point
by start point in the stepper case, step by step in the walks, call by call in the compaction.  The machine's load average is printed first.  A native repeated ``cut_area_split`` is timed
by build/dev/kelvane_bench_cleared_area when it exists.
"""
import math
import os
import subprocess
import sys
import time

import pyclipr
import shapely

from kelvane.geo.algo.engagement import get_angular_engagement
from kelvane.geo.shape.polygon import get_polygons_union, get_polyline_swept_polygon
from kelvane.ops.part import StockRegion
from kelvane.ops.part.cleared_area import ClearedArea
from harness import FULL, interleaved_results, rounds  # noqa: E402

R = 3.0
REPEATS = 5
POCKET = [(0.0, 0.0), (100.0, 0.0), (100.0, 60.0), (0.0, 60.0)]
REGION = StockRegion(POCKET)
SCALE = 10_000_000


def half_cleared():
    """The left half of the pocket cleared by disks of the tool (32-gons, r = 3) 5 mm apart, kept as
    separate fragments as a stepper's cuts leave them before compaction: about 15 of them fall in the
    window of a start point.  The frontier lies near x = 50."""
    disks = []
    for j in range(13):
        for i in range(11):
            cx, cy = 3 + 5.0 * i, 3 + 5.0 * j
            disks.append([(cx + R * math.cos(2 * math.pi * k / 32), cy + R * math.sin(2 * math.pi * k / 32))
                          for k in range(32)])
    return ClearedArea(disks)


def merged_half_cleared():
    """The same half cleared by row sweeps committed locally: one large merged fragment."""
    c = ClearedArea()
    for row in range(11):
        y = 3 + 5.4 * row
        c.begin_batch()
        x = 3.0
        while x < 53:
            c.expand_batched((x, y), (x + 2.0, y), R)
            x += 2.0
        c.commit_batch_local()
    return c


def stepper_calls(n_calls):
    """Start points along the frontier (x = 55) with 8 candidate headings into the material, each asked
    twice."""
    calls = []
    starts = n_calls // 16
    for s in range(starts):
        y = 3 + 54 * (s / starts)
        x = 55.0
        for k in range(8):
            a = -math.pi / 2 + math.pi * k / 7
            c2 = (x + 0.9 * math.cos(a), y + 0.9 * math.sin(a))
            calls.append(((x, y), c2))
            calls.append(((x, y), c2))
    return calls


def bench_stepper(tracker, label):
    print(label)
    calls = stepper_calls(200_000)
    starts = [calls[i:i + 16] for i in range(0, len(calls), 16)]
    peer_starts = 2000 // 16

    def disk64(c):
        return shapely.Point(c).buffer(R, quad_segs=16)

    prepared = {}
    for group in starts[:peer_starts]:
        c1 = group[0][0]
        near = tracker.query_window((c1[0] - R, c1[1] - R, c1[0] + R, c1[1] + R))
        prepared[c1] = (near, shapely.union_all([shapely.Polygon(r) for r in near]))

    f = tracker.cut_area
    clock = time.perf_counter
    best = [math.inf] * 3
    for _ in range(rounds(REPEATS)):
        spent = [0.0] * 3
        areas, ref = [], []
        # start by start: the tracker's 16 calls, then (for the first starts) each peer's same 16
        for k, group in enumerate(starts):
            t0 = clock()
            got = [f(c1, c2, R) for c1, c2 in group]
            spent[0] += clock() - t0
            if k >= peer_starts:
                continue
            areas += got
            near, cleared = prepared[group[0][0]]
            t0 = clock()
            ref += [shapely.difference(shapely.difference(disk64(c2), disk64(c1)), cleared).area for c1, c2 in group]
            t1 = clock()
            [get_angular_engagement(c2, R, near) for _, c2 in group]
            t2 = clock()
            spent[1] += t1 - t0
            spent[2] += t2 - t1
        best = [min(x, y) for x, y in zip(best, spent)]
    n_peer = peer_starts * 16
    per_ours, per_shapely, per_eng = best[0] / len(calls), best[1] / n_peer, best[2] / n_peer
    worst = max(abs(a - b) for a, b in zip(areas, ref))
    print(f"cut_area x {len(calls)} (8 ends x 2 asks per start)   kelvane {per_ours * 1e6:8.2f} us/call"
          f"   total {best[0]:6.2f} s")
    print(f"  shapely 2 (64-gon disks)          {per_shapely * 1e6:8.2f} us/call   ratio {per_shapely / per_ours:6.1f}x"
          f"   (goal >= 20x)  largest area difference {worst:.2e} mm^2")
    print(f"  get_angular_engagement (32-gon)   {per_eng * 1e6:8.2f} us/call   ratio {per_eng / per_ours:6.1f}x")
    repeat = [calls[0]] * 20000
    t_rep, _ = interleaved_results([lambda: [tracker.cut_area(c1, c2, R) for c1, c2 in repeat]])
    print(f"  a repeated call from Python       {t_rep[0] / len(repeat) * 1e6:8.2f} us/call")


def wall_path(steps, step=0.6):
    """Points 0.6 mm apart along the rectangle 3 mm inside the pocket wall, laps repeated."""
    corners = [(R, R), (100 - R, R), (100 - R, 60 - R), (R, 60 - R)]
    perimeter = 2 * ((100 - 2 * R) + (60 - 2 * R))

    def at(s):
        s %= perimeter
        for i in range(4):
            a, b = corners[i], corners[(i + 1) % 4]
            length = math.dist(a, b)
            if s <= length:
                t = s / length
                return (a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]))
            s -= length
        return corners[0]

    return [at(i * step) for i in range(steps + 1)]


class WalkOurs:
    def __init__(self):
        self.c = ClearedArea()

    def step(self, a, b):
        c = self.c
        c.begin_batch()
        c.expand_batched(a, b, R)
        c.commit_batch_local()
        c.compact_if_needed(REGION, 0.01)

    def area(self):
        return self.c.total_area()


class WalkShapely:
    def __init__(self):
        self.cleared = shapely.Polygon()

    def step(self, a, b):
        self.cleared = shapely.union(self.cleared, shapely.buffer(shapely.LineString([a, b]), R, quad_segs=16))

    def area(self):
        return shapely.intersection(self.cleared, shapely.Polygon(POCKET)).area


class WalkPyclipr:
    def __init__(self):
        self.cleared = []

    def step(self, a, b):
        o = pyclipr.ClipperOffset()
        o.scaleFactor = SCALE
        o.arcTolerance = R * (1 - math.cos(math.pi / 64)) * SCALE   # the chord error of a 64-gon, in grid units
        o.addPath([a, b], pyclipr.JoinType.Round, pyclipr.EndType.Round)
        swept = o.execute(R)
        c = pyclipr.Clipper()
        c.scaleFactor = SCALE
        c.addPaths(swept, pyclipr.Subject)
        if self.cleared:
            c.addPaths(self.cleared, pyclipr.Clip)
        self.cleared = c.execute(pyclipr.Union, pyclipr.FillRule.NonZero)

    def area(self):
        return None


def walk_all(path):
    """One walk of each peer, interleaved step by step; the seconds each spent and its final area."""
    walkers = [WalkOurs(), WalkShapely(), WalkPyclipr()]
    spent = [0.0] * 3
    clock = time.perf_counter
    for a, b in zip(path, path[1:]):
        for i, w in enumerate(walkers):
            t0 = clock()
            w.step(a, b)
            spent[i] += clock() - t0
    return spent, [w.area() for w in walkers]


def bench_walks():
    times = {}
    counts = (1000, 10_000) if FULL else (1000, 3000)
    for steps in counts:
        path = wall_path(steps)
        best = [math.inf] * 3
        for _ in range(rounds(REPEATS)):
            spent, (area, ref, _) = walk_all(path)
            best = [min(x, y) for x, y in zip(best, spent)]
        t_ours, t_shapely, t_clipr = best
        times[steps] = best
        print(f"wall walk {steps:6d} steps   kelvane {t_ours / steps * 1e6:8.1f} us/step"
              f"   shapely {t_shapely / steps * 1e6:8.1f} us/step ({t_shapely / t_ours:5.1f}x)"
              f"   pyclipr {t_clipr / steps * 1e6:8.1f} us/step ({t_clipr / t_ours:5.1f}x)"
              f"   area {area:.1f} vs shapely {ref:.1f} mm^2")
    big = counts[-1]
    growth = times[big][0] / times[1000][0]
    print(f"  {big:,} / 1,000 steps: {growth:.2f} (exponent {math.log(growth) / math.log(big / 1000):.3f}, goal <= 1.05)"
          f"   goals: >= 5x shapely at {big:,} steps, faster than pyclipr at both")


def bench_compaction():
    exps = {}
    rows = []
    for n in (100, 1000, 10_000):
        path = wall_path(n)
        sweeps = [get_polyline_swept_polygon([a, b], R)[0] for a, b in zip(path, path[1:])]

        def ours():
            # the rings converted from Python as the peers convert them, then the compaction
            t0 = time.perf_counter()
            ClearedArea(sweeps).compact_if_needed_threshold(REGION, 0.0, 0)
            return time.perf_counter() - t0

        def landed():
            return get_polygons_union(sweeps)

        def clipr():
            c = pyclipr.Clipper()
            c.scaleFactor = SCALE
            c.addPaths(sweeps, pyclipr.Subject)
            return c.execute(pyclipr.Union, pyclipr.FillRule.NonZero)

        best = [math.inf] * 3
        for _ in range(rounds(REPEATS)):
            best[0] = min(best[0], ours())
            for i, fn in ((1, landed), (2, clipr)):
                t0 = time.perf_counter()
                fn()
                best[i] = min(best[i], time.perf_counter() - t0)
        rows.append((n, *best))
        print(f"compaction of {n:6d} sweeps   kelvane {best[0] * 1e3:8.2f} ms   get_polygons_union "
              f"{best[1] * 1e3:8.2f} ms ({best[0] / best[1]:4.2f}x, goal <= 1.1)   pyclipr {best[2] * 1e3:9.2f} ms")
    for i, name in ((1, "kelvane"), (2, "get_polygons_union"), (3, "pyclipr")):
        exps[name] = math.log(rows[-1][i] / rows[0][i]) / math.log(rows[-1][0] / rows[0][0])
    print("  exponents 100 -> 10,000: " + ", ".join(f"{k} {v:.2f}" for k, v in exps.items()) + " (goal <= 1.0)")


def bench_native():
    exe = os.path.join(os.path.dirname(__file__), "..", "build", "dev", "kelvane_bench_cleared_area")
    if os.path.exists(exe):
        sys.stdout.write(subprocess.run([exe], capture_output=True, text=True).stdout)


if __name__ == "__main__":
    print("load average: " + " ".join(f"{v:.2f}" for v in os.getloadavg()) + f" on {os.cpu_count()} cores")
    bench_stepper(half_cleared(), "stepper on separate fragments (about 15 in a window):")
    bench_stepper(merged_half_cleared(), "stepper on one merged fragment (the state after local commits):")
    bench_native()
    bench_walks()
    bench_compaction()
