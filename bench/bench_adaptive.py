"""Adaptive clearing and the wavefront against their peers, measured in the same run.

1. Clearing.  kelvane's ``adaptive_clearing`` (a 6 mm tool, r = 3, step-over 1.5) on six pockets: a
   100 x 60 mm rectangle; an L-shape with a 20 mm island; three 30 mm rooms joined by 5 mm passages
   (run through the "adaptive_clearing" assembler, which seeds, tries the whole face and splits it into
   regions); and the peer's three reference pockets: a 100 x 60 rectangle with round islands of radius
   8 at (30, 30) and (70, 30); a 500 x 300 rectangle with 20 convex islands (fixed seed); a DejaVu Sans
   "B" 150 mm tall with its counters as islands.  The direct calls start, as the assembler does, from a
   32-gon seed of radius max(r_max / 4, r) at the pocket's largest circle.
   Peer: FreeCAD's CAM adaptive clearing (``area.Adaptive2d`` of Debian's freecad-python3, imported
   headless from /usr/lib/freecad-python3/lib), ClearingInside, the same tool, step-over factor
   1.5 / 6 = 0.25 and tolerance 0.1, its finishing profile off (kelvane's walk has none; a finishing
   pass is a separate profile step), everything else at its defaults, the stock a box 10 mm around the
   pocket.  Its row prints "skipped" when it cannot be imported.  What differs: the peer varies its step
   length (its steps on the rectangle average about 0.9 mm), kelvane steps a fixed 0.6 mm (the default
   ``step_length``), so for the same cutting length kelvane takes about 1.5x the steps; kelvane's step
   budget and resume limit grow with the pocket (the 500 x 300 pocket takes about 166,000 steps and
   1,600 resumes, past the fixed 100,000 and 500 that once stopped it a third uncut).
   Each toolpath is replayed through a ``ClearedArea`` (disk r swept segment by segment, merged
   locally): steps (cutting segments), cutting and link lengths, uncut area left in the stock and in its
   interior (the stock inset by r), the largest and the 95th-percentile engagement (fresh area per mm
   of a cutting segment of at least 0.1 mm over the target of ``target_area_per_distance(3, 1.5,
   0.6)``; links and the entries after them included) and the closest cutting position to the part
   minus r (overcut below -0.01).  The direct calls' replay starts from their seed, the assembler's from
   the seeds it made (the whole face's and those of the regions it split the face into); the peer's
   from the disks its entry helices cleared (one per region: the helix radius, the distance from its
   centre to the start point, plus r).
   The 500 x 300 pocket runs only with KELVANE_BENCH_FULL=1 (the peer takes minutes); its goal: at most
   0.1x the peer's time, cleared completely (no stock-left warning).  The replay
   (in Python, step by step) takes over a minute over all the pockets: the default run replays the
   rectangle's toolpaths only, and times every pocket against the peer; KELVANE_BENCH_FULL=1 replays
   every pocket.  Beside it, the replay check (tests/machining_replay.py, Shapely): the deepest travel
   into material not yet cut, rapid descents that land in material, the least distance to the part minus
   the tool radius, the reachable stock left uncut (the direct calls run no finishing profile, so their
   wall scallops count), the engagement p95 and maximum; FreeCAD's paths replayed the same way, clear
   links as travels at depth, other links lifted and lowered at the feed.
2. Rooms: bench_plan_run's rooms pocket (30 mm rooms, 4.5 mm corridors, a 4 mm tool, step-over 1)
   of 1, 2, 3 and 10 rooms (30 with KELVANE_BENCH_FULL=1) through the "adaptive_clearing" assembler as
   one node, along x and turned a quarter (along y), each interleaved with FreeCAD at tolerance 0.1 and
   0.01 (0.1 only at 30), its finishing profile off; the same rooms without corridors as separate faces
   of one Part through the same assembler; wall and CPU time (the process's, all threads) side by side
   and the CPU growth exponents from 1 to 10 and from 1 to 30, with their goals.
3. Per step: the walk on the rectangle with profiling on, in a child process: time per cutting step
   and the shares of the stepper's ``step``, the windowed merge ``commit_batch_local`` and the
   compaction.
4. Scaling: the rectangle against the rectangle with both sides doubled (4x the area).
5. Determinism: the rectangle's toolpath twice in this process (TBB pool) and once in a child pinned
   to one CPU (one TBB thread), compared command by command.
6. Wavefront: ``adaptive_wavefronts`` on the 100 x 60 rectangle (step-over 1.5) against the same wave
   algorithm built from Shapely 2: the frontier buffered (12 segments per quarter, about the chord
   tolerance of kelvane's round offsets), intersected with the stock and the cleared union subtracted;
   the bite outlines trimmed against the previous frontier with a prepared ``dwithin``.  Then the
   30 x 30 pockets with a sawtooth top edge of 25 and 45 teeth (0.67 mm wide at 45), and of 50 teeth
   into the pocket around a square island: time and the fragments left, goal beside them.

Timings are minima over interleaved rounds (kelvane, then the peer, per round).  The machine's load
average is printed first.
"""
import hashlib
import math
import os
import random
import subprocess
import sys
import time
import warnings

