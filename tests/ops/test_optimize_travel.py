"""Travel optimisation: the workpiece level, the segment level and the Python entry points."""
import math
import random

import pytest

from conftest import raises_exact
from kelvane.ops import Ops
from kelvane.ops.state import AirAssistMode
from kelvane.ops.types import SectionType
from kelvane.ops.transform.merge_scanlines import MergeScanlinesSpec
from kelvane.ops.transform.optimize import OptimizeSpec, optimize_travel


class Progress:
    """A progress callable recording reports; cancels once `cancel_after` questions were answered."""

    def __init__(self, cancel_after=None):
        self.reports, self.questions, self.cancel_after = [], 0, cancel_after

    def __call__(self, fraction, message):
        self.reports.append((round(fraction, 4), message))

    def is_cancelled(self):
        self.questions += 1
        return self.cancel_after is not None and self.questions > self.cancel_after


def short(ops):
    """Commands as compact tuples: moves as (kind, x, y), others as (TYPE, value)."""
    out = []
    for c in ops.to_dict()["commands"]:
        t = c["type"]
        if "end" in c:
            kind = {"MOVE_TO": "M", "LINE_TO": "L", "SCAN_LINE": "S", "ARC_TO": "A"}[t]
            x, y, _ = c["end"]
            out.append((kind, x, y, tuple(c["power_values"])) if kind == "S" else (kind, x, y))
        else:
            out.append((t, next((v for k, v in c.items() if k != "type"), None)))
    return out


def build(*segments, power=0.5):
    """One SetPower, then each segment as MoveTo to its first point and LineTo to the rest."""
    ops = Ops()
    ops.set_power(power)
    for seg in segments:
        add(ops, seg)
    return ops


def add(ops, seg):
    ops.move_to(seg[0][0], seg[0][1], 0)
    for x, y in seg[1:]:
        ops.line_to(x, y, 0)


def moves(ops):
    return [c for c in short(ops) if c[0] in ("M", "L", "S")]


def workpiece(ops, uid, *segments):
    ops.workpiece_start(uid)
    for seg in segments:
        add(ops, seg)
    ops.workpiece_end(uid)


# ---- segment level --------------------------------------------------------------------------------

SEGMENT_PROGRESS = [(0.0, "Preprocessing for optimization..."), (0.05, "Analyzing and bucketing path segments..."),
                    (0.9, "Reassembling optimized paths..."), (1.0, "Optimization complete")]


def test_empty_sequence_reports_the_four_steps_and_stays_empty():
    ops, progress = Ops(), Progress()
    optimize_travel(ops, progress_cb=progress)
    assert short(ops) == [] and progress.reports == SEGMENT_PROGRESS


@pytest.mark.parametrize("allow_flip, expected", [
    (True, [("M", 0, 0), ("L", 10, 0), ("M", 11, 0), ("L", 30, 0)]),
    (False, [("M", 0, 0), ("L", 10, 0), ("M", 30, 0), ("L", 11, 0)]),
])
def test_open_segment_reversed_only_when_flipping_is_allowed(allow_flip, expected):
    ops = build([(0, 0), (10, 0)], [(30, 0), (11, 0)])
    optimize_travel(ops, allow_flip=allow_flip)
    assert moves(ops) == expected


def test_nearest_neighbour_reorders_and_keeps_markers_in_place():
    ops = Ops()
    ops.layer_start("L")
    ops.set_power(0.5)
    for seg in ([(0, 0), (10, 0)], [(100, 0), (110, 0)], [(20, 0), (30, 0)]):
        add(ops, seg)
    ops.layer_end("L")
    ops.move_to(5, 5, 0)
    optimize_travel(ops)
    assert short(ops) == [("LAYER_START", "L"), ("SET_POWER", 0.5), ("M", 0, 0), ("L", 10, 0), ("M", 20, 0),
                          ("L", 30, 0), ("M", 100, 0), ("L", 110, 0), ("LAYER_END", "L"), ("M", 5, 5)]


