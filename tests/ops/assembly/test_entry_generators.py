"""The ramp, spiral, slot, toroid and toroidal-clear generators of kelvane.ops.assembly and their specs."""
import math

import numpy as np
import pytest

from kelvane.ops import Ops
from kelvane.ops.assembly.ramp import RampSpec, generate_ramp
from kelvane.ops.assembly.slot import SlotSpec, generate_slot
from kelvane.ops.assembly.spiral import SpiralSpec, generate_spiral
from kelvane.ops.assembly.toroid import (ToroidalClearSpec, ToroidSpec, generate_toroid,
                                         generate_toroidal_clear)
from kelvane.ops.part import Part
from kelvane.ops.state import State


@pytest.fixture
def part():
    return Part(None, (100.0, 50.0))


def commands(ops):
    return ops.to_dict()["commands"]


def points(result):
    return [c["end"] for c in commands(result.ops) if "end" in c]


def area(part):
    return part.face("").cleared.total_area()


def state_only():
    ops = Ops()
    ops.apply_state(State())
    return commands(ops)


def polygon_area(n, r):
    return 0.5 * n * r * r * math.sin(2 * math.pi / n)


# ---- ramp -----------------------------------------------------------------------------------------


@pytest.mark.parametrize("end, z_end, angle, first, last", [
    ((10.0, 0.0), -1.0, 45.0, (0.0, 0.0, 0.0), (10.0, 0.0, -1.0)),     # shallow
    ((10.0, 0.0), -10.0, 45.0, (0.0, 0.0, 0.0), (10.0, 0.0, -10.0)),   # exactly 45 degrees
    ((10.0, 0.0), -20.0, 45.0, (-5.0, 0.0, 0.0), (15.0, 0.0, -20.0)),  # lengthened to 20 mm
    ((10.0, 0.0), -1000.0, 90.0, (0.0, 0.0, 0.0), (10.0, 0.0, -1000.0)),
    ((10.0, 0.0), -1.0, 0.0, (-495.0, 0.0, 0.0), (505.0, 0.0, -1.0)),  # 100 x the distance
    ((10.0, 0.0), -1.0, -30.0, (-495.0, 0.0, 0.0), (505.0, 0.0, -1.0)),
])
def test_ramp_lengthening(part, end, z_end, angle, first, last):
    r = generate_ramp(part, (0.0, 0.0), end, 0.0, z_end, angle, "linear")
    pts = points(r)
    assert pts[0] == pytest.approx(first, abs=1e-9) and pts[-1] == pytest.approx(last, abs=1e-9)
    steps = [math.dist(a, b) for a, b in zip(pts, pts[1:])]
    assert max(steps) <= math.hypot(0.1, 0.1 * abs(z_end) / abs(last[0] - first[0])) + 1e-9
    assert all(p[1] == 0.0 for p in pts)
    assert r.start.pos == pytest.approx(first, abs=1e-9) and r.end.pos == pytest.approx(last, abs=1e-9)


@pytest.mark.parametrize("z_start, z_end", [(0.0, 0.0), (-1.0, 0.0)])
def test_ramp_without_descent_still_cuts_the_band(part, z_start, z_end):
    r = generate_ramp(part, (0.0, 0.0), (10.0, 0.0), z_start, z_end, 45.0, "zigzag", 1.5)
    assert commands(r.ops) == state_only()
    assert (r.start.pos, r.end.pos) == ((0.0, 0.0, z_start), (10.0, 0.0, z_end))
    assert r.start.heading == r.end.heading == 0.0
    # The rectangle of half-width 1.5 and the two end discs.
    assert area(part) == pytest.approx(2 * 1.5 * 10 + polygon_area(64, 1.5), rel=1e-6)


@pytest.mark.parametrize("style, amplitude, weaves", [
    ("zigzag", 2.0, True),
    ("Linear", 2.0, False),  # the function reads the style in any letter case
    ("LINEAR", 2.0, False),
    ("anything", 2.0, True),
    ("zigzag", 0.0, False),
    ("zigzag", -1.0, False),
])
def test_ramp_styles(part, style, amplitude, weaves):
    r = generate_ramp(part, (0.0, 0.0), (10.0, 0.0), 0.0, -1.0, 45.0, style, amplitude)
    ys = [p[1] for p in points(r)]
    assert (max(ys) == pytest.approx(amplitude, rel=1e-2)) if weaves else max(abs(y) for y in ys) == 0.0
    if weaves:
        assert ys[1] > 0  # to the left first


@pytest.mark.parametrize("amplitude, cleared", [(2.0, 400.0 + 2 * 2 * 10 + 0.5 * 32 * 4 * math.sin(math.pi / 32)),
                                               (0.0, 400.0), (-2.0, 400.0)])
