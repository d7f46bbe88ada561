"""The sheet placement run against libnest2d (Debian's python3-pynest2d, its nest() with the same parts,
spacing and one rotation) and the genetic generation step against DEAP (one-point crossover,
uniform-integer mutation, rank-based selection).

Utilisation is the placed part area over the area of the used bounding box of each sheet, counted only
for a valid layout: no two parts overlap, every two parts of a sheet keep the spacing (Shapely
distances, 1e-6 slack) and every part lies inside its sheet.  An invalid layout is reported with its
faults instead, for either side.

The rows: 100 distinct parts on 1, 2 and 3 sheets; 100 parts that are 5 copies each of 20 shapes (the
usual batch of a cutting job, where work is shared between copies) on 1 and 2 sheets; and 300 distinct
parts on 1, 2 and 3 sheets and 300 parts that are 5 copies each of 60 shapes on 1 sheet (crowded: copies
go through the no-fit search against mostly the same placed parts), which (minutes on both sides) run
only with KELVANE_BENCH_FULL=1."""
import math
import random

import numpy as np

from harness import FULL, row, timed
from kelvane.geo.algo.nest2d import placement
from kelvane.geo.algo.nest2d.genetic import GeneticAlgorithm

SHEET_W, SHEET_H = 3000.0, 1500.0
SPACING = 2.0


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


def faults(sheets, origins):
    """(overlapping pairs, pairs closer than SPACING, parts outside their sheet) of a layout: one list of
    polygons per sheet, the sheet's lower-left corner in `origins`."""
    from shapely import STRtree
    from shapely.geometry import Polygon, box

    overlaps = close = outside = 0
    for polys, (ox, oy) in zip(sheets, origins):
        shapes = [Polygon(p) for p in polys]
        sheet = box(ox, oy, ox + SHEET_W, oy + SHEET_H).buffer(1e-6)
        outside += sum(not sheet.contains(s) for s in shapes)
        if len(shapes) < 2:
            continue
        tree = STRtree(shapes)
        for i, j in tree.query(shapes, predicate="dwithin", distance=SPACING - 1e-6).T:
            if i < j:
                if shapes[i].intersection(shapes[j]).area > 1e-9:
                    overlaps += 1
                else:
                    close += 1
    return overlaps, close, outside


def judged(sheets, origins):
    """Utilisation of a valid layout, or the text of its faults."""
    f = faults(sheets, origins)
    if any(f):
        return "invalid ({} overlapping pairs, {} pairs closer than the spacing, {} parts outside)".format(*f)
    return f"{utilisation(sheets):.3f}"


def ours(parts, sheet_count):
    sheets = [rect(SHEET_W, SHEET_H)] * sheet_count
    offsets = [(i * (SHEET_W + 100.0), 0.0) for i in range(sheet_count)]
    hulls = [[hull_of(p)] for p in parts]
    res = placement.place_parts([[p] for p in parts], hulls, sheets, offsets, [], [], [], spacing=SPACING)
    placed = sum(len(r["placements"]) for r in res)
    layout = [[d["polygons"][0] for d in r["placements"]] for r in res]
    return placed, judged(layout, [offsets[r["sheet_index"]] for r in res])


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


def libnest2d(parts, sheet_count):
    n2 = import_pynest2d()

    # libnest2d takes outer contours clockwise (Clipper's orientation for it), as Cura hands them over.
    items = []
    for p in parts:
        items.append(n2.Item([n2.Point(int(round(x * 1000)), int(round(y * 1000))) for x, y in reversed(p)]))
    box = n2.Box(int(SHEET_W * 1000), int(SHEET_H * 1000))
    cfg = n2.NfpConfig()
    cfg.rotations = [0.0]
    bins = n2.nest(items, box, int(SPACING * 1000), cfg)
    sheets = [[] for _ in range(bins)]
    placed = 0
    for item in items:
        if 0 <= item.binId() < min(bins, sheet_count):
            placed += 1
            poly = item.transformedShape()
            pts = [(poly.vertex(k).x() / 1000, poly.vertex(k).y() / 1000) for k in range(poly.vertexCount())]
            sheets[item.binId()].append(pts)
    # Every bin is the box centred on the origin.
    return placed, judged(sheets, [(-SHEET_W / 2, -SHEET_H / 2)] * len(sheets))


def bench_place_parts():
    try:
        import_pynest2d()
    except ImportError:
        print("place_parts vs libnest2d: skipped (pynest2d cannot be imported by this interpreter)")
        pynest2d_ok = False
    else:
        pynest2d_ok = True
    cases = [(f"{100} parts", mixed_parts(100), (1, 2, 3)),
             ("100 parts (20 x 5 copies)", [p for p in mixed_parts(20, seed=11) for _ in range(5)], (1, 2))]
    if FULL:
        cases.append(("300 parts", mixed_parts(300), (1, 2, 3)))
        cases.append(("300 parts (60 x 5 copies)", [p for p in mixed_parts(60, seed=11) for _ in range(5)], (1,)))
    for label, parts, sheet_counts in cases:
        for sheet_count in sheet_counts:
            t, (n, u) = timed(lambda: ours(parts, sheet_count), repeat=1)
            name = f"place_parts {label}, {sheet_count} sheet(s)"
            if pynest2d_ok:
                tp, (npeer, up) = timed(lambda: libnest2d(parts, sheet_count), repeat=1)
                row(name, t, tp, "libnest2d nest()", goal="ratio <= 1", unit="ms")
                print(f"    placed {n} vs {npeer}, utilisation {u} vs {up} (goal: valid, and >= libnest2d's)")
            else:
                row(name, t, unit="ms")
                print(f"    placed {n}, utilisation {u}")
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
