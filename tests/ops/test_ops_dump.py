"""The text dump of an Ops and its printing through builtins.print."""
import builtins

import pytest

from kelvane.ops import Ops
from kelvane.ops.types import RasterMode, SectionType


@pytest.fixture
def printed(monkeypatch):
    """The arguments of every builtins.print call."""
    calls = []
    monkeypatch.setattr(builtins, "print", lambda *args, **kwargs: calls.append((args, kwargs)))
    return calls


def dumped(ops, printed):
    assert ops.dump() is None
    assert all(len(args) == 1 and kwargs == {} for args, kwargs in printed)
    return [args[0] for args, _ in printed]


def test_every_command_kind(printed):
    ops = Ops()
    ops.move_to(1, 2.5, 0)
    ops.line_to(-3, 0.25, 7)
    ops.arc_to(10, 0, 5, 0, True)
    ops.arc_to(0, 0, -5.0004, -0.0001, False, -1)
    ops.bezier_to((1, 2, 3), (4, 5, 6), (7, 8, 9))
    ops.quadratic_bezier_to((1, 1, 1), (2, 0, 0))
    ops.scan_to(4, 0, 0, [1, 2])
    ops.set_power(0.5)
    ops.dwell(100)
    ops.set_head("laser")
    ops.custom("M3")
    ops.layer_start("L1")
    ops.ops_section_start(SectionType.RASTER_FILL, "wp", raster_mode=RasterMode.CONSTANT_POWER)
    ops.state_block_end()
    assert dumped(ops, printed) == [
        "Ops { len: 14 }",
        "  [0] MOVE_TO end=(1.000,2.500,0.000)",
        "  [1] LINE_TO end=(-3.000,0.250,7.000)",
        "  [2] ARC_TO end=(10.000,0.000,0.000) arc=(i=5.000,j=0.000,cw=true)",
        "  [3] ARC_TO end=(0.000,0.000,-1.000) arc=(i=-5.000,j=-0.000,cw=false)",
        "  [4] BEZIER_TO end=(7.000,8.000,9.000) bezier=(control1=(1.000,2.000),control2=(4.000,5.000))",
        "  [5] QUADRATIC_BEZIER_TO end=(2.000,0.000,0.000)",
        "  [6] SCAN_LINE end=(4.000,0.000,0.000)",
        "  [7] SET_POWER",
        "  [8] DWELL",
        "  [9] SET_HEAD",
        "  [10] CUSTOM",
        "  [11] LAYER_START",
        "  [12] OPS_SECTION_START",
        "  [13] STATE_BLOCK_END",
    ]


def test_empty_sequence_prints_the_header_only(printed):
    assert dumped(Ops(), printed) == ["Ops { len: 0 }"]


@pytest.mark.parametrize("value, text", [
    (0.0625, "0.062"),           # an exact tie goes to the even digit
    (0.1875, "0.188"),
    (-2.0625, "-2.062"),
    (1.0005, "1.000"),           # 1.0005 is stored just below the tie
    (2.0005, "2.001"),           # ... and 2.0005 just above it
    (0.9999, "1.000"),
    (123456789.0, "123456789.000"),
    (1e22, "10000000000000000000000.000"),
    (1e-7, "0.000"),
    (float("inf"), "inf"),
    (float("-inf"), "-inf"),
    (float("nan"), "NaN"),
    (-float("nan"), "NaN"),
])
def test_numbers_have_three_correctly_rounded_decimals(printed, value, text):
    ops = Ops()
    ops.line_to(value, 0, 0)
    assert dumped(ops, printed)[1] == f"  [0] LINE_TO end=({text},0.000,0.000)"


def test_dump_calls_print_once_per_line(printed):
    ops = Ops()
    ops.move_to(0, 0)
    ops.set_power(1.0)
    ops.line_to(1, 1)
    assert len(dumped(ops, printed)) == 4


def test_a_failing_print_stops_the_dump():
    ops = Ops()
    ops.move_to(0, 0)
    ops.line_to(1, 1)
    seen = []

    def fail_second(line):
        seen.append(line)
        if len(seen) == 2:
            raise KeyError("stop")

    original = builtins.print
    builtins.print = fail_second
    try:
        with pytest.raises(KeyError, match="stop"):
            ops.dump()
    finally:
        builtins.print = original
    assert seen == ["Ops { len: 2 }", "  [0] MOVE_TO end=(0.000,0.000,0.000)"]


def test_print_may_edit_the_sequence_only_after_the_dump(printed):
    ops = Ops()
    ops.move_to(0, 0)

    def grow(line):
        try:
            ops.line_to(1, 1)
        except RuntimeError as e:
            printed.append(((str(e),), {}))

    builtins.print = grow
    ops.dump()
    assert len(ops) == 1
    assert [args[0] for args, _ in printed] == ["Already borrowed", "Already borrowed"]
