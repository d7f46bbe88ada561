"""The crescent cut area of one tool step against the engagement kernels of the engine, Clipper2 (pyclipr)
and Shapely 2.

The case: 100,000 steps (5,000 in the default run) of a tool of radius 3 mm (step length 0.3-3 mm, random
headings), each taken
against the 15 cleared fragments near the tool that a stepper sees: rings of 30 vertices (a jagged disk of
radius 1.5-3 mm around the tool), every third with a clockwise hole ring of 30 vertices inside it.  The
windows (200 of them, cycled through) are what the steps see; the fragments overlap, as the windows of a
tracker may.

Rows (per step, the minimum over 5 repeats (two in the default run, one when a round takes
harness.LONG_ROUND or more), the calls of one block interleaved call for call):
- `cut_area` over all the steps, beside `get_point_engagement` on the same arguments (the call floor:
  converting the 450 points and one distance scan; it measures a straight-boundary model, not an area);
- on the first 2,000 steps, `cut_area` beside `get_angular_engagement` (the cleared part of disk(c2)
  through one 32-gon boolean: it does not subtract disk(c1)), pyclipr (64-gon disk(c2) - disk(c1) -
  fragments, NonZero, one Clipper call per step) and Shapely 2 (64-gon disks, vectorised over the 2,000
  steps with `difference` and `area`; the fragments' union per window is prepared outside the timing);
- the scaling of `cut_area` with 15, 50 and 150 fragments per window (the window's area grows with the
  count, at the same density), with the fitted exponent in the vertex count;
- the native form (`kelvane_bench_crescent`, no Python layer) against the 32-gon intersection area of the
  engagement kernel on the same fragments and centres, over the first 20,000 steps.

Each peer's largest area difference is taken from the exact value of its own quantity: disk(c2) - disk(c1)
- fragments for pyclipr and Shapely, disk(c2) - fragments for the angular engagement (both computed by
`cut_area`, the latter with c1 moved 3 r behind c2).  The machine's load average is printed first.
"""
import math
import os
import subprocess
import tempfile
import time

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")  # idle BLAS threads spin and take cores from the timed calls
import numpy as np  # noqa: E402
import pyclipr  # noqa: E402
import shapely  # noqa: E402

import kelvane  # noqa: E402
from kelvane.geo.algo import engagement as E  # noqa: E402
from kelvane.ops.part import crescent  # noqa: E402
from harness import FULL, another_round, rounds, row  # noqa: E402

RADIUS = 3.0
STEPS = int(os.environ.get("KELVANE_BENCH_CRESCENT_STEPS", "100000" if FULL else "5000"))
PEER_STEPS = 2_000
WINDOWS = 200
REPEATS = 5
CLIPPER_SCALE = 1e6


def jagged(rng, cx, cy, r, n, clockwise):
    t = np.linspace(0, 2 * math.pi, n, endpoint=False)
    rr = r * rng.uniform(0.9, 1.1, n)
    pts = list(zip((cx + rr * np.cos(t)).tolist(), (cy + rr * np.sin(t)).tolist()))
    return pts[::-1] if clockwise else pts


def make_window(rng, center, count):
    spread = 2 * RADIUS * math.sqrt(count / 15)
    rings, parts = [], []
    for i in range(count):
        a, d = rng.uniform(0, 2 * math.pi), spread * math.sqrt(rng.uniform())
        cx, cy = center[0] + d * math.cos(a), center[1] + d * math.sin(a)
        r = rng.uniform(0.5, 1.0) * RADIUS
        outer = jagged(rng, cx, cy, r, 30, False)
        rings.append(outer)
        if i % 3 == 0:
            hole = jagged(rng, cx, cy, r * rng.uniform(0.3, 0.5), 30, True)
            rings.append(hole)
            parts.append(shapely.Polygon(outer, [hole]))
        else:
            parts.append(shapely.Polygon(outer))
    return rings, shapely.union_all(parts)


