"""The scan-line merge: Ops.apply_merge_scanlines and the merge_scanlines transformer."""
import math

import pytest

from conftest import raises_exact
from kelvane.ops import Ops
from kelvane.ops.state import AirAssistMode
from kelvane.ops.transform.merge_scanlines import MergeScanlinesSpec
from kelvane.ops.transform.optimize import OptimizeSpec
from kelvane.ops.types import RasterMode, SectionType

RASTER, VECTOR = SectionType.RASTER_FILL, SectionType.VECTOR_OUTLINE
FULL = [255] * 10
FULL_T = tuple(FULL)


def short(ops):
    """Commands as tuples: (type, x, y[, z][, bytes]) for moves, (type, *values) for the rest."""
    out = []
    for c in ops.to_dict()["commands"]:
        t = c["type"]
        if "end" in c:
            x, y, z = (round(v, 6) + 0.0 for v in c["end"])
            item = (t, x, y) if z == 0 else (t, x, y, z)
            if t == "SCAN_LINE":
                item += (tuple(c["power_values"]),)
        else:
            item = (t,) + tuple(v for k, v in c.items() if k != "type")
        out.append(item)
    return out


def types(ops):
    return [c[0] for c in short(ops)]


def scan_row(ops, x0, x1, y=0.0, data=FULL, z=0.0):
    ops.move_to(x0, y, z)
    ops.scan_to(x1, y, z, list(data))


def line_row(ops, x0, x1, y=0.0, z=0.0):
    ops.move_to(x0, y, z)
    ops.line_to(x1, y, z)


def by_gap(ops, max_gap=100.0, tolerance=0.05):
    """Merge with a gap ceiling, so that no timing is consulted (acceleration 0 would refuse every join)."""
    ops.apply_merge_scanlines(0.0, 6000.0, 12000.0, max_gap, tolerance)


def unchanged_by(merge, ops):
    before = short(ops)
    merge(ops)
    return short(ops) == before


# ---- joining scan rows and lines ---------------------------------------------------------------

A, B, C, D, E = 10, 20, 30, 40, 50
FIFTEEN = (0, 0, A, B, C, 0, 0, 0, 0, 0, 0, D, E, 0, 0)


def test_two_scan_rows_join_into_one_scan_with_zeros_across_the_gap():
    ops = Ops()
    scan_row(ops, 0, 6, data=[0, 0, A, B, C, 0])
    scan_row(ops, 10, 15, data=[0, D, E, 0, 0])
    by_gap(ops, max_gap=20)
    assert short(ops) == [("MOVE_TO", 0, 0), ("SCAN_LINE", 15, 0, FIFTEEN)]


def test_a_run_nearer_by_its_far_end_is_cut_backward_with_its_bytes_reversed():
    ops = Ops()
    scan_row(ops, 0, 6, 1.0, [255] * 6)
    scan_row(ops, 10, 15, 1.0, [255] * 5)
    scan_row(ops, 0, 6, 0.0, [0, 0, A, B, C, 0])
    scan_row(ops, 10, 15, 0.0, [0, D, E, 0, 0])
    by_gap(ops, max_gap=20)
    assert short(ops) == [
        ("MOVE_TO", 0, 1), ("SCAN_LINE", 15, 1, (255,) * 6 + (0,) * 4 + (255,) * 5),
        ("MOVE_TO", 15, 0), ("SCAN_LINE", 0, 0, FIFTEEN[::-1]),
    ]


def test_rows_cut_backward_are_read_in_their_own_direction():
    # Both rows cut right to left: the bytes are stored in cutting order.
    ops = Ops()
    scan_row(ops, 6, 0, data=[0, C, B, A, 0, 0])
    scan_row(ops, 15, 10, data=[0, 0, E, D, 0])
    by_gap(ops, max_gap=20)
    assert short(ops) == [("MOVE_TO", 0, 0), ("SCAN_LINE", 15, 0, FIFTEEN)]


