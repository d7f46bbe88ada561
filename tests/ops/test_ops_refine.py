import hashlib
import itertools
import json
import math
import random

import pytest

from conftest import raises_exact
from kelvane.geo.algo.smooth import smooth_polyline_3d
from kelvane.ops import Ops
from kelvane.ops.transform.merge_lines import MergeLinesSpec
from kelvane.ops.transform.smooth import SmoothSpec

NAN = float("nan")


def rows(ops):
    """(type, end) per command; state and markers as their type alone."""
    out = []
    for c in ops.to_dict()["commands"]:
        out.append((c["type"], tuple(round(v, 9) for v in c["end"])) if "end" in c else (c["type"],))
    return out


def cuts(ops):
    """The LINE_TO pieces as ((x0, y0), (x1, y1)), each starting at the previous moving command's end."""
    pieces, pen = [], None
    for c in ops.to_dict()["commands"]:
        if "end" not in c:
            continue
        if c["type"] == "LINE_TO":
            pieces.append((pen[:2], c["end"][:2]))
        pen = c["end"]
    return pieces


def cut_count(ops, x, y=0.0):
    """How many LINE_TO pieces pass through (x, y) (axis-parallel pieces on y)."""
    n = 0
    for (x0, y0), (x1, y1) in cuts(ops):
        if abs(y0 - y) < 1e-9 and abs(y1 - y) < 1e-9 and min(x0, x1) <= x <= max(x0, x1):
            n += 1
    return n


def build(*paths, z=0.0):
    ops = Ops()
    for path in paths:
        ops.move_to(*path[0], z)
        for p in path[1:]:
            ops.line_to(*p, z)
    return ops


SQUARE = [(0, 0), (5, 0), (5, 5), (0, 5), (0, 0)]


# ---- overlapping-line merge ------------------------------------------------------------------------

def test_second_of_two_identical_squares_keeps_only_its_move():
    ops = build(SQUARE, SQUARE)
    before = rows(ops)
    ops.merge_overlapping_lines(0.01)
    assert rows(ops) == before[:6]


@pytest.mark.parametrize("order", ["long-first", "short-first"])
def test_line_inside_a_longer_line_disappears(order):
    long_, short = [(0, 0), (10, 0)], [(3, 0), (7, 0)]
    ops = build(long_, short) if order == "long-first" else build(short, long_)
    ops.merge_overlapping_lines(0.1)
    assert [c for c in cuts(ops)] == [((0.0, 0.0), (10.0, 0.0))]


def test_equal_lines_overlapping_by_half_the_later_keeps_the_rest_less_the_tolerance():
    ops = build([(0, 0), (10, 0)], [(5, 0), (15, 0)])
    ops.merge_overlapping_lines(0.1)
    assert rows(ops) == [("MOVE_TO", (0, 0, 0)), ("LINE_TO", (10, 0, 0)), ("MOVE_TO", (5, 0, 0)),
                         ("MOVE_TO", (10.1, 0, 0)), ("LINE_TO", (15, 0, 0))]


@pytest.mark.parametrize("b_start, kept", [
    (5.04, []),                            # 0.04 mm left between the covers: not more than tol / 2
    (5.06, [((4.9, 0.0), (4.96, 0.0))]),   # 0.06 mm: cut
])
def test_gap_between_covers_is_cut_only_when_longer_than_half_the_tolerance(b_start, kept):
    ops = build([(-20, 0), (4.8, 0)], [(b_start, 0), (30, 0)], [(0, 0), (10, 0)])
    ops.merge_overlapping_lines(0.1)
    got = [((round(a[0], 9), a[1]), (round(b[0], 9), b[1])) for a, b in cuts(ops)[2:]]
    assert got == kept


def line_at_heights(z0, z1):
    ops = Ops()
    ops.move_to(0, 0, z0)
    ops.line_to(10, 0, z1)
    return ops


@pytest.mark.parametrize("first, second, merges", [
    ((0, 0), (0, 0), True),    # everything at z 0: no z test
    ((1, 1), (2, 2), False),   # disjoint heights
    ((0, 1), (1, 2), True),    # ranges touch at z 1
    ((1, 1), (1, 1), True),
])
def test_z_ranges_must_touch(first, second, merges):
    ops = line_at_heights(*first)
    ops.extend(line_at_heights(*second))
    ops.merge_overlapping_lines(0.1)
    assert (len(cuts(ops)) == 1) is merges


