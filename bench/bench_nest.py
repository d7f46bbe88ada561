"""The sheet placement run against libnest2d (Debian's python3-pynest2d, its nest() with the same parts,
sheet size, spacing and angle) and the genetic generation step against DEAP (one-point crossover,
uniform-integer mutation, rank-based selection).

Every layout is checked with Shapely alone, within TOLERANCE (0.01 mm): each part placed at most once,
as its own outline moved and turned by an allowed angle, inside its sheet, and every two parts of a
sheet at least the spacing apart.  A row prints the time ratio only when both layouts are valid and
both placed the same parts on the case's sheets; otherwise it prints "no ratio" and each side's faults.
The last row sums the rows with a ratio.  Utilisation is the placed area over the area of the used
bounding box of each used sheet (goal: >= libnest2d's).

What differs between the two sides:
- The angle set is {0}: place_parts turns each part by one given angle, libnest2d tries a set.
- libnest2d opens bins as it needs them (first fit) and is never told the sheet count: a part it puts
  on a bin past the case's sheets counts as not placed (and its time includes placing it), and its one
  run per parts and sheet size serves every sheet count of them.  place_parts searches every given sheet for each part, so with sheets to
  spare it spreads the parts (lower utilisation per used sheet, more searching).
- libnest2d's Clipper backend builds no-fit polygons for convex outlines only: with the L-shaped and
  wavy parts its layouts overlap (those rows print no ratio).  Cura, its main user, hands it convex
  hulls; the "hulls" rows give both sides the hulls of the same parts, and the convex rows give both
  rectangles, 64-gon ellipses and hexagons.
- libnest2d works on a micrometre grid, place_parts in doubles; both take and return millimetres
  through Python (the conversions are timed on both sides, with the hulls place_parts needs).

The rows: 100 convex parts on 1 and 2 sheets of 3000 x 1500 and on 4 sheets of 1200 x 800; 100 parts
of three kinds (rectangles, L shapes, 200-vertex wavy outlines) on 1, 2 and 3 sheets and their hulls
on 1; 100 parts that are 5 copies each of 20 shapes (the usual batch of a cutting job, where work is
shared between copies) on 1 and 2 sheets and their hulls on 1; and, only with KELVANE_BENCH_FULL=1
(minutes on both sides), 300 parts on 1, 2 and 3 sheets, 300 parts that are 5 copies each of 60 shapes
on 1 sheet (crowded: copies go through the no-fit search against mostly the same placed parts), and
300 convex parts and the hulls of the 300 parts on 2 sheets."""
import math
import random

import numpy as np

from harness import FULL, row, timed
from kelvane.geo.algo.nest2d import placement
from kelvane.geo.algo.nest2d.genetic import GeneticAlgorithm

SHEET_W, SHEET_H = 3000.0, 1500.0
SPACING = 2.0
# The one angle both sides take: place_parts turns each part by its own given angle, libnest2d tries
# every angle of a set, and {0} is where the two ask the same.
ROTATIONS = (0.0,)
# How far a layout may miss the case (mm): libnest2d works on a micrometre grid, and its spacing comes
# from offsetting each part out and back in by half of it, which can lose about a micrometre.
TOLERANCE = 0.01


def rect(w, h):
    return [(0.0, 0.0), (w, 0.0), (w, h), (0.0, h)]


def l_shape(w, h):
    return [(0.0, 0.0), (w, 0.0), (w, h / 3), (w / 3, h / 3), (w / 3, h), (0.0, h)]


def curved(w, h, n=200):
    a = np.arange(n) * 2 * math.pi / n
    r = 1.0 - 0.12 * (1 + np.sin(5 * a)) / 2
    return [(float(w / 2 + w / 2 * q * math.cos(t)), float(h / 2 + h / 2 * q * math.sin(t))) for q, t in zip(r, a)]


def mixed_parts(count, seed=7):
    rnd = random.Random(seed)
    kinds = [rect, l_shape, curved]
    return [kinds[i % 3](rnd.uniform(60, 260), rnd.uniform(60, 200)) for i in range(count)]


def ellipse(w, h, n=64):
    a = np.arange(n) * 2 * math.pi / n
    return [(float(w / 2 + w / 2 * math.cos(t)), float(h / 2 + h / 2 * math.sin(t))) for t in a]