def test_ramp_band_over_cleared_material(amplitude, cleared):
    p = Part.from_polygons([(0, 0), (100, 0), (100, 100), (0, 100)], None, (100.0, 100.0),
                           [[(10, 10), (30, 10), (30, 30), (10, 30)]])
    generate_ramp(p, (20.0, 20.0), (40.0, 20.0), 0.0, -1.0, 45.0, "zigzag", amplitude)
    # The square, the band beyond it (x = 30 to 40) and the half disc at the far end.
    assert area(p) == pytest.approx(cleared, rel=1e-9)


def test_ramp_headings_along_minus_x(part):
    r = generate_ramp(part, (10.0, 0.0), (0.0, 0.0), 0.0, -1.0, 45.0, "linear")
    assert r.start.heading == pytest.approx(math.pi) and r.end.heading == 0.0
    assert r.end.pos == pytest.approx((0.0, 0.0, -1.0))


@pytest.mark.parametrize("start, end, style", [
    ((0.0, 0.0), (1e200, 0.0), "zigzag"),  # the squared length overflows
    ((-1e300, 5.0), (1e300, 5.0), "linear"),
    ((0.0, 0.0), (1e200, -1e200), "zigzag"),
])
def test_a_ramp_on_a_carrier_beyond_the_squares_is_made_of_numbers(part, start, end, style):
    r = generate_ramp(part, start, end, 2.0, -5.0, 45.0, style, 1.5)
    n = len(r.ops)
    assert n == 1_000_002  # the state, then the points
    pts = [r.ops.endpoint(i) for i in [*range(1, n, 331), n - 1]]
    assert all(math.isfinite(c) for p in pts for c in p)
    assert pts[0] == pytest.approx((*start, 2.0)) and pts[-1] == pytest.approx((*end, -5.0))


@pytest.mark.parametrize("start, end", [((-1.7e308, 0.0), (1.7e308, 0.0)), ((0.0, 0.0), (1e307, 0.0))])
def test_a_ramp_whose_carrier_overflows_is_refused(part, start, end):
    with pytest.raises(RuntimeError, match="^internal error: start and end lie too far apart$"):
        generate_ramp(part, start, end, 2.0, -5.0)
    assert len(part.face("").cleared.fragments()) == 0


# ---- spiral ---------------------------------------------------------------------------------------


def test_spiral_with_equal_radii_writes_only_the_state(part):
    r = generate_spiral(part, (3.0, 4.0), -1.0, 2.0, 2.0, 3.0)
    assert commands(r.ops) == state_only()
    assert r.start.pos == r.end.pos == (3.0, 4.0, -1.0)
    assert area(part) == 0.0


@pytest.mark.parametrize("step, laps", [(1.0, 8), (0.1, 63)])
@pytest.mark.parametrize("direction", ["CW", "CCW"])
def test_spiral_closing_lap(part, step, laps, direction):
    r = generate_spiral(part, (1.0, 1.0), -2.0, 1.0, 4.0, 2.0, direction, step)
    pts = points(r)
    n = max(1, math.ceil(2 * math.pi * 2.0 / step))
    assert len(pts) == n + 1 + laps
    spiral_end, lap = pts[n], pts[n + 1:]
    assert spiral_end == pytest.approx((5.0, 1.0, -2.0), abs=1e-9)  # two whole turns
    assert lap[-1] == pytest.approx(spiral_end, abs=1e-9)
    assert all(math.hypot(p[0] - 1.0, p[1] - 1.0) == pytest.approx(4.0) for p in lap)
    # The lap turns the way the spiral does.
    assert (lap[0][1] > 1.0) == (direction == "CCW")
    assert all(p[2] == -2.0 for p in pts)
    assert r.end.heading == 0.0 and r.end.pos == pytest.approx(lap[-1])


def test_spiral_start_angle_and_heading(part):
    r = generate_spiral(part, (1.0, 2.0), 0.0, 3.0, 1.0, 1.0, "CCW", 0.01, math.pi / 2)
    assert r.start.pos == pytest.approx((1.0, 5.0, 0.0))
    second = points(r)[1]
    assert second[0] < 1.0 and second[1] < 5.0  # counter-clockwise from the top, turning inward
    assert r.start.heading == pytest.approx(math.atan2(second[1] - 5.0, second[0] - 1.0))


def test_inward_spiral_clears_only_the_final_disc(part):
    generate_spiral(part, (20.0, 20.0), 0.0, 10.0, 2.0, 3.0)
    assert area(part) == pytest.approx(polygon_area(64, 2.0), rel=1e-9)


# ---- slot -----------------------------------------------------------------------------------------


