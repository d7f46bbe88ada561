"""The dictionary form of an Ops (to_dict, from_dict) and the axis-map conversions behind extra axes."""
import pytest

from conftest import raises_exact
from kelvane.ops import Ops
from kelvane.ops.axis import Axis
from kelvane.ops.state import AirAssistMode, CoolantMode, HeadCoolantMode, PowerMode
from kelvane.ops.types import RasterMode, SectionType


def every_command():
    """One command of each of the 29 types, with extra axes absent, present and empty, and present."""
    o = Ops()
    o.move_to(1, 2, 3, extra={"A": 1.5, Axis.U: -2.0})
    o.line_to(4, 5, 6, extra={})
    o.arc_to(7, 8, -1.0, 0.5, False, 9.0)
    o.scan_to(1, 1, 0, [0, 7, 255])
    o.bezier_to((1, 2, 3), (4, 5, 6), (7, 8, 9), extra={"B": 0.25})
    o.quadratic_bezier_to((0.5, 0.25, 0.0), (1, 1, 1))
    o.dwell(12.5)
    o.set_power(0.75)
    o.set_feed_rate(1200)
    o.set_rapid_rate(-3)
    o.set_head("laser-1")
    o.set_frequency(20000)
    o.set_pulse_width(0.125)
    o.set_spindle_rpm(4_000_000_000)
    o.set_coolant(CoolantMode.MIST)
    o.set_air_assist(AirAssistMode.ON)
    o.set_head_coolant(HeadCoolantMode.OFF)
    o.set_power_mode(PowerMode.CONSTANT)
    o.custom("M7 ; é")
    o.job_start()
    o.layer_start("L1")
    o.workpiece_start("W1")
    o.ops_section_start(SectionType.RASTER_FILL, "W1", raster_mode=RasterMode.DITHER)
    o.ops_section_end(SectionType.VECTOR_OUTLINE)
    o.state_block_start("blk")
    o.state_block_start(None)
    o.state_block_end()
    o.workpiece_end("W1")
    o.layer_end("L1")
    o.job_end()
    return o


EVERY_COMMAND_DICT = {
    "commands": [
        {"type": "MOVE_TO", "end": (1.0, 2.0, 3.0), "extra_axes": {"A": 1.5, "U": -2.0}},
        {"type": "LINE_TO", "end": (4.0, 5.0, 6.0), "extra_axes": {}},
        {"type": "ARC_TO", "end": (7.0, 8.0, 9.0), "center_offset": (-1.0, 0.5), "clockwise": False},
        {"type": "SCAN_LINE", "end": (1.0, 1.0, 0.0), "power_values": [0, 7, 255]},
        {"type": "BEZIER_TO", "end": (7.0, 8.0, 9.0), "extra_axes": {"B": 0.25},
         "control1": (1.0, 2.0, 3.0), "control2": (4.0, 5.0, 6.0)},
        {"type": "QUADRATIC_BEZIER_TO", "end": (1.0, 1.0, 1.0), "control": (0.5, 0.25, 0.0)},
        {"type": "DWELL", "duration_ms": 12.5},
        {"type": "SET_POWER", "power": 0.75},
        {"type": "SET_FEED_RATE", "speed": 1200},
        {"type": "SET_RAPID_RATE", "speed": -3},
        {"type": "SET_HEAD", "head_uid": "laser-1"},
        {"type": "SET_FREQUENCY", "frequency": 20000},
        {"type": "SET_PULSE_WIDTH", "pulse_width": 0.125},
        {"type": "SET_SPINDLE_RPM", "spindle_speed": 4_000_000_000},
        {"type": "SET_COOLANT", "coolant": "Mist"},
        {"type": "SET_AIR_ASSIST", "air_assist": "On"},
        {"type": "SET_HEAD_COOLANT", "head_coolant": "Off"},
        {"type": "SET_POWER_MODE", "power_mode": "Constant"},
        {"type": "CUSTOM", "custom_text": "M7 ; é"},
        {"type": "JOB_START"},
        {"type": "LAYER_START", "layer_uid": "L1"},
        {"type": "WORKPIECE_START", "workpiece_uid": "W1"},
        {"type": "OPS_SECTION_START", "section_type": "RASTER_FILL", "workpiece_uid": "W1", "raster_mode": "DITHER"},
        {"type": "OPS_SECTION_END", "section_type": "VECTOR_OUTLINE"},
        {"type": "STATE_BLOCK_START", "name": "blk"},
        {"type": "STATE_BLOCK_START"},
        {"type": "STATE_BLOCK_END"},
        {"type": "WORKPIECE_END", "workpiece_uid": "W1"},
        {"type": "LAYER_END", "layer_uid": "L1"},
        {"type": "JOB_END"},
    ],
    "last_move_to": (1.0, 2.0, 3.0),
}


