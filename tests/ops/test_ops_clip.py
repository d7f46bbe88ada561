"""Clipping an Ops by position: region clip and subtraction, the rectangle clip, the position gap
(clip_at) and the curve-keeping crop."""
import math
import random

import pytest

from conftest import raises_exact
from kelvane.ops import Ops
from kelvane.ops.state import State

SQUARE = [(0, 0), (10, 0), (10, 10), (0, 10)]


def rows(ops, nd=6):
    """Each command as (type, x, y) for moving ones, (type, payload) otherwise."""
    out = []
    for c in ops.to_dict()["commands"]:
        t = c["type"]
        if "end" in c:
            row = (t, round(c["end"][0], nd) + 0.0, round(c["end"][1], nd) + 0.0)
            if t == "SCAN_LINE":
                row += (bytes(c["power_values"]) if "power_values" in c else None,)
        else:
            row = (t, c.get("power", c.get("name")))
        out.append(row)
    return out


def build(*steps):
    o = Ops()
    for name, *args in steps:
        getattr(o, name)(*args)
    return o


def line_through():
    return build(("move_to", -5, 5), ("line_to", 15, 5))


# ---- region clip and subtraction --------------------------------------------------------------------

def test_square_examples_and_tolerance_has_no_effect():
    kept = line_through()
    kept.clip_to_regions([SQUARE])
    assert rows(kept) == [("MOVE_TO", 0, 5), ("LINE_TO", 10, 5)]
    other = line_through()
    other.clip_to_regions([SQUARE], 5)
    assert other.to_dict() == kept.to_dict()
    cut = line_through()
    cut.subtract_regions([SQUARE])
    assert rows(cut) == [("MOVE_TO", -5, 5), ("LINE_TO", 0, 5), ("MOVE_TO", 10, 5), ("LINE_TO", 15, 5)]
    assert cut.to_dict()["last_move_to"] == (10.0, 5.0, 0.0)


@pytest.mark.parametrize("regions", [[], [[(0, 0), (1, 1)]], [[]]])
def test_regions_without_area_leave_the_sequence(regions):
    o = line_through()
    before = o.to_dict()
    o.clip_to_regions(regions)
    assert o.to_dict() == before
    empty = Ops()
    empty.clip_to_regions([SQUARE])
    empty.subtract_regions([SQUARE])
    assert len(empty) == 0


@pytest.mark.parametrize("method", ["clip_to_regions", "subtract_regions", "clip_ops_to_regions"])
def test_polygons_without_area_among_real_regions_are_dropped(method):
    # A point, a two-point polygon and an empty one next to the square: the same result as the square alone.
    mixed, plain = line_through(), line_through()
    getattr(mixed, method)([[(3, 3)], [(0, 0), (1, 1)], [], SQUARE, [(4, 4), (6, 6)]])
    getattr(plain, method)([SQUARE])
    assert mixed.to_dict() == plain.to_dict()
    assert len(plain) > 0


def test_shared_edge_continues_without_move():
    o = line_through()
    o.clip_to_regions([SQUARE, [(10, 0), (20, 0), (20, 10), (10, 10)]])
    assert rows(o) == [("MOVE_TO", 0, 5), ("LINE_TO", 10, 5), ("LINE_TO", 15, 5)]


def test_input_move_forces_a_new_move_and_first_line_starts_at_origin():
    o = build(("line_to", 5, 5), ("move_to", 5, 5), ("line_to", 5, 8))
    o.clip_to_regions([SQUARE])
    assert rows(o) == [("MOVE_TO", 0, 0), ("LINE_TO", 5, 5), ("MOVE_TO", 5, 5), ("LINE_TO", 5, 8)]


def test_state_between_dropped_pieces_is_kept():
    o = build(("move_to", 1, 1), ("line_to", 20, 1), ("set_power", 0.5), ("line_to", 20, 20),
              ("line_to", 1, 2))
    o.clip_to_regions([SQUARE])
    assert [r[0] for r in rows(o)] == ["MOVE_TO", "LINE_TO", "SET_POWER", "MOVE_TO", "LINE_TO"]
    assert rows(o)[2] == ("SET_POWER", 0.5)


def test_holes_add_to_the_inside():
    o = line_through()
    o.clip_to_regions([SQUARE, [(4, 4), (6, 4), (6, 6), (4, 6)]])
    assert rows(o) == [("MOVE_TO", 0, 5), ("LINE_TO", 4, 5), ("LINE_TO", 6, 5), ("LINE_TO", 10, 5)]


def test_arcs_are_cut_as_lines_and_scan_lines_keep_their_bytes():
    o = build(("move_to", -5, 5), ("scan_to", 15, 5, 0, bytes(range(20))))
    o.clip_to_regions([SQUARE])
    assert rows(o) == [("MOVE_TO", 0, 5), ("SCAN_LINE", 10, 5, bytes(range(5, 15)))]
    a = build(("move_to", 5, -1), ("arc_to", 5, 11, 0, 6, False))
    a.clip_to_regions([SQUARE])
    assert {r[0] for r in rows(a)} == {"MOVE_TO", "LINE_TO"}
    assert all(-1e-9 <= x <= 10 + 1e-9 and -1e-9 <= y <= 10 + 1e-9 for _, x, y in rows(a))


