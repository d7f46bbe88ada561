"""Planned pockets milled end to end and replayed move by move against the part and the material left:
no cut into a wall or island, no travel or rapid descent into stock, no reachable stock left uncut."""
import math

import pytest

from machining_replay import replay
from test_planned_pockets import glyph_b
from kelvane.cnc.execution.intent import create_intent, run_intent
from kelvane.cnc.plan.clearing import plan_clearing
from kelvane.ops.part import Part
from kelvane.svg import svg_string_to_geometry

TOOL_RADIUS, STEP_OVER, TARGET_Z = 2.0, 1.0, -5.0


def circle(cx, cy, r, n=64, clockwise=False):
    pts = [(cx + r * math.cos(2 * math.pi * k / n), cy + r * math.sin(2 * math.pi * k / n)) for k in range(n)]
    return pts[::-1] if clockwise else pts


def rect(w, h):
    return [(0.0, 0.0), (w, 0.0), (w, h), (0.0, h)]


def rooms(n, side=30.0, gap=10.0, width=4.5):
    """n square rooms along x joined by corridors at mid height."""
    y0, y1 = (side - width) / 2, (side + width) / 2
    pts = []
    for i in range(n):
        x = i * (side + gap)
        pts += [(x, 0.0), (x + side, 0.0)]
        if i < n - 1:
            pts += [(x + side, y0), (x + side + gap, y0)]
    for i in reversed(range(n)):
        x = i * (side + gap)
        pts += [(x + side, side), (x, side)]
        if i > 0:
            pts += [(x, y1), (x - gap, y1)]
    return pts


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


@pytest.mark.parametrize("name", ["rectangle 60x40", "L-shape with an island", "rectangle, two round islands",
                                  "svg pocket", "glyph B",
                                  pytest.param("two rooms", marks=pytest.mark.xfail(
                                      strict=True, reason="the slot's cut from its plunge point in the first room "
                                      "to the corridor comes 0.044 mm inside the tool radius at the corridor's corner, "
                                      "and five resume travels at the corridor's mouth graze a sliver of 0.01-0.03 mm² "
                                      "along its wall, under the travels' sliver size")),
                                  pytest.param("three rooms", marks=pytest.mark.xfail(
                                      strict=True, reason="the slot's cut from its plunge point in a room to the "
                                      "corridor grazes the corridor's corner by 0.026 mm"))])
def test_a_planned_pocket_replays_clean(name):
    part, boundary, islands = pocket(name)
    rep = replay(milled(part), boundary, islands, TOOL_RADIUS)
    assert rep.cut_length > 0
    # the walk stops once what it can still reach is below its area tolerance (1 mm² by default)
    assert rep.problems(TOOL_RADIUS, uncut_tolerance=1.0) == []