def test_to_dict_writes_every_type_with_its_keys_in_order():
    d = every_command().to_dict()
    assert d == EVERY_COMMAND_DICT
    assert list(d) == ["commands", "last_move_to"]
    for got, want in zip(d["commands"], EVERY_COMMAND_DICT["commands"]):
        assert list(got) == list(want)
        assert [type(v) for v in got.values()] == [type(v) for v in want.values()]


def test_round_trip_is_exact_and_keeps_empty_extra_axes():
    back = Ops.from_dict(every_command().to_dict())
    assert back.to_dict() == EVERY_COMMAND_DICT
    assert back.extra_axes(0) == {Axis.A: 1.5, Axis.U: -2.0}
    assert back.extra_axes(1) == {}
    assert back.extra_axes(2) is None


def test_empty_sequence():
    assert Ops().to_dict() == {"commands": [], "last_move_to": (0.0, 0.0, 0.0)}
    assert len(Ops.from_dict({"commands": []})) == 0


def test_state_snapshots_are_not_part_of_the_form():
    o = Ops()
    o.set_power(0.5)
    o.line_to(1, 1)
    o.preload_state()
    assert o.to_dict()["commands"][1] == {"type": "LINE_TO", "end": (1.0, 1.0, 0.0)}
    assert o.state(1) is not None and Ops.from_dict(o.to_dict()).state(1) is None


@pytest.mark.parametrize("commands, expected", [
    ([{"type": "MOVE_TO", "end": (4, 5, 6)}, {"type": "LINE_TO", "end": (7, 7, 7)}], (4.0, 5.0, 6.0)),
    ([{"type": "LINE_TO", "end": (4, 5, 6)}], (1.0, 2.0, 3.0)),
    ([], (1.0, 2.0, 3.0)),
])
def test_last_move_to_comes_from_the_last_move_or_the_dict(commands, expected):
    assert Ops.from_dict({"commands": commands, "last_move_to": [1, 2, 3]}).last_move_to == expected


def test_missing_last_move_to_is_the_origin():
    assert Ops.from_dict({"commands": [{"type": "LINE_TO", "end": (1, 1, 1)}]}).last_move_to == (0.0, 0.0, 0.0)


@pytest.mark.parametrize("command, read_back", [
    # Lenient enum readers: only the exact spellings select a mode.
    ({"type": "SET_COOLANT", "coolant": "flood"}, {"type": "SET_COOLANT", "coolant": "Off"}),
    ({"type": "SET_COOLANT", "coolant": "Flood"}, {"type": "SET_COOLANT", "coolant": "Flood"}),
    ({"type": "SET_AIR_ASSIST", "air_assist": "ON"}, {"type": "SET_AIR_ASSIST", "air_assist": "Off"}),
    ({"type": "SET_HEAD_COOLANT", "head_coolant": "On"}, {"type": "SET_HEAD_COOLANT", "head_coolant": "On"}),
    ({"type": "SET_POWER_MODE", "power_mode": "constant"}, {"type": "SET_POWER_MODE", "power_mode": "Dynamic"}),
    # Points: any sequence of at least three numbers, the first three used.
    ({"type": "LINE_TO", "end": [1, 2, 3, 4]}, {"type": "LINE_TO", "end": (1.0, 2.0, 3.0)}),
    ({"type": "ARC_TO", "end": (1, 1, 0), "center_offset": [1, 0, 9], "clockwise": True},
     {"type": "ARC_TO", "end": (1.0, 1.0, 0.0), "center_offset": (1.0, 0.0), "clockwise": True}),
    # Extra axes: a non-dict is ignored; on a state command a dict is checked, then dropped.
    ({"type": "LINE_TO", "end": (1, 1, 1), "extra_axes": 5}, {"type": "LINE_TO", "end": (1.0, 1.0, 1.0)}),
    ({"type": "SET_POWER", "power": 1, "extra_axes": {"A": 1}}, {"type": "SET_POWER", "power": 1.0}),
    ({"type": "MOVE_TO", "end": (0, 0, 0), "extra_axes": {Axis.C: 2}},
     {"type": "MOVE_TO", "end": (0.0, 0.0, 0.0), "extra_axes": {"C": 2.0}}),
    ({"type": "SCAN_LINE", "end": (1, 0, 0), "power_values": b"\x01\x02"},
     {"type": "SCAN_LINE", "end": (1.0, 0.0, 0.0), "power_values": [1, 2]}),
    # Optional marker values: a non-str counts as absent, an unknown raster mode as none.
    ({"type": "OPS_SECTION_START", "section_type": "VECTOR_OUTLINE"},
     {"type": "OPS_SECTION_START", "section_type": "VECTOR_OUTLINE", "workpiece_uid": ""}),
    ({"type": "OPS_SECTION_START", "section_type": "VECTOR_OUTLINE", "workpiece_uid": 3, "raster_mode": "dither"},
     {"type": "OPS_SECTION_START", "section_type": "VECTOR_OUTLINE", "workpiece_uid": ""}),
    ({"type": "OPS_SECTION_END", "section_type": "RASTER_FILL", "raster_mode": "DEPTH_MAP"},
     {"type": "OPS_SECTION_END", "section_type": "RASTER_FILL", "raster_mode": "DEPTH_MAP"}),
    ({"type": "STATE_BLOCK_START", "name": 7}, {"type": "STATE_BLOCK_START"}),
])
def test_reading_one_command(command, read_back):
    assert Ops.from_dict({"commands": [command]}).to_dict()["commands"] == [read_back]


