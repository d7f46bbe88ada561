"""Offsets of large and awkward outlines against Clipper2 itself (pyclipr), and booleans and offsets
that let other Python threads run.

Offsets cut most of their raw outline before the clean-up union; these outlines are chosen so that the
cut reaches deep (fine waves, saw teeth, spikes, slits, near-collinear runs, zig-zag polylines).  The
regions must agree within grid rounding: a symmetric difference of at most 1e-9 of the area, or half a
grid unit along the outlines where that is more (the two engines round crossings apart)."""
import math

import numpy as np
import pytest

from conftest import ran_meanwhile
from kelvane.geo.shape import polygon as G
from tests.geo.shape.polygon_shapes import slit_square
from tests.geo.shape.test_clipper2_oracle import clipper2_offset, perimeter, signed_area, xor_area

GRID = 1e-7


def assert_same_region(ours, theirs):
    area = abs(sum(signed_area(p) for p in theirs))
    tol = max(1e-9 * area, 0.5 * GRID * (perimeter(ours) + perimeter(theirs))) + 1e-12
    assert xor_area(ours, theirs) <= tol
    # The same orientation: the signed areas agree.
    assert sum(signed_area(p) for p in ours) == pytest.approx(sum(signed_area(p) for p in theirs), abs=tol)


def wavy(n, radius=20.0, amplitude=0.4, waves=40):
    t = np.linspace(0, 2 * math.pi, n, endpoint=False)
    r = radius + amplitude * np.sin(waves * t)
    return np.column_stack([r * np.cos(t), r * np.sin(t)])


def saw(teeth=80, depth=1.2):
    top = [(10 - 10 * i / (2 * teeth), 10 - (depth if i % 2 else 0)) for i in range(2 * teeth + 1)]
    return np.array([(0.0, 0.0), (10.0, 0.0), *top])


def spikes():
    h = 10 * math.tan(math.radians(0.5))
    return np.array([(0, 0), (10, 0), (10, 5 - h), (20, 5), (10, 5 + h), (10, 10), (0, 10), (0, 5 + h), (9, 5), (0, 5 - h)],
                    dtype=float)


def near_collinear():
    rng = np.random.default_rng(3)
    base = np.column_stack([np.linspace(0, 10, 500), rng.uniform(-2e-7, 2e-7, 500)])
    return np.vstack([base, [(10, 10), (0, 10)]])


def random_star(n=500):
    rng = np.random.default_rng(11)
    t = np.linspace(0, 2 * math.pi, n, endpoint=False)
    r = rng.uniform(5, 10, n)
    return np.column_stack([r * np.cos(t), r * np.sin(t)])


CLOSED = {
    "fine waves": wavy(3000),
    "saw teeth": saw(),
    "spike and notch": spikes(),
    "slit at 37 degrees": np.array(slit_square(37), dtype=float),
    "near-collinear run": near_collinear(),
    "random star": random_star(),
}


@pytest.mark.parametrize("delta", [0.05, 0.4, 2.5, -0.05, -0.4, -1.5])
@pytest.mark.parametrize("join", [G.JoinStyle.MITER, G.JoinStyle.ROUND, G.JoinStyle.SQUARE], ids=str)
@pytest.mark.parametrize("flip", [False, True], ids=["ccw", "cw"])
@pytest.mark.parametrize("name", list(CLOSED))
def test_offset_polygon_of_awkward_outlines_matches_clipper2(name, flip, join, delta):
    poly = np.ascontiguousarray(CLOSED[name][::-1] if flip else CLOSED[name])
    ours = G.offset_polygon(poly, delta, join)
    theirs = clipper2_offset(poly, delta, join)
    if join is G.JoinStyle.MITER and delta < 0 and name in ("spike and notch", "random star"):
        # Clipper2 mitres the sharp tips of the spike and the star across the outline, out of it: the
        # inset is the exact mitred one, Shapely's with an unbounded mitre limit.
        import shapely
        want = shapely.Polygon(poly).buffer(delta, join_style="mitre", mitre_limit=1e7)
        band = 2 * GRID * (perimeter(ours) + want.length) + 1e-12
        assert region_of(ours).symmetric_difference(want).area <= band
    else:
        assert_same_region(ours, theirs)


def region_of(rings):
    """The NonZero region of rings that are outers and holes, as Shapely reads it."""
    import shapely
    outer = shapely.union_all([shapely.Polygon(r) for r in rings if signed_area(r) * signed_area(rings[0]) > 0])
    holes = [shapely.Polygon(r) for r in rings if signed_area(r) * signed_area(rings[0]) < 0]
    return outer.difference(shapely.union_all(holes)) if holes else outer


