"""Every pocket a tool fits is milled: the quick start's pocket with its island at every gap and with every
tool radius from 2 to 12.4 mm, small island pockets, rings of stock round an island, a round island
touching the wall, and perforated plates cleared by the direct walk (the 200 x 150 mm plate left out).  Each run gives G-code and replays
clean against the part; what it could not reach is either within the area tolerance or named in a
warning."""
import math

import pytest

import kelvane  # noqa: F401  (installs the execute hook)
from kelvane.cnc.execution.intent import create_intent, run_intent
from kelvane.cnc.plan.clearing import plan_clearing
from kelvane.ops import Ops
from kelvane.ops.assembly import AssemblyOutput
from kelvane.ops.assembly.adaptive import adaptive_clearing
from kelvane.ops.convert import GcodeDialectSpec
from kelvane.ops.part import Part
from machining_replay import TOUCH_TOL, replay, stock_of

AREA_TOLERANCE = 1.0  # plan_clearing's and adaptive_clearing's default


def rect(x0, y0, x1, y1):
    return [(float(x0), float(y0)), (float(x1), float(y0)), (float(x1), float(y1)), (float(x0), float(y1))]


def circle_cw(cx, cy, r, n=64):
    return [(cx + r * math.cos(-2 * math.pi * k / n), cy + r * math.sin(-2 * math.pi * k / n)) for k in range(n)]


QUICK_START = rect(0, 0, 60, 40)


def island_below_the_top(gap):
    """The quick start's 10 x 10 mm island, `gap` mm below the top wall."""
    return rect(25, 30 - gap, 35, 40 - gap)


def gcode_of(cut):
    job = Ops()
    job.job_start()
    job.set_spindle_rpm(18000)
    job.set_feed_rate(800)
    job.extend(cut)
    job.job_end()
    mill = GcodeDialectSpec(laser_on="", laser_off="", set_speed="", preamble=["G21", "G90", "G17"],
                            postscript=["M5", "M30"], modal_feedrate=True)
    machine = {"default_head_uid": "mill", "heads": [{"uid": "mill", "tool_number": 1, "max_power": 0}]}
    return job.to_gcode(mill, machine)["text"]


def least_clearance_allowed(r):
    # The tool-centre area's round offsets are polygons whose chords lie inside their arcs by a share of
    # the radius; the replay's disks (32 segments a quarter) by 0.0012 r more.
    return -max(0.01, 0.0042 * r)


def uncut_beyond(rep, within=None, sliver=0.1):
    """The replay's reachable uncut area, less slivers under 2 x `sliver` mm wide along the walls (where
    the finishing profile's chords and the replay's disks part), within a region when one is given."""
    pieces = [g for g in rep.uncut_pieces if not g.buffer(-sliver).is_empty]
    if within is not None:
        pieces = [g.intersection(within) for g in pieces]
    return sum(g.area for g in pieces)


def travel_incursion_allowed(r):
    # A travel keeps the tool radius less the sag of the walk's 64-gon sweeps (0.0012 r) from what the walk
    # records as uncut, whose true outline lies up to that sag beyond the chords; the replay's own disks
    # (32 segments a quarter) lie another 0.0003 r inside the circle.
    return max(TOUCH_TOL, 0.0015 * r)


def assert_clean(rep, r, left_named):
    assert rep.max_travel_incursion <= travel_incursion_allowed(r), rep.travel_faults[:3]
    assert rep.rapid_descents_into_material == 0, rep.descent_faults[:3]
    assert rep.least_clearance >= least_clearance_allowed(r)
    assert uncut_beyond(rep) <= AREA_TOLERANCE or left_named, [g.bounds for g in rep.uncut_pieces]


def mill_planned(boundary, islands, finishing=True, **options):
    part = Part.from_polygons(boundary, islands, (200.0, 200.0))
    plan = plan_clearing(part, finishing=finishing, **options)
    records = []
    cut = run_intent(create_intent(plan, part, 1), records.append, None)
    assert [r.key for r in records if r.error is not None] == []
    step_warnings = [(r.key, w.detail) for r in records if isinstance(r.output, AssemblyOutput)
                     for w in r.output.warnings]
    aggregate = [r for r in records if r.key.startswith("aggregate")][0].output
    return cut, step_warnings, list(aggregate.warnings)


