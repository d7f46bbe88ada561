"""Building an Ops: construction, size, copying, last_move_to, the builders and their conversions."""
import copy
import math

import numpy as np
import pytest

from conftest import raises_exact
from kelvane.ops import Ops
from kelvane.ops.axis import Axis
from kelvane.ops.state import AirAssistMode, CoolantMode, HeadCoolantMode, PowerMode, State
from kelvane.ops.types import CommandType, RasterMode, SectionType


def types_of(ops):
    return [ops.command_type(i).name for i in range(len(ops))]


def test_new_ops_is_empty():
    ops = Ops()
    assert (len(ops), ops.len(), ops.is_empty(), ops.heap_size()) == (0, 0, True, 0)
    assert ops.last_move_to == (0.0, 0.0, 0.0)


def test_class_is_final_with_a_dict_and_documented():
    ops = Ops()
    ops.label = "job"
    assert ops.__dict__ == {"label": "job"}
    with pytest.raises(TypeError):
        type("Sub", (Ops,), {})
    with pytest.raises(TypeError):
        Ops(1)
    assert Ops.__doc__.startswith("A sequence of machining operations (commands).\n\n")
    assert Ops.__text_signature__ == "()"
    assert Ops.arc_to.__text_signature__ == "($self, x, y, i, j, clockwise=True, z=0.0, extra=None)"
    assert Ops.scan_to.__text_signature__ == "($self, x, y, z=0.0, power_values=None, extra=None)"


def test_heap_size_counts_records_and_scan_bytes():
    one = Ops()
    one.move_to(0, 0)
    record = one.heap_size()
    assert record > 0
    ops = Ops()
    ops.move_to(1, 2)
    ops.scan_to(3, 4, power_values=bytes(100))
    assert ops.heap_size() == 2 * record + 100


def test_move_to_sets_last_move_to_and_close_path_returns_there():
    ops = Ops()
    ops.move_to(1, 2)
    ops.line_to(4, 5, 6)
    assert ops.last_move_to == (1.0, 2.0, 0.0)
    assert ops.close_path() is None
    assert types_of(ops) == ["MOVE_TO", "LINE_TO", "LINE_TO"]
    assert ops.endpoint(-1) == (1.0, 2.0, 0.0)
    assert ops.extra_axes(2) is None


def test_close_path_without_move_goes_to_the_origin():
    ops = Ops()
    ops.line_to(3, 4)
    ops.close_path()
    assert ops.endpoint(1) == (0.0, 0.0, 0.0)


def test_setting_last_move_to_adds_nothing():
    ops = Ops()
    ops.build_cumulative_time_index()
    ops.last_move_to = (5.0, 6.0, 7.0)
    assert len(ops) == 0 and ops._time_dirty is False
    ops.close_path()
    assert ops.endpoint(0) == (5.0, 6.0, 7.0)
    with pytest.raises(TypeError):
        ops.last_move_to = 1.0
    with pytest.raises(TypeError):
        del ops.last_move_to
    assert ops.last_move_to == (5.0, 6.0, 7.0)
    ops.last_move_to = [1.0, 2.0]  # a point is any 2- or 3-sequence
    assert ops.last_move_to == (1.0, 2.0, 0.0)


@pytest.mark.parametrize("build", [
    lambda o: o.quadratic_bezier_to((5, 10), (10, 0)),
    lambda o: o.quadratic_bezier_to([5, 10, 0], np.array([10.0, 0.0])),
    lambda o: o.bezier_to((5, 10), [5, 10], (10, 0, 0)),
])
def test_curve_points_are_two_or_three_sequences(build):
    ops = Ops()
    build(ops)
    assert ops.endpoint(0) == (10.0, 0.0, 0.0)


@pytest.mark.parametrize("extra, expected", [
    (None, None),
    ({}, {}),
    ({"A": 90.0}, {Axis.A: 90.0}),
    ({Axis.B: 1, "U": 2.5}, {Axis.B: 1.0, Axis.U: 2.5}),
    ({Axis.Z: 3.0, "X": 1.0}, {Axis.Z: 3.0, Axis.X: 1.0}),  # keys of several axes: tests/ops/test_ops_dict.py
])
def test_extra_axes_conversion(extra, expected):
    ops = Ops()
    ops.line_to(1, 2, extra=extra)
    got = ops.extra_axes(0)
    assert got == expected
    if got:
        assert list(got) == list(expected) and all(type(v) is float for v in got.values())


