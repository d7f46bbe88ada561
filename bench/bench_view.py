"""Rendered views of an Ops against OpenCV, pycairo, Pillow and NumPy.

1. render_ops of 10^6 random powered segments into a 4096 x 4096 bitmap, against cv2.polylines
   (LINE_AA, one call with the same segments), pycairo (move_to/line_to, one stroke) and Pillow
   ImageDraw.line.  Goal: within 1.5x of OpenCV, faster than pycairo and Pillow.  pycairo takes over a
   minute for 10^6 segments: the default run compares it on the first 10^5 (both sides), and
   KELVANE_BENCH_FULL=1 on all of them.
2. A raster view of 2,000 scan lines of 4,096 bytes, against NumPy painting (np.maximum.at into the
   texture) plus vectorised LUT compositing.  Goal: at least 3x faster.
3. render_ops_batch of 64 views against 64 sequential render_ops calls.  Goal: a speed-up of at least
   0.7 x the number of cores.  render_ops itself draws a large view's rows in parallel bands, so the
   sequential calls already use the pool; a second row measures them pinned to one core (a child
   interpreter whose affinity is set before the pool starts), the speed-up the goal means.

Each row prints kelvane's time, the peer's and the ratio kelvane / peer (below 1: kelvane is faster).
"""
import os
import subprocess
import sys

if __name__ == "__main__" and "--one-core-batch" in sys.argv:
    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})  # before the worker pool starts

import numpy as np

from kelvane.ops import Ops
from kelvane.ops.convert import ViewSpec
from kelvane.ops.convert.view import render_ops, render_ops_batch
from harness import FULL, interleaved_results, row, timed

SIZE = 4096
SEGMENTS = 1_000_000
SCAN_LINES = 2_000
SCAN_BYTES = 4_096
BATCH = 64

GREY = [bytes([k, k, k, 255]) for k in range(256)]
TRAVEL = bytes([64, 64, 64, 128])
ZERO = bytes([0, 0, 128, 128])


def spec(size_mm, ppm, show_travel=True):
    return ViewSpec((ppm, ppm), (0.0, 0.0, size_mm[0], size_mm[1]), bytes([255, 0, 0, 255]), TRAVEL, ZERO,
                    GREY, GREY, show_travel_moves=show_travel)


def random_walk(n, rng, size):
    """n + 1 points of a random walk inside the square, steps of up to 12 px (a toolpath's scale)."""
    steps = rng.uniform(-12.0, 12.0, (n, 2))
    pts = np.empty((n + 1, 2))
    pts[0] = size / 2
    pts[1:] = size / 2 + np.cumsum(steps, axis=0)
    # fold back into the square
    pts = np.abs(pts % (2 * size - 2) - (size - 1))
    return pts


def bench_segments(rng):
    pts = random_walk(SEGMENTS, rng, SIZE)
    ops = Ops()
    ops.set_power(0.7)
    ops.extend(Ops.from_polyline([(x, y, 0.0) for x, y in pts.tolist()]))
    s = spec((SIZE, SIZE), 1.0)
    r = render_ops(ops, s)
    assert r.bitmap.shape == (SIZE, SIZE, 4)
    # Peers draw the same points in pixel coordinates (y flipped as the view does).
    px = np.column_stack([pts[:, 0], SIZE - pts[:, 1]])
    peers = []
    try:
        import cv2

        poly = [np.round(px * 16).astype(np.int32).reshape(-1, 1, 2)]  # 4 fractional bits, as AA wants

        def opencv():
            img = np.zeros((SIZE, SIZE, 4), np.uint8)
            cv2.polylines(img, poly, False, (178, 178, 178, 255), 1, cv2.LINE_AA, shift=4)
            return img

        peers.append(("OpenCV polylines LINE_AA", opencv, "within 1.5x", ops, SEGMENTS))
    except ImportError:
        print("  (cv2 not installed: bash scripts/setup.sh --bench)")
    try:
        import cairo

        # pycairo's stroke takes over a minute for 10^6 segments: the default run gives both sides the
        # first 10^5 of them.
        cairo_n = SEGMENTS if FULL else SEGMENTS // 10
        cairo_px = px[:cairo_n + 1]
        cairo_ops = ops
        if cairo_n < SEGMENTS:
            cairo_ops = Ops()
            cairo_ops.set_power(0.7)
            cairo_ops.extend(Ops.from_polyline([(x, y, 0.0) for x, y in pts[:cairo_n + 1].tolist()]))

        def pycairo():
            surf = cairo.ImageSurface(cairo.FORMAT_ARGB32, SIZE, SIZE)
            ctx = cairo.Context(surf)
            ctx.set_line_width(1.0)
            ctx.set_source_rgba(0.7, 0.7, 0.7, 1.0)
            ctx.move_to(*cairo_px[0])
            for x, y in cairo_px[1:].tolist():
                ctx.line_to(x, y)
            ctx.stroke()
            return surf

        peers.append(("pycairo move_to/line_to", pycairo, "faster", cairo_ops, cairo_n))
    except ImportError:
        print("  (pycairo not installed: bash scripts/setup.sh --bench)")
    try:
        from PIL import Image, ImageDraw

        flat = px.ravel().tolist()

        def pillow():
            img = Image.new("RGBA", (SIZE, SIZE))
            ImageDraw.Draw(img).line(flat, fill=(178, 178, 178, 255), width=1)
            return img

        peers.append(("Pillow ImageDraw.line", pillow, "faster", ops, SEGMENTS))
    except ImportError:
        print("  (Pillow not installed: bash scripts/setup.sh --bench)")
    if not peers:
        row(f"render_ops {SEGMENTS} segments {SIZE}^2", timed(lambda: render_ops(ops, s), repeat=3)[0])
    # Each peer timed in turn with render_ops (minima over the rounds), so that a load falls on both.
    for name, fn, goal, drawn, count in peers:
        (tk, tp), _ = interleaved_results([lambda: render_ops(drawn, s), fn], repeats=1 if "cairo" in name else 5)
        row(f"render_ops {count} segments {SIZE}^2", tk, tp, name, goal)