@pytest.mark.parametrize("order", [(0, 1, 2), (2, 1, 0), (1, 2, 0), (2, 0, 1)])
def test_rows_join_in_line_order_whatever_their_command_order(order):
    ops = Ops()
    for k in order:
        scan_row(ops, 11 * k, 11 * k + 10, 0.0, [k + 1] * 10)
    by_gap(ops)
    assert short(ops) == [("MOVE_TO", 0, 0), ("SCAN_LINE", 32, 0, (1,) * 10 + (0,) + (2,) * 10 + (0,) + (3,) * 10)]


def test_serpentine_order_over_parallel_lines():
    ops = Ops()
    for y in (0, 1, 2):
        scan_row(ops, 0, 4, y, [255] * 4)
        scan_row(ops, 5, 9, y, [255] * 4)
    by_gap(ops)
    ends = [c[1:3] for c in short(ops)]
    assert types(ops) == ["MOVE_TO", "SCAN_LINE"] * 3
    assert ends == [(0, 0), (9, 0), (9, 1), (0, 1), (0, 2), (9, 2)]


def test_line_rows_are_bridged_at_zero_power_with_their_power_set_again():
    ops = Ops()
    ops.set_power(0.5)
    line_row(ops, 0, 10)
    line_row(ops, 11, 20)
    by_gap(ops)
    assert short(ops) == [("SET_POWER", 0.5), ("MOVE_TO", 0, 0), ("LINE_TO", 10, 0), ("SET_POWER", 0.0),
                          ("LINE_TO", 11, 0), ("SET_POWER", 0.5), ("LINE_TO", 20, 0)]


def test_a_merged_run_re_creates_the_fields_its_first_row_sets():
    ops = Ops()
    ops.set_feed_rate(3000)
    ops.set_air_assist(AirAssistMode.ON)
    scan_row(ops, 0, 10)
    scan_row(ops, 11, 21)
    by_gap(ops)
    assert types(ops) == ["SET_FEED_RATE", "SET_AIR_ASSIST", "MOVE_TO", "SCAN_LINE"]


# ---- the merge rule ----------------------------------------------------------------------------

@pytest.mark.parametrize("gap, merged", [(5, True), (15, False)])
def test_the_move_time_model_decides_a_join(gap, merged):
    # 1000 mm/s² at the rows' own 6000 mm/min: 20 mm rows take 0.3 s each; 45 mm take 0.55 s, 55 mm 0.65 s.
    ops = Ops()
    ops.set_power(0.5)
    ops.set_feed_rate(6000)
    line_row(ops, 0, 20)
    line_row(ops, 20 + gap, 40 + gap)
    before = short(ops)
    ops.apply_merge_scanlines(1000.0, 60.0, 60000.0)  # the rows' feed rate wins over cut_speed
    if not merged:
        assert short(ops) == before
    else:
        assert short(ops) == [("SET_POWER", 0.5), ("SET_FEED_RATE", 6000), ("MOVE_TO", 0, 0), ("LINE_TO", 20, 0),
                              ("SET_POWER", 0.0), ("LINE_TO", 25, 0), ("SET_POWER", 0.5), ("LINE_TO", 45, 0)]


@pytest.mark.parametrize("acceleration, max_gap, gap, merged", [
    (0.0, 2.0, 1.5, True),      # the ceiling alone decides, whatever the speeds
    (0.0, 2.0, 2.5, False),
    (0.0, 0.0, 1.5, False),     # no ceiling and no acceleration: nothing merges
    (1000.0, 0.0, 1.5, True),   # the same gap under the move-time model
])
def test_gap_ceiling_and_acceleration(acceleration, max_gap, gap, merged):
    ops = Ops()
    scan_row(ops, 0, 20, data=[255] * 20)
    scan_row(ops, 20 + gap, 40 + gap, data=[255] * 20)
    before = short(ops)
    ops.apply_merge_scanlines(acceleration, 6000.0, 12000.0, max_gap)
    assert (short(ops) != before) == merged
    if merged:
        assert types(ops) == ["MOVE_TO", "SCAN_LINE"]