@pytest.mark.parametrize("extra, exc, message", [
    ({"a": 1.0}, ValueError, "unknown axis label: a"),
    ({"XY": 1.0}, ValueError, "unknown axis label: XY"),
    ({"A": "x"}, TypeError, "argument 'extra': must be real number, not str"),
    ({1: 1.0}, TypeError, "argument 'extra': 'int' object is not an instance of 'str'"),
    ([("A", 1.0)], TypeError, "argument 'extra': 'list' object is not an instance of 'dict'"),
])
def test_bad_extra_appends_nothing(extra, exc, message):
    ops = Ops()
    for build in (lambda: ops.move_to(0, 0, extra=extra), lambda: ops.line_to(1, 1, 0.0, extra),
                  lambda: ops.arc_to(1, 1, 0, 1, extra=extra), lambda: ops.scan_to(1, 1, extra=extra),
                  lambda: ops.bezier_to((0, 0, 0), (1, 1, 0), (2, 0, 0), extra),
                  lambda: ops.quadratic_bezier_to((1, 1, 0), (2, 0, 0), extra=extra)):
        with raises_exact(exc, message):
            build()
    assert len(ops) == 0 and ops.last_move_to == (0.0, 0.0, 0.0)


def test_extra_dict_changed_by_a_value_conversion_is_read_from_its_snapshot():
    extra = {}

    class Sneaky:
        def __float__(self):
            extra.clear()
            return 7.0

    extra["A"] = Sneaky()
    extra["B"] = 2.0
    ops = Ops()
    ops.line_to(0, 0, extra=extra)
    assert ops.extra_axes(0) == {Axis.A: 7.0, Axis.B: 2.0}


@pytest.mark.parametrize("kwargs, expected", [
    ({}, b"\xff"),
    ({"power_values": None}, b"\xff"),
    ({"power_values": b""}, b""),
    ({"power_values": bytearray(b"\x00\x80")}, b"\x00\x80"),
    ({"power_values": [0, 17, 255]}, b"\x00\x11\xff"),
    ({"power_values": (1, 2)}, b"\x01\x02"),
])
def test_scan_to_power_values(kwargs, expected):
    ops = Ops()
    ops.scan_to(1, 0, **kwargs)
    assert ops.scanline_data(0) == expected
    assert ops.command_type(0) == CommandType.SCAN_LINE


def test_scan_to_copies_the_bytes():
    source = bytearray(b"\x10\x20")
    ops = Ops()
    ops.scan_to(1, 0, power_values=source)
    source[0] = 0
    assert ops.scanline_data(0) == b"\x10\x20"


@pytest.mark.parametrize("values, exc, message", [
    ([256], OverflowError, "out of range integral type conversion attempted"),
    ([-1], OverflowError, "can't convert negative int to unsigned"),
    (["a"], TypeError, "argument 'power_values': 'str' object cannot be interpreted as an integer"),
    ("ab", TypeError, "argument 'power_values': expected a sequence, not str"),
    (5, TypeError, "argument 'power_values': 'int' object is not an instance of 'Sequence'"),
])
def test_bad_power_values(values, exc, message):
    ops = Ops()
    with raises_exact(exc, message):
        ops.scan_to(1, 0, power_values=values)
    assert len(ops) == 0


@pytest.mark.parametrize("value, stored", [
    (1500.9, 1500), (-1500.9, -1500), (1e12, 2147483647), (-1e12, -2147483648), (math.inf, 2147483647),
    (math.nan, 0), (600, 600),
])
def test_rates_truncate_and_saturate(value, stored):
    ops = Ops()
    ops.set_feed_rate(value)
    ops.set_rapid_rate(value)
    assert [ops.rate(0), ops.rate(1)] == [stored, stored]
    assert types_of(ops) == ["SET_FEED_RATE", "SET_RAPID_RATE"]


def test_values_are_stored_as_given():
    ops = Ops()
    ops.set_power(1.5)
    ops.set_feed_rate(-10)
    assert ops.power(0) == 1.5 and ops.rate(1) == -10