def bench_raster(rng):
    values = rng.integers(0, 256, (SCAN_LINES, SCAN_BYTES), dtype=np.uint8)
    values[:, :64] = 0
    ops = Ops()
    # One line per pixel row at 1 px/mm: row r is y = SCAN_LINES - r mm.
    for r in range(SCAN_LINES):
        y = float(SCAN_LINES - r)
        ops.move_to(0.0, y)
        ops.scan_to(float(SCAN_BYTES), y, power_values=values[r].tobytes())
    s = spec((SCAN_BYTES, SCAN_LINES), 1.0, show_travel=False)
    tk, r = timed(lambda: render_ops(ops, s), repeat=3)

    # The same texture and compositing in NumPy: texel (r, c) gets byte c of line r by a max blend, then
    # every non-zero texel is composited with its table colour.
    a = np.array([list(c) for c in GREY], np.float64)
    alpha = np.minimum(a[:, 3] * 0.5 + 127.5, 255.0)
    k = np.where(a[:, 3] != 0, alpha / np.where(a[:, 3] != 0, a[:, 3], 1), 0.0)
    table = np.clip(np.column_stack([a[:, :3] * k[:, None], alpha]), 0, 255).astype(np.uint8)
    keep = 1.0 - table[:, 3] / 255.0
    rows = np.repeat(np.arange(SCAN_LINES), SCAN_BYTES)
    cols = np.tile(np.arange(SCAN_BYTES), SCAN_LINES)
    flat_values = values.ravel()

    def numpy_view():
        tex = np.zeros((SCAN_LINES, SCAN_BYTES), np.uint8)
        np.maximum.at(tex, (rows, cols), flat_values)
        bitmap = np.zeros((SCAN_LINES, SCAN_BYTES, 4), np.uint8)
        on = tex != 0
        p = tex[on]
        out = table[p] + bitmap[on] * keep[p][:, None]
        bitmap[on] = np.clip(out, 0, 255).astype(np.uint8)
        return bitmap

    tn, expect = timed(numpy_view, repeat=1)
    assert np.array_equal(r.bitmap, expect), "raster view differs from the NumPy model"
    row(f"raster view {SCAN_LINES} x {SCAN_BYTES} bytes", tk, tn, "NumPy maximum.at + LUT", ">= 3x faster")


def batch_items(seed=11):
    rng = np.random.default_rng(seed)
    items = []
    for i in range(BATCH):
        pts = random_walk(50_000, rng, 1024)
        ops = Ops()
        ops.set_power((i + 1) / BATCH)
        ops.extend(Ops.from_polyline([(x, y, 0.0) for x, y in pts.tolist()]))
        items.append((ops, spec((1024, 1024), 1.0)))
    return items


def one_core_batch():
    """The 64 sequential render_ops on one core: printed as seconds for the parent."""
    items = batch_items()
    ts, _ = timed(lambda: [render_ops(o, s) for o, s in items], repeat=3)
    print(ts)


def bench_batch():
    items = batch_items()
    tb, out = timed(lambda: render_ops_batch(items), repeat=3)
    ts, _ = timed(lambda: [render_ops(o, s) for o, s in items], repeat=3)
    assert len(out) == BATCH
    cores = os.cpu_count() or 1
    row(f"render_ops_batch {BATCH} views 1024^2", tb, ts, "64 sequential render_ops",
        f"speed-up >= {0.7 * cores:.1f} ({cores} cores); here {ts / tb:.2f}")
    child = subprocess.run([sys.executable, os.path.abspath(__file__), "--one-core-batch"], capture_output=True,
                           text=True, check=True)
    t1 = float(child.stdout.split()[-1])
    row(f"render_ops_batch {BATCH} views 1024^2", tb, t1, "the same on one core",
        f"speed-up >= {0.7 * cores:.1f} ({cores} cores); here {t1 / tb:.2f}")


def main():
    rng = np.random.default_rng(7)
    bench_segments(rng)
    bench_raster(rng)
    bench_batch()


if __name__ == "__main__":
    if "--one-core-batch" in sys.argv:
        one_core_batch()
    else:
        main()
