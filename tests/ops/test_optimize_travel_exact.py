"""Travel optimisation gives the recorded result, command for command and bit for bit, on inputs
chosen to break a faster ordering: endpoints on a small grid (equal distances everywhere, so only the
tie rule decides), on a larger one (equal distances across the borders of many index leaves) and in a
few places each holding more ends than an index leaf, coincident and huge coordinates, curves whose reversal rewrites arcs and Beziers,
closed paths re-entered at a vertex or corner, segments a DWELL keeps from being reversed, scan lines,
extra axes, several groups and workpieces, and groups large enough to skip 2-opt next to ones it
refines.  The digests in tests/data/optimize/travel_digests.json were taken from the plain ordering
that moved each segment as it was visited (regenerate with KELVANE_REGENERATE_FIXTURES=1 only when a
change of result is intended)."""
import hashlib
import json
import os
import random
from pathlib import Path

import pytest

from kelvane.ops import Ops
from kelvane.ops.state import AirAssistMode
from kelvane.ops.transform.optimize import optimize_travel

FIXTURE = Path(__file__).parent.parent / "data" / "optimize" / "travel_digests.json"


def pt(rnd, layout):
    if layout == "grid":  # a 6 x 6 grid: many equally near and coincident ends
        return float(rnd.randrange(6)), float(rnd.randrange(6))
    if layout == "fine":  # a 65 x 65 grid spanning 64: equally near ends on both sides of many leaf borders
        return float(rnd.randrange(65)), float(rnd.randrange(65))
    if layout == "stacks":  # nine places, each holding the ends of many leaves
        return float(rnd.randrange(3)), float(rnd.randrange(3))
    if layout == "huge":
        return rnd.uniform(-1e300, 1e300), rnd.uniform(-1e300, 1e300)
    return rnd.uniform(0, 500), rnd.uniform(0, 500)


def lines(n, layout, seed, polyline=False):
    rnd = random.Random(seed)
    ops = Ops()
    ops.set_power(1.0)
    for _ in range(n):
        a = pt(rnd, layout)
        ops.move_to(a[0], a[1], 0.0)
        for _ in range(rnd.randrange(1, 4) if polyline else 1):
            b = pt(rnd, layout)
            ops.line_to(b[0], b[1], rnd.choice((0.0, -1.5)))
    return ops


def curves(n, layout, seed):
    rnd = random.Random(seed)
    ops = Ops()
    ops.set_power(0.5)
    for k in range(n):
        p = [pt(rnd, layout) for _ in range(4)]
        ops.move_to(p[0][0], p[0][1], 0.0, extra={"A": float(k)} if k % 3 == 0 else None)
        ops.line_to(p[1][0], p[1][1], 0.0)
        ops.arc_to(p[2][0], p[2][1], rnd.uniform(-3, 3), rnd.uniform(-3, 3), rnd.random() < 0.5, 0.0,
                   extra={"A": 0.5} if k % 2 else None)
        ops.bezier_to((p[1][0], p[3][1], 0.0), (p[3][0], p[2][1], 0.0), (p[3][0], p[3][1], 0.0))
        if k % 4 == 0:
            ops.quadratic_bezier_to((p[0][0], p[3][1], 1.0), (p[1][0], p[0][1], 0.0))
    return ops


def closed(n, layout, seed, gap=0.0):
    """Squares, triangles, flat loops (no corner) and open paths mixed; each loop closes `gap` to the
    right of its start (closed below 1e-6)."""
    rnd = random.Random(seed)
    ops = Ops()
    ops.set_power(1.0)
    for k in range(n):
        x, y = pt(rnd, layout)
        s = float(rnd.randrange(1, 3))
        kind = k % 4
        if kind == 0:
            loop = [(x, y), (x + s, y), (x + s, y + s), (x, y + s), (x, y)]
        elif kind == 1:
            loop = [(x, y), (x + s, y), (x, y + s), (x, y)]
        elif kind == 2:
            loop = [(x, y), (x + s, y), (x + 2 * s, y), (x + s, y), (x, y)]  # collinear: no corner
        else:
            loop = [(x, y), (x + s, y + s), (x + 2 * s, y)]
        if kind != 3:
            loop[-1] = (loop[-1][0] + gap, loop[-1][1])
        ops.move_to(loop[0][0], loop[0][1], 0.0)
        for a, b in loop[1:]:
            ops.line_to(a, b, 0.0)
    return ops