@pytest.mark.parametrize("build, exc, message", [
    (lambda o: o.set_frequency(20000.0), TypeError, "argument 'frequency': 'float' object cannot be interpreted as an integer"),
    (lambda o: o.set_frequency(2 ** 31), OverflowError, "out of range integral type conversion attempted"),
    (lambda o: o.set_spindle_rpm(-1), OverflowError, "can't convert negative int to unsigned"),
    (lambda o: o.set_spindle_rpm(2 ** 32), OverflowError, "out of range integral type conversion attempted"),
    (lambda o: o.set_coolant("FLOOD"), TypeError, "argument 'mode': 'str' object is not an instance of 'CoolantMode'"),
    (lambda o: o.set_coolant(1), TypeError, "argument 'mode': 'int' object is not an instance of 'CoolantMode'"),
    (lambda o: o.set_power_mode(CoolantMode.OFF), TypeError,
     "argument 'mode': 'CoolantMode' object is not an instance of 'PowerMode'"),
    (lambda o: o.bezier_to(0, (1, 1, 0), (2, 0, 0)), TypeError, "argument 'control1': 'int' object is not iterable"),
    (lambda o: o.bezier_to((0, 0, 0), (1, 1, 0), ["a", 0]), TypeError,
     "argument 'end': must be real number, not str"),
    (lambda o: o.quadratic_bezier_to((1,), (2, 0, 0)), ValueError, "expected a sequence of 2 or 3 floats"),
    (lambda o: o.arc_to(1, 1, 0, 1, 1), TypeError, "argument 'clockwise': 'int' object is not an instance of 'bool'"),
    (lambda o: o.set_head(5), TypeError, "argument 'head_uid': 'int' object is not an instance of 'str'"),
    (lambda o: o.apply_state(None), TypeError, "argument 'state': 'NoneType' object is not an instance of 'State'"),
    (lambda o: o.line_to(1), TypeError, "line_to() missing required argument 'y' (pos 2)"),
])
def test_builder_argument_errors(build, exc, message):
    ops = Ops()
    with raises_exact(exc, message):
        build(ops)
    assert len(ops) == 0


def test_every_builder_appends_one_command_of_its_type():
    ops = Ops()
    steps = [
        (lambda: ops.move_to(0, 0), "MOVE_TO"), (lambda: ops.line_to(1, 0), "LINE_TO"),
        (lambda: ops.arc_to(2, 0, 0.5, 0), "ARC_TO"), (lambda: ops.bezier_to((0, 0, 0), (1, 1, 0), (2, 0, 0)), "BEZIER_TO"),
        (lambda: ops.quadratic_bezier_to((1, 1, 0), (2, 0, 0)), "QUADRATIC_BEZIER_TO"),
        (lambda: ops.scan_to(3, 0), "SCAN_LINE"), (lambda: ops.set_power(0.5), "SET_POWER"),
        (lambda: ops.set_feed_rate(100), "SET_FEED_RATE"), (lambda: ops.set_rapid_rate(200), "SET_RAPID_RATE"),
        (lambda: ops.dwell(5.0), "DWELL"), (lambda: ops.custom("M8"), "CUSTOM"), (lambda: ops.set_head("h"), "SET_HEAD"),
        (lambda: ops.set_frequency(20000), "SET_FREQUENCY"), (lambda: ops.set_pulse_width(2.0), "SET_PULSE_WIDTH"),
        (lambda: ops.set_spindle_rpm(12000), "SET_SPINDLE_RPM"), (lambda: ops.set_coolant(CoolantMode.FLOOD), "SET_COOLANT"),
        (lambda: ops.set_air_assist(AirAssistMode.ON), "SET_AIR_ASSIST"),
        (lambda: ops.set_head_coolant(HeadCoolantMode.ON), "SET_HEAD_COOLANT"),
        (lambda: ops.set_power_mode(PowerMode.CONSTANT), "SET_POWER_MODE"), (lambda: ops.job_start(), "JOB_START"),
        (lambda: ops.job_end(), "JOB_END"), (lambda: ops.layer_start("l"), "LAYER_START"),
        (lambda: ops.layer_end("l"), "LAYER_END"), (lambda: ops.workpiece_start("w"), "WORKPIECE_START"),
        (lambda: ops.workpiece_end("w"), "WORKPIECE_END"),
        (lambda: ops.ops_section_start(SectionType.VECTOR_OUTLINE, ""), "OPS_SECTION_START"),
        (lambda: ops.ops_section_end(SectionType.RASTER_FILL, raster_mode=RasterMode.DITHER), "OPS_SECTION_END"),
        (lambda: ops.state_block_start(None), "STATE_BLOCK_START"), (lambda: ops.state_block_end(), "STATE_BLOCK_END"),
    ]
    for build, name in steps:
        assert build() is None
        assert ops.command_type(-1).name == name
    assert len(ops) == len(steps)
    assert ops.last_move_to == (0.0, 0.0, 0.0)