def farthest_from(carrier, part):
    """The largest distance of a cleared vertex from the carrier polyline."""
    def dist(p, a, b):
        ax, ay = b[0] - a[0], b[1] - a[1]
        t = max(0.0, min(1.0, ((p[0] - a[0]) * ax + (p[1] - a[1]) * ay) / (ax * ax + ay * ay)))
        return math.dist(p, (a[0] + t * ax, a[1] + t * ay))
    return max(min(dist(p, a, b) for a, b in zip(carrier, carrier[1:]))
               for f in part.face("").cleared.fragments() for p in f)


def uncut(part, x, y):
    return part.face("").cleared.signed_boundary_distance(x, y) > 0


def test_slot_out_and_back(part):
    r = generate_slot(part, [(0.0, 0.0), (10.0, 0.0)], 2.0, -5.0)
    cmds = commands(r.ops)
    moving = [c for c in cmds if "end" in c]
    assert [c["type"] for c in moving] == ["MOVE_TO", "LINE_TO", "LINE_TO", "LINE_TO"]
    assert [c["end"] for c in moving] == [(0.0, 0.0, -5.0), (10.0, 0.0, -5.0), (10.0, 0.0, -5.0), (0.0, 0.0, -5.0)]
    assert r.start.heading == 0.0 and r.end.pos == (0.0, 0.0, -5.0)
    frags = part.face("").cleared.fragments()
    xs = [p[0] for f in frags for p in f]
    ys = [p[1] for f in frags for p in f]
    assert (min(xs), max(xs), min(ys), max(ys)) == pytest.approx((-2.0, 12.0, -2.0, 2.0))
    # The disk swept along the carrier: round ends, whose corners the tool never reaches stay uncut.
    assert area(part) == pytest.approx(10.0 * 4.0 + math.pi * 4.0, rel=2e-3)
    assert farthest_from([(0.0, 0.0), (10.0, 0.0)], part) <= 2.0 + 1e-6
    assert uncut(part, -1.8, 1.8) and uncut(part, 11.8, -1.8) and not uncut(part, -1.9, 0.0)


@pytest.mark.parametrize("carrier", [[(20.0, 20.0), (40.0, 20.0)], [(40.0, 20.0), (20.0, 20.0)]])
def test_slot_over_cleared_material_keeps_it(carrier):
    p = Part.from_polygons([(0, 0), (100, 0), (100, 100), (0, 100)], None, (100.0, 100.0),
                           [[(10, 10), (30, 10), (30, 30), (10, 30)]])
    generate_slot(p, carrier, 2.0, -1.0)
    # The square (400) and the slot beyond it: x = 30 to 40 (40) and the round end (2 pi).
    assert area(p) == pytest.approx(440.0 + 2.0 * math.pi, rel=1e-4)


def test_slot_along_a_bent_carrier_clears_around_every_segment(part):
    carrier = [(0.0, 0.0), (5.0, 3.0), (10.0, 0.0)]
    generate_slot(part, carrier, 1.0, 0.0)
    assert farthest_from(carrier, part) <= 1.0 + 1e-6
    # Both sides of both segments, at 0.9 tool radii; the corner beyond the start is left.
    for (ax, ay), (bx, by) in zip(carrier, carrier[1:]):
        n = math.hypot(bx - ax, by - ay)
        ox, oy = -(by - ay) / n * 0.9, (bx - ax) / n * 0.9
        for t in (0.2, 0.5, 0.8):
            x, y = ax + t * (bx - ax), ay + t * (by - ay)
            assert not uncut(part, x + ox, y + oy) and not uncut(part, x - ox, y - oy)
    assert uncut(part, -0.9, -0.9)


def test_slot_closed_carrier_leaves_what_it_goes_around(part):
    carrier = [(0.0, 0.0), (10.0, 0.0), (10.0, 10.0), (0.0, 0.0)]
    r = generate_slot(part, carrier, 1.0, -1.0)
    assert len(points(r)) == 8
    frags = part.face("").cleared.fragments()
    xs = [p[0] for f in frags for p in f]
    ys = [p[1] for f in frags for p in f]
    assert (min(xs), max(xs), min(ys), max(ys)) == pytest.approx((-1.0, 11.0, -1.0, 11.0))
    # The triangle's middle lies 2.9 mm from every side: a hole in the band.
    assert uncut(part, 7.07, 2.93) and not uncut(part, 5.0, 0.5)
    assert farthest_from(carrier, part) <= 1.0 + 1e-6


def star(n, radius=20.0):
    """A closed star of n chords through the middle: every chord crosses nearly every other."""
    m = n // 2 - 1
    while math.gcd(n, m) != 1:
        m -= 1
    return [(radius * math.cos(2 * math.pi * m * k / n), radius * math.sin(2 * math.pi * m * k / n))
            for k in range(n + 1)]


