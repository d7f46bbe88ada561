"""The contour and raster assemblers against NumPy, Pillow, pyvips and Shapely 2, and against the landed
primitives they call.

Rows (each pair run interleaved, call for call; the minimum of REPEATS rounds):
- raster(part, mode="mask_scan") of a 10,000 x 10,000 grayscale image (graded discs on 0, which the mask scan leaves alone) at 10 px/mm and
  0.1 mm lines from a WholeImageSource, against the same scan lines found with NumPy: one image row
  sampled per line, then run starts and ends with np.diff.  The image is a PNG decoded by Pillow once,
  outside the timing, for both.  NumPy stops at the runs; the assembler builds the whole Ops (a ScanTo with
  one power byte per pixel of every line) and its sections.
- The same raster over a 20,000 x 20,000 pyvips image through a VipsChunkSource with no whole-image
  read: the loading share of the assembler's time, and the loading time against the same
  crop(...).write_to_memory() slab reads done directly from Python.  Loading is timed as a raster with an
  unknown scan mode, which fails right after the image is loaded into one fresh image-sized buffer.  The
  peer of the goal does the same work: the same reads, each copied into one fresh image-sized NumPy
  buffer, as a Python caller loading the image must.  A reference row gives the bare reads, whose 8 MiB
  replies are dropped at once: they load nothing, so they never pay for the 400 MB the image takes.
- contour(part, offset_mm=0.1, cut_side="outside", overcut=1.0) on a face of 10,000 letter outlines ("O"
  shapes: a 48-gon with a 48-gon hole, on a grid), against Shapely 2's buffer(0.1, join_style="round") of
  the same polygons.  Shapely returns the grown polygons; the assembler also orders holes before outlines,
  overcuts every contour and builds the Ops.
- The assemblers against the landed primitives on the same inputs: Ops.from_mask_scan on the same bytes,
  and Geometry.grow plus apply_overcut per contour plus Ops.from_geometry.
- Scaling: the contour face at 1,000 and 10,000 outlines, the raster at 2,500^2 and 10,000^2 pixels, with
  the fitted exponents.  The two sizes run interleaved, call for call, so that both see the same load.
"""
import math
import os
import tempfile

from harness import interleaved, row  # first: it keeps NumPy's BLAS on one thread

import numpy as np
import pyvips
import shapely
from PIL import Image

Image.MAX_IMAGE_PIXELS = None  # the 10,000^2 test image is our own
from kelvane.geo import Geometry
from kelvane.geo.algo.overcut import apply_overcut
from kelvane.ops import Ops
from kelvane.ops.assembly.contour import contour
from kelvane.ops.assembly.raster import raster
from kelvane.ops.part import Part
from kelvane.ops.part.image_source import VipsChunkSource

REPEATS = int(os.environ.get("KELVANE_BENCH_REPEATS", "5"))
SLAB = 8388608