E = {"type": "LINE_TO", "end": (0, 0, 0)}


@pytest.mark.parametrize("data, exc, message", [
    ({}, KeyError, "missing 'commands'"),
    ({"commands": ({"type": "JOB_START"},)}, TypeError, "'tuple' object is not an instance of 'list'"),
    ({"commands": [E, 3]}, TypeError, "'int' object is not an instance of 'dict'"),
    ({"commands": [], "last_move_to": [1, 2]}, ValueError, "last_move_to must be a 3-tuple"),
    ({"commands": [], "last_move_to": 5}, TypeError, None),
    ({"commands": [{}]}, KeyError, "missing 'type'"),
    ({"commands": [{"type": 1}]}, TypeError, "'int' object is not an instance of 'str'"),
    ({"commands": [{"type": "move_to", "end": (0, 0, 0)}]}, ValueError, "unknown command type: move_to"),
    ({"commands": [{"type": "MOVE_TO"}]}, KeyError, "missing 'end'"),
    ({"commands": [{"type": "ARC_TO", "end": (0, 0, 0)}]}, KeyError, "missing 'center_offset'"),
    ({"commands": [{"type": "ARC_TO", "end": (0, 0, 0), "center_offset": (1, 0)}]}, KeyError, "missing 'clockwise'"),
    ({"commands": [{"type": "ARC_TO", "end": (0, 0, 0), "center_offset": (1, 0), "clockwise": 1}]}, TypeError, None),
    ({"commands": [{"type": "SCAN_LINE", "end": (0, 0, 0)}]}, KeyError, "missing 'power_values'"),
    ({"commands": [{"type": "SCAN_LINE", "end": (0, 0, 0), "power_values": [256]}]}, OverflowError, None),
    ({"commands": [{"type": "BEZIER_TO", "end": (0, 0, 0), "control2": (0, 0, 0)}]}, KeyError, "missing 'control1'"),
    ({"commands": [{"type": "BEZIER_TO", "end": (0, 0, 0), "control1": (0, 0, 0)}]}, KeyError, "missing 'control2'"),
    ({"commands": [{"type": "QUADRATIC_BEZIER_TO", "end": (0, 0, 0)}]}, KeyError, "missing 'control'"),
    ({"commands": [{"type": "LINE_TO", "end": (1, 2)}]}, ValueError, "'end' needs at least 3 numbers, got 2"),
    ({"commands": [{"type": "ARC_TO", "end": (0, 0, 0), "center_offset": [1], "clockwise": True}]},
     ValueError, "'center_offset' needs at least 2 numbers, got 1"),
    ({"commands": [{"type": "BEZIER_TO", "end": (0, 0, 0), "control1": (), "control2": (0, 0, 0)}]},
     ValueError, "'control1' needs at least 3 numbers, got 0"),
    ({"commands": [{"type": "LINE_TO", "end": "abc"}]}, TypeError, None),
    ({"commands": [{"type": "LINE_TO", "end": (1, "x", 3)}]}, TypeError, "must be real number, not str"),
    ({"commands": [{"type": "SET_FEED_RATE", "speed": 2**31}]}, OverflowError,
     "out of range integral type conversion attempted"),
    ({"commands": [{"type": "SET_FREQUENCY", "frequency": 1.5}]}, TypeError, None),
    ({"commands": [{"type": "SET_SPINDLE_RPM", "spindle_speed": -1}]}, OverflowError,
     "can't convert negative int to unsigned"),
    ({"commands": [{"type": "SET_COOLANT", "coolant": 1}]}, TypeError, "'int' object is not an instance of 'str'"),
    ({"commands": [{"type": "SET_HEAD", "head_uid": None}]}, TypeError, "'NoneType' object is not an instance of 'str'"),
] + [({"commands": [{"type": t}]}, KeyError, f"missing '{k}'") for t, k in [
    ("DWELL", "duration_ms"), ("SET_POWER", "power"), ("SET_FEED_RATE", "speed"), ("SET_RAPID_RATE", "speed"),
    ("SET_HEAD", "head_uid"), ("SET_FREQUENCY", "frequency"), ("SET_PULSE_WIDTH", "pulse_width"),
    ("SET_SPINDLE_RPM", "spindle_speed"), ("SET_COOLANT", "coolant"), ("SET_AIR_ASSIST", "air_assist"),
    ("SET_HEAD_COOLANT", "head_coolant"), ("SET_POWER_MODE", "power_mode"), ("CUSTOM", "custom_text"),
    ("LAYER_START", "layer_uid"), ("LAYER_END", "layer_uid"), ("WORKPIECE_START", "workpiece_uid"),
    ("WORKPIECE_END", "workpiece_uid"), ("OPS_SECTION_START", "section_type"), ("OPS_SECTION_END", "section_type"),
]] + [
    ({"commands": [{"type": "OPS_SECTION_START", "section_type": "vector_outline"}]}, ValueError,
     "unknown section type: vector_outline"),
    ({"commands": [{"type": "OPS_SECTION_END", "section_type": 0}]}, TypeError, "'int' object is not an instance of 'str'"),
    ({"commands": [{"type": "OPS_SECTION_START", "section_type": "RASTER_FILL"}]}, ValueError,
     "invalid command: RasterFill section without raster_mode is invalid"),
    ({"commands": [{"type": "OPS_SECTION_END", "section_type": "VECTOR_OUTLINE", "raster_mode": "DITHER"}]},
     ValueError, "invalid command: VectorOutline section end with raster_mode=Dither is invalid"),
    ({"commands": [{"type": "LINE_TO", "end": (0, 0, 0), "extra_axes": {"a": 1}}]}, ValueError, "unknown axis label: a"),
    ({"commands": [{"type": "LINE_TO", "end": (0, 0, 0), "extra_axes": {"XY": 1}}]}, ValueError, "unknown axis label: XY"),
    ({"commands": [{"type": "LINE_TO", "end": (0, 0, 0), "extra_axes": {Axis.X | Axis.Y: 1}}]}, ValueError,
     "extra axis key must be a single axis: Axis.Axis(X | Y)"),
    ({"commands": [{"type": "LINE_TO", "end": (0, 0, 0), "extra_axes": {"A": "1"}}]}, TypeError,
     "must be real number, not str"),
    ({"commands": [{"type": "LINE_TO", "end": (0, 0, 0), "extra_axes": {2: 1}}]}, TypeError,
     "'int' object is not an instance of 'str'"),
])
def test_reader_errors(data, exc, message):
    with pytest.raises(exc) as info:
        Ops.from_dict(data)
    assert type(info.value) is exc
    if message is not None:
        assert info.value.args[0] == message


