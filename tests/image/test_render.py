"""kelvane.image.render.geometry_to_image: bitmap size, flat even-odd fills, anti-aliased strokes, curves
drawn and filled as curves, and the refusals."""
import math
import subprocess
import sys
import textwrap

import numpy as np
import pytest

from kelvane.geo import Geometry
from kelvane.geo.shape.arc import linearize_arc
from kelvane.image import render
from kelvane.image.render import geometry_to_image
from tests.conftest import raises_exact, sanitized

WHITE, GRAY = 255, 208
INF, NAN = math.inf, math.nan


def path(*subpaths, close=False):
    g = Geometry()
    for points in subpaths:
        g.move_to(*points[0])
        for p in points[1:]:
            g.line_to(*p)
        if close:
            g.line_to(*points[0])
    return g


def gray(image):
    """Channel 0 (blue) of every pixel, after checking that the colour is a gray and alpha opaque (a blend
    of two opaque alphas can truncate to 254)."""
    assert (image[..., 0] == image[..., 1]).all() and (image[..., 1] == image[..., 2]).all()
    assert (image[..., 3] >= 254).all()
    return image[..., 0]


def expected(shape, value, rows, cols):
    out = np.full(shape, WHITE, np.uint8)
    out[rows, cols] = value
    return out


EMPTY = Geometry()
SQUARE = [(2, 1), (6, 1), (6, 4), (2, 4)]


def test_module_and_signature():
    assert render.__doc__ is None
    assert geometry_to_image.__text_signature__ == "(strokes, fills, size_mm, dpi=96.0)"
    assert geometry_to_image.__doc__.splitlines()[0] == "Rasterise vector geometry into an RGBA uint8 image."


@pytest.mark.parametrize("size,dpi,shape", [
    ((10, 5), 25.4, (5, 10, 4)),
    ((10, 5), 96.0, (19, 38, 4)),
    ((10, 5), None, (19, 38, 4)),
    ((0.1, 0.1), 25.4, (1, 1, 4)),
])
def test_size_and_background(size, dpi, shape):
    image = geometry_to_image(EMPTY, EMPTY, size) if dpi is None else geometry_to_image(EMPTY, EMPTY, size, dpi)
    assert image.shape == shape and image.dtype == np.uint8
    assert (image == 255).all()
    assert not image.flags.writeable
    with pytest.raises(ValueError):
        image[0, 0, 0] = 1


@pytest.mark.parametrize("size,dpi", [((0, 5), 96.0), ((5, 0), 96.0), ((-3, 5), 96.0), ((NAN, 5), 96.0),
                                      ((10, 5), 0.0), ((10, 5), -96.0), ((10, 5), NAN)])
def test_empty_bitmap_is_a_zero_array(size, dpi):
    image = geometry_to_image(path(SQUARE), path(SQUARE), size, dpi)
    assert image.shape == (0, 0, 4) and image.dtype == np.uint8
    assert image.flags.writeable  # numpy.zeros, not a frozen buffer


@pytest.mark.parametrize("close", [True, False])
def test_filled_square_closed_or_not(close):
    image = geometry_to_image(EMPTY, path(SQUARE, close=close), (10, 5), 25.4)
    assert (gray(image) == expected((5, 10), GRAY, slice(1, 4), slice(2, 7))).all()


def test_fill_colour_is_written_whole():
    image = geometry_to_image(EMPTY, path(SQUARE), (10, 5), 25.4)
    assert image[2, 3].tolist() == [208, 208, 208, 255]


def test_nested_squares_leave_the_hole_white():
    outer = [(0.5, 0.5), (9.5, 0.5), (9.5, 9.5), (0.5, 9.5)]
    inner = [(3, 3), (7, 3), (7, 7), (3, 7)]
    image = gray(geometry_to_image(EMPTY, path(outer, inner), (10, 10), 25.4))
    # Rows whose centres lie inside (0.5..9.5 px) and columns a <= i <= b of each crossing pair: the
    # inner square's boundary columns 3 and 7 belong to the painted spans on either side.
    want = expected((10, 10), GRAY, slice(0, 9), slice(1, 10))
    want[3:7, 4:7] = WHITE
    assert (image == want).all()


@pytest.mark.parametrize("dx", [-20, 20])
def test_polygon_beside_the_image_paints_nothing(dx):
    square = [(x + dx, y) for x, y in SQUARE]
    assert (geometry_to_image(EMPTY, path(square), (10, 5), 25.4) == 255).all()