@pytest.mark.parametrize("generate", [
    lambda p, c: generate_slot(p, c, 1.0, -1.0),
    lambda p, c: generate_toroid(p, c, 1.0, 5.0, -1.0),
], ids=["slot", "toroid"])
def test_a_self_crossing_carrier_clears_in_proportion_to_its_length(generate):
    # The band along a star of 300 and 600 chords: one ring whose outline doubles at most (the slot's
    # chord-shifted outline left 8,461 holes and pieces at 500 chords, four times as many at twice).
    counts = []
    for n in (300, 600):
        p = Part(None, (50.0, 50.0))
        generate(p, star(n))
        cleared = p.face("").cleared
        counts.append((len(cleared), sum(len(f) for f in cleared.fragments())))
        assert farthest_from(star(n), p) <= 1.0 + 1e-6
        assert not uncut(p, 0.0, 0.0) and not uncut(p, 19.9, 0.0)
    assert all(frags <= 2 for frags, _ in counts)
    assert counts[1][1] <= 2.2 * counts[0][1]


@pytest.mark.parametrize("carrier, pose", [([(3.0, 4.0)], (3.0, 4.0, -1.0)), ([], (0.0, 0.0, 0.0))])
def test_slot_without_two_points_writes_nothing(part, carrier, pose):
    r = generate_slot(part, carrier, 1.0, -1.0)
    assert commands(r.ops) == []
    assert r.start.pos == r.end.pos == pose
    assert area(part) == 0.0


@pytest.mark.parametrize("call", [
    lambda p: generate_slot(p, [(33.0, 20.0), (60.0, 20.0)], 2.0, -1.0),
    lambda p: generate_toroidal_clear(p, [(33.0, 20.0), (60.0, 20.0)], (33.0, 20.0, 0.0), -1.0, 2.0, 0.5),
])
def test_the_functions_look_for_no_plunge_point(call):
    # A plunge point at (28, 20) lies within three tool radii; only the assemblers use it.
    p = Part.from_polygons([(0, 0), (100, 0), (100, 100), (0, 100)], None, (100.0, 100.0),
                           [[(10, 10), (30, 10), (30, 30), (10, 30)]])
    r = call(p)
    assert r.start.pos[0] > 32.0


# ---- toroid and toroidal clear ---------------------------------------------------------------------

LINE = [(0.0, 0.0), (100.0, 0.0)]
PASS = math.ceil(100.0 / 1.0 * 20 * math.pi) + 1  # points of one pass with step_over 1


def passes(pts, n):
    assert len(pts) == n * PASS
    return [pts[i * PASS:(i + 1) * PASS] for i in range(n)]


def test_toroidal_clear_one_ramped_pass_then_the_flat_pass(part):
    r = generate_toroidal_clear(part, LINE, (0.0, 0.0, 0.0), -5.0, 2.0, 1.0)
    ramp, flat = passes(points(r), 2)
    assert ramp[0][2] == 0.0 and ramp[-1][2] == pytest.approx(-5.0)
    assert ramp[-1][0] > 99 and flat[0][0] < 1  # the joining line runs back to the start
    assert all(p[2] == -5.0 for p in flat)
    zs = [p[2] for p in ramp]
    assert all(a >= b for a, b in zip(zs, zs[1:]))


def test_toroidal_clear_alternating_passes(part):
    r = generate_toroidal_clear(part, LINE, (0.0, 0.0, 0.0), -20.0, 2.0, 1.0, 5.0)
    d = 100.0 * math.tan(math.radians(5.0))
    got = passes(points(r), 4)
    heights = [(0.0, -d), (-d, -2 * d), (-2 * d, -20.0), (-20.0, -20.0)]
    forward = [True, False, True, True]
    for pts, (z0, z1), fw in zip(got, heights, forward):
        assert (pts[0][2], pts[-1][2]) == (pytest.approx(z0), pytest.approx(z1))
        assert (pts[0][0] < pts[-1][0]) == fw


@pytest.mark.parametrize("start_z, angle", [(-5.0, 5.0), (-6.0, 5.0), (0.0, 90.0), (0.0, -5.0)])
def test_toroidal_clear_flat_mode(part, start_z, angle):
    r = generate_toroidal_clear(part, LINE, (0.0, 0.0, start_z), -5.0, 2.0, 1.0, angle)
    pts = points(r)
    assert len(pts) == PASS and all(p[2] == -5.0 for p in pts)


def test_toroidal_clear_zero_angle_fails_at_once(part):
    import time
    t = time.perf_counter()
    with pytest.raises(RuntimeError) as e:
        generate_toroidal_clear(part, LINE, (0.0, 0.0, 0.0), -5.0, 2.0, 1.0, 0.0)
    assert str(e.value) == "internal error: toroidal clear exceeded maximum number of passes"
    assert time.perf_counter() - t < 0.5  # no 10,000 passes built first
    assert area(part) == 0.0


