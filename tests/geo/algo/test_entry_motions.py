import math

import pytest

from kelvane.geo.algo import helix, ramp, spiral, trochoid
from kelvane.geo.algo.helix import HelixDirection
from kelvane.geo.algo.ramp import RampStyle

CW, CCW = HelixDirection.CW, HelixDirection.CCW


# ---- helix -----------------------------------------------------------------------------------------

def test_helix_full_turn():
    pts = helix.generate_helix_3d((5.0, -2.0), 1.5, 1.5, 0.0, -2.0, 2.0, CCW, 0.1)
    assert len(pts) == 64
    assert pts[0] == (6.5, -2.0, 0.0)
    x, y, z = pts[-1]
    assert (x, z) == (pytest.approx(6.5), -2.0) and abs(y + 2.0) < 1e-12
    # One turn of 2*pi in 63 equal steps, descending linearly.
    for i, (x, y, z) in enumerate(pts):
        f = i / 63
        assert math.isclose(math.atan2(y + 2, x - 5) % (2 * math.pi), (2 * math.pi * f) % (2 * math.pi),
                            abs_tol=1e-9) or i in (0, 63)
        assert z == pytest.approx(-2 * f)


def test_helix_directions_mirror():
    a = helix.generate_helix_3d((1.0, 3.0), 2.0, 1.0, 5.0, 1.0, 1.5, CCW, 0.2)
    b = helix.generate_helix_3d((1.0, 3.0), 2.0, 1.0, 5.0, 1.0, 1.5, CW, 0.2)
    assert len(a) == len(b)
    for (xa, ya, za), (xb, yb, zb) in zip(a, b):
        assert (xa, za) == (xb, zb) and ya - 3.0 == pytest.approx(3.0 - yb, abs=1e-12)
    assert b[1][1] < 3.0


def test_helix_cone_and_min_revolutions():
    # 1 mm at pitch 0.5: two turns in 126 steps; the radius is linear in the fraction (2 at f = 0.5).
    pts = helix.generate_helix_3d((0.0, 0.0), 1.0, 3.0, 0.0, -1.0, 0.5, CCW, 0.1)
    assert len(pts) == 127
    r = [math.hypot(x, y) for x, y, _ in pts]
    assert r[0] == 1.0 and r[63] == pytest.approx(2.0) and r[-1] == pytest.approx(3.0)
    assert len(helix.generate_helix_3d((0, 0), 1, 1, 0, -1, 1, CCW, 0.1, 3)) == 190
    for m in (0, 1, None):
        assert len(helix.generate_helix_3d((0, 0), 1, 1, 0, -1, 1, CCW, 0.1, m)) == 64
    # A step beyond the total angle: two points.
    assert len(helix.generate_helix_3d((0, 0), 1, 1, 0, -1, 1, CCW, 100.0)) == 2


@pytest.mark.parametrize(
    "z_start, z_end, pitch, step",
    [(0, 0, 1, 0.1), (0, 1, 1, 0.1), (0, -1, 0, 0.1), (0, -1, 1, 0), (0, -1, -1, 0.1)],
)
def test_helix_degenerate_is_empty(z_start, z_end, pitch, step):
    assert helix.generate_helix_3d((0, 0), 1, 1, z_start, z_end, pitch, CW, step) == []


def test_helix_nan_drop_gives_two_nan_points():
    pts = helix.generate_helix_3d((0, 0), 1, 1, float("nan"), -1, 1, CW, 0.1)
    assert len(pts) == 2 and math.isnan(pts[0][2])


# ---- spiral ----------------------------------------------------------------------------------------

def test_spiral():
    pts = spiral.generate_spiral_3d((1.0, 2.0), -3.0, 1.0, 2.0, 0.25, CCW, 0.1)
    assert len(pts) == 17
    assert all(z == -3.0 for _, _, z in pts)
    assert pts[0] == (2.0, 2.0, -3.0)
    x, y, _ = pts[-1]
    assert x == pytest.approx(1.0) and y == pytest.approx(4.0)
    x, y, _ = spiral.generate_spiral_3d((1.0, 2.0), 0.0, 1.0, 2.0, 1, CW, 0.1, math.pi / 2)[0]
    assert x == pytest.approx(1.0) and y == 3.0
    assert spiral.generate_spiral_3d((0, 0), 0, 1.0, 1.0 + 1e-13, 3, CW) == []
    assert spiral.generate_spiral_3d((0, 0), 0, 1.0, 2.0, 0, CW) == []


