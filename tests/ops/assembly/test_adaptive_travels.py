"""The resume travels of the adaptive walk, replayed against the pocket as a machinist would: a travel
below the safe height never puts the tool into material not yet cut, and a lift comes down only where
the tool's footprint is clear."""
import math

import pytest

from machining_replay import AREA_TOL, moves_of, replay
from kelvane.cnc.execution.intent import create_intent, run_intent
from kelvane.cnc.plan.clearing import plan_clearing
from kelvane.ops.assembly.adaptive import adaptive_clearing
from kelvane.ops.part import Part


def rect(x0, y0, x1, y1):
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]


def circle(cx, cy, r, n=32):
    return [(cx + r * math.cos(2 * math.pi * i / n), cy + r * math.sin(2 * math.pi * i / n)) for i in range(n)]


RECT = rect(0, 0, 60, 40)
L_SHAPE = [(0, 0), (60, 0), (60, 25), (30, 25), (30, 50), (0, 50)]
SQUARE_ISLAND = [rect(5, 10, 25, 30)]  # 20 mm, across the bend of the L


# Resume travels ride 0.1 above the floor and the cut after each one descends to it, leaving a wedge at
# most 0.1 high that the replay counts as uncut at the floor: travels are judged in plan view, against
# every cut at or below their highest point.  Material of less than AREA_TOL in the tool's reach is the
# replay's own polygon noise (its disks and the walk's differ by their chords).
def resume_travel_faults(rep, moves, resume_z):
    """The replay's faults that resume travels make: every travel below the top that moves sideways (step
    joins cross at the safe height), and every lift's descent to the resume height, `resume_z`.  A
    straight lift or a descent to the cutting depth belongs to the step joins."""
    sideways = [f for f in rep.travel_faults if math.dist(f[1][:2], f[2][:2]) > 1e-9 and f[4] > AREA_TOL]
    descents = [f for f in rep.descent_faults if abs(f[2][2] - resume_z) < 1e-9]
    assert all(moves[f[0]][0] == "rapid" for f in sideways + descents)
    return sideways, descents


def run_plan(boundary, islands):
    part = Part.from_polygons(boundary, islands, (200.0, 200.0))
    plan = plan_clearing(part, tool_radius=2, step_over=1, target_z=-5, finishing=True)
    records = []
    ops = run_intent(create_intent(plan, part, 1), records.append)
    assert [r.error for r in records if r.error is not None] == []
    return ops


# The L's plan is replayed whole by tests/cnc/test_machining_replay.py in every run.
@pytest.mark.parametrize("boundary, islands", [
    (RECT, []), pytest.param(L_SHAPE, SQUARE_ISLAND, marks=pytest.mark.slow)], ids=["rectangle", "L-island"])
def test_planned_pocket_travels_stay_clear_of_uncut_stock(boundary, islands):
    ops = run_plan(boundary, islands)
    moves = moves_of(ops)
    rep = replay(ops, boundary, islands, 2.0, travel_at="highest")
    sideways, descents = resume_travel_faults(rep, moves, -5.0 + 0.5)
    assert (sideways, descents) == ([], [])
    # The walk still resumes: travels below the top are there to be judged.
    assert sum(1 for kind, a, b in moves if kind == "rapid" and min(a[2], b[2]) < 0 and a[:2] != b[:2]) > 10


@pytest.mark.parametrize("boundary, islands, seed, kwargs", [
    (RECT, [], [circle(30, 20, 5)], {}),                                          # tolerance 0.1: coarse compaction
    (RECT, [], [circle(30, 20, 5)], dict(tool_radius=2.0, step_over=1.0)),
    (L_SHAPE, SQUARE_ISLAND, [circle(45, 12, 4)], dict(tool_radius=2.0, step_over=1.0)),
], ids=["rectangle-defaults", "rectangle-r2", "L-island-r2"])
def test_direct_walk_travels_stay_clear_of_uncut_stock(boundary, islands, seed, kwargs):
    part = Part.from_polygons(boundary, islands, (200, 200), initial=seed)
    r = adaptive_clearing(part, target_z=-5.0, **kwargs)
    radius = kwargs.get("tool_radius", 3.0)
    moves = moves_of(r.ops)
    rep = replay(r.ops, boundary, islands, radius, start_fragments=seed, travel_at="highest")
    sideways, descents = resume_travel_faults(rep, moves, -5.0 + 0.5)
    assert (sideways, descents) == ([], [])
    assert rep.least_clearance >= -0.01


# A 60 x 55 pocket round one convex island (tool radius 3, step-over 1.5, 1 deep): the walk leaves bands
# and cusps of a tenth of a millimetre along the walls, which the compaction of its cleared area took as
# cut; travels passed the tool's flank through them.
ISLAND_POCKET = (rect(15, 10, 75, 65), [[(33.044, 27.202), (31.845, 29.746), (33.549, 40.044), (58.435, 37.928),
                                          (59.568, 36.463), (58.047, 34.387)]])


def test_travels_keep_clear_of_what_the_compaction_took_as_cut():
    boundary, islands = ISLAND_POCKET
    seed = [circle(61.2, 51.3, 3.4)]
    part = Part.from_polygons(boundary, islands, (200, 200), initial=seed)
    r = adaptive_clearing(part, 3.0, 1.5, target_z=-1.0)
    moves = moves_of(r.ops)
    rep = replay(r.ops, boundary, islands, 3.0, start_fragments=seed)
    sideways, descents = resume_travel_faults(rep, moves, -1.0 + 0.5)
    assert (sideways, descents) == ([], [])
    assert rep.least_clearance >= -0.01
    assert sum(1 for kind, a, b in moves if kind == "rapid" and min(a[2], b[2]) < 0 and a[:2] != b[:2]) > 10