def test_toroidal_clear_pass_limit_with_a_short_carrier(part):
    # 10,000 passes of 1e-5 * tan 5 degrees do not cover 1 mm.
    with pytest.raises(RuntimeError, match="^internal error: toroidal clear exceeded maximum number of passes$"):
        generate_toroidal_clear(part, [(0.0, 0.0), (1e-5, 0.0)], (0.0, 0.0, 0.0), -1.0, 2.0, 1.0)
    assert area(part) == 0.0


@pytest.mark.parametrize("carrier, pose", [
    ([], (0.0, 0.0, 0.0)), ([(3.0, 4.0)], (3.0, 4.0, -5.0)), ([(3.0, 4.0), (3.0, 4.0)], (3.0, 4.0, -5.0))])
def test_toroidal_clear_degenerate_carriers_write_nothing(part, carrier, pose):
    r = generate_toroidal_clear(part, carrier, (0.0, 0.0, 0.0), -5.0, 2.0, 1.0)
    assert commands(r.ops) == []
    assert r.start.pos == r.end.pos == pose and area(part) == 0.0


@pytest.mark.parametrize("carrier, start, end", [
    ([], (0.0, 0.0, 0.0), (0.0, 0.0, 0.0)),
    ([(3.0, 4.0)], (3.0, 4.0, -5.0), (3.0, 4.0, -5.0)),
    ([(3.0, 4.0), (3.0, 4.0)], (3.0, 4.0, -5.0), (3.0, 4.0, -5.0)),
])
def test_toroid_without_loops_applies_the_state(part, carrier, start, end):
    r = generate_toroid(part, carrier, 2.0, 1.0, -5.0)
    assert commands(r.ops) == state_only()
    assert (r.start.pos, r.end.pos) == (start, end)
    assert area(part) == 0.0


def test_toroid_loops(part):
    r = generate_toroid(part, LINE, 2.0, 1.0, -5.0)
    pts = points(r)
    assert len(pts) == PASS and all(p[2] == -5.0 for p in pts)
    loop = 1.0 / (2 * math.sin(math.radians(15)))
    assert pts[0] == pytest.approx((0.0, loop, -5.0))
    assert max(p[1] for p in pts) == pytest.approx(loop, rel=1e-3)


def test_direction_and_angular_step_change_nothing():
    def run(gen, *args):
        p = Part(None, (100.0, 50.0))
        return commands(gen(p, *args).ops)

    assert run(generate_toroid, LINE, 2.0, 1.0, -5.0, "CW", 0.1) == run(generate_toroid, LINE, 2.0, 1.0, -5.0, "CCW", 0.7)
    args = (LINE, (0.0, 0.0, 0.0), -5.0, 2.0, 1.0, 5.0)
    assert run(generate_toroidal_clear, *args, "CW", 0.1) == run(generate_toroidal_clear, *args, "CCW", 0.7)


@pytest.mark.parametrize("gen, tail", [
    (generate_toroid, (2.0, 1.0, -5.0)),
    (generate_toroidal_clear, ((0.0, 0.0, 0.0), -5.0, 2.0, 1.0)),
])
@pytest.mark.parametrize("carrier", [
    [(0.0, 0.0), (30.0, 0.0)],
    [(0.0, 0.0), (30.0 / math.sqrt(2), 30.0 / math.sqrt(2))],  # along x = y
    [(0.0, 0.0), (0.0, 0.0), (30.0, 0.0)],                      # a repeated first point
    [(5.0, 5.0), (5.0, 5.0 + 1e-13), (5.0 + 15 * math.sqrt(3), 20.0)],
])
def test_cleared_band_is_the_swept_tool(part, gen, tail, carrier):
    gen(part, carrier, *tail)
    r = 2.0
    # The sides of length L and a 64-point disk of radius r for the round caps.
    assert area(part) == pytest.approx(2 * r * 30.0 + polygon_area(64, r), rel=1e-6)


# ---- point counts and finiteness ------------------------------------------------------------------


@pytest.mark.parametrize("call, message", [
    (lambda p: generate_spiral(p, (0.0, 0.0), 0.0, 1.0, 2.0, 1e6),
     "spiral would need 62831918 points (limit 10000000)"),
    (lambda p: generate_spiral(p, (0.0, 0.0), 0.0, 1.0, 2.0, 1.0, "CW", 1e-9),
     "spiral would need 12566370617 points (limit 10000000)"),
    (lambda p: generate_toroid(p, LINE, 2.0, 1e-4, 0.0),
     "toroid would need 62831855 points (limit 10000000)"),
    # Three ramped passes and the flat one, 3,141,594 points each.
    (lambda p: generate_toroidal_clear(p, LINE, (0.0, 0.0, 0.0), -20.0, 2.0, 0.002),
     "toroidal_clear would need 12566376 points (limit 10000000)"),
    # Counts beyond any integer print as a short figure, and an overflowing one as unbounded.
    (lambda p: generate_spiral(p, (0.0, 0.0), 0.0, 1.0, 2.0, 1e300),
     "spiral would need about 6.28e+301 points (limit 10000000)"),
    (lambda p: generate_spiral(p, (0.0, 0.0), 0.0, 1.0, 2.0, 1e308, "CW", 1e-300),
     "spiral would need an unbounded number of points (limit 10000000)"),
])
def test_point_limits(part, call, message):
    with pytest.raises(RuntimeError) as e:
        call(part)
    assert str(e.value) == "internal error: " + message
    assert area(part) == 0.0