def feed(ops, v):
    ops.set_feed_rate(v)


def head(ops, uid):
    ops.set_head(uid)


@pytest.mark.parametrize("second, merged", [
    (lambda o: (o.set_power(0.5), line_row(o, 11, 21)), True),
    (lambda o: (o.set_power(0.6), line_row(o, 11, 21)), False),   # lines of other power
    (lambda o: scan_row(o, 11, 21), False),                         # a scan after a line
    (lambda o: (feed(o, 900), line_row(o, 11, 21)), False),        # another feed rate
    (lambda o: (head(o, "h2"), line_row(o, 11, 21)), False),       # another head
], ids=["equal", "power", "kind", "feed", "head"])
def test_lines_join_only_at_equal_power_feed_and_head(second, merged):
    ops = Ops()
    ops.set_power(0.5)
    line_row(ops, 0, 10)
    second(ops)
    assert (not unchanged_by(by_gap, ops)) == merged


@pytest.mark.parametrize("length, merged", [(10.04, True), (10.06, False)])
def test_scan_rows_join_only_at_pitches_within_half_a_percent(length, merged):
    ops = Ops()
    scan_row(ops, 0, 10)  # 1 byte per mm
    scan_row(ops, 11, 11 + length)
    assert (not unchanged_by(by_gap, ops)) == merged


# ---- the unit search -----------------------------------------------------------------------------

def between(insert):
    """Two mergeable scan rows on one line with `insert` run between them."""
    ops = Ops()
    scan_row(ops, 0, 10)
    insert(ops)
    scan_row(ops, 11, 21)
    return ops


def far_row(ops, cut):
    ops.move_to(0, 5)
    cut(ops)


BREAKERS = {
    "double cut": lambda o: (o.move_to(0, 5), o.scan_to(5, 5, 0, FULL), o.scan_to(9, 5, 0, FULL)),
    "arc": lambda o: (o.move_to(0, 5), o.arc_to(4, 5, 2, 0, False)),
    "bezier after a row": lambda o: (scan_row(o, 0, 9, 5), o.bezier_to((1, 6, 0), (2, 6, 0), (3, 5, 0))),
    "cut outside a row": lambda o: (o.workpiece_start("w"), o.scan_to(5, 5, 0, FULL)),
    "dwell": lambda o: o.dwell(10.0),
    "custom": lambda o: o.custom("M8"),
    "job": lambda o: o.job_start(),
    "layer": lambda o: o.layer_end("l"),
    "state block": lambda o: o.state_block_start("b"),
    "section": lambda o: o.ops_section_end(RASTER, raster_mode=RasterMode.DITHER),
}
PASSERS = {
    "line at power 0": lambda o: line_row(o, 0, 9, 5),
    "all-zero scan": lambda o: scan_row(o, 0, 9, 5, [0] * 9),
    "zero length": lambda o: (o.move_to(0, 5), o.scan_to(0, 5, 0, FULL)),
    "bare move": lambda o: o.move_to(3, 5),
    "set power": lambda o: o.set_power(0.7),
    "air assist": lambda o: o.set_air_assist(AirAssistMode.ON),
    "workpiece": lambda o: (o.workpiece_end("a"), o.workpiece_start("b")),
}


@pytest.mark.parametrize("insert", BREAKERS.values(), ids=BREAKERS.keys())
def test_what_disqualifies_or_ends_a_unit(insert):
    assert unchanged_by(by_gap, between(insert))


@pytest.mark.parametrize("insert", PASSERS.values(), ids=PASSERS.keys())
def test_what_a_unit_passes_over(insert):
    ops = between(insert)
    by_gap(ops)
    assert [c for c in short(ops) if c[0] in ("MOVE_TO", "SCAN_LINE")] == [
        ("MOVE_TO", 0, 0), ("SCAN_LINE", 21, 0, tuple(FULL) + (0,) + tuple(FULL))]