def hexagon(w, h):
    return [(w / 4, 0.0), (3 * w / 4, 0.0), (w, h / 2), (3 * w / 4, h), (w / 4, h), (0.0, h / 2)]


def convex_parts(count, seed=5):
    rnd = random.Random(seed)
    kinds = [rect, ellipse, hexagon]
    return [kinds[i % 3](rnd.uniform(60, 260), rnd.uniform(60, 200)) for i in range(count)]


def area(p):
    return abs(sum(p[k][0] * p[(k + 1) % len(p)][1] - p[(k + 1) % len(p)][0] * p[k][1] for k in range(len(p)))) / 2


def hull_of(p):
    pts = sorted(set(p))
    cross = lambda o, a, b: (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0])
    lower, upper = [], []
    for q in pts:
        while len(lower) >= 2 and cross(lower[-2], lower[-1], q) <= 0:
            lower.pop()
        lower.append(q)
    for q in reversed(pts):
        while len(upper) >= 2 and cross(upper[-2], upper[-1], q) <= 0:
            upper.pop()
        upper.append(q)
    return lower[:-1] + upper[:-1]


def hulls_of(parts):
    return [hull_of(p) for p in parts]


def utilisation(sheets):
    """Mean over used sheets of placed area / used bounding-box area; sheets: lists of point lists."""
    out = []
    for polys in sheets:
        if not polys:
            continue
        xs = [x for p in polys for x, _ in p]
        ys = [y for p in polys for _, y in p]
        box = (max(xs) - min(xs)) * (max(ys) - min(ys))
        out.append(sum(area(p) for p in polys) / box if box > 0 else 0.0)
    return sum(out) / len(out) if out else 0.0


class Case:
    """What a nesting row asks: the parts, the number and size of the sheets, the spacing between parts
    and the angles a part may take."""

    def __init__(self, label, parts, sheet_count, sheet_w=SHEET_W, sheet_h=SHEET_H, spacing=SPACING):
        self.label, self.parts, self.sheet_count = label, parts, sheet_count
        self.sheet_w, self.sheet_h, self.spacing = sheet_w, sheet_h, spacing
        self.rotations = ROTATIONS


class Layout:
    """One side's answer: per sheet of the case, (part index, outline points) of each part on it, the
    sheet's lower-left corner, and how many parts the peer put on bins past the case's sheets (placed
    nowhere, as far as the case goes)."""

    def __init__(self, sheets, origins, elsewhere=0):
        self.sheets, self.origins, self.elsewhere = sheets, origins, elsewhere

    def placed(self):
        return sorted(i for sheet in self.sheets for i, _ in sheet)


def faults(case, layout):
    """Why a layout breaks the case (empty: valid), checked with Shapely alone: every part at most once,
    each the part's own outline moved and turned by an allowed angle, inside its sheet, and every two
    parts of a sheet at least the spacing apart, all within TOLERANCE."""
    from shapely import STRtree, affinity, hausdorff_distance
    from shapely.geometry import Polygon, box

    out = []
    placed = layout.placed()
    if len(set(placed)) != len(placed):
        out.append(f"{len(placed) - len(set(placed))} parts placed twice")
    moved = outside = 0
    overlaps, close = [], []
    for sheet, (ox, oy) in zip(layout.sheets, layout.origins):
        shapes = [Polygon(pts) for _, pts in sheet]
        inside = box(ox, oy, ox + case.sheet_w, oy + case.sheet_h).buffer(TOLERANCE, join_style="mitre")
        for (i, _), s in zip(sheet, shapes):
            outside += not inside.contains(s)
            x0, y0 = s.bounds[:2]
            turned = (affinity.rotate(Polygon(case.parts[i]), a, origin=(0, 0)) for a in case.rotations)
            moved += all(hausdorff_distance(affinity.translate(t, x0 - t.bounds[0], y0 - t.bounds[1]), s) > TOLERANCE
                         for t in turned)
        if len(shapes) < 2:
            continue
        for a, b in STRtree(shapes).query(shapes, predicate="dwithin", distance=case.spacing - TOLERANCE).T:
            if a < b:
                pair = (sheet[a][0], sheet[b][0])
                depth = shapes[a].intersection(shapes[b]).area
                if depth > TOLERANCE * TOLERANCE:
                    overlaps.append((depth, pair))
                else:
                    close.append((shapes[a].distance(shapes[b]), pair))
    if moved:
        out.append(f"{moved} parts not their own outline at an allowed angle")
    if outside:
        out.append(f"{outside} parts outside their sheet")
    if overlaps:
        depth, (i, j) = max(overlaps)
        out.append(f"{len(overlaps)} overlapping pairs (the largest: parts {i} and {j}, {depth:.1f} mm2)")
    if close:
        gap, (i, j) = min(close)
        out.append(f"{len(close)} pairs closer than {case.spacing:g} mm (the closest: parts {i} and {j}, {gap:.4f} mm)")
    return out