N, I = math.nan, math.inf


@pytest.mark.parametrize("call, name", [
    (lambda p: generate_ramp(p, (N, 0.0), (1.0, 0.0), 0.0, -1.0), "start"),
    (lambda p: generate_ramp(p, (0.0, 0.0), (1.0, I), 0.0, -1.0), "end"),
    (lambda p: generate_ramp(p, (0.0, 0.0), (1.0, 0.0), N, -1.0), "z_start"),
    (lambda p: generate_ramp(p, (0.0, 0.0), (1.0, 0.0), 0.0, -I), "z_end"),
    (lambda p: generate_ramp(p, (0.0, 0.0), (1.0, 0.0), 0.0, -1.0, N), "max_ramp_angle_deg"),
    (lambda p: generate_ramp(p, (0.0, 0.0), (1.0, 0.0), 0.0, -1.0, 45.0, "zigzag", I), "lateral_amplitude"),
    (lambda p: generate_spiral(p, (0.0, 0.0), N, 1.0, 2.0, 1.0), "z"),
    (lambda p: generate_spiral(p, (0.0, 0.0), 0.0, 1.0, I, 1.0), "end_radius"),
    (lambda p: generate_spiral(p, (0.0, 0.0), 0.0, 1.0, 2.0, N, "CW", N), "revolutions"),
    (lambda p: generate_spiral(p, (0.0, 0.0), 0.0, 1.0, 2.0, 1.0, "CW", 0.1, I), "start_angle"),
    (lambda p: generate_slot(p, [(0.0, 0.0), (N, 0.0)], 1.0, 0.0), "carrier"),
    (lambda p: generate_slot(p, [(I, 0.0)], 1.0, 0.0), "carrier"),
    (lambda p: generate_slot(p, LINE, 1.0, N), "target_z"),
    (lambda p: generate_toroid(p, [(0.0, N)], N, 1.0, 0.0), "carrier"),
    (lambda p: generate_toroid(p, LINE, 1.0, I, 0.0), "step_over"),
    (lambda p: generate_toroidal_clear(p, LINE, (0.0, 0.0, N), 0.0, 1.0, 1.0), "start"),
    (lambda p: generate_toroidal_clear(p, LINE, (0.0, 0.0, 0.0), -1.0, I, 1.0), "tool_radius"),
    (lambda p: generate_toroidal_clear(p, LINE, (0.0, 0.0, 0.0), -1.0, 1.0, 1.0, N), "max_ramp_angle_deg"),
])
def test_non_finite_values_are_refused(part, call, name):
    with pytest.raises(RuntimeError) as e:
        call(part)
    assert str(e.value) == f"internal error: {name} must be finite"
    assert area(part) == 0.0


@pytest.mark.parametrize("call, name", [
    (lambda p: generate_toroid(p, LINE, 2.0, 1.7e308, 0.0), "step_over"),
    (lambda p: generate_toroid(p, LINE, 1e308, 1.0, 0.0), "tool_radius"),
    # Loops that fit the doubles, around a carrier too far out for them.
    (lambda p: generate_toroid(p, [(0.0, 1.7e308), (30.0, 1.7e308)], 2.0, 1e308, 0.0), "step_over"),
    (lambda p: generate_toroidal_clear(p, LINE, (0.0, 0.0, 0.0), -1.0, 2.0, 1.7e308), "step_over"),
    (lambda p: generate_toroidal_clear(p, LINE, (0.0, 0.0, 0.0), 0.0, 1e308, 1.0), "tool_radius"),
])
def test_loops_beyond_the_doubles_are_refused(part, call, name):
    with pytest.raises(ValueError) as e:
        call(part)
    assert str(e.value) == f"{name} is too large: the trochoid loops are not finite"
    assert area(part) == 0.0


def test_the_largest_loops_that_fit_are_made(part):
    r = generate_toroid(part, LINE, 2.0, 1e300, 0.0)
    assert len(r.ops) > 1
    assert all(math.isfinite(c) for i in range(len(r.ops)) for c in r.ops.endpoint(i))