from harness import FULL, interleaved_results, row  # noqa: E402  (first: it keeps NumPy's BLAS on one thread)

import numpy as np
import shapely
from shapely.geometry import Point as ShPoint
from shapely.geometry import Polygon as ShPolygon
from shapely.ops import polylabel

import kelvane  # noqa: F401  (installs the execute hook)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from machining_replay import replay  # noqa: E402
from freecad_paths import adaptive2d_moves  # noqa: E402
from kelvane.cnc.execution import specs as S
from kelvane.geo.algo.polylabel import find_largest_circle
from kelvane.geo.shape.text import FontConfig, text_to_geometry
from kelvane.ops.assembly import Assembler
from kelvane.ops.assembly.adaptive import AdaptiveClearingSpec, adaptive_clearing, target_area_per_distance
from kelvane.ops.assembly.wavefront import adaptive_wavefronts
from kelvane.ops.feature.region import find_regions
from kelvane.ops.part import Part, StockRegion
from kelvane.ops.part.cleared_area import ClearedArea
from kelvane.pipeline.execute import Pipeline
from kelvane.pipeline.request import NodeRequest
from kelvane.pipeline.stage import StageSpec

R = 3.0
STEP_OVER = 1.5
TARGET_Z = -1.0
FREECAD_LIB = "/usr/lib/freecad-python3/lib"
TARGET = target_area_per_distance(R, STEP_OVER, 0.6)


# ---- pockets ---------------------------------------------------------------------------------------

def circle(cx, cy, r, n=64):
    return [(cx + r * math.cos(2 * math.pi * k / n), cy + r * math.sin(2 * math.pi * k / n)) for k in range(n)]


def rect(w, h):
    return [(0.0, 0.0), (w, 0.0), (w, h), (0.0, h)]


def rooms():
    """Three 30 mm rooms in a row joined by 5 mm passages (a 6 mm tool cannot pass)."""
    pts = [(0, 0), (30, 0), (30, 12.5), (40, 12.5), (40, 0), (70, 0), (70, 12.5), (80, 12.5), (80, 0),
           (110, 0), (110, 30), (80, 30), (80, 17.5), (70, 17.5), (70, 30), (40, 30), (40, 17.5),
           (30, 17.5), (30, 30), (0, 30)]
    return [(float(x), float(y)) for x, y in pts], []


def convex_islands(n=20, seed=7):
    """Twenty convex islands on a 5 x 4 grid of the 500 x 300 pocket, jittered, at least 12 mm apart."""
    rng = random.Random(seed)
    out = []
    for j in range(4):
        for i in range(5):
            cx = 50 + 100 * i + rng.uniform(-15, 15)
            cy = 37.5 + 75 * j + rng.uniform(-10, 10)
            rad = rng.uniform(10, 22)
            pts = [(cx + rad * rng.uniform(0.6, 1.0) * math.cos(a), cy + rad * rng.uniform(0.6, 1.0) * math.sin(a))
                   for a in sorted(rng.uniform(0, 2 * math.pi) for _ in range(9))]
            hull = ShPolygon(pts).convex_hull
            out.append([(float(x), float(y)) for x, y in list(hull.exterior.coords)[:-1]])
    return out[:n]