def discs(n):
    """n x n image of 0 (not engraved) with a grid of graded discs (1..200) of 40 % of the cell.  One cell
    is computed and tiled: the image repeats with the cell, and the float temporaries of the whole
    20,000^2 image would take 9 GiB."""
    cell = n // 10
    y, x = np.ogrid[0:cell, 0:cell]
    d = np.hypot(x - cell / 2, y - cell / 2)
    tile = np.where(d < 0.4 * cell, 1 + (d / (0.4 * cell) * 199), 0).astype(np.uint8)
    reps = -(-n // cell)
    return np.ascontiguousarray(np.tile(tile, (reps, reps))[:n, :n])


def via_pillow(img):
    with tempfile.NamedTemporaryFile(suffix=".png") as f:
        Image.fromarray(img).save(f.name, compress_level=1)
        return np.asarray(Image.open(f.name).convert("L"))


def numpy_runs(img, interval_px=1):
    """Run starts and ends of the pixels the mask scan engraves, one image row per scan line."""
    out = []
    for r in range(0, img.shape[0], interval_px):
        m = img[r] != 0
        edges = np.diff(np.concatenate(([0], m.view(np.uint8), [0])).astype(np.int8))
        out.append((np.flatnonzero(edges == 1), np.flatnonzero(edges == -1)))
    return out


def picture(img):
    h, w = img.shape
    p = Part(None, (w / 10.0, h / 10.0), (10.0, 10.0))
    p.image = img
    return p


def raster_rows(n):
    img = via_pillow(discs(n))
    part = picture(img)
    return interleaved([
        lambda: raster(part, mode="mask_scan"),
        lambda: numpy_runs(img),
        lambda: Ops.from_mask_scan(img, (10.0, 10.0), 0.0, 0.0, 0.1, step_power=0.1),
    ], REPEATS)


def raster_scaling(small, large):
    """The raster's times at both sizes, interleaved."""
    parts = [picture(discs(n)) for n in (small, large)]
    return interleaved([lambda p=p: raster(p, mode="mask_scan") for p in parts], REPEATS)


def vips_rows():
    n = 20000
    arr = discs(n)
    vimg = pyvips.Image.new_from_memory(arr.data, n, n, 1, "uchar")
    part = Part(None, (n / 10.0, n / 10.0), (10.0, 10.0))
    part.image_source = VipsChunkSource(vimg, in_memory_threshold_mb=0)
    rows = max(1, SLAB // n)

    def direct():
        for y in range(0, n, rows):
            vimg.crop(0, y, n, min(rows, n - y)).write_to_memory()

    def into_one_buffer():
        buf = np.empty(n * n, np.uint8)
        for y in range(0, n, rows):
            m = vimg.crop(0, y, n, min(rows, n - y)).write_to_memory()
            buf[y * n:y * n + len(m)] = np.frombuffer(m, np.uint8)

    def load():
        try:
            raster(part, mode="mask_scan", scan_mode="none")
        except ValueError:
            pass

    loading, reads, gathered, total = interleaved(
        [load, direct, into_one_buffer, lambda: raster(part, mode="mask_scan")], REPEATS)
    return loading, reads, gathered, total


def letters(count):
    side = math.ceil(math.sqrt(count))
    t = np.linspace(0, 2 * math.pi, 48, endpoint=False)
    outer = np.column_stack([2.0 * np.cos(t), 2.0 * np.sin(t)])
    inner = np.column_stack([1.0 * np.cos(-t), 1.0 * np.sin(-t)])
    polys, g = [], Geometry()
    for k in range(count):
        c = np.array([6.0 * (k % side), 6.0 * (k // side)])
        o, i = outer + c, inner + c
        polys.append(shapely.Polygon(o, [i]))
        g.extend(Geometry.from_points([tuple(p) for p in o], True))
        g.extend(Geometry.from_points([tuple(p) for p in i], True))
    return g, polys


def landed_contour(g):
    grown = g.copy().grow(0.1)
    out = Geometry()
    for piece in split(grown):
        out.extend(apply_overcut(piece, 1.0))
    return Ops.from_geometry(out)


def split(g):
    pieces, cur = [], None
    for cmd in g.to_dict()["commands"]:
        if cmd[0] == "M":
            cur = Geometry()
            pieces.append(cur)
            cur.move_to(cmd[1], cmd[2], cmd[3])
        else:
            cur.line_to(cmd[1], cmd[2], cmd[3])
    return pieces


def letter_part(count):
    g, polys = letters(count)
    return g, polys, Part(g, (6.0 * math.sqrt(count), 6.0 * math.sqrt(count)))


def contour_run(part):
    return contour(part, offset_mm=0.1, cut_side="outside", overcut=1.0)


def contour_scaling(small, large):
    """The contour's times at both sizes, interleaved."""
    parts = [letter_part(n)[2] for n in (small, large)]
    return interleaved([lambda p=p: contour_run(p) for p in parts], REPEATS)


def contour_rows(count):
    g, polys, part = letter_part(count)
    arr = shapely.from_wkb(shapely.to_wkb(polys))
    ours, peer = interleaved([
        lambda: contour_run(part),
        lambda: shapely.buffer(arr, 0.1, join_style="round"),
    ], REPEATS)
    (landed,) = interleaved([lambda: landed_contour(g)], REPEATS)
    return ours, peer, landed


def exponent(t1, t2, n1, n2):
    return math.log(t2 / t1) / math.log(n2 / n1)


def main():
    print("load average:", " ".join(f"{v:.2f}" for v in os.getloadavg()))
    ours, peer, landed = raster_rows(10000)
    row("raster mask_scan 10000^2 @10px/mm", ours, peer, "NumPy runs (Pillow image)", "<= 1/3")
    row("raster mask_scan 10000^2 vs landed", ours, landed, "Ops.from_mask_scan", "<= 1.15")
    small, large = raster_scaling(2500, 10000)
    print(f"raster scaling 2500^2 -> 10000^2: exponent {exponent(small, large, 2500 ** 2, 10000 ** 2):.3f}"
          " in pixels (goal: <= 1.05)")
    loading, reads, gathered, total = vips_rows()
    print(f"raster VipsChunkSource 20000^2: loading {loading * 1e3:.1f} ms of {total * 1e3:.1f} ms"
          f" (share {loading / total:.3f})")
    row("raster VipsChunkSource 20000^2 loading", loading, gathered, "crop().write_to_memory() into one buffer",
        "<= 1.1")
    row("raster VipsChunkSource 20000^2 loading", loading, reads, "bare crop().write_to_memory(), replies dropped")
    c_ours, c_peer, c_landed = contour_rows(10000)
    row("contour 10000 letters outside 0.1 overcut 1", c_ours, c_peer, "Shapely buffer round", "< 1")
    row("contour 10000 letters vs landed", c_ours, c_landed, "grow+overcut+from_geometry", "<= 1.3")
    c_small, c_large = contour_scaling(1000, 10000)
    print(f"contour scaling 1000 -> 10000 outlines: exponent {exponent(c_small, c_large, 1000, 10000):.3f}"
          " (goal: <= 1.1)")


if __name__ == "__main__":
    main()
