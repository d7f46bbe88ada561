"""Segment cut parameters against a ring, and polyline resampling, against Shapely 2 and NumPy.

Prints one ratio per case: the peer's time divided by kelvane's (above 1 means kelvane is faster).
The cut parameters take 10,000 segments with KELVANE_BENCH_FULL=1 and 2,000 in the default run (Shapely
takes about 10 s over 10,000).

resample_polyline returns a list of (x, y) tuples.  Its goal is set against what a NumPy user who needs
that list runs: the vectorised resampler, then the same list of tuples built from its array (the fastest
way found: a structured view's tolist(); list(map(tuple, a.tolist())) takes about three times as long).
The resampler's array alone is printed beside it as the floor without the tuples: most of our time is
the 300,000 tuples and 600,000 floats, which that row never builds.  The rows run in turn, round by
round, each timed from a released previous result (freeing 300,000 tuples is not part of the next call).
"""
import math
import os
import time

import numpy as np
import shapely

from kelvane.geo.shape import line as L
from kelvane.geo.shape import polyline as PL
from harness import FULL, best, row, timed  # noqa: F401

RING_VERTICES = 10_000
SEGMENTS = 10_000 if FULL else 2_000
RESAMPLE_POINTS = 100_000


def make_ring(n, rng):
    # A wavy closed ring around the origin: radius 50 with ripples, so segments cross it several times.
    a = np.linspace(0.0, 2.0 * math.pi, n, endpoint=False)
    r = 50.0 + 4.0 * np.sin(a * 37.0) + rng.uniform(-0.5, 0.5, n)
    return np.column_stack([r * np.cos(a), r * np.sin(a)])


def make_segments(n, rng):
    # Chords of random direction through the ring's band: from near the centre to well outside.
    a = rng.uniform(0.0, 2.0 * math.pi, n)
    r0 = rng.uniform(0.0, 40.0, n)
    r1 = rng.uniform(60.0, 80.0, n)
    b = a + rng.uniform(-0.3, 0.3, n)
    p1 = np.column_stack([r0 * np.cos(a), r0 * np.sin(a)])
    p2 = np.column_stack([r1 * np.cos(b), r1 * np.sin(b)])
    return p1, p2


def bench_cut_parameters(rng):
    ring = make_ring(RING_VERTICES, rng)
    p1, p2 = make_segments(SEGMENTS, rng)
    ring_tuples = [tuple(p) for p in ring.tolist()]
    rings = [ring_tuples]
    seg_pairs = [(tuple(a), tuple(b)) for a, b in zip(p1.tolist(), p2.tolist())]

    def kelvane_run():
        f = L.get_line_segment_polygon_intersections
        return [f(a, b, rings) for a, b in seg_pairs]

    shapely_ring = shapely.linearrings(ring)
    lines = shapely.linestrings(np.stack([p1, p2], axis=1))

    def shapely_run():
        inter = shapely.intersection(lines, shapely_ring)
        parts, idx = shapely.get_parts(inter, return_index=True)
        t = shapely.line_locate_point(lines[idx], parts, normalized=True)
        order = np.lexsort((t, idx))
        return idx[order], t[order]

    tk, ours = timed(kelvane_run)
    ts, (idx, t) = timed(shapely_run)

    # Same crossings: interior values per segment agree with Shapely's located points.
    counts = np.bincount(idx, minlength=SEGMENTS)
    ours_counts = np.array([len(v) - 2 for v in ours])
    agree = int(np.sum(counts == ours_counts))
    inner = np.concatenate([np.array(v[1:-1]) for v in ours if len(v) > 2])
    t_ok = agree == SEGMENTS and np.allclose(np.sort(inner), np.sort(t), atol=1e-9)
    print(f"cut parameters, {SEGMENTS} segments x {RING_VERTICES}-vertex ring "
          f"({len(t)} crossings, results agree: {t_ok}, {agree}/{SEGMENTS} counts)")
    print(f"  kelvane get_line_segment_polygon_intersections: {tk * 1e3:9.1f} ms")
    print(f"  shapely intersection + line_locate_point:       {ts * 1e3:9.1f} ms")
    print(f"  ratio (shapely / kelvane): {ts / tk:.2f}x  (goal >= 3x)")


