"""Offsets against Clipper2 (pyclipr) and Clipper 1 (pyclipper) with the same parameters (grid 10^7 per
mm, miter limit 2 scaled like lengths, chord tolerance |delta| / 500), and Shapely's buffer with the
quad_segs that gives as many result vertices as kelvane's (within 10 %, found by bisection before timing;
on the polylines Shapely keeps its default resolution).

Rows: a wavy outline of 100,000 vertices (radius 100 + 2 sin 200t mm) with round joins at +0.5, -0.5 and
+3.0 mm; a zig-zag polyline at 1,000 / 4,000 / 16,000 points; a scaling series of the wavy outline at
10^3 / 10^4 / 10^5 vertices with the fitted exponent; 2,000 disjoint wavy circles offset together (the
native multi-path offset through kelvane_bench_offset: its groups on the pool, one thread, and one union
of the whole raw outline).  Each line prints kelvane's time, the peer's and
their ratio (below 1 is faster).

pyclipper is skipped on zig-zags above KELVANE_BENCH_ZIGZAG_MAX points (default 4,000), Shapely above
4,000: they take minutes there.  The 16,000-point zig-zag runs only with KELVANE_BENCH_FULL=1.
The Clipper peers take 15-20 s a call at +3.0 mm on 100,000 vertices: the default run times them at
+3.0 mm on the wavy outline and at the scaling series' 10^5 point (its peer exponent fitted over 10^3 and
10^4) only with KELVANE_BENCH_FULL=1, and Shapely on the 4,000-point zig-zag (seconds) too; the row
against Shapely at equal vertex count runs at every delta.
On the wavy outline kelvane and Shapely are timed in turn, round after round (minima), so a shared
machine's load falls on both alike.
"""
import math
import os
import subprocess
import tempfile

import numpy as np
import pyclipper
import pyclipr
import shapely

import kelvane
from kelvane.geo.shape import polygon as P
from harness import FULL, interleaved_results, row, timed

SCALE = 10_000_000
ZIGZAG_MAX = int(os.environ.get("KELVANE_BENCH_ZIGZAG_MAX", "4000"))


def wavy(n):
    t = np.linspace(0, 2 * math.pi, n, endpoint=False)
    r = 100 + 2 * np.sin(200 * t)
    return np.ascontiguousarray(np.column_stack([r * np.cos(t), r * np.sin(t)]))


def zigzag(n):
    i = np.arange(n)
    return np.ascontiguousarray(np.column_stack([i * 0.05, (i % 2) * 1.0]))


def clipper2(path, delta, closed):
    def run():
        o = pyclipr.ClipperOffset()
        o.scaleFactor = SCALE
        o.miterLimit = 2.0 * SCALE
        o.arcTolerance = 0.0
        o.addPath(path, pyclipr.JoinType.Round, pyclipr.EndType.Polygon if closed else pyclipr.EndType.Round)
        return o.execute(delta)
    return run


def clipper1(path, delta, closed):
    scaled = np.round(path * SCALE).astype(np.int64).tolist()

    def run():
        o = pyclipper.PyclipperOffset(2.0 * SCALE, abs(delta) * SCALE / 500)
        o.AddPath(scaled, pyclipper.JT_ROUND, pyclipper.ET_CLOSEDPOLYGON if closed else pyclipper.ET_OPENROUND)
        return o.Execute(delta * SCALE)
    return run


def ours(path, delta, closed):
    if closed:
        return lambda: P.offset_polygon(path, delta, P.JoinStyle.ROUND)
    return lambda: P.offset_polyline(path, delta, P.JoinStyle.ROUND, P.EndStyle.ROUND)


def shapely_buffer(path, delta, closed, quad_segs=8):
    geom = shapely.Polygon(path) if closed else shapely.LineString(path)
    return lambda: shapely.buffer(geom, delta, quad_segs=quad_segs)


def matched_quad_segs(path, delta, vertices):
    """The quad_segs at which Shapely's buffer of the closed path has `vertices` result vertices within
    10 % (the nearest one found when none does), by doubling then bisection."""
    def count(q):
        return int(shapely.get_num_coordinates(shapely_buffer(path, delta, True, q)()))

    lo, hi = 1, 1
    while count(hi) < vertices and hi < 1 << 16:
        lo, hi = hi, hi * 2
    best_q, best_err = hi, abs(count(hi) - vertices)
    while lo < hi:
        mid = (lo + hi) // 2
        c = count(mid)
        if abs(c - vertices) < best_err:
            best_q, best_err = mid, abs(c - vertices)
        if abs(c - vertices) <= 0.1 * vertices:
            return mid
        if c < vertices:
            lo = mid + 1
        else:
            hi = mid
    return best_q


def area(polys):
    return sum(P.get_polygon_signed_area(p) for p in polys)