def glyph_b():
    """DejaVu Sans "B", scaled to 150 mm tall, its counters as islands."""
    part = Part.from_geometry_multi_face(text_to_geometry("B", FontConfig("DejaVu Sans", 150.0)), (200.0, 200.0))
    sr = part.face("").stock_region
    ys = [p[1] for p in sr.boundary]
    k = 150.0 / (max(ys) - min(ys))
    scale = lambda ring: [(x * k, (y - min(ys)) * k) for x, y in ring]  # noqa: E731
    return scale(sr.boundary), [scale(i) for i in sr.islands]


def pockets():
    out = [
        ("rectangle 100x60", rect(100, 60), [], False),
        ("L-shape, 20 mm island", [(0, 0), (100, 0), (100, 40), (40, 40), (40, 100), (0, 100)],
         [[(10, 10), (30, 10), (30, 30), (10, 30)]], False),
        ("three rooms, assembler", *rooms(), True),
        ("peer: 100x60, two r8 islands", rect(100, 60), [circle(30, 30, 8)[::-1], circle(70, 30, 8)[::-1]], False),
        ("peer: glyph B, 150 mm", *glyph_b(), False),
    ]
    if FULL:
        out.insert(4, ("peer: 500x300, 20 islands", rect(500, 300), convex_islands(), False))
    return [(n, [tuple(map(float, p)) for p in b], [[tuple(map(float, p)) for p in i] for i in isl], a)
            for n, b, isl, a in out]


# ---- kelvane ---------------------------------------------------------------------------------------

def seed_of(boundary, islands):
    (cx, cy), r_max = find_largest_circle(boundary, islands, 0.1)
    return circle(cx, cy, max(0.25 * r_max, R), 32)


def assembler_seeds(boundary, islands):
    """The seeds the assembler starts from: the whole face's, and, when the whole-face walk fails and the
    face is split into regions, one at the entry point of each region the whole-face walk never reached
    (taken here as every region that does not hold the whole face's seed)."""
    (cx, cy), _ = find_largest_circle(boundary, islands, 0.1)
    seeds = [seed_of(boundary, islands)]
    for polygon, _area, (ex, ey), r_max in find_regions(boundary, islands, R, 1.0):
        if not ShPolygon(polygon).buffer(1e-9).contains(ShPoint(cx, cy)):
            seeds.append(circle(ex, ey, max(0.25 * r_max, R), 32))
    return seeds


def kelvane_direct(boundary, islands):
    part = Part.from_polygons(boundary, islands, (600.0, 400.0), [seed_of(boundary, islands)])
    return adaptive_clearing(part, R, STEP_OVER, target_z=TARGET_Z).ops


def kelvane_assembler(boundary, islands):
    spec = AdaptiveClearingSpec(R, STEP_OVER, target_z=TARGET_Z)
    request = NodeRequest("a", 0, StageSpec.Compute(Part.from_polygons(boundary, islands, (600.0, 400.0)),
                                                    S.ComputePayload(Assembler(spec))))
    records = {}
    Pipeline().execute([request], lambda r: records.__setitem__(r.key, r), None)
    return records["a"].output.ops


def kelvane_path(ops):
    """(kind, points) pieces of an Ops: 'cut' for feed lines that end at the cutting depth (the first cut
    after a lifted resume route starts at the lifted height and ramps down in its one step), 'link' for
    the rest."""
    pieces, pos = [], None
    for c in ops.to_dict()["commands"]:
        if c["type"] not in ("MOVE_TO", "LINE_TO"):
            continue
        end = c["end"]
        kind = "cut" if c["type"] == "LINE_TO" and end[2] == TARGET_Z and pos is not None else "link"
        if pos is not None:
            if pieces and pieces[-1][0] == kind:
                pieces[-1][1].append(end[:2])
            else:
                pieces.append((kind, [pos[:2], end[:2]]))
        pos = end
    return pieces


# ---- FreeCAD ---------------------------------------------------------------------------------------

def freecad_area():
    if FREECAD_LIB not in sys.path:
        sys.path.append(FREECAD_LIB)
    try:
        import FreeCAD  # noqa: F401
        import area
        return area
    except Exception:  # noqa: BLE001 - any failure to load the peer skips its rows
        return None