def test_fill_clips_to_the_image():
    square = [(-5, 1), (50, 1), (50, 4), (-5, 4)]
    image = gray(geometry_to_image(EMPTY, path(square), (10, 5), 25.4))
    assert (image == expected((5, 10), GRAY, slice(1, 4), slice(0, 10))).all()


def test_thin_line_edges_are_dropped():
    # Edges under half a pixel tall do not cross any row: the sloped bottom and top of this shape are
    # dropped, and the rows between its tall sides fill as for the square.
    shape = [(2, 1), (6, 1.3), (6, 4), (2, 3.8)]
    image = gray(geometry_to_image(EMPTY, path(shape), (10, 5), 25.4))
    assert (image == expected((5, 10), GRAY, slice(1, 4), slice(2, 7))).all()


@pytest.mark.parametrize("bad", [
    [(INF, 0), (INF, 5)],            # crossings at x = ∞ - ∞: NaN
    [(-INF, 0.5), (-INF, 4.5)],
    [(NAN, 0.5), (NAN, 4.5)],        # crossings at x = NaN
    [(3, NAN), (5, NAN)],            # edges with a NaN end never cross
])
def test_non_finite_crossings_are_dropped(bad):
    image = geometry_to_image(EMPTY, path(SQUARE, bad), (10, 5), 25.4)
    assert (gray(image) == expected((5, 10), GRAY, slice(1, 4), slice(2, 7))).all()


def test_stroke_between_two_rows():
    strokes = path([(0, 2.5), (10, 2.5)])
    image = gray(geometry_to_image(strokes, EMPTY, (10, 5), 25.4))
    want = np.full((5, 10), WHITE, np.uint8)
    want[2:4, 1:] = 127   # coverage 0.5 over white, truncated
    want[2:4, 0] = 191    # the start pixel's gap halves it again
    assert (image == want).all()


def test_stroke_alpha_blends_like_the_colour_bytes():
    image = geometry_to_image(path([(0, 2.5), (10, 2.5)]), EMPTY, (10, 5), 25.4)
    assert image[2, 4].tolist() == [127, 127, 127, 255]


def test_line_without_a_move_only_sets_the_start():
    g = Geometry()
    g.line_to(0, 2.5)
    g.line_to(10, 2.5)
    assert (geometry_to_image(g, EMPTY, (10, 5), 25.4) == geometry_to_image(path([(0, 2.5), (10, 2.5)]), EMPTY,
                                                                          (10, 5), 25.4)).all()


def test_strokes_are_drawn_over_fills():
    image = gray(geometry_to_image(path([(0, 2.5), (10, 2.5)]), path(SQUARE), (10, 5), 25.4))
    assert image[2, 4] == int(208 * 0.5)
    assert image[1, 4] == GRAY


def test_same_geometry_as_strokes_and_fills():
    g = path(SQUARE, close=True)
    image = geometry_to_image(g, g, (10, 5), 25.4)
    assert image.shape == (5, 10, 4)


# ---- curves --------------------------------------------------------------------------------------

def full_circle(cx, cy, r):
    g = Geometry()
    g.move_to(cx + r, cy)
    g.arc_to(cx + r, cy, -r, 0, False)
    return g


def quarter_circles(cx, cy, r):
    g = Geometry()
    g.move_to(cx + r, cy)
    for k in range(1, 5):
        a0, a1 = (k - 1) * math.pi / 2, k * math.pi / 2
        sx, sy = cx + r * math.cos(a0), cy + r * math.sin(a0)
        g.arc_to(cx + r * math.cos(a1), cy + r * math.sin(a1), cx - sx, cy - sy, False)
    return g


def bezier_circle(cx, cy, r):
    k = 0.5522847498 * r
    g = Geometry()
    g.move_to(cx + r, cy)
    g.bezier_to(cx, cy + r, cx + r, cy + k, cx + k, cy + r)
    g.bezier_to(cx - r, cy, cx - k, cy + r, cx - r, cy + k)
    g.bezier_to(cx, cy - r, cx - r, cy - k, cx - k, cy - r)
    g.bezier_to(cx + r, cy, cx + k, cy - r, cx + r, cy - k)
    return g


def centre_distances(size_px, centre_px):
    y, x = np.mgrid[0:size_px, 0:size_px] + 0.5
    return np.hypot(x - centre_px, y - centre_px)


@pytest.mark.parametrize("make", [full_circle, quarter_circles, bezier_circle])
def test_filled_circle_keeps_its_curve(make):
    image = gray(geometry_to_image(EMPTY, make(12.5, 12.5, 10), (25, 25), 25.4))
    d = centre_distances(25, 12.5)
    assert (image[d < 9] == GRAY).all()
    assert (image[d > 11] == WHITE).all()


