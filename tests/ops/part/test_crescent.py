import copy
import math
import random
import sys

import numpy as np
import pytest

import kelvane  # noqa: F401  (builds the package tree)
from kelvane.ops.part import crescent as C
from conftest import raises_exact

PI = math.pi


def lens_free(r, d):
    """Area of a disk of radius r outside an equal disk at centre distance d."""
    if d >= 2 * r:
        return PI * r * r
    return PI * r * r - (2 * r * r * math.acos(d / (2 * r)) - d / 2 * math.sqrt(4 * r * r - d * d))


def rect(x0, y0, x1, y1, clockwise=False):
    p = [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]
    return p[::-1] if clockwise else p


def turned_square(cx, cy, h, angle):
    return [(cx + h * math.sqrt(2) * math.cos(angle + PI / 4 + i * PI / 2),
             cy + h * math.sqrt(2) * math.sin(angle + PI / 4 + i * PI / 2)) for i in range(4)]


def clip_convex(subject, clip):
    """The part of a convex counter-clockwise polygon inside another (Sutherland-Hodgman)."""
    out = list(subject)
    for i in range(len(clip)):
        (ax, ay), (bx, by) = clip[i], clip[(i + 1) % len(clip)]
        side = lambda p: (bx - ax) * (p[1] - ay) - (by - ay) * (p[0] - ax)
        nxt = []
        for j in range(len(out)):
            p, q = out[j], out[(j + 1) % len(out)]
            sp, sq = side(p), side(q)
            if sp >= 0:
                nxt.append(p)
            if (sp >= 0) != (sq >= 0):
                t = sp / (sp - sq)
                nxt.append((p[0] + t * (q[0] - p[0]), p[1] + t * (q[1] - p[1])))
        out = nxt
    return out


def rotate(p, a):
    return (p[0] * math.cos(a) - p[1] * math.sin(a), p[0] * math.sin(a) + p[1] * math.cos(a))


def test_module_frame():
    assert C.__doc__ is None
    assert sys.modules["kelvane.ops.part.crescent"] is C
    assert kelvane.ops.part.crescent is C
    assert C.cut_area.__text_signature__ == "(c1, c2, radius, fragments, valid_area)"
    doc = C.cut_area.__doc__
    assert doc.startswith("Area of disk(c2) - disk(c1) - fragments, intersected with *valid_area*.")
    for text in ("Previous centre", "Next centre", "Disk radius (mm).", "List of polygons (cleared fragments).",
                 "Valid region polygons (intersection).", "(total_area, left_area)"):
        assert text in doc


def test_no_defaults_and_keywords():
    with pytest.raises(TypeError):
        C.cut_area((0, 0), (1, 0), 1.0, [])
    assert C.cut_area(c1=(0, 0), c2=(1, 0), radius=1.0, fragments=[], valid_area=[]) == \
        C.cut_area((0, 0), (1, 0), 1.0, [], [])


@pytest.mark.parametrize("c1,c2,radius", [
    ((0, 0), (0, 0), 3.0),
    ((1.5, -2), (1.5 + 9e-10, -2), 3.0),
    ((0, 0), (0, 5e-10), 3.0),
    ((0, 0), (1, 0), 0.0),
    ((0, 0), (1, 0), -1.0),
    ((0, 0), (1, 0), float("nan")),
])
def test_short_step_and_non_positive_radius_give_zero(c1, c2, radius):
    out = C.cut_area(c1, c2, radius, [rect(-1, -1, 0.5, 0.5)], [])
    assert out == (0.0, 0.0) and all(type(v) is float for v in out)


def test_a_step_just_long_enough_counts():
    total, left = C.cut_area((0, 0), (2e-9, 0), 1.0, [], [])
    assert total > 0 and left == pytest.approx(total / 2, rel=1e-6)


