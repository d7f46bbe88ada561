"""kelvane.ops.assembly.wavefront: the inside-out wavefront clearing and its spec."""
import math
import signal
import sys

import pytest

import kelvane.ops.assembly as assembly
from kelvane.ops.assembly.wavefront import AdaptiveWavefrontSpec, adaptive_wavefronts
from kelvane.ops.part import Part
from kelvane.ops.part.cleared_area import ClearedArea

RECT = [(0.0, 0.0), (20.0, 0.0), (20.0, 8.0), (0.0, 8.0)]
DISK = [(10 + 10 * math.cos(2 * math.pi * i / 200), 10 + 10 * math.sin(2 * math.pi * i / 200)) for i in range(200)]


def part_of(boundary, islands=()):
    return Part.from_polygons(boundary, list(islands), (20.0, 20.0))


def commands(result):
    return result.ops.to_dict()["commands"]


def runs(result):
    """The cut pieces: each MOVE_TO and the lines after it, as (x, y, z) points."""
    out = []
    for c in commands(result):
        if c["type"] == "MOVE_TO":
            out.append([c["end"]])
        elif c["type"] == "LINE_TO":
            out[-1].append(c["end"])
    return out


def pose(p):
    return (*p.pos, p.heading)


# ---- module and spec ------------------------------------------------------------------------------

def test_module_holds_the_function_then_the_class():
    mod = sys.modules["kelvane.ops.assembly.wavefront"]
    assert assembly.wavefront is mod and mod.__doc__ is None
    public = [n for n in vars(mod) if not n.startswith("_")]
    assert public == ["adaptive_wavefronts", "AdaptiveWavefrontSpec"]


def test_spec_fields_defaults_and_equality():
    s = AdaptiveWavefrontSpec()
    assert (s.step_over, s.z, s.area_tolerance, s.precision) == (2.0, 0.0, 1.0, 0.0)
    t = AdaptiveWavefrontSpec(1.5, -2.0, precision=0.5, area_tolerance=0.25)
    assert (t.step_over, t.z, t.area_tolerance, t.precision) == (1.5, -2.0, 0.25, 0.5)
    assert t == AdaptiveWavefrontSpec(1.5, -2.0, 0.25, 0.5) and t != s
    nan = AdaptiveWavefrontSpec(float("nan"))
    assert nan != nan and not (nan == nan)
    assert s.__eq__(3) is NotImplemented and s.__lt__(s) is NotImplemented
    with pytest.raises(AttributeError):
        s.z = 1.0
    assert AdaptiveWavefrontSpec.__doc__.endswith("Parameters for the inside-out adaptive wavefront assembler.")
    with pytest.raises(TypeError, match="^argument 'z': "):
        AdaptiveWavefrontSpec(2.0, "deep")


# ---- rings ----------------------------------------------------------------------------------------

@pytest.mark.parametrize("step_over", [0.0, -1.0])
def test_no_step_over_gives_exactly_one_ring(step_over):
    part = part_of(DISK)
    r = adaptive_wavefronts(part, step_over, z=-1.0, area_tolerance=0.01)
    (ring,) = part.face("").cleared.fragments()
    centre = (sum(p[0] for p in ring) / 64, sum(p[1] for p in ring) / 64)
    radius = math.dist(centre, ring[0])
    assert len(ring) == 64 and radius == pytest.approx(max(0.02 * 10.0, 0.01), rel=0.02)
    (loop,) = runs(r)
    assert len(loop) == 65 and loop[0] == loop[-1] and all(p[2] == -1.0 for p in loop)
    assert [c["type"] for c in commands(r)[:3]] == ["SET_POWER", "SET_FEED_RATE", "MOVE_TO"]


@pytest.mark.parametrize("area_tolerance, cut", [(1e-4, True), (1.0, False)])
def test_without_a_pole_one_small_ring_sits_at_the_centroid(area_tolerance, cut):
    part = part_of([(0.0, 0.0), (10.0, 0.0)])  # two points: no pole, the vertex mean (5, 0)
    r = adaptive_wavefronts(part, 2.0, z=-3.0, area_tolerance=area_tolerance)
    (ring,) = part.face("").cleared.fragments()
    assert ring[0] == pytest.approx((5.01, 0.0)) and ring[16] == pytest.approx((5.0, 0.01))
    if cut:
        assert len(runs(r)) == 1 and runs(r)[0][0] == pytest.approx((5.01, 0.0, -3.0))
        assert pose(r.start) == pytest.approx((5.01, 0.0, -3.0, 0.0))
    else:
        assert commands(r) == []  # not even the state: it goes before the first cut
        assert pose(r.start) == pose(r.end) == (0.0, 0.0, -3.0, 0.0)


def test_the_face_keeps_only_the_rings_and_the_waves():
    part = Part.from_polygons(RECT, [], (20.0, 8.0), [[(100, 100), (110, 100), (110, 110)]])
    adaptive_wavefronts(part, 2.0, area_tolerance=0.01)
    cleared = part.face("").cleared
    assert cleared.query_window((90.0, 90.0, 120.0, 120.0)) == []
    assert cleared.remaining_area(part.face("").stock_region) < 1e-6


# ---- waves ----------------------------------------------------------------------------------------

def test_an_outline_away_from_the_frontier_is_cut_as_a_closed_loop():
    r = adaptive_wavefronts(part_of(DISK), 2.0, area_tolerance=0.01)
    pieces = runs(r)
    assert all(p[0] == p[-1] for p in pieces)  # rings and the last wave, all closed
    wall = pieces[-1]
    assert len(wall) == 201 and all(math.dist(p[:2], (10, 10)) == pytest.approx(10.0) for p in wall)
    assert pose(r.end)[:2] == pytest.approx(wall[-2][:2])  # the last vertex, before the closing line


