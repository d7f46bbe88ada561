"""Geometry cleanup: contour matching, duplicate contours and retraced segments, joining, closing and gaps."""
import math
import random
import subprocess
import sys

import pytest

from kelvane.geo import Arc, Bezier, Geometry, Line, Move
from geometry_helpers import join, poly

NAN = float("nan")


def ends(g):
    return [(type(c).__name__[0], tuple(round(v, 9) for v in c.end[:2])) for c in g.iter_commands()]


SQ = [(0, 0), (10, 0), (10, 10), (0, 10)]
SQUARE = poly(SQ)


# ---- matching --------------------------------------------------------------------------------------------

@pytest.mark.parametrize("a, b, tolerance, expected", [
    (SQUARE, poly(SQ[2:] + SQ[:2]), 0.01, True),                   # another start corner
    (SQUARE, poly(SQ[::-1]), 0.01, True),                          # the other direction
    (SQUARE, poly([(x + 0.05, y) for x, y in SQ]), 0.1, True),
    (SQUARE, poly([(x + 0.2, y) for x, y in SQ]), 0.1, False),     # shifted past the tolerance
    (SQUARE, poly(SQ + [SQ[0]], close=False), 0.01, True),         # the same commands, built open but closed
    (SQUARE, poly(SQ, close=False), 0.01, False),                  # closed against open
    (SQUARE, join(SQUARE, Geometry().move_to(50, 50)), 0.01, True),  # a contour of moves is no contour
    (Geometry(), Geometry(), 1.0, False),
    (Geometry().move_to(1, 1), Geometry().move_to(1, 1), 1.0, False),
    (SQUARE, SQUARE, 0.0, True),
    (SQUARE, SQUARE, NAN, False),
    (join(SQUARE, poly([(20, 0), (30, 0), (25, 5)])), join(poly([(20, 0), (30, 0), (25, 5)]), SQUARE), 0.01, True),
    (join(SQUARE, SQUARE, poly([(20, 0), (30, 0)], False)),
     join(SQUARE, poly([(20, 0), (30, 0)], False), poly([(20, 0), (30, 0)], False)), 0.01, False),  # X X Y / X Y Y
    (SQUARE, join(SQUARE, SQUARE), 0.01, False),
])
def test_matches(a, b, tolerance, expected):
    assert a.matches(b, tolerance) is expected
    assert b.matches(a, tolerance) is expected


def test_matching_samples_along_curves_not_only_end_points():
    # Same ends and box, but one bulges to the other side of the chord's midpoint.
    up = Geometry().move_to(0, 0).bezier_to(10, 0, 0, 5, 10, 5).line_to(10, -5).line_to(0, -5)
    down = Geometry().move_to(0, 0).bezier_to(10, 0, 0, -5, 10, -5).line_to(10, 5).line_to(0, 5)
    assert not up.matches(down, 0.5)
    assert up.matches(up.copy(), 1e-9)


# ---- duplicate contours ----------------------------------------------------------------------------------

def test_three_identical_contours_keep_the_first():
    tri = poly([(20, 0), (30, 0), (25, 5)])
    g = join(SQUARE, tri, poly(SQ[::-1]), poly(SQ[1:] + SQ[:1]), Geometry().move_to(3, 3), poly([(0, 0), (9, 9)], False))
    out, removed = g.remove_duplicate_contours(0.01)
    assert removed == 2
    assert ends(out) == ends(join(SQUARE, tri, poly([(0, 0), (9, 9)], False)))
    assert out.last_move_to == (0.0, 0.0, 0.0) and out.uniform_scalable


def test_moves_only_contours_are_dropped_without_counting():
    out, removed = join(Geometry().move_to(1, 1), SQUARE, Geometry().move_to(2, 2)).remove_duplicate_contours(0.1)
    assert (ends(out), removed) == (ends(SQUARE), 0)


def test_the_length_gate_keeps_contours_that_sample_alike():
    # The same line, once and walked three times: every sample lies on the other, the lengths differ by 20.
    once = poly([(0, 0), (10, 0)], close=False)
    thrice = poly([(0, 0), (10, 0), (0, 0), (10, 0)], close=False)
    assert once.matches(thrice, 0.01)
    out, removed = join(once, thrice).remove_duplicate_contours(0.01)
    assert removed == 0 and len(out) == 6
    assert join(once, thrice).remove_duplicate_contours(6.0)[1] == 1   # 4 · 6 + 1e-9 covers the 20


