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


def test_a_slot_cut_there_and_back_counts_as_cut():
    # A planned slot's carrier along y, cut to its far end and back, its x jittering by 1e-13: buffered as
    # one line GEOS kept a fraction of the band, and the descent onto the far end read as into material.
    ys = [42.27170082, 36.65658202572198, 36.49674106202088, 36.17705564485079, 35.537679475069346,
          34.737679475069044, 33.93767954714938, 33.091792371269136]
    xs = [15.39813066, 15.000000000000028, 15.00000000000005, 15.000000000000052, 15.000000000000082,
          14.999999999999973, 15.000000000000137, 14.999999999999826]
    there = [(x, y, TARGET_Z) for x, y in zip(xs, ys)]
    path = there + [there[-1]] + there[::-1]
    far = there[-1]
    moves = [("cut", a, b) for a, b in zip(path, path[1:])]
    moves += [("rapid", path[-1], (*path[-1][:2], 2.0)), ("rapid", (*path[-1][:2], 2.0), (*far[:2], 2.0)),
              ("rapid", (*far[:2], 2.0), far)]
    rep = replay(moves, [(10.0, 30.0), (20.0, 30.0), (20.0, 45.0), (10.0, 45.0)], [], TOOL_RADIUS)
    assert (rep.rapid_descents_into_material, rep.max_travel_incursion) == (0, 0.0)


def rooms_placed(n, placement):
    """The rooms along x; turned a quarter about the origin (along y), then moved back to x >= 0 or not."""
    b = rooms(n)
    if placement == "along y":
        return [(30.0 - y, x) for x, y in b]
    if placement == "along y, x < 0":
        return [(-y, x) for x, y in b]
    return b


_jobs = {}


def rooms_job(n, placement):
    """The planned job of the placed rooms: its replay, command count, path length and region failures."""
    if (n, placement) not in _jobs:
        boundary = rooms_placed(n, placement)
        xs, ys = [p[0] for p in boundary], [p[1] for p in boundary]
        part = Part.from_polygons(boundary, [], (max(xs) - min(xs), max(ys) - min(ys)))
        plan = plan_clearing(part, tool_radius=TOOL_RADIUS, step_over=STEP_OVER, target_z=TARGET_Z, finishing=True)
        records = []
        ops = run_intent(create_intent(plan, part, 1), records.append)
        failed = [(r.key, w.region) for r in records if r.key.startswith("step:")
                  for w in getattr(r.output, "warnings", None) or [] if "region_failed" in repr(w)]
        length = sum(math.dist(a, b) for _, a, b in moves_of(ops))
        _jobs[n, placement] = (replay(ops, boundary, [], TOOL_RADIUS), len(ops), length, failed)
    return _jobs[n, placement]


# Turned a quarter the rooms were once walked region by region, each later whole-face step failing the
# same regions again (four times the commands), and turned but left at x < 0 the job was another again.
@pytest.mark.parametrize("n", [3, pytest.param(10, marks=pytest.mark.slow)])
@pytest.mark.parametrize("placement", ["along y", "along y, x < 0"])
def test_the_rooms_turned_a_quarter_make_the_job_they_make_along_x(n, placement):
    rep_x, commands_x, length_x, failed_x = rooms_job(n, "along x")
    rep, commands, length, failed = rooms_job(n, placement)
    assert (failed_x, failed) == ([], [])
    assert abs(commands / commands_x - 1) <= 0.1
    assert abs(length / length_x - 1) <= 0.1
    for r in (rep_x, rep):
        assert r.problems(TOOL_RADIUS, uncut_tolerance=1.0) == []
