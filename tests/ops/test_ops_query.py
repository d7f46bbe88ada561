"""Reading an Ops: index rules, kind predicates, typed accessors, counts, lengths, extents, partitions."""
import math

import pytest

from conftest import raises_exact
from kelvane.ops import Ops
from kelvane.ops.axis import Axis
from kelvane.ops.state import AirAssistMode, CoolantMode, HeadCoolantMode, PowerMode
from kelvane.ops.types import CommandCategory, CommandType, SectionType


@pytest.fixture
def three():
    ops = Ops()
    ops.move_to(0, 0)
    ops.line_to(3, 4)
    ops.set_power(0.5)
    return ops


def test_signed_index_rule(three):
    assert three.command_type(-1) == CommandType.SET_POWER
    assert three.category(-1) == CommandCategory.STATE
    assert three.category(0) == CommandCategory.MOVING
    assert three.endpoint(-1) == (0.0, 0.0, 0.0)
    assert three.endpoint(-2) == (3.0, 4.0, 0.0)
    for method in (three.command_type, three.category, three.endpoint):
        with raises_exact(IndexError, "index out of range: 3"):
            method(3)
        with raises_exact(IndexError, "index out of range: -1"):
            method(-4)


UNSIGNED = ["is_travel", "is_cutting", "is_state", "is_marker", "is_scanline", "arc_params", "bezier_params",
            "quadratic_bezier_params", "scanline_data", "dwell_duration", "power", "rate", "frequency",
            "pulse_width", "spindle_rpm", "coolant", "air_assist", "head_coolant", "power_mode", "head_uid",
            "custom_text", "layer_uid", "workpiece_uid", "state", "state_at", "extra_axes", "distance_at"]


@pytest.mark.parametrize("name", UNSIGNED)
def test_unsigned_index_rule_is_checked_before_the_kind(three, name):
    with raises_exact(IndexError, "index out of range"):
        getattr(three, name)(3)
    with pytest.raises(OverflowError):
        getattr(three, name)(-1)
    with pytest.raises(TypeError):
        getattr(three, name)(1.0)


def test_predicates():
    ops = Ops()
    ops.move_to(0, 0)
    ops.scan_to(1, 0, power_values=b"\x01")
    ops.arc_to(1, 1, 0, 1)
    ops.dwell(3)
    ops.job_start()
    table = [(ops.is_travel, [True, False, False, False, False]),
             (ops.is_cutting, [False, True, True, False, False]),
             (ops.is_state, [False, False, False, True, False]),
             (ops.is_marker, [False, False, False, False, True]),
             (ops.is_scanline, [False, True, False, False, False])]
    for method, expected in table:
        assert [method(i) for i in range(len(ops))] == expected


def every_kind():
    ops = Ops()
    ops.arc_to(1, 1, 0.5, -0.5, clockwise=False)               # 0
    ops.bezier_to((1, 2, 3), (4, 5, 6), (7, 8, 9))              # 1
    ops.quadratic_bezier_to((1, 2, 3), (4, 5, 6))               # 2
    ops.scan_to(1, 1, power_values=b"\x00\x07")                 # 3
    ops.dwell(12.5)                                             # 4
    ops.set_power(0.25)                                         # 5
    ops.set_feed_rate(1200)                                     # 6
    ops.set_rapid_rate(3000)                                    # 7
    ops.set_frequency(20000)                                    # 8
    ops.set_pulse_width(1.5)                                    # 9
    ops.set_spindle_rpm(4000000000)                             # 10
    ops.set_coolant(CoolantMode.MIST)                           # 11
    ops.set_air_assist(AirAssistMode.ON)                        # 12
    ops.set_head_coolant(HeadCoolantMode.ON)                    # 13
    ops.set_power_mode(PowerMode.DYNAMIC)                       # 14
    ops.set_head("laser-1")                                     # 15
    ops.custom("M3 {power}")                                    # 16
    ops.layer_start("L1")                                       # 17
    ops.layer_end("L2")                                         # 18
    ops.workpiece_start("W1")                                   # 19
    ops.workpiece_end("W2")                                     # 20
    ops.ops_section_start(SectionType.VECTOR_OUTLINE, "W3")     # 21
    return ops


