"""3D polylines and walks: kelvane against Shapely 2 and a NumPy resampler, measured in the same run.

- 10,000 walks along a closed 100,000-vertex contour, each starting where the last one ended (the
  profile engine's use), against Shapely's line_locate_point + line_interpolate_point on the same ring
  in 2D.  The contour is passed as a float64 N×3 array, read in place.
- resample_polyline_3d of a 1,000,000-point path against a vectorised NumPy resampler (np.repeat and
  cumulative sums).  The Python call returns a list of point tuples; the native kernel (filling a reused
  buffer, as the smoothing code calls it) is timed by kelvane_bench_polygon3d, built beside the module.
- offset_polyline_3d of a closed 100,000-point path against shapely.offset_curve of the same ring in 2D
  with mitre joins.
ratio = kelvane time / peer time: below 1 means kelvane is faster.  The default run makes 2,000 walks
(the peer's 10,000 take about a minute); KELVANE_BENCH_FULL=1 makes 10,000.
"""
import math
import os
import subprocess
import time

import numpy as np
import shapely

import kelvane
from kelvane.geo.shape import polygon3d as P
from harness import FULL, best, row, timed, rounds

N_CONTOUR = 100_000
N_WALKS = 10_000 if FULL else 2_000
N_RESAMPLE = 1_000_000
MAX_SEGMENT = 0.3


def contour(n):
    """A closed wavy ring of radius about 100 mm, counter-clockwise, at z = 2."""
    a = np.linspace(0.0, 2.0 * math.pi, n, endpoint=False)
    r = 100.0 + 5.0 * np.sin(7.0 * a)
    return np.column_stack([r * np.cos(a), r * np.sin(a), np.full(n, 2.0)])


def walks_kelvane(ring, step):
    at = tuple(ring[0])
    for _ in range(N_WALKS):
        at = P.walk_along_polygon_3d(ring, at, True, step)
    return at


def walks_shapely(line, length, step):
    at = shapely.Point(line.coords[0])
    for _ in range(N_WALKS):
        s = shapely.line_locate_point(line, at)
        at = shapely.line_interpolate_point(line, (s + step) % length)
    return at


def resample_numpy(points, maximum):
    a, b = points[:-1], points[1:]
    lengths = np.linalg.norm(b - a, axis=1)
    k = np.where(lengths > maximum, np.ceil(lengths / maximum), 1.0).astype(np.int64)
    seg = np.repeat(np.arange(len(a)), k)
    j = np.arange(seg.size) - np.repeat(np.cumsum(k) - k, k)
    u = (j / k[seg])[:, None]
    out = np.empty((seg.size + 1, 3))
    out[:-1, :2] = a[seg, :2] * (1.0 - u) + b[seg, :2] * u
    out[:-1, 2] = a[seg, 2]
    out[-1] = points[-1]
    return out


def best_made(fn, repeat=3):
    """Best wall time of making a result; each result is freed outside the timed region (freeing millions
    of tuples is not part of producing them, while an array is freed at no cost)."""
    b = math.inf
    for _ in range(rounds(repeat)):
        t0 = time.perf_counter()
        out = fn()
        b = min(b, time.perf_counter() - t0)
        del out
    return b


def native_times():
    exe = os.path.join(os.path.dirname(kelvane.__file__), "kelvane_bench_polygon3d")
    if not os.path.exists(exe):
        return {}
    out = subprocess.check_output([exe, str(N_RESAMPLE), str(MAX_SEGMENT)], stderr=subprocess.DEVNULL).decode().split()
    return {k: float(v) for k, v in zip(out[::2], out[1::2])}


def main():
    ring = contour(N_CONTOUR)
    line = shapely.LineString(np.vstack([ring[:, :2], ring[:1, :2]]))
    shapely.prepare(line)
    length = line.length
    step = length / 997.0
    # One timed run each: the peer's 10,000 walks alone take about a minute.
    ours, end = timed(lambda: walks_kelvane(ring, step), repeat=1)
    theirs, peer_end = timed(lambda: walks_shapely(line, length, step), repeat=1)
    assert math.dist(end[:2], (peer_end.x, peer_end.y)) < 1e-6, (end, peer_end)
    row(f"walk_along_polygon_3d x{N_WALKS} ({N_CONTOUR} vertices)", ours, theirs,
        "shapely locate+interpolate", "faster")

    rng = np.random.default_rng(5)
    steps = rng.uniform(0.0, 1.0, (N_RESAMPLE, 3))
    path = np.cumsum(steps, axis=0)
    ours_t = best_made(lambda: P.resample_polyline_3d(path, MAX_SEGMENT, False))
    ours_out = P.resample_polyline_3d(path, MAX_SEGMENT, False)
    theirs_t = best_made(lambda: resample_numpy(path, MAX_SEGMENT))
    theirs_out = resample_numpy(path, MAX_SEGMENT)
    assert len(ours_out) == len(theirs_out)
    assert np.allclose(np.asarray(ours_out), theirs_out, rtol=0, atol=1e-9)
    row(f"resample_polyline_3d ({N_RESAMPLE} points, Python list)", ours_t, theirs_t, "numpy repeat/cumsum",
        "at least as fast")
    native = native_times().get("resample_polyline_3d")
    if native is not None:
        row(f"resample_polyline_3d ({N_RESAMPLE} points, native buffer)", native, theirs_t,
            "numpy repeat/cumsum", "at least as fast")

    closed = contour(N_CONTOUR)
    ring2d = shapely.LinearRing(closed[:, :2])
    ours = best(lambda: P.offset_polyline_3d(closed, 1.0, True))
    theirs = best(lambda: shapely.offset_curve(ring2d, 1.0, join_style="mitre"))
    row(f"offset_polyline_3d closed ({N_CONTOUR} points)", ours, theirs, "shapely.offset_curve mitre", "faster")


if __name__ == "__main__":
    main()