def test_groups_of_different_air_assist_are_never_merged():
    ops = build([(0, 0), (10, 0)], [(100, 0), (110, 0)])
    ops.set_air_assist(AirAssistMode.ON)
    add(ops, [(11, 0), (12, 0)])
    add(ops, [(200, 0), (210, 0)])
    optimize_travel(ops)
    assert short(ops) == [("SET_POWER", 0.5), ("M", 0, 0), ("L", 10, 0), ("M", 100, 0), ("L", 110, 0),
                          ("SET_AIR_ASSIST", "On"), ("M", 11, 0), ("L", 12, 0), ("M", 200, 0), ("L", 210, 0)]


def test_a_move_followed_by_a_move_is_a_segment_of_its_own():
    ops = build([(0, 0), (10, 0)], [(50, 0)], [(20, 0), (30, 0)])
    optimize_travel(ops)
    assert moves(ops) == [("M", 0, 0), ("L", 10, 0), ("M", 20, 0), ("L", 30, 0), ("M", 50, 0)]


SQUARE = [(0, 0), (10, 0), (10, 10), (0, 10), (0, 0)]


@pytest.mark.parametrize("head, prefer_corners, expected_loop", [
    # Entered at (10, 10): the loop restarts after that vertex and closes at it.
    ((11, 11), False, [(10, 10), (0, 10), (0, 0), (10, 0), (10, 10)]),
    # Near the start (0, 0): any vertex may be entered, so the start it is ...
    ((-1, 1), False, [(0, 0), (10, 0), (10, 10), (0, 10), (0, 0)]),
    # ... but the start of a closed loop is no corner: the nearest corner (0, 10) is taken.
    ((-1, 1), True, [(0, 10), (0, 0), (10, 0), (10, 10), (0, 10)]),
])
def test_closed_segment_is_entered_at_the_best_vertex(head, prefer_corners, expected_loop):
    ops = build([(head[0] + 50, head[1]), head], SQUARE)
    optimize_travel(ops, best_start_point=True, prefer_corners=prefer_corners)
    assert [c[1:] for c in moves(ops)[2:]] == expected_loop
    assert [c[0] for c in moves(ops)[2:]] == ["M", "L", "L", "L", "L"]


def test_closed_segment_without_best_start_point_is_an_open_one():
    ops = build([(50, 11), (11, 11)], SQUARE)
    optimize_travel(ops, allow_flip=False, prefer_corners=True)
    # Entered at its start although (10, 10) is nearer: no re-entry without best_start_point.
    assert [c[1:] for c in moves(ops)[2:]] == SQUARE


def scan_group(lines, trailing=True):
    ops = Ops()
    ops.set_power(1.0)
    for (x0, y0, x1, y1, power) in lines:
        ops.move_to(x0, y0, 0)
        ops.scan_to(x1, y1, 0, bytes(power))
    if trailing:
        ops.move_to(0, 99, 0)
    return ops


@pytest.mark.parametrize("trailing", [True, False], ids=["scan-run path", "segment path"])
def test_scan_lines_are_reordered_flipped_and_zero_power_lines_dropped(trailing):
    ops = scan_group([(0, 0, 10, 0, [1, 2]), (0, 5, 10, 5, [0, 0]), (100, 1, 200, 1, [5]), (20, 1, 11, 1, [3, 4])],
                     trailing)
    optimize_travel(ops)
    expected = [("M", 0, 0), ("S", 10, 0, (1, 2)), ("M", 11, 1), ("S", 20, 1, (4, 3)), ("M", 100, 1), ("S", 200, 1, (5,))]
    # The trailing MoveTo of a scan-run group is not written back.
    assert moves(ops) == expected


def scans_then_non_finite():
    """Scan lines ahead of the non-finite point: what the group holds is read past its first scan line."""
    ops = scan_group([(0, 0, 10, 0, [1, 2]), (100, 1, 200, 1, [5]), (20, 1, 11, 1, [3, 4])], trailing=False)
    add(ops, [(50, 50), (60, math.inf)])
    add(ops, [(12, 1), (13, 1)])
    return ops


@pytest.mark.parametrize("make", [
    lambda: build([(0, 0), (10, 0)], [(100, 0), (110, 0)], [(math.nan, 0), (20, 0)], [(11, 0), (12, 0)]),
    scans_then_non_finite,
], ids=["lines", "scan lines first"])
def test_a_group_holding_a_non_finite_point_is_passed_through(make):
    ops = make()
    before = short(ops)
    optimize_travel(ops)
    assert str(short(ops)) == str(before)