ACCESSORS = [
    ("arc_params", 0, (0.5, -0.5, False), "Not an ArcToCommand"),
    ("bezier_params", 1, ((1.0, 2.0, 3.0), (4.0, 5.0, 6.0)), "Not a BezierToCommand"),
    ("quadratic_bezier_params", 2, (1.0, 2.0, 3.0), "Not a QuadraticBezierToCommand"),
    ("scanline_data", 3, b"\x00\x07", "Not a ScanLinePowerCommand"),
    ("dwell_duration", 4, 12.5, "Not a DwellCommand"),
    ("power", 5, 0.25, "Not a SetPowerCommand"),
    ("rate", 6, 1200, "Not a rate command"),
    ("rate", 7, 3000, "Not a rate command"),
    ("frequency", 8, 20000, "Not a SetFrequencyCommand"),
    ("pulse_width", 9, 1.5, "Not a SetPulseWidthCommand"),
    ("spindle_rpm", 10, 4000000000, "Not a SetSpindleRpmCommand"),
    ("coolant", 11, CoolantMode.MIST, "Not a SetCoolantCommand"),
    ("air_assist", 12, AirAssistMode.ON, "Not a SetAirAssistCommand"),
    ("head_coolant", 13, HeadCoolantMode.ON, "Not a SetHeadCoolantCommand"),
    ("power_mode", 14, PowerMode.DYNAMIC, "Not a SetPowerModeCommand"),
    ("head_uid", 15, "laser-1", "Not a SetHeadCommand"),
    ("custom_text", 16, "M3 {power}", "Not a Custom command"),
    ("layer_uid", 17, "L1", "Not a Layer command"),
    ("layer_uid", 18, "L2", "Not a Layer command"),
    ("workpiece_uid", 19, "W1", "Not a Workpiece command"),
    ("workpiece_uid", 20, "W2", "Not a Workpiece command"),
]


@pytest.mark.parametrize("name,idx,expected,message", ACCESSORS)
def test_typed_accessors(name, idx, expected, message):
    ops = every_kind()
    got = getattr(ops, name)(idx)
    assert got == expected and type(got) is type(expected)
    others = [i for i in range(len(ops)) if ops.command_type(i) != ops.command_type(idx)
              and not (name == "rate" and i in (6, 7))
              and not (name == "layer_uid" and i in (17, 18))
              and not (name == "workpiece_uid" and i in (19, 20))]
    for i in others:
        with raises_exact(TypeError, message):
            getattr(ops, name)(i)


def test_workpiece_uid_refuses_a_section_start_naming_a_workpiece():
    with raises_exact(TypeError, "Not a Workpiece command"):
        every_kind().workpiece_uid(21)


def test_counts_and_indices_of():
    ops = every_kind()
    ops.move_to(0, 0)
    assert (ops.count_travel(), ops.count_cutting(), ops.count_scanline()) == (1, 4, 1)
    assert ops.indices_of(CommandType.SET_FEED_RATE) == [6]
    assert ops.indices_of(CommandType.JOB_END) == []
    with pytest.raises(TypeError):
        ops.indices_of(3)


def test_distances():
    a = Ops()
    a.move_to(0, 0, 0)
    a.line_to(3, 4, 7)
    assert a.distance() == 5.0
    b = Ops()
    for build, xy in ((b.move_to, (0, 0)), (b.line_to, (3, 4)), (b.move_to, (10, 4)), (b.line_to, (10, 0))):
        build(*xy)
    assert (b.cut_distance(), b.distance()) == (9.0, 16.0)
    b.set_power(1)
    b.arc_to(11, 1, 1, 0)
    assert b.cut_distance() == pytest.approx(9.0 + math.sqrt(2))
    assert b.distance() == pytest.approx(16.0 + math.sqrt(2))
    assert Ops().distance() == 0.0


