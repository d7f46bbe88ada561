"""The shrinkwrap outline and the material-test-grid preview against their peers and against the landed
primitives they are built from, measured in one run, interleaved call for call, minima of 5 rounds (7 in
the native harness).

- shrinkwrap of a 10,000 x 10,000 image of scattered blobs on a 500 x 500 mm part, "outside" by 1 mm.
  Peer: OpenCV on the same mask: findContours (RETR_EXTERNAL, CHAIN_APPROX_NONE), then convexHull and
  approxPolyDP (1 pixel) of the merged points, with its default threads and then on one thread.  What
  differs: OpenCV gives the convex hull in pixels; shrinkwrap pulls the band into the concavities
  (gravity 0.1: two passes), maps it to mm and offsets it.
- shrinkwrap against get_concave_hull of the same buffer plus the mm outline and grow_geometry, both
  without the Python layer (bench/shrinkwrap_native.cpp), so that neither pays NumPy's conversion.
- generate_material_test_grid_preview of a 10 x 10 engrave grid on 300 x 300 mm at 300 dpi.  Peer:
  pycairo stroking the same line set (moves, lines and the labels' Béziers) into an ARGB32 surface of the
  same size, white background, 1-pixel antialiased black lines.  What differs: the preview also
  generates the grid and converts it; cairo strokes with its own antialiasing, not Wu lines.
- the preview against geometry_to_image of the same geometry (the render alone).
- scaling: shrinkwrap at 2,500² and 10,000² pixels; the exponent in the pixel count.

Each line prints the kelvane time, the peer time and their ratio (kelvane / peer; below 1 is faster).
"""
import math
import os
import pathlib
import subprocess
import tempfile

import cairo
import cv2
import numpy as np

import kelvane
from harness import interleaved, row
from kelvane.geo import Geometry
from kelvane.image import render
from kelvane.ops.assembly.material_test_grid import generate_material_test_grid, generate_material_test_grid_preview
from kelvane.ops.assembly.shrinkwrap import shrinkwrap
from kelvane.ops.part import Part

# Built beside the extension module.
NATIVE = pathlib.Path(kelvane.__file__).resolve().parent / "kelvane_bench_shrinkwrap"
REPEATS = 5


def blob_mask(n, count=60, seed=11):
    """Discs and rings of 0.5 % to 4 % of the side, scattered over the image (grey levels 1..255)."""
    rng = np.random.default_rng(seed)
    mask = np.zeros((n, n), np.uint8)
    yy, xx = np.ogrid[:n, :n]
    for i in range(count):
        r = rng.uniform(0.005, 0.04) * n
        cx, cy = rng.uniform(r + 4, n - r - 4, 2)
        x0, x1, y0, y1 = int(cx - r - 1), int(cx + r + 2), int(cy - r - 1), int(cy + r + 2)
        d2 = (xx[:, x0:x1] - cx) ** 2 + (yy[y0:y1, :] - cy) ** 2
        inside = d2 <= r * r
        if i % 3 == 0:
            inside &= d2 > (0.5 * r) ** 2
        mask[y0:y1, x0:x1][inside] = rng.integers(1, 256)
    return mask


def opencv_outline(mask):
    contours, _ = cv2.findContours(mask, cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_NONE)
    hull = cv2.convexHull(np.concatenate(contours))
    return cv2.approxPolyDP(hull, 1.0, True)


def shrinkwrap_part(mask, side_mm):
    p = Part(None, (side_mm, side_mm))
    p.image = mask
    return p


def bench_shrinkwrap():
    mask = blob_mask(10000)
    part = shrinkwrap_part(mask, 500.0)
    ours, peer = interleaved([lambda: shrinkwrap(part, offset_mm=1.0, cut_side="outside"),
                              lambda: opencv_outline(mask)], REPEATS)
    row("shrinkwrap 10000^2, 500 mm", ours, peer, "OpenCV contours+hull+approx", goal="<= 1")
    # OpenCV's worker threads keep spinning after a call and slow the call that follows; on one thread
    # (the hull's passes run on one thread too) neither disturbs the other.
    threads = cv2.getNumThreads()
    cv2.setNumThreads(1)
    try:
        ours, peer = interleaved([lambda: shrinkwrap(part, offset_mm=1.0, cut_side="outside"),
                                  lambda: opencv_outline(mask)], REPEATS)
    finally:
        cv2.setNumThreads(threads)
    row("shrinkwrap 10000^2, 500 mm", ours, peer, "OpenCV, 1 thread", goal="<= 1")
    return mask, ours