def test_power_is_written_in_front_of_the_first_command_that_holds_it():
    ops = build([(0, 0), (10, 0)])
    ops.set_power(1.0)
    add(ops, [(100, 0), (110, 0)])
    add(ops, [(20, 0), (30, 0)])
    optimize_travel(ops)
    assert short(ops) == [("SET_POWER", 0.5), ("M", 0, 0), ("L", 10, 0), ("SET_POWER", 1.0), ("M", 20, 0),
                          ("L", 30, 0), ("M", 100, 0), ("L", 110, 0)]


def test_two_reordered_segments_keep_their_spindle_speeds():
    ops = build([(0, 0), (10, 0)])
    ops.set_spindle_rpm(1000)
    add(ops, [(100, 0), (110, 0)])
    ops.set_spindle_rpm(2000)
    add(ops, [(20, 0), (30, 0)])
    optimize_travel(ops)
    assert short(ops) == [("SET_POWER", 0.5), ("M", 0, 0), ("L", 10, 0), ("SET_SPINDLE_RPM", 2000), ("M", 20, 0),
                          ("L", 30, 0), ("SET_SPINDLE_RPM", 1000), ("M", 100, 0), ("L", 110, 0)]


def test_a_pierce_dwell_inside_a_segment_keeps_it_from_being_reversed():
    ops = build([(0, 0), (10, 0)])
    ops.move_to(30, 0, 0)
    ops.dwell(200)
    ops.line_to(11, 0, 0)
    optimize_travel(ops)
    assert short(ops)[3:] == [("M", 30, 0), ("DWELL", 200.0), ("L", 11, 0)]


def test_a_custom_command_in_front_of_a_reversed_segment_stays_in_front():
    ops = build([(0, 0), (10, 0)])
    ops.custom("M7")
    add(ops, [(30, 0), (11, 0)])
    ops.custom("M9")
    optimize_travel(ops)
    assert short(ops)[3:] == [("CUSTOM", "M7"), ("M", 11, 0), ("L", 30, 0), ("CUSTOM", "M9")]


def test_commands_before_the_first_move_of_a_group_are_written_in_front():
    ops = Ops()
    ops.set_power(0.5)
    ops.line_to(5, 5, 0)
    add(ops, [(0, 0), (10, 0)])
    add(ops, [(100, 0), (110, 0)])
    add(ops, [(20, 0), (30, 0)])
    optimize_travel(ops)
    assert moves(ops) == [("L", 5, 5), ("M", 0, 0), ("L", 10, 0), ("M", 20, 0), ("L", 30, 0), ("M", 100, 0),
                          ("L", 110, 0)]


def in_a_row(n, y=0.0):
    """n segments along a line, already in their best order (2-opt finds nothing to improve)."""
    return [[(2 * k, y), (2 * k + 1, y)] for k in range(n)]


def groups_of(*sizes):
    """Groups of segments separated by a change of air assist."""
    ops = Ops()
    ops.set_power(0.5)
    for g, n in enumerate(sizes):
        ops.set_air_assist(AirAssistMode.ON if g % 2 else AirAssistMode.OFF)
        for seg in in_a_row(n, y=10.0 * g):
            add(ops, seg)
    return ops


@pytest.mark.parametrize("sizes, questions", [
    ((1001,), 1),          # ordering only: one question before the job, none for 2-opt
    ((1000,), 2),          # a full job: one more before its single 2-opt pass
    ((750,) * 10, 10 + 6),  # 1500 commands each: the first six fit the 10,000-command budget
], ids=["1001 segments", "1000 segments", "ten groups of 1500 commands"])
def test_two_opt_runs_only_on_the_groups_the_budget_admits(sizes, questions):
    ops, progress = groups_of(*sizes), Progress()
    optimize_travel(ops, progress_cb=progress)
    assert progress.questions == questions


def test_job_progress_is_weighted_by_segments():
    ops, progress = groups_of(10, 10, 10), Progress()
    optimize_travel(ops, progress_cb=progress)
    assert progress.reports == SEGMENT_PROGRESS[:2] + [
        (0.05, "Optimizing segment 1/3..."), (0.3333, "Optimizing segment 2/3..."),
        (0.6167, "Optimizing segment 3/3...")] + SEGMENT_PROGRESS[2:]


