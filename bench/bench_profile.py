"""Adaptive profile: profile_inner on a 500 x 300 mm pocket with 20 islands (r = 3, s = 0.6,
stock_to_leave = 0.2), the interior already cleared so that every step runs the engagement test.

kelvane's time is the profile_inner call alone (offsets, trace events and the Ops included, which the
peers do not do); the parts are built before the clock starts and each call gets a fresh one.

Peers, measured in the same run and interleaved call for call (minima of five repeats):
- Shapely 2 doing the same per-step work over the same walk: the wall and then the islands in the
  order kelvane walked them, each ring from its first vertex in steps of s until the closing rule
  T >= P - s/2 holds; per step `interpolate` along the ring, `distance` (signed by `contains`) for the
  engagement test, `buffer` of the step and `union` into the cleared geometry, which starts as the
  pre-cleared interior.  Compared per step.
- The landed primitives called step by step from Python: `get_segment_swept_polygon` plus
  `get_polygons_union` with the 15 fragments nearest the step, over the first PEER_STEPS steps of the
  wall (its cost per step does not depend on the walk).  Compared per step.
- FreeCAD's `area.Adaptive2d` (Debian's freecad-python3, imported headless from
  /usr/lib/freecad-python3/lib) in its ProfilingInside mode on the same pocket and islands: tool
  diameter 2r, step-over factor 1.5 / 6 = 0.25, tolerance 0.1, stockToLeave 0.2, the stock a box 10 mm
  around the pocket, everything else at its defaults.  It does more than the one lap per wall: it clears
  an adaptive band along every wall (about 32 m of cutting against kelvane's 2.8 m), and it starts from
  uncut stock.  Compared per call.  It takes about 45 s a call, so it runs only with KELVANE_BENCH_FULL=1;
  otherwise, or when `area` cannot be imported, its row prints "skipped".

Scaling: square walls of about 1,000 and 10,000 steps, interiors cleared, give the growth exponent
(minima of SCALING_REPEATS interleaved rounds).
"""
import math
import os

from bench_adaptive import freecad_area
from harness import FULL, interleaved, row

from kelvane.ops.assembly.profile import profile_inner
from kelvane.geo.shape.polygon import get_polygons_union, get_segment_swept_polygon
from kelvane.ops.part import Part

R, S, STOCK = 3.0, 0.6, 0.2
PEER_STEPS = 400
REPEATS = 5
# The scaling pair is short (about 10 and 100 ms): more rounds, so that a loaded machine's minima settle.
SCALING_REPEATS = 11


def rect(x0, y0, x1, y1, ccw=True):
    pts = [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]
    return pts if ccw else pts[::-1]


def islands():
    return [rect(50 + 100 * i, 40 + 60 * j, 60 + 100 * i, 50 + 60 * j) for i in range(5) for j in range(4)]


def pocket_cleared():
    # Cleared up to stock_to_leave from every wall: the stock inset, the islands grown, as holes.
    cleared = [rect(STOCK, STOCK, 500 - STOCK, 300 - STOCK)]
    cleared += [rect(x0 - STOCK, y0 - STOCK, x1 + STOCK, y1 + STOCK, ccw=False)
                for (x0, y0), _, (x1, y1), _ in islands()]
    return cleared


def pocket_part():
    return Part.from_polygons(rect(0, 0, 500, 300), islands(), initial=pocket_cleared())


def square_part(side):
    return Part.from_polygons(rect(0, 0, side, side), [], initial=[rect(STOCK, STOCK, side - STOCK, side - STOCK)])


def run_kelvane(make, repeats=REPEATS):
    """profile_inner on a fresh part per call, the parts built before any call is timed."""
    parts = [make() for _ in range(repeats + 1)]

    def f():
        return profile_inner(parts.pop(), tool_radius=R, step_length=S, stock_to_leave=STOCK)
    return f


def cut_steps(result):
    return sum(1 for e in result.trace["events"] if e["kind"] == "move" and e.get("move_kind") == "cut")


def walked_rings(result):
    """The polygons in the order the walk took them (the init events' polygon indices)."""
    polys = result.trace["attrs"]["offset_polys"]
    return [polys[e["meta"]["polygon_idx"]] for e in result.trace["events"] if e["kind"] == "init"]