# ---- rectangle ----------------------------------------------------------------------------------------

def test_clip_rect_scan_slice_and_one_byte_drop():
    o = build(("move_to", 0, 0), ("scan_to", 10, 0, 0, bytes(range(10))))
    out = o.clip_rect((-1, -1, 5, 1))
    assert rows(out) == [("MOVE_TO", 0, 0), ("SCAN_LINE", 5, 0, bytes(range(5)))]
    assert len(o) == 2  # receiver unchanged
    tiny = o.clip_rect((9.91, -1, 9.95, 1))
    assert len(tiny) == 0


def test_clip_rect_edge_and_reentry_at_same_point():
    # Along the bottom edge, out through (5, 0), round outside and back in at (5, 0).
    o = build(("move_to", 0, -1), ("line_to", 5, -1), ("line_to", 8, -1), ("line_to", 8, 3), ("line_to", 5, -1),
              ("line_to", 2, -1))
    out = o.clip_rect((0, -1, 5, 1))
    assert rows(out) == [("MOVE_TO", 0, -1), ("LINE_TO", 5, -1), ("LINE_TO", 5, -1),
                         ("MOVE_TO", 5, -1), ("LINE_TO", 5, -1), ("LINE_TO", 2, -1)]


def test_clip_rect_projects_z():
    o = build(("move_to", 0, 0, 0), ("line_to", 10, 0, 10))
    c = o.clip_rect((2, -1, 5, 1)).to_dict()["commands"]
    assert c[0]["end"] == pytest.approx((2, 0, 2)) and c[1]["end"] == pytest.approx((5, 0, 5))


# ---- clip_at --------------------------------------------------------------------------------------

def square_contour():
    return build(("move_to", 0, 0), ("line_to", 10, 0), ("line_to", 10, 10), ("line_to", 0, 10), ("line_to", 0, 0))


def test_clip_at_wraps_round_the_start_corner():
    o = square_contour()
    assert o.clip_at(0, 0, 2) is True
    assert rows(o) == [("MOVE_TO", 0, 0), ("MOVE_TO", 1, 0), ("LINE_TO", 10, 0), ("LINE_TO", 10, 10),
                       ("LINE_TO", 0, 10), ("LINE_TO", 0, 1)]


def test_clip_at_open_line_has_no_final_move_when_ending_at_the_end():
    o = build(("move_to", 0, 0), ("line_to", 10, 0))
    assert o.clip_at(5, 0, 2)
    assert rows(o) == [("MOVE_TO", 0, 0), ("LINE_TO", 4, 0), ("MOVE_TO", 6, 0), ("LINE_TO", 10, 0)]


def test_clip_at_gap_at_open_end_adds_final_move():
    o = build(("move_to", 0, 0), ("line_to", 10, 0))
    assert o.clip_at(10, 0, 2)
    assert rows(o) == [("MOVE_TO", 0, 0), ("LINE_TO", 9, 0), ("MOVE_TO", 10, 0)]


@pytest.mark.parametrize("x, y, width", [
    (5, 0, 0), (5, 0, 1e-6), (5, 9, 2), (math.nan, 0, 2), (5, math.nan, 2), (5, 0, math.nan),
    (5, 0, math.inf), (-math.inf, 0, 2),
])
def test_clip_at_false_changes_nothing(x, y, width):
    o = build(("move_to", 0, 0), ("line_to", 10, 0))
    before = o.to_dict()
    assert o.clip_at(x, y, width) is False
    assert o.to_dict() == before
    assert Ops().clip_at(0, 0, 2) is False


def test_clip_at_leaves_other_contours_arcs():
    o = build(("move_to", 0, 0), ("arc_to", 10, 0, 5, 0, False), ("move_to", 0, 20), ("arc_to", 10, 20, 5, 0, True))
    assert o.clip_at(5, 25, 1)
    t = [r[0] for r in rows(o)]
    assert t[:2] == ["MOVE_TO", "ARC_TO"]
    assert "ARC_TO" not in t[2:] and t.count("MOVE_TO") >= 3


def test_clip_at_after_a_scan_line_measures_from_its_end():
    # The line after the scan starts at (10, 0); measured from the earlier move it would pass near (0, 5).
    o = build(("move_to", 0, 0), ("scan_to", 10, 0, 0, bytes([255] * 4)), ("line_to", 10, 10))
    assert o.clip_at(0, 5, 1) is False
    assert o.clip_at(10, 5, 2)
    assert ("MOVE_TO", 10, 6) in rows(o)


def test_clip_at_keeps_power_set_inside_the_gap():
    o = build(("move_to", 0, 0), ("line_to", 5, 0), ("set_power", 0.3), ("line_to", 10, 0))
    assert o.clip_at(5, 0, 2)
    assert rows(o) == [("MOVE_TO", 0, 0), ("LINE_TO", 4, 0), ("SET_POWER", 0.3), ("MOVE_TO", 6, 0),
                       ("LINE_TO", 10, 0)]


