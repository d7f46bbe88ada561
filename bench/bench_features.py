"""Pocket feature finders against Shapely 2, measured in the same run, peers interleaved call for call
(minima of REPEAT rounds).

- find_regions on a 2,000-vertex pocket (three wavy rooms, two 7 mm corridors) with 50 islands, r = 3,
  against Shapely's usual equivalent: a morphological opening buffer(-1.5 r).buffer(1.5 r) of the pocket
  with its holes, then shapely.ops.polylabel (tolerance 0.1) per piece.  The opening does not classify
  passages or cut them out with a margin; it is the work a Shapely user would do instead.  Also against
  the sum of the landed primitives find_regions calls, each called from Python on the same input:
  find_narrow_passages, find_entry_edges and the two insets per passage, the 0.1 growth, the group
  difference and get_polylabel per shell.
- Growth with the passages: analyze_pocket, find_regions and plan_clearing on stars of 500 to 2,000
  vertices (to 8,000 with KELVANE_BENCH_FULL=1), outer radius 40, inner 5, r = 2, so every spike is a
  narrow passage; CPU time (the pool's threads included: the machine is shared) and wall time, the
  growth of each doubling and the exponent of a log-log fit, goal "each doubling <= 2.3x, exponent <=
  1.2"; the 4,000-vertex star's analysis (goal 0.5 s) and plan (goal 1 s); 8,100 islands 0.1 mm apart
  planned (900 by default), goal 2 s; and the share of its ticks a Python thread sleeping 1 ms keeps
  while the analysis and the plan run (goal 80 %).
- find_slot_path along a 200 mm dog-leg slot 11 wide (r = 4, so 512 steps of 1.6 mm cover 800 mm),
  against the same probe walk written with Shapely 2: a 24-gon intersection with the tool-centre
  region (Shapely's mitre inset) and the centroid of its largest piece per probe, the same probe order,
  stuck rule and visited cells; both walks print their point counts.  Then kelvane alone over slot
  lengths 50 to 800 mm, with the exponent of a least-squares fit of log time on log length.
- find_ramp_carrier on the pocket of the first case, against Shapely 2: buffer(-r) with mitre joins,
  the islands grown (mitre) and subtracted, then the 64 sample lines (32 per direction, as the carrier
  samples this pocket) intersected with the region.  kelvane's sampling is its whole call minus the
  region it builds; both are timed natively by kelvane_bench_features (the sweeps have no binding), on
  the same region.  The carrier's inset is timed as the carrier without islands minus its sampling,
  against one call of the landed offset_polygon (mitre joins) on the boundary.
- Growth of building a part or a plan: Part.from_polygons and Part.from_geometry_multi_face with 5,000 to
  20,000 square islands in a grid, and Plan.extend called one step at a time 10,000 to 40,000 times; each
  size against the size a quarter of it (four times the rings: about four times the time), and the
  rings' Part against a ClearedArea of the same rings.

Ratios are kelvane / peer: below 1 is faster.
"""
import math
import os
import subprocess
import tempfile
import threading
import time

# idle BLAS threads spin after the fits and take cores from the timed calls of later rows
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np
import shapely
import shapely.ops
from shapely.geometry import LineString, Polygon

import kelvane

from kelvane.geo.algo.narrow import find_narrow_passages
from kelvane.geo.algo.polylabel import get_polylabel
from kelvane.geo.shape.polygon import (JoinStyle, find_entry_edges, get_polygon_signed_area,
                                       get_polygons_group_difference, is_point_inside_polygon,
                                       offset_polygon)
from kelvane.ops.feature.narrow import analyze_pocket
from kelvane.ops.feature.ramp import find_ramp_carrier
from kelvane.ops.feature.region import find_regions
from kelvane.ops.feature.slot_path import find_slot_path
from harness import FULL, best, row, rounds

REPEAT = 7
R = 3.0


def interleaved(fns, repeat=REPEAT):
    """The best time of each function, the functions called in turn within each round."""
    times = {k: math.inf for k in fns}
    out = {}
    for _ in range(rounds(repeat)):
        for k, f in fns.items():
            t0 = time.perf_counter()
            out[k] = f()
            times[k] = min(times[k], time.perf_counter() - t0)
    return times, out


