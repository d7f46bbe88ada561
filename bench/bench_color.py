"""Colour conversion, levels and compositing benchmarks.

1. rgba_to_grayscale of a 4000 × 6000 flat ARGB32 buffer against the same linear-light formula in NumPy
   (lookups through np.take, float32 arithmetic; goal ≥ 5× faster) and OpenCV cvtColor(BGRA2GRAY): both on
   all their threads (goal: within 1×) and both on one CPU (goal: within 2×), in a child process bound to
   it.  What differs: OpenCV works in byte space and does less (no unpremultiplying or compositing over
   white, and no float32 alpha plane), so it reads 4 and writes 1 byte per pixel where the engine reads 4
   and writes 5 (a 24 MB and a 96 MB result).  What is alike: the same pixels, the sides called in turn
   over the same rounds (harness.interleaved: at most DEFAULT_ROUNDS, one when a round takes LONG_ROUND),
   after one untimed call of each side, so that neither side's minimum is a first call paying for fresh
   pages or one-time set-up (the engine's tables, OpenCV's thread pool).
   Beside it, on all threads, an OpenCV pipeline that returns the same two planes (gray bytes and float32
   alpha = a / 255) by the same linear-light work: cvtColor(mRGBA2RGBA) unpremultiplies, LUT to linear
   float32, transform for the luma, the alpha plane composites over white, and NumPy looks the luma up in
   the same 32769-entry encoding table (OpenCV's LUT takes bytes only).  What differs: OpenCV rounds the
   unpremultiplied byte where the engine truncates, and composites the luma rather than each channel
   (equal in exact arithmetic), so gray bytes differ by at most 1 (the row prints the largest difference
   and the share of pixels that differ; the alpha planes are equal); it runs as its users run it, its
   own threads where it has them and NumPy's one thread for the glue.
2. srgb_to_linear of 20 megapixels against NumPy table[arr] (goal ≥ 1×).
3. 50 scaled views composited into an 8000 × 8000 target against Pillow (resize NEAREST + alpha_composite)
   and OpenCV (resize INTER_NEAREST + a NumPy premultiplied blend); goal: faster than both.
4. compute_auto_levels + normalize_grayscale of 20 megapixels against Pillow ImageOps.autocontrast(cutoff=1);
   goal: faster.
"""
import math
import os

import numpy as np

import kelvane.image.composite as composite
import kelvane.image.convert as convert
import kelvane.image.grayscale as grayscale
import kelvane.image.srgb as srgb
import harness
from harness import best, row

try:
    import cv2
except ImportError:  # peers install with scripts/setup.sh --bench
    cv2 = None
try:
    from PIL import Image, ImageOps
except ImportError:
    Image = None

RNG = np.random.default_rng(0)
S2L = srgb.srgb_to_linear(np.arange(256, dtype=np.uint8))
L2S = srgb.linear_to_srgb(np.arange(32769, dtype=np.float32) / np.float32(32768))


def premultiplied(h, w):
    px = RNG.integers(0, 256, (h, w, 4), dtype=np.uint8)
    px[..., 3] = RNG.choice(np.array([0, 255, 255, 255, 128, 200], np.uint8), (h, w))
    px[..., :3] = np.minimum(px[..., :3], px[..., 3:])
    return px


def numpy_grayscale(px):
    a = px[..., 3].astype(np.float32) / np.float32(255)
    d = np.maximum(a, np.float32(1e-6))
    lin = []
    for k in (2, 1, 0):
        u = np.clip(px[..., k] / d, 0, 255).astype(np.uint8)
        lin.append(np.float32(1) - (np.float32(1) - np.take(S2L, u)) * a)
    luma = (np.float32(0.2989) * lin[0] + np.float32(0.587) * lin[1]) + np.float32(0.114) * lin[2]
    index = np.floor(np.clip(luma, 0, 1) * np.float32(32768) + np.float32(0.5)).astype(np.int32)
    return np.take(L2S, index), a


def interleaved_results(fns, repeat=5):
    """Best wall time of each function over harness.interleaved's rounds (called in turn), after one
    untimed call of each in the same order, and each function's last result."""
    for fn in fns:
        fn()
    return harness.interleaved_results(fns, repeat)


