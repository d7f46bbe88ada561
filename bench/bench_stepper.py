"""The engagement stepper and the frontier search against Shapely 2, measured in the same run.

The pocket is 100 x 60 mm, its left half cleared by a 6 mm tool (r = 3) in rows at step-over 1.5: each
row is one fragment (a stadium, 2 x 64 arc vertices), as the tracker holds a walk's cuts before
compaction: about 5,000 cleared vertices (the simplified frontier of their union keeps about 900).  The tool-centre area is the
pocket inset by r.

1. Steps: 10,000 ``step`` calls from frontier poses (1.5 mm into the material, walking along the
   frontier).  Peer: the same bracket search written here with Shapely 2, each trial
   ``Point(c2).buffer(r).difference(Point(c1).buffer(r)).difference(cleared).area`` against the whole
   cleared union, prepared once (GEOS clips to the envelope itself).  The peer runs the search loop,
   its bracket and its stops, but not the weak-engagement fan (the poses are engaged), and it runs on the
   first 300 poses; the times are per step.  Also: one native trial (``cut_area`` from Python, which
   adds the call's conversion) against the Shapely trial on the window of fragments near the tool, and
   the step time while the cleared set grows from about 1,150 to 20,000 vertices (taller pockets, same
   rows), and the step time once the cleared set is compacted into its frontier (one long ring).
2. Frontier search: 1,000 ``search_frontier_engagement`` calls from seeds around the frontier, against
   a Shapely walk over the exterior of (cleared union within the envelope) from the nearest vertex with
   the same inset and probe (its clipped union made once, outside the timing).  kelvane moves each vertex
   along its normal, so it builds no inset polygon: what it computes once per revision of the cleared
   area is the frontier (union, clipping, simplification) clipped to the envelope.  That first
   computation is printed beside Shapely's round ``buffer`` of the frontier by radius - advance.

Every figure is the minimum of 3 repeats, kelvane and the peer called in turn.  The load average is
printed first.
"""
import math
import os
import time

import shapely
from shapely.geometry import Point, Polygon

from kelvane.ops.assembly.adaptive import target_area_per_distance
from kelvane.ops.cut.search import ToolPose, search_frontier_engagement
from kelvane.ops.cut.stepper import StepperOptions, step
from kelvane.ops.part import StockRegion
from kelvane.ops.part.cleared_area import ClearedArea
from harness import interleaved_results  # noqa: E402

R, S, ADVANCE = 3.0, 0.6, 1.5
TAU = target_area_per_distance(R, ADVANCE, S)
REPEATS = 3
ARC = 64


def stadium(x0, x1, y):
    pts = [(x1 + R * math.cos(-math.pi / 2 + math.pi * k / (ARC - 1)), y + R * math.sin(-math.pi / 2 + math.pi * k / (ARC - 1)))
           for k in range(ARC)]
    pts += [(x0 + R * math.cos(math.pi / 2 + math.pi * k / (ARC - 1)), y + R * math.sin(math.pi / 2 + math.pi * k / (ARC - 1)))
            for k in range(ARC)]
    return pts


def pocket(height):
    rows = [stadium(3.0, 47.0 + 1.0 * (k % 2), 3.0 + ADVANCE * k) for k in range(int((height - 6.0) / ADVANCE) + 1)]
    region = StockRegion([(0.0, 0.0), (100.0, 0.0), (100.0, height), (0.0, height)])
    valid = [[(R, R), (100.0 - R, R), (100.0 - R, height - R), (R, height - R)]]
    return rows, region, valid


def poses(height, n):
    """Centres 1.5 mm into the material beyond the row ends, walking up the frontier."""
    out = []
    for i in range(n):
        y = 6.0 + (height - 12.0) * ((i * 0.618034) % 1.0)
        out.append(((50.0 - ADVANCE + 0.5, y), math.pi / 2))
    return out


class Bracket:
    def __init__(self, lo, hi):
        self.min = self.max = None
        self.lo, self.hi = lo, hi

    def valid(self):
        return self.min is not None and self.max is not None and self.min[0] < 0 <= self.max[0]

    def add(self, e, a, p):
        n = (e, a, p)
        if self.min is None:
            self.min = n
        elif self.max is None:
            self.min, self.max = (n, self.min) if e < self.min[0] else (self.min, n)
        elif self.valid():
            if e < 0 and e >= self.min[0]:
                self.min = n
            elif e >= 0 and e <= self.max[0]:
                self.max = n
        else:
            a0, a1 = sorted([self.min, self.max, n], key=lambda s: abs(s[0]))[:2]
            self.min, self.max = (a0, a1) if a0[0] <= a1[0] else (a1, a0)

    def interpolate(self):
        if self.min is None:
            return self.lo
        if self.max is None:
            return self.hi
        t = min(max(-self.min[0] / (self.max[0] - self.min[0]), 0.2), 0.8)
        return (1 - t) * self.min[1] + t * self.max[1]