def test_duplicates_are_found_across_neighbouring_cells():
    # Minimum corners 0.1 apart on both sides of a cell border at tolerance 0.25.
    a = poly([(0.2, 0.2), (5, 0.2), (5, 5)])
    b = poly([(0.3, 0.3), (5.1, 0.3), (5.1, 5.1)])
    assert join(a, b).remove_duplicate_contours(0.25)[1] == 1


def test_the_flag_of_the_result_is_that_of_the_kept_contours():
    arc = Geometry().move_to(0, 0).arc_to(2, 0, 1, 0, False).line_to(0, 0)
    out, removed = join(arc, arc).remove_duplicate_contours(0.01)
    assert removed == 1 and out.uniform_scalable     # contours of a split are scalable


# ---- retraced segments -----------------------------------------------------------------------------------

A, B, C, D = (0, 0), (10, 0), (10, 10), (0, 10)


@pytest.mark.parametrize("points, tolerance, expected", [
    ([A, B, C, B], 0.01, [A, B, C]),                          # retraced backwards
    ([A, B, A, B], 0.01, [A, B]),                            # backwards, then forwards
    ([A, B, A, B], 0.0, [A, B]),                             # exact repeats go at tolerance 0
    ([A, B, (10.001, 10), (10, 0.001)], 0.01, [A, B, (10.001, 10)]),
    ([A, B, (10.001, 10), (10, 0.001)], 0.0001, [A, B, (10.001, 10), (10, 0.001)]),
    # A figure eight and a star through a shared vertex: no segment retraces another.
    ([A, B, C, A, (-10, 0), (-10, -10), A], 0.01, [A, B, C, A, (-10, 0), (-10, -10), A]),
    ([A, B, C, A, D, (-10, 10), A, (0, -10), (10, -10), A], 0.01,
     [A, B, C, A, D, (-10, 10), A, (0, -10), (10, -10), A]),
])
def test_cleanup_of_lines(points, tolerance, expected):
    g = poly(points, close=False)
    assert ends(g.cleanup(tolerance)) == ends(poly(expected, close=False))


def test_cleanup_never_draws_a_segment_that_was_not_there():
    g = poly([A, B, C, B, D], close=False).cleanup(0.01)
    assert ends(g) == [("M", A), ("L", B), ("L", C), ("M", B), ("L", D)]
    # The inserted move keeps the sub-path's keys: a retrace after it still goes.
    g = poly([A, B, C, B, D, B, A], close=False).cleanup(0.01)
    assert ends(g) == [("M", A), ("L", B), ("L", C), ("M", B), ("L", D)]


def test_repeats_after_a_move_are_kept():
    g = join(poly([A, B], close=False), poly([A, B], close=False), poly([B, A], close=False)).cleanup(0.01)
    assert len(g) == 6


def test_a_long_sub_path_finds_its_retraces_like_a_short_one():
    rng = random.Random(3)
    pts = [(rng.uniform(0, 20), rng.uniform(0, 20)) for _ in range(300)]
    walk = pts + pts[-2::-1] + pts[1:]                      # out, back along itself, out again
    out = poly(walk, close=False).cleanup(1e-6)
    assert ends(out) == ends(poly(pts, close=False))


def circle_halves(r):
    return Geometry().move_to(r, 0).arc_to(-r, 0, -r, 0, False).arc_to(r, 0, r, 0, False)


def test_arcs_are_kept_unless_they_retrace_in_their_own_direction():
    g = circle_halves(5)
    assert len(g.copy().cleanup(2.0)) == 3                   # the two halves of a circle
    # Same ends and centre, opposite directions: the two halves again, never one arc twice.
    g = Geometry().move_to(5, 0).arc_to(-5, 0, -5, 0, False).line_to(5, 0).arc_to(-5, 0, -5, 0, True)
    assert len(g.cleanup(2.0)) == 4
    back = Geometry().move_to(5, 0).arc_to(-5, 0, -5, 0, False).arc_to(5, 0, 5, 0, True)
    assert len(back.copy().cleanup(0.01)) == 2               # walked back along itself
    assert len(back.copy().cleanup(0.0)) == 3                # tolerance 0 keeps every arc
    again = Geometry().move_to(5, 0).arc_to(-5, 0, -5, 0, False).line_to(5, 0).arc_to(-5, 0, -5, 0, False)
    assert len(again.cleanup(0.01)) == 3


