"""The resume search and resume travel driven from Python, and the route smoothing."""
import math

import pytest

from kelvane.ops import Ops
from kelvane.ops.types import CommandType
from kelvane.ops.assembly.adaptive import RoutingError
from kelvane.ops.assembly.adaptive.resume import emit_resume_travel, try_resume
from kelvane.ops.assembly.adaptive.routing import smooth_route
from kelvane.ops.assembly.adaptive.tool import Tool
from kelvane.ops.part import Part
from kelvane.ops.part.cleared_area import ClearedArea


def rect(x0, y0, x1, y1):
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]


POCKET = rect(0, 0, 40, 40)
VALID = [rect(3, 3, 37, 37)]
CENTRE = [rect(10, 10, 22, 22)]


def pocket(cleared=CENTRE):
    return Part.from_polygons(POCKET, None, (40, 40), initial=cleared)


def points(ops):
    return [ops.endpoint(i) for i in range(len(ops))]


def stalled():
    """A part cleared in the middle, its cleared area, ops holding an earlier cut and a stalled tool."""
    part = pocket()
    ops = Ops()
    ops.move_to(1, 2, 3)
    ops.line_to(4, 5, 6)
    tool = Tool((16.0, 16.0, -5.0), 0.0, 3.0)
    tool.update_predictor(0.4)
    return part, part.cleared, ops, tool


def test_success_replaces_ops_by_the_travel_and_moves_the_tool():
    part, cleared, ops, tool = stalled()
    assert try_resume(part, cleared, ops, tool, valid_tool_area=VALID)
    assert len(ops) >= 1
    assert all(ops.command_type(i) == CommandType.MOVE_TO for i in range(len(ops)))
    end = points(ops)[-1]
    assert tool.pos != (16.0, 16.0, -5.0)
    assert math.dist(end[:2], tool.pos[:2]) < 1e-9
    # reset_gyro: the smoothing restarts from the new heading and the predictor from 0.
    assert tool.raw_predictor() == 0.0
    assert tool.smoothed_heading() == pytest.approx(tool.heading)


@pytest.mark.parametrize("kwargs", [
    dict(valid_tool_area=None),
    dict(valid_tool_area=VALID, last_resume_area=144.0),  # the cleared area itself
    dict(valid_tool_area=VALID, last_resume_area=1e9),
])
def test_false_leaves_everything_untouched(kwargs):
    part, cleared, ops, tool = stalled()
    before = (points(ops), tool.pos, tool.heading, tool.raw_predictor(), cleared.fragments(), part.cleared.fragments())
    assert try_resume(part, cleared, ops, tool, **kwargs) is False
    assert (points(ops), tool.pos, tool.heading, tool.raw_predictor(), cleared.fragments(),
            part.cleared.fragments()) == before


def test_default_last_resume_area_passes_the_gate():
    part, cleared, ops, tool = stalled()
    assert try_resume(part, cleared, ops, tool, valid_tool_area=VALID, last_resume_area=143.0)
    part, cleared, ops, tool = stalled()
    assert try_resume(part, cleared, ops, tool, valid_tool_area=VALID)


def resumed(direction):
    part, cleared, ops, tool = stalled()
    assert try_resume(part, cleared, ops, tool, valid_tool_area=VALID, cut_direction=direction)
    return tool.pos, tool.heading, points(ops)


def test_cut_direction_reads_cw_in_any_case_only():
    assert resumed("CW") == resumed("cw")
    assert resumed("clockwise") == resumed("ccw") == resumed("anything")
    assert resumed("cw") != resumed("ccw")


NON_FINITE = [math.nan, math.inf, -math.inf]


@pytest.mark.parametrize("bad", NON_FINITE)
@pytest.mark.parametrize("name", ["radius", "step_over", "cut_z", "max_deflection_deg", "segment_heading"])
def test_try_resume_refuses_non_finite_numbers(name, bad):
    part, cleared, ops, tool = stalled()
    with pytest.raises(ValueError, match=name):
        try_resume(part, cleared, ops, tool, valid_tool_area=VALID, **{name: bad})


def test_try_resume_refuses_bad_points_and_a_negative_deflection():
    part, cleared, ops, tool = stalled()
    with pytest.raises(ValueError, match="segment_start"):
        try_resume(part, cleared, ops, tool, segment_start=(0.0, math.nan, 0.0))
    with pytest.raises(ValueError, match="max_deflection_deg"):
        try_resume(part, cleared, ops, tool, max_deflection_deg=-1.0)


@pytest.mark.parametrize("name, value", [
    ("part", None), ("cleared", None), ("ops", None), ("tool", None), ("radius", None), ("step_over", "1"),
    ("cut_z", None), ("max_deflection_deg", None), ("valid_tool_area", 3), ("axis", 3),
    ("last_resume_area", None), ("cut_direction", None), ("segment_start", 0),
    ("segment_heading", None),
])
def test_try_resume_argument_errors_name_the_parameter(name, value):
    part, cleared, ops, tool = stalled()
    args = dict(part=part, cleared=cleared, ops=ops, tool=tool)
    args[name] = value
    with pytest.raises((TypeError, ValueError), match=f"argument '{name}'|{name}"):
        try_resume(**args)


def test_travel_with_nothing_uncut_is_one_rapid_at_its_own_z():
    part = pocket([rect(-1, -1, 41, 41)])
    ops = Ops()
    ops.line_to(1, 1, 1)
    emit_resume_travel(part, ops, (30.0, 20.0, -4.0), from_pt=(10.0, 10.0, -5.0))
    assert points(ops) == [(30.0, 20.0, -4.0)]