def shapely_step(cleared, valid, pos, heading, md=0.5):
    """The search loop of the stepper with Shapely trials (no fan); returns (next, trials)."""
    hx, hy = math.cos(heading), math.sin(heading)
    b = Bracket(-math.pi / 4, math.pi / 4)
    best, best_score, trials, engaged = pos, math.inf, 0, False
    disk1 = Point(pos).buffer(R)
    for k in range(20):
        if k == 0:
            t = 0.0
        elif k == 1:
            t = -math.pi / 4
        elif k == 2 and not b.valid():
            t = math.pi / 4
        else:
            if not engaged:
                break
            t = b.interpolate()
        th = max(-md, min(md, t))
        c = (pos[0] + S * (hx * math.cos(th) - hy * math.sin(th)), pos[1] + S * (hx * math.sin(th) + hy * math.cos(th)))
        if not shapely.contains_xy(valid, *c):
            continue
        a = Point(c).buffer(R).difference(disk1).difference(cleared).area
        trials += 1
        err = a / S - TAU
        engaged = engaged or a > 1e-12
        b.add(err, th, c)
        score = abs(abs(th) * 0.005 * TAU + err)
        if score < best_score:
            best, best_score = c, score
        if abs(err) < 0.01 * TAU:
            break
    return best, trials


def bench_steps():
    rows, region, valid_rings = pocket(60.0)
    cleared = ClearedArea(rows)
    union = shapely.union_all([Polygon(r) for r in rows])
    print(f"cleared vertices: {sum(len(r) for r in rows)} in {len(rows)} fragments, "
          f"frontier vertices: {sum(len(r) for r in cleared.frontier(region, 0.001))}")
    shapely.prepare(union)
    valid = Polygon(valid_rings[0])
    shapely.prepare(valid)
    opts = StepperOptions(TAU, S, R, 0.5, valid_rings)
    starts = poses(60.0, 10_000)
    peer_starts = starts[:300]
    (t_k, t_s), (res_k, res_s) = interleaved_results([
        lambda: [step(cleared, p, h, 0.0, opts) for p, h in starts],
        lambda: [shapely_step(union, valid, p, h) for p, h in peer_starts],
    ])
    per_k = t_k / len(starts) * 1e6
    per_s = t_s / len(peer_starts) * 1e6
    ok = sum(repr(r.status) == "Ok" for r in res_k) / len(res_k)
    mean_iters = sum(r.iters for r in res_k) / len(res_k)
    mean_trials = sum(n for _, n in res_s) / len(res_s)
    agree = sum(math.dist(r.next, s[0]) < 0.05 for r, s in zip(res_k, res_s)) / len(res_s)
    print(f"step: kelvane {per_k:8.1f} us/step ({mean_iters:.1f} iterations, {ok:.0%} Ok)  "
          f"shapely {per_s:8.1f} us/step ({mean_trials:.1f} trials)  ratio {per_s / per_k:6.1f}x  "
          f"(goal >= 20x, step <= 80 us)  same next within 0.05 mm: {agree:.0%}")

    # One trial: the native crescent against Shapely on the window of fragments around the tool.
    (p, h) = starts[0]
    c2 = (p[0] + S * math.cos(h), p[1] + S * math.sin(h))
    window = shapely.union_all([Polygon(r) for r in rows if any(abs(y - p[1]) < 2 * R + 1 for _, y in r[:1])
                                or Polygon(r).distance(Point(p)) < 2 * R])
    shapely.prepare(window)
    far = [(p[0], p[1] + 1e-7 * i) for i in range(2000)]  # distinct starts: no cached answers
    (t_k1, t_s1), _ = interleaved_results([
        lambda: [cleared.cut_area(q, (q[0] + S * math.cos(h), q[1] + S * math.sin(h)), R) for q in far],
        lambda: [Point(c2).buffer(R).difference(Point(q).buffer(R)).difference(window).area for q in far[:500]],
    ])
    k1, s1 = t_k1 / len(far) * 1e6, t_s1 / 500 * 1e6
    print(f"one trial: kelvane {k1:6.1f} us  shapely on the window {s1:6.1f} us  "
          f"ratio {k1 / s1:4.2f}x (goal <= 15 us, <= 0.4x)")

    # The same steps once the cleared set is compacted into its frontier (long rings in every window).
    frontier_rings = cleared.frontier(region, 0.001)
    compact = ClearedArea(frontier_rings)
    (t_c,), _ = interleaved_results([lambda: [step(compact, p, h, 0.0, opts) for p, h in starts[:2000]]])
    print(f"step on the compacted cleared set ({sum(len(r) for r in frontier_rings)} vertices in "
          f"{len(compact)} rings): kelvane {t_c / 2000 * 1e6:8.1f} us/step")

    sizes, times = [], []
    for height in (18.0, 33.0, 60.0, 120.0, 240.0):
        rows, region, valid_rings = pocket(height)
        c = ClearedArea(rows)
        o = StepperOptions(TAU, S, R, 0.5, valid_rings)
        st = poses(height, 2000)
        (t,), _ = interleaved_results([lambda: [step(c, q, hh, 0.0, o) for q, hh in st]])
        sizes.append(sum(len(r) for r in rows))
        times.append(t / len(st) * 1e6)
    expo = math.log(times[-1] / times[0]) / math.log(sizes[-1] / sizes[0])
    print("scaling: " + ", ".join(f"{n} cleared vertices {t:.1f} us" for n, t in zip(sizes, times)) +
          f"  exponent {expo:.2f} (goal <= 0.2)")