def ours(case):
    """place_parts with each part's convex hull for its coarse tests: the hulls are the caller's to
    give, so they are computed in the timing."""
    hulls = [[h] for h in hulls_of(case.parts)]
    sheets = [rect(case.sheet_w, case.sheet_h)] * case.sheet_count
    offsets = [(i * (case.sheet_w + 100.0), 0.0) for i in range(case.sheet_count)]
    res = placement.place_parts([[p] for p in case.parts], hulls, sheets, offsets, [], [], [], spacing=case.spacing)
    layout = [[] for _ in range(case.sheet_count)]
    for r in res:
        layout[r["sheet_index"]] = [(d["part_index"], d["polygons"][0]) for d in r["placements"]]
    return Layout(layout, offsets)


def import_pynest2d():
    """pynest2d from this interpreter's path, else from Debian's dist-packages (same CPython ABI)."""
    try:
        import pynest2d
    except ImportError:
        import sys

        sys.path.append("/usr/lib/python3/dist-packages")
        try:
            import pynest2d
        finally:
            sys.path.pop()
    return pynest2d


def libnest2d(case):
    """nest() in micrometres: each part's bin (-1: none) and placed outline.  It opens bins as it needs
    them, so the answer does not depend on the case's sheet count."""
    n2 = import_pynest2d()

    # libnest2d takes outer contours clockwise (Clipper's orientation for it), as Cura hands them over.
    items = []
    for p in case.parts:
        items.append(n2.Item([n2.Point(int(round(x * 1000)), int(round(y * 1000))) for x, y in reversed(p)]))
    cfg = n2.NfpConfig()
    cfg.rotations = list(case.rotations)
    n2.nest(items, n2.Box(int(case.sheet_w * 1000), int(case.sheet_h * 1000)), int(case.spacing * 1000), cfg)
    out = []
    for item in items:
        poly = item.transformedShape()
        out.append((item.binId(), [(poly.vertex(k).x() / 1000, poly.vertex(k).y() / 1000)
                                   for k in range(poly.vertexCount())]))
    return out


def libnest2d_layout(case, bins):
    """The peer's answer on the case's sheets; every bin is the box centred on the origin."""
    sheets = [[] for _ in range(case.sheet_count)]
    elsewhere = 0
    for i, (b, pts) in enumerate(bins):
        if b >= case.sheet_count:
            elsewhere += 1
        elif b >= 0:
            sheets[b].append((i, pts))
    return Layout(sheets, [(-case.sheet_w / 2, -case.sheet_h / 2)] * case.sheet_count, elsewhere)


def judged(case, layout):
    """'valid, N of M placed, utilisation U' or 'invalid: why'; and whether it is valid."""
    f = faults(case, layout)
    if f:
        return "invalid: " + "; ".join(f), False
    util = utilisation([[pts for _, pts in sheet] for sheet in layout.sheets])
    used = sum(bool(sheet) for sheet in layout.sheets)
    past = f" ({layout.elsewhere} more on bins past them)" if layout.elsewhere else ""
    return (f"valid, {len(layout.placed())} of {len(case.parts)} placed on {used} sheet(s){past}, "
            f"utilisation {util:.3f}", True)


