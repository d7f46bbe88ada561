"""Pockets whose islands meet the outline, planned with finishing and run end to end, then replayed
against the pocket: no cut into an island or the outline, and no reachable stock left uncut."""
import math

import pytest

import kelvane  # noqa: F401  (installs the execute hook)
from kelvane.cnc.execution.intent import create_intent, run_intent
from kelvane.cnc.plan.clearing import plan_clearing
from kelvane.ops.part import Part
from machining_replay import replay

RECT = [(0, 0), (60, 0), (60, 40), (0, 40)]
R = 2.0


def circle(cx, cy, r, n=64):
    return [(cx + r * math.cos(2 * math.pi * k / n), cy + r * math.sin(2 * math.pi * k / n)) for k in range(n)]


@pytest.mark.parametrize("islands", [
    pytest.param([circle(60, 20, 10)], id="across the right wall"),
    pytest.param([circle(50, 20, 10)], id="tangent to the right wall"),
    pytest.param([circle(0, 0, 8), circle(30, 20, 5)], id="across a corner, beside one inside"),
])
def test_a_planned_pocket_keeps_its_islands_and_leaves_no_reachable_stock(islands):
    part = Part.from_polygons(RECT, islands, (60.0, 40.0))
    plan = plan_clearing(part, tool_radius=R, step_over=1, target_z=-5, finishing=True)
    ops = run_intent(create_intent(plan, part, 1), None, None)
    rep = replay(ops, RECT, islands, R)
    assert rep.least_clearance >= -0.01
    assert rep.reachable_uncut == 0.0, [(round(p.area, 3), p.bounds) for p in rep.uncut_pieces]
