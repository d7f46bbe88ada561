"""Planned pockets milled end to end and replayed move by move against the part and the material left:
no cut into a wall or island, no travel or rapid descent into stock, no reachable stock left uncut."""
import math

import pytest

from machining_replay import moves_of, replay
from pockets import glyph_b, rooms
from kelvane.cnc.execution.intent import create_intent, run_intent
from kelvane.cnc.plan import Plan
from kelvane.cnc.plan.clearing import plan_clearing
from kelvane.ops.part import Part
from kelvane.svg import svg_string_to_geometry

TOOL_RADIUS, STEP_OVER, TARGET_Z = 2.0, 1.0, -5.0


def circle(cx, cy, r, n=64, clockwise=False):
    pts = [(cx + r * math.cos(2 * math.pi * k / n), cy + r * math.sin(2 * math.pi * k / n)) for k in range(n)]
    return pts[::-1] if clockwise else pts


def rect(w, h):
    return [(0.0, 0.0), (w, 0.0), (w, h), (0.0, h)]


SVG_POCKET = """<svg xmlns="http://www.w3.org/2000/svg" width="90mm" height="60mm" viewBox="0 0 90 60">
  <path d="M 5 5 H 85 V 40 Q 85 55 70 55 H 5 Z M 25 20 A 6 6 0 1 0 25 32 A 6 6 0 1 0 25 20 Z"/>
</svg>"""


def from_geometry(geometry, size):
    part = Part.from_geometry_multi_face(geometry, size)
    sr = part.face("").stock_region
    return part, sr.boundary, sr.islands


def glyph_b_part():
    boundary, islands = glyph_b()
    return Part.from_polygons(boundary, islands, (200.0, 200.0)), boundary, islands


def pocket(name):
    if name == "svg pocket":
        return from_geometry(svg_string_to_geometry(SVG_POCKET), (90.0, 60.0))
    if name == "glyph B":
        return glyph_b_part()
    boundary, islands, size = {
        "rectangle 60x40": (rect(60, 40), [], (60, 40)),
        "L-shape with an island": ([(0, 0), (100, 0), (100, 40), (40, 40), (40, 100), (0, 100)],
                                   [[(10, 10), (10, 30), (30, 30), (30, 10)]], (100, 100)),
        "rectangle, two round islands": (rect(100, 60), [circle(30, 30, 8, clockwise=True),
                                                         circle(70, 30, 8, clockwise=True)], (100, 60)),
        # passages 5 mm wide beside the island, cleared by toroidal clearing
        "L-shape, island across the bend": ([(0, 0), (60, 0), (60, 25), (30, 25), (30, 50), (0, 50)],
                                            [[(5, 10), (25, 10), (25, 30), (5, 30)]], (60, 50)),
        "two rooms": (rooms(2), [], (70, 30)),
        "three rooms": (rooms(3), [], (110, 30)),
    }[name]
    boundary = [tuple(map(float, p)) for p in boundary]
    islands = [[tuple(map(float, p)) for p in i] for i in islands]
    return Part.from_polygons(boundary, islands, tuple(map(float, size))), boundary, islands


def milled(part, **kw):
    plan = plan_clearing(part, **{"tool_radius": TOOL_RADIUS, "step_over": STEP_OVER, "target_z": TARGET_Z,
                                  "finishing": True, **kw})
    return run_intent(create_intent(plan, part, 1))


# The glyph's plan for a 6 mm tool is replayed by test_planned_pockets.py in every run.
@pytest.mark.parametrize("name", ["rectangle 60x40", "L-shape with an island", "rectangle, two round islands",
                                  "svg pocket", pytest.param("glyph B", marks=pytest.mark.slow),
                                  "L-shape, island across the bend", "two rooms", "three rooms"])
def test_a_planned_pocket_replays_clean(name):
    part, boundary, islands = pocket(name)
    rep = replay(milled(part), boundary, islands, TOOL_RADIUS)
    assert rep.cut_length > 0
    # the walk stops once what it can still reach is below its area tolerance (1 mm² by default)
    assert rep.problems(TOOL_RADIUS, uncut_tolerance=1.0) == []


@pytest.mark.parametrize("name", ["two rooms", "three rooms"])
def test_rapids_leave_a_depth_straight_up(name):
    # Each step's end pose is where its moves end, so the join after it rises vertically; a rapid that
    # climbs while it moves sideways drags the tool's flank through the stock it passes.
    part, _, _ = pocket(name)
    climbs = [(a, b) for kind, a, b in moves_of(milled(part))
              if kind == "rapid" and a[2] < 0 <= b[2] and math.hypot(b[0] - a[0], b[1] - a[1]) > 1e-6]
    assert climbs == []


def test_a_join_into_uncut_stock_descends_at_the_feed_and_warns():
    # The third room's helix and spiral, then the slot of the first corridor, where nothing is cut yet.
    part, boundary, islands = pocket("three rooms")
    planned = plan_clearing(part, tool_radius=TOOL_RADIUS, step_over=STEP_OVER, target_z=TARGET_Z)
    helix, spiral, slot = (planned.steps[i] for i in (0, 1, 5))
    assert (helix.kind, spiral.kind, slot.kind) == ("helix", "spiral", "slot")
    plan = Plan(boundary, islands, planned.safe_z)
    plan.extend([helix, spiral, slot])
    records = []
    ops = run_intent(create_intent(plan, part, 1), records.append)
    rep = replay(ops, boundary, islands, TOOL_RADIUS)
    assert (rep.rapid_descents_into_material, rep.least_clearance >= -0.01) == (0, True)
    x, y = slot.spec_params()["carrier"][0]
    descent = [(kind, a, b) for kind, a, b in moves_of(ops) if a[:2] == b[:2] == (x, y) and b[2] < a[2]]
    assert descent == [("cut", (x, y, planned.safe_z), (x, y, TARGET_Z))]
    [aggregate] = [r.output for r in records if r.key.startswith("aggregate")]
    assert aggregate.warnings == [f"the join to step:2:slot descends at the feed to ({x:.3f}, {y:.3f}, -5.000): "
                                  "12.502 mm² of the tool's footprint there is not known to be cut"]