def wavy(a, b, step=1.0, amplitude=0.3, wavelength=5.0):
    """The edge a -> b as points `step` apart, pushed sideways by a sine (a excluded, b excluded)."""
    (ax, ay), (bx, by) = a, b
    length = math.hypot(bx - ax, by - ay)
    n = max(1, int(length / step))
    nx, ny = -(by - ay) / length, (bx - ax) / length
    pts = []
    for i in range(n):
        t = i / n
        s = amplitude * math.sin(2 * math.pi * t * length / wavelength)
        pts.append((ax + t * (bx - ax) + s * nx, ay + t * (by - ay) + s * ny))
    return pts


def pocket():
    """Three 100 x 200 rooms joined by two 30 mm corridors 7 wide, room walls wavy; 50 round islands."""
    corners = [(0, 0), (100, 0), (100, 96.5), (130, 96.5), (130, 0), (230, 0), (230, 96.5), (260, 96.5),
               (260, 0), (360, 0), (360, 200), (260, 200), (260, 103.5), (230, 103.5), (230, 200), (130, 200),
               (130, 103.5), (100, 103.5), (100, 200), (0, 200)]
    corridor = {2, 6, 12, 16}
    outline = []
    for i, a in enumerate(corners):
        b = corners[(i + 1) % len(corners)]
        outline += [a] if i in corridor else wavy(a, b, step=0.9)
    centres = [(130 * room + 12.5 + 25 * gx, 25 + 50 * gy) for room in range(3) for gx in range(4) for gy in range(4)]
    centres += [(155, 50), (285, 50)]
    islands = [[(cx + 3 * math.cos(2 * math.pi * k / 24), cy + 3 * math.sin(2 * math.pi * k / 24))
                for k in range(24)][::-1] for cx, cy in centres]
    return outline, islands


def regions_primitives(boundary, islands):
    """What find_regions calls, each from Python: the analysis, the barriers, the difference, the poles."""
    d = 2 * R
    rings = [boundary] + islands
    barriers = []
    for p in find_narrow_passages(boundary, islands, 1.5 * d):
        if len(p) < 3:
            continue
        find_entry_edges(p, rings, 0.1)
        if not offset_polygon(p, -(d + 0.5) / 2, JoinStyle.MITER):
            offset_polygon(p, -d / 2, JoinStyle.MITER)
        barriers += offset_polygon(p, 0.1, JoinStyle.ROUND)
    wide = get_polygons_group_difference([boundary], barriers + islands)
    shells = [r for r in wide if get_polygon_signed_area(r) > 0]
    holes = [r for r in wide if get_polygon_signed_area(r) <= 0]
    for s in shells:
        get_polylabel(s, [h for h in holes if is_point_inside_polygon(h[0], s)], 0.1)
    return len(shells)


def bench_regions():
    boundary, islands = pocket()
    print(f"pocket: {len(boundary)} outline vertices, {len(islands)} islands")
    sp = Polygon(boundary, islands)

    def with_shapely():
        opened = sp.buffer(-1.5 * R).buffer(1.5 * R)
        pieces = list(opened.geoms) if hasattr(opened, "geoms") else [opened]
        return [shapely.ops.polylabel(p, tolerance=0.1) for p in pieces]

    times, out = interleaved({"ours": lambda: find_regions(boundary, islands, R, 0.5),
                              "primitives": lambda: regions_primitives(boundary, islands),
                              "shapely": with_shapely})
    print(f"  kelvane regions {len(out['ours'])}, primitive shells {out['primitives']}, "
          f"Shapely pieces {len(out['shapely'])}")
    row("find_regions vs its primitives", times["ours"], times["primitives"], "landed primitives", "<= 1.3")
    row("find_regions vs opening + polylabel", times["ours"], times["shapely"], "Shapely 2", "<= 1.5")


def spiky_star(n, outer=40.0, inner=5.0):
    """A star of n vertices (outer radius 40, inner 5): every spike a narrow passage for r = 2."""
    return [((outer if k % 2 == 0 else inner) * math.cos(2 * math.pi * k / n),
             (outer if k % 2 == 0 else inner) * math.sin(2 * math.pi * k / n)) for k in range(n)]