def test_beziers_retraced_backwards_swap_their_controls():
    g = Geometry().move_to(0, 0).bezier_to(10, 0, 2, 5, 8, 5)
    back = g.copy().bezier_to(0, 0, 8, 5, 2, 5)
    assert len(back.copy().cleanup(0.01)) == 2
    assert len(back.copy().cleanup(0.0)) == 3
    not_back = g.copy().bezier_to(0, 0, 2, 5, 8, 5)        # controls in the forward order: another curve
    assert len(not_back.cleanup(0.01)) == 3


def test_cleanup_and_close_gaps_keep_the_flags():
    g = Geometry().move_to(0, 0).arc_to(2, 0, 1, 0, False).line_to(0, 0).line_to(2, 0).move_to(7, 7)
    for op in (lambda x: x.cleanup(0.1), lambda x: x.close_gaps(), lambda x: x.close_gaps(None)):
        h = g.copy()
        h.uniform_scalable = True
        assert op(h) is h
        assert h.uniform_scalable and h.last_move_to == (7.0, 7.0, 0.0)


# ---- joining ---------------------------------------------------------------------------------------------

def lines(*pairs):
    return join(*(poly([p, q], close=False) for p, q in pairs))


@pytest.mark.parametrize("seed", range(6))
def test_four_loose_lines_join_into_a_closed_square(seed):
    rng = random.Random(seed)
    edges = [(SQ[i], SQ[(i + 1) % 4]) for i in range(4)]
    rng.shuffle(edges)
    edges = [(q, p) if rng.random() < 0.5 else (p, q) for p, q in edges]
    out, joins = lines(*edges).join_open_contours(0.01)
    assert joins == 3 and len(out) == 5
    assert out.split_into_contours()[0].is_closed()
    assert out.matches(SQUARE, 1e-9)


@pytest.mark.parametrize("gap, tolerance, expected, joins", [
    (0.5, 0.5, [("M", (0, 0)), ("L", (1, 0)), ("L", (1.5, 0)), ("L", (2.5, 0))], 1),  # at the tolerance
    (0.0, 0.5, [("M", (0, 0)), ("L", (1, 0)), ("L", (2.0, 0))], 1),                   # no bridging line
    (0.5, 0.25, [("M", (0, 0)), ("L", (1, 0)), ("M", (1.5, 0)), ("L", (2.5, 0))], 0),
    (0.5, NAN, [("M", (0, 0)), ("L", (1, 0)), ("M", (1.5, 0)), ("L", (2.5, 0))], 0),
])
def test_join_bridges_gaps_up_to_the_tolerance(gap, tolerance, expected, joins):
    g = lines(((0, 0), (1, 0)), ((1 + gap, 0), (2 + gap, 0)))
    out, n = g.join_open_contours(tolerance)
    assert (ends(out), n) == (expected, joins)


def test_join_ties_go_to_the_higher_index_then_to_end_1():
    # Tail (1, 0); contours 1 and 2 each have an end exactly 1 away.
    g = lines(((0, 0), (1, 0)), ((1, 1), (1, 5)), ((1, -1), (5, -1)))
    assert ends(g.join_open_contours(1.2)[0])[:4] == [("M", (0, 0)), ("L", (1, 0)), ("L", (1, -1)), ("L", (5, -1))]
    # Both ends of one contour 1 away: end 1 wins, so the contour comes in reversed.
    g = lines(((0, 0), (1, 0)), ((1, 1), (1, -1)))
    out, n = g.join_open_contours(1.2)
    assert (ends(out), n) == ([("M", (0, 0)), ("L", (1, 0)), ("L", (1, -1)), ("L", (1, 1))], 1)


def test_join_extends_the_seed_at_both_ends_and_keeps_its_direction():
    g = lines(((5, 0), (6, 0)), ((7, 0), (6, 0)), ((5, 0), (4, 0)), ((3, 0), (4, 0)))
    out, n = g.join_open_contours(0.01)
    assert n == 3
    assert ends(out) == [("M", (3, 0)), ("L", (4, 0)), ("L", (5, 0)), ("L", (6, 0)), ("L", (7, 0))]


def test_closed_contours_are_neither_joined_nor_used():
    g = join(SQUARE, lines(((10, 10), (20, 20))), poly([(20, 20), (25, 25), (10.1, 10.1)], close=False))
    out, n = g.join_open_contours(0.5)
    assert n == 1
    assert ends(out)[:5] == ends(SQUARE)
    # The joined chain's own ends meet within the tolerance, so it is closed too (no join counted for it).
    assert ends(out)[5:] == [("M", (10, 10)), ("L", (20, 20)), ("L", (25, 25)), ("L", (10.1, 10.1)), ("L", (10, 10))]