def numpy_resample(pts, max_len):
    d = np.diff(pts, axis=0)
    # sqrt(dx² + dy²) as the kernel measures a segment (np.hypot may differ in the last bit), so that the
    # piece counts, and then every point, are the same.
    seg_len = np.sqrt(d[:, 0] * d[:, 0] + d[:, 1] * d[:, 1])
    n = np.where(seg_len > max_len, np.ceil(seg_len / max_len), 1.0).astype(np.int64)
    seg = np.repeat(np.arange(len(d)), n)
    k = np.arange(seg.size) - np.repeat(np.cumsum(n) - n, n)
    frac = k / n[seg]
    out = pts[seg] + frac[:, None] * d[seg]
    return np.vstack([out, pts[-1:]])


XY = np.dtype([("x", np.float64), ("y", np.float64)])


def numpy_resample_tuples(pts, max_len):
    return numpy_resample(pts, max_len).view(XY).reshape(-1).tolist()


def interleaved_calls(fns, repeats):
    """Minimum time of each function over the rounds harness.rounds allows, the functions called in turn.
    Each result is released as soon as its clock stops, so every call starts from the same heap: none of
    the other rows' tuples alive, and none of its own previous ones left to free."""
    import harness
    best_t = [math.inf] * len(fns)
    n, k, last = harness.rounds(repeats), 0, 0.0
    while harness.another_round(k, n, last):
        last = 0.0
        for i, fn in enumerate(fns):
            t0 = time.perf_counter()
            r = fn()
            dt = time.perf_counter() - t0
            del r
            best_t[i] = min(best_t[i], dt)
            last += dt
        k += 1
    return best_t


def bench_resample(rng):
    steps = rng.normal(0.0, 1.0, (RESAMPLE_POINTS - 1, 2))
    pts = np.vstack([[0.0, 0.0], np.cumsum(steps, axis=0)])
    max_len = 0.5
    pts_list = [tuple(p) for p in pts.tolist()]

    rows = [
        lambda: PL.resample_polyline(pts_list, max_len),
        lambda: PL.resample_polyline(pts, max_len),
        lambda: numpy_resample_tuples(pts, max_len),
        lambda: numpy_resample(pts, max_len),
    ]
    # The check's calls, before the clocks start, also warm every row up.
    ours, ours_a, ref_t, ref = (f() for f in rows)
    ok = ours == ours_a == ref_t and np.array_equal(np.array(ours), ref)
    assert ok, "resample_polyline and the NumPy resampler disagree"
    n_out = len(ref)
    del ours, ours_a, ref_t, ref
    tk, ta, tt, tn = interleaved_calls(rows, repeats=15)
    load = os.getloadavg()[0]
    print(f"resample_polyline, {RESAMPLE_POINTS} points, max_len {max_len} "
          f"({n_out} points out, results equal: {ok}; load average {load:.1f})")
    print(f"  kelvane resample_polyline (list in, list of tuples out):  {tk * 1e3:9.1f} ms")
    print(f"  kelvane resample_polyline (array in, list of tuples out): {ta * 1e3:9.1f} ms")
    print(f"  numpy resampler + the same list of tuples (array in):     {tt * 1e3:9.1f} ms")
    print(f"  numpy resampler, array out (the floor without tuples):    {tn * 1e3:9.1f} ms")
    print(f"  ratio (numpy with tuples / kelvane), list in: {tt / tk:.2f}x, array in: {tt / ta:.2f}x  "
          f"(goal >= 1x; load average {load:.1f})")
    print(f"  ratio (numpy array out / kelvane), list in: {tn / tk:.2f}x, array in: {tn / ta:.2f}x  "
          f"(no goal: unlike work, no tuples built)")


def main():
    rng = np.random.default_rng(4)
    bench_cut_parameters(rng)
    bench_resample(rng)


if __name__ == "__main__":
    main()
