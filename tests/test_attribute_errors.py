"""Writable attributes of the bound classes: a value of the wrong kind raises a TypeError that names the
attribute (or `value`, where the class names the assigned value so), and a refused value leaves the
attribute as it was."""
import pytest

import kelvane.cnc.execution.specs as S
from conftest import raises_exact
from kelvane.geo import Geometry
from kelvane.ops.assembly.adaptive.tool import Tool
from kelvane.ops.cut.stepper import StepperOptions
from kelvane.ops.material.spec import MaterialFoldSpec, PrismaticStock
from kelvane.ops.state import AirAssistMode, PowerMode, State

SQUARE = [(0.0, 0.0), (1.0, 0.0), (1.0, 1.0), (0.0, 1.0)]

OWNERS = {
    "Geometry": lambda: Geometry().move_to(1, 2, 3),
    "StepperOptions": lambda: StepperOptions(1.5, 0.6, 3.0, 0.5, [SQUARE]),
    "Tool": lambda: Tool((1.0, 2.0, 3.0), 0.5, 3.0),
    "MaterialFoldSpec": lambda: MaterialFoldSpec(PrismaticStock([SQUARE], 1.0), [], None, 455.0, 2.0),
    "ComputePayload": lambda: S.ComputePayload(1, [], ["k"], 0.5, 7, "h", AirAssistMode.ON, True, 1.0, 2.0,
                                               (0.3, 0.4), 5.0, PowerMode.DYNAMIC),
    "AggregateSpec": lambda: S.AggregateSpec([], [], [], S.MachineParams()),
    "State": lambda: State(power=0.25, feed_rate=7, air_assist=AirAssistMode.ON),
}

CASES = [
    ("Geometry", "last_move_to", 1, "argument 'last_move_to': 'int' object is not iterable"),
    ("Geometry", "uniform_scalable", 1, "argument 'uniform_scalable': 'int' object is not an instance of 'bool'"),
    ("StepperOptions", "radius", "3", "argument 'radius': must be real number, not str"),
    ("StepperOptions", "dir_sign", None, "argument 'dir_sign': must be real number, not NoneType"),
    ("StepperOptions", "valid_area", [[(0, 0), (1, "a"), (1, 1)]],
     "argument 'valid_area': polygon elements must be (x, y) tuples or numpy array"),
    ("Tool", "heading", "x", "argument 'heading': must be real number, not str"),
    ("Tool", "pos", 0.0, "argument 'pos': 'float' object is not iterable"),
    ("MaterialFoldSpec", "wavelength_nm", "455", "argument 'wavelength_nm': must be real number, not str"),
    ("MaterialFoldSpec", "max_power_watts", None, "argument 'max_power_watts': must be real number, not NoneType"),
    ("ComputePayload", "power", "1", "argument 'power': must be real number, not str"),
    ("ComputePayload", "cut_speed", 1.5, "argument 'cut_speed': 'float' object cannot be interpreted as an integer"),
    ("ComputePayload", "head_uid", 3, "argument 'head_uid': 'int' object is not an instance of 'str'"),
    ("ComputePayload", "spot_size_mm", [0.2, 0.2], "argument 'spot_size_mm': 'list' object is not an instance of 'tuple'"),
    ("ComputePayload", "air_assist", PowerMode.DYNAMIC,
     "argument 'value': 'PowerMode' object is not an instance of 'AirAssistMode'"),
    ("ComputePayload", "power_mode", 1, "argument 'value': 'int' object is not an instance of 'PowerMode'"),
    ("AggregateSpec", "transformers", "abc", "argument 'transformers': expected a sequence, not str"),
    ("AggregateSpec", "transformers", (t for t in ()),
     "argument 'transformers': 'generator' object is not an instance of 'Sequence'"),
    ("ComputePayload", "state_source_keys", 3,
     "argument 'state_source_keys': 'int' object is not an instance of 'Sequence'"),
    ("ComputePayload", "state_source_keys", ["a", 1], "argument 'state_source_keys': 'int' object is not an instance of 'str'"),
    ("State", "power", None, "argument 'value': must be real number, not NoneType"),
    ("State", "air_assist", 1, "argument 'value': 'int' object is not an instance of 'AirAssistMode'"),
]


def snapshot(obj, attr):
    v = getattr(obj, attr)
    return repr(v) if not isinstance(v, (AirAssistMode, PowerMode)) else (type(v), v.name)


@pytest.mark.parametrize("owner,attr,value,message", CASES, ids=[f"{o}.{a}" for o, a, *_ in CASES])
def test_a_refused_value_names_the_attribute_and_changes_nothing(owner, attr, value, message):
    obj = OWNERS[owner]()
    before = snapshot(obj, attr)
    with raises_exact(TypeError, message):
        setattr(obj, attr, value)
    assert snapshot(obj, attr) == before


@pytest.mark.parametrize("owner,attr,value,stored", [
    ("StepperOptions", "radius", 2, 2.0), ("Tool", "pos", (4, 5, 6), (4.0, 5.0, 6.0)),
    ("MaterialFoldSpec", "wavelength_nm", 1, 1.0), ("ComputePayload", "head_uid", None, None),
    ("ComputePayload", "air_assist", None, None), ("State", "feed_rate", None, None),
    ("State", "air_assist", AirAssistMode.OFF, AirAssistMode.OFF), ("AggregateSpec", "transformers", ("t",), ["t"]),
])
def test_an_accepted_value_reads_back_converted(owner, attr, value, stored):
    obj = OWNERS[owner]()
    setattr(obj, attr, value)
    got = getattr(obj, attr)
    assert got == stored and type(got) is type(stored)