def test_distance_at(three):
    assert three.distance_at(1) == 0.0
    assert three.distance_at(1, (0.0, 0.0, 9.0)) == 5.0
    assert three.distance_at(2, (0.0, 0.0, 0.0)) == 0.0
    assert three.distance_at(1, [0.0, 0.0]) == three.distance_at(1, (0.0, 0.0, 0.0))
    for bad in ("ab", 0.0):
        with pytest.raises(TypeError):
            three.distance_at(1, bad)
    # The point is converted before the index is checked.
    with pytest.raises(TypeError):
        three.distance_at(9, 0.0)


def test_extents():
    assert Ops().rect() == (0.0, 0.0, 0.0, 0.0)
    assert Ops().powered_rect() == (0.0, 0.0, 0.0, 0.0)
    assert Ops().scanline_bbox() is None
    moves = Ops()
    moves.move_to(1, 2)
    moves.move_to(5, 7)
    assert moves.rect() == (0.0, 0.0, 0.0, 0.0)
    assert moves.rect(include_travel=True) == (1.0, 2.0, 5.0, 7.0)
    with pytest.raises(TypeError):
        moves.rect(1)
    circle = Ops()
    circle.move_to(10, 0)
    circle.arc_to(10, 0, -3, 0)
    assert circle.rect() == (4.0, -3.0, 10.0, 3.0)
    scan = Ops()
    scan.scan_to(10, 0, power_values=bytes([0, 0, 255, 255, 0]))
    assert scan.powered_rect() == (4.0, 0.0, 8.0, 0.0)
    rot = Ops()
    rot.move_to(0, 0, extra={Axis.A: 90.0})
    rot.scan_to(10, 0, power_values=b"\x01", extra={Axis.A: 90.0})
    assert rot.scanline_bbox() == (0.0, 90.0, 10.0, 0.0)
    baked = rot.bake_visual_positions()
    assert [baked.endpoint(i) for i in range(2)] == [(0.0, 90.0, 0.0), (10.0, 90.0, 0.0)]
    assert baked.extra_axes(1) == {Axis.A: 90.0}
    assert rot.endpoint(1) == (10.0, 0.0, 0.0)


def kinds(text):
    ops = Ops()
    for k in text.split():
        {"M": lambda: ops.move_to(1, 1), "L": lambda: ops.line_to(2, 2), "P": lambda: ops.set_power(0.5),
         "D": lambda: ops.dwell(1)}[k]()
    return ops


@pytest.mark.parametrize("text,segments", [
    ("M L P L L", [[0, 1], [2], [3, 4]]),
    ("P L L", [[0, 1, 2]]),
    ("P P L", [[0], [1], [2]]),
    ("M L P P L", [[0, 1], [2], [3, 4]]),
])
def test_segment_indices(text, segments):
    assert kinds(text).segment_indices() == segments


@pytest.mark.parametrize("text,subpaths", [
    ("P M L M L D", [[0, 1, 2], [3, 4, 5]]),
    ("M M L", [[0], [1, 2]]),
])
def test_subpath_indices(text, subpaths):
    assert kinds(text).subpath_indices() == subpaths
    assert Ops().subpath_indices() == [] == Ops().segment_indices()


def test_extra_axes_and_state_at():
    ops = Ops()
    ops.line_to(1, 1, extra={Axis.A: 2.5})
    ops.line_to(2, 2)
    got = ops.extra_axes(0)
    assert list(got.values()) == [2.5] and [str(k) for k in got] == [str(Axis.A)]
    assert ops.extra_axes(1) is None
    assert ops.state_at(0).power == ops.state_at(1).power


INFO_ATTRS = ["type_", "end", "extra_axes", "state", "center_offset", "clockwise", "control1", "control2", "control",
              "power_values", "power", "feed_rate", "rapid_rate", "frequency", "pulse_width", "head_uid",
              "spindle_rpm", "coolant", "air_assist", "head_coolant", "power_mode", "duration_ms", "custom_text",
              "layer_uid", "workpiece_uid", "section_type"]


def set_attrs(info):
    return {k: getattr(info, k) for k in INFO_ATTRS if k != "type_" and getattr(info, k) is not None}