def ticker_share(fn):
    """The share of its ticks a Python thread sleeping 1 ms at a time keeps while fn() runs, against
    its rate over the same time idle just before."""
    def count(seconds=None, work=None):
        done, ticks = threading.Event(), [0]

        def tick():
            while not done.is_set():
                time.sleep(0.001)
                ticks[0] += 1

        t = threading.Thread(target=tick)
        t.start()
        t0 = time.perf_counter()
        if work:
            work()
        else:
            time.sleep(seconds)
        elapsed = time.perf_counter() - t0
        done.set()
        t.join()
        return ticks[0], elapsed

    busy, elapsed = count(work=fn)
    idle, idle_elapsed = count(seconds=min(max(elapsed, 0.2), 2.0))
    return busy / max(1e-9, elapsed * idle / idle_elapsed)


def cpu_and_wall(fn):
    """CPU time of the process (every thread, the pool's included) and wall time of one call."""
    c0, w0 = time.process_time(), time.perf_counter()
    fn()
    return time.process_time() - c0, time.perf_counter() - w0


def star_part(n):
    from kelvane.ops.part import Part
    return Part.from_polygons(spiky_star(n), [], (80.0, 80.0))


def bench_star_growth():
    """Growth of the analysis with its passages: star pockets of 500 to 8,000 vertices (outer radius 40,
    inner 5, r = 2; 4,000 and 8,000 with KELVANE_BENCH_FULL=1), one passage per spike side, through
    analyze_pocket, find_regions and plan_clearing; CPU time of the process (the pool's threads
    included) and wall time, the growth per doubling.  Then 8,000 islands 0.1 mm apart planned, and the
    share of its ticks a Python thread keeps during the largest calls."""
    from kelvane.cnc.plan.clearing import plan_clearing
    from kelvane.ops.part import Part
    sizes = [500, 1000, 2000, 4000, 8000] if FULL else [500, 1000, 2000]
    calls = (("analyze_pocket", lambda n: (lambda s=spiky_star(n): analyze_pocket(s, [], 2.0))),
             ("find_regions", lambda n: (lambda s=spiky_star(n): find_regions(s, [], 2.0))),
             ("plan_clearing", lambda n: (lambda p=star_part(n): plan_clearing(p, tool_radius=2.0, step_over=1.0))))
    for name, make in calls:
        cpu = {}
        for n in sizes:
            cpu[n], wall = cpu_and_wall(make(n))
            print(f"  {name:15s} star {n:5d}: cpu {cpu[n]:8.3f} s  wall {wall:8.3f} s")
        growth = [cpu[b] / cpu[a] for a, b in zip(sizes, sizes[1:])]
        slope = np.polyfit(np.log(sizes), np.log([cpu[n] for n in sizes]), 1)[0]
        print(f"  {name}: cpu growth per doubling " + " ".join(f"x{g:.2f}" for g in growth) +
              f", exponent {slope:.2f} (goal: each doubling <= 2.3x, exponent <= 1.2)")
    big = 4000 if FULL else sizes[-1]
    cpu_a, wall_a = cpu_and_wall(calls[0][1](big))
    cpu_p, wall_p = cpu_and_wall(calls[2][1](big))
    print(f"  star {big}: analyze_pocket cpu {cpu_a:.3f} s wall {wall_a:.3f} s (goal <= 0.5 s), "
          f"plan_clearing cpu {cpu_p:.3f} s wall {wall_p:.3f} s (goal <= 1 s)")
    side = 90 if FULL else 30
    pitch = 1.1
    islands = [[(6 + i * pitch, 6 + j * pitch), (6 + i * pitch, 7 + j * pitch), (7 + i * pitch, 7 + j * pitch),
                (7 + i * pitch, 6 + j * pitch)] for j in range(side) for i in range(side)]
    w = 12 + side * pitch - 0.1
    part = Part.from_polygons([(0, 0), (w, 0), (w, w), (0, w)], islands, (w, w))
    cpu_i, wall_i = cpu_and_wall(lambda: plan_clearing(part, tool_radius=2.0, step_over=1.0))
    print(f"  {side * side} islands 0.1 mm apart: plan_clearing cpu {cpu_i:.3f} s wall {wall_i:.3f} s (goal <= 2 s)")
    star = spiky_star(big)
    for name, fn in (("analyze_pocket", lambda: analyze_pocket(star, [], 2.0)),
                     ("plan_clearing", calls[2][1](big))):
        print(f"  a 1 ms ticker keeps {100 * ticker_share(fn):.0f} % of its ticks during {name} of the "
              f"{big}-vertex star (goal >= 80 %)")