def test_stored_only_values_are_not_tested(part):
    generate_toroid(part, LINE, 2.0, 1.0, 0.0, "CW", math.nan)
    generate_toroidal_clear(part, LINE, (N, I, 0.0), -1.0, 2.0, 1.0, 5.0, "CW", math.inf)


# ---- argument errors ------------------------------------------------------------------------------


@pytest.mark.parametrize("call, error, match", [
    (lambda p: generate_ramp(p, 0.0, (1.0, 0.0), 0.0, -1.0), TypeError, "start"),
    (lambda p: generate_ramp(p, (0.0, 0.0), 1.0, 0.0, -1.0), TypeError, "end"),
    (lambda p: generate_spiral(p, 0.0, 0.0, 1.0, 2.0, 1.0), TypeError, "center"),
    (lambda p: generate_toroidal_clear(p, LINE, 0.0, -1.0, 1.0, 1.0), TypeError, "start"),
    (lambda p: generate_ramp(p, (0.0,), (1.0, 0.0), 0.0, -1.0), ValueError, "2 or 3"),
    (lambda p: generate_toroidal_clear(p, LINE, (0.0,), -1.0, 1.0, 1.0), ValueError, "2 or 3"),
    (lambda p: generate_slot(p, "ab", 1.0, 0.0), TypeError, "carrier"),
    (lambda p: generate_toroid(p, [(0.0,), (1.0, 0.0)], 1.0, 1.0, 0.0), ValueError, "2 or 3"),
    (lambda p: generate_toroid(p, np.zeros(3), 1.0, 1.0, 0.0), TypeError, "carrier"),
    (lambda p: generate_slot(p, [(0.0, 0.0), None], 1.0, 0.0), TypeError, "carrier"),
    (lambda p: generate_slot(p, LINE, 1.0, 0.0, 5), TypeError, "state"),
    (lambda p: generate_spiral(p, (0.0, 0.0), 0.0, 1.0, 2.0, 1.0, 3), TypeError, "direction"),
    (lambda p: generate_ramp(1, (0.0, 0.0), (1.0, 0.0), 0.0, -1.0), TypeError, "part"),
])
def test_argument_errors(part, call, error, match):
    with pytest.raises(error, match=match):
        call(part)


def test_a_part_held_elsewhere_is_refused(part):
    class Sneaky:
        def __float__(self):
            generate_slot(part, LINE, 1.0, 0.0)
            return 1.0

    with pytest.raises(RuntimeError, match="borrowed"):
        generate_toroid(part, LINE, Sneaky(), 1.0, 0.0)
    assert area(part) == 0.0


def test_state_is_applied_first(part):
    s = State()
    s.power = 0.5
    cmds = commands(generate_slot(part, LINE, 1.0, 0.0, s).ops)
    first_move = next(i for i, c in enumerate(cmds) if c["type"] == "MOVE_TO")
    assert any(c["type"] == "SET_POWER" for c in cmds[:first_move])


# ---- specs ----------------------------------------------------------------------------------------


@pytest.mark.parametrize("cls, args, fields", [
    (RampSpec, ((0, 1), (2, 3), 0.0, -1.0),
     {"start": (0.0, 1.0), "end": (2.0, 3.0), "z_start": 0.0, "z_end": -1.0, "max_ramp_angle_deg": 45.0,
      "style": "zigzag", "lateral_amplitude": 2.0}),
    (SpiralSpec, ((1, 2), -1.0, 1.0, 3.0, 2.0),
     {"center": (1.0, 2.0), "z": -1.0, "start_radius": 1.0, "end_radius": 3.0, "revolutions": 2.0,
      "direction": "CW", "angular_step": 0.1, "start_angle": 0.0}),
    (SlotSpec, ([(0, 0), (1, 0)], 1.0, -2.0),
     {"carrier": [(0.0, 0.0), (1.0, 0.0)], "tool_radius": 1.0, "target_z": -2.0}),
    (ToroidSpec, ([(0, 0), (1, 0)], 1.0, 0.5, -2.0),
     {"carrier": [(0.0, 0.0), (1.0, 0.0)], "tool_radius": 1.0, "step_over": 0.5, "target_z": -2.0,
      "direction": "CW", "angular_step": 0.1}),
    (ToroidalClearSpec, ([(0, 0), (1, 0)], (0, 0, 1), -2.0, 1.0, 0.5),
     {"carrier": [(0.0, 0.0), (1.0, 0.0)], "start": (0.0, 0.0, 1.0), "target_z": -2.0, "tool_radius": 1.0,
      "step_over": 0.5, "max_ramp_angle_deg": 5.0, "direction": "CW", "angular_step": 0.1}),
])
def test_spec_fields_defaults_and_equality(cls, args, fields):
    s = cls(*args)
    assert {k: getattr(s, k) for k in fields} == fields
    assert s == cls(*args) and not (s != cls(*args))
    for name in fields:
        with pytest.raises(AttributeError):
            setattr(s, name, 1)
    with pytest.raises(TypeError):
        s < cls(*args)
    with pytest.raises(TypeError):
        hash(s)
    nan_args = tuple(math.nan if isinstance(a, float) else a for a in args)
    assert cls(*nan_args) != cls(*nan_args)