def interleaved(fns, repeat=5):
    """Best wall time of each function, as interleaved_results."""
    return interleaved_results(fns, repeat)[0]


# The OpenCV pipeline's luma weights in B, G, R, A order, their sum (the luma of white) and the linear
# table as float32 for cv2.LUT.
CV_LUMA = np.array([[0.114, 0.587, 0.2989, 0.0]], np.float32)
CV_WHITE = float(np.float32(0.2989) + np.float32(0.587) + np.float32(0.114))
S2L_F32 = S2L.astype(np.float32)


def opencv_grayscale(px):
    """Gray bytes and float32 alpha of premultiplied BGRA pixels in linear light, as an OpenCV user writes
    it: unpremultiply, linearise, luma, composite the luma over white, encode through L2S."""
    linear = cv2.LUT(cv2.cvtColor(px, cv2.COLOR_mRGBA2RGBA), S2L_F32)
    luma = cv2.transform(linear, CV_LUMA)
    alpha = cv2.extractChannel(px, 3).astype(np.float32) / np.float32(255)
    # Over white: sum of w * (1 - (1 - l) * a) = W - (W - luma) * a.
    over = cv2.subtract(CV_WHITE, cv2.multiply(cv2.subtract(CV_WHITE, luma), alpha))
    return np.take(L2S, cv2.multiply(over, 32768.0, dtype=cv2.CV_16U)), alpha


GRAY_W, GRAY_H = 4000, 6000


def bench_grayscale():
    w, h = GRAY_W, GRAY_H
    px = premultiplied(h, w)
    flat = px.ravel()
    name = f"rgba_to_grayscale {w}x{h}"
    ours, numpy_time = interleaved([lambda: convert.rgba_to_grayscale(flat, w, h, w), lambda: numpy_grayscale(px)])
    row(name, ours, numpy_time, "NumPy linear-light LUTs", "ratio <= 0.2")
    if cv2 is not None:
        # Both on all their threads, call for call; then both on one CPU (kelvane's pool follows the
        # affinity mask), in a child process bound to it, on the same pixels.
        threads = cv2.getNumThreads()
        ours, cv = interleaved([lambda: convert.rgba_to_grayscale(flat, w, h, w),
                                lambda: cv2.cvtColor(px, cv2.COLOR_BGRA2GRAY)], 9)
        row(name + f", {threads} threads", ours, cv, "OpenCV cvtColor BGRA2GRAY", "ratio <= 1")
        (ours, cv), ((gray, alpha), (cv_gray, cv_alpha)) = interleaved_results(
            [lambda: convert.rgba_to_grayscale(flat, w, h, w), lambda: opencv_grayscale(px)], 9)
        row(name + f", {threads} threads", ours, cv, "OpenCV linear-light pipeline", "ratio <= 1")
        diff = cv2.absdiff(gray, cv_gray)
        print(f"  (OpenCV pipeline: gray differs by at most {int(diff.max())} on "
              f"{np.count_nonzero(diff) / diff.size:.1%} of pixels; alpha planes "
              f"{'equal' if np.array_equal(alpha, cv_alpha) else 'differ'})")
        ours, cv = one_cpu_grayscale(w, h)
        row(name + ", 1 thread", ours, cv, "OpenCV cvtColor, 1 thread", "ratio <= 2")
    print(f"  (load average {os.getloadavg()[0]:.1f})")


ONE_CPU = """
import cv2, kelvane.image.convert as convert
from bench_color import interleaved, premultiplied
cv2.setNumThreads(1)
px = premultiplied({h}, {w})
flat = px.ravel()
print(*interleaved([lambda: convert.rgba_to_grayscale(flat, {w}, {h}, {w}),
                    lambda: cv2.cvtColor(px, cv2.COLOR_BGRA2GRAY)], 9))
"""