QS = dict(step_over=2.0, target_z=-2.0, safe_z=5.0)
slow = pytest.mark.slow

PLANNED = (
    [pytest.param(QUICK_START, [island_below_the_top(g)], dict(tool_radius=3.0, **QS), id=f"gap-{g}",
                  marks=() if g in (5.0, 6.0) else slow)
     for g in [3 + 0.5 * k for k in range(19)]]
    + [pytest.param(QUICK_START, [island_below_the_top(15)], dict(tool_radius=r, **QS), id=f"radius-{r}",
                    marks={6.0: (), 10.0: ()}.get(r, slow))
       for r in sorted([2 + 0.5 * k for k in range(17)] + [7.4, 11.0, 12.0, 12.4])]
    + [
        pytest.param(rect(0, 0, 40, 40), [rect(15, 15, 25, 25)], dict(tool_radius=3.0, step_over=1.5, target_z=-1.0),
                     id="island-40"),
        pytest.param(rect(0, 0, 20, 20), [rect(4, 6, 7, 10)], dict(tool_radius=2.0, step_over=1.0, target_z=-1.0),
                     id="island-20"),
        pytest.param(rect(0, 0, 20, 20), [rect(7.5, 7.5, 12.5, 12.5)], dict(tool_radius=3.0, step_over=1.5, target_z=-1.0),
                     id="ring-7.5-r3"),
        pytest.param(rect(0, 0, 20, 20), [rect(7.5, 7.5, 12.5, 12.5)], dict(tool_radius=2.9, step_over=1.5, target_z=-1.0),
                     id="ring-7.5-r2.9", marks=slow),
        pytest.param(rect(0, 0, 30, 30), [rect(7.5, 7.5, 22.5, 22.5)], dict(tool_radius=3.0, step_over=1.5, target_z=-1.0),
                     id="ring-30", marks=slow),
        pytest.param(rect(0, 0, 20, 20), [rect(5, 5, 15, 15)], dict(tool_radius=2.0, step_over=1.0, target_z=-1.0),
                     id="ring-5-r2", marks=slow),
        pytest.param(QUICK_START, [circle_cw(50, 20, 10)], dict(tool_radius=3.0, **QS), id="tangent-island"),
    ]
)


@pytest.mark.parametrize("boundary, islands, options", PLANNED)
def test_every_planned_pocket_a_tool_fits_is_milled_clean(boundary, islands, options):
    cut, step_warnings, aggregate_warnings = mill_planned(boundary, islands, **options)
    assert "G1" in gcode_of(cut)
    # Each step's stock-left warning is in the job's warnings under the step's key.
    for key, detail in step_warnings:
        assert f"{key}: {detail}" in aggregate_warnings
    rep = replay(cut, boundary, islands, options["tool_radius"], travel_at="highest")
    assert_clean(rep, options["tool_radius"], bool(step_warnings))


@pytest.mark.parametrize("radius", [12.6, 15.0])
def test_a_tool_with_no_room_in_the_face_is_refused_naming_its_radius_and_the_face(radius):
    # At 12.6 mm the tool centre fits only in four slivers of about 0.01 mm² between the walls and the
    # island's corners: less than the area tolerance, where a walk has nothing to do.
    part = Part.from_polygons(QUICK_START, [island_below_the_top(15)], (200.0, 200.0))
    with pytest.raises(ValueError, match=rf'^a tool of radius {radius:g} mm fits nowhere in face ""$'):
        plan_clearing(part, tool_radius=radius, **QS)


@pytest.mark.parametrize("boundary, islands, options", [
    pytest.param(QUICK_START, [island_below_the_top(15)], dict(tool_radius=9.0, **QS), id="radius-9",
                 marks=slow),
    pytest.param(QUICK_START, [island_below_the_top(6.5)], dict(tool_radius=3.0, **QS), id="gap-6.5"),
    pytest.param(rect(0, 0, 20, 20), [rect(7.5, 7.5, 12.5, 12.5)], dict(tool_radius=3.0, step_over=1.5, target_z=-1.0),
                 id="ring-7.5-r3"),
])
def test_without_finishing_the_stock_along_the_regions_edges_is_cut_or_named(boundary, islands, options):
    # Each region's walk leaves the stock along its own edges where the face goes on, as it leaves the band
    # along a wall; with no finishing profile after the regions a whole-face step takes it (up to 45 mm²
    # of it was left without a word).  What counts is the stock beyond the walls' band.
    cut, step_warnings, aggregate_warnings = mill_planned(boundary, islands, finishing=False, **options)
    for key, detail in step_warnings:
        assert f"{key}: {detail}" in aggregate_warnings
    rep = replay(cut, boundary, islands, options["tool_radius"], travel_at="highest")
    assert rep.rapid_descents_into_material == 0
    zone = stock_of(boundary, islands).buffer(-1.5 * 0.6)
    assert uncut_beyond(rep, zone) <= AREA_TOLERANCE or step_warnings