# ---- ramp ------------------------------------------------------------------------------------------

def test_linear_ramp_not_extended():
    pts = ramp.generate_ramp_3d((0, 0), (10, 0), 0, -1)
    assert len(pts) == 101
    for i, (x, y, z) in enumerate(pts):
        assert x == pytest.approx(i / 10) and y == 0.0 and z == pytest.approx(-x / 10)


def test_zig_zag_ramp():
    lin = ramp.generate_ramp_3d((0, 0), (10, 0), 0, -1, 45.0, RampStyle.LINEAR)
    zz = ramp.generate_ramp_3d((0, 0), (10, 0), 0, -1, 45.0, RampStyle.ZIG_ZAG, 1.0)
    assert [(x, z) for x, _, z in zz] == [(x, z) for x, _, z in lin]
    for x, y, _ in zz:
        assert y == pytest.approx(math.sin(0.8 * math.pi * x), abs=1e-9)
    for i in (0, 25, 50, 75, 100):
        assert abs(zz[i][1]) < 1e-9
    assert zz[1][1] > 0  # the first excursion is to the left of travel
    assert ramp.generate_ramp_3d((0, 0), (10, 0), 0, -1, 45.0, RampStyle.ZIG_ZAG, -2.0) == lin
    assert ramp.generate_ramp_3d((0, 0), (10, 0), 0, -1, 45.0, RampStyle.ZIG_ZAG, float("nan")) == lin


def plain_ramp(start, end, z_start, z_end, amplitude, zig_zag):
    """The ramp of a segment that needs no lengthening, one point after another."""
    (sx, sy), (ex, ey) = start, end
    drop = z_start - z_end
    length = math.sqrt((ex - sx) * (ex - sx) + (ey - sy) * (ey - sy))
    n = math.ceil(length / 0.1)
    period = max(0.25 * length, 1e-12)
    nx, ny = -(ey - sy) / length, (ex - sx) / length
    out = []
    for i in range(n + 1):
        f = i / n
        bx, by, z = ex * f + sx * (1 - f), ey * f + sy * (1 - f), z_start - f * drop
        w = amplitude * math.sin(2 * math.pi * (length * f) / period) if zig_zag else 0.0
        out.append((bx + nx * w, by + ny * w, z) if zig_zag else (bx, by, z))
    return out


@pytest.mark.parametrize("style", [RampStyle.LINEAR, RampStyle.ZIG_ZAG])
def test_long_ramp_equals_the_points_one_by_one(style):
    # 98,304 segments: the kernel fills them in parallel chunks, each point from its index alone.
    start, end = (1.5, -2.0), (1.5 + 9830.4 * 0.6, -2.0 + 9830.4 * 0.8)
    pts = ramp.generate_ramp_3d(start, end, 3.0, -7.0, 45.0, style, 1.25)
    assert pts == plain_ramp(start, end, 3.0, -7.0, 1.25, style == RampStyle.ZIG_ZAG)


@pytest.mark.parametrize(
    "start, end, drop, angle, first, last, count",
    [
        ((0, 0), (2, 0), 4, 45.0, (-1, 0), (3, 0), 42),  # tan(pi/4) < 1: a hair over 4 mm, 41 segments
        # The needed 1 mm is capped at 100 x 0.001.
        ((0, 0), (0.001, 0), 1, 45.0, (-0.0495, 0), (0.0505, 0), 2),
        # Zero (or NaN) angle: 1e-9 rad, capped at 100 x L.
        ((0, 0), (10, 0), 1, 0.0, (-495, 0), (505, 0), 10001),
        ((0, 0), (10, 0), 1, float("nan"), (-495, 0), (505, 0), 10001),
        # At (a hair under) the maximum angle: not extended.
        ((0, 0), (1, 0), 1, 45.00000001, (0, 0), (1, 0), 11),
    ],
)
def test_ramp_extension(start, end, drop, angle, first, last, count):
    pts = ramp.generate_ramp_3d(start, end, 0, -drop, angle)
    assert len(pts) == count
    assert pts[0][:2] == pytest.approx(first, abs=1e-9) and pts[-1][:2] == pytest.approx(last, abs=1e-9)
    assert (pts[0][2], pts[-1][2]) == (0, -drop)


