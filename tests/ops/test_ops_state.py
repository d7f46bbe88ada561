import math
import os
import subprocess
import sys

import pytest

from conftest import raises_exact
from kelvane.ops.state import AirAssistMode, CoolantMode, HeadCoolantMode, PowerMode, State

OPTIONAL = ["feed_rate", "rapid_rate", "active_head_uid", "frequency", "pulse_width", "dwell_ms", "spindle_rpm",
            "coolant", "air_assist", "head_coolant", "power_mode"]
FIELDS = ["power"] + OPTIONAL

GOOD = [
    ("power", 1, 1.0), ("power", 0.5, 0.5), ("power", True, 1.0),
    ("feed_rate", 1500, 1500), ("feed_rate", -2**31, -2**31), ("rapid_rate", 2**31 - 1, 2**31 - 1),
    ("frequency", 20000, 20000), ("spindle_rpm", 2**32 - 1, 2**32 - 1), ("spindle_rpm", 0, 0),
    ("pulse_width", 3, 3.0), ("dwell_ms", 2.5, 2.5), ("active_head_uid", "laser-1", "laser-1"),
    ("active_head_uid", "", ""),
    ("coolant", CoolantMode.MIST, CoolantMode.MIST), ("air_assist", AirAssistMode.ON, AirAssistMode.ON),
    ("head_coolant", HeadCoolantMode.OFF, HeadCoolantMode.OFF),
    ("power_mode", PowerMode.CONSTANT, PowerMode.CONSTANT),
]

# (field, value, exception class, message; None when the message is the interpreter's own)
BAD = [
    ("power", None, TypeError, "must be real number, not NoneType"),
    ("power", "1", TypeError, "must be real number, not str"),
    ("feed_rate", 1500.0, TypeError, "'float' object cannot be interpreted as an integer"),
    ("rapid_rate", "5", TypeError, "'str' object cannot be interpreted as an integer"),
    ("frequency", 1.0, TypeError, "'float' object cannot be interpreted as an integer"),
    ("spindle_rpm", 10.0, TypeError, "'float' object cannot be interpreted as an integer"),
    ("pulse_width", "x", TypeError, "must be real number, not str"),
    ("active_head_uid", 3, TypeError, "'int' object is not an instance of 'str'"),
    ("coolant", 1, TypeError, "'int' object is not an instance of 'CoolantMode'"),
    ("coolant", AirAssistMode.ON, TypeError, "'AirAssistMode' object is not an instance of 'CoolantMode'"),
    ("air_assist", 0, TypeError, "'int' object is not an instance of 'AirAssistMode'"),
    ("head_coolant", HeadCoolantMode, TypeError, "'type' object is not an instance of 'HeadCoolantMode'"),
    ("power_mode", "CONSTANT", TypeError, "'str' object is not an instance of 'PowerMode'"),
]
OVERFLOW = [("feed_rate", 2**31), ("rapid_rate", -2**31 - 1), ("frequency", 2**63), ("spindle_rpm", -1),
            ("spindle_rpm", 2**32)]


def test_default_state():
    s = State()
    assert s.power == 0.0 and type(s.power) is float
    assert all(getattr(s, f) is None for f in OPTIONAL)
    assert repr(s) == str(s) == "State(power=0)"


def test_positional_constructor_in_field_order():
    s = State(0.5, 1, 2, "h", 3, 4.0, 5.0, 6, CoolantMode.FLOOD, AirAssistMode.ON, HeadCoolantMode.ON,
              PowerMode.DYNAMIC)
    assert [getattr(s, f) for f in FIELDS] == [0.5, 1, 2, "h", 3, 4.0, 5.0, 6, CoolantMode.FLOOD,
                                               AirAssistMode.ON, HeadCoolantMode.ON, PowerMode.DYNAMIC]
    assert State.__text_signature__ == "(" + ", ".join(
        ["power=0.0"] + [f"{f}=None" for f in OPTIONAL]) + ")"