def test_groups_whose_jobs_were_cancelled_are_written_back_unchanged():
    ops, progress = groups_of(3, 3), Progress(cancel_after=0)
    ops.move_to(500, 500, 0)
    before = short(ops)
    optimize_travel(ops, progress_cb=progress)
    assert short(ops) == before and progress.reports == SEGMENT_PROGRESS


def greedy(segments, allow_flip):
    """The nearest-neighbour order by brute force: (index, reversed) pairs.  Squared distances as the
    engine computes them; among equally near ends the lowest segment index wins, a start before an end."""
    def dist_sq(p, q):
        dx, dy = q[0] - p[0], q[1] - p[1]
        return dx * dx + dy * dy

    order, rest = [(0, False)], set(range(1, len(segments)))
    cur = segments[0][1]
    while rest:
        best = min(((dist_sq(cur, segments[k][e]), k, e) for k in rest for e in (0, 1)))
        _, k, e = best
        flip = allow_flip and e == 1
        order.append((k, flip))
        cur = segments[k][0 if flip else 1]
        rest.remove(k)
    return order


def point(rnd, layout):
    # "grid": small integer coordinates, so most ends are equally near several others (and many coincide).
    return (rnd.uniform(0, 500), rnd.uniform(0, 500)) if layout == "random" else \
        (float(rnd.randint(0, 4)), float(rnd.randint(0, 4)))


@pytest.mark.parametrize("seed", range(5))
@pytest.mark.parametrize("allow_flip", [True, False])
@pytest.mark.parametrize("layout", ["random", "grid"])
def test_nearest_neighbour_agrees_with_brute_force(seed, allow_flip, layout):
    rnd = random.Random(seed)
    segments = [(point(rnd, layout), point(rnd, layout)) for _ in range(40)]
    ops = build(*segments)
    # Answering the job's question but cancelling before the first 2-opt pass leaves the greedy order.
    optimize_travel(ops, allow_flip=allow_flip, progress_cb=Progress(cancel_after=1))
    got = [c[1:] for c in moves(ops)]
    expected = []
    for k, flip in greedy(segments, allow_flip):
        a, b = segments[k]
        expected += [b, a] if flip else [a, b]
    assert got == expected


def curved_segment(rnd, layout):
    """A segment of a line, an arc and a Bezier whose inner points lie off its two ends, as its own Ops."""
    p = [point(rnd, layout) for _ in range(4)]
    seg = Ops()
    seg.move_to(p[0][0], p[0][1], 0.0)
    seg.line_to(p[1][0], p[1][1], 0.0)
    seg.arc_to(p[2][0], p[2][1], rnd.uniform(-3, 3), rnd.uniform(-3, 3), rnd.random() < 0.5, 0.0)
    seg.bezier_to((p[1][0], p[3][1], 0.0), (p[3][0], p[2][1], 0.0), (p[3][0], p[3][1], 0.0))
    return seg


def moving_commands(ops):
    return [c for c in ops.to_dict()["commands"] if "end" in c]


@pytest.mark.parametrize("seed", range(3))
@pytest.mark.parametrize("allow_flip", [True, False])
@pytest.mark.parametrize("layout", ["random", "grid"])
def test_nearest_neighbour_of_curved_segments_takes_each_whole_or_reversed(seed, allow_flip, layout):
    # After a reversed segment the walk goes on from the segment's start, and each segment comes out
    # as it was or as flip_ops gives it, command for command.
    rnd = random.Random(seed)
    segs = [curved_segment(rnd, layout) for _ in range(30)]
    ends = [(moving_commands(s)[0]["end"][:2], moving_commands(s)[-1]["end"][:2]) for s in segs]
    ops = Ops()
    ops.set_power(0.5)
    for s in segs:
        for c in moving_commands(s):
            x, y, z = c["end"]
            if c["type"] == "MOVE_TO":
                ops.move_to(x, y, z)
            elif c["type"] == "LINE_TO":
                ops.line_to(x, y, z)
            elif c["type"] == "ARC_TO":
                ops.arc_to(x, y, *c["center_offset"], c["clockwise"], z)
            else:
                ops.bezier_to(c["control1"], c["control2"], c["end"])
    optimize_travel(ops, allow_flip=allow_flip, progress_cb=Progress(cancel_after=1))
    expected = []
    for k, flip in greedy(ends, allow_flip):
        expected += moving_commands(segs[k].flip_ops() if flip else segs[k])
    assert moving_commands(ops) == expected