def test_the_bays_of_a_20_mm_tool_are_both_cleared():
    # The tool centre has two 5 x 20 mm strips beside the island: each is planned and entered.
    part = Part.from_polygons(QUICK_START, [island_below_the_top(15)], (200.0, 200.0))
    plan = plan_clearing(part, tool_radius=10.0, **QS)
    assert [s.kind for s in plan.steps].count("adaptive_clearing") >= 2
    cut, _, _ = mill_planned(QUICK_START, [island_below_the_top(15)], tool_radius=10.0, **QS)
    xs = [c["end"][0] for c in cut.to_dict()["commands"] if c.get("end") and c["end"][2] < 0]
    assert min(xs) < 15.0 and max(xs) > 45.0


def plate(w, h):
    """A w x h plate with 1 mm square islands on a 5 mm grid (those on the outline cut into it) and a seed
    circle between the first four."""
    islands = [rect(5 * i - 0.5, 5 * j - 0.5, 5 * i + 0.5, 5 * j + 0.5)
               for i in range(1, w // 5 + 1) for j in range(1, h // 5 + 1)]
    seed = [(2.5 + math.cos(2 * math.pi * k / 32), 2.5 + math.sin(2 * math.pi * k / 32)) for k in range(32)]
    return rect(0, 0, w, h), islands, seed


def grid_plate():
    """A 200 x 150 mm plate with an 8 x 6 grid of 10 mm square islands, seeded in a corner."""
    islands = [rect(200 * (i + 1) / 9 - 5, 150 * (j + 1) / 7 - 5, 200 * (i + 1) / 9 + 5, 150 * (j + 1) / 7 + 5)
               for i in range(8) for j in range(6)]
    seed = [(11 + 4 * math.cos(2 * math.pi * k / 32), 11 + 4 * math.sin(2 * math.pi * k / 32)) for k in range(32)]
    return rect(0, 0, 200, 150), islands, seed


# The 200 x 150 mm plate of 1,200 islands is left out: its walk alone takes about an hour of CPU, most of
# it in what every stall computes over the whole face (the travel obstacles, the swept record's merge, the
# remaining and actionable areas), whose cost grows with the plate as the number of stalls does.
@pytest.mark.slow
@pytest.mark.parametrize("pocket, args", [
    (lambda: plate(50, 40), (1.0, 0.5, 0.3, -1.0)),
    (lambda: plate(100, 75), (1.0, 0.5, 0.3, -1.0)),
    (grid_plate, (3.0, 1.5)),
], ids=["plate-50x40", "plate-100x75", "grid-8x6"])
def test_perforated_plates_are_cleared_by_the_direct_walk(pocket, args, recwarn):
    boundary, islands, seed = pocket()
    part = Part.from_polygons(boundary, islands, (400.0, 400.0), initial=[seed])
    r = adaptive_clearing(part, *args)
    assert "G1" in gcode_of(r.ops)
    named = [str(w.message) for w in recwarn if "reachable stock left uncut" in str(w.message)]
    rep = replay(r.ops, boundary, islands, args[0], start_fragments=[seed], travel_at="highest")
    assert rep.max_travel_incursion <= travel_incursion_allowed(args[0]) and rep.rapid_descents_into_material == 0
    assert rep.least_clearance >= least_clearance_allowed(args[0])
    # Without a finishing pass the walk leaves its scallops along every wall and island: what counts is
    # the stock beyond 1.5 step lengths from them, which the walk itself measures.
    step_length = args[2] if len(args) > 2 else 0.6
    zone = stock_of(boundary, islands).buffer(-1.5 * step_length)
    assert uncut_beyond(rep, zone) <= AREA_TOLERANCE or named