def freecad_run(area, boundary, islands, radius=R, step_over=STEP_OVER, tolerance=0.1):
    a = area.Adaptive2d()
    a.toolDiameter = 2 * radius
    a.stepOverFactor = step_over / (2 * radius)
    a.tolerance = tolerance
    a.opType = area.AdaptiveOperationType.ClearingInside
    a.finishingProfile = False
    xs, ys = [p[0] for p in boundary], [p[1] for p in boundary]
    stock = [[(min(xs) - 10, min(ys) - 10), (max(xs) + 10, min(ys) - 10), (max(xs) + 10, max(ys) + 10),
              (min(xs) - 10, max(ys) + 10)]]
    return a.Execute(stock, [list(boundary)] + [list(i) for i in islands], lambda _paths: False)


def freecad_path(area, outputs):
    pieces = []
    for o in outputs:
        for motion, pts in o.AdaptivePaths:
            kind = "cut" if motion == area.AdaptiveMotionType.Cutting else "link"
            pts = [tuple(p) for p in pts]
            if not pts:
                continue
            if pieces and pieces[-1][1]:
                last = pieces[-1][1][-1]
                if math.dist(last, pts[0]) > 1e-9:
                    pieces.append(("link", [last, pts[0]]))
            pieces.append((kind, pts))
    # Each output (one per region) enters by a helix that ends at its start point: it has cleared the
    # disk of the helix radius plus the tool's.
    disks = []
    for o in outputs:
        centre, start = tuple(o.HelixCenterPoint), tuple(o.StartPoint)
        disks.append(circle(centre[0], centre[1], math.dist(centre, start) + R, 32))
    return pieces, disks


# ---- replay ----------------------------------------------------------------------------------------

def measure(pieces, boundary, islands, start_fragments):
    """Steps, cutting and link lengths, uncut areas, engagement ratios and the closest approach."""
    region = StockRegion(boundary, islands)
    cleared = ClearedArea(start_fragments)
    ratios, steps, cut_len, link_len = [], 0, 0.0, 0.0
    cut_points = []
    for kind, pts in pieces:
        for a, b in zip(pts, pts[1:]):
            d = math.dist(a, b)
            if kind == "link":
                link_len += d
                continue
            if d == 0.0:  # a plunge in place
                continue
            steps += 1
            cut_len += d
            cut_points.append(b)
            if d >= 0.1:
                ratios.append(cleared.cut_area(a, b, R) / d / TARGET)
            cleared.begin_batch()
            cleared.expand_batched(a, b, R)
            cleared.commit_batch_local()
            cleared.compact_if_needed(region, 0.01)
    stock = ShPolygon(boundary, islands)
    if cut_points:
        pts = shapely.points(np.asarray(cut_points))
        clearance = float(np.min(shapely.distance(pts, stock.boundary)))
        if not bool(np.all(shapely.contains(stock.buffer(1e-9), pts))):
            clearance = -clearance
    else:
        clearance = float("nan")
    ratios.sort()
    return {
        "steps": steps, "cut": cut_len, "link": link_len,
        "uncut": cleared.remaining_area(region),
        "interior": cleared.actionable_remaining(region, R),
        "max": ratios[-1] if ratios else float("nan"),
        "p95": ratios[int(0.95 * (len(ratios) - 1))] if ratios else float("nan"),
        "overcut": clearance - R,
    }


def quality_line(who, m):
    print(f"    {who:<9} steps {m['steps']:7d}  cut {m['cut']:9.1f} mm  links {m['link']:8.1f} mm "
          f"({m['link'] / max(m['cut'], 1e-9):.2f}x, goal <= 0.4)  uncut {m['uncut']:8.2f} mm2 "
          f"interior {m['interior']:7.2f} mm2 (goal 0)  engagement max {m['max']:.2f} p95 {m['p95']:.2f} "
          f"(goal <= 1.1)  closest-r {m['overcut']:+.3f} mm (goal >= -0.01)")