@pytest.mark.parametrize("a, b", [
    (RampSpec((0, 0), (1, 0), 0.0, -1.0, 45.0, "linear"), RampSpec((0, 0), (1, 0), 0.0, -1.0, 45.0, "Linear")),
    (SpiralSpec((0, 0), 0.0, 1.0, 2.0, 1.0, "CW"), SpiralSpec((0, 0), 0.0, 1.0, 2.0, 1.0, "cw")),
    (ToroidSpec([(0, 0)], 1.0, 1.0, 0.0, "CW", 0.1), ToroidSpec([(0, 0)], 1.0, 1.0, 0.0, "CW", 0.2)),
    (ToroidalClearSpec([(0, 0)], (0, 0, 0), 0.0, 1.0, 1.0), ToroidalClearSpec([(0, 0)], (1, 0, 0), 0.0, 1.0, 1.0)),
    (SlotSpec([(0, 0)], 1.0, 0.0), SlotSpec([(0, 0), (0, 0)], 1.0, 0.0)),
])
def test_specs_compare_every_field(a, b):
    assert a != b and not a == b


def test_spec_docs():
    assert RampSpec.__doc__.endswith("Parameters for the ``ramp`` assembler.")
    assert SpiralSpec.__doc__.endswith("Parameters for the ``spiral`` assembler.")
    assert SlotSpec.__doc__.endswith("Parameters for the ``slot`` assembler.")
    assert ToroidSpec.__doc__.endswith(
        "Parameters for the ``toroid`` (constant-Z trochoid along a carrier)\nassembler.")
    assert ToroidalClearSpec.__doc__.endswith(
        "Parameters for the ``toroidal_clear`` (ramped Z-descending trochoid)\nassembler.")
    assert ToroidalClearSpec.carrier.__doc__ == "``(x, y)`` carrier waypoints."


@pytest.mark.parametrize("call, match", [
    (lambda: SpiralSpec(0, 0.0, 1.0, 2.0, 1.0), "center"),
    (lambda: SlotSpec("ab", 1.0, 0.0), "carrier"),
    (lambda: ToroidalClearSpec([(0, 0)], 0, 0.0, 1.0, 1.0), "start"),
    (lambda: RampSpec((0, 0), 1, 0.0, -1.0), "end"),
])
def test_spec_argument_errors(call, match):
    with pytest.raises(TypeError, match=match):
        call()


def test_modules_hold_their_names_without_docstrings():
    import sys

    import kelvane.ops.assembly as assembly
    expected = {"ramp": ["generate_ramp", "RampSpec"], "spiral": ["generate_spiral", "SpiralSpec"],
                "slot": ["generate_slot", "SlotSpec"],
                "toroid": ["generate_toroid", "generate_toroidal_clear", "ToroidSpec", "ToroidalClearSpec"]}
    for name, names in expected.items():
        module = getattr(assembly, name)
        assert module.__doc__ is None
        assert sys.modules["kelvane.ops.assembly." + name] is module
        assert all(hasattr(module, n) for n in names)


@pytest.mark.parametrize("call", [
    "generate_toroid(p, [(0.0, 0.0), (150.0, 0.0)], 2.0, 0.001, 0.0)",
    "generate_toroidal_clear(p, [(0.0, 0.0), (100.0, 0.0)], (0.0, 0.0, 0.0), -20.0, 2.0, 0.003)",
    "generate_spiral(p, (0.0, 0.0), 0.0, 1.0, 2.0, 1.4e5)",
])
def test_points_that_cannot_be_held_raise_memory_error(call):
    # Under an address-space limit 100 MB above the process's size, about 9 million points (216 MB)
    # cannot be had: the call raises MemoryError and leaves the part as it was.
    import subprocess
    import sys
    import textwrap
    code = textwrap.dedent(f'''
        import resource
        from kelvane.ops.assembly.spiral import generate_spiral
        from kelvane.ops.assembly.toroid import generate_toroid, generate_toroidal_clear
        from kelvane.ops.part import Part
        p = Part(None, (1.0, 1.0))
        with open("/proc/self/status") as f:
            vm = next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmSize"))
        resource.setrlimit(resource.RLIMIT_AS, (vm + 100 * 2**20, resource.RLIM_INFINITY))
        try:
            {call}
        except MemoryError as e:
            print("MemoryError", p.face("").cleared.total_area())
    ''')
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0 and r.stdout.strip() == "MemoryError 0.0", r.stderr[-2000:]