def bent_slot(length, width):
    """A dog-leg slot along x: level, rising at 8 degrees over its middle third, level again; the left
    short side is edge 0."""
    k = length / 3
    rise = k * math.tan(math.radians(8))
    centre = [(0.0, 0.0), (k, 0.0), (2 * k, rise), (length, rise)]
    outline = LineString(centre).buffer(width / 2, cap_style="flat", join_style="mitre")
    ring = list(outline.exterior.coords)[:-1]
    if get_polygon_signed_area(ring) < 0:
        ring = ring[::-1]
    left = min(range(len(ring)), key=lambda j: ring[j][0] + ring[(j + 1) % len(ring)][0])
    return ring[left:] + ring[:left]


def shapely_slot_walk(slot, entry, entry_point, r):
    """The probe walk of find_slot_path with Shapely probes."""
    region = Polygon(slot).buffer(-r, join_style="mitre")
    if region.is_empty:
        return None
    sx0, sy0, sx1, sy1 = Polygon(slot).bounds
    ix0, iy0, ix1, iy1 = region.bounds
    along_y = sx1 - sx0 < sy1 - sy0
    ang = [2 * math.pi * i / 24 for i in range(24)]
    unit = [(math.cos(t), math.sin(t)) for t in ang]

    def probe(x, y):
        piece = Polygon([(x + r * c, y + r * s) for c, s in unit]).intersection(region)
        if piece.is_empty:
            return None
        parts = list(piece.geoms) if hasattr(piece, "geoms") else [piece]
        best = None
        for p in parts:
            if p.geom_type == "Polygon" and (best is None or p.area >= best.area):
                best = p
        if best is None or best.area < 1e-12:
            return None
        c = best.centroid
        return (c.x, c.y)

    def pt(a, c):
        return (c, a) if along_y else (a, c)

    n = len(slot)
    m = ((slot[entry][0] + slot[(entry + 1) % n][0]) / 2, (slot[entry][1] + slot[(entry + 1) % n][1]) / 2)
    centre = (sy0 + sy1) / 2 if along_y else (sx0 + sx1) / 2
    coord = m[1] if along_y else m[0]
    if abs(coord - centre) <= 1e-12:
        coord = entry_point[1] if along_y else entry_point[0]
    sign = 1.0 if coord < centre else -1.0
    lo, hi = (iy0, iy1) if along_y else (ix0, ix1)
    start, end = (lo, hi) if sign > 0 else (hi, lo)
    inner_cross = (ix0 + ix1) / 2 if along_y else (iy0 + iy1) / 2
    first = None
    for c in ((m[0] if along_y else m[1]), inner_cross):
        for k in (0.1, 0.3, 0.5, 1.0):
            first = probe(*pt(start + k * r * sign, c))
            if first:
                break
        if first:
            break
    if not first:
        return None
    step, cell = 0.4 * r, 0.1 * r

    def cell_of(p):
        return (int(math.copysign(math.floor(abs(p[0] / cell) + 0.5), p[0])),
                int(math.copysign(math.floor(abs(p[1] / cell) + 0.5), p[1])))

    visited = {cell_of(first)}
    path = [first]
    d = pt(sign, 0.0)
    for _ in range(512):
        p = path[-1]
        nrm = (-d[1], d[0])
        side_cache = {}

        def side(k):
            if k not in side_cache:
                side_cache[k] = probe(p[0] + k * step * nrm[0], p[1] + k * step * nrm[1])
            return side_cache[k]

        q = None
        for k in (1.0, 0.5, 0.25):
            q = probe(p[0] + k * step * d[0], p[1] + k * step * d[1])
            if q:
                break
        sides = (0.5, 1.0, 2.0, 3.0, -0.5, -1.0, -2.0, -3.0)
        for k in sides:
            if q:
                break
            q = side(k)
        if not q:
            break
        dist = math.hypot(q[0] - p[0], q[1] - p[1])
        if dist < 0.15 * step:
            far, best = dist, None
            for k in sides:
                c = side(k)
                if c and math.hypot(c[0] - p[0], c[1] - p[1]) > far:
                    far, best = math.hypot(c[0] - p[0], c[1] - p[1]), c
            if best is None:
                break
            q, dist = best, far
        if dist < 1e-12:
            break
        u = ((q[0] - p[0]) / dist, (q[1] - p[1]) / dist)
        nd = (0.6 * u[0] + 0.4 * d[0], 0.6 * u[1] + 0.4 * d[1])
        c = cell_of(q)
        if c in visited:
            break
        visited.add(c)
        path.append(q)
        a = q[1] if along_y else q[0]
        if (a >= end) if sign > 0 else (a <= end):
            break
        ln = math.hypot(*nd)
        d = (nd[0] / ln, nd[1] / ln) if ln > 1e-12 else u
    return path if len(path) >= 2 else None