def test_travel_between_separate_pockets_lifts():
    part = Part.from_polygons(rect(0, 0, 60, 30), None, (60, 30), initial=[rect(2, 2, 20, 28), rect(40, 2, 58, 28)])
    for cleared in (None, part.cleared):
        ops = Ops()
        emit_resume_travel(part, ops, (50.0, 15.0, -5.0), cleared=cleared, from_pt=(10.0, 15.0, -5.0), cut_z=-6.0)
        assert points(ops) == [(10.0, 15.0, 2.0), (50.0, 15.0, 2.0), (50.0, 15.0, -5.5)]


def test_a_radius_beyond_the_resampling_cap_gives_the_lift():
    # A cleared ring around uncut material: the straight move collides, and the frontier ring resampled
    # at 0.3 r would need far more points than the resampling takes.
    part = Part.from_polygons(POCKET, None, (40, 40), initial=[rect(4, 4, 36, 36), rect(16, 16, 24, 24)[::-1]])
    ops = Ops()
    emit_resume_travel(part, ops, (29.0, 20.0, -5.0), radius=1e-7, from_pt=(11.0, 20.0, -5.0))
    assert points(ops) == [(11.0, 20.0, 2.0), (29.0, 20.0, 2.0), (29.0, 20.0, -4.5)]


@pytest.mark.parametrize("kwargs, name", [
    (dict(to_pt=(0.0, math.inf, 0.0)), "to_pt"),
    (dict(from_pt=(math.nan, 0.0, 0.0)), "from_pt"),
    (dict(radius=math.nan), "radius"),
    (dict(cut_z=math.inf), "cut_z"),
])
def test_emit_refuses_non_finite_values(kwargs, name):
    ops = Ops()
    args = dict(to_pt=(1.0, 1.0, 0.0))
    args.update(kwargs)
    with pytest.raises(ValueError, match=name):
        emit_resume_travel(pocket(), ops, **args)
    assert len(ops) == 0


@pytest.mark.parametrize("name, value", [
    ("part", 1), ("ops", None), ("to_pt", None), ("radius", None), ("cut_z", None), ("cleared", 3),
    ("from_pt", None), ("axis", 3),
])
def test_emit_argument_errors_name_the_parameter(name, value):
    args = dict(part=pocket(), ops=Ops(), to_pt=(1.0, 1.0, 0.0))
    args[name] = value
    with pytest.raises((TypeError, ValueError), match=f"argument '{name}'|{name}"):
        emit_resume_travel(**args)


def test_routing_error_is_the_adaptive_module_class():
    assert issubclass(RoutingError, RuntimeError)


def test_smooth_route_short_and_smoothed():
    assert smooth_route((0, 0, 0), []) == [(0.0, 0.0, 0.0)]
    assert smooth_route((0, 0, -1), [(5, 5, 3)]) == [(0.0, 0.0, -1.0), (5.0, 5.0, 3.0)]
    route = smooth_route((0, 0, 0), [(5, 0, 2), (5, 5, 2), (10, 5, 2)], obstacles=[rect(20, 20, 30, 30)])
    assert route[0] == (0.0, 0.0, 2.0) and route[-1] == (10.0, 5.0, 2.0)
    assert all(p[2] == 2.0 for p in route)
    # An obstacle in the corner keeps the route out of it.
    route = smooth_route((0, 0, 0), [(0, 10, 0), (10, 10, 0)], obstacles=[rect(2, -5, 20, 8)], clearance=1.0)
    assert route[-1][:2] == (10.0, 10.0)
    for (x, y, _) in route:
        assert not (1.0 < x < 21.0 and -6.0 < y < 9.0)


@pytest.mark.parametrize("args, name", [
    (((0, 0, math.nan), [(1, 1, 1)]), "from_pt"),
    (((0, 0, 0), [(1, math.inf, 1)]), "raw"),
    (((0, 0, 0), [(1, 1, 1)], None, math.nan), "clearance"),
    (((0, 0, 0), None), "raw"),
    (((0,), [(1, 1, 1)]), "expected a sequence of 2 or 3 floats"),
    (((0, 0, 0), [(1, 1, 1)], 5), "obstacles"),
    (((0, 0, 0), [(1, 1, 1)], None, None), "clearance"),
])
def test_smooth_route_argument_errors(args, name):
    with pytest.raises((TypeError, ValueError), match=name):
        smooth_route(*args)


def test_a_tiny_step_length_keeps_each_resume_search_bounded():
    """The resume walks sample at the step length: at 1e-3 mm a search once visited tens of millions of
    points.  Each strategy now stops at its point budget (the points visited are bounded in the C++ tests),
    so the run ends, with a result or with no resume found, after a bounded number of moves.  The step
    budget grows with the pocket at the step length (millions of steps at 1e-3 mm): the walk is stopped
    after the 100,000 moves that the fixed budget once allowed."""
    from kelvane.ops.assembly.adaptive import ResumePointNotFoundError, adaptive_clearing
    seed = [(50 + 7.5 * math.cos(2 * math.pi * k / 32), 30 + 7.5 * math.sin(2 * math.pi * k / 32)) for k in range(32)]
    part = Part.from_polygons(rect(0, 0, 100, 60), None, (600, 400), initial=[seed])
    reports = []

    def stop_after_the_fixed_budget(event):
        reports.append(event)
        if event["ops_total"] >= 100_000:
            raise KeyboardInterrupt

    try:
        adaptive_clearing(part, 3.0, 1.5, step_length=1e-3, target_z=-1.0, on_progress=stop_after_the_fixed_budget)
    except (ResumePointNotFoundError, RoutingError, KeyboardInterrupt):
        pass
    # About 2,300 moves today.
    assert reports and reports[-1]["ops_total"] <= 20_000