def make_case(count, steps, seed=1):
    rng = np.random.default_rng(seed)
    centers = [tuple(rng.uniform(-50, 50, 2).tolist()) for _ in range(WINDOWS)]
    windows = [make_window(rng, c, count) for c in centers]
    heads = rng.uniform(0, 2 * math.pi, steps).tolist()
    lengths = rng.uniform(0.3, 3.0, steps).tolist()
    case = []
    for i in range(steps):
        w = i % WINDOWS
        c1 = centers[w]
        c2 = (c1[0] + lengths[i] * math.cos(heads[i]), c1[1] + lengths[i] * math.sin(heads[i]))
        case.append((w, c1, c2))
    return windows, case


def disk(c, n=64):
    t = np.arange(n) * (2 * math.pi / n)
    return np.column_stack([c[0] + RADIUS * np.cos(t), c[1] + RADIUS * np.sin(t)])


def pyclipr_area(c1, c2, rings):
    c = pyclipr.Clipper()
    c.scaleFactor = CLIPPER_SCALE
    c.addPath(disk(c2), pyclipr.Subject)
    c.addPaths([disk(c1)] + rings, pyclipr.Clip)
    out = c.execute(pyclipr.Difference, pyclipr.FillRule.NonZero)
    return sum(shapely.Polygon(p).area * (1 if shapely.LinearRing(p).is_ccw else -1) for p in out if len(p) > 2)


def interleaved(calls, args, repeats=REPEATS):
    """Per-call minimum time of each callable (over at most `repeats` rounds, harness.another_round), the
    calls alternating step by step."""
    best = [math.inf] * len(calls)
    results = [None] * len(calls)
    clock = time.perf_counter_ns
    n, done, last = rounds(repeats), 0, 0.0
    while another_round(done, n, last):
        totals = [0] * len(calls)
        outs = [[] for _ in calls]
        for a in args:
            for k, f in enumerate(calls):
                t0 = clock()
                r = f(*a)
                totals[k] += clock() - t0
                outs[k].append(r)
        for k in range(len(calls)):
            best[k] = min(best[k], totals[k] * 1e-9 / len(args))
        results = outs
        last = sum(totals) * 1e-9
        done += 1
    return best, results


def verdict(ok):
    return "met" if ok else "MISSED"


def bench_main():
    windows, case = make_case(15, STEPS)
    args = [(c1, c2, RADIUS, windows[w][0], []) for w, c1, c2 in case]
    point_args = [(c2, RADIUS, windows[w][0]) for w, c1, c2 in case]
    pairs = list(zip(args, point_args))
    (t_cut, t_point), _ = interleaved([lambda a, p: crescent.cut_area(*a), lambda a, p: E.get_point_engagement(*p)],
                                      pairs)
    print(f"{STEPS:,} steps, 15 fragments of 30 vertices per window (450-600 points), radius {RADIUS} mm")
    row("  cut_area", t_cut, t_point, "get_point_engagement (floor)", unit="us",
        goal=f"ratio <= 2: {verdict(t_cut <= 2 * t_point)}")

    sub = case[:PEER_STEPS]
    sub_args = args[:PEER_STEPS]
    exact = [crescent.cut_area(*a)[0] for a in sub_args]
    exact_disk = []  # disk(c2) - fragments: c1 moved 3 r behind c2
    for w, c1, c2 in sub:
        ux, uy = (c2[0] - c1[0]) / math.dist(c1, c2), (c2[1] - c1[1]) / math.dist(c1, c2)
        back = (c2[0] - 3 * RADIUS * ux, c2[1] - 3 * RADIUS * uy)
        exact_disk.append(crescent.cut_area(back, c2, RADIUS, windows[w][0], [])[0])
    peer_calls = [
        lambda w, c1, c2: crescent.cut_area(c1, c2, RADIUS, windows[w][0], []),
        lambda w, c1, c2: E.get_angular_engagement(c2, RADIUS, windows[w][0]),
        lambda w, c1, c2: pyclipr_area(c1, c2, windows[w][0]),
    ]
    (t_cut2, t_ang, t_clip), outs = interleaved(peer_calls, sub)
    d1 = shapely.buffer(shapely.points([c1 for _, c1, _ in sub]), RADIUS, quad_segs=16)
    d2 = shapely.buffer(shapely.points([c2 for _, _, c2 in sub]), RADIUS, quad_segs=16)
    cleared = np.array([windows[w][1] for w, _, _ in sub], dtype=object)
    t_shp = math.inf
    n, k, last = rounds(REPEATS), 0, 0.0
    while another_round(k, n, last):
        t0 = time.perf_counter()
        shp = shapely.area(shapely.difference(shapely.difference(d2, d1), cleared))
        last = time.perf_counter() - t0
        t_shp = min(t_shp, last / PEER_STEPS)
        k += 1
    print(f"first {PEER_STEPS:,} steps against the peers")
    row("  cut_area", t_cut2, t_ang, "get_angular_engagement (32-gon)", unit="us")
    row("  cut_area", t_cut2, t_clip, "pyclipr 64-gon difference", unit="us",
        goal=f"ratio <= 0.05: {verdict(t_clip >= 20 * t_cut2)}")
    row("  cut_area", t_cut2, t_shp, "Shapely 2 vectorised", unit="us",
        goal=f"ratio <= 0.125: {verdict(t_shp >= 8 * t_cut2)}")
    ang_area = [a * RADIUS * RADIUS / 2 for a in outs[1]]
    point_area = [E.get_point_engagement(*p)[1] for p in point_args[:PEER_STEPS]]

    def worst(got, want):
        return f"{max(abs(a - b) for a, b in zip(got, want)):.3e}"
    print("  largest area difference from the exact value (mm^2):")
    print(f"    get_angular_engagement (disk(c2) - fragments)  {worst(ang_area, exact_disk)}")
    print(f"    get_point_engagement (straight-boundary model) {worst(point_area, exact_disk)}")
    print(f"    pyclipr 64-gon                                 {worst(outs[2], exact)}")
    print(f"    Shapely 2 64-gon                               {worst(shp.tolist(), exact)}")
    return windows, case