def zigzag(n):
    i = np.arange(n)
    return np.column_stack([i * 0.05, (i % 2) * 1.0 + 0.01 * np.sin(i)])


OPEN = {
    "zig-zag": zigzag(300),
    "wavy arc": wavy(1500, 15, 0.3, 30)[:1100],
}


@pytest.mark.parametrize("delta", [0.03, 0.3, 2.0])
@pytest.mark.parametrize("end", [G.EndStyle.BUTT, G.EndStyle.SQUARE, G.EndStyle.ROUND], ids=str)
@pytest.mark.parametrize("join", [G.JoinStyle.MITER, G.JoinStyle.ROUND, G.JoinStyle.SQUARE], ids=str)
@pytest.mark.parametrize("name", list(OPEN))
def test_offset_polyline_of_long_paths_matches_clipper2(name, join, end, delta):
    path = np.ascontiguousarray(OPEN[name])
    assert_same_region(G.offset_polyline(path, delta, join, end), clipper2_offset(path, delta, join, end))


@pytest.mark.parametrize("teeth", [300, pytest.param(1500, marks=pytest.mark.slow)])
@pytest.mark.parametrize("end", [G.EndStyle.BUTT, G.EndStyle.ROUND], ids=str)
@pytest.mark.parametrize("turned", [False, True], ids=["along x", "along y"])
def test_offset_polyline_of_a_long_zigzag_matches_clipper2(turned, end, teeth):
    # Tall teeth strung along one axis: every scanline across them meets hundreds or thousands of edges,
    # so the union sweeps the other way and takes the outline in pieces along the path (300 teeth are
    # about the fewest whose union turns).
    path = zigzag(teeth)
    if turned:
        path = np.column_stack([-path[:, 1], path[:, 0]])
    path = np.ascontiguousarray(path)
    ours = G.offset_polyline(path, 0.3, G.JoinStyle.ROUND, end)
    theirs = clipper2_offset(path, 0.3, G.JoinStyle.ROUND, end)
    if not turned:
        # The oracle's own symmetric difference sweeps along y too: compare the regions turned upright.
        def upright(polys):
            return [np.column_stack([-np.asarray(p)[:, 1], np.asarray(p)[:, 0]]) for p in polys]
        ours, theirs = upright(ours), upright(theirs)
    assert_same_region(ours, theirs)


def test_minimum_curvature_of_fine_waves_matches_clipper2_steps():
    # Shrink with miters, grow each piece with round joins: both steps through Clipper2 give the same.
    poly = wavy(3000)
    ours = G.apply_minimum_curvature(poly, 0.6)
    theirs = [q for p in clipper2_offset(poly, -0.6, G.JoinStyle.MITER) for q in clipper2_offset(p, 0.6, G.JoinStyle.ROUND)]
    assert_same_region(ours, theirs)


def circles(count, n=64):
    rng = np.random.default_rng(7)
    t = np.linspace(0, 2 * math.pi, n, endpoint=False)
    c = rng.uniform(0, 100, (count, 2))
    return [np.column_stack([x + 1.5 * np.cos(t), y + 1.5 * np.sin(t)]) for x, y in c]


LONG_CALLS = {
    "offset_polygon": (G.offset_polygon, lambda: (wavy(60_000, 100, 2, 200), 0.5, G.JoinStyle.ROUND)),
    "offset_polyline": (G.offset_polyline, lambda: (wavy(40_000, 100, 2, 200)[:30_000], 0.5, G.JoinStyle.ROUND, G.EndStyle.ROUND)),
    "apply_minimum_curvature": (G.apply_minimum_curvature, lambda: (wavy(60_000, 100, 2, 200), 0.3)),
    "get_polygons_union": (G.get_polygons_union, lambda: (circles(4000),)),
    "get_polygons_group_difference": (G.get_polygons_group_difference, lambda: (circles(3000), circles(1000))),
}


@pytest.mark.parametrize("name", list(LONG_CALLS))
def test_large_inputs_let_other_threads_run(name):
    # With a switch interval far longer than the call, the main thread gets the interpreter back while
    # the worker is inside the call only when the call has released the GIL.  The arguments are made
    # first: NumPy may release the GIL while it builds them.
    fn, make = LONG_CALLS[name]
    args = make()
    assert ran_meanwhile(lambda: fn(*args))[0]