def shapely_walk(rings):
    import shapely
    from shapely.geometry import LinearRing, LineString, MultiPolygon, Polygon

    outer, holes = pocket_cleared()[0], [h[::-1] for h in pocket_cleared()[1:]]
    base = Polygon(outer, holes)
    lines = [LinearRing(r) for r in rings]

    def f():
        cleared = base
        steps = 0
        for ring in lines:
            perimeter = ring.length
            prev = ring.interpolate(0.0)
            t = 0.0
            while True:
                c = ring.interpolate(t + S)
                d = cleared.boundary.distance(c)
                if cleared.contains(c):
                    d = -d
                _ = d / R  # the engagement test's input
                cleared = shapely.union(cleared, LineString([prev, c]).buffer(R))
                steps += 1
                t += S
                if t >= perimeter - S / 2:
                    break
                prev = c
        f.steps = steps
        return cleared
    return f


def primitives_walk(wall, steps):
    # Fifteen nearby fragments: tiles of the cleared interior along the start of the wall.
    x0, y0 = wall[0]
    tiles = [rect(x0 - 20 - 8 * k, y0 - 8, x0 - 12 - 8 * k + 0.5, y0 - 0.5) for k in range(15)]
    pts = [tuple(p) for p in wall]

    def point_at(t):
        n = len(pts)
        for i in range(n):
            a, b = pts[i], pts[(i + 1) % n]
            seg = math.dist(a, b)
            if t <= seg:
                u = t / seg if seg > 0 else 0.0
                return (a[0] + u * (b[0] - a[0]), a[1] + u * (b[1] - a[1]))
            t -= seg
        return pts[0]

    def f():
        prev = point_at(0.0)
        for k in range(1, steps + 1):
            c = point_at(k * S)
            swept = get_segment_swept_polygon(prev, c, R)
            get_polygons_union(tiles + swept)
            prev = c
    return f


def freecad_profile(area):
    def f():
        a = area.Adaptive2d()
        a.toolDiameter = 2 * R
        a.stepOverFactor = 1.5 / (2 * R)
        a.tolerance = 0.1
        a.stockToLeave = STOCK
        a.opType = area.AdaptiveOperationType.ProfilingInside
        stock = [rect(-10, -10, 510, 310)]
        return a.Execute(stock, [rect(0, 0, 500, 300)] + islands(), lambda _paths: False)
    return f


def main():
    print(f"load average: {os.getloadavg()}")
    first = profile_inner(pocket_part(), tool_radius=R, step_length=S, stock_to_leave=STOCK)
    steps = cut_steps(first)
    rings = walked_rings(first)
    shapely_f = shapely_walk(rings)
    ours = run_kelvane(pocket_part)
    t_ours, t_shapely, t_prims = interleaved([ours, shapely_f, primitives_walk(rings[0], PEER_STEPS)],
                                             repeats=REPEATS)
    per_ours = t_ours / steps
    print(f"kelvane steps: {steps}; shapely steps: {shapely_f.steps}; primitives loop: {PEER_STEPS} steps")
    row("profile_inner per step, 500x300 pocket", per_ours, t_shapely / shapely_f.steps, "shapely 2",
        ">= 3x faster", unit="us")
    row("profile_inner per step, 500x300 pocket", per_ours, t_prims / PEER_STEPS, "landed primitives loop",
        "<= 0.1", unit="us")

    area = freecad_area()
    if FULL and area is not None:
        t_ours_call, t_fc = interleaved([run_kelvane(pocket_part), freecad_profile(area)], repeats=REPEATS)
        row("profile_inner, 500x300 pocket, per call", t_ours_call, t_fc, "FreeCAD Adaptive2d", "< 1",
            unit="ms")
    else:
        why = "KELVANE_BENCH_FULL=1 runs it" if area is not None else "area cannot be imported"
        print(f"{'profile_inner, 500x300 pocket, per call':<46} FreeCAD Adaptive2d skipped ({why})")

    sides = (156.0, 1506.0)
    counts = [cut_steps(profile_inner(square_part(side), tool_radius=R, step_length=S, stock_to_leave=STOCK))
              for side in sides]
    t_small, t_large = interleaved([run_kelvane(lambda side=side: square_part(side), SCALING_REPEATS)
                                    for side in sides], repeats=SCALING_REPEATS)
    exponent = math.log(t_large / t_small) / math.log(counts[1] / counts[0])
    print(f"scaling: {counts[0]} steps {t_small * 1e3:.2f} ms, {counts[1]} steps {t_large * 1e3:.2f} ms, "
          f"exponent {exponent:.3f} (goal: <= 1.05)")


if __name__ == "__main__":
    main()
