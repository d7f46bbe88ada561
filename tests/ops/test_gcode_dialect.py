import inspect
import pickle

import numpy as np
import pytest

from kelvane.ops.convert import GcodeDialectSpec

SIGNATURE = (
    "(laser_on=Ellipsis, laser_off=Ellipsis, tool_change=Ellipsis, set_speed=Ellipsis, travel_move=Ellipsis, "
    "linear_move=Ellipsis, arc_cw=Ellipsis, arc_ccw=Ellipsis, air_assist_on=Ellipsis, air_assist_off=Ellipsis, "
    "bezier_cubic=Ellipsis, spindle_on_cw=Ellipsis, spindle_on_ccw=Ellipsis, spindle_off=Ellipsis, "
    "coolant_flood=Ellipsis, coolant_mist=Ellipsis, coolant_off=Ellipsis, dwell=Ellipsis, preamble=Ellipsis, "
    "postscript=Ellipsis, inject_wcs_after_preamble=False, can_g0_with_speed=False, omit_unchanged_coords=True, "
    "continuous_laser_mode=False, modal_feedrate=False, gcode_precision=3, focus_laser_on=Ellipsis)")


def test_defaults_and_repr():
    d = GcodeDialectSpec()
    assert repr(d) == 'GcodeDialectSpec(laser_on="M4 S{power:.0f}", laser_off="M5", ...)'
    assert str(inspect.signature(GcodeDialectSpec)) == SIGNATURE
    assert "no serialisation round trip" in GcodeDialectSpec.__doc__


@pytest.mark.parametrize(
    "laser_on, shown",
    [
        ('M4 "S"\n', r'"M4 \"S\"\n"'),
        ("a\\b\r\t\0", r'"a\\b\r\t\0"'),
        ("\x01\x7f\u00ad\u200b", r'"\u{1}\u{7f}\u{ad}\u{200b}"'),
        ("it's été ☃", "\"it's été ☃\""),
    ],
)
def test_repr_quoting(laser_on, shown):
    assert repr(GcodeDialectSpec(laser_on)) == f'GcodeDialectSpec(laser_on={shown}, laser_off="M5", ...)'


def test_positional_and_keywords():
    d = GcodeDialectSpec("M3", laser_off="M9 ")
    assert repr(d) == 'GcodeDialectSpec(laser_on="M3", laser_off="M9 ", ...)'
    GcodeDialectSpec(*(["x"] * 18), ("G90", "G21"), [], True, np.bool_(True), False, True, False, 255, "")


def test_identity_semantics():
    a, b = GcodeDialectSpec(), GcodeDialectSpec()
    assert a != b and a == a and hash(a) == hash(a)
    assert not hasattr(a, "laser_on")
    with pytest.raises(TypeError):
        pickle.dumps(a)


@pytest.mark.parametrize(
    "kwargs, exc, text",
    [
        (dict(laser_on=3), TypeError, "argument 'laser_on'"),
        (dict(dwell=None), TypeError, "argument 'dwell'"),
        (dict(preamble="G90"), TypeError, "argument 'preamble'"),
        (dict(postscript=["M30", 1]), TypeError, "argument 'postscript'"),
        (dict(modal_feedrate=1), TypeError, "argument 'modal_feedrate'"),
        (dict(gcode_precision=3.0), TypeError, "argument 'gcode_precision'"),
        (dict(gcode_precision=256), OverflowError, None),
        (dict(gcode_precision=-1), OverflowError, None),
        (dict(bogus=1), TypeError, "bogus"),
    ],
)
def test_conversion_errors(kwargs, exc, text):
    with pytest.raises(exc, match=text) as info:
        GcodeDialectSpec(**kwargs)
    assert type(info.value) is exc


def test_given_twice_or_too_many():
    with pytest.raises(TypeError):
        GcodeDialectSpec("a", laser_on="b")
    with pytest.raises(TypeError):
        GcodeDialectSpec(*(["x"] * 28))