@pytest.mark.parametrize("second, merges", [
    ([(0, 0.09), (10, 0.09)], True),
    ([(0, 0.11), (10, 0.11)], False),   # parallel, farther than the tolerance
    ([(5 - 5 * math.cos(math.radians(0.5)), -5 * math.sin(math.radians(0.5))),
      (5 + 5 * math.cos(math.radians(0.5)), 5 * math.sin(math.radians(0.5)))], True),
    ([(5 - 5 * math.cos(math.radians(1.0)), -5 * math.sin(math.radians(1.0))),
      (5 + 5 * math.cos(math.radians(1.0)), 5 * math.sin(math.radians(1.0)))], False),  # cos 0.99985
    ([(10, 0), (0, 0)], True),           # reversed direction
], ids=["near", "far", "half-degree", "one-degree", "reversed"])
def test_lines_merge_only_when_parallel_and_close(second, merges):
    ops = build([(0, 0), (10, 0)], second)
    ops.merge_overlapping_lines(0.1)
    assert (len(cuts(ops)) == 1) is merges


def test_curves_scans_and_mixed_paths_are_copied_whole():
    ops = build(SQUARE)
    ops.move_to(0, 0, 0)
    ops.line_to(5, 0, 0)              # covered by the square, but its path holds an arc
    ops.arc_to(0, 0, -2.5, 0, False, 0)
    ops.move_to(0, 0, 0)
    ops.scan_to(5, 0, 0, b"\x10\x20")
    ops.move_to(0, 0, 0)
    ops.bezier_to((1, 1, 0), (4, 1, 0), (5, 0, 0))
    before = ops.to_dict()
    ops.merge_overlapping_lines(0.1)
    after = ops.to_dict()
    assert after == before
    assert all(ops.inspect(i).state is not None for i in range(len(ops)))


def test_nothing_overlapping_keeps_the_commands_and_adds_snapshots():
    ops = Ops()
    ops.set_power(0.5)
    ops.move_to(0, 0, 0)
    ops.line_to(10, 0, 0)
    ops.line_to(10, 10, 0)
    before = ops.to_dict()
    ops.merge_overlapping_lines(0.1)
    assert ops.to_dict() == before
    assert [ops.inspect(i).state.power for i in range(1, 4)] == [0.5] * 3


def test_kept_lines_keep_snapshots_and_new_pieces_have_none():
    ops = build([(0, 0), (10, 0)], [(5, 0), (15, 0)])
    ops.merge_overlapping_lines(0.1)
    assert ops.inspect(1).state is not None      # copied line
    assert ops.inspect(3).state is None and ops.inspect(4).state is None  # new move and piece


def test_move_is_inserted_after_a_covered_line_and_a_state_command():
    ops = build([(0, 0), (10, 0)])
    ops.move_to(2, 0, 0)
    ops.line_to(6, 0, 0)      # fully covered
    ops.set_power(0.3)
    ops.line_to(6, 5, 0)
    ops.merge_overlapping_lines(0.1)
    assert rows(ops) == [("MOVE_TO", (0, 0, 0)), ("LINE_TO", (10, 0, 0)), ("MOVE_TO", (2, 0, 0)),
                         ("SET_POWER",), ("MOVE_TO", (6, 0, 0)), ("LINE_TO", (6, 5, 0))]


@pytest.mark.parametrize("order", list(itertools.permutations(range(3))))
def test_near_equal_lines_leave_their_shared_stretch_cut_exactly_once(order):
    # Lengths 10, 10 + 8e-6 and 10 + 1.6e-5: pairwise differences around the old 1e-5 band.
    lines = [[(0, 0), (10, 0)], [(0, 0), (10 + 0.8e-5, 0)], [(0, 0), (10 + 1.6e-5, 0)]]
    ops = build(*(lines[k] for k in order))
    ops.merge_overlapping_lines(0.01)
    assert [cut_count(ops, x) for x in (0.0, 0.5, 5.0, 9.5, 10.0)] == [1] * 5


@pytest.mark.parametrize("tolerance", [NAN, -0.1])
def test_nan_or_negative_tolerance_merges_nothing(tolerance):
    ops = build(SQUARE, SQUARE)
    before = ops.to_dict()
    ops.merge_overlapping_lines(tolerance)
    assert ops.to_dict() == before and ops.inspect(1).state is not None