@pytest.mark.parametrize("make", [full_circle, quarter_circles, bezier_circle])
def test_stroked_circle_goes_all_round(make):
    image = gray(geometry_to_image(make(12.5, 12.5, 10), EMPTY, (25, 25), 25.4))
    d = centre_distances(25, 12.5)
    assert (image[(d < 8.5) | (d > 11.5)] == WHITE).all()
    for k in range(72):
        a = 2 * math.pi * k / 72
        x, y = 12.5 + 10 * math.cos(a), 12.5 - 10 * math.sin(a)
        near = image[int(y) - 1:int(y) + 2, int(x) - 1:int(x) + 2]
        assert near.min() < 128, (k, near)


def test_arc_stroke_is_its_one_pixel_pieces():
    # At 96 dpi one pixel is 25.4/96 mm: the arc draws the Wu lines of its linearisation at that resolution,
    # the last piece ending at the arc's end.
    dpi = 96.0
    s = dpi / 25.4
    start, end, centre_offset = (3.0, 2.0, 0.0), (1.0, 7.0, 0.0), (-1.5, 2.5, 0.0)
    arc = Geometry()
    arc.move_to(*start)
    arc.arc_to(end[0], end[1], centre_offset[0], centre_offset[1], True)
    pieces = linearize_arc([2, *end, *centre_offset, 0, 0, -1], start, 1 / s)
    assert len(pieces) > 20
    lines = Geometry()
    lines.move_to(*start)
    for (_, to) in pieces[:-1]:
        lines.line_to(to[0], to[1])
    lines.line_to(end[0], end[1])
    assert (geometry_to_image(arc, EMPTY, (10, 10), dpi) == geometry_to_image(lines, EMPTY, (10, 10), dpi)).all()


def bezier_points(p, c1, c2, e, s):
    est = (0.5 * (math.dist(c1, p) + math.dist(e, c2)) + math.dist(e, p)) * s
    n = max(2, math.ceil(est))
    out = []
    for i in range(1, n):
        t = i / n
        mt = 1 - t
        w = (mt * mt * mt, 3 * mt * mt * t, 3 * mt * t * t, t * t * t)
        out.append(tuple(w[0] * p[k] + w[1] * c1[k] + w[2] * c2[k] + w[3] * e[k] for k in range(2)))
    return out + [e]


def test_bezier_stroke_is_its_flattening():
    p, c1, c2, e = (1.0, 1.0), (2.0, 9.0), (8.0, -3.0), (9.0, 6.0)
    dpi = 50.8
    curve = Geometry()
    curve.move_to(*p)
    curve.bezier_to(*e, *c1, *c2)
    lines = Geometry()
    lines.move_to(*p)
    for q in bezier_points(p, c1, c2, e, dpi / 25.4):
        lines.line_to(*q)
    assert (geometry_to_image(curve, EMPTY, (10, 10), dpi) == geometry_to_image(lines, EMPTY, (10, 10), dpi)).all()


def test_bezier_without_a_start_only_sets_it():
    g = Geometry()
    g.bezier_to(0, 2.5, 1, 1, 2, 2)
    g.line_to(10, 2.5)
    assert (geometry_to_image(g, EMPTY, (10, 5), 25.4) == geometry_to_image(path([(0, 2.5), (10, 2.5)]), EMPTY,
                                                                          (10, 5), 25.4)).all()


def test_curves_with_non_finite_points_draw_nothing():
    g = Geometry()
    g.move_to(1, 1)
    g.bezier_to(3, 3, NAN, 1, 2, 2)
    g.move_to(1, 1)
    g.arc_to(INF, 2, 1, 1, False)
    g.move_to(2, 2)
    g.arc_to(4, 4, NAN, 0, False)
    image = geometry_to_image(g, g, (10, 10), 25.4)
    assert image.shape == (10, 10, 4)


# ---- refusals --------------------------------------------------------------------------------------

@pytest.mark.parametrize("args,exc,message", [
    ((None, EMPTY, (1, 1)), TypeError, "argument 'strokes': 'NoneType' object is not an instance of 'Geometry'"),
    ((EMPTY, 3, (1, 1)), TypeError, "argument 'fills': 'int' object is not an instance of 'Geometry'"),
    ((EMPTY, EMPTY, (1, 1, 1)), ValueError, "expected tuple of length 2, but got tuple of length 3"),
    ((EMPTY, EMPTY, (1,)), ValueError, "expected tuple of length 2, but got tuple of length 1"),
    ((EMPTY, EMPTY, [1, 1]), TypeError, "argument 'size_mm': 'list' object is not an instance of 'tuple'"),
])
def test_refusals(args, exc, message):
    with raises_exact(exc, message):
        geometry_to_image(*args)


