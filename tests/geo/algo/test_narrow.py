import math
import random
import subprocess
import sys

import pytest

from conftest import raises_exact
from kelvane.geo.algo import narrow
from kelvane.geo.algo.narrow import find_narrow_passages
from kelvane.geo.shape import polygon as P
from pockets import needle_disk


def rect(x0, y0, x1, y1):
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]


def bounds(poly):
    xs, ys = [p[0] for p in poly], [p[1] for p in poly]
    return min(xs), min(ys), max(xs), max(ys)


def area(poly):
    return abs(sum(a[0] * b[1] - b[0] * a[1] for a, b in zip(poly, poly[1:] + poly[:1]))) / 2


@pytest.mark.parametrize("polygon, width, message", [
    ([(0, 0), (1, 0)], 0.0, "polygon must have at least 3 vertices"),
    ([(0, 0), (1, 0)], 10.0, "polygon must have at least 3 vertices"),
    (rect(0, 0, 10, 10), 0.0, "max_width must be positive"),
    (rect(0, 0, 10, 10), -1.0, "max_width must be positive"),
    (rect(0, 0, 10, 10), math.nan, "max_width must be positive"),
])
def test_failures(polygon, width, message):
    with raises_exact(RuntimeError, message):
        find_narrow_passages(polygon, None, width)


def test_texts():
    assert narrow.__doc__ == "Narrow-passage detection via per-edge distance evaluation."
    assert find_narrow_passages.__text_signature__ == "(polygon, holes=None, max_width=10.0)"


def test_strip_is_one_passage_only_below_the_width():
    strip = rect(0, 0, 100, 5)
    (passage,) = find_narrow_passages(strip, None, 10.0)
    # Every long-side edge pairs with the facing one; the short sides pair with nothing.
    assert bounds(passage) == (0.0, 0.0, 100.0, 5.0)
    assert area(passage) == pytest.approx(500.0)
    assert find_narrow_passages(strip) == [passage]  # the default width is 10
    # Partners must be strictly closer than the width.
    assert find_narrow_passages(strip, None, 5.0) == []
    assert find_narrow_passages(strip, [], 4.0) == []


def test_island_gap_gives_one_passage_between_the_wall_and_the_island():
    outer, island = rect(0, 0, 50, 50), rect(3, 15, 23, 35)  # 3 mm gap on the left, 15 mm and more elsewhere
    (passage,) = find_narrow_passages(outer, [island], 5.0)
    x0, y0, x1, y1 = bounds(passage)
    assert (x0, x1) == (0.0, 3.0)
    assert 10 < y0 < 15 and 35 < y1 < 40
    # Clipped to the pocket: none of it lies inside the island.
    assert all(not P.is_point_inside_polygon(p, island) or p[0] == 3.0 for p in passage)


def test_separate_gaps_come_out_as_separate_passages():
    outer, island = rect(0, 0, 100, 50), rect(10, 3, 90, 47)  # 3 mm gaps below and above, 10 mm at the sides
    passages = find_narrow_passages(outer, [island], 5.0)
    assert len(passages) == 2
    boxes = sorted(bounds(p) for p in passages)
    assert [(b[1], b[3]) for b in boxes] == [(0.0, 3.0), (47.0, 50.0)]
    assert find_narrow_passages(outer, [island], 5.0) == passages
    # holes=None is no holes: the pocket alone is 50 wide.
    assert find_narrow_passages(outer, None, 5.0) == find_narrow_passages(outer, [], 5.0) == []


def test_corner_gate_keeps_passages_out_of_the_tip_of_a_v():
    wedge = [(0, -10), (100, 0), (0, 10)]  # 20 wide at x = 0, closing to a point at x = 100
    w = 6.0
    (passage,) = find_narrow_passages(wedge, None, w)
    tip = min(math.hypot(x - 100, y) for x, y in passage)
    # Pairs of the two sides with both midpoints within w of the tip are corners, not walls: rejected.
    assert tip >= w - 1.5  # w less one resampling step (w / 4)
    # Farther out, where the sides are still closer than w, pairs are accepted.
    x0, _, x1, _ = bounds(passage)
    assert x0 < 72 and x1 > 90