def test_two_opt_never_lengthens_the_greedy_travel_and_shortens_it_on_random_inputs():
    gains = []
    for seed in range(5):
        rnd = random.Random(100 + seed)
        segs = [[(rnd.uniform(0, 500), rnd.uniform(0, 500)), (rnd.uniform(0, 500), rnd.uniform(0, 500))]
                for _ in range(40)]
        greedy_only, refined = build(*segs), build(*segs)
        optimize_travel(greedy_only, progress_cb=Progress(cancel_after=1))
        optimize_travel(refined)
        gains.append(travel(greedy_only) - travel(refined))
    assert min(gains) >= -1e-9 and max(gains) > 1.0


def travel(ops):
    pts = moves(ops)
    total, cur = 0.0, None
    for c in pts:
        if c[0] == "M" and cur is not None:
            total += math.dist(cur, c[1:3])
        cur = c[1:3]
    return total


# ---- workpiece level ------------------------------------------------------------------------------

WP_PROGRESS = [(0.0, "Analyzing workpieces..."), (0.1, "Optimizing workpiece order..."),
               (0.9, "Reassembling optimized workpieces..."), (1.0, "Workpiece optimization complete")]

A = [(0, 0), (10, 0)]
B = [(500, 0), (510, 0)]
C = [(20, 0), (30, 0)]


def test_workpieces_are_reordered_with_outside_commands_kept_in_their_slots():
    ops = Ops()
    ops.set_spindle_rpm(12000)
    ops.set_power(0.5)
    workpiece(ops, "A", A)
    ops.layer_start("L")
    workpiece(ops, "B", B)
    ops.dwell(100)
    workpiece(ops, "C", C)
    ops.move_to(0, 900, 0)
    progress = Progress()
    optimize_travel(ops, progress_cb=progress)
    assert short(ops) == [
        ("SET_SPINDLE_RPM", 12000), ("SET_POWER", 0.5),
        ("WORKPIECE_START", "A"), ("M", 0, 0), ("L", 10, 0), ("WORKPIECE_END", "A"),
        ("LAYER_START", "L"),
        ("WORKPIECE_START", "C"), ("M", 20, 0), ("L", 30, 0), ("WORKPIECE_END", "C"),
        ("DWELL", 100.0),
        ("WORKPIECE_START", "B"), ("M", 500, 0), ("L", 510, 0), ("WORKPIECE_END", "B"),
        ("M", 0, 900)]
    assert progress.reports == WP_PROGRESS


@pytest.mark.parametrize("kind, reversed_", [("cutting", True), ("travel only", False), ("holds a section", False)])
def test_a_workpiece_reached_at_its_exit_is_reversed_only_when_it_can_be(kind, reversed_):
    ops = Ops()
    ops.set_power(0.5)
    workpiece(ops, "A", A)
    ops.workpiece_start("B")
    if kind == "holds a section":
        ops.ops_section_start(SectionType.VECTOR_OUTLINE, "B")
    ops.move_to(100, 0, 0)
    if kind == "travel only":
        ops.move_to(11, 0, 0)
    else:
        ops.line_to(11, 0, 0)
    if kind == "holds a section":
        ops.ops_section_end(SectionType.VECTOR_OUTLINE)
    ops.workpiece_end("B")
    workpiece(ops, "C", [(300, 0), (310, 0)])
    optimize_travel(ops)
    got = [c[1:] for c in moves(ops)][2:4]
    assert got == ([(11, 0), (100, 0)] if reversed_ else [(100, 0), (11, 0)])


def test_a_start_marker_inside_an_open_workpiece_closes_it():
    ops = Ops()
    ops.set_power(0.5)
    ops.workpiece_start("A")
    add(ops, A)
    workpiece(ops, "B", B)
    workpiece(ops, "C", C)
    optimize_travel(ops)
    assert [c for c in short(ops) if c[0].startswith("WORKPIECE")] == [
        ("WORKPIECE_START", "A"), ("WORKPIECE_END", "A"), ("WORKPIECE_START", "C"), ("WORKPIECE_END", "C"),
        ("WORKPIECE_START", "B"), ("WORKPIECE_END", "B")]