def shapely_search(union_in_env, start, lo, hi):
    ext = list(union_in_env.exterior.coords)[:-1]
    n = len(ext)
    sx, sy = start
    h = min(range(n), key=lambda i: (ext[i][0] - sx) ** 2 + (ext[i][1] - sy) ** 2)
    ccw = union_in_env.exterior.is_ccw
    forward = ccw  # the seeds head along the storage order
    inset = max(R - ADVANCE, 0.0)
    for i in range(1, n):
        j = (h + i) % n if forward else (h - i) % n
        nxt = ext[(j + 1) % n] if forward else ext[(j - 1) % n]
        v = ext[j]
        t = math.atan2(nxt[1] - v[1], nxt[0] - v[0])
        prv = ext[(j - 1) % n]
        nx, ny = (nxt[1] - prv[1], -(nxt[0] - prv[0])) if ccw else (-(nxt[1] - prv[1]), nxt[0] - prv[0])
        ln = math.hypot(nx, ny) or 1.0
        q = (v[0] - inset * nx / ln, v[1] - inset * ny / ln)
        c2 = (q[0] + S * math.cos(t), q[1] + S * math.sin(t))
        a = Point(c2).buffer(R).difference(Point(q).buffer(R)).difference(union_in_env).area
        if lo <= a <= hi:
            return q, t
    return None


def bench_search():
    rows, region, valid_rings = pocket(60.0)
    cleared = ClearedArea(rows)
    frontier = cleared.frontier(region, 0.001)
    union = shapely.union_all([Polygon(r) for r in rows])
    envelope = Polygon(valid_rings[0])
    clipped = union.intersection(envelope)
    if clipped.geom_type != "Polygon":
        clipped = max(clipped.geoms, key=lambda g: g.area)
    shapely.prepare(clipped)
    lo, hi = 0.5 * TAU * S, 1.5 * TAU * S
    seeds = [(50.0, 6.0 + 48.0 * ((i * 0.618034) % 1.0)) for i in range(1000)]
    # The first call computes the frontier within the envelope; the others reuse it.
    fresh = ClearedArea(rows)
    t0 = time.perf_counter()
    search_frontier_engagement(fresh, region, ToolPose((50.0, 30.0, 0.0), math.pi / 2), R, S, ADVANCE, lo, hi)
    first = time.perf_counter() - t0
    fpoly = Polygon(max(frontier, key=len))
    (t_buf,), _ = interleaved_results([lambda: fpoly.buffer(-(R - ADVANCE))])
    (t_k, t_s), (res_k, res_s) = interleaved_results([
        lambda: [search_frontier_engagement(cleared, region, ToolPose((x, y, 0.0), math.pi / 2), R, S, ADVANCE, lo, hi)
                 for x, y in seeds],
        lambda: [shapely_search(clipped, s, lo, hi) for s in seeds[:100]],
    ])
    per_k, per_s = t_k / len(seeds) * 1e6, t_s / 100 * 1e6
    found = sum(r is not None for r in res_k) / len(res_k)
    print(f"search: kelvane {per_k:8.1f} us/call ({found:.0%} found)  shapely walk {per_s:8.1f} us/call  "
          f"ratio {per_s / per_k:6.1f}x (goal >= 10x)")
    print(f"inset: first search with the frontier clipped to the envelope {first * 1e3:6.2f} ms  "
          f"shapely buffer of the frontier {t_buf * 1e3:6.2f} ms  ratio {first / t_buf:4.2f}x (goal <= 1x)")


if __name__ == "__main__":
    print(f"load average: {os.getloadavg()[0]:.2f}")
    bench_steps()
    bench_search()