@pytest.mark.parametrize("width", [0.005, 0.05])
def test_every_needle_holds_a_passage_whatever_its_width_and_direction(width):
    # A needle narrower than the passages' cleaning tolerance (0.01) pointing into each quadrant: cleaned
    # from its least vertex, the needles of two quadrants collapsed onto a line and left no passage.
    pocket = needle_disk(width)
    got = find_narrow_passages(pocket, None, 6.0)
    for deg in (25.0, 115.0, 205.0, 295.0):
        along = [p for ring in got for p in ring
                 if abs(math.remainder(math.degrees(math.atan2(p[1], p[0])) - deg, 360.0)) < 1.0]
        assert along and max(math.hypot(*p) for p in along) > 20, f"no passage along the needle at {deg}"
    want = reference(pocket, [], 6.0)
    assert [len(r) for r in got] == [len(r) for r in want]
    for ring, ref in zip(got, want):
        assert [c for p in ring for c in p] == pytest.approx([c for p in ref for c in p], abs=1.01e-7)


# A reference of the whole detection with the partner search as a full scan, built on the polygon
# module's own resampling, hulls, booleans and cleaning, each passage clipped against the whole pocket:
# the R-tree search and the clips near each passage must give the same passages.
def reference(polygon, holes, w):
    s = min(max(w * 0.25, 0.1), 5.0)
    rings = [P.resample_polygon(r, s) for r in [polygon] + holes]
    edges = []
    for r, ring in enumerate(rings):
        n = len(ring)
        for k in range(n):
            a, b = ring[k], ring[(k + 1) % n]
            edges.append(((a[0] + b[0]) / 2, (a[1] + b[1]) / 2, a, b, r, k))
    pairs = []
    for ge, (mx, my, a, b, r, k) in enumerate(edges):
        n = len(rings[r])
        de = (b[0] - a[0], b[1] - a[1])
        L = de[0] ** 2 + de[1] ** 2
        best, best_d = None, w * w
        for gf, (fx, fy, fa, fb, fr, fk) in enumerate(edges):
            if abs(fx - mx) > w or abs(fy - my) > w:
                continue
            if fr == r and (fk == k or fk == (k + n - 1) % n or r != 0 or fk == (k + 1) % n):
                continue
            df = (fb[0] - fa[0], fb[1] - fa[1])
            c = de[0] * df[0] + de[1] * df[1]
            if (df[0] ** 2 + df[1] ** 2) * L * 0.03 > c * c:
                continue
            v = (fx - mx, fy - my)
            if r == 0 and fr == 0 and (de[0] * v[0] + de[1] * v[1]) ** 2 > 0.25 * (v[0] ** 2 + v[1] ** 2) * L:
                continue
            d = v[0] ** 2 + v[1] ** 2
            if d < best_d:
                best, best_d = gf, d
        if best is None:
            continue
        fx, fy, fa, fb, fr, fk = edges[best]
        p = ((mx + fx) / 2, (my + fy) / 2)
        if not P.is_point_inside_polygon(p, polygon) or any(P.is_point_inside_polygon(p, h) for h in holes):
            continue
        if r == 0 and fr == 0:
            df = (fb[0] - fa[0], fb[1] - fa[1])
            D = math.sqrt(L) * math.sqrt(df[0] ** 2 + df[1] ** 2)
            C = de[0] * df[1] - de[1] * df[0]
            if D > 1e-12 and abs(C) > 1e-9 * D:
                t = ((fa[0] - a[0]) * df[1] - (fa[1] - a[1]) * df[0]) / C
                x = (a[0] + t * de[0], a[1] + t * de[1])
                if (x[0] - mx) ** 2 + (x[1] - my) ** 2 < w * w and (x[0] - fx) ** 2 + (x[1] - fy) ** 2 < w * w:
                    continue
        first, second = sorted([(r, k, ge, a, b), (fr, fk, best, fa, fb)])
        pairs.append((first, second))
    pairs.sort(key=lambda q: (q[0][2], q[1][2]))
    pairs = [q for i, q in enumerate(pairs) if i == 0 or (q[0][2], q[1][2]) != (pairs[i - 1][0][2], pairs[i - 1][1][2])]
    parent = list(range(len(pairs)))

    def find(x):
        while parent[x] != x:
            parent[x] = parent[parent[x]]
            x = parent[x]
        return x

    centre = [tuple(sum(c) / 4 for c in zip(q[0][3], q[0][4], q[1][3], q[1][4])) for q in pairs]

    def close(i, j):
        return (centre[i][0] - centre[j][0]) ** 2 + (centre[i][1] - centre[j][1]) ** 2 <= (w / 2) ** 2

    for r, ring in enumerate(rings):
        entries = []
        for i, (first, second) in enumerate(pairs):
            if first[0] == r:
                entries.append((first[1], i))
            if second[0] == r:
                entries.append((second[1], i))
        entries.sort(key=lambda e: e[0])
        for (ka, ia), (kb, ib) in zip(entries, entries[1:]):
            if kb - ka < 2 and close(ia, ib):
                ra, rb = find(ia), find(ib)
                if ra != rb:
                    parent[ra] = rb
        if len(entries) >= 2 and entries[0][0] - entries[-1][0] + len(ring) < 2 and close(entries[0][1], entries[-1][1]):
            ra, rb = find(entries[0][1]), find(entries[-1][1])
            if ra != rb:
                parent[ra] = rb
    groups = {}
    for i in range(len(pairs)):
        groups.setdefault(find(i), []).append(i)
    raw = []
    for root in sorted(groups):
        hulls = [P.get_polygon_convex_hull([pairs[i][0][3], pairs[i][0][4], pairs[i][1][3], pairs[i][1][4]])
                 for i in groups[root]]
        raw += [u for u in P.get_polygons_union([h for h in hulls if len(h) >= 3]) if len(u) >= 3]
    domain = P.get_polygons_group_difference([polygon], holes)
    out = []
    for r in raw:
        pieces = []
        for piece in P.get_polygons_group_intersection([r], domain):
            if len(piece) > 2:
                # Canonical: without the points along straight edges, from the least vertex, so that
                # cleaning keeps no vertex for where the clip started the ring; a piece that cleaning
                # flattens to nothing is cleaned from its greatest vertex, or else on the grid alone.
                ring = canonical(drop_straight(piece, 1e-6))
                top = max(range(len(ring)), key=lambda i: ring[i])
                c = (P.clean_polygon(ring, 0.01) or P.clean_polygon(ring[top:] + ring[:top], 0.01)
                     or P.clean_polygon(ring, 0.0))
                if c:
                    pieces.append(canonical(c))
        out += sorted(pieces)
    return out