@pytest.mark.parametrize("field,value,stored", GOOD)
def test_good_values_by_constructor_and_property(field, value, stored):
    a = State(**{field: value})
    b = State()
    setattr(b, field, value)
    for s in (a, b):
        got = getattr(s, field)
        assert got == stored and type(got) is type(stored)


@pytest.mark.parametrize("field,value,exc,message", BAD)
def test_wrong_kinds_name_the_argument(field, value, exc, message):
    with raises_exact(exc, f"argument '{field}': {message}"):
        State(**{field: value})
    s = State(power=0.25, feed_rate=7, coolant=CoolantMode.FLOOD, active_head_uid="h")
    before = [getattr(s, f) for f in FIELDS]
    with raises_exact(exc, f"argument 'value': {message}"):
        setattr(s, field, value)
    assert [getattr(s, f) for f in FIELDS] == before


@pytest.mark.parametrize("field,value", OVERFLOW)
def test_out_of_range_integers_overflow_without_prefix(field, value):
    with pytest.raises(OverflowError) as e:
        State(**{field: value})
    assert not str(e.value).startswith("argument")
    s = State(**{field: 5})
    with pytest.raises(OverflowError):
        setattr(s, field, value)
    assert getattr(s, field) == 5


@pytest.mark.parametrize("field", OPTIONAL)
def test_none_clears_an_optional_field(field):
    value = next(v for f, v, _ in GOOD if f == field)
    s = State(**{field: value})
    setattr(s, field, None)
    assert getattr(s, field) is None
    assert getattr(State(**{field: None}), field) is None


@pytest.mark.parametrize("field", FIELDS)
def test_properties_cannot_be_deleted(field):
    s = State(power=0.5)
    with raises_exact(AttributeError, "property has no deleter"):
        delattr(s, field)
    assert s.power == 0.5


def test_failed_constructor_reports_the_first_bad_argument():
    with raises_exact(TypeError, "argument 'feed_rate': 'float' object cannot be interpreted as an integer"):
        State(power=1.0, feed_rate=1.0, coolant=1)
    with pytest.raises(TypeError):
        State(1.0, power=2.0)
    with pytest.raises(TypeError):
        State(bogus=1)


@pytest.mark.parametrize("power,text", [
    (0.0, "0"), (0.25, "0.25"), (1e-7, "0.0000001"), (1.0, "1"), (100.0, "100"), (0.1, "0.1"),
    (1 / 3, "0.3333333333333333"), (1e16, "10000000000000000"), (-0.5, "-0.5"),
    (math.nan, "NaN"), (math.inf, "inf"), (-math.inf, "-inf"),
])
def test_repr_shows_shortest_round_trip_power(power, text):
    s = State(power=power, feed_rate=5, coolant=CoolantMode.OFF)
    assert repr(s) == f"State(power={text})"
    if math.isfinite(power):
        assert float(text) == power


def test_identity_equality_and_hash():
    a, b = State(power=1.0), State(power=1.0)
    assert a != b and not (a == b)
    assert a == a
    assert hash(a) == hash(a) and {a: 1}[a] == 1
    assert len({a, b}) == 2


def test_modes_read_as_new_objects():
    s = State(coolant=CoolantMode.FLOOD)
    first, second = s.coolant, s.coolant
    assert first == CoolantMode.FLOOD and first is not second
    assert {CoolantMode.FLOOD: "flood"}[s.coolant] == "flood"


@pytest.mark.parametrize("a,b,allowed", [
    (State(), State(power=1.0, power_mode=PowerMode.CONSTANT), True),
    (State(), State(coolant=CoolantMode.OFF), False),
    (State(air_assist=AirAssistMode.ON), State(air_assist=AirAssistMode.ON, feed_rate=100), True),
    (State(air_assist=AirAssistMode.ON), State(air_assist=AirAssistMode.OFF), False),
    (State(coolant=CoolantMode.MIST, head_coolant=HeadCoolantMode.ON),
     State(coolant=CoolantMode.MIST, head_coolant=HeadCoolantMode.ON, spindle_rpm=3), True),
    (State(head_coolant=HeadCoolantMode.OFF), State(), False),
])
def test_allow_rapid_change(a, b, allowed):
    assert a.allow_rapid_change(b) is allowed
    assert a.allow_rapid_change(target=b) is allowed