def bench_native(mask):
    if not NATIVE.exists():
        print("shrinkwrap vs get_concave_hull + grow_geometry: native harness not built")
        return
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "mask.pgm")
        with open(path, "wb") as f:
            f.write(b"P5\n%d %d\n255\n" % (mask.shape[1], mask.shape[0]))
            f.write(np.ascontiguousarray(mask).tobytes())
        out = subprocess.run([str(NATIVE), path, "500", "500", "1"], capture_output=True, text=True, check=True)
    t = {line.split()[0]: float(line.split()[1]) for line in out.stdout.splitlines()}
    row("shrinkwrap (native)", t["shrinkwrap"], t["hull_grow"], "get_concave_hull + grow", goal="<= 1.2")
    print(f"# hull phases (native): contour trace {t['trace'] * 1e3:.2f} ms, "
          f"clearance grid {t['clearance_grid'] * 1e3:.2f} ms")


def bench_scaling(big):
    small_mask = blob_mask(2500)
    small_part = shrinkwrap_part(small_mask, 125.0)
    small = interleaved([lambda: shrinkwrap(small_part, offset_mm=1.0, cut_side="outside")], REPEATS)[0]
    exponent = math.log(big / small) / math.log(16.0)
    row("shrinkwrap 2500^2, 125 mm", small)
    print(f"# shrinkwrap scaling 2500^2 -> 10000^2: exponent {exponent:.3f} in the pixels (goal: <= 1.05)")


def cairo_stroke(geometry, size_mm, dpi):
    """The geometry's moves, lines and Béziers stroked 1 pixel wide in black on white, y up in mm."""
    s = dpi / 25.4
    w, h = math.ceil(size_mm[0] * s), math.ceil(size_mm[1] * s)
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, w, h)
    ctx = cairo.Context(surface)
    ctx.set_source_rgb(1, 1, 1)
    ctx.paint()
    ctx.set_source_rgb(0, 0, 0)
    ctx.set_line_width(1.0)
    top = size_mm[1]
    for c in geometry:
        if c[0] == "M":
            ctx.move_to(c[1] * s, (top - c[2]) * s)
        elif c[0] == "L":
            ctx.line_to(c[1] * s, (top - c[2]) * s)
        else:  # "B": end, first control, second control
            ctx.curve_to(c[4] * s, (top - c[5]) * s, c[7] * s, (top - c[8]) * s, c[1] * s, (top - c[2]) * s)
    ctx.stroke()
    surface.flush()
    return surface


def bench_preview():
    size, dpi, grid = (300.0, 300.0), 300.0, {"cols": 10, "rows": 10, "mode": "engrave"}
    geometry = generate_material_test_grid(size, **grid).ops.to_geometry()
    commands = geometry.to_dict()["commands"]
    kinds = {c[0] for c in commands}
    assert kinds <= {"M", "L", "B"}, kinds
    ours, prim, peer = interleaved([
        lambda: generate_material_test_grid_preview(size, dpi, **grid),
        lambda: render.geometry_to_image(geometry, Geometry(), size, dpi),
        lambda: cairo_stroke(commands, size, dpi),
    ], REPEATS)
    shape = generate_material_test_grid_preview(size, dpi, **grid).shape
    print(f"# preview {shape[1]} x {shape[0]} px, {len(commands)} commands")
    row("grid preview 10x10, 300 mm, 300 dpi", ours, peer, "pycairo stroke", goal="< 1")
    row("grid preview 10x10, 300 mm, 300 dpi", ours, prim, "geometry_to_image", goal="<= 1.2")


def main():
    print(f"# load average {' '.join(f'{v:.2f}' for v in os.getloadavg())}, {os.cpu_count()} CPUs")
    mask, big = bench_shrinkwrap()
    bench_native(mask)
    bench_scaling(big)
    bench_preview()
    print(f"# load average {' '.join(f'{v:.2f}' for v in os.getloadavg())} after")


if __name__ == "__main__":
    main()