def drop_straight(ring, eps):
    """The ring without the vertices within eps of the segment between their neighbours."""
    changed = True
    while changed and len(ring) > 3:
        changed, kept, n = False, [], len(ring)
        for i, p in enumerate(ring):
            a, b = (kept[-1] if kept else ring[-1]), ring[(i + 1) % n]
            d = (b[0] - a[0], b[1] - a[1])
            ll = d[0] ** 2 + d[1] ** 2
            t = ((p[0] - a[0]) * d[0] + (p[1] - a[1]) * d[1]) / ll if ll > 0 else -1.0
            if n - (i - len(kept)) > 3 and 0 < t < 1:
                q = (a[0] + t * d[0], a[1] + t * d[1])
                if (p[0] - q[0]) ** 2 + (p[1] - q[1]) ** 2 <= eps * eps:
                    changed = True
                    continue
            kept.append(p)
        ring = kept
    return ring


def canonical(ring):
    """The ring rotated to start at its least vertex."""
    k = min(range(len(ring)), key=lambda i: (ring[i], ring[i:] + ring[:i]))
    return ring[k:] + ring[:k]


def wavy_pocket(rng):
    """A rotated wavy channel with a rotated island, so that no two candidate distances tie."""
    a = rng.uniform(0, math.pi)
    ca, sa = math.cos(a), math.sin(a)
    top = [(x, 8 + 2.5 * math.sin(x / 6 + rng.uniform(0, 1))) for x in range(0, 80, 4)]
    bottom = [(x, -8 + 2.5 * math.sin(x / 5 + rng.uniform(0, 1))) for x in range(76, -4, -4)]
    outer = [(x * ca - y * sa + 0.123, x * sa + y * ca + 0.456) for x, y in bottom[::-1] + top[::-1]]
    cx, cy = rng.uniform(30, 50), rng.uniform(-1.5, 1.5)
    island = [(cx - 6, cy - 2.2), (cx + 6, cy - 2.5), (cx + 6, cy + 2.1), (cx - 6, cy + 2.4)]
    island = [(x * ca - y * sa + 0.123, x * sa + y * ca + 0.456) for x, y in island]
    return outer, [island]


