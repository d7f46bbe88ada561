"""Sheet placement layouts stay as recorded in tests/data/nest/layouts.json (regenerate with
KELVANE_REGENERATE_FIXTURES=1 when a change of layout is intended).  The cases are chosen to trip
anything that reuses work inside a run: copies of one part at equal and at different angles, parts
that no longer fit, holes, several sheets (of different sizes and offsets), an L-shaped sheet whose
inner-fit region falls apart, and spacing 0, 2 and negative."""
import json
import math
import os
import random
from pathlib import Path

import pytest

from kelvane.geo.algo.nest2d import placement
from kelvane.geo.shape.polygon import get_polygon_convex_hull

FIXTURE = Path(__file__).parent / "data" / "nest" / "layouts.json"


def rect(w, h, x=0.0, y=0.0):
    return [(x, y), (x + w, y), (x + w, y + h), (x, y + h)]


def l_shape(w, h):
    return [(0.0, 0.0), (w, 0.0), (w, h / 3), (w / 3, h / 3), (w / 3, h), (0.0, h)]


def curved(w, h, n=40):
    pts = []
    for k in range(n):
        t = 2 * math.pi * k / n
        q = 1.0 - 0.12 * (1 + math.sin(5 * t)) / 2
        pts.append((w / 2 + w / 2 * q * math.cos(t), h / 2 + h / 2 * q * math.sin(t)))
    return pts


def hull(p):
    return [tuple(q) for q in get_polygon_convex_hull(p)]


def framed(w, h, t):
    """A frame: the outer square and its hole (clockwise)."""
    return [rect(w, h), list(reversed(rect(w - 2 * t, h - 2 * t, t, t)))]


def case_copies(sheets, spacing, angles):
    parts, rotations = [], []
    for k in range(14):
        parts.append([l_shape(120, 90)] if k % 2 else [curved(100, 70)])
        rotations.append(angles[k % len(angles)])
    return parts, [[hull(g[0])] for g in parts], sheets, rotations, spacing


def case_mixed(sheets, spacing, seed):
    rnd = random.Random(seed)
    kinds = [rect, l_shape, curved]
    parts = [[kinds[i % 3](rnd.uniform(40, 160), rnd.uniform(40, 120))] for i in range(36)]
    # Every fourth part repeats an earlier one exactly.
    for i in range(3, len(parts), 4):
        parts[i] = parts[i - 3]
    return parts, [[hull(g[0])] for g in parts], sheets, [0.0] * len(parts), spacing


def case_holes(spacing):
    parts = [framed(200, 200, 20), framed(200, 200, 20), [rect(120, 120)], [rect(150, 30)], [rect(150, 30)]]
    parts += [[curved(60, 60)] for _ in range(4)]
    hulls = [[hull(g[0])] for g in parts]
    return parts, hulls, [(rect(500, 260), (0.0, 0.0))], [0.0, 0.0, 0.0, 90.0, 0.0, 0.0, 45.0, 0.0, 45.0], spacing


def case_l_sheet():
    sheet = [(0.0, 0.0), (600.0, 0.0), (600.0, 150.0), (150.0, 150.0), (150.0, 600.0), (0.0, 600.0)]
    parts = [[rect(140, 140)] for _ in range(5)] + [[l_shape(130, 130)] for _ in range(4)]
    return parts, [[] for _ in parts], [(sheet, (0.0, 0.0)), (sheet, (700.0, 0.0))], [0.0, 0.0, 90.0] * 3, 1.0


CASES = {
    "copies, one small sheet, spacing 2": case_copies([(rect(330, 240), (0.0, 0.0))], 2.0, [0.0]),
    "copies at three angles, spacing 0": case_copies([(rect(420, 300), (0.0, 0.0))], 0.0, [0.0, 90.0, 180.0]),
    "copies on three sheets of two sizes": case_copies(
        [(rect(300, 220), (0.0, 0.0)), (rect(420, 300), (400.0, 0.0)), (rect(300, 220), (0.0, 500.0))], 2.0, [0.0, 30.0]),
    "mixed with repeats on two sheets": case_mixed([(rect(500, 300), (0.0, 0.0)), (rect(500, 300), (600.0, 0.0))], 2.0, 3),
    "mixed with repeats, negative spacing": case_mixed([(rect(400, 400), (0.0, 0.0))], -1.0, 5),
    "frames with holes": case_holes(1.0),
    "L-shaped sheets": case_l_sheet(),
}


def layout(parts, hulls, sheets, rotations, spacing):
    res = placement.place_parts(parts, hulls, [s for s, _ in sheets], [o for _, o in sheets], rotations, [], [],
                                spacing=spacing)
    return [
        {
            "sheet": r["sheet_index"],
            "placed": [[d["part_index"], list(d["position"])] for d in r["placements"]],
            "unused": r["unused_part_indices"],
            "fitness": repr(r["fitness"]),
        }
        for r in res
    ]


@pytest.fixture(scope="module")
def recorded():
    if os.environ.get("KELVANE_REGENERATE_FIXTURES"):
        FIXTURE.write_text(json.dumps({name: layout(*args) for name, args in CASES.items()}, indent=1) + "\n")
    return json.loads(FIXTURE.read_text())


@pytest.mark.parametrize("name", sorted(CASES))
def test_layout_is_the_recorded_one(name, recorded):
    assert layout(*CASES[name]) == recorded[name]


@pytest.mark.parametrize("sheet_w, sheet_h, bar_w, bar_h", [(200, 100, 190, 62), (300, 120, 280, 70)])
def test_a_part_that_does_not_fit_is_not_put_beside_the_sheet(sheet_w, sheet_h, bar_w, bar_h):
    # An oval does not reach its box corner: at the sheet's top right corner it could pass around the
    # corner without touching the outline, wholly off the sheet.
    shapely = pytest.importorskip("shapely")
    parts = [[rect(bar_w, bar_h)], [curved(150, 60)], [curved(120, 50)]]
    res = placement.place_parts(parts, [[] for _ in parts], [rect(sheet_w, sheet_h)], [(0.0, 0.0)], [], [], [],
                                spacing=1.0)
    sheet = shapely.box(0, 0, sheet_w, sheet_h).buffer(1e-6)
    for d in res[0]["placements"]:
        assert sheet.contains(shapely.Polygon(d["polygons"][0])), d["part_index"]
    assert 1 in res[0]["unused_part_indices"]
