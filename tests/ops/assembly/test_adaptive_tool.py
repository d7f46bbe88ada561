"""The walking tool of adaptive clearing."""
import math

import pytest

from kelvane.ops.assembly.adaptive.tool import Tool


def test_repr_and_properties():
    t = Tool((0.0, 0.0, 0.0), 0.0, 3.0)
    assert repr(t) == "Tool(pos=(0.000,0.000,0.000), heading=0.000, radius=3.000)"
    t.pos = (1.0, 2.0, -3.0)
    t.heading = 0.25
    assert (t.pos, t.heading, t.radius) == ((1.0, 2.0, -3.0), 0.25, 3.0)
    with pytest.raises(AttributeError):
        t.radius = 1.0
    with pytest.raises(TypeError, match="argument 'pos'"):
        Tool(0.0, 0.0, 3.0)
    assert Tool([1.0, 2.0], 0.0, 3.0).pos == (1.0, 2.0, 0.0)  # a point is any 2- or 3-sequence
    assert Tool.heading.__doc__ == "Current heading angle in radians."
    assert Tool.radius.__doc__ == "Tool radius in mm."


def test_new_tool_counts_its_direction_five_times():
    t = Tool((0.0, 0.0, 0.0), 0.3, 3.0)
    assert t.smoothed_heading() == pytest.approx(0.3)
    t.push_gyro((0.0, 1.0))
    assert round(t.smoothed_heading(), 4) == 0.5188
    assert t.smoothed_heading() == pytest.approx(math.atan2(1 + 4 * math.sin(0.3), 4 * math.cos(0.3)))
    # Five more pushes drop every initial slot.
    for _ in range(5):
        t.push_gyro((2.0, 0.0))  # not normalised
    assert t.smoothed_heading() == 0.0


def test_reset_tool_counts_its_direction_once():
    t = Tool((0.0, 0.0, 0.0), 0.3, 3.0)
    t.update_predictor(0.4)
    t.heading = 1.2
    t.reset_gyro()
    assert t.raw_predictor() == 0.0
    t.push_gyro((-math.cos(1.2), -math.sin(1.2)))  # the mean is zero: the stored heading
    assert t.smoothed_heading() == 1.2
    t.push_gyro((0.0, 1.0))
    t.push_gyro((0.0, 1.0))
    assert t.smoothed_heading() == pytest.approx(math.pi / 2)  # the reset slot and the reversed one cancel


def test_predictor():
    t = Tool((0.0, 0.0, 0.0), 0.0, 3.0)
    t.update_predictor(0.2)
    assert t.raw_predictor() == pytest.approx(0.1)
    t.update_predictor(0.2)
    assert t.raw_predictor() == pytest.approx(0.15)
    assert t.predicted_angle(0.2) == pytest.approx(0.1)
    assert t.predicted_angle(1.0) == pytest.approx(0.15)
    t.update_predictor(-2.0)
    assert t.predicted_angle(0.2) == pytest.approx(-0.1)


@pytest.mark.parametrize("md", [-0.2, math.nan])
def test_predicted_angle_refuses_bad_deflection(md):
    t = Tool((0.0, 0.0, 0.0), 0.0, 3.0)
    t.update_predictor(0.2)
    with pytest.raises(RuntimeError, match=r"^internal error: .*min .*max "):
        t.predicted_angle(md)
    assert t.raw_predictor() == pytest.approx(0.1)
