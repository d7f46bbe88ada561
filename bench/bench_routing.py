"""The resume travel and the resume search against Shapely 2, measured in the same run.

Scene: a 200 x 120 mm pocket with 20 octagonal islands, its lower half and three fingers cleared; the
tool radius is 3 mm.  The machine's load average is printed first.

1. Routes: 1,000 ``emit_resume_travel`` calls between random cleared points (each at least a tool radius
   inside the cleared ground), against the direct-or-lift decision made with Shapely 2 as its users
   make it: ``LineString.buffer(r)`` queried against an ``STRtree`` of the uncut polygons (the remaining
   material and the islands) with ``predicate="intersects"``, then ``covered_by`` the stock.  The engine
   does more: when the straight move collides it also tries the frontier and axis routes, and it
   smooths and emits the route.  Both run from Python, interleaved route by route, minima of 5 rounds.
2. The direct test alone: ``SweepObstacles::hits`` on the two-point path (build/dev/kelvane_bench_routing,
   native, allocation-free), against Shapely's buffer-and-query of the same segment.
3. The frontier strategy's share of the engine's route time (it pays one round offset of the cleared
   frontier per call), from the native run.
4. The mean route length against the lift route's length (up to safe_z, across, down), as a quality figure.
5. ``try_resume`` on stalled poses (native): the median time against one fresh ``cut_area_split``, and
   the share of each answering strategy.  The calls share one cleared area, so a call may reuse the
   frontier of the one before; the median on a fresh copy of the face each call is printed too.
"""
import math
import os
import random
import subprocess
import sys
import tempfile
import time

import shapely
from shapely import LineString, Polygon, STRtree

from harness import row, rounds
from kelvane.ops import Ops
from kelvane.ops.assembly.adaptive.resume import emit_resume_travel
from kelvane.ops.part import Part

R = 3.0
REPEATS = 5
W, H = 200.0, 120.0
BOUNDARY = [(0.0, 0.0), (W, 0.0), (W, H), (0.0, H)]


def octagon(cx, cy, rad):
    return [(cx + rad * math.cos(k * math.pi / 4), cy + rad * math.sin(k * math.pi / 4)) for k in range(8)]


ISLANDS = [octagon(20 + 40 * i, 15 + 30 * j, 4.0) for i in range(5) for j in range(4)]
CLEARED = [
    [(2.0, 2.0), (198.0, 2.0), (198.0, 60.0), (2.0, 60.0)],
    [(30.0, 60.0), (50.0, 60.0), (50.0, 110.0), (30.0, 110.0)],
    [(90.0, 60.0), (110.0, 60.0), (110.0, 110.0), (90.0, 110.0)],
    [(150.0, 60.0), (170.0, 60.0), (170.0, 110.0), (150.0, 110.0)],
]


def scene():
    part = Part.from_polygons(BOUNDARY, ISLANDS, (W, H), initial=CLEARED)
    cleared = shapely.union_all([Polygon(c) for c in CLEARED])
    islands = [Polygon(i) for i in ISLANDS]
    stock = Polygon(BOUNDARY, [i[::-1] for i in ISLANDS])
    uncut = shapely.difference(Polygon(BOUNDARY), cleared)
    uncut_parts = [g for g in getattr(uncut, "geoms", [uncut]) if not g.is_empty] + islands
    safe = cleared.buffer(-R - 0.5)
    for isl in islands:
        safe = safe.difference(isl.buffer(R + 0.5))
    rng = random.Random(7)
    x0, y0, x1, y1 = safe.bounds

    def sample():
        while True:
            x, y = rng.uniform(x0, x1), rng.uniform(y0, y1)
            if safe.contains(shapely.Point(x, y)):
                return (x, y)

    routes = [(sample(), sample()) for _ in range(1000)]
    stalled = [(*sample(), rng.uniform(-math.pi, math.pi)) for _ in range(200)]
    return part, stock, uncut_parts, routes, stalled


def shapely_direct_or_lift(tree, stock, a, b):
    buf = LineString([a, b]).buffer(R)
    if len(tree.query(buf, predicate="intersects")) == 0 and buf.covered_by(stock):
        return "direct"
    return "lift"


def route_length(start, pts):
    length, prev = 0.0, start
    for p in pts:
        length += math.dist(prev, p)
        prev = p
    return length