def test_a_single_row_is_left_alone():
    ops = Ops()
    scan_row(ops, 0, 10)
    assert unchanged_by(by_gap, ops)


# ---- scan rows: clusters and splits ------------------------------------------------------------

def angled(ops, start, degrees, z=0.0):
    t = math.radians(degrees)
    ops.move_to(start[0], start[1], z)
    ops.scan_to(start[0] + 10 * math.cos(t), start[1] + 10 * math.sin(t), z, FULL)


def on_line(ops, x, degrees, z=0.0):
    """A row at `degrees` from the point at `x` of the line through the origin at that angle."""
    angled(ops, (x, x * math.tan(math.radians(degrees))), degrees, z)


def bin_neighbours(ops, deg):
    """A row at 0.05° from the origin, and one at `deg` (near 180°, so cut leftward) from x = 30."""
    on_line(ops, 0, 0.05)
    on_line(ops, 30, deg)


def test_rows_just_either_side_of_180_degrees_share_a_cluster_in_one_frame():
    ops = Ops()
    bin_neighbours(ops, 179.95)
    by_gap(ops)
    # One pass from the first row's start to the start of the second (its far end), with the gap zeros.
    (move, scan), t = short(ops), math.tan(math.radians(0.05))
    assert move == ("MOVE_TO", 0, 0) and scan[0] == "SCAN_LINE"
    assert scan[1:3] == (30, round(-30 * t, 6))
    assert scan[3] == tuple(FULL) + (0,) * 10 + tuple(FULL)


@pytest.mark.parametrize("build, merged", [
    (lambda o: bin_neighbours(o, 179.85), False),                          # bins 0 and 1798
    (lambda o: (on_line(o, 0, 0), on_line(o, 11, 0.15)), True),    # bins 0 and 1
    (lambda o: (on_line(o, 0, 0), on_line(o, 11, 0.25)), False),   # bins 0 and 2
    (lambda o: (on_line(o, 0, 0), on_line(o, 11, 0, z=0.00004)), True),
    (lambda o: (on_line(o, 0, 0), on_line(o, 11, 0, z=0.0002)), False),
], ids=["bins 0 and 1798", "bins 0 and 1", "bins 0 and 2", "z within a key", "z keys apart"])
def test_clusters_by_angle_bin_and_z(build, merged):
    ops = Ops()
    build(ops)
    assert (not unchanged_by(by_gap, ops)) == merged


def test_many_clusters_each_merge_on_their_own():
    # One scan line per z level (and two per angle): 40 buckets, none a neighbour of another.
    ops = Ops()
    for k in range(20):
        for deg in (0.0, 45.0):
            on_line(ops, 0, deg, z=0.001 * k)
            on_line(ops, 11, deg, z=0.001 * k)
    by_gap(ops)
    assert types(ops) == ["MOVE_TO", "SCAN_LINE"] * 40
    # At 45° the second row starts 11 / cos 45° along the line: a gap of 5.56 mm, 6 zero bytes.
    assert {c[-1] for c in short(ops)[1::2]} == {FULL_T + (0,) + FULL_T, FULL_T + (0,) * 6 + FULL_T}


@pytest.mark.parametrize("ys, tolerance, merged", [
    ((0, 0.1), 0.05, False),
    ((0, 0.04), 0.05, False),         # split at half the spacing, 0.02
    ((0, 0.00005), 0.05, True),       # spacings up to 0.0001 count as one line: split at the tolerance
    ((0, 0.00005), 0.00003, False),   # ... which may be smaller still
])
def test_split_across_the_rows(ys, tolerance, merged):
    ops = Ops()
    scan_row(ops, 0, 10, ys[0])
    scan_row(ops, 11, 21, ys[1])
    assert (not unchanged_by(lambda o: by_gap(o, tolerance=tolerance), ops)) == merged