@pytest.mark.parametrize("d", [1e-6, 0.01, 0.25, 0.7, 1.0, 1.5, 1.999, 2.0, 2.5, 10.0])
@pytest.mark.parametrize("r,heading,start", [(1.0, 0.0, (0, 0)), (3.0, 2.2, (-4.5, 7.25)), (0.4, -1.1, (100, -50))])
def test_free_crescent_is_the_disk_minus_the_lens(d, r, heading, start):
    c2 = (start[0] + d * r * math.cos(heading), start[1] + d * r * math.sin(heading))
    total, left = C.cut_area(start, c2, r, [], [])
    # A slab ending at a circle's extreme x costs the arc integral about half its digits.
    assert total == pytest.approx(lens_free(r, d * r), abs=1e-8 * r * r)
    assert left == pytest.approx(total / 2, abs=1e-8 * r * r)


def test_worked_example():
    total, left = C.cut_area((0, 0), (1, 0), 1.0, [], [])
    assert total == pytest.approx(1.913223, abs=1e-6) and left == pytest.approx(0.956611, abs=1e-6)
    assert C.cut_area((0, 0), (10, 0), 1.0, [], []) == pytest.approx((PI, PI / 2), abs=1e-12)


# One step r = 1 from (0, 0) to (1, 0): the left side is y > 0.
HALF = lens_free(1, 1) / 2


@pytest.mark.parametrize("fragments,valid,expected", [
    ([rect(-10, 0, 10, 10)], [], (HALF, 0.0)),                     # cleared above: only the right half
    ([], [rect(-10, -10, 10, 0)], (HALF, 0.0)),                    # the same as a valid area below
    ([rect(-10, -10, 10, 0)], [], (HALF, HALF)),
    ([rect(-10, 0, 10, 10)], [rect(-10, -10, 10, 0)], (HALF, 0.0)),
    ([rect(-10, -10, 10, 10)], [], (0.0, 0.0)),                    # enclosure shortcut
    ([rect(-10, -10, 10, 10), rect(1, -5, 5, 5, True)], [], (PI / 2, PI / 4)),  # hole covers x >= 1
    ([rect(-10, -10, 10, 10), rect(6, 6, 8, 8, True)], [], (0.0, 0.0)),         # hole far from the disk
    ([rect(-10, -10, 10, 10), rect(1.5, 1.5, 3, 3, True)], [], (0.0, 0.0)),     # near the box, not the disk
    ([], [rect(20, 20, 30, 30)], (0.0, 0.0)),                      # valid area far away
    ([], [rect(20, 20, 30, 30), rect(-9, -9, 9, 9)], (2 * HALF, HALF)),  # the far one takes no part
    ([], [rect(-5, -5, 5, 5)], (2 * HALF, HALF)),                  # valid area covering the disk
    ([], [[(0, 0), (1, 1)]], (0.0, 0.0)),                          # a valid area of no usable ring
    ([[(0, 0), (1, 1)], [(3, 3)]], [], (2 * HALF, HALF)),          # fragments below 3 points take no part
])
def test_fragments_and_valid_areas(fragments, valid, expected):
    assert C.cut_area((0, 0), (1, 0), 1.0, fragments, valid) == pytest.approx(expected, abs=1e-12)


def test_hole_inside_an_enclosing_ring_against_its_own_sweep():
    # The hole overlaps the crescent partly: the shortcut is off and the enclosing ring's winding carries.
    outer = rect(-10, -10, 10, 10)
    hole = turned_square(1.2, 0.3, 0.6, 0.4)
    hole_cw = hole[::-1]
    got = C.cut_area((0, 0), (1, 0), 1.0, [outer, hole_cw], [])
    assert got[0] > 0.1
    assert got == pytest.approx(C.cut_area((0, 0), (1, 0), 1.0, [], [hole]), abs=1e-12)


def test_two_overlapping_valid_polygons_give_their_intersection():
    a, b = turned_square(0.2, 0.1, 1.1, 0.5), turned_square(1.0, -0.2, 1.0, -0.35)
    c1, c2 = (-0.4, -0.9), (0.6, 0.3)
    both = C.cut_area(c1, c2, 1.4, [], [a, b])
    assert both[0] > 0.5
    assert both == pytest.approx(C.cut_area(c1, c2, 1.4, [], [clip_convex(a, b)]), abs=1e-12)


