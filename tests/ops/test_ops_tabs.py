"""Holding tabs from Python: Ops.apply_tab_gaps and Ops.apply_tab_power, and TabsSpec in a batch."""
import math

import pytest

from conftest import raises_exact
from kelvane.ops import Ops
from kelvane.ops.transform.tabs import TabsSpec
from kelvane.ops.types import SectionType


def rows(ops, nd=6):
    """Each command as (type, x, y) for moving ones, (type, power) for SET_POWER, (type,) otherwise."""
    out = []
    for c in ops.to_dict()["commands"]:
        if "end" in c:
            out.append((c["type"], round(c["end"][0], nd) + 0.0, round(c["end"][1], nd) + 0.0))
        elif c["type"] == "SET_POWER":
            out.append((c["type"], round(c["power"], 12)))
        else:
            out.append((c["type"],))
    return out


def outlined():
    """An unsectioned line at y = -1 (never tabbed), then a 10 mm square in a VECTOR_OUTLINE section."""
    o = Ops()
    o.move_to(0, -1)
    o.line_to(10, -1)
    o.ops_section_start(SectionType.VECTOR_OUTLINE, "w")
    o.move_to(0, 0)
    for x, y in [(10, 0), (10, 10), (0, 10), (0, 0)]:
        o.line_to(x, y)
    o.ops_section_end(SectionType.VECTOR_OUTLINE)
    return o


HEAD = [("MOVE_TO", 0, -1), ("LINE_TO", 10, -1), ("OPS_SECTION_START",), ("MOVE_TO", 0, 0)]
TAIL = [("LINE_TO", 10, 10), ("LINE_TO", 0, 10), ("LINE_TO", 0, 0), ("OPS_SECTION_END",)]


@pytest.mark.parametrize("method, signature, opening, mentions", [
    ("apply_tab_gaps", "($self, clips)", "Apply holding tabs as gaps in the toolpath.",
     ["closest subpath", "``VECTOR_OUTLINE``"]),
    ("apply_tab_power", "($self, clips, tab_power, original_power)",
     "Apply holding tabs by reducing power in tab regions.",
     [":param tab_power: Power level inside tab regions (0.0\u20131.0).",
      ":param original_power: Normal cutting power to restore after the tab."]),
])
def test_signatures_and_docstrings(method, signature, opening, mentions):
    f = getattr(Ops, method)
    assert f.__text_signature__ == signature
    assert f.__doc__.startswith(opening + "\n\n")
    for text in mentions:
        assert text in f.__doc__


def test_gap_mode_cuts_only_the_vector_outline_in_place():
    o = outlined()
    # (5, -0.5) is as near the unsectioned line as the square: only the square is a candidate.
    assert o.apply_tab_gaps([(5, -0.5, 2)]) is None
    assert rows(o) == HEAD + [("LINE_TO", 4, 0), ("MOVE_TO", 6, 0), ("LINE_TO", 10, 0)] + TAIL
    assert o.last_move_to == (6.0, 0.0, 0.0)


@pytest.mark.parametrize("clips, expected", [
    ([(5, 0, 2)], [("LINE_TO", 4, 0), ("SET_POWER", 0.3), ("LINE_TO", 6, 0), ("SET_POWER", 0.8),
                   ("LINE_TO", 10, 0)]),
    # Overlapping tabs: the power stays low across their union.
    ([(4, 0, 2), (5, 0, 2)], [("LINE_TO", 3, 0), ("SET_POWER", 0.3), ("LINE_TO", 6, 0), ("SET_POWER", 0.8),
                              ("LINE_TO", 10, 0)]),
], ids=["one tab", "overlapping tabs"])
def test_power_mode_takes_the_tab_power_as_given(clips, expected):
    o = outlined()
    assert o.apply_tab_power(clips, 0.3, 0.8) is None
    assert rows(o) == HEAD + expected + TAIL


@pytest.mark.parametrize("tab_power, inside", [
    (0.3, [("SET_POWER", round(0.3 * 0.8, 12)), ("LINE_TO", 6, 0), ("SET_POWER", 0.8)]),
    (0.0, [("MOVE_TO", 6, 0)]),
    (-0.3, [("MOVE_TO", 6, 0)]),
    (math.nan, [("MOVE_TO", 6, 0)]),
])
def test_tabs_spec_runs_power_mode_at_the_product_else_gaps(tab_power, inside):
    o = outlined()
    o.apply_transformers([TabsSpec(tab_power, 0.8, [(5, 0, 2)])])
    assert rows(o) == HEAD + [("LINE_TO", 4, 0)] + inside + [("LINE_TO", 10, 0)] + TAIL


CALLS = {
    "apply_tab_gaps": lambda o, clips: o.apply_tab_gaps(clips),
    "apply_tab_power": lambda o, clips: o.apply_tab_power(clips, 0.3, 0.8),
}


@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
@pytest.mark.parametrize("clips", [
    [],
    [(5, 20, 2)],                # farther than twice its width
    [(5, 0, -1)],                # negative width
    [(5, 0, math.inf)],
    [(math.nan, 0, 2)],
    [(5, -math.inf, 2)],
], ids=["none", "far", "negative width", "infinite width", "nan x", "infinite y"])
def test_clips_reaching_nothing_change_nothing(call, clips):
    o = outlined()
    before = o.to_dict()
    call(o, clips)
    assert o.to_dict() == before