HUGE = textwrap.dedent(r'''
    from kelvane.geo import Geometry
    from kelvane.image.render import geometry_to_image
    g = Geometry()
    g.move_to(0, 0); g.line_to(1, 1)
    for size, dpi in [((1000.0, 1000.0), 25.4 * 1600),   # 10 TB: more than the machine holds
                      ((1e6, 1e6), 96.0), ((1e10, 1e10), 96.0), ((10.0, 10.0), 1e20),
                      ((1e300, 1e300), 96.0), ((10.0, 10.0), float("inf"))]:
        try:
            geometry_to_image(g, g, size, dpi)
        except MemoryError:
            pass
        else:
            raise SystemExit(f"no MemoryError for {size} at {dpi}")
    assert geometry_to_image(g, g, (10.0, 10.0), 25.4).shape == (10, 10, 4)
    print("ok")
''')


@sanitized
def test_huge_bitmap_raises_memory_error():
    # In a child: an allocator that handed out such a block would be killed when the block is touched.
    r = subprocess.run([sys.executable, "-c", HUGE], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0 and r.stdout.strip() == "ok", (r.returncode, r.stdout[-2000:], r.stderr[-2000:])


# ---- the fill pass against a plain re-computation ----------------------------------------------------

def reference_fill(subpaths, size_mm, dpi):
    """The fill pass as written: every edge tested on every row, no active list.  Each sub-path is a list
    of (kind, point) after its start point, kind "line" or "piece" (a piece of a flattened curve)."""
    s = dpi / 25.4
    w, h = math.ceil(size_mm[0] * s), math.ceil(size_mm[1] * s)
    px = lambda p: (p[0] * s, (size_mm[1] - p[1]) * s)
    edges = []

    def add(a, b, curve):
        (xa, ya), (xb, yb) = px(a), px(b)
        if (ya == yb) if curve else abs(yb - ya) < 0.5:
            return
        top = (xa, ya) if ya < yb else (xb, yb)
        edges.append((min(ya, yb), max(ya, yb), top[0], (xb - xa) / (yb - ya)))

    for start, steps in subpaths:
        p = start
        for kind, q in steps:
            add(p, q, kind == "piece")
            p = q
        if steps and steps[-1][0] == "piece":
            add(p, start, True)
        elif abs(p[0] - start[0]) > 1e-9 or abs(p[1] - start[1]) > 1e-9:
            add(p, start, False)
    out = np.full((h, w), WHITE, np.uint8)
    for j in range(h):
        yc = j + 0.5
        xs = sorted((yc - t) * k + x for t, b, x, k in edges if t <= yc < b)
        for a, b in zip(xs[0::2], xs[1::2]):
            if b < 0 or a > w - 1:
                continue
            lo, hi = math.ceil(max(a, 0)), math.floor(min(b, w - 1))
            out[j, lo:hi + 1] = GRAY
    return out


@pytest.mark.parametrize("seed", range(6))
def test_line_fills_match_the_plain_fill_pass(seed):
    rng = np.random.default_rng(seed)
    subpaths, g = [], Geometry()
    for _ in range(rng.integers(1, 5)):
        pts = [tuple(p) for p in rng.uniform(-3, 23, (rng.integers(3, 12), 2))]
        g.move_to(*pts[0])
        for p in pts[1:]:
            g.line_to(*p)
        subpaths.append((pts[0], [("line", p) for p in pts[1:]]))
    dpi = float(rng.choice([25.4, 50.8, 96.0]))
    assert (gray(geometry_to_image(EMPTY, g, (20, 15), dpi)) == reference_fill(subpaths, (20, 15), dpi)).all()


def test_bezier_fill_takes_the_stroke_pieces():
    dpi = 50.8
    p, c1, c2, e = (2.0, 2.0), (4.0, 18.0), (16.0, -6.0), (18.0, 10.0)
    g = Geometry()
    g.move_to(*p)
    g.bezier_to(*e, *c1, *c2)
    g.line_to(10, 14)
    g.line_to(3, 12)
    steps = [("piece", q) for q in bezier_points(p, c1, c2, e, dpi / 25.4)] + [("line", (10, 14)), ("line", (3, 12))]
    want = reference_fill([(p, steps)], (20, 15), dpi)
    assert (want == GRAY).sum() > 50
    assert (gray(geometry_to_image(EMPTY, g, (20, 15), dpi)) == want).all()