def bench_clearing(area):
    repeats = 3
    ours_total = 0.0
    for name, boundary, islands, via_assembler in pockets():
        big = "500x300" in name
        run = kelvane_assembler if via_assembler else kelvane_direct
        fns = [lambda: run(boundary, islands)]
        if area is not None:
            fns.append(lambda: freecad_run(area, boundary, islands))
        # A run that a step budget or the resume limit ends with stock left warns (RuntimeWarning).
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always", RuntimeWarning)
            times, outs = interleaved_results(fns, 1 if big else repeats)
        left = [str(w.message) for w in caught if issubclass(w.category, RuntimeWarning)]
        if not name.startswith("peer"):
            ours_total += times[0]
        goal = "peer >= 5x slower"
        if big:
            goal = f"peer >= 10x slower, cleared completely: {'missed, ' + left[0] if left else 'met'}"
        if area is not None:
            row(f"clearing: {name}", times[0], times[1], "FreeCAD Adaptive2d", goal, unit="ms")
        else:
            row(f"clearing: {name}", times[0], goal="FreeCAD Adaptive2d skipped", unit="ms")
        if not FULL and not name.startswith("rectangle"):
            print("    replay of the toolpaths: KELVANE_BENCH_FULL=1 runs it")
            continue
        seeds = assembler_seeds(boundary, islands) if via_assembler else [seed_of(boundary, islands)]
        quality_line("kelvane", measure(kelvane_path(outs[0]), boundary, islands, seeds))
        print(f"    {'kelvane':<9} replay: {replay(outs[0], boundary, islands, R, seeds, engagement_target=TARGET).line()}")
        if area is not None:
            pieces, disks = freecad_path(area, outs[1])
            quality_line("FreeCAD", measure(pieces, boundary, islands, disks))
            moves = adaptive2d_moves(area, outs[1], TARGET_Z)
            print(f"    {'FreeCAD':<9} replay: {replay(moves, boundary, islands, R, disks, engagement_target=TARGET).line()}")
    print(f"the three kelvane pockets together: {ours_total * 1e3:.1f} ms (goal <= 1000 ms)")


# ---- per step, scaling, determinism ----------------------------------------------------------------

CHILD = r"""
import sys
sys.path[:0] = {paths!r}
from bench_adaptive import rect, kelvane_direct, digest
ops = kelvane_direct(rect(100, 60), [])
print("DIGEST", digest(ops), len(ops))
"""

PROFILE_CHILD = r"""
import sys
sys.path[:0] = {paths!r}
from bench_adaptive import rect, seed_of, R, STEP_OVER, TARGET_Z
from kelvane.ops.part import Part
from kelvane.ops.assembly.adaptive import adaptive_clearing
b = rect(100, 60)
for profile in (False, True):
    part = Part.from_polygons(b, [], (100.0, 60.0), [seed_of(b, [])])
    r = adaptive_clearing(part, R, STEP_OVER, target_z=TARGET_Z, profile=profile)
print("CUTS", sum(1 for e in r.trace["events"] if e["kind"] == "move"))
"""


def digest(ops):
    h = hashlib.sha256()
    for c in ops.to_dict()["commands"]:
        h.update(repr(sorted(c.items())).encode())
    return h.hexdigest()


def child(code, pin=False):
    paths = [os.path.dirname(os.path.abspath(__file__))] + [p for p in sys.path if p]
    cmd = [sys.executable, "-c", code.format(paths=paths)]
    if pin:
        cmd = ["taskset", "-c", "0"] + cmd
    return subprocess.run(cmd, capture_output=True, text=True, check=True).stdout


def section_ms(text, name):
    for line in text.splitlines():
        line = line.strip()
        if line.startswith(name + ":"):
            return float(line[len(name) + 1:].split("ms")[0])
    return 0.0


def bench_per_step():
    out = child(PROFILE_CHILD)
    cuts = int(out.split("CUTS")[1].split()[0])
    # The summary holds both runs (the first one warms up); halve the totals.
    total = section_ms(out, "ops::assembly::adaptive::adaptive_clearing") / 2
    step = section_ms(out, "ops::cut::stepper::step") / 2
    merge = section_ms(out, "ops::part::cleared_area::commit_batch_local") / 2
    compact = section_ms(out, "ops::part::cleared_area::compact_if_needed_threshold") / 2
    per = total / max(cuts, 1) * 1e3
    print(f"per cutting step on the rectangle: {per:.1f} us all in (goal <= 120 us): step "
          f"{step / max(cuts, 1) * 1e3:.1f} us (goal <= 80), merge {merge / max(cuts, 1) * 1e3:.1f} us (about 18), "
          f"compaction {compact / max(cuts, 1) * 1e3:.1f} us, over {cuts} cutting steps")