SCENE = dict(
    c1=(0.7, -0.4), c2=(2.1, 0.9), r=1.7,
    fragments=[turned_square(1.9, 1.6, 0.9, 0.3), turned_square(2.8, 0.2, 0.7, -0.6),
               rect(-3, -3, 6, 6), rect(1.0, -1.0, 4.0, 3.5, True), turned_square(2.5, 1.0, 0.3, 0.2)],
    valid=[turned_square(2, 0.5, 2.2, 0.15)])


@pytest.mark.parametrize("angle", [0.0, 0.3, PI / 2, 2.0, PI, -2.5, 10.0])
def test_rotating_the_whole_input_keeps_both_results(angle):
    s = SCENE
    base = C.cut_area(s["c1"], s["c2"], s["r"], s["fragments"], s["valid"])
    assert base[0] > 0.05 and 0 < base[1] < base[0]
    turn = lambda polys: [[rotate(p, angle) for p in poly] for poly in polys]
    got = C.cut_area(rotate(s["c1"], angle), rotate(s["c2"], angle), s["r"], turn(s["fragments"]),
                     turn(s["valid"]))
    assert got == pytest.approx(base, abs=1e-9)


def test_numpy_rings_read_through_strides():
    s = SCENE
    arrays = [np.asarray(p, dtype=np.float64) for p in s["fragments"]]
    strided = [np.asfortranarray(a) for a in arrays]
    want = C.cut_area(s["c1"], s["c2"], s["r"], s["fragments"], s["valid"])
    assert C.cut_area(s["c1"], s["c2"], s["r"], strided, s["valid"]) == pytest.approx(want, abs=1e-15)


def jagged(rng, cx, cy, r, n, clockwise):
    pts = []
    for i in range(n):
        a = 2 * PI * i / n
        rr = r * rng.uniform(0.75, 1.25)
        pts.append((cx + rr * math.cos(a), cy + rr * math.sin(a)))
    return pts[::-1] if clockwise else pts


@pytest.mark.parametrize("seed", range(8))
def test_random_fragments_with_holes_against_a_polygonised_reference(seed):
    shapely = pytest.importorskip("shapely")
    rng = random.Random(seed)
    rings, parts = [], []
    for _ in range(rng.randint(4, 12)):
        cx, cy, r = rng.uniform(-4, 4), rng.uniform(-4, 4), rng.uniform(0.8, 2.5)
        outer = jagged(rng, cx, cy, r, rng.randint(5, 40), False)
        holes = [jagged(rng, cx, cy, r * 0.35, rng.randint(4, 12), True)] if rng.random() < 0.5 else []
        rings += [outer] + holes
        parts.append(shapely.Polygon(outer, holes))
    cleared = shapely.union_all(parts)
    valid = [jagged(rng, 0, 0, 6, 24, False)] if seed % 2 else []
    q = 512
    for _ in range(12):
        r = rng.uniform(0.5, 3)
        c1 = (rng.uniform(-4, 4), rng.uniform(-4, 4))
        h, d = rng.uniform(-PI, PI), rng.choice([0.05, rng.uniform(0.1, 2 * r), 2.5 * r])
        c2 = (c1[0] + d * math.cos(h), c1[1] + d * math.sin(h))
        disk2 = shapely.Point(c2).buffer(r, quad_segs=q)
        fresh = disk2.difference(shapely.Point(c1).buffer(r, quad_segs=q)).difference(cleared)
        if valid:
            fresh = fresh.intersection(shapely.Polygon(valid[0]))
        # The left half-plane of the step, as a large polygon.
        ux, uy = math.cos(h), math.sin(h)
        far = 100.0
        left_plane = shapely.Polygon([(c1[0] - far * ux, c1[1] - far * uy), (c1[0] + far * ux, c1[1] + far * uy),
                                      (c1[0] + far * ux - far * uy, c1[1] + far * uy + far * ux),
                                      (c1[0] - far * ux - far * uy, c1[1] - far * uy + far * ux)])
        tol = 2 * (PI * r * r - disk2.area) + 1e-9  # both disks' polygonisation error
        total, left = C.cut_area(c1, c2, r, rings, valid)
        assert total == pytest.approx(fresh.area, abs=tol)
        assert left == pytest.approx(fresh.intersection(left_plane).area, abs=tol)