def one_cpu_grayscale(w, h):
    """rgba_to_grayscale's and OpenCV's best times, call for call in a child process bound to one CPU."""
    import subprocess
    import sys
    here = os.path.dirname(os.path.abspath(__file__))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([here, os.environ.get("PYTHONPATH", "")]))
    cpu = min(os.sched_getaffinity(0))
    out = subprocess.run(["taskset", "-c", str(cpu), sys.executable, "-c", ONE_CPU.format(w=w, h=h)], env=env,
                         check=True, capture_output=True, text=True)
    ours, cv = (float(v) for v in out.stdout.split()[-2:])
    return ours, cv


def bench_srgb_to_linear():
    img = RNG.integers(0, 256, (5000, 4000), dtype=np.uint8)
    ours = best(lambda: srgb.srgb_to_linear(img))
    row("srgb_to_linear 20 MP", ours, best(lambda: S2L[img]), "NumPy table[arr]", "ratio <= 1")


def views_for(size, count=50):
    views = []
    for _ in range(count):
        h, w = (int(v) for v in RNG.integers(200, 600, 2))
        scale = float(RNG.uniform(1.5, 4.0))
        x = float(RNG.uniform(-200, size - 200))
        y = float(RNG.uniform(-200, size - 200))
        views.append((premultiplied(h, w), x, y, scale, scale))
    return views


def pillow_composite(target_image, views):
    for src, x, y, sx, sy in views:
        h, w = src.shape[:2]
        im = Image.fromarray(src, "RGBA").resize((math.ceil(w * sx), math.ceil(h * sy)), Image.NEAREST)
        # alpha_composite takes no negative destination: crop the part above or left of the target.
        ix, iy = math.floor(x), math.floor(y)
        crop = (max(0, -ix), max(0, -iy), im.width, im.height)
        if crop[0] >= crop[2] or crop[1] >= crop[3]:
            continue
        target_image.alpha_composite(im, dest=(max(ix, 0), max(iy, 0)), source=crop)


def opencv_composite(target, views):
    H, W = target.shape[:2]
    for src, x, y, sx, sy in views:
        h, w = src.shape[:2]
        big = cv2.resize(src, (math.ceil(w * sx), math.ceil(h * sy)), interpolation=cv2.INTER_NEAREST)
        ix, iy = math.floor(x), math.floor(y)
        x0, y0 = max(ix, 0), max(iy, 0)
        x1, y1 = min(ix + big.shape[1], W), min(iy + big.shape[0], H)
        if x0 >= x1 or y0 >= y1:
            continue
        s = big[y0 - iy:y1 - iy, x0 - ix:x1 - ix].astype(np.uint16)
        t = target[y0:y1, x0:x1]
        keep = 255 - s[..., 3:]
        t[:] = np.minimum((t * keep + 127) // 255 + s, 255)


def bench_composite():
    size = 8000
    views = views_for(size)
    target = np.zeros((size, size, 4), np.uint8)
    ours = best(lambda: composite.composite_views_into(target, views))
    name = f"composite 50 views into {size}x{size}"
    if Image is not None:
        image = Image.new("RGBA", (size, size))
        row(name, ours, best(lambda: pillow_composite(image, views)), "Pillow resize+alpha_composite",
            "ratio < 1")
        del image
    if cv2 is not None:
        peer = np.zeros((size, size, 4), np.uint8)
        row(name, ours, best(lambda: opencv_composite(peer, views)), "OpenCV resize + NumPy blend", "ratio < 1")


def bench_levels():
    img = np.clip(RNG.normal(128, 30, (5000, 4000)), 0, 255).astype(np.uint8)

    def ours():
        black, white = grayscale.compute_auto_levels(img, 1.0)
        return grayscale.normalize_grayscale(img, black, white)
    t = best(ours)
    if Image is not None:
        im = Image.fromarray(img, "L")
        row("auto levels + normalize 20 MP", t, best(lambda: ImageOps.autocontrast(im, cutoff=1)),
            "Pillow autocontrast(cutoff=1)", "ratio < 1")
    else:
        row("auto levels + normalize 20 MP", t)


if __name__ == "__main__":
    bench_grayscale()
    bench_srgb_to_linear()
    bench_composite()
    bench_levels()