@pytest.mark.parametrize("z_end, end", [(0, (10, 0)), (1, (10, 0)), (-1, (0, 0))])
def test_ramp_degenerate_is_empty(z_end, end):
    assert ramp.generate_ramp_3d((0, 0), end, 0, z_end) == []


# ---- trochoid --------------------------------------------------------------------------------------

def test_trochoid_flat():
    pts = trochoid.get_trochoid_along_3d([(0, 0), (10, 0)], 10)
    assert len(pts) == 316
    assert pts[0] == pytest.approx((0, math.sqrt(2), 0))
    assert all(z == 0 for _, _, z in pts)
    # Five loops: the phase turns once per 2 mm; at each whole step the point is R to the left again.
    for i in range(0, 316, 63):
        x, y, _ = pts[i]
        s = i / 315 * 10
        assert y == pytest.approx(math.sqrt(2) * math.cos(s * math.pi), abs=1e-9)


@pytest.mark.parametrize(
    "kwargs, radius",
    [
        (dict(diameter=2), 0.5),  # R0 = 0.28 below the minimum
        (dict(diameter=10, engagement_angle_deg=0), 1.0),
        (dict(diameter=10, engagement_angle_deg=180), 1.0),
        (dict(diameter=10, min_loop_radius=float("nan")), math.sqrt(2)),
    ],
)
def test_trochoid_loop_radius(kwargs, radius):
    pts = trochoid.get_trochoid_along_3d([(0, 0), (10, 0)], **kwargs)
    assert pts[0][1] == pytest.approx(radius)


def test_trochoid_ramped_and_zero_length_segments():
    carrier = [(0, 0), (4, 0), (4, 4)]
    pts = trochoid.get_trochoid_along_3d_ramped(carrier, 10, 0, -8)
    n = len(pts) - 1
    for i, (_, _, z) in enumerate(pts):
        assert z == pytest.approx(-8 * i / n)
    assert pts[-1][2] == -8
    # A zero-length first segment uses the tangent (1, 0): the first point is R on the +y side.
    pts = trochoid.get_trochoid_along_3d([(3, 3), (3, 3), (3, 13)], 10)
    assert pts[0] == pytest.approx((3, 3 + math.sqrt(2), 0))
    # A zero-length segment further on is never chosen: same points as without it.
    a = trochoid.get_trochoid_along_3d([(0, 0), (5, 0), (5, 0), (5, 5)], 4)
    b = trochoid.get_trochoid_along_3d([(0, 0), (5, 0), (5, 5)], 4)
    assert a == b


def test_trochoid_matches_rescanning_reference():
    # The forward cursor gives the same points as rescanning the carrier from the start.
    import random

    rng = random.Random(2)
    carrier = [(0.0, 0.0)]
    for _ in range(30):
        x, y = carrier[-1]
        carrier.append((x + rng.choice([0.0, rng.uniform(0, 3)]), y + rng.uniform(-2, 2)))
    d, so, mlr = 3.0, 0.3, 0.5
    pts = trochoid.get_trochoid_along_3d(carrier, d, 90.0, so, mlr, 1.5)
    step = d * so
    r = max(step / (2 * math.sin(math.radians(90) / 2)), mlr)
    lens = [math.dist(carrier[k], carrier[k + 1]) for k in range(len(carrier) - 1)]
    total = sum(lens)
    n = max(math.ceil(total / step * 62.83185307179586), 2)
    assert len(pts) == n + 1
    for i in range(0, n + 1, 7):
        s = (i / n) * total
        th = s * 6.283185307179586 / step
        c = 0.0
        for k, ln in enumerate(lens):
            if c + ln >= s - 1e-12:
                break
            c += ln
        else:
            k, c = len(lens) - 1, total - lens[-1]
        t = min((s - c) / lens[k], 1) if lens[k] > 1e-12 else 0.0
        (ax, ay), (bx, by) = carrier[k], carrier[k + 1]
        dx, dy = ((bx - ax) / lens[k], (by - ay) / lens[k]) if lens[k] > 1e-12 else (1.0, 0.0)
        gx, gy = ax + t * (bx - ax), ay + t * (by - ay)
        expect = (gx + dx * r * math.sin(th) - dy * r * math.cos(th), gy + dy * r * math.sin(th) + dx * r * math.cos(th))
        assert pts[i][:2] == pytest.approx(expect, abs=1e-9)


