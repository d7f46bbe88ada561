"""Pockets whose islands meet the outline, planned with finishing and run end to end, then replayed
against the pocket: no cut into an island or the outline, and no reachable stock left uncut."""
import math

import pytest

import kelvane  # noqa: F401  (installs the execute hook)
from kelvane.cnc.execution.intent import create_intent, run_intent
from kelvane.cnc.plan.clearing import plan_clearing
from kelvane.ops.part import Part
from machining_replay import replay
from pockets import comb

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
    # At most a scallop between passes: the walk's area tolerance (1 mm²) bounds what it may leave.
    assert rep.reachable_uncut <= 0.05, [(round(p.area, 3), p.bounds) for p in rep.uncut_pieces]


@pytest.mark.slow
def test_a_resume_route_that_ends_short_of_its_pose_never_feeds_through_an_island():
    # On a plate dense with islands a resume route may end far from its pose (29 mm here); the straight
    # feed from its end to the pose then cut 1.4 mm into an island.  The tool now lifts over instead.
    plate = [(0.0, 0.0), (200.0, 0.0), (200.0, 150.0), (0.0, 150.0)]
    islands = [circle(200 * (i + 1) / 7, 150 * (j + 1) / 5, 4.0, 32)[::-1] for i in range(6) for j in range(4)]
    part = Part.from_polygons(plate, islands, (200.0, 150.0))
    plan = plan_clearing(part, tool_radius=3.0, step_over=1.5, target_z=-5, finishing=True)
    ops = run_intent(create_intent(plan, part, 1), None, None)
    rep = replay(ops, plate, islands, 3.0)
    assert rep.problems(3.0, uncut_tolerance=1.0) == []


@pytest.mark.parametrize("centre, steps", [
    # The stock the regions leave has the island as a hole and a piece wider than the tool: it gets a
    # clearing step over the whole face before the finishing.
    pytest.param((82.0, 5.0), ["toroidal_clear", "adaptive_clearing", "adaptive_clearing", "profile_inner"],
                 id="island in the spine's stock"),
    pytest.param((40.0, 5.0), ["toroidal_clear", "adaptive_clearing"] * 3 + ["adaptive_clearing"] + ["profile_inner"] * 2,
                 id="island splitting the spine's region"),
])
def test_stock_outside_the_regions_with_an_island_in_it_gets_a_whole_face_step(centre, steps):
    cx, cy = centre
    islands = [[(cx - 0.5, cy - 0.5), (cx - 0.5, cy + 0.5), (cx + 0.5, cy + 0.5), (cx + 0.5, cy - 0.5)]]
    outline = comb(12)
    part = Part.from_polygons(outline, islands, (88.0, 40.0))
    plan = plan_clearing(part, tool_radius=R, step_over=1, target_z=-5, finishing=True)
    assert [s.kind for s in plan.steps] == steps