@pytest.mark.parametrize("path", [
    [(0, 0), (1e6, 1e6)],                    # a long diagonal over a million 1 mm cells per side
    [(1e150, 0), (1e150 + 1e140, 0)],        # coordinates far outside any 64-bit cell number
], ids=["long-diagonal", "far-away"])
def test_huge_or_far_lines_still_merge(path):
    ops = build(SQUARE, path, path)
    ops.merge_overlapping_lines(0.01)
    assert len(cuts(ops)) == 5
    assert rows(ops)[-1][0] == "MOVE_TO"


def test_lines_whose_length_overflows_never_merge():
    path = [(-1e308, -1e308), (1e308, 1e308)]
    ops = build(SQUARE, path, path)
    ops.merge_overlapping_lines(0.01)
    assert len(cuts(ops)) == 6


def test_non_finite_lines_are_left_alone_and_the_rest_merges():
    inf = float("inf")
    ops = build(SQUARE, [(0, 0), (inf, 0)], [(NAN, 0), (5, 0)], SQUARE)
    ops.merge_overlapping_lines(0.01)
    assert len(cuts(ops)) == 6


def test_merge_lines_spec_applies_the_merge():
    a, b = build(SQUARE, SQUARE), build(SQUARE, SQUARE)
    a.apply_transformers([MergeLinesSpec(0.01)])
    b.merge_overlapping_lines(0.01)
    assert a.to_dict() == b.to_dict() and len(cuts(a)) == 4


def crowded_grid():
    """Squares sharing their edges over 200 x 200 mm (tens of thousands of grid cells at the smaller
    tolerances), 20,000 short strokes laid along the grid lines at offsets inside and outside the
    tolerances, a few arcs and power changes between the paths."""
    rng = random.Random(83)
    ops = Ops()
    for i in range(40):
        for j in range(40):
            x, y = 5.0 * i, 5.0 * j
            if (i * 7 + j) % 29 == 0:
                ops.set_power(0.1 * (i % 9))
            ops.move_to(x, y, 0.0)
            for p in [(x + 5, y), (x + 5, y + 5), (x, y + 5), (x, y)]:
                ops.line_to(*p, 0.0)
            if (i + j * 3) % 41 == 0:
                ops.arc_to(x + 2, y, 1, 0, False, 0.0)
    for _ in range(20000):
        row = 5.0 * rng.randrange(41)
        a = rng.uniform(-3, 200)
        b = a + rng.uniform(0.001, 8)
        off = rng.choice([0.0, 0.004, -0.009, 0.011, 0.3])
        if rng.random() < 0.5:
            ops.move_to(a, row + off, 0.0)
            ops.line_to(b, row + off * rng.random(), 0.0)
        else:
            ops.move_to(row + off, a, 0.0)
            ops.line_to(row, b, 0.0)
            ops.line_to(row + 0.002, b + 1.0, 0.0)
    return ops


# Recorded from the merge as it was before its cells were examined in blocks on the thread pool.
@pytest.mark.parametrize("tolerance, count, digest", [
    (0.01, 36849, "5fe8c7e785f63dd3"),
    (0.0, 55817, "cf06df1e3f7bc28e"),
    (0.5, 31296, "321bf55555317ab5"),
])
def test_crowded_grid_merges_as_recorded(tolerance, count, digest):
    ops = crowded_grid()
    ops.merge_overlapping_lines(tolerance)
    commands = ops.to_dict()["commands"]
    assert len(commands) == count
    assert hashlib.sha256(json.dumps(commands, sort_keys=True).encode()).hexdigest()[:16] == digest


# ---- smoothing -------------------------------------------------------------------------------------

def jagged(n=40):
    return [(i * 0.5, 0.3 * (-1) ** i) for i in range(n)]


def test_amount_zero_leaves_everything_untouched():
    ops = build(jagged())
    ops.arc_to(0, 0, -5, 0, False, 0)
    before = ops.to_dict()
    ops.smooth(0, 30.0)
    assert ops.to_dict() == before


def test_arcs_are_smoothed_with_their_path():
    ops = build(jagged())
    ops.arc_to(0, 0, -9.75, 0, False, 0)
    expected_points = [c.end for c in (lambda o: (o.linearize_arcs(), [o.inspect(i) for i in range(len(o))])[1])(
        Ops.from_dict(ops.to_dict()))]
    ops.smooth(50, 30.0)
    want = smooth_polyline_3d(expected_points, 50, 30.0)
    assert [r[0] for r in rows(ops)] == ["MOVE_TO"] + ["LINE_TO"] * (len(want) - 1)
    assert [tuple(c["end"]) for c in ops.to_dict()["commands"]] == want