def bench_scaling():
    small, large = rect(100, 60), rect(200, 120)
    (ts, tl), (os_, ol) = interleaved_results([lambda: kelvane_direct(small, []), lambda: kelvane_direct(large, [])], 3)
    cuts = [sum(1 for kind, pts in kelvane_path(o) if kind == "cut" for _ in pts[1:]) for o in (os_, ol)]
    print(f"scaling: 100x60 {ts * 1e3:.1f} ms, 200x120 {tl * 1e3:.1f} ms: {tl / ts:.2f}x for 4x the area, "
          f"exponent {math.log(tl / ts) / math.log(4):.2f} (goal <= 4.6x, exponent <= 1.1); per cutting step "
          f"{ts / cuts[0] * 1e6:.1f} us and {tl / cuts[1] * 1e6:.1f} us (goal: not growing with the area)")


def bench_determinism():
    a = digest(kelvane_direct(rect(100, 60), []))
    b = digest(kelvane_direct(rect(100, 60), []))
    pinned = child(CHILD, pin=True).split("DIGEST")[1].split()[0]
    same = a == b == pinned
    print(f"determinism: pool twice and one thread {'identical' if same else 'DIFFERENT'} (goal identical)")


# ---- wavefront -------------------------------------------------------------------------------------

def shapely_wavefronts(boundary, islands, step, area_tol=1.0, precision=0.0, quad_segs=12):
    """The wave algorithm of adaptive_wavefronts built from Shapely 2."""
    stock = ShPolygon(boundary, islands)
    c = polylabel(stock, 0.1)
    r = stock.boundary.distance(c)
    r0 = max(0.02 * r, 0.01)
    top = max(r, r0)
    radii = [r0] if step <= 0 else [r0 + k * step for k in range(int((top - r0) / step) + 2) if r0 + k * step <= top]
    ang = 2 * math.pi * np.arange(64) / 64
    rings = [np.column_stack([c.x + rad * np.cos(ang), c.y + rad * np.sin(ang)]) for rad in radii]
    cleared = shapely.union_all([ShPolygon(x) for x in rings])
    runs = [np.vstack([x, x[:1]]) for x in rings if ShPolygon(x).area >= area_tol]
    tol = precision if precision > 0 else 0.01
    front = cleared.intersection(stock).simplify(tol)
    for _ in range(1000):
        bites = front.buffer(step, quad_segs=quad_segs).intersection(stock).difference(cleared)
        if bites.is_empty:
            break
        cleared = cleared.union(bites)
        edge = front.boundary
        shapely.prepare(edge)
        grown = 0.0
        for p in getattr(bites, "geoms", [bites]):
            if p.geom_type != "Polygon":
                continue
            grown += p.area
            if p.area < area_tol:
                continue
            q = np.asarray(shapely.geometry.polygon.orient(p).exterior.coords)[:-1]
            if precision > 0:
                q = np.asarray(shapely.segmentize(shapely.LinearRing(q), precision).coords)[:-1]
            kept = ~shapely.dwithin(shapely.points(q), edge, 0.5 * step)
            if kept.all():
                runs.append(np.vstack([q, q[:1]]))
                continue
            idx = np.flatnonzero(np.diff(np.concatenate([[0], kept.astype(np.int8), [0]])))
            spans = list(zip(idx[::2], idx[1::2]))
            if len(spans) >= 2 and kept[0] and kept[-1]:
                runs.append(np.vstack([q[spans[-1][0]:], q[:spans[0][1]]]))
                spans = spans[1:-1]
            runs.extend(q[a:b] for a, b in spans if b - a >= 2)
        front = cleared.intersection(stock).simplify(tol)
        if grown < area_tol or stock.difference(cleared).area < area_tol:
            break
    return runs