def test_an_unjoined_open_contour_is_closed_by_its_own_ends():
    tri = poly([(0, 0), (4, 0), (0, 3), (0.1, 0)], close=False)
    out, n = tri.join_open_contours(0.2)
    assert n == 0 and ends(out)[-1] == ("L", (0, 0))


# ---- closing ---------------------------------------------------------------------------------------------

@pytest.mark.parametrize("g, tolerance, closed, added", [
    (poly([(0, 0), (4, 0), (0, 3), (0.1, 0)], close=False), 0.2, 1, [("L", (0, 0))]),
    (poly([(0, 0), (4, 0), (0, 3), (0.1, 0)], close=False), 0.1, 1, [("L", (0, 0))]),   # at most the tolerance
    (poly([(0, 0), (4, 0), (0, 3), (0.1, 0)], close=False), 0.05, 0, []),
    (poly([(0, 0), (4, 0), (0, 3), (0.1, 0)], close=False), NAN, 0, []),
    (poly([(0, 0), (0.1, 0)], close=False), 1.0, 0, []),                               # a single line
    (SQUARE, 1.0, 0, []),
])
def test_close_open_contours(g, tolerance, closed, added):
    out, n = g.close_open_contours(tolerance)
    assert n == closed
    assert ends(out) == ends(g) + added


def test_close_open_contours_drops_contours_of_moves_and_moves_no_point():
    g = join(Geometry().move_to(9, 9), Geometry().move_to(0, 0, 1).line_to(4, 0, 1).line_to(0.1, 0.1, 2))
    out, n = g.close_open_contours(0.5)
    assert n == 1
    assert [tuple(c.end) for c in out.iter_commands()] == [(0, 0, 1), (4, 0, 1), (0.1, 0.1, 2), (0, 0, 1)]


# ---- gaps ------------------------------------------------------------------------------------------------

@pytest.mark.parametrize("g, tolerance, expected", [
    # A move 0.25 from where the path is becomes a zero-length line there; one 0.5 away stays (strict).
    (lines(((0, 0), (1, 0)), ((1.25, 0), (2, 0))), 0.5, [("M", (0, 0)), ("L", (1, 0)), ("L", (1, 0)), ("L", (2, 0))]),
    (lines(((0, 0), (1, 0)), ((1.5, 0), (2, 0))), 0.5, [("M", (0, 0)), ("L", (1, 0)), ("M", (1.5, 0)), ("L", (2, 0))]),
    # The tolerance is squared: -0.5 closes what 0.5 closes.
    (lines(((0, 0), (1, 0)), ((1.25, 0), (2, 0))), -0.5, [("M", (0, 0)), ("L", (1, 0)), ("L", (1, 0)), ("L", (2, 0))]),
    (poly([(0, 0), (4, 0), (4, 4), (0.3, 0)], close=False), -0.5, [("M", (0, 0)), ("L", (4, 0)), ("L", (4, 4)), ("L", (0, 0))]),
    (lines(((0, 0), (1, 0)), ((1.25, 0), (2, 0))), NAN, [("M", (0, 0)), ("L", (1, 0)), ("M", (1.25, 0)), ("L", (2, 0))]),
    # A sub-path ending 0.3 from its first point ends exactly there.
    (poly([(0, 0), (4, 0), (4, 4), (0.3, 0)], close=False), 0.5, [("M", (0, 0)), ("L", (4, 0)), ("L", (4, 4)), ("L", (0, 0))]),
    (poly([(0, 0), (4, 0), (4, 4), (0.3, 0)], close=False), 0.25, [("M", (0, 0)), ("L", (4, 0)), ("L", (4, 4)), ("L", (0.3, 0))]),
    (Geometry().move_to(0.1, 0), 0.5, [("M", (0.1, 0))]),
])
def test_close_gaps(g, tolerance, expected):
    n = len(g)
    assert ends(g.close_gaps(tolerance)) == expected
    assert len(g) == n


def test_close_gaps_snaps_the_end_only():
    g = Geometry().move_to(0, 0).line_to(4, 0).bezier_to(0.25, 0.25, 4, 4, 1, 4)
    c = list(g.close_gaps().iter_commands())[-1]
    assert tuple(c.end) == (0, 0, 0) and tuple(c.control1) == (4, 4, 0) and tuple(c.control2) == (1, 4, 0)