@pytest.mark.parametrize("tolerance", [0.05, 0.2])
def test_the_split_is_half_the_smallest_spacing_when_that_is_below_the_tolerance(tolerance):
    # Lines 0.1 mm apart: with a split at the tolerance 0.2 all four rows would share one scan row, where
    # the two on y 0 overlap those on y 0.1, and nothing would merge.
    ops = Ops()
    for y in (0.0, 0.1):
        scan_row(ops, 0, 10, y)
        scan_row(ops, 11, 21, y)
    by_gap(ops, tolerance=tolerance)
    assert types(ops) == ["MOVE_TO", "SCAN_LINE"] * 2


def test_overlapping_rows_are_not_merged_but_kept():
    ops = Ops()
    scan_row(ops, 0, 10)
    scan_row(ops, 5, 15)
    assert unchanged_by(by_gap, ops)


def test_rows_in_no_run_are_reproduced_after_the_merged_rows_in_command_order():
    ops = Ops()
    ops.set_power(0.5)
    line_row(ops, 0, 10)               # merged with the next
    scan_row(ops, 9, 0, 3, [0, 7, 7, 9, 0, 0, 0, 0, 0])  # a row of its own, cut backward
    ops.set_power(0.8)
    line_row(ops, 0, 10, 6)            # another line of its own, at its own power
    ops.set_power(0.5)
    line_row(ops, 11, 20)
    by_gap(ops)
    assert short(ops) == [
        ("SET_POWER", 0.5), ("MOVE_TO", 0, 0), ("LINE_TO", 10, 0), ("SET_POWER", 0.0), ("LINE_TO", 11, 0),
        ("SET_POWER", 0.5), ("LINE_TO", 20, 0),
        ("MOVE_TO", 9, 3), ("SCAN_LINE", 0, 3, (0, 7, 7, 9, 0, 0, 0, 0, 0)),
        ("SET_POWER", 0.8), ("MOVE_TO", 0, 6), ("LINE_TO", 10, 6),
        ("SET_POWER", 0.5),  # the power in effect after the stretch
    ]


# ---- brackets and state around a merged unit ---------------------------------------------------

def test_a_unit_over_two_workpieces_is_written_as_one_bracket():
    ops = Ops()
    ops.workpiece_start("a")
    scan_row(ops, 0, 10)
    ops.workpiece_end("a")
    ops.workpiece_start("b")
    scan_row(ops, 11, 21)
    ops.workpiece_end("b")
    by_gap(ops)
    assert types(ops) == ["WORKPIECE_START", "MOVE_TO", "SCAN_LINE", "WORKPIECE_END"]
    assert short(ops)[0][1] == "a" and short(ops)[-1][1] == "b"


def test_a_unit_in_a_section_whose_range_holds_no_marker_is_bracketed_again():
    ops = Ops()
    ops.ops_section_start(RASTER, "wp", raster_mode=RasterMode.DITHER)
    ops.dwell(1.0)
    scan_row(ops, 0, 10)
    scan_row(ops, 11, 21)
    ops.dwell(2.0)
    ops.ops_section_end(RASTER, raster_mode=RasterMode.DITHER)
    by_gap(ops)
    assert types(ops) == ["OPS_SECTION_START", "DWELL", "OPS_SECTION_START", "MOVE_TO", "SCAN_LINE",
                          "OPS_SECTION_END", "DWELL", "OPS_SECTION_END"]
    assert short(ops)[2][1:] == ("RASTER_FILL", "", "DITHER")