def test_command_info_class():
    from kelvane.ops import CommandInfo
    assert [k for k in CommandInfo.__dict__ if k in INFO_ATTRS] == INFO_ATTRS
    assert CommandInfo.__doc__ == ("Detailed information about a single command in an Ops sequence.\n\n"
                                   "Returned by :meth:`Ops.inspect` and provides the full set of\n"
                                   "parameters for any command type in a structured form.")
    assert CommandInfo.end.__doc__ == "Endpoint of the command in 3D space, if applicable."
    with pytest.raises(TypeError):
        CommandInfo()
    info = every_kind().inspect(0)
    with pytest.raises(TypeError):
        hash(info)
    with pytest.raises(AttributeError):
        info.end = None
    assert (info == 3) is False and (info != 3) is True
    with pytest.raises(TypeError):
        info < info


@pytest.mark.parametrize("idx,expected", [
    (0, {"end": (1.0, 1.0, 0.0), "center_offset": (0.5, -0.5), "clockwise": False}),
    (1, {"end": (7.0, 8.0, 9.0), "control1": (1.0, 2.0, 3.0), "control2": (4.0, 5.0, 6.0)}),
    (2, {"end": (4.0, 5.0, 6.0), "control": (1.0, 2.0, 3.0)}),
    (3, {"end": (1.0, 1.0, 0.0), "power_values": b"\x00\x07"}),
    (4, {"duration_ms": 12.5}), (5, {"power": 0.25}), (6, {"feed_rate": 1200}), (7, {"rapid_rate": 3000}),
    (8, {"frequency": 20000}), (9, {"pulse_width": 1.5}), (10, {"spindle_rpm": 4000000000}),
    (11, {"coolant": CoolantMode.MIST}), (12, {"air_assist": AirAssistMode.ON}),
    (13, {"head_coolant": HeadCoolantMode.ON}), (14, {"power_mode": PowerMode.DYNAMIC}),
    (15, {"head_uid": "laser-1"}), (16, {"custom_text": "M3 {power}"}), (17, {"layer_uid": "L1"}),
    (18, {"layer_uid": "L2"}), (19, {"workpiece_uid": "W1"}), (20, {"workpiece_uid": "W2"}),
    (21, {"workpiece_uid": "W3", "section_type": SectionType.VECTOR_OUTLINE}),
])
def test_inspect_sets_the_attributes_of_each_kind(idx, expected):
    ops = every_kind()
    info = ops.inspect(idx)
    assert info.type_ == ops.command_type(idx)
    assert set_attrs(info) == expected
    assert info == ops.inspect(idx) and not (info != ops.inspect(idx))


def test_inspect_snapshots_nan_and_markers():
    from kelvane.ops.state import State
    ops = Ops()
    ops.line_to(1, 2, extra={Axis.A: 3.0})
    ops.set_coolant(CoolantMode.FLOOD)
    ops.set_power(float("nan"))
    ops.job_start()
    ops.state_block_start("named")
    assert ops.inspect(0) == ops.inspect(0)
    assert list(ops.inspect(0).extra_axes.values()) == [3.0]
    ops.set_state_at(0, State(power=0.5))
    ops.set_state_at(1, State(power=0.5))
    a, b = ops.inspect(0), ops.inspect(0)
    assert a.state.power == 0.5 and a != b and not (a == b)
    assert a == a
    coolant = ops.inspect(1)
    assert (coolant.end, coolant.state, coolant.extra_axes) == (None, None, None)
    assert ops.state(1).power == 0.5
    nan = ops.inspect(2)
    assert nan != nan and not (nan == nan)
    for i in (3, 4):
        assert set_attrs(ops.inspect(i)) == {}
    with raises_exact(IndexError, "index out of range"):
        ops.inspect(5)


def test_command_info_cycle_through_its_dict_is_collected():
    import gc
    import weakref
    ops = Ops()
    ops.line_to(1, 1, extra={Axis.A: 1.0})
    info = ops.inspect(0)
    class Probe:
        pass
    probe_obj = Probe()
    info.extra_axes["self"] = info
    info.extra_axes["probe"] = probe_obj
    probe = weakref.ref(probe_obj)
    del info, probe_obj
    gc.collect()
    assert probe() is None
