"""The adaptive clearing spec as Python sees it."""
import math

import pytest

from kelvane.ops.assembly.adaptive import AdaptiveClearingSpec

DEFAULTS = dict(tool_radius=3.0, step_over=1.5, step_length=0.6, target_z=-5.0, safe_z=2.0, max_deflection_deg=30.0,
                wall_margin=0.0, area_tolerance=1.0, cut_direction="ccw", start_pos=None, start_heading=None,
                expansion_batch_size=20, trace_path=None, tolerance=0.1)


def test_defaults_and_signature():
    s = AdaptiveClearingSpec()
    assert {k: getattr(s, k) for k in DEFAULTS} == DEFAULTS
    assert AdaptiveClearingSpec.__text_signature__.startswith(
        "(tool_radius=3.0, step_over=1.5, step_length=0.6, target_z=..., safe_z=2.0,")
    assert AdaptiveClearingSpec.__doc__ == "Parameters for the adaptive-clearing assembler."
    assert AdaptiveClearingSpec(*DEFAULTS.values()) == s


def test_properties_are_read_only_and_in_order():
    s = AdaptiveClearingSpec(start_pos=(1, 2), start_heading=0.5, trace_path="t.bin", cut_direction="CW")
    assert (s.start_pos, s.start_heading, s.trace_path, s.cut_direction) == ((1.0, 2.0), 0.5, "t.bin", "CW")
    names = [n for n in vars(AdaptiveClearingSpec) if isinstance(vars(AdaptiveClearingSpec)[n], type(AdaptiveClearingSpec.tool_radius))]
    assert names == list(DEFAULTS)
    for name in DEFAULTS:
        with pytest.raises(AttributeError):
            setattr(s, name, getattr(s, name))
    assert "cw" in AdaptiveClearingSpec.cut_direction.__doc__ and "ccw" in AdaptiveClearingSpec.cut_direction.__doc__
    assert "start (x, y)" in AdaptiveClearingSpec.start_pos.__doc__
    assert AdaptiveClearingSpec.trace_path.__doc__ == "Optional path to write a binary trace file."


@pytest.mark.parametrize("field, other", [
    ("tool_radius", 4.0), ("cut_direction", "cw"), ("start_pos", (0.0, 0.0)), ("start_heading", 0.0),
    ("trace_path", ""), ("expansion_batch_size", 21), ("tolerance", 0.2),
])
def test_value_equality(field, other):
    a, b = AdaptiveClearingSpec(), AdaptiveClearingSpec(**{field: other})
    assert a != b and not a == b
    assert b == AdaptiveClearingSpec(**{field: other})


def test_other_comparisons_are_not_implemented():
    t = AdaptiveClearingSpec()
    assert t.__eq__(1) is NotImplemented and t.__lt__(t) is NotImplemented
    assert t != DEFAULTS
    with pytest.raises(TypeError):
        t < t
    with pytest.raises(TypeError):
        hash(t)

    class Sub(AdaptiveClearingSpec):
        pass

    assert Sub() == t


def test_bad_values():
    # Numbers the walk refuses are refused here, with the walk's text (the whole table is the walk's).
    with pytest.raises(ValueError, match="max_deflection_deg"):
        AdaptiveClearingSpec(max_deflection_deg=-1.0)
    with pytest.raises(ValueError, match=r"^max_deflection_deg must not be negative or NaN \(got nan\)$"):
        AdaptiveClearingSpec(max_deflection_deg=math.nan)
    with pytest.raises(OverflowError):
        AdaptiveClearingSpec(expansion_batch_size=-1)
    with pytest.raises(TypeError, match="argument 'start_pos'"):
        AdaptiveClearingSpec(start_pos=1.0)
    with pytest.raises(TypeError, match="argument 'cut_direction'"):
        AdaptiveClearingSpec(cut_direction=1)
    with pytest.raises(TypeError, match="argument 'tool_radius'"):
        AdaptiveClearingSpec(tool_radius="3")