def main():
    print(f"load average {os.getloadavg()[0]:.2f}")
    part, stock, uncut, routes, stalled = scene()
    tree = STRtree(uncut)
    shapely.prepare(stock)

    ours, peer = [math.inf] * len(routes), [math.inf] * len(routes)
    ops = Ops()
    ratios = []
    for rnd in range(REPEATS):
        for i, (a, b) in enumerate(routes):
            t0 = time.perf_counter()
            emit_resume_travel(part, ops, (b[0], b[1], -5.0), radius=R, from_pt=(a[0], a[1], -5.0))
            t1 = time.perf_counter()
            shapely_direct_or_lift(tree, stock, a, b)
            t2 = time.perf_counter()
            ours[i], peer[i] = min(ours[i], t1 - t0), min(peer[i], t2 - t1)
            if rnd == 0:
                pts = [ops.endpoint(k) for k in range(len(ops))]
                lift = (2.0 + 5.0) + math.dist(a, b) + (2.0 - (-4.5))
                ratios.append(route_length((a[0], a[1], -5.0), pts) / lift)
    row("emit_resume_travel per route", sum(ours) / len(ours), sum(peer) / len(peer),
        "shapely direct-or-lift", ">= 3x faster", unit="us")
    print(f"mean route length / lift length: {sum(ratios) / len(ratios):.3f}")

    buf_query = [math.inf] * len(routes)
    for _ in range(rounds(REPEATS)):
        for i, (a, b) in enumerate(routes):
            t0 = time.perf_counter()
            tree.query(LineString([a, b]).buffer(R), predicate="intersects")
            buf_query[i] = min(buf_query[i], time.perf_counter() - t0)
    peer_direct = sum(buf_query) / len(buf_query)

    exe = os.path.join(os.path.dirname(__file__), "..", "build", "dev", "kelvane_bench_routing")
    if not os.path.exists(exe):
        print("build/dev/kelvane_bench_routing missing: native rows skipped")
        return
    with tempfile.NamedTemporaryFile("w", suffix=".scene", delete=False) as f:
        f.write("B " + " ".join(f"{x} {y}" for x, y in BOUNDARY) + "\n")
        for isl in ISLANDS:
            f.write("I " + " ".join(f"{x!r} {y!r}" for x, y in isl) + "\n")
        for c in CLEARED:
            f.write("C " + " ".join(f"{x!r} {y!r}" for x, y in c) + "\n")
        for a, b in routes:
            f.write(f"P {a[0]!r} {a[1]!r} {b[0]!r} {b[1]!r}\n")
        for s in stalled:
            f.write(f"S {s[0]!r} {s[1]!r} {s[2]!r}\n")
        path = f.name
    try:
        out = subprocess.run([exe, path], capture_output=True, text=True, check=True).stdout
    finally:
        os.unlink(path)
    vals, shares = {}, {}
    for line in out.splitlines():
        parts = line.split()
        if parts[0] == "share":
            shares[parts[1]] = int(parts[2])
        else:
            vals[parts[0]] = float(parts[1])
    row("direct test alone (SweepObstacles::hits)", vals["hits_us"] * 1e-6, peer_direct,
        "shapely buffer + STRtree query", ">= 10x faster", unit="us")
    row("emit_resume_travel per route, native", vals["emit_us"] * 1e-6, sum(peer) / len(peer),
        "shapely direct-or-lift", unit="us")
    print(f"frontier strategy share of the route time: {vals['frontier_share']:.1%}")
    budget = 10 * vals["cut_area_split_us"]
    print(f"try_resume median {vals['try_resume_median_us']:.1f} us, cut_area_split "
          f"{vals['cut_area_split_us']:.2f} us: {vals['try_resume_median_us'] / vals['cut_area_split_us']:.1f} "
          f"splits' worth (goal: <= 10, {'met' if vals['try_resume_median_us'] <= budget else 'missed'})")
    print(f"try_resume median on a fresh copy of the face each call (nothing reused from an earlier call): "
          f"{vals['try_resume_fresh_median_us']:.1f} us, "
          f"{vals['try_resume_fresh_median_us'] / vals['cut_area_split_us']:.1f} splits' worth")
    total = sum(shares.values())
    print("answering strategies: " + ", ".join(f"{k} {v / total:.0%}" for k, v in sorted(shares.items())))


if __name__ == "__main__":
    sys.exit(main())