def bench_wavefront():
    b = rect(100, 60)
    (ours, peer), _ = interleaved_results([
        lambda: adaptive_wavefronts(Part.from_polygons(b, [], (100.0, 60.0)), STEP_OVER),
        lambda: shapely_wavefronts(b, [], STEP_OVER)], 7)
    row("adaptive_wavefronts 100x60, step-over 1.5", ours, peer, "Shapely 2 waves", "ratio <= 0.33")
    # A 30 x 30 pocket whose top edge is a sawtooth of 45 teeth 0.67 mm wide (92 vertices), and of 25
    # and 35 teeth: the run and the fragments it leaves stay proportional to the pocket (CPU time).
    # With 50 teeth and a square island the waves used to run to their cap of 1,000 though they had
    # stopped clearing anything.
    island = [(12.0, 12.0), (18.0, 12.0), (18.0, 18.0), (12.0, 18.0)]
    times = {}
    for teeth, islands in ((25, []), (35, []), (45, []), (50, [island])):
        w = 30.0 / teeth
        saw = [(0.0, 0.0), (30.0, 0.0)]
        for i in range(teeth):
            saw += [(30.0 - i * w, 30.0), (30.0 - (i + 1) * w, 30.67 if not islands else 29.33)]
        part = Part.from_polygons(saw, islands, (30.0, 31.0))
        t0 = time.process_time()
        adaptive_wavefronts(part, 2.0, -1.0)
        times[teeth] = time.process_time() - t0
        row(f"adaptive_wavefronts, sawtooth of {teeth} teeth ({len(saw)} vertices)"
            + (", an island" if islands else "") + " (CPU)", times[teeth], None, None, "<= 1 s, fragments <= 10")
        print(f"  fragments left: {len(part.face('').cleared)}")
    print(f"  45 teeth / 25 teeth: ratio {times[45] / times[25]:.3g} (goal: about 1)")
    # A 10 mm strip with a wavy top edge, 200 and 400 mm long (2,000 and 4,000 edge vertices): the waves
    # double and each wave clips the whole cleared area, so the work grows with the square of the length.
    strip_times = []
    for length, n in ((200.0, 2000), (400.0, 4000)):
        strip = [(0.0, 0.0), (length, 0.0)] + [(length - length * i / n, 10 + 0.5 * math.sin(0.7 * i))
                                               for i in range(n + 1)]
        part = Part.from_polygons(strip, [], (length, 12.0))
        t0 = time.process_time()
        adaptive_wavefronts(part, 0.5)
        strip_times.append(time.process_time() - t0)
    row("adaptive_wavefronts, wavy strip 400 mm (CPU)", strip_times[1], strip_times[0], "200 mm (CPU)",
        "ratio <= 2")


# ---- rooms through the assembler -------------------------------------------------------------------

ROOMS_R, ROOMS_STEP_OVER, ROOMS_Z = 2.0, 1.0, -5.0
ROOM_COUNTS = [1, 2, 3, 10] + ([30] if FULL else [])


def rooms_assembler(make_part):
    """The "adaptive_clearing" assembler over every face of the part, as one node: the whole-face walk
    through the corridors, split into regions where it fails."""
    def run():
        spec = AdaptiveClearingSpec(ROOMS_R, ROOMS_STEP_OVER, target_z=ROOMS_Z)
        request = NodeRequest("a", 0, StageSpec.Compute(make_part(), S.ComputePayload(Assembler(spec))))
        records = {}
        Pipeline().execute([request], lambda r: records.__setitem__(r.key, r), None)
        if records["a"].error is not None:
            raise RuntimeError(f"the assembler failed: {records['a'].error}")
        return records["a"].output
    return run


def wall_and_cpu(fns, repeats):
    """Minimum wall and CPU time (the process's, all threads) of each function over interleaved rounds,
    and each function's last result."""
    wall, cpu, outs = [math.inf] * len(fns), [math.inf] * len(fns), [None] * len(fns)
    for _ in range(repeats if FULL else min(repeats, 2)):
        for i, fn in enumerate(fns):
            w0, c0 = time.perf_counter(), time.process_time()
            outs[i] = fn()
            wall[i], cpu[i] = min(wall[i], time.perf_counter() - w0), min(cpu[i], time.process_time() - c0)
    return wall, cpu, outs