@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_nothing_outside_vector_outline_sections_changes(call):
    o = Ops()
    o.move_to(0, 0)
    o.line_to(10, 0)
    before = o.to_dict()
    call(o, [(5, 0, 2)])
    assert o.to_dict() == before
    empty = Ops()
    call(empty, [(5, 0, 2)])
    assert len(empty) == 0


@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
@pytest.mark.parametrize("clips, error, message", [
    ([[5, 0, 2]], TypeError, "argument 'clips': 'list' object is not an instance of 'tuple'"),
    ([(5, 0)], ValueError, "expected tuple of length 3, but got tuple of length 2"),
    ([(5, 0, 2, 1)], ValueError, "expected tuple of length 3, but got tuple of length 4"),
    ([(5, "0", 2)], TypeError, "argument 'clips': must be real number, not str"),
    (5, TypeError, "argument 'clips': 'int' object is not an instance of 'Sequence'"),
    ("abc", TypeError, "argument 'clips': expected a sequence, not str"),
])
def test_bad_clips_raise_and_leave_the_receiver(call, clips, error, message):
    o = outlined()
    before = o.to_dict()
    with raises_exact(error, message):
        call(o, clips)
    assert o.to_dict() == before


@pytest.mark.parametrize("args, message", [
    (("0.3", 0.8), "argument 'tab_power': must be real number, not str"),
    ((0.3, None), "argument 'original_power': must be real number, not NoneType"),
])
def test_non_number_powers_raise(args, message):
    o = outlined()
    before = o.to_dict()
    with raises_exact(TypeError, message):
        o.apply_tab_power([(5, 0, 2)], *args)
    assert o.to_dict() == before


@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_the_receiver_is_held_for_writing(call):
    o = outlined()
    with raises_exact(RuntimeError, "Already borrowed"):
        o.transform_moving(lambda end, extra: call(o, [(5, 0, 2)]))
    # Another Ops can be tabbed inside the callable.
    other, untouched = outlined(), outlined().to_dict()
    o.transform_moving(lambda end, extra: call(other, [(5, 0, 2)]) if end == [0.0, -1.0, 0.0] else None)
    assert other.to_dict() != untouched


def curved_with(first):
    """A VECTOR_OUTLINE sub-path holding a cubic; `first(o)` draws its start."""
    o = Ops()
    o.ops_section_start(SectionType.VECTOR_OUTLINE, "w")
    first(o)
    o.bezier_to((10, -5, 0), (0, -5, 0), (0, 0, 0))
    o.ops_section_end(SectionType.VECTOR_OUTLINE)
    return o


def starts_with_a_quadratic(o):
    o.move_to(0, 0)
    o.quadratic_bezier_to((5, 10, 0), (10, 0, 0))


def starts_with_a_scan(o):
    o.move_to(0, 0)
    o.scan_to(10, 0, 0, bytes([200] * 10))


@pytest.mark.parametrize("apply", [
    lambda o, clips: o.apply_tab_gaps(clips),
    lambda o, clips: o.apply_tab_power(clips, 0.1, 0.8),
], ids=["gaps", "power"])
@pytest.mark.parametrize("draw, clip", [
    (starts_with_a_quadratic, (5, 5, 1)),   # the quadratic's apex: 5 mm from every other command
    (starts_with_a_scan, (5, 0, 1)),
], ids=["quadratic", "scan"])
def test_a_clip_on_a_quadratic_or_scan_finds_its_sub_path(apply, draw, clip):
    o = curved_with(draw)
    before = rows(o)
    apply(o, [clip])
    assert rows(o) != before
    # the cut or power change lies about the clip, on the straightened curve
    xs = [r[1] for r in rows(o) if r[0] in ("LINE_TO", "MOVE_TO")]
    assert any(abs(x - (clip[0] - 0.5)) < 0.3 for x in xs) and any(abs(x - (clip[0] + 0.5)) < 0.3 for x in xs)


@pytest.mark.parametrize("lead", ["quadratic", "scan"])
def test_a_quadratic_or_scan_before_the_first_move_keeps_the_tab_on_the_clip(lead):
    o = Ops()
    o.ops_section_start(SectionType.VECTOR_OUTLINE, "w")
    if lead == "quadratic":
        o.quadratic_bezier_to((1, 1, 0), (2, 0, 0))
    else:
        o.scan_to(2, 0, 0, bytes([100, 100]))
    o.move_to(0, 0)
    o.line_to(10, 0)
    o.bezier_to((10, 5, 0), (5, 5, 0), (0, 5, 0))
    o.ops_section_end(SectionType.VECTOR_OUTLINE)
    o.apply_tab_gaps([(5, 0, 2)])
    got = rows(o)
    k = got.index(("MOVE_TO", 0.0, 0.0))
    assert got[k:k + 4] == [("MOVE_TO", 0, 0), ("LINE_TO", 4, 0), ("MOVE_TO", 6, 0), ("LINE_TO", 10, 0)]
