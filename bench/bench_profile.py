"""Adaptive profile: profile_inner on a 500 x 300 mm pocket with 20 islands (r = 3, s = 0.6,
stock_to_leave = 0.2), the interior already cleared so that every step runs the engagement test.

Peers, measured in the same run and interleaved call for call (minima of five repeats):
- Shapely 2 doing the same per-step work: `interpolate` along the offset ring, `buffer` of the step,
  `union` into the cleared geometry and `distance` for the engagement test.  It walks the first
  PEER_STEPS steps of the same wall (its union grows with the cleared geometry, so it is timed per step).
- The landed primitives called step by step from Python: `get_segment_swept_polygon` plus
  `get_polygons_union` with the 15 fragments nearest the step, over the same first PEER_STEPS steps.
- FreeCAD's Adaptive2d is not measured: Debian's `freecad` is not installed on this machine.
Both peers are compared per step: kelvane's time is the whole call divided by its steps (offsets, trace
events and the Ops included, which the peers do not do).

Scaling: square walls of about 1,000 and 10,000 steps, interiors cleared, give the growth exponent.
"""
import math
import os

from harness import interleaved, row

from kelvane.geo.shape.polygon import get_polygons_union, get_segment_swept_polygon
from kelvane.ops.assembly.profile import profile_inner
from kelvane.ops.part import Part

R, S, STOCK = 3.0, 0.6, 0.2
PEER_STEPS = 400


def rect(x0, y0, x1, y1, ccw=True):
    pts = [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]
    return pts if ccw else pts[::-1]


def islands():
    return [rect(50 + 100 * i, 40 + 60 * j, 60 + 100 * i, 50 + 60 * j) for i in range(5) for j in range(4)]


def pocket_part():
    boundary = rect(0, 0, 500, 300)
    # Cleared up to stock_to_leave from every wall: the stock inset, the islands grown, as holes.
    cleared = [rect(STOCK, STOCK, 500 - STOCK, 300 - STOCK)]
    cleared += [rect(x0 - STOCK, y0 - STOCK, x1 + STOCK, y1 + STOCK, ccw=False)
                for (x0, y0), _, (x1, y1), _ in islands()]
    return Part.from_polygons(boundary, islands(), initial=cleared)


def square_part(side):
    return Part.from_polygons(rect(0, 0, side, side), [], initial=[rect(STOCK, STOCK, side - STOCK, side - STOCK)])


def run_kelvane(make):
    def f():
        r = profile_inner(make(), tool_radius=R, step_length=S, stock_to_leave=STOCK)
        f.steps = sum(1 for e in r.trace["events"] if e["kind"] == "move" and e.get("move_kind") == "cut")
        f.wall = r.trace["attrs"]["offset_polys"][0]
    return f


def shapely_walk(wall, steps):
    import shapely
    from shapely.geometry import LineString, LinearRing, Point, Polygon

    ring = LinearRing(wall)
    base = Polygon(pocket_part_cleared()[0], [h for h in pocket_part_cleared()[1:]])

    def f():
        cleared = base
        prev = ring.interpolate(0.0)
        t = 0.0
        for _ in range(steps):
            t += S
            c = ring.interpolate(t)
            d = cleared.boundary.distance(c)
            if cleared.contains(c):
                d = -d
            _ = d / R  # the engagement test's input
            cleared = shapely.union(cleared, LineString([prev, c]).buffer(R))
            prev = c
    return f


def pocket_part_cleared():
    cleared = [rect(STOCK, STOCK, 500 - STOCK, 300 - STOCK)]
    cleared += [rect(x0 - STOCK, y0 - STOCK, x1 + STOCK, y1 + STOCK) for (x0, y0), _, (x1, y1), _ in islands()]
    return cleared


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


def main():
    print(f"load average: {os.getloadavg()}")
    ours = run_kelvane(pocket_part)
    ours()
    wall = ours.wall
    peers = [shapely_walk(wall, PEER_STEPS), primitives_walk(wall, PEER_STEPS)]
    t_ours, t_shapely, t_prims = interleaved([ours] + peers, repeats=5)
    per_ours = t_ours / ours.steps
    print(f"kelvane steps: {ours.steps}; peers: {PEER_STEPS} steps each")
    row("profile_inner per step, 500x300 pocket", per_ours, t_shapely / PEER_STEPS, "shapely 2", ">= 3x faster",
        unit="us")
    row("profile_inner per step, 500x300 pocket", per_ours, t_prims / PEER_STEPS, "landed primitives loop",
        "<= 0.1", unit="us")

    small, large = run_kelvane(lambda: square_part(156.0)), run_kelvane(lambda: square_part(1506.0))
    small()
    large()
    t_small, t_large = interleaved([small, large], repeats=5)
    exponent = math.log(t_large / t_small) / math.log(large.steps / small.steps)
    print(f"scaling: {small.steps} steps {t_small * 1e3:.2f} ms, {large.steps} steps {t_large * 1e3:.2f} ms, "
          f"exponent {exponent:.3f} (goal: <= 1.05)")


if __name__ == "__main__":
    main()