def test_clip_at_held_state_ends_the_result_after_the_final_move():
    o = build(("move_to", 0, 0), ("line_to", 10, 0), ("set_power", 0.3))
    assert o.clip_at(10, 0, 2)
    assert rows(o) == [("MOVE_TO", 0, 0), ("LINE_TO", 9, 0), ("MOVE_TO", 10, 0), ("SET_POWER", 0.3)]


# ---- crop -----------------------------------------------------------------------------------------

def test_crop_keeps_inside_curves_whole():
    o = build(("move_to", 2, 5), ("arc_to", 8, 5, 3, 0, False), ("bezier_to", (8, 8, 0), (2, 8, 0), (2, 6, 0)))
    before = o.to_dict()
    o.clip_ops_to_regions([SQUARE])
    assert o.to_dict()["commands"] == before["commands"]


def test_crop_refits_crossing_arc_and_turns_quadratics_into_lines():
    o = build(("move_to", -1, 5), ("arc_to", 11, 5, 6, 0, True))
    o.clip_ops_to_regions([SQUARE], 0.01)
    t = [r[0] for r in rows(o)]
    assert t[0] == "MOVE_TO" and "ARC_TO" in t
    for _, x, y in rows(o):
        assert -1e-6 <= x <= 10 + 1e-6 and -1e-6 <= y <= 10 + 1e-6
    q = build(("move_to", 1, 1), ("quadratic_bezier_to", (5, 9, 0), (9, 1, 0)))
    q.clip_ops_to_regions([SQUARE])
    assert set(r[0] for r in rows(q)) == {"MOVE_TO", "LINE_TO"}


def test_crop_refits_an_arc_leaving_a_concave_region_between_its_probes():
    # A slot cut down from the top edge: the arc's bounding corners, ends and middle all lie inside,
    # but the arc passes through the slot between them.
    slotted = [(0, 0), (10, 0), (10, 10), (2.6, 10), (2.6, 7), (2.2, 7), (2.2, 10), (0, 10)]
    o = build(("move_to", 1, 5), ("arc_to", 9, 5, 4, 0, True))
    o.clip_ops_to_regions([slotted], 0.01)
    r = rows(o, 3)
    assert [t for t, *_ in r] == ["MOVE_TO", "ARC_TO", "MOVE_TO", "ARC_TO"]
    assert r[1][1] == 2.2 and r[2][1] == 2.6 and r[3][1:] == (9, 5)


def test_crop_fitted_commands_carry_the_curve_snapshot():
    o = build(("move_to", -1, 5), ("arc_to", 11, 5, 6, 0, True))
    o.set_state_on_moving(State(power=0.7))
    o.clip_ops_to_regions([SQUARE], 0.01)
    fitted = [i for i in range(len(o)) if o.command_type(i).name in ("LINE_TO", "ARC_TO")]
    moves = [i for i in range(len(o)) if o.command_type(i).name == "MOVE_TO"]
    assert fitted and moves
    assert all(o.state(i) is not None and o.state(i).power == 0.7 for i in fitted)
    assert all(o.state(i) is None for i in moves)


# ---- argument forms ----------------------------------------------------------------------------------

@pytest.mark.parametrize("method", ["clip_to_regions", "subtract_regions", "clip_ops_to_regions"])
@pytest.mark.parametrize("bad, exc", [
    (5, TypeError), ([5], TypeError), ([[0, 1, 1]], TypeError), ([[(0,)]], ValueError),
    ([[("a", 0)]], TypeError),
])
def test_region_argument_forms(method, bad, exc):
    with pytest.raises(exc) as info:
        getattr(line_through(), method)(bad)
    assert type(info.value) is exc
    if exc is TypeError:
        assert "regions" in str(info.value)


@pytest.mark.parametrize("bad, exc", [([0, 0, 1, 1], TypeError), ((0, 0, 1), ValueError), ((0, 0, 1, "x"), TypeError)])
def test_rect_argument_forms(bad, exc):
    with pytest.raises(exc) as info:
        line_through().clip_rect(bad)
    assert type(info.value) is exc


@pytest.mark.parametrize("method, sentence", [
    ("clip_to_regions", "Clip paths to the given polygonal regions, keeping only what is inside."),
    ("subtract_regions", "Subtract polygonal regions from the cutting paths."),
    ("clip_rect", "Clip this sequence to a rectangle, keeping only commands inside."),
    ("clip_ops_to_regions", "Clip paths using polygonal regions as boundaries; keeps what is inside."),
])
def test_docstrings_open_with_their_sentence(method, sentence):
    assert getattr(Ops, method).__doc__.startswith(sentence)


def test_crop_spec_runs_in_a_transformer_batch():
    from kelvane.ops.transform.clip import CropSpec
    o = line_through()
    o.apply_transformers([CropSpec(0.3, 7.0, [SQUARE, [(0, 0)]])])
    assert rows(o) == [("MOVE_TO", 0, 5), ("LINE_TO", 10, 5)]