@pytest.mark.parametrize("bad", [None, 1, "State"])
def test_allow_rapid_change_needs_a_state(bad):
    with raises_exact(TypeError, f"argument 'target': '{type(bad).__name__}' object is not an instance of 'State'"):
        State().allow_rapid_change(bad)


def test_allow_rapid_change_with_itself():
    s = State(coolant=CoolantMode.FLOOD)
    assert s.allow_rapid_change(s) is True


def test_state_docstring_and_module():
    assert State.__doc__ == (
        "The current state of a CNC machine.\n\nTracks power level, coolant mode, air assist, head coolant,\n"
        "feed/rapid rates, active head UID, frequency, pulse width,\nspindle RPM, and coolant mode.")
    for cls in (State, CoolantMode, AirAssistMode, HeadCoolantMode, PowerMode):
        assert cls.__module__ == "kelvane.ops.state"


MODES = [
    (PowerMode, "DYNAMIC", 0), (PowerMode, "CONSTANT", 1),
    (CoolantMode, "OFF", 0), (CoolantMode, "FLOOD", 1), (CoolantMode, "MIST", 2),
    (AirAssistMode, "OFF", 0), (AirAssistMode, "ON", 1),
    (HeadCoolantMode, "OFF", 0), (HeadCoolantMode, "ON", 1),
]


@pytest.mark.parametrize("cls,name,value", MODES)
def test_mode_members(cls, name, value):
    m = getattr(cls, name)
    assert (m.value, m.name) == (value, name)
    assert repr(m) == f"{cls.__name__}.{name}"
    assert str(m) == (name if cls is PowerMode else repr(m))
    with pytest.raises(AttributeError):
        m.value = 1
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        m < m


@pytest.mark.parametrize("a,b", [
    (CoolantMode.OFF, AirAssistMode.OFF), (CoolantMode.OFF, 0), (HeadCoolantMode.ON, AirAssistMode.ON),
    (PowerMode.DYNAMIC, "DYNAMIC"), (CoolantMode.OFF, CoolantMode.MIST),
])
def test_modes_equal_only_within_their_class(a, b):
    assert a != b and not (a == b)


def test_mode_docstrings():
    assert PowerMode.__doc__ == (
        "Laser power mode for cutting operations.\n\nControls whether power scales with head speed: ``Dynamic``\n"
        "(speed-proportional, M4) or ``Constant`` (fixed, M3).")
    assert CoolantMode.__doc__ == (
        "Coolant mode for CNC milling operations.\n\nControls the coolant state: ``Off``, ``Flood``, or ``Mist``.")
    assert AirAssistMode.__doc__ == (
        "Air assist mode for laser or CNC operations.\n\nControls the air assist state: ``Off`` or ``On``.")
    assert HeadCoolantMode.__doc__ == (
        "Head coolant mode for laser or CNC operations.\n\nControls the head coolant state: ``Off`` or ``On``.")


def test_mode_hash_known_value():
    assert hash(CoolantMode.FLOOD) == 2206609067086327257


def test_mode_hashes_equal_siphash13_of_the_value():
    # CPython's bytes hash is SipHash-1-3 under a zero key when PYTHONHASHSEED=0.
    code = "import sys; print([hash(i.to_bytes(8, 'little')) for i in range(3)])"
    env = dict(os.environ, PYTHONHASHSEED="0")
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, check=True)
    expected = eval(out.stdout)
    if sys.hash_info.algorithm != "siphash13":
        pytest.skip("this interpreter does not hash bytes with SipHash-1-3")
    for cls, _, value in MODES:
        assert hash(getattr(cls, _)) == expected[value]
    assert hash(CoolantMode.FLOOD) == hash(State(coolant=CoolantMode.FLOOD).coolant)
