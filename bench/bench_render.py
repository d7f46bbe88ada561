"""Preview raster benchmarks.

1. geometry_to_image of 100,000 stroke segments (1,000 random-walk polylines) plus a fill set of 10,000
   edges (100 closed wavy rings) at 300 dpi on an A4 page (2481 × 3508 pixels), against pycairo (the same
   paths, prebuilt, appended to a context on a white ARGB32 surface: an even-odd fill, then antialiased
   one-pixel strokes) and OpenCV (cv2.fillPoly, then cv2.polylines with cv2.LINE_AA, on a white uint8
   array, 4 bits of sub-pixel precision).  Goals: faster than pycairo, within 1.5× of OpenCV.
2. generate_brdf_lut() and generate_brdf_lut(64, 1024) against the same integral vectorised in NumPy.
   Goal: at least 10× faster.
3. Two threads each running generate_brdf_lut(64, 1024) against one thread running the same calls in
   turn.  Goal: at least 1.7× the throughput of one thread on 2 cores (the lock is released).
"""
import math
import threading
import time

import numpy as np

from harness import best, row
from kelvane.geo import Geometry
from kelvane.image.pbr import generate_brdf_lut
from kelvane.image.render import geometry_to_image

PAGE_MM, DPI = (210.0, 297.0), 300.0
S = DPI / 25.4


def stroke_polylines(rng):
    lines = []
    for _ in range(1000):
        start = rng.uniform((10, 10), (200, 287))
        steps = rng.normal(0, 1.5, (100, 2))
        pts = np.clip(start + np.cumsum(steps, axis=0), 0, (210, 297))
        lines.append(np.vstack([start, pts]))
    return lines


def fill_rings(rng):
    rings = []
    t = np.linspace(0, 2 * np.pi, 100, endpoint=False)
    for _ in range(100):
        c = rng.uniform((20, 20), (190, 277))
        r = rng.uniform(5, 25) * (1 + 0.2 * np.sin(7 * t + rng.uniform(0, 6)))
        rings.append(np.column_stack([c[0] + r * np.cos(t), c[1] + r * np.sin(t)]))
    return rings


def geometry(polylines, closed):
    g = Geometry()
    for pts in polylines:
        g.move_to(*pts[0])
        for x, y in pts[1:]:
            g.line_to(x, y)
        if closed:
            g.line_to(*pts[0])
    return g


def to_px(pts):
    return np.column_stack([pts[:, 0] * S, (PAGE_MM[1] - pts[:, 1]) * S])


def cairo_render(cairo, fill_path, stroke_path, w, h):
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, w, h)
    ctx = cairo.Context(surface)
    ctx.set_source_rgb(1, 1, 1)
    ctx.paint()
    ctx.set_fill_rule(cairo.FILL_RULE_EVEN_ODD)
    ctx.append_path(fill_path)
    ctx.set_source_rgb(208 / 255, 208 / 255, 208 / 255)
    ctx.fill()
    ctx.append_path(stroke_path)
    ctx.set_source_rgb(0, 0, 0)
    ctx.set_line_width(1.0)
    ctx.stroke()
    surface.flush()
    return np.ndarray((h, w, 4), np.uint8, surface.get_data())


def cairo_paths(cairo, strokes, fills):
    rec = cairo.Context(cairo.ImageSurface(cairo.FORMAT_ARGB32, 1, 1))
    for ring in fills:
        p = to_px(ring)
        rec.move_to(*p[0])
        for x, y in p[1:]:
            rec.line_to(x, y)
        rec.close_path()
    fill_path = rec.copy_path()
    rec.new_path()
    for line in strokes:
        p = to_px(line)
        rec.move_to(*p[0])
        for x, y in p[1:]:
            rec.line_to(x, y)
    return fill_path, rec.copy_path()


def opencv_render(cv2, fill_pts, stroke_pts, w, h):
    img = np.full((h, w, 4), 255, np.uint8)
    cv2.fillPoly(img, fill_pts, (208, 208, 208, 255), lineType=cv2.LINE_8, shift=4)
    cv2.polylines(img, stroke_pts, False, (0, 0, 0, 255), 1, cv2.LINE_AA, 4)
    return img