@pytest.mark.parametrize("call, message", [
    (lambda o: o.ops_section_start(SectionType.RASTER_FILL, "wp"),
     "invalid command: RasterFill section without raster_mode is invalid"),
    (lambda o: o.ops_section_start(SectionType.VECTOR_OUTLINE, "wp", raster_mode=RasterMode.DITHER),
     "invalid command: VectorOutline section with raster_mode=Dither is invalid"),
    (lambda o: o.ops_section_end(SectionType.RASTER_FILL),
     "invalid command: RasterFill section end without raster_mode is invalid"),
    (lambda o: o.ops_section_end(SectionType.VECTOR_OUTLINE, raster_mode=RasterMode.VARIABLE_POWER),
     "invalid command: VectorOutline section end with raster_mode=VariablePower is invalid"),
])
def test_refused_section_markers_append_nothing(call, message):
    ops = Ops()
    ops.build_cumulative_time_index()
    with raises_exact(ValueError, message):
        call(ops)
    assert len(ops) == 0 and ops._time_dirty is False


def test_section_and_block_marker_signatures():
    ops = Ops()
    with pytest.raises(TypeError):
        ops.ops_section_start(SectionType.RASTER_FILL, "wp", RasterMode.DITHER)  # raster_mode is keyword-only
    with pytest.raises(TypeError):
        ops.state_block_start()  # the name is required, None allowed
    with raises_exact(TypeError, "argument 'section_type': 'str' object is not an instance of 'SectionType'"):
        ops.ops_section_start("RASTER_FILL", "wp")
    ops.ops_section_start(SectionType.RASTER_FILL, "wp", raster_mode=RasterMode.DITHER)
    assert ops.command_type(0) == CommandType.OPS_SECTION_START


def test_apply_state_order_and_no_dwell():
    full = State(power=0.7, feed_rate=1000, rapid_rate=3000, active_head_uid="laser", frequency=20000,
                 pulse_width=2.5, dwell_ms=100.0, spindle_rpm=12000, coolant=CoolantMode.MIST,
                 air_assist=AirAssistMode.ON, head_coolant=HeadCoolantMode.OFF, power_mode=PowerMode.CONSTANT)
    ops = Ops()
    ops.apply_state(full)
    assert types_of(ops) == ["SET_POWER", "SET_FEED_RATE", "SET_RAPID_RATE", "SET_SPINDLE_RPM", "SET_COOLANT",
                             "SET_AIR_ASSIST", "SET_HEAD_COOLANT", "SET_POWER_MODE", "SET_FREQUENCY",
                             "SET_PULSE_WIDTH", "SET_HEAD"]
    s = ops.state_at(len(ops) - 1)
    for field in ("power", "feed_rate", "rapid_rate", "active_head_uid", "frequency", "pulse_width", "spindle_rpm",
                  "coolant", "air_assist", "head_coolant", "power_mode"):
        assert getattr(s, field) == getattr(full, field), field
    assert s.dwell_ms is None

    default = Ops()
    default.apply_state(State())
    assert types_of(default) == ["SET_POWER"] and default.power(0) == 0.0


def test_copies_are_independent():
    a = Ops()
    a.move_to(0, 0)
    a.line_to(1, 1)
    for b in (a.copy(), copy.copy(a), copy.deepcopy(a), a.__deepcopy__({})):
        b.line_to(2, 2)
        assert (len(a), len(b)) == (2, 3)
    assert copy.copy(a).__dict__ == {}