def three_workpieces():
    ops = Ops()
    ops.set_power(0.5)
    workpiece(ops, "A", A)
    workpiece(ops, "B", B)
    workpiece(ops, "C", C)
    return ops


def uids(ops):
    return [c[1] for c in short(ops) if c[0] == "WORKPIECE_START"]


@pytest.mark.parametrize("kwargs, order, reports", [
    ({}, ["A", "C", "B"], 4),
    # B, the first free workpiece, starts the order of the free ones.
    ({"preserve_first": True}, ["A", "B", "C"], 4),
    ({"preserve_order": ["A", "B", "C"]}, ["A", "B", "C"], 1),
    ({"preserve_order": ["B"]}, ["A", "B", "C"], 4),
], ids=["free", "first preserved", "all preserved", "B preserved"])
def test_preserved_workpieces_keep_their_positions(kwargs, order, reports):
    ops, progress = three_workpieces(), Progress()
    before = short(ops)
    optimize_travel(ops, progress_cb=progress, **kwargs)
    assert uids(ops) == order and progress.reports == WP_PROGRESS[:reports]
    if reports == 1:
        assert short(ops) == before


def test_a_preserved_workpiece_at_position_one_of_four():
    ops = Ops()
    ops.set_power(0.5)
    for uid, seg in (("A", A), ("P", [(900, 900), (901, 900)]), ("B", B), ("C", C)):
        workpiece(ops, uid, seg)
    optimize_travel(ops, preserve_order=("P",))
    assert uids(ops) == ["A", "P", "C", "B"]


def test_preserve_first_with_two_workpieces_rebuilds_the_sequence():
    ops = Ops()
    ops.set_power(0.5)
    workpiece(ops, "A", A)
    ops.workpiece_start("B")
    ops.set_power(0.5)  # redundant: the rebuild re-creates state from the snapshots
    add(ops, B)
    ops.workpiece_end("B")
    optimize_travel(ops, preserve_first=True)
    assert [c[0] for c in short(ops)].count("SET_POWER") == 1 and uids(ops) == ["A", "B"]


def test_an_empty_workpiece_stops_after_the_analysis():
    ops, progress = Ops(), Progress()
    ops.workpiece_start("E")
    ops.workpiece_end("E")
    ops.set_power(0.5)
    workpiece(ops, "A", [(50, 0), (60, 0)])
    add(ops, [(0, 0), (1, 0)])
    before = short(ops)
    optimize_travel(ops, progress_cb=progress)
    assert short(ops) == before and progress.reports == WP_PROGRESS[:1]


def test_one_workpiece_goes_to_the_segment_level_with_its_markers_in_place():
    ops = Ops()
    ops.set_power(0.5)
    workpiece(ops, "A", A, B, C)
    add(ops, [(600, 0), (601, 0)])
    progress = Progress()
    optimize_travel(ops, progress_cb=progress)
    assert short(ops)[0] == ("WORKPIECE_START", "A") and short(ops)[8] == ("WORKPIECE_END", "A")
    assert [c[1:] for c in moves(ops)][:6] == [(0, 0), (10, 0), (20, 0), (30, 0), (500, 0), (510, 0)]
    assert progress.reports[0] == SEGMENT_PROGRESS[0]


def test_cancellation_before_the_first_two_opt_pass_keeps_the_nearest_neighbour_order():
    ops, progress = Ops(), Progress(cancel_after=0)
    ops.set_power(0.5)
    for uid, seg in (("A", A), ("B", B), ("C", C), ("D", [(40, 0), (50, 0)])):
        workpiece(ops, uid, seg)
    optimize_travel(ops, progress_cb=progress)
    assert uids(ops) == ["A", "C", "D", "B"] and progress.reports == WP_PROGRESS and progress.questions == 1


def test_a_workpiece_with_a_non_finite_point_keeps_its_position():
    ops = Ops()
    ops.set_power(0.5)
    workpiece(ops, "A", A)
    workpiece(ops, "N", [(math.inf, 0), (1, 0)])
    workpiece(ops, "B", B)
    workpiece(ops, "C", C)
    optimize_travel(ops)
    assert uids(ops) == ["A", "N", "C", "B"]


# ---- entry points ---------------------------------------------------------------------------------