def test_a_section_marker_of_the_unit_keeps_its_workpiece():
    ops = Ops()
    ops.workpiece_start("w")
    ops.ops_section_start(RASTER, "w", raster_mode=RasterMode.DITHER)
    scan_row(ops, 0, 10)
    scan_row(ops, 11, 21)
    ops.ops_section_end(RASTER, raster_mode=RasterMode.DITHER)
    ops.workpiece_end("w")
    before = short(ops)
    by_gap(ops)
    assert types(ops) == [t[0] for t in before if t[0] != "MOVE_TO" and t[0] != "SCAN_LINE"][:2] + [
        "MOVE_TO", "SCAN_LINE", "OPS_SECTION_END", "WORKPIECE_END"]
    assert short(ops)[1] == before[1]


def two_sections(first_merges, second_merges):
    """Workpiece a in a dithered section, then workpiece b in a constant-power one: two units that both
    reach over the start of workpiece b."""
    ops = Ops()
    for uid, mode, merges in (("a", RasterMode.DITHER, first_merges), ("b", RasterMode.CONSTANT_POWER, second_merges)):
        ops.workpiece_start(uid)
        ops.ops_section_start(RASTER, uid, raster_mode=mode)
        scan_row(ops, 0, 10)
        start = 11 if merges else 13  # gaps of 1 and 3 mm under a 2 mm ceiling
        scan_row(ops, start, start + 10)
        ops.ops_section_end(RASTER, raster_mode=mode)
        ops.workpiece_end(uid)
    return ops


@pytest.mark.parametrize("first", [True, False])
@pytest.mark.parametrize("second", [True, False])
def test_workpiece_markers_shared_by_two_units_appear_once(first, second):
    ops = two_sections(first, second)
    by_gap(ops, max_gap=2.0)
    got = short(ops)
    assert [c for c in got if c[0] == "WORKPIECE_START"] == [("WORKPIECE_START", "a"), ("WORKPIECE_START", "b")]
    assert [c for c in got if c[0] == "WORKPIECE_END"] == [("WORKPIECE_END", "a"), ("WORKPIECE_END", "b")]
    assert types(ops).count("SCAN_LINE") == (1 if first else 2) + (1 if second else 2)
    # Each workpiece's start comes before its section.
    assert got.index(("WORKPIECE_START", "b")) < got.index(("OPS_SECTION_START", "RASTER_FILL", "b", "CONSTANT_POWER"))


def test_state_set_after_the_last_row_still_holds_after_the_unit():
    ops = Ops()
    ops.set_power(0.5)
    line_row(ops, 0, 10)
    line_row(ops, 11, 20)
    ops.set_feed_rate(500)
    ops.set_power(0.9)
    ops.dwell(5.0)
    line_row(ops, 0, 10, 4)
    by_gap(ops)
    assert types(ops).count("LINE_TO") == 4
    after = ops.state_at(len(ops) - 1)
    assert (after.power, after.feed_rate) == (0.9, 500)


def test_last_move_to_follows_the_written_moves():
    ops = Ops()
    scan_row(ops, 0, 10)
    scan_row(ops, 11, 21)
    ops.dwell(1.0)
    by_gap(ops)
    assert ops.last_move_to == (0, 0, 0)
    ops = Ops()
    scan_row(ops, 6, 0, 1, [255] * 6)
    scan_row(ops, 15, 10, 1, [255] * 5)
    by_gap(ops)
    assert ops.last_move_to == (0, 1, 0)


# ---- entry -------------------------------------------------------------------------------------

def mergeable():
    ops = Ops()
    ops.set_power(0.5)
    line_row(ops, 0, 10)
    line_row(ops, 11, 20)
    return ops


@pytest.mark.parametrize("tolerance", [0.0, -1.0, math.nan])
def test_a_tolerance_that_is_not_positive_returns_before_the_snapshots(tolerance):
    ops = mergeable()
    before = short(ops)
    ops.apply_merge_scanlines(0.0, 6000.0, 12000.0, 100.0, tolerance)
    assert short(ops) == before and ops.state(2) is None


def test_snapshots_are_preloaded_also_when_nothing_merges():
    ops = mergeable()
    before = short(ops)
    ops.apply_merge_scanlines(0.0, 6000.0, 12000.0)  # no acceleration, no ceiling
    assert short(ops) == before and ops.state(2).power == 0.5