def powered_paths(n, layout, seed):
    """Paths whose power changes between their commands, extra axes on their first and last commands: a
    reversed path starts with its first command's snapshot and without the extra axes of either end."""
    rnd = random.Random(seed)
    ops = Ops()
    ops.set_power(1.0)
    for k in range(n):
        a = pt(rnd, layout)
        ops.move_to(a[0], a[1], 0.0, extra={"A": float(k)} if k % 2 else None)
        last = k % 3
        for j in range(last + 1):
            if (k + j) % 2:
                ops.set_power(0.1 + 0.1 * ((k + j) % 7))
            b = pt(rnd, layout)
            ops.line_to(b[0], b[1], 0.0, extra={"B": 0.5 * j} if j == last and k % 5 else None)
    return ops


def pierced(n, layout, seed):
    """Segments with a pierce DWELL inside (never reversed), CUSTOM lines in front and power changes."""
    rnd = random.Random(seed)
    ops = Ops()
    ops.set_power(1.0)
    for k in range(n):
        a, b, c = pt(rnd, layout), pt(rnd, layout), pt(rnd, layout)
        if k % 5 == 0:
            ops.custom(f"M{k}")
        if k % 7 == 0:
            ops.set_power(0.25 + 0.5 * (k % 2))
        ops.move_to(a[0], a[1], 0.0)
        if k % 3 == 0:
            ops.dwell(10.0)
        ops.line_to(b[0], b[1], 0.0)
        if k % 4 == 0:
            ops.line_to(c[0], c[1], 0.0)
    ops.dwell(5.0)
    return ops


def scans(n, layout, seed, trailing):
    """Scan lines (some unpowered) mixed with line segments, or a pure scan-run group."""
    rnd = random.Random(seed)
    ops = Ops()
    ops.set_power(1.0)
    for k in range(n):
        a, b = pt(rnd, layout), pt(rnd, layout)
        ops.move_to(a[0], a[1], 0.0)
        if trailing or k % 3:
            ops.scan_to(b[0], b[1], 0.0, bytes([0, 0] if k % 11 == 0 else [k % 256, 7, 200]))
        else:
            ops.line_to(b[0], b[1], 0.0)
    if trailing:
        ops.move_to(0.0, 99.0, 0.0)
    return ops


def groups(sizes, layout, seed):
    """Groups of alternating air assist: some within the 2-opt budget, some past it."""
    rnd = random.Random(seed)
    ops = Ops()
    ops.set_power(1.0)
    for g, n in enumerate(sizes):
        ops.set_air_assist(AirAssistMode.ON if g % 2 else AirAssistMode.OFF)
        for _ in range(n):
            a, b = pt(rnd, layout), pt(rnd, layout)
            ops.move_to(a[0], a[1], 0.0)
            ops.line_to(b[0], b[1], 0.0)
        ops.layer_start(f"L{g}")
        ops.layer_end(f"L{g}")
    return ops


def moves_only(n, seed):
    """Moves with no cut after them: each a segment of its own, a segment of one command."""
    rnd = random.Random(seed)
    ops = Ops()
    ops.set_power(1.0)
    for k in range(n):
        a = pt(rnd, "grid")
        ops.move_to(a[0], a[1], 0.0)
        if k % 2:
            b = pt(rnd, "grid")
            ops.line_to(b[0], b[1], 0.0)
    return ops


def workpieces(n, layout, seed):
    rnd = random.Random(seed)
    ops = Ops()
    ops.set_power(1.0)
    for k in range(n):
        ops.workpiece_start(f"w{k}")
        for _ in range(1 + k % 3):
            a, b = pt(rnd, layout), pt(rnd, layout)
            ops.move_to(a[0], a[1], 0.0)
            ops.line_to(b[0], b[1], 0.0)
        if k % 6 == 0:
            ops.dwell(1.0)  # never reversed
        ops.workpiece_end(f"w{k}")
    return ops