@pytest.mark.parametrize("data, message", [
    ([], "argument 'data': 'list' object is not an instance of 'dict'"),
    (None, "argument 'data': 'NoneType' object is not an instance of 'dict'"),
])
def test_from_dict_requires_a_dict(data, message):
    with raises_exact(TypeError, message):
        Ops.from_dict(data)


def test_from_dict_accepts_a_dict_subclass_and_is_a_class_method():
    class D(dict):
        pass
    o = Ops.from_dict(D(commands=[D(type="MOVE_TO", end=(1, 1, 1))]))
    assert type(o) is Ops and o.last_move_to == (1.0, 1.0, 1.0)
    assert type(Ops().from_dict({"commands": []})) is Ops


def test_first_bad_command_ends_the_read():
    good = [{"type": "MOVE_TO", "end": (1, 1, 1)}] * 3
    with pytest.raises(KeyError):
        Ops.from_dict({"commands": good + [{"type": "LINE_TO"}] + good})


@pytest.mark.parametrize("key, shown", [(Axis.X | Axis.Y, "Axis.Axis(X | Y)"), (Axis.A & Axis.B, "Axis.Axis(0x0)")])
def test_axis_keys_must_be_single_axes(key, shown):
    # A key of several axes would be written as a label such as "Axis(X | Y)", which no reader takes back.
    ops = Ops()
    for build in (lambda: ops.line_to(1, 1, extra={Axis.A: 1.0, key: 1.0}),
                  lambda: ops.quadratic_bezier_to((0, 0, 0), (1, 1, 1), extra={key: 2.0})):
        with raises_exact(ValueError, "extra axis key must be a single axis: " + shown):
            build()
    assert len(ops) == 0


def test_commands_list_changed_by_a_value_conversion_is_read_safely():
    commands = []

    class Shrinking:
        def __float__(self):
            commands.clear()
            return 1.0

    commands += [{"type": "LINE_TO", "end": (Shrinking(), 0, 0)}, {"type": "LINE_TO", "end": (2, 0, 0)}]
    assert Ops.from_dict({"commands": commands}).to_dict()["commands"] == [{"type": "LINE_TO", "end": (1.0, 0.0, 0.0)}]
