"""Dithering and binary preprocessing benchmarks.

1. apply_floyd_steinberg_dither, and apply_error_diffusion_dither with "stucki" and serpentine rows, on a
   20-megapixel gray image, against Pillow Image.convert("1").  Pillow diffuses in byte space and kelvane
   in linear light, so the bits differ and only the time compares.  Goals: Floyd–Steinberg faster than
   Pillow, and its peak memory (measured in a fresh process, above the loaded image) within 1.5× Pillow's.
2. get_component_areas on a 20-megapixel speckled mask, against OpenCV connectedComponentsWithStats
   (connectivity 8) and skimage.measure.label(connectivity=2) + np.bincount.  Goals: faster than
   scikit-image, within 2× of OpenCV.
3. Otsu binarisation (grayscale_to_binary) against skimage.filters.threshold_otsu + a NumPy comparison.
   Goal: faster.
4. edge_ramp of a 4000 × 4000 mask against scipy.ndimage.distance_transform_edt(sampling=(1/py, 1/px)) +
   the NumPy ramp clamp.  Goal: faster.
5. apply_halftone_dither of 20 megapixels (KELVANE_BENCH_FULL=1; the default run both sides on the first quarter
   of the rows) against a NumPy screen using np.searchsorted.  Goal: ≥ 3× faster.
6. apply_bayer_dither with the 8 × 8 matrix over 20 megapixels against the NumPy comparison with the
   matrix tiled to the image (the tiling done once, outside the timing).  Goal: ≤ 0.5.
"""
import os
import subprocess
import sys
import tempfile
import cv2
import numpy as np
from PIL import Image
from scipy import ndimage
from skimage import filters, measure

from harness import FULL, best, row
from kelvane.image.dither import (apply_bayer_dither, apply_error_diffusion_dither, apply_floyd_steinberg_dither,
                                  apply_halftone_dither)
from kelvane.image.preprocess import get_component_areas, grayscale_to_binary
from kelvane.image.ramp import edge_ramp

H, W = 4000, 5000  # 20 megapixels


def gray_image(rng):
    y, x = np.mgrid[0:H, 0:W]
    base = 127 + 100 * np.sin(x / 300.0) * np.cos(y / 200.0)
    return np.clip(base + rng.normal(0, 10, (H, W)), 0, 255).astype(np.uint8)


def spot_cdf():
    k = (np.arange(256) + 0.5) * 0.00390625
    c = np.cos(6.283185307179586 * k)
    return np.sort(((c[None, :] + c[:, None]) * 0.25 + 0.5).ravel())


def numpy_halftone(gray, cell, angle, px, py, cdf):
    th = np.deg2rad(angle)
    s, c = np.sin(th), np.cos(th)
    X = (np.arange(gray.shape[1]) + 0.5) / px
    Y = (np.arange(gray.shape[0])[:, None] + 0.5) / py
    u = X * (c / cell) + Y * (s / cell)
    v = Y * (c / cell) - X * (s / cell)
    spot = (np.cos(2 * np.pi * u) + np.cos(2 * np.pi * v)) * 0.25 + 0.5
    t = (np.searchsorted(cdf, spot, side="left") + 0.5) / cdf.size
    return (t > gray / 255.0).astype(np.uint8)


def bayer_matrix(n):
    m = np.zeros((1, 1))
    while m.shape[0] < n:
        m = np.block([[4 * m, 4 * m + 2], [4 * m + 3, 4 * m + 1]])
    return m


PEAK = """
import ctypes
import numpy as np
gray = np.load({path!r})
{setup}
def status(key):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(key))
ctypes.CDLL("libc.so.6").malloc_trim(0)  # freed memory would otherwise be reused unseen
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")  # resets the peak to the current resident size
before = status("VmRSS:")
result = {call}
print(status("VmHWM:") - before)
"""