@pytest.mark.parametrize("gap, bridged", [(0.4, True), (0.6, False)])
def test_close_gaps_defaults_to_half_a_millimetre(gap, bridged):
    for call in (lambda g: g.close_gaps(), lambda g: g.close_gaps(None), lambda g: g.close_gaps(tolerance=None)):
        g = call(lines(((0, 0), (1, 0)), ((1 + gap, 0), (3, 0))))
        assert (ends(g)[2][0] == "L") is bridged


# ---- arguments and hostile values ------------------------------------------------------------------------

@pytest.mark.parametrize("call, name", [
    (lambda g: g.matches("square", 0.1), "other"),
    (lambda g: g.matches(None, 0.1), "other"),
    (lambda g: g.matches(g, "0.1"), "tolerance"),
    (lambda g: g.cleanup(None), "tolerance"),
    (lambda g: g.close_gaps("0.5"), "tolerance"),
    (lambda g: g.join_open_contours([]), "tolerance"),
    (lambda g: g.close_open_contours("x"), "tolerance"),
    (lambda g: g.remove_duplicate_contours(None), "tolerance"),
])
def test_type_errors_name_the_argument(call, name):
    with pytest.raises(TypeError, match=f"^argument '{name}'"):
        call(SQUARE.copy())


HOSTILE = """
import math, random, sys
from kelvane.geo import Geometry
nan = float("nan")
rng = random.Random(7)
g = Geometry()
for k in range(300):
    x, y = rng.choice([0.0, 1e308, -1e308, nan, math.inf, rng.uniform(-5, 5)]), rng.uniform(-5, 5)
    g.move_to(x, y).line_to(x + 1, y).arc_to(x, y + 1, -1, 0, k % 2 == 0).line_to(x, y)
    g.bezier_to(x, y, x + 1, y + 1, nan, y).move_to(x, y).line_to(x, y)
n = len(g)
for tolerance in (nan, math.inf, -math.inf, 1e308, -1.0, 0.0, 1e-300, 0.5):
    g.matches(g, tolerance)
    g.remove_duplicate_contours(tolerance)
    g.join_open_contours(tolerance)
    g.close_open_contours(tolerance)
    assert len(g.copy().close_gaps(tolerance)) == n
    g.copy().cleanup(tolerance)
for i in range(0, n + 1, 7):
    for v in (nan, math.inf, 1e308):
        g.move_node(i, v, v)
        g.insert_node(i, 0.5 if v != v else -v)
    g.delete_node(i)
    g.set_segment_curve(i, True)
print("ok")
"""


def test_hostile_values_never_fail():
    r = subprocess.run([sys.executable, "-c", HOSTILE], capture_output=True, text=True, timeout=300)
    assert (r.returncode, r.stdout.strip()) == (0, "ok"), r.stderr


def test_a_nan_tolerance_changes_nothing():
    g = join(SQUARE, SQUARE, lines(((10, 0), (20, 0)), ((20, 0), (20, 5))), poly(SQ, close=False))
    assert g.remove_duplicate_contours(NAN)[1] == 0
    assert ends(g.join_open_contours(NAN)[0]) == ends(g) and g.join_open_contours(NAN)[1] == 0
    assert ends(g.close_open_contours(NAN)[0]) == ends(g)
    assert ends(g.copy().cleanup(NAN)) == ends(g)


def reference_join(segs, tolerance):
    """The joining rule walked literally: every free end in the 3 × 3 block, ascending keys, last best wins."""
    s = max(tolerance, 1e-9)

    def cell(p):
        return math.floor(p[0] / s), math.floor(p[1] / s)

    free = {}
    for i, (p, q) in enumerate(segs):
        free[(i, 0)], free[(i, 1)] = p, q
    consumed = set()

    def grow(chain):
        joins = 0
        while True:
            tail, c = chain[-1], cell(chain[-1])
            best, chosen = tolerance, None
            for k in sorted(free):
                kc = cell(free[k])
                if abs(kc[0] - c[0]) <= 1 and abs(kc[1] - c[1]) <= 1:
                    p = free[k]
                    d = math.sqrt((p[0] - tail[0]) * (p[0] - tail[0]) + (p[1] - tail[1]) * (p[1] - tail[1]))
                    if d <= best:
                        best, chosen = d, k
            if chosen is None:
                return joins
            i = chosen[0]
            free.pop((i, 0), None), free.pop((i, 1), None)
            consumed.add(i)
            piece = list(segs[i]) if chosen[1] == 0 else list(segs[i])[::-1]
            if piece[0] != tail:
                chain.append(piece[0])
            chain.extend(piece[1:])
            joins += 1

    out, total = [], 0
    for i, seg in enumerate(segs):
        if i in consumed:
            continue
        free.pop((i, 0)), free.pop((i, 1))
        chain = list(seg)
        total += grow(chain)
        chain.reverse()
        total += grow(chain)
        chain.reverse()
        a, b = chain[0], chain[-1]
        if (a[0] - b[0]) ** 2 + (a[1] - b[1]) ** 2 >= 1e-12 and len(chain) >= 3 and math.hypot(a[0] - b[0], a[1] - b[1]) <= tolerance:
            chain.append(a)
        out.append(chain)
    return out, total


