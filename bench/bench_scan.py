"""Raster scan benchmarks.

1. The native scan pass (generate_scan_lines, then compute_power_values for every line) over a 6000 × 6000
   gray + alpha image at 20 px/mm and a 0.05 mm interval, at 0°, 30° and 45°, timed by the C++ driver
   kelvane_bench_scan (built here), against a NumPy-vectorised pass (parametric pixel coordinates clipped
   to the image, np.rint, fancy indexing, the same power formula) and skimage.draw.line per line with the
   same NumPy formula.  Goal: at least 3× faster than NumPy.
2. resample_rows of a 4000 × 4000 uint8 image at 2,000 fractional rows against img[y0]*(1-f) + img[y1]*f.
3. find_segments of a 10,000,000-element array against np.flatnonzero(np.diff(...)).
"""
import os
import subprocess
import tempfile

import numpy as np

import kelvane
import kelvane.image.scan as scan
from harness import best, row

SIZE, DENSITY, INTERVAL, ANGLES = 6000, 20.0, 0.05, (0.0, 30.0, 45.0)


def native_pass(gray, alpha):
    build = os.path.dirname(kelvane.__file__)
    subprocess.check_call(["cmake", "--build", build, "--target", "kelvane_bench_scan"], stdout=subprocess.DEVNULL)
    with tempfile.TemporaryDirectory() as tmp:
        paths = [os.path.join(tmp, "gray.raw"), os.path.join(tmp, "alpha.raw")]
        for path, plane in zip(paths, (gray, alpha)):
            plane.tofile(path)
        out = subprocess.check_output([os.path.join(build, "kelvane_bench_scan"), *paths, str(SIZE), str(SIZE),
                                       str(DENSITY), str(INTERVAL), *map(str, ANGLES)], stderr=subprocess.DEVNULL)
    rows = {}
    for line in out.decode().splitlines():
        angle, lines, samples, seconds = line.split()
        rows[float(angle)] = (int(lines), int(samples), float(seconds))
    return rows


def clipped(x0, y0, x1, y1, w, h):
    """The part of a segment (pixel units) whose rounded points fall inside the image (Liang-Barsky)."""
    t0, t1 = 0.0, 1.0
    dx, dy = x1 - x0, y1 - y0
    for p, q in ((-dx, x0 + 0.5), (dx, w - 0.5 - x0), (-dy, y0 + 0.5), (dy, h - 0.5 - y0)):
        if p == 0:
            if q < 0:
                return None
        else:
            r = q / p
            if p < 0:
                t0 = max(t0, r)
            else:
                t1 = min(t1, r)
    if t0 > t1:
        return None
    return x0 + t0 * dx, y0 + t0 * dy, x0 + t1 * dx, y0 + t1 * dy


def power_of(gray, alpha, ys, xs):
    g = gray[ys, xs]
    v = np.clip(np.rint(((1.0 - g / 255.0) * (1.0 - 0.0) + 0.0) * 1.0 * 255.0), 0, 255).astype(np.uint8)
    v[alpha[ys, xs] == 0] = 0
    return v


def segments(angle):
    lines = scan.generate_scan_lines((0, SIZE - 1, 0, SIZE - 1), (SIZE, SIZE), (DENSITY, DENSITY), INTERVAL, angle)
    out = []
    for line in lines:
        (sx, sy), (ex, ey) = line.start_mm, line.end_mm
        c = clipped(sx * DENSITY, sy * DENSITY, ex * DENSITY, ey * DENSITY, SIZE, SIZE)
        if c:
            out.append(c)
    return out


def numpy_pass(gray, alpha, segs):
    total = 0
    for x0, y0, x1, y1 in segs:
        n = int(max(abs(round(x1) - round(x0)), abs(round(y1) - round(y0)))) + 1
        t = np.linspace(0.0, 1.0, n)
        xs = np.clip(np.rint(x0 + t * (x1 - x0)).astype(np.intp), 0, SIZE - 1)
        ys = np.clip(np.rint(y0 + t * (y1 - y0)).astype(np.intp), 0, SIZE - 1)
        total += power_of(gray, alpha, ys, xs).size
    return total


def skimage_pass(gray, alpha, segs):
    from skimage.draw import line
    total = 0
    for x0, y0, x1, y1 in segs:
        rr, cc = line(int(round(y0)), int(round(x0)), int(round(y1)), int(round(x1)))
        keep = (rr >= 0) & (rr < SIZE) & (cc >= 0) & (cc < SIZE)
        total += power_of(gray, alpha, rr[keep], cc[keep]).size
    return total


def main():
    rng = np.random.default_rng(1)
    gray = rng.integers(0, 256, (SIZE, SIZE), dtype=np.uint8)
    alpha = np.where(rng.random((SIZE, SIZE)) < 0.1, 0, 255).astype(np.uint8)
    native = native_pass(gray, alpha)
    try:
        import skimage.draw  # noqa: F401
        have_skimage = True
    except ImportError:
        have_skimage = False
    for angle in ANGLES:
        lines, samples, ours = native[angle]
        segs = segments(angle)
        t_np = best(lambda: numpy_pass(gray, alpha, segs), 1)
        row(f"scan pass {angle:g} deg ({lines} lines, {samples / 1e6:.1f} M px)", ours, t_np, "NumPy vectorised",
            goal="ratio <= 0.33")
        if have_skimage:
            t_sk = best(lambda: skimage_pass(gray, alpha, segs), 1)
            row(f"scan pass {angle:g} deg", ours, t_sk, "skimage.draw.line + NumPy")
    del gray, alpha

    image = rng.integers(0, 256, (4000, 4000), dtype=np.uint8)
    ys = np.sort(rng.uniform(0, 3999, 2000))

    def numpy_rows():
        y0 = np.floor(ys).astype(np.intp)
        y1 = np.ceil(ys).astype(np.intp)
        f = (ys - y0)[:, None]
        return image[y0] * (1 - f) + image[y1] * f

    ours_rows = scan.resample_rows(image, ys)
    assert np.allclose(ours_rows, numpy_rows())
    row("resample_rows 4000x4000 at 2000 rows", best(lambda: scan.resample_rows(image, ys)), best(numpy_rows),
        "NumPy img[y0]*(1-f)+img[y1]*f", goal="ratio < 1")
    del image, ours_rows

    lengths = rng.integers(1, 100, 400_000)
    values = np.repeat(np.arange(lengths.size) % 2 * rng.integers(1, 256, lengths.size), lengths)[:10_000_000]
    values = values.astype(np.uint8)

    def numpy_segments():
        edges = np.flatnonzero(np.diff(np.concatenate(([0], values != 0, [0])).astype(np.int8)))
        return edges.reshape(-1, 2)

    assert scan.find_segments(values) == [tuple(p) for p in numpy_segments().tolist()]
    row(f"find_segments 10M ({len(numpy_segments())} runs)", best(lambda: scan.find_segments(values)),
        best(numpy_segments), "np.flatnonzero(np.diff(...))", goal="ratio < 1")


if __name__ == "__main__":
    main()