def test_non_finite_rows_leave_the_stretch_alone():
    ops = mergeable()
    line_row(ops, 30, math.nan)
    before = ops.to_dict()
    by_gap(ops)
    assert repr(ops.to_dict()) == repr(before)


def test_method_defaults_and_signature():
    assert Ops.apply_merge_scanlines.__text_signature__ == (
        "($self, acceleration, cut_speed, rapid_speed, max_gap_mm=0.0, tolerance=0.05)")
    ops = mergeable()
    assert ops.apply_merge_scanlines(1000.0, 6000.0, 12000.0) is None
    assert types(ops).count("LINE_TO") == 3
    ops = Ops()
    scan_row(ops, 0, 10, 0.0)
    scan_row(ops, 11, 21, 0.06)  # further apart than the default tolerance
    assert unchanged_by(lambda o: o.apply_merge_scanlines(1000.0, 6000.0, 12000.0, 5.0), ops)


@pytest.mark.parametrize("call, message", [
    (lambda o: o.apply_merge_scanlines(1.0, "x", 3.0), "argument 'cut_speed': must be real number, not str"),
    (lambda o: o.apply_merge_scanlines(1.0, 2.0), "apply_merge_scanlines() missing required argument 'rapid_speed' (pos 3)"),
])
def test_argument_errors(call, message):
    with raises_exact(TypeError, message):
        call(mergeable())


def test_the_method_holds_the_sequence_for_writing():
    ops = mergeable()
    with raises_exact(RuntimeError, "Already borrowed"):
        ops.transform_moving(lambda end, extra: ops.apply_merge_scanlines(0.0, 6000.0, 12000.0, 100.0))
    assert types(ops).count("MOVE_TO") == 2


def test_the_transformer_and_the_optimiser_run_the_same_merge():
    spec = MergeScanlinesSpec(0.0, 6000.0, 12000.0, 100.0, 0.05)
    by_method, by_spec = mergeable(), mergeable()
    by_gap(by_method)
    by_spec.apply_transformers([spec])
    assert short(by_spec) == short(by_method)
    optimised = mergeable()
    optimised.apply_transformers([OptimizeSpec(False, False, [], spec)])
    assert types(optimised).count("LINE_TO") == 3 and types(optimised).count("MOVE_TO") == 1


class Progress:
    def __init__(self, cancel_at=None):
        self.reports, self.questions, self.cancel_at = [], 0, cancel_at

    def __call__(self, fraction, message):
        self.reports.append((fraction, message))

    def is_cancelled(self):
        self.questions += 1
        return self.questions == self.cancel_at


def three_units():
    ops = mergeable()
    for _ in range(2):
        ops.dwell(1.0)
        line_row(ops, 0, 10)
        line_row(ops, 11, 20)
    return ops


def test_the_transformer_reports_once_per_unit():
    ops, progress = three_units(), Progress()
    ops.apply_transformers([MergeScanlinesSpec(0.0, 6000.0, 12000.0, 100.0, 0.05)], progress)
    assert progress.reports == [(0.0, "merge_scanlines"), (0.0, "merge_scanlines"),
                                (1 / 3, "merge_scanlines"), (2 / 3, "merge_scanlines")]
    assert types(ops).count("MOVE_TO") == 3


def test_a_cancelled_merge_keeps_only_the_snapshots():
    ops, progress = three_units(), Progress(cancel_at=3)  # the batch's question, then the units'
    before = short(ops)
    with pytest.raises(RuntimeError, match="apply_transformers cancelled"):
        ops.apply_transformers([MergeScanlinesSpec(0.0, 6000.0, 12000.0, 100.0, 0.05)], progress)
    assert short(ops) == before and ops.state(2).power == 0.5
    assert progress.reports == [(0.0, "merge_scanlines"), (0.0, "merge_scanlines")]