# name: (builder, optimize_travel keyword arguments[, "slow"])
CASES = {
    "empty": (Ops, {}),
    "lines uniform 3000": (lambda: lines(3000, "uniform", 1), {}),
    "lines uniform 40000": (lambda: lines(40000, "uniform", 23), {}),
    "lines uniform 3000 no flip": (lambda: lines(3000, "uniform", 1), {"allow_flip": False}),
    "lines grid 2500": (lambda: lines(2500, "grid", 2), {}),
    "lines grid 2500 no flip": (lambda: lines(2500, "grid", 2), {"allow_flip": False}),
    "lines grid 600 (2-opt)": (lambda: lines(600, "grid", 3), {}),
    "lines huge 1500": (lambda: lines(1500, "huge", 4), {}),
    "lines huge 20000": (lambda: lines(20000, "huge", 26), {}),
    "lines fine grid 20000": (lambda: lines(20000, "fine", 27), {}),
    "lines stacks 6000": (lambda: lines(6000, "stacks", 28), {}),
    "closed fine grid 8000 corners": (lambda: closed(8000, "fine", 29), {"best_start_point": True, "prefer_corners": True}),
    "polylines grid 1800": (lambda: lines(1800, "grid", 5, polyline=True), {}),
    "polylines uniform 200 (2-opt)": (lambda: lines(200, "uniform", 6, polyline=True), {}),
    "curves grid 1200": (lambda: curves(1200, "grid", 7), {}),
    "curves uniform 1200": (lambda: curves(1200, "uniform", 8), {}),
    "curves grid 150 (2-opt)": (lambda: curves(150, "grid", 9), {}),
    "closed grid 1600 best start": (lambda: closed(1600, "grid", 10), {"best_start_point": True}),
    "closed grid 1600 corners": (lambda: closed(1600, "grid", 10), {"best_start_point": True, "prefer_corners": True}),
    "closed uniform 1600 corners": (lambda: closed(1600, "uniform", 11),
                                    {"best_start_point": True, "prefer_corners": True}),
    "closed grid 300 corners (2-opt)": (lambda: closed(300, "grid", 12),
                                        {"best_start_point": True, "prefer_corners": True}),
    "nearly closed grid 1600 best start": (lambda: closed(1600, "grid", 24, gap=5e-7), {"best_start_point": True}),
    "nearly closed grid 300 best start (2-opt)": (lambda: closed(300, "grid", 25, gap=5e-7),
                                                  {"best_start_point": True}),
    "closed grid 1600 plain": (lambda: closed(1600, "grid", 10), {}),
    "powered paths uniform 3000": (lambda: powered_paths(3000, "uniform", 30), {}),
    "powered paths grid 3000": (lambda: powered_paths(3000, "grid", 31), {}),
    "pierced grid 1500": (lambda: pierced(1500, "grid", 13), {}),
    "pierced grid 1500 best start": (lambda: pierced(1500, "grid", 13), {"best_start_point": True}),
    "pierced uniform 400 (2-opt)": (lambda: pierced(400, "uniform", 14), {}),
    "scans with lines grid 1500": (lambda: scans(1500, "grid", 15, trailing=False), {}),
    "scans with lines uniform 300 (2-opt)": (lambda: scans(300, "uniform", 16, trailing=False), {}),
    "scan runs grid 500": (lambda: scans(500, "grid", 17, trailing=True), {}),
    "groups grid": (lambda: groups([1200, 40, 900, 2, 1500, 300], "grid", 18), {}),
    "groups uniform no flip": (lambda: groups([1200, 40, 900, 2, 1500, 300], "uniform", 19), {"allow_flip": False},
                               "slow"),
    "moves only grid 2000": (lambda: moves_only(2000, 20), {}),
    "workpieces grid 400": (lambda: workpieces(400, "grid", 21), {}),
    "workpieces uniform 400 preserve": (lambda: workpieces(400, "uniform", 22),
                                        {"preserve_first": True, "preserve_order": ["w7", "w100"]}),
}


def digest(name):
    build, kwargs = CASES[name][:2]
    ops = build()
    optimize_travel(ops, **kwargs)
    text = json.dumps(ops.to_dict(), sort_keys=True)  # floats as repr: exact
    return f"{len(ops)} {hashlib.sha256(text.encode()).hexdigest()}"


@pytest.fixture(scope="module")
def recorded():
    if os.environ.get("KELVANE_REGENERATE_FIXTURES"):
        FIXTURE.parent.mkdir(exist_ok=True)
        FIXTURE.write_text(json.dumps({name: digest(name) for name in CASES}, indent=1) + "\n")
    return json.loads(FIXTURE.read_text())


@pytest.mark.parametrize("name", [pytest.param(name, marks=pytest.mark.slow) if case[2:] else name
                                  for name, case in CASES.items()])
def test_result_is_the_recorded_one(name, recorded):
    assert digest(name) == recorded[name]