@pytest.mark.parametrize("tolerance", [0.5, 1.0, 2.0, 3.0, 50.0, math.inf])
@pytest.mark.parametrize("seed", range(3))
def test_join_chooses_as_the_block_scan_does(seed, tolerance):
    # Lattice points give many exact ties; coarse tolerances crowd the block past the scanning limit.
    rng = random.Random(seed)
    segs = []
    while len(segs) < 250:
        p, q = (rng.randint(0, 12), rng.randint(0, 12)), (rng.randint(0, 12), rng.randint(0, 12))
        if p != q:
            segs.append((p, q))
    chains, joins = reference_join(segs, tolerance)
    out, n = lines(*segs).join_open_contours(tolerance)
    assert n == joins
    assert ends(out) == [(k, tuple(map(float, p))) for c in chains for k, p in zip("M" + "L" * len(c), c)]


def reference_cleanup(points, tolerance):
    """Retraced lines of one sub-path removed by comparing with every kept line, as (kind, end) rows."""
    def d3(a, b):
        return math.sqrt(sum((u - v) * (u - v) for u, v in zip(a, b)))

    out, keys, pending, start = [("M", points[0])], [], None, points[0]
    for p in points[1:]:
        s, start = start, p
        if any((d3(s, a) <= tolerance and d3(p, b) <= tolerance) or (d3(s, b) <= tolerance and d3(p, a) <= tolerance)
               for a, b in keys):
            pending = p
            continue
        if pending is not None:
            out.append(("M", pending))
            pending = None
        out.append(("L", p))
        keys.append((s, p))
    return [(k, (round(p[0], 9), round(p[1], 9))) for k, p in out]


@pytest.mark.parametrize("tolerance", [0.0, 0.05, 0.1, 0.3, 1.0])
@pytest.mark.parametrize("seed", range(3))
def test_cleanup_of_a_long_sub_path_agrees_with_comparing_every_kept_line(seed, tolerance):
    # Lattice points jittered by up to 0.05: many lines retrace others, near and across cell borders.
    rng = random.Random(seed)
    pts = [(rng.randint(0, 6) * 0.1 + rng.choice([0, 0, 0.05, -0.05, 0.1]), rng.randint(0, 6) * 0.1, 0.0)
           for _ in range(400)]
    g = Geometry().move_to(*pts[0])
    for p in pts[1:]:
        g.line_to(*p)
    assert ends(g.cleanup(tolerance)) == reference_cleanup(pts, tolerance)


@pytest.mark.parametrize("b_order, expected", [((0, 1), False), ((1, 0), True)])
def test_matches_pairs_greedily_in_the_other_geometrys_order(b_order, expected):
    # X matches both contours of b (their boxes in neighbouring cells); Y only the one shifted right.
    x, y = poly([(px, py) for px, py in SQ]), poly([(px + 0.45, py) for px, py in SQ])
    b = [poly([(px + 0.2, py) for px, py in SQ]), poly([(px - 0.25, py) for px, py in SQ])]
    assert join(x, y).matches(join(*(b[i] for i in b_order)), 0.3) is expected


@pytest.mark.parametrize("seed", range(3))
def test_duplicates_in_one_crowded_cell_are_found_by_length(seed):
    # Lines from the origin along x: two match exactly when their lengths differ by at most the tolerance.
    rng = random.Random(seed)
    lengths = [1 + 0.005 * rng.randint(0, 80) for _ in range(300)]
    kept = []
    for length in lengths:
        if not any(abs(length - k) <= 0.006 for k in kept):
            kept.append(length)
    g = join(*(poly([(0, 0), (length, 0)], close=False) for length in lengths))
    out, removed = g.remove_duplicate_contours(0.006)
    assert removed == len(lengths) - len(kept)
    assert [c.end[0] for c in out.iter_commands()][1::2] == kept