def bench_slot():
    r, width = 4.0, 11.0
    slot = bent_slot(200.0, width)
    times, out = interleaved({"ours": lambda: find_slot_path(slot, [0], (0, 0), r),
                              "shapely": lambda: shapely_slot_walk(slot, 0, (0, 0), r)})
    print(f"  200 mm bent slot: kelvane {len(out['ours'])} points, Shapely walk {len(out['shapely'])} points")
    row("find_slot_path, 200 mm bent slot", times["ours"], times["shapely"], "Shapely 2 probe walk",
        ">= 10x faster: ratio <= 0.1")
    lengths = [50.0, 100.0, 200.0, 400.0, 800.0]
    slots = {L: bent_slot(L, width) for L in lengths}
    times, out = interleaved({L: (lambda s=slots[L]: find_slot_path(s, [0], (0, 0), r)) for L in lengths})
    for L in lengths:
        print(f"  slot {L:5.0f} mm: {times[L] * 1e3:8.3f} ms, {len(out[L])} points")
    slope = np.polyfit(np.log(lengths), np.log([times[L] for L in lengths]), 1)[0]
    print(f"  scaling exponent over 50..800 mm: {slope:.3f} (goal: <= 1.1)")


def native_parts(path):
    """The carrier's parts timed by kelvane_bench_features (three rounds), or None when it is not built."""
    exe = os.path.join(os.path.dirname(kelvane.__file__), "kelvane_bench_features")
    if not os.path.exists(exe):
        return None
    out = subprocess.run([exe, path, "3"], capture_output=True, text=True, check=True).stdout.split()
    return {out[i]: float(out[i + 1]) for i in range(0, len(out), 2)}


def bench_ramp():
    boundary, islands = pocket()
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
        f.write(f"{R} {1 + len(islands)}\n")
        for ring in [boundary] + islands:
            f.write(f"{len(ring)} " + " ".join(f"{x!r} {y!r}" for x, y in ring) + "\n")
        path = f.name

    sp_boundary, sp_islands = Polygon(boundary), [Polygon(i) for i in islands]

    def shapely_region():
        grown = shapely.union_all(shapely.buffer(sp_islands, R, join_style="mitre"))
        return sp_boundary.buffer(-R, join_style="mitre").difference(grown)

    sreg = shapely_region()
    x0, y0, x1, y1 = sreg.bounds
    ys = [y0 + (i + 0.5) * (y1 - y0) / 32 for i in range(32)]
    xs = [x0 + (i + 0.5) * (x1 - x0) / 32 for i in range(32)]
    lines = np.array([LineString([(x0, y), (x1, y)]) for y in ys] + [LineString([(x, y0), (x, y1)]) for x in xs],
                     dtype=object)

    def shapely_sampling():
        best = 0.0
        for g in shapely.intersection(lines, sreg):
            for part in (g.geoms if hasattr(g, "geoms") else [g]):
                best = max(best, part.length)
        return best

    times, out = interleaved({"ours": lambda: find_ramp_carrier(boundary, islands, R, 45.0),
                              "shapely_region": shapely_region,
                              "shapely_sampling": shapely_sampling})
    parts = {}
    for _ in range(REPEAT):
        got = native_parts(path)
        if got is None:
            break
        parts = {k: min(v, parts.get(k, math.inf)) for k, v in got.items()}
        shapely_sampling()
    os.unlink(path)
    (a, b) = out["ours"]
    print(f"  carrier {math.hypot(b[0] - a[0], b[1] - a[1]):.2f} long; Shapely's longest piece "
          f"{out['shapely_sampling']:.2f}")
    row("find_ramp_carrier, whole call", times["ours"], times["shapely_region"] + times["shapely_sampling"],
        "Shapely 2 region + lines")
    if not parts:
        print("  carrier parts: kelvane_bench_features not built (make bench)")
        return
    print(f"  kelvane samples {parts['lines']:.0f} lines, Shapely 64")
    row("  its sampling (two sweeps, native)", parts["sampling"], times["shapely_sampling"], "Shapely 2, 64 lines",
        ">= 3x faster: ratio <= 0.33")
    row("  its region (inset + 50 differences)", parts["region"], times["shapely_region"], "Shapely 2 region")
    row("  its inset (bare carrier - its sampling)", parts["bare_carrier"] - parts["bare_sampling"], parts["inset"],
        "landed offset_polygon", "<= 1.1")