def test_the_method_and_the_transformer_run_the_same_operation():
    expected = three_workpieces()
    optimize_travel(expected)
    by_method = three_workpieces()
    assert by_method.optimize_travel() is None
    by_spec = three_workpieces()
    by_spec.apply_transformers([OptimizeSpec(True, False, [])])
    assert short(by_method) == short(expected) == short(by_spec)


def test_a_spec_with_a_scan_line_merge_merges_before_it_orders():
    ops = Ops()
    for y in (0.0, 1.0):
        for x0 in (0.0, 6.0):
            ops.move_to(x0, y, 0)
            ops.scan_to(x0 + 5, y, 0, [255] * 5)
    ops.apply_transformers([OptimizeSpec(False, False, [], MergeScanlinesSpec(0, 6000, 12000, 2, 0.05))])
    assert [c[3] for c in short(ops) if c[0] == "S"] == [(255,) * 5 + (0,) + (255,) * 5] * 2


@pytest.mark.parametrize("call, exc, message", [
    (lambda o: optimize_travel(1), TypeError, "argument 'ops': 'int' object is not an instance of 'Ops'"),
    (lambda o: optimize_travel(o, allow_flip=1), TypeError,
     "argument 'allow_flip': 'int' object is not an instance of 'bool'"),
    (lambda o: optimize_travel(o, prefer_corners=None), TypeError,
     "argument 'prefer_corners': 'NoneType' object is not an instance of 'bool'"),
    (lambda o: optimize_travel(o, preserve_order="ab"), TypeError,
     "argument 'preserve_order': expected a sequence, not str"),
    (lambda o: o.optimize_travel(preserve_order=["a", 1]), TypeError,
     "argument 'preserve_order': 'int' object is not an instance of 'str'"),
])
def test_bad_arguments(call, exc, message):
    with raises_exact(exc, message):
        call(three_workpieces())


def test_the_ops_is_borrowed_for_the_whole_call():
    ops, seen = three_workpieces(), []

    def progress(fraction, message):
        try:
            ops.to_dict()
        except RuntimeError as e:
            seen.append(str(e))

    optimize_travel(ops, progress_cb=progress)
    assert seen and set(seen) == {"Already mutably borrowed"}


@pytest.mark.parametrize("behaviour", ["raises", "answers a string"])
def test_a_misbehaving_progress_callable_never_stops_the_run(behaviour):
    class Bad:
        def __call__(self, fraction, message):
            raise ValueError("boom")

        def is_cancelled(self):
            if behaviour == "raises":
                raise ValueError("boom")
            return "yes"

    ops = three_workpieces()
    optimize_travel(ops, progress_cb=Bad())
    assert uids(ops) == ["A", "C", "B"]


def test_a_keyboard_interrupt_cancels_and_is_raised_afterwards():
    class Interrupt:
        def __call__(self, fraction, message):
            pass

        def is_cancelled(self):
            raise KeyboardInterrupt

    ops = Ops()
    ops.set_power(0.5)
    for uid, seg in (("A", A), ("B", B), ("C", C), ("D", [(40, 0), (50, 0)])):
        workpiece(ops, uid, seg)
    with pytest.raises(KeyboardInterrupt):
        optimize_travel(ops, progress_cb=Interrupt())
    assert uids(ops) == ["A", "C", "D", "B"]


def test_state_is_re_created_in_its_fixed_order_with_every_setting():
    ops = Ops()
    ops.set_spindle_rpm(9000)
    ops.set_pulse_width(20.0)
    ops.set_frequency(500)
    ops.set_head("laser")
    ops.set_air_assist(AirAssistMode.ON)
    ops.set_feed_rate(1200)
    ops.set_power(0.5)
    add(ops, A)
    optimize_travel(ops)
    assert [c[0] for c in short(ops)] == ["SET_POWER", "SET_FEED_RATE", "SET_AIR_ASSIST", "SET_HEAD",
                                          "SET_FREQUENCY", "SET_PULSE_WIDTH", "SET_SPINDLE_RPM", "M", "L"]


def test_an_ops_borrowed_by_another_call_is_refused():
    ops, seen = three_workpieces(), []

    def progress(fraction, message):
        try:
            optimize_travel(ops)
        except RuntimeError as e:
            seen.append(str(e))

    ops.apply_transformers([OptimizeSpec(True, False, [])], progress)
    assert seen and set(seen) == {"Already borrowed"}