def bench_rooms(area):
    """bench_plan_run's rooms pocket (a 4 mm tool passes its 4.5 mm corridors) through the assembler, along
    x and along y, beside FreeCAD at tolerance 0.1 and 0.01 (its finishing profile off, as the walk runs
    none); the same rooms as separate faces of one Part through the same assembler; the CPU growth
    exponents.  Goals: every count at most 0.5x FreeCAD's time at 0.1 and 0.1x at 0.01, no region_failed,
    10 joined rooms within 2x the CPU time of the separate faces, the exponent from 1 to 30 <= 1.15."""
    from bench_plan_run import part_of, rooms, separate_rooms, turned
    cpu_of = {}
    for n in ROOM_COUNTS:
        repeats = 3 if n <= 3 else 1
        for label, turn in (("along x", lambda b: b), ("along y", turned)):
            boundary = turn(rooms(n))
            tolerances = [] if area is None else ([0.1] if n >= 30 else [0.1, 0.01])
            fns = [rooms_assembler(lambda: part_of(boundary))]
            fns += [lambda t=t: freecad_run(area, boundary, [], ROOMS_R, ROOMS_STEP_OVER, t) for t in tolerances]
            wall, cpu, outs = wall_and_cpu(fns, repeats)
            cpu_of[label, n] = cpu[0]
            failed = sum(1 for w in outs[0].warnings if "region_failed" in repr(w))
            name = f"  rooms through the assembler, {n} {label}"
            print(f"{name:<46} kelvane {wall[0] * 1e3:10.2f} ms (CPU {cpu[0] * 1e3:.2f} ms)   "
                  f"{len(outs[0].ops)} commands   (goal: region_failed 0: {'met' if failed == 0 else f'missed, {failed}'})")
            for t, w, c in zip(tolerances, wall[1:], cpu[1:]):
                bound = 0.1 if t < 0.05 else 0.5
                print(f"{'':<46} FreeCAD tolerance {t:<4g} {w * 1e3:10.2f} ms (CPU {c * 1e3:.2f} ms)   "
                      f"ratio {wall[0] / w:8.3g}   (goal: <= {bound:g}: {'met' if wall[0] <= bound * w else 'missed'})")
            if area is None:
                print(f"{'':<46} FreeCAD Adaptive2d skipped (area cannot be imported)")
        wall, cpu, _ = wall_and_cpu([rooms_assembler(lambda: separate_rooms(n))], repeats)
        cpu_of["faces", n] = cpu[0]
        ratios = "   ".join(f"{o} / faces CPU {cpu_of[o, n] / cpu[0]:.3g}" for o in ("along x", "along y"))
        goal = ""
        if n == 10:
            met = all(cpu_of[o, n] <= 2 * cpu[0] for o in ("along x", "along y"))
            goal = f"   (goal: <= 2 in both orientations: {'met' if met else 'missed'})"
        name = f"  the same {n} room{'s' if n > 1 else ''} as separate faces"
        print(f"{name:<46} kelvane {wall[0] * 1e3:10.2f} ms "
              f"(CPU {cpu[0] * 1e3:.2f} ms)   {ratios}{goal}")
    for top in (10, 30):
        if top in ROOM_COUNTS:
            for label in ("along x", "along y", "faces"):
                e = math.log(cpu_of[label, top] / cpu_of[label, 1]) / math.log(top)
                goal = f"<= 1.15: {'met' if e <= 1.15 else 'missed'}" if top == 30 else "context: the goal is 1 to 30"
                print(f"{f'  CPU growth exponent, 1 to {top} rooms, {label}':<46} {e:.2f}   (goal: {goal})")


def main():
    print(f"load average: {os.getloadavg()}")
    area = freecad_area()
    if area is None:
        print("FreeCAD Adaptive2d: skipped (area cannot be imported)")
    bench_clearing(area)
    bench_rooms(area)
    bench_per_step()
    bench_scaling()
    bench_determinism()
    bench_wavefront()


if __name__ == "__main__":
    main()