def peak_mb(gray, setup, call):
    """Peak resident memory of `call`, its result included, above the loaded image and `setup`, in a fresh
    process (MB; Linux)."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "gray.npy")
        np.save(path, gray)
        code = PEAK.format(path=path, setup=setup, call=call)
        out = subprocess.run([sys.executable, "-c", code], check=True, capture_output=True, text=True)
    return int(out.stdout.split()[-1]) / 1024


def main():
    rng = np.random.default_rng(1)
    gray = gray_image(rng)
    pil = Image.fromarray(gray)
    pillow = best(lambda: pil.convert("1"))
    row("apply_floyd_steinberg_dither 20 MP (time only)", best(lambda: apply_floyd_steinberg_dither(gray, False)),
        pillow, "Pillow convert('1'), bytes", "< 1")
    ours_mb = peak_mb(gray, "from kelvane.image.dither import apply_floyd_steinberg_dither",
                      "apply_floyd_steinberg_dither(gray, False)")
    pil_mb = peak_mb(gray, "from PIL import Image\nim = Image.fromarray(gray)", "im.convert('1')")
    print(f"{'apply_floyd_steinberg_dither peak memory':<46} kelvane {ours_mb:10.1f} MB   "
          f"{'Pillow convert(1)':<26} {pil_mb:10.1f} MB   ratio {ours_mb / pil_mb:8.3g}   (goal: <= 1.5)")
    row("apply_error_diffusion_dither stucki serp 20 MP (time only)",
        best(lambda: apply_error_diffusion_dither(gray, "stucki", serpentine=True)), pillow, "Pillow convert('1'), bytes")

    mask = (rng.random((H, W)) < 0.3).astype(np.uint8)
    ours = best(lambda: get_component_areas(mask), 2)
    row("get_component_areas 20 MP speckled", ours,
        best(lambda: cv2.connectedComponentsWithStats(mask, connectivity=8), 2), "OpenCV", "< 2")
    row("get_component_areas 20 MP speckled", ours,
        best(lambda: np.bincount(measure.label(mask, connectivity=2).ravel())[1:], 2), "skimage label+bincount",
        "< 1")

    row("grayscale_to_binary Otsu 20 MP", best(lambda: grayscale_to_binary(gray)),
        best(lambda: (gray <= filters.threshold_otsu(gray)).astype(np.uint8)), "skimage threshold_otsu", "< 1")

    disk = np.zeros((4000, 4000), np.uint8)
    yy, xx = np.mgrid[0:4000, 0:4000]
    disk[(yy - 2000) ** 2 + (xx - 2000) ** 2 < 1800 ** 2] = 1
    disk[::97, :] = 0
    px, py, length = 10.0, 12.0, 2.0
    row("edge_ramp 4000 x 4000", best(lambda: edge_ramp(disk, length, (px, py)), 2),
        best(lambda: np.minimum(ndimage.distance_transform_edt(disk, sampling=(1 / py, 1 / px)) / length, 1.0)
             .astype(np.float32), 2),
        "scipy distance_transform_edt", "< 1")

    cdf = spot_cdf()
    # The NumPy screen takes about 9 s on 20 MP: the default run gives both sides the first quarter of the rows.
    screen = gray if FULL else gray[: H // 4]
    label = f"apply_halftone_dither {screen.size / 1e6:.0f} MP"
    row(label, best(lambda: apply_halftone_dither(screen, 0.8, 45.0, (10.0, 10.0)), 2),
        best(lambda: numpy_halftone(screen, 0.8, 45.0, 10.0, 10.0, cdf), 2), "NumPy searchsorted", "< 0.33")


    matrix = bayer_matrix(8)
    tiled = np.tile(matrix * (255.0 / 64), (H // 8 + 1, W // 8 + 1))[:H, :W].astype(np.float32)
    ours = best(lambda: apply_bayer_dither(gray, matrix.tolist(), False), 5)
    peer = best(lambda: (gray <= tiled).view(np.uint8), 5)
    assert np.array_equal(apply_bayer_dither(gray, matrix.tolist(), False), (gray <= tiled).view(np.uint8))
    row("apply_bayer_dither 8 x 8, 20 MP", ours, peer, "NumPy gray <= tiled matrix", "<= 0.5")


if __name__ == "__main__":
    main()