@pytest.mark.parametrize("seed, width", [(0, 5.0), (1, 6.0), (2, 7.5), (3, 4.0)])
def test_passages_match_a_full_scan_reference(seed, width):
    outer, holes = wavy_pocket(random.Random(seed))
    got = find_narrow_passages(outer, holes, width)
    assert got, "the case should hold passages"
    # The passage clipped near itself and against the whole pocket: the same rings within grid rounding
    # (the clipping engine may round a crossing apart by a unit in the two sweeps).
    want = reference(outer, holes, width)
    assert [len(r) for r in got] == [len(r) for r in want]
    for ring, ref in zip(got, want):
        assert [c for p in ring for c in p] == pytest.approx([c for p in ref for c in p], abs=1.01e-7)


HOSTILE = r'''
import math
from kelvane.geo.algo.narrow import find_narrow_passages
sq = [(0, 0), (10, 0), (10, 10), (0, 10)]
big = 1e300
cases = [
    ([(0, 0), (math.nan, 0), (10, 10), (0, 10)], None, 5.0),
    ([(0, 0), (math.inf, 0), (10, 10)], None, 5.0),
    ([(-big, -big), (big, -big), (big, big), (-big, big)], None, 5.0),
    (sq, None, math.inf),
    (sq, None, 1e300),
    (sq, [[(1, 1), (9, 9), (9, 1), (1, 9)]], 3.0),
    (sq, [[(1, 1), (math.nan, 2), (2, 2)]], 3.0),
    (sq, [sq, sq], 3.0),
    (sq, None, 1e-300),
]
for polygon, holes, w in cases:
    try:
        find_narrow_passages(polygon, holes, w)
    except (RuntimeError, MemoryError):
        pass
print("survived")
'''


def test_hostile_pockets_never_crash_or_hang():
    r = subprocess.run([sys.executable, "-c", HOSTILE], capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stderr[-2000:]
    assert r.stdout.strip() == "survived"


@pytest.mark.parametrize("args, argument", [
    (("abc",), "polygon"),
    (([0, 1, 0],), "polygon"),
    ((rect(0, 0, 10, 10), [[1, 2, 2]]), "holes"),
    ((rect(0, 0, 10, 10), None, "x"), "max_width"),
])
def test_bad_arguments_raise_type_error_naming_them(args, argument):
    with pytest.raises(TypeError, match=f"^argument '{argument}': "):
        find_narrow_passages(*args)


def test_pocket_too_large_for_its_sampling_raises_memory_error():
    # At most 5 mm between samples: a 1e13 mm square needs far more edges than memory holds.
    with pytest.raises(MemoryError, match=r"^narrow passages would need \d{12,} boundary samples, more than memory holds$"):
        find_narrow_passages(rect(0, 0, 1e13, 1e13), None, 10.0)