def test_large_inputs_from_several_threads_match_one_thread():
    # Above about 2,048 points the call runs without the interpreter lock: threads then overlap.
    import threading
    rng = random.Random(3)
    rings = [jagged(rng, rng.uniform(-6, 6), rng.uniform(-6, 6), rng.uniform(1, 3), 120, i % 4 == 3)
             for i in range(24)]
    steps = [((rng.uniform(-4, 4), rng.uniform(-4, 4)), rng.uniform(-PI, PI), rng.uniform(0.1, 4)) for _ in range(40)]
    steps = [(c1, (c1[0] + d * math.cos(h), c1[1] + d * math.sin(h))) for c1, h, d in steps]
    want = [C.cut_area(c1, c2, 2.5, rings, []) for c1, c2 in steps]
    got = [[None] * len(steps) for _ in range(4)]

    def work(k):
        for i, (c1, c2) in enumerate(steps):
            got[k][i] = C.cut_area(c1, c2, 2.5, rings, [])
    threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(g == want for g in got)


@pytest.mark.parametrize("args,exc,message", [
    ((0, (1, 0), 1.0, [], []), TypeError, "argument 'c1': 'int' object is not iterable"),
    (((0, 0), None, 1.0, [], []), TypeError, "argument 'c2': 'NoneType' object is not iterable"),
    (((0,), (1, 0), 1.0, [], []), ValueError, "expected a sequence of 2 or 3 floats"),
    (((0, "a"), (1, 0), 1.0, [], []), TypeError, "argument 'c1': must be real number, not str"),
    (((0, 0), (1, 0), "3", [], []), TypeError, "argument 'radius': must be real number, not str"),
    (((0, 0), (1, 0), None, [], []), TypeError, "argument 'radius': must be real number, not NoneType"),
    (((0, 0), (1, 0), 1.0, [[1, 2]], []), TypeError,
     "argument 'fragments': polygon elements must be (x, y) tuples or numpy array"),
    (((0, 0), (1, 0), 1.0, "abc", []), TypeError,
     "argument 'fragments': polygon elements must be (x, y) tuples or numpy array"),
    (((0, 0), (1, 0), 1.0, [], ["ab"]), TypeError,
     "argument 'valid_area': polygon elements must be (x, y) tuples or numpy array"),
])
def test_bad_arguments_raise_and_change_nothing(args, exc, message):
    before = copy.deepcopy(args)
    with raises_exact(exc, message):
        C.cut_area(*args)
    assert args == before


NAN, INF = float("nan"), float("inf")
GOOD = rect(-10, 0, 10, 10)


@pytest.mark.parametrize("c1,c2,radius,fragments,valid,expected", [
    ((NAN, 0), (1, 0), 1.0, [], [], (0.0, 0.0)),
    ((0, 0), (1, INF), 1.0, [], [], (0.0, 0.0)),
    ((0, 0), (-INF, 0), 1.0, [], [], (0.0, 0.0)),
    ((0, 0), (1, 0), INF, [], [], (0.0, 0.0)),
    ((0, 0), (1, 0), -INF, [], [], (0.0, 0.0)),
    ((0, 0), (1, 0), 1.0, [[(0, 0), (NAN, 1), (1, 1)], GOOD], [], (HALF, 0.0)),   # the bad ring is skipped
    ((0, 0), (1, 0), 1.0, [[(0, -5), (INF, -5), (1, 5)]], [], (2 * HALF, HALF)),
    ((0, 0), (1, 0), 1.0, [], [[(-9, -9), (9, -9), (9, NAN)], rect(-10, -10, 10, 0)], (HALF, 0.0)),
    ((0, 0), (1, 0), 1.0, [], [[(-9, -9), (9, -9), (9, INF)]], (0.0, 0.0)),       # no usable valid ring
    ((0, 0), (1, 0), 1.0, [[(-1e308, -1e308), (1e308, -1e308), (1e308, 1e308), (0.5, 0.25)]], [], None),
])
def test_non_finite_input_never_reaches_the_sweep(c1, c2, radius, fragments, valid, expected):
    got = C.cut_area(c1, c2, radius, fragments, valid)
    if expected is not None:
        assert got == pytest.approx(expected, abs=1e-12)