def test_an_outline_touching_the_frontier_is_cut_only_along_its_new_edge():
    part = part_of(RECT)
    r = adaptive_wavefronts(part, 2.0, area_tolerance=0.01)
    pieces = runs(r)
    waves = pieces[2:]  # after the two rings
    assert waves and all(p[0] != p[-1] for p in waves[1:])
    # Every wave point is farther than step_over / 2 from what the rings had cleared.
    rings = ClearedArea([[q[:2] for q in pieces[0][:-1]], [q[:2] for q in pieces[1][:-1]]])
    for piece in waves:
        for q in piece:
            assert rings.signed_boundary_distance(*q[:2]) > 1.0 - 1e-9
    assert pose(r.end) == pytest.approx((*pieces[-1][-1][:2], 0.0, 0.0))


@pytest.mark.parametrize("precision", [0.0, 0.5])
def test_precision_resamples_the_outlines(precision):
    r = adaptive_wavefronts(part_of(RECT), 2.0, area_tolerance=0.01, precision=precision)
    longest = max(math.dist(a, b) for piece in runs(r)[2:] for a, b in zip(piece, piece[1:]))
    if precision:
        assert longest <= 0.5 + 1e-9
    else:
        assert longest > 5.0  # the walls' straight edges as the boolean operations left them


def test_events_are_the_synthesised_moves_and_there_are_no_attributes():
    r = adaptive_wavefronts(part_of(RECT), 2.0)
    moves = [c for c in commands(r) if c["type"] in ("MOVE_TO", "LINE_TO")]
    trace = r.trace
    assert trace["attrs"] == {} and len(trace["events"]) == len(moves)
    assert {e["kind"] for e in trace["events"]} == {"move"}


def test_state_and_profile(capfd):
    r = adaptive_wavefronts(part_of(RECT), 2.0, 0.0, 1.0, 0.0, 900, 0.25, True)
    assert commands(r)[:2] == [{"type": "SET_POWER", "power": 0.25}, {"type": "SET_FEED_RATE", "speed": 900}]
    assert "=== PROFILING SUMMARY ===" in capfd.readouterr().out


# ---- interruption --------------------------------------------------------------------------------

def wavy_strip(length=200.0, n=2000):
    """A 10 mm strip with a wavy top edge: a few hundred waves, each over the whole strip."""
    return [(0.0, 0.0), (length, 0.0)] + [(length - length * i / n, 10 + 0.5 * math.sin(0.7 * i))
                                          for i in range(n + 1)]


@pytest.mark.usefixtures("sigint_raises")
def test_ctrl_c_stops_the_waves_where_they_are():
    # SIGINT arrives after 20 ms of the process's CPU time, well inside a run of seconds: the next poll of
    # the waves sees it, the run ends with KeyboardInterrupt and the face keeps what was cleared so far
    # (the interrupt used to wait for the end of all the waves).
    part = part_of(wavy_strip())
    region = part.face("").stock_region
    old = signal.signal(signal.SIGVTALRM, lambda *_: signal.raise_signal(signal.SIGINT))
    try:
        signal.setitimer(signal.ITIMER_VIRTUAL, 0.02)
        with pytest.raises(KeyboardInterrupt):
            adaptive_wavefronts(part, 0.5)
    finally:
        signal.setitimer(signal.ITIMER_VIRTUAL, 0)
        signal.signal(signal.SIGVTALRM, old)
    cleared = part.face("").cleared
    stock = ClearedArea([]).remaining_area(region)
    assert len(cleared) >= 1  # the rings were cut: the signal landed inside the run
    assert cleared.remaining_area(region) > 0.5 * stock


# ---- refusals ------------------------------------------------------------------------------------

@pytest.mark.parametrize("kwargs, text", [
    ({"step_over": float("nan")}, "step_over must be finite"),
    ({"z": float("inf")}, "z must be finite"),
    ({"area_tolerance": float("nan")}, "area_tolerance must be finite"),
    ({"precision": float("-inf")}, "precision must be finite"),
    ({"step_over": 1e-6}, "step_over 1e-06 needs more than 100000 rings around the pole"),
    ({"precision": 1e-7}, "precision 1e-07 resamples the outlines into more than 10000000 points"),
])
def test_unusable_numbers_raise_value_error_naming_them(kwargs, text):
    part = part_of(DISK)
    before = part.face("").cleared.fragments()
    with pytest.raises(ValueError, match="^" + text):
        adaptive_wavefronts(part, **{"step_over": 2.0, **kwargs})
    if "must be finite" in text or "rings" in text:
        assert part.face("").cleared.fragments() == before  # refused before anything is cut


def test_a_stock_coordinate_that_is_not_finite_is_refused():
    # The part refuses the ring before any clearing can see it (the wavefront's own guard, behind it, is
    # tested in C++).
    with pytest.raises(ValueError, match=r"^argument 'boundary': point 1 is not finite: \(nan, 0\.0\)$"):
        part_of([(0.0, 0.0), (float("nan"), 0.0), (10.0, 10.0)])


@pytest.mark.parametrize("args, name", [
    ((None,), "step_over"),
    ((2.0, None), "z"),
    ((2.0, 0.0, 1.0, 0.0, 1.5), "cut_feed_rate"),
    ((2.0, 0.0, 1.0, 0.0, 1200, "full"), "cut_power"),
    ((2.0, 0.0, 1.0, 0.0, 1200, 1.0, "yes"), "profile"),
])
def test_argument_errors_name_the_parameter(args, name):
    with pytest.raises(TypeError, match=f"^argument '{name}': "):
        adaptive_wavefronts(part_of(RECT), *args)
    with pytest.raises(TypeError, match="^argument 'part': "):
        adaptive_wavefronts(RECT)