@pytest.mark.parametrize(
    "carrier, kwargs",
    [
        ([(0, 0)], dict(diameter=10)),
        ([(0, 0), (10, 0)], dict(diameter=0)),
        ([(0, 0), (10, 0)], dict(diameter=10, step_over_ratio=0)),
        ([(1, 1), (1, 1), (1, 1)], dict(diameter=10)),
    ],
)
def test_trochoid_degenerate_is_empty(carrier, kwargs):
    assert trochoid.get_trochoid_along_3d(carrier, **kwargs) == []


def test_trochoid_short_carrier_has_three_points():
    assert len(trochoid.get_trochoid_along_3d([(0, 0), (1e-9, 0)], 10)) == 3


# ---- enumerations and arguments --------------------------------------------------------------------

@pytest.mark.parametrize(
    "member, value, text",
    [(CW, 0, "HelixDirection.CW"), (CCW, 1, "HelixDirection.CCW"),
     (RampStyle.LINEAR, 0, "RampStyle.LINEAR"), (RampStyle.ZIG_ZAG, 1, "RampStyle.ZIG_ZAG")],
)
def test_enumerations(member, value, text):
    assert int(member) == value and str(member) == repr(member) == text
    assert getattr(type(member), text.split(".")[1]) is member
    with pytest.raises(TypeError):
        type(member)(value)


def test_spiral_takes_the_helix_direction():
    assert spiral.generate_spiral_3d((0, 0), 0, 1, 2, 1, helix.HelixDirection.CW)


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda: helix.generate_helix_3d(0, 1, 1, 0, -1, 1, CW), TypeError, "argument 'center': "),
        (lambda: helix.generate_helix_3d((0,), 1, 1, 0, -1, 1, CW), ValueError,
         "expected a sequence of 2 or 3 floats"),
        (lambda: helix.generate_helix_3d((0, 0), 1, 1, 0, -1, 1, 0), TypeError, "argument 'direction': "),
        (lambda: spiral.generate_spiral_3d((0, 0), 0, 1, 2, 1, RampStyle.LINEAR), TypeError, "argument 'direction': "),
        (lambda: ramp.generate_ramp_3d((0, 0), (1, 0), 0, -1, 45.0, CW), TypeError, "argument 'style': "),
        (lambda: ramp.generate_ramp_3d((0, 0), 1, 0, -1), TypeError, "argument 'end': "),
        (lambda: helix.generate_helix_3d((0, 0), 1, 1, 0, -1, 1, CW, 0.1, -1), OverflowError,
         "out of range integral type conversion attempted"),
        (lambda: helix.generate_helix_3d((0, 0), 1, 1, 0, -1, 1, CW, 0.1, 2**32), OverflowError,
         "out of range integral type conversion attempted"),
        (lambda: trochoid.get_trochoid_along_3d("ab", 10), TypeError, "argument 'carrier': "),
        (lambda: trochoid.get_trochoid_along_3d([0, 1], 10), TypeError, "argument 'carrier': "),
    ],
)
def test_bad_arguments(call, exc, message):
    with pytest.raises(exc) as info:
        call()
    assert type(info.value) is exc and str(info.value).startswith(message)


def test_min_revolutions_beyond_64_bits_gets_the_interpreter_text():
    with pytest.raises(OverflowError) as info:
        helix.generate_helix_3d((0, 0), 1, 1, 0, -1, 1, CW, 0.1, 2**70)
    assert "out of range integral" not in str(info.value)


@pytest.mark.parametrize(
    "call",
    [
        lambda: helix.generate_helix_3d((0, 0), 1, 1, 0, -1, 1, CW, 1e-300),
        lambda: helix.generate_helix_3d((0, 0), 1, 1, 0, -1, 1, CW, 1e-12),
        lambda: spiral.generate_spiral_3d((0, 0), 0, 1, 2, 1e6, CW, 1e-12),
        lambda: trochoid.get_trochoid_along_3d([(0, 0), (1e300, 0)], 1e-6),
    ],
)
def test_tiny_steps_are_memory_errors(call):
    with pytest.raises(MemoryError):
        call()