def nest_cases():
    mixed, copies = mixed_parts(100), [p for p in mixed_parts(20, seed=11) for _ in range(5)]
    convex = convex_parts(100)
    cases = [Case("100 convex parts", convex, n) for n in (1, 2)]
    cases.append(Case("100 convex parts, 1200 x 800 sheets", convex, 4, 1200.0, 800.0))
    cases += [Case("100 parts", mixed, n) for n in (1, 2, 3)]
    cases.append(Case("100 parts' hulls", hulls_of(mixed), 1))
    cases += [Case("100 parts (20 x 5 copies)", copies, n) for n in (1, 2)]
    cases.append(Case("100 parts' hulls (20 x 5 copies)", hulls_of(copies), 1))
    if FULL:
        cases += [Case("300 parts", mixed_parts(300), n) for n in (1, 2, 3)]
        cases.append(Case("300 parts (60 x 5 copies)", [p for p in mixed_parts(60, seed=11) for _ in range(5)], 1))
        cases.append(Case("300 convex parts", convex_parts(300), 2))
        cases.append(Case("300 parts' hulls", hulls_of(mixed_parts(300)), 2))
    return cases


def bench_place_parts():
    try:
        import_pynest2d()
    except ImportError:
        print("place_parts vs libnest2d: skipped (pynest2d cannot be imported by this interpreter)")
        return
    total, total_peer, counted = 0.0, 0.0, 0
    peer_runs = {}
    for case in nest_cases():
        name = f"place_parts {case.label}, {case.sheet_count} sheet(s)"
        t, got = timed(lambda: ours(case), repeat=1)
        # The peer's answer and time do not depend on the sheet count: one run per parts and sheet size.
        key = (id(case.parts), case.sheet_w, case.sheet_h)
        if key not in peer_runs:
            peer_runs[key] = timed(lambda: libnest2d(case), repeat=1)
        tp, bins = peer_runs[key]
        peer = libnest2d_layout(case, bins)
        (text, ok), (text_peer, ok_peer) = judged(case, got), judged(case, peer)
        same = got.placed() == peer.placed()
        if ok and ok_peer and same:
            row(name, t, tp, "libnest2d nest()", goal="ratio <= 1", unit="ms")
            total, total_peer, counted = total + t, total_peer + tp, counted + 1
        else:
            why = "" if not (ok and ok_peer) else ": the two place different parts"
            print(f"{name:<46} no ratio{why}")
        print(f"    kelvane {text}\n    libnest2d {text_peer}")
    if counted:
        row(f"place_parts, the {counted} rows with a ratio", total, total_peer, "libnest2d nest()", goal="ratio <= 1",
            unit="ms")
    if not FULL:
        print("place_parts 300 parts: skipped (KELVANE_BENCH_FULL=1 runs it)")


def deap_generation(pop, toolbox):
    offspring = toolbox.select(pop, len(pop) - 1)
    offspring = [toolbox.clone(o) for o in offspring]
    for a, b in zip(offspring[::2], offspring[1::2]):
        toolbox.mate(a, b)
    for o in offspring:
        toolbox.mutate(o)
    return [toolbox.clone(min(pop, key=lambda i: i.fitness.values[0]))] + offspring


def bench_generation():
    num_parts, size = 1000, 100
    ga = GeneticAlgorithm(num_parts, {"population_size": size, "flip_h": True})
    for i in range(len(ga)):
        ga.set_fitness(i, float(i))
    t, _ = timed(ga.generation, repeat=5)
    try:
        from deap import base, creator, tools
    except ImportError:
        row("generation(), population 100 x 1000 parts", t, unit="ms")
        print("    generation vs DEAP: skipped (deap cannot be imported by this interpreter)")
        return
    if not hasattr(creator, "NestFit"):
        creator.create("NestFit", base.Fitness, weights=(-1.0,))
        creator.create("NestInd", list, fitness=creator.NestFit)
    toolbox = base.Toolbox()
    toolbox.register("mate", tools.cxOnePoint)
    toolbox.register("mutate", tools.mutUniformInt, low=0, up=35, indpb=0.3)
    # Rank-based selection: sort by fitness, then DEAP's roulette over rank weights.
    def select(pop, k):
        ranked = sorted(pop, key=lambda i: i.fitness.values[0])
        weights = [len(ranked) - r for r in range(len(ranked))]
        return random.choices(ranked, weights=weights, k=k)
    toolbox.register("select", select)
    pop = []
    for i in range(size):
        ind = creator.NestInd(random.randrange(36) for _ in range(num_parts))
        ind.fitness.values = (float(i),)
        pop.append(ind)
    tp, _ = timed(lambda: deap_generation(pop, toolbox), repeat=5)
    row("generation(), population 100 x 1000 parts", t, tp, "DEAP", goal="ratio <= 0.1", unit="ms")


if __name__ == "__main__":
    bench_place_parts()
    bench_generation()