def bench_wavy():
    path = wavy(100_000)
    for delta in (0.5, -0.5, 3.0):
        t_ours, res = timed(ours(path, delta, True), repeat=3)
        clipper = FULL or delta != 3.0
        if clipper:
            t_c2, ref = timed(clipper2(path, delta, True), repeat=1)
            t_c1, _ = timed(clipper1(path, delta, True), repeat=1)
        vertices = sum(len(p) for p in res)
        q = matched_quad_segs(path, delta, vertices)
        (t_ours_i, t_shp), (_, shp) = interleaved_results([ours(path, delta, True),
                                                           shapely_buffer(path, delta, True, q)], repeats=5)
        peer_area = f"pyclipr {area(ref):.4f}, " if clipper else ""
        print(f"wavy outline, 100,000 vertices, delta {delta:+.1f} mm: area {area(res):.4f} ({peer_area}"
              f"Shapely {shp.area:.4f}), {vertices:,} result vertices (Shapely quad_segs={q}: "
              f"{int(shapely.get_num_coordinates(shp)):,})")
        if clipper:
            row("  offset_polygon ROUND", t_ours, t_c2, "pyclipr", goal="ratio <= 0.1")
            row("  offset_polygon ROUND", t_ours, t_c1, "pyclipper")
        else:
            row("  offset_polygon ROUND", t_ours,
                goal="ratio <= 0.1 vs pyclipr; pyclipr and pyclipper timed with KELVANE_BENCH_FULL=1")
        row("  offset_polygon ROUND, in turn", t_ours_i, t_shp, f"Shapely quad_segs={q}", goal="ratio <= 1")


def bench_zigzag():
    for n in (1_000, 4_000, 16_000) if FULL else (1_000, 4_000):
        path = zigzag(n)
        t_ours, res = timed(ours(path, 0.3, False), repeat=3)
        t_c2, _ = timed(clipper2(path, 0.3, False), repeat=1)
        print(f"zig-zag polyline, {n:,} points, delta 0.3 mm, ROUND joins and ends: area {area(res):.4f}")
        row("  offset_polyline", t_ours, t_c2, "pyclipr")
        if n <= ZIGZAG_MAX:
            row("  offset_polyline", t_ours, timed(clipper1(path, 0.3, False), repeat=1)[0], "pyclipper")
        else:
            print(f"  pyclipper skipped above KELVANE_BENCH_ZIGZAG_MAX={ZIGZAG_MAX} points")
        if n <= (4_000 if FULL else 1_000):
            row("  offset_polyline", t_ours, timed(shapely_buffer(path, 0.3, False), repeat=1)[0], "Shapely buffer")
        elif n <= 4_000:
            print("  Shapely buffer timed with KELVANE_BENCH_FULL=1")


def bench_scaling():
    sizes = (1_000, 10_000, 100_000)
    peer_sizes = sizes if FULL else sizes[:-1]
    for delta in (0.5, 3.0):
        ts, ts2 = [], []
        for n in sizes:
            path = wavy(n)
            ts.append(timed(ours(path, delta, True), repeat=3)[0])
            if n in peer_sizes:
                ts2.append(timed(clipper2(path, delta, True), repeat=1)[0])
                row(f"  wavy {n:>7,} vertices, delta {delta:+.1f}", ts[-1], ts2[-1], "pyclipr")
            else:
                row(f"  wavy {n:>7,} vertices, delta {delta:+.1f}", ts[-1],
                    goal="pyclipr timed with KELVANE_BENCH_FULL=1")
        k = np.polyfit(np.log(sizes), np.log(ts), 1)[0]
        k2 = np.polyfit(np.log(peer_sizes), np.log(ts2), 1)[0]
        print(f"  fitted exponent at delta {delta:+.1f}: kelvane {k:.2f} (goal <= 1.2), pyclipr {k2:.2f}")


def bench_many():
    rings = []
    for i in range(2_000):
        t = np.linspace(0, 2 * math.pi, 200, endpoint=False)
        r = 4 + 0.3 * np.sin((5 + i % 7) * t)
        rings.append(np.ascontiguousarray(np.column_stack([10.0 * (i % 50) + r * np.cos(t), 10.0 * (i // 50) + r * np.sin(t)])))
    exe = os.path.join(os.path.dirname(kelvane.__file__), "kelvane_bench_offset")
    if not os.path.exists(exe):
        print("2,000 wavy circles: native harness not built")
        return
    for delta in (0.5, -0.5):
        with tempfile.NamedTemporaryFile("w", suffix=".txt") as f:
            f.write(f"{delta!r} {len(rings)}\n")
            for r in rings:
                f.write(f"{len(r)}\n" + "".join(f"{x!r} {y!r}\n" for x, y in r.tolist()))
            f.flush()
            out = subprocess.check_output([exe, f.name]).decode().split()
        got = dict(zip(out[::2], out[1::2]))

        def peer():
            o = pyclipr.ClipperOffset()
            o.scaleFactor = SCALE
            o.miterLimit = 2.0 * SCALE
            o.arcTolerance = 0.0
            o.addPaths(rings, pyclipr.JoinType.Round, pyclipr.EndType.Polygon)
            return o.execute(delta)
        t_c2, ref = timed(peer, repeat=1)
        ref_area = sum(float(shapely.Polygon(p).area) if len(p) > 2 else 0.0 for p in ref)
        print(f"2,000 wavy circles (400,000 vertices), delta {delta:+.1f} mm: area {float(got['area']):.4f} "
              f"(pyclipr {ref_area:.4f}), {int(got['points']):,} result vertices, {got['groups']} groups")
        row("  offset, groups on the pool", float(got["grouped"]), t_c2, "pyclipr")
        row("  offset, groups on one thread", float(got["serial"]), t_c2, "pyclipr")
        row("  offset, one union (unpruned)", float(got["one_pass"]), t_c2, "pyclipr")


if __name__ == "__main__":
    bench_wavy()
    bench_zigzag()
    print("scaling series of the wavy outline (ROUND joins):")
    bench_scaling()
    bench_many()