def grid_islands(n):
    side = math.ceil(math.sqrt(n))
    islands = [[(10 * (k % side) + 5, 10 * (k // side) + 5), (10 * (k % side) + 9, 10 * (k // side) + 5),
                (10 * (k % side) + 9, 10 * (k // side) + 9), (10 * (k % side) + 5, 10 * (k // side) + 9)]
               for k in range(n)]
    w = 10 * side + 10
    return [(0, 0), (w, 0), (w, w), (0, w)], islands


def bench_growth():
    from kelvane.cnc.plan import Plan
    from kelvane.cnc.plan.entry import plan_entry
    from kelvane.geo import Geometry
    from kelvane.ops.part import Part
    from kelvane.ops.part.cleared_area import ClearedArea
    goal = "4x the rings: <= 5x the time"
    sizes = [5000, 10000, 20000]
    inputs = {n: grid_islands(n) for n in sizes}
    geometries = {}
    for n, (outline, islands) in inputs.items():
        g = Geometry()
        for ring in [outline] + islands:
            g.move_to(*ring[0])
            for p in ring[1:]:
                g.line_to(*p)
            g.close_path()
        geometries[n] = g

    def best_built(fns):
        """The best time of each call, the one before it dropped outside the timing (freeing a large
        part costs as much as building it)."""
        times = {k: math.inf for k in fns}
        for _ in range(max(3, rounds(REPEAT))):
            for k, f in fns.items():
                t0 = time.perf_counter()
                built = f()
                times[k] = min(times[k], time.perf_counter() - t0)
                del built
        return times

    times = best_built({n: (lambda o=inputs[n]: Part.from_polygons(o[0], o[1])) for n in sizes})
    multi_times = best_built({n: (lambda g=geometries[n]: Part.from_geometry_multi_face(g)) for n in sizes})
    peer = best_built({"cleared": lambda: ClearedArea([inputs[20000][0]] + inputs[20000][1])})
    for n in sizes:
        print(f"  {n:6d} islands: from_polygons {times[n]:.3f} s, from_geometry_multi_face {multi_times[n]:.3f} s")
    row("Part.from_polygons, 20,000 islands vs 5,000", times[20000], times[5000], "the same, 5,000 islands",
        goal, unit="ms")
    row("Part.from_geometry_multi_face, 20,000 vs 5,000", multi_times[20000], multi_times[5000],
        "the same, 5,000 islands", goal, unit="ms")
    row("Part.from_polygons, 20,000 islands", times[20000], peer["cleared"], "ClearedArea of the rings")
    step = plan_entry([(0, 0), (40, 0), (40, 40), (0, 40)], (20, 20), 20.0, tool_radius=2.0)[:1]

    def extend_one_by_one(n):
        plan = Plan([(0, 0), (1, 0), (1, 1)])
        for _ in range(n):
            plan.extend(step)
        return plan

    counts = [10000, 40000]
    ext = best_built({n: (lambda n=n: extend_one_by_one(n)) for n in counts})
    row("Plan.extend one at a time, 40,000 vs 10,000", ext[40000], ext[10000], "the same, 10,000 steps", goal)


def main():
    print(f"load average {os.getloadavg()[0]:.1f} {os.getloadavg()[1]:.1f} {os.getloadavg()[2]:.1f} "
          f"on {os.cpu_count()} cores; minima of {REPEAT} interleaved rounds")
    bench_regions()
    bench_star_growth()
    bench_slot()
    bench_ramp()
    bench_growth()
    print(f"load average at the end {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