def bench_render():
    rng = np.random.default_rng(29)
    strokes, fills = stroke_polylines(rng), fill_rings(rng)
    assert sum(len(p) - 1 for p in strokes) == 100_000 and sum(len(r) for r in fills) == 10_000
    g_strokes, g_fills = geometry(strokes, False), geometry(fills, True)
    ours = best(lambda: geometry_to_image(g_strokes, g_fills, PAGE_MM, DPI), 5)
    h, w = geometry_to_image(g_strokes, g_fills, PAGE_MM, DPI).shape[:2]
    name = f"geometry_to_image 100k strokes + 10k edges {w}x{h}"
    try:
        import cairo
        fill_path, stroke_path = cairo_paths(cairo, strokes, fills)
        peer = best(lambda: cairo_render(cairo, fill_path, stroke_path, w, h), 5)
        row(name, ours, peer, "pycairo", "< 1")
    except ImportError:
        row(name + " (pycairo missing)", ours)
    try:
        import cv2
        fix = lambda p: np.round(to_px(p) * 16).astype(np.int32)
        fill_pts, stroke_pts = [fix(r) for r in fills], [fix(p) for p in strokes]
        peer = best(lambda: opencv_render(cv2, fill_pts, stroke_pts, w, h), 5)
        row(name, ours, peer, "OpenCV", "<= 1.5")
    except ImportError:
        row(name + " (OpenCV missing)", ours)


def radical_inverse(i):
    i = i.astype(np.uint64) & np.uint64(0xFFFFFFFF)
    out = np.zeros(i.shape, np.uint64)
    for b in range(32):
        out |= ((i >> np.uint64(b)) & np.uint64(1)) << np.uint64(31 - b)
    return out.astype(np.float64) * 2.0 ** -32


def numpy_brdf(size, sample_count):
    i = np.arange(sample_count)
    u1, u2 = i / sample_count, radical_inverse(i)
    r = ((np.arange(size) + 0.5) / size)[:, None, None]
    cv = ((np.arange(size) + 0.5) / size)[None, :, None]
    alpha2 = (r * r) ** 2
    k = (r + 1) ** 2 / 8
    vx = np.sqrt(np.maximum(1 - cv * cv, 0))
    cos_phi = np.cos(6.283185307179586 * u1)[None, None, :]
    cos2 = (1 - u2) / (1 + (alpha2 - 1) * u2)
    nh = np.sqrt(cos2)
    st = np.sqrt(np.maximum(1 - nh * nh, 0))
    vh = np.maximum(cos_phi * st * vx + cv * nh, 0)
    nl = 2 * vh * nh - cv
    g1 = lambda x: x / (x * (1 - k) + k)
    gvis = g1(nl) * g1(cv) * vh / np.maximum(nh * cv, 1e-7)
    fc = (1 - vh) ** 5
    take = (nl > 0) & (cos2 != 0)
    a = np.where(take, (1 - fc) * gvis, 0).sum(axis=2) / sample_count
    b = np.where(take, fc * gvis, 0).sum(axis=2) / sample_count
    return np.stack([a, b], axis=2).astype(np.float32)


def bench_brdf():
    for size, samples in ((32, 1024), (64, 1024)):
        assert np.allclose(generate_brdf_lut(size, samples), numpy_brdf(size, samples), atol=1e-6)
        ours = best(lambda: generate_brdf_lut(size, samples), 5)
        peer = best(lambda: numpy_brdf(size, samples), 3)
        row(f"generate_brdf_lut({size}, {samples})", ours, peer, "NumPy vectorised", "<= 0.1")


def bench_threads(calls=8):
    one = best(lambda: [generate_brdf_lut(64, 1024) for _ in range(2 * calls)], 3)

    def two():
        threads = [threading.Thread(target=lambda: [generate_brdf_lut(64, 1024) for _ in range(calls)])
                   for _ in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    both = best(two, 3)
    print(f"{'generate_brdf_lut(64, 1024), 2 threads':<46} one thread {one * 1e3:8.1f} ms   two threads "
          f"{both * 1e3:8.1f} ms   throughput x{one / both:.2f}   (goal: >= 1.7 on 2 cores)")


if __name__ == "__main__":
    bench_render()
    bench_brdf()
    bench_threads()