@pytest.mark.parametrize("curve", ["bezier", "quadratic", "scan"])
def test_paths_with_curves_or_scans_are_copied_with_arcs_as_lines(curve):
    ops = build(jagged(10))
    ops.arc_to(0, 0, -2.25, 0, False, 0)
    if curve == "bezier":
        ops.bezier_to((1, 1, 0), (2, 1, 0), (3, 0, 0))
    elif curve == "quadratic":
        ops.quadratic_bezier_to((1, 1, 0), (3, 0, 0))
    else:
        ops.scan_to(3, 0, 0, b"\x01\x02")
    ops.preload_state()
    expected = Ops.from_dict(ops.to_dict())
    expected.preload_state()
    expected.linearize_arcs()
    ops.smooth(50, 30.0)
    assert ops.to_dict() == expected.to_dict()
    assert ops.inspect(1).state is not None       # moved over with its snapshot


@pytest.mark.parametrize("threshold, corner_kept", [(100.0, True), (30.0, False)])
def test_threshold_keeps_sharper_corners_in_place(threshold, corner_kept):
    ops = build([(0, 0), (10, 0), (10, 10)])
    ops.smooth(50, threshold)
    ends = [tuple(c["end"][:2]) for c in ops.to_dict()["commands"]]
    assert ((10.0, 0.0) in ends) is corner_kept
    assert ends[0] == (0.0, 0.0) and ends[-1] == (10.0, 10.0)


def test_two_point_path_is_rebuilt_without_snapshot_or_axes():
    ops = Ops()
    ops.set_power(0.5)
    ops.move_to(1, 2, 3)
    ops.line_to(4, 5, 6)
    ops.preload_state()
    ops.smooth(50, 30.0)
    assert rows(ops) == [("SET_POWER",), ("MOVE_TO", (1, 2, 3)), ("LINE_TO", (4, 5, 6))]
    assert ops.inspect(1).state is None and ops.inspect(2).state is None


def test_state_commands_stay_between_the_paths():
    ops = build(jagged())
    ops.set_power(0.2)
    ops.extend(build([(p[0], p[1] + 5) for p in jagged()]))
    ops.smooth(50, 30.0)
    types = [r[0] for r in rows(ops)]
    k = types.index("SET_POWER")
    assert types.count("MOVE_TO") == 2 and types[k + 1] == "MOVE_TO" and 0 < k
    assert all(r[1][1] < 1 for r in rows(ops)[:k]) and all(r[1][1] > 4 for r in rows(ops)[k + 1:])


@pytest.mark.parametrize("amount", [400, 100_000])
def test_amounts_above_100_are_not_clamped(amount):
    points = [(x, y, 0.0) for x, y in jagged(400)]
    a, b = build(jagged(400)), build(jagged(400))
    a.smooth(100, 30.0)
    b.smooth(amount, 30.0)
    assert [tuple(c["end"]) for c in b.to_dict()["commands"]] == smooth_polyline_3d(points, amount, 30.0)
    assert b.to_dict() != a.to_dict()


def test_smooth_spec_applies_the_smoothing():
    a, b = build(jagged()), build(jagged())
    a.apply_transformers([SmoothSpec(50, 30.0)])
    b.smooth(50, 30.0)
    assert a.to_dict() == b.to_dict() != build(jagged()).to_dict()


# ---- arguments -------------------------------------------------------------------------------------

@pytest.mark.parametrize("call, exc, text", [
    (lambda o: o.smooth(-1, 30.0), OverflowError, "can't convert negative int to unsigned"),
    (lambda o: o.smooth(1.5, 30.0), TypeError, "argument 'amount': 'float' object cannot be interpreted as an integer"),
    (lambda o: o.smooth(2 ** 32, 30.0), OverflowError, None),
    (lambda o: o.smooth(5, "x"), TypeError, "argument 'corner_angle_threshold': must be real number, not str"),
    (lambda o: o.merge_overlapping_lines("x"), TypeError, "argument 'tolerance': must be real number, not str"),
])
def test_bad_arguments(call, exc, text):
    ops = build(SQUARE)
    before = ops.to_dict()
    if text is None:
        with pytest.raises(exc):
            call(ops)
    else:
        with raises_exact(exc, text):
            call(ops)
    assert ops.to_dict() == before


def test_methods_return_none():
    ops = build(SQUARE)
    assert ops.merge_overlapping_lines(0.1) is None and ops.smooth(5, 30.0) is None