def bench_scaling():
    counts = (15, 50, 150)
    times, verts = [], []
    for n in counts:
        windows, case = make_case(n, PEER_STEPS, seed=2)
        args = [(c1, c2, RADIUS, windows[w][0], []) for w, c1, c2 in case]
        (t,), _ = interleaved([crescent.cut_area], args)
        times.append(t)
        verts.append(sum(len(r) for w in windows for r in w[0]) / len(windows))
        row(f"  cut_area, {n} fragments ({verts[-1]:.0f} vertices)", t, unit="us")
    k = np.polyfit(np.log(verts), np.log(times), 1)[0]
    print(f"  fitted exponent in the vertex count: {k:.2f} (goal <= 1.2: {verdict(k <= 1.2)})")


NATIVE_STEPS = 20_000


def bench_native(windows, case):
    case = case[:NATIVE_STEPS]
    exe = os.path.join(os.path.dirname(kelvane.__file__), "kelvane_bench_crescent")
    if not os.path.exists(exe):
        print("native: kelvane_bench_crescent not built")
        return
    with tempfile.NamedTemporaryFile("w", suffix=".txt") as f:
        f.write(f"{RADIUS!r} {len(windows)}\n")
        for rings, _ in windows:
            f.write(f"{len(rings)}\n")
            for r in rings:
                f.write(f"{len(r)}\n" + "".join(f"{x!r} {y!r}\n" for x, y in r))
        f.write(f"{len(case)}\n")
        f.write("".join(f"{w} {c1[0]!r} {c1[1]!r} {c2[0]!r} {c2[1]!r}\n" for w, c1, c2 in case))
        f.flush()
        out = subprocess.check_output([exe, f.name, str(rounds(REPEATS))]).decode().split()
    got = dict(zip(out[::2], out[1::2]))
    t, peer = float(got["crescent"]), float(got["intersection"])
    print(f"native, the same {int(got['steps']):,} steps")
    row("  cut_area", t, peer, "32-gon intersection area", unit="us",
        goal=f"ratio <= 0.1: {verdict(peer >= 10 * t)}")


if __name__ == "__main__":
    print("load average: " + " ".join(f"{v:.2f}" for v in os.getloadavg()))
    windows, case = bench_main()
    print("scaling")
    bench_scaling()
    bench_native(windows, case)
