"""kelvane.cnc.plan: the Plan and PlanStep classes, the entry planner and the clearing planner as Python
sees them (steps without their plan regions; the engine tests read those)."""
import math

import pytest

from conftest import main_thread_turns, raises_exact
from kelvane.cnc.plan import Plan, PlanStep
from kelvane.cnc.plan.clearing import plan_clearing
from kelvane.cnc.plan.entry import plan_entry
from kelvane.ops.part import Part

SQUARE30 = [(0, 0), (30, 0), (30, 30), (0, 30)]


def dumbbell(w):
    """A 40 x 40 square and a 30 x 30 square joined by a 20 mm corridor of width w along y = 20."""
    y0, y1 = 20 - w / 2, 20 + w / 2
    return [(0, 0), (40, 0), (40, y0), (60, y0), (60, 5), (90, 5), (90, 35), (60, 35), (60, y1), (40, y1),
            (40, 40), (0, 40)]


def part_of(boundary, islands=()):
    return Part.from_polygons(boundary, list(islands), (100.0, 50.0))


def kinds(steps):
    return [s.kind for s in steps]


# ---- Plan and PlanStep ------------------------------------------------------------------------------

@pytest.mark.parametrize("kwargs,text", [({}, "Plan(steps=0, safe_z=2)"), ({"safe_z": 2.5}, "Plan(steps=0, safe_z=2.5)"),
                                         ({"safe_z": -0.1}, "Plan(steps=0, safe_z=-0.1)")])
def test_a_new_plan_is_empty(kwargs, text):
    p = Plan([(0, 0), (1, 0), (1, 1)], **kwargs)
    assert repr(p) == text
    assert p.step_count == 0 and p.steps == []
    assert p.safe_z == kwargs.get("safe_z", 2.0)


def test_class_texts():
    assert Plan.__doc__ == "A descriptive Plan produced by planners."
    assert PlanStep.__doc__ == "One step in a Plan: a face_id and an assembler spec."
    assert Plan.steps.__doc__ == "The list of PlanSteps in this plan."
    assert Plan.step_count.__doc__ == "Number of PlanSteps in this plan."
    assert Plan.safe_z.__doc__ == "The safe Z height for retract moves."
    assert Plan.extend.__doc__ == "Append PlanSteps to this plan."
    assert PlanStep.face_id.__doc__ == "The face this step targets."
    assert PlanStep.spec_params.__doc__ == "All spec parameters as a Python dict."


def test_plan_step_has_no_constructor():
    with pytest.raises(TypeError):
        PlanStep()


@pytest.mark.parametrize("args,kwargs,name", [
    ((5,), {}, "pocket_boundary"),
    (([(0, 0), [1]],), {}, "pocket_boundary"),
    ((SQUARE30, 3), {}, "islands"),
    ((SQUARE30,), {"safe_z": "high"}, "safe_z"),
])
def test_plan_arguments_are_named(args, kwargs, name):
    with pytest.raises((TypeError, ValueError), match=f"argument '{name}'"):
        Plan(*args, **kwargs)


def test_extend_appends_copies_and_steps_hands_out_new_objects():
    steps = plan_entry(SQUARE30, (15, 15), 15.0, tool_radius=3.0)
    p = Plan(SQUARE30, safe_z=1.0)
    assert p.extend([]) is None and p.step_count == 0
    assert p.extend(steps) is None
    p.extend((steps[0],))
    assert p.step_count == 3 and repr(p) == "Plan(steps=3, safe_z=1)"
    first, second = p.steps, p.steps
    assert kinds(first) == ["helix", "spiral", "helix"]
    assert all(a is not b for a, b in zip(first, second))
    assert [s.spec_params() for s in first] == [s.spec_params() for s in steps + [steps[0]]]


@pytest.mark.parametrize("bad", ["helix", [1], [None], [Plan(SQUARE30)]])
def test_extend_refuses_what_is_not_a_step_list(bad):
    p = Plan(SQUARE30)
    with pytest.raises(TypeError, match="argument 'steps'"):
        p.extend(bad)
    assert p.step_count == 0


def test_step_repr_and_properties():
    (helix, spiral) = plan_entry(SQUARE30, (15, 15), 15.0)
    assert repr(helix) == "PlanStep(face_id=, spec=helix)"
    assert repr(spiral) == "PlanStep(face_id=, spec=spiral)"
    assert helix.face_id == "" and helix.kind == "helix"


# ---- plan_entry ------------------------------------------------------------------------------------

def test_entry_signature():
    assert plan_entry.__text_signature__ == (
        "(region_polygon, entry_point, r_max, islands=None, tool_radius=3.0, step_over=2.0, safe_z=2.0, "
        "target_z=..., plunge_pitch=1.0, safe_margin=1.0, angular_step=0.1)")
    assert ":param target_z: Depth in mm where the entry ends; ``...`` (the default) means -5.0." in plan_entry.__doc__


def test_defaults_with_r_12_give_a_helix_and_a_spiral():
    helix, spiral = plan_entry([(0, 0), (24, 0), (24, 24), (0, 24)], (12, 12), 12.0)
    assert helix.spec_params() == {"kind": "helix", "center": (12.0, 12.0), "start_radius": pytest.approx(2.4),
                                   "z_start": 2.0, "z_end": -5.0, "pitch": 1.0, "direction": "CW",
                                   "angular_step": 0.1}
    sp = spiral.spec_params()
    assert list(sp) == ["kind", "center", "z", "start_radius", "end_radius", "revolutions", "direction",
                        "angular_step", "start_angle"]
    assert sp["start_radius"] == pytest.approx(2.4) and sp["end_radius"] == 8.0
    assert sp["revolutions"] == pytest.approx(2.8) and sp["z"] == -5.0 and sp["start_angle"] == 0.0


def test_helix_threshold_is_four_tool_radii():
    region = [(0, 0), (100, 0), (100, 100), (0, 100)]
    assert kinds(plan_entry(region, (50, 50), 12.0, tool_radius=3.0))[0] == "helix"
    below = plan_entry(region, (50, 50), math.nextafter(12.0, 0), tool_radius=3.0)
    assert kinds(below) == ["toroidal_clear"]


@pytest.mark.parametrize("step_over", [0.0, -1.0, float("nan")])
def test_no_positive_step_over_leaves_a_lone_helix(step_over):
    assert kinds(plan_entry(SQUARE30, (15, 15), 15.0, step_over=step_over)) == ["helix"]


def test_a_spiral_that_cannot_open_runs_a_hundredth_of_a_millimetre():
    # r - tr - safe_margin = 12.5 - 3 - 10 < h + 0.01: the spiral runs from h to h + 0.01.
    _, spiral = plan_entry(SQUARE30, (15, 15), 12.5, safe_margin=10.0, step_over=0.5)
    sp = spiral.spec_params()
    assert sp["end_radius"] == pytest.approx(2.41)
    assert sp["revolutions"] == pytest.approx(0.01 / 0.5)


@pytest.mark.parametrize("r_max,expected", [(float("nan"), "ramp"), (float("inf"), "helix")])
def test_nan_and_infinite_radii(r_max, expected):
    # A thin sliver: no carrier, so a NaN radius falls through to the ramp; an infinite one still helixes
    # with the ring of 0.8 tool radii.
    steps = plan_entry([(0, 0), (50, 0), (50, 1), (0, 1)], (25, 0.5), r_max)
    assert kinds(steps)[0] == expected
    if expected == "helix":
        assert steps[0].spec_params()["start_radius"] == pytest.approx(2.4)
        assert steps[1].spec_params()["end_radius"] == math.inf


def test_a_carrier_gives_a_toroidal_clear_from_its_first_end():
    (t,) = plan_entry([(0, 0), (40, 0), (40, 20), (0, 20)], (20, 10), 10.0, safe_z=3.0, target_z=-2.0, step_over=1.5)
    p = t.spec_params()
    assert list(p) == ["kind", "carrier", "start", "target_z", "tool_radius", "step_over", "max_ramp_angle_deg",
                       "direction", "angular_step"]
    a, b = p["carrier"]
    assert p["start"] == (a[0], a[1], 3.0)
    assert isinstance(p["carrier"], list) and len(a) == 2
    assert (p["target_z"], p["step_over"], p["max_ramp_angle_deg"], p["direction"]) == (-2.0, 1.5, 45.0, "CW")


@pytest.mark.parametrize("height, step_over, kind", [
    (20, 2.0, "toroidal_clear"), (20, 0.5, "toroidal_clear"), (23.9, 3.0, "toroidal_clear"),
    # Loops of radius 1.93 x 2 beside a carrier need 2 x (3 + 3.86) of width: 13 mm is too narrow.
    (13, 2.0, "ramp"),
])
def test_a_toroidal_clear_entry_keeps_the_tool_inside_its_region(height, step_over, kind):
    from kelvane.ops.assembly.toroid import generate_toroidal_clear
    region = [(0, 0), (60, 0), (60, height), (0, height)]
    (t,) = plan_entry(region, (30, height / 2), height / 2, tool_radius=3.0, step_over=step_over)
    assert t.kind == kind
    if kind != "toroidal_clear":
        return
    p = t.spec_params()
    r = generate_toroidal_clear(Part(None, (60.0, height)), p["carrier"], p["start"], p["target_z"],
                                p["tool_radius"], p["step_over"], p["max_ramp_angle_deg"])
    centres = [r.ops.endpoint(i) for i in range(len(r.ops)) if r.ops.command_type(i).name == "LINE_TO"]
    assert centres
    assert all(3.0 - 1e-6 <= x <= 57.0 + 1e-6 and 3.0 - 1e-6 <= y <= height - 3.0 + 1e-6 for x, y, _ in centres)
    # The carrier is kept the loops' radius (1.93 step-overs) further in, no more.
    (a, b) = p["carrier"]
    loop = step_over / (2 * math.sin(math.radians(15)))
    assert sorted([a[0], b[0]]) == pytest.approx([3.0 + loop, 57.0 - loop], abs=0.05)


def test_a_thin_region_ramps_across_its_box_and_an_empty_one_at_the_entry_height():
    (ramp,) = plan_entry([(0, 0), (50, 0), (50, 1), (0, 1)], (25, 0.5), 0.5, tool_radius=3.0)
    p = ramp.spec_params()
    assert list(p) == ["kind", "start", "end", "z_start", "z_end", "max_ramp_angle_deg", "lateral_amplitude"]
    assert (p["start"], p["end"]) == ((0.0, 0.5), (50.0, 0.5))
    # No inset holds the chord, so any weave would take the tool further into the walls.
    assert p["lateral_amplitude"] == 0.0 and p["max_ramp_angle_deg"] == 45.0
    (empty,) = plan_entry([], (3, 7), 0.0)
    assert (empty.spec_params()["start"], empty.spec_params()["end"]) == ((0.0, 7.0), (0.0, 7.0))


def wall_distance(point, ring):
    """The distance from a point to the nearest edge of a closed ring."""
    px, py = point
    best = math.inf
    for (ax, ay), (bx, by) in zip(ring, ring[1:] + ring[:1]):
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
        best = min(best, math.hypot(px - ax - t * dx, py - ay - t * dy))
    return best


def ramp_path(step):
    from kelvane.ops.assembly.ramp import generate_ramp
    p = step.spec_params()
    r = generate_ramp(Part(None, (100.0, 100.0)), p["start"], p["end"], p["z_start"], p["z_end"],
                      p["max_ramp_angle_deg"], "zigzag", p["lateral_amplitude"])
    return [r.ops.endpoint(i) for i in range(len(r.ops)) if r.ops.command_type(i).name == "LINE_TO"]


def ramp_points(step):
    return [q[:2] for q in ramp_path(step)]


def inside_ring(point, ring):
    """Even-odd containment of a point in a closed ring."""
    px, py = point
    inside = False
    for (ax, ay), (bx, by) in zip(ring, ring[1:] + ring[:1]):
        if (ay > py) != (by > py) and px < ax + (py - ay) * (bx - ax) / (by - ay):
            inside = not inside
    return inside


# Regions of a 3 mm tool too narrow for a toroidal clear, whose inset leaves less than the 2.4 mm weave
# beside the chord: along all of it, along part of it (the L's foot runs under a wider arm), or less and
# less towards one end (the taper, narrowest where the weave's last swing is).
@pytest.mark.parametrize("region, entry, r_max, amplitude", [
    ([(0, 0), (40, 0), (40, 9), (0, 9)], (20, 4.5), 4.5, 1.5),
    ([(0, 0), (40, 0), (40, 9), (12, 9), (12, 40), (0, 40)], (25, 4.5), 4.5, 1.5),
    ([(0, -7), (40, -4), (40, 4), (0, 7)], (10, 0), 6.0, None),
])
def test_a_chord_ramp_weaves_only_as_far_as_its_inset_allows(region, entry, r_max, amplitude):
    (step,) = plan_entry(region, entry, r_max, tool_radius=3.0)
    assert step.kind == "ramp"
    a = step.spec_params()["lateral_amplitude"]
    assert 0.0 < a < 2.4
    if amplitude is not None:
        assert a == pytest.approx(amplitude, abs=1e-3)
    points = ramp_points(step)
    assert len(points) > 100
    assert min(wall_distance(q, region) for q in points) >= 3.0 - 0.01
    # The weave uses the room there is: its widest swing comes within 0.01 mm of the limit.
    assert min(wall_distance(q, region) for q in points) <= 3.0 + 0.01


@pytest.mark.parametrize("height", [12.0, 13.0])
def test_a_chord_ramp_with_room_keeps_its_full_weave(height):
    (step,) = plan_entry([(0, 0), (40, 0), (40, height), (0, height)], (20, height / 2), height / 2,
                         tool_radius=3.0)
    p = step.spec_params()
    assert step.kind == "ramp"
    assert [p["start"], p["end"]] == [pytest.approx((3.0, height / 2)), pytest.approx((37.0, height / 2))]
    assert p["lateral_amplitude"] == 0.8 * 3.0  # exactly the weave of a region with room
    assert min(wall_distance(q, [(0, 0), (40, 0), (40, height), (0, height)]) for q in ramp_points(step)) >= 3.0


# Regions where the natural chord ramp used to cut into the part: chords shorter than the 7 mm drop at
# 45 degrees (the ramp was lengthened past both ends), and islands beside or across the chord (the chord
# and its weave were chosen in the boundary's inset alone).  Columns: region, entry point, r_max, islands,
# target_z, the expected weave amplitude.
BAR = [(10, 10.2), (30, 10.2), (30, 11), (10, 11)]


@pytest.mark.parametrize("region, entry, r_max, islands, target_z, amplitude", [
    # 1.5 mm of room beside a 4 mm chord, reached at the samples nearest the crests (ten to a wave).
    ([(0, 0), (10, 0), (10, 9), (0, 9)], (5, 4.5), 4.5, [], -5.0, 1.577),
    ([(0, 0), (9, 0), (9, 10), (0, 10)], (4.5, 5), 4.5, [], -5.0, 1.577),
    ([(0, 0), (10, 0), (10, 9), (0, 9)], (5, 4.5), 4.5, [], -30.0, 1.577),
    # A bar 0.8 mm under the top wall leaves 1.2 mm of weave room above the chord.
    ([(0, 0), (40, 0), (40, 12), (0, 12)], (20, 6), 6.0, [BAR], -5.0, 1.2),
    ([(0, 0), (40, 0), (40, 12), (0, 12)], (20, 6), 6.0, [BAR[::-1]], -5.0, 1.2),
    # An island across the chord's line near one end, and one over the entry point itself.
    ([(0, 0), (60, 0), (60, 12), (0, 12)], (20, 6), 6.0, [[(56, 1), (59, 1), (59, 11), (56, 11)]], -5.0, 2.4),
    ([(0, 0), (40, 0), (40, 12), (0, 12)], (20, 6), 6.0, [[(18, 7.5), (22, 7.5), (22, 9.5), (18, 9.5)]], -5.0, 2.4),
    # The grown island lies wholly inside the inset (a hole in the tool-centre region): the chord is the
    # piece before it, not the longer one across it.
    ([(0, 0), (40, 0), (40, 20), (0, 20)], (20, 10), 8.0, [[(13, 11), (27, 11), (27, 12), (13, 12)]], -5.0, 2.4),
], ids=["short", "short-vertical", "short-deep", "bar", "clockwise-bar", "island-across-end", "island-at-entry",
        "island-inside-inset"])
def test_a_chord_ramp_keeps_the_tool_radius_from_walls_and_islands(region, entry, r_max, islands, target_z,
                                                                    amplitude):
    (step,) = plan_entry(region, entry, r_max, islands=islands, tool_radius=3.0, target_z=target_z)
    assert step.kind == "ramp"
    p = step.spec_params()
    assert p["lateral_amplitude"] == pytest.approx(amplitude, abs=2e-3)
    path = ramp_path(step)
    assert len(path) > 30
    # The whole descent, within the chord: steeper than 45 degrees only where the chord is shorter than
    # the drop, never past a plunge.
    assert path[-1][2] == target_z and max(q[2] for q in path) < 2.0
    chord = math.dist(p["start"], p["end"])
    steep = chord < 2.0 - target_z
    assert (p["max_ramp_angle_deg"] > 45.0) == steep and p["max_ramp_angle_deg"] <= 90.0
    if steep:
        assert math.degrees(math.atan((2.0 - target_z) / chord)) == pytest.approx(p["max_ramp_angle_deg"], abs=1e-9)
        assert path[-1][:2] == pytest.approx(p["end"], abs=1e-9)
    points = [q[:2] for q in path]
    assert all(inside_ring(q, region) and not any(inside_ring(q, i) for i in islands) for q in points)
    clearance = min(min([wall_distance(q, region)] + [wall_distance(q, i) for i in islands]) for q in points)
    assert clearance >= 3.0 - 0.01
    # The weave uses the room there is.
    if amplitude != 2.4:
        assert clearance <= 3.0 + 0.01


# Chord ramps that were already clear keep their parameters bit for bit (recorded before the island and
# short-chord checks, the tapered one again on Clipper2's rings): full and narrowed weaves, an island far from the chord, a deep tall region, and
# chords exactly as long as the drop (45 degrees exactly, no lengthening).
L_REGION = [(0, 0), (40, 0), (40, 9), (12, 9), (12, 40), (0, 40)]


@pytest.mark.parametrize("region, entry, r_max, kwargs, start, end, z_end, angle, amplitude", [
    ([(0, 0), (40, 0), (40, 12), (0, 12)], (20, 6), 6.0, {}, (3.0, 6.000000000000001), (37.0, 6.0), -5.0, 45.0,
     2.4000000000000004),
    ([(0, 0), (40, 0), (40, 9), (0, 9)], (20, 4.5), 4.5, {}, (3.0, 4.500000000000001), (37.0, 4.5), -5.0, 45.0,
     1.5002561690536689),
    (L_REGION, (25, 4.5), 4.5, {}, (3.0, 4.500000000000001), (37.0, 4.5), -5.0, 45.0, 1.500256169053669),
    (L_REGION, (25, 4.5), 4.5, {"islands": [[(3, 30), (9, 30), (9, 36), (3, 36)]]}, (3.0, 4.500000000000001),
     (37.0, 4.5), -5.0, 45.0, 1.500256169053669),
    ([(0, -7), (40, -4), (40, 4), (0, 7)], (10, 0), 6.0, {}, (3.0, 0.0), (37.00000000000001, 0.0), -5.0, 45.0,
     1.3725513808962566),
    ([(0, 0), (12, 0), (12, 40), (0, 40)], (6, 20), 6.0, {"tool_radius": 2.5, "safe_z": 5.0, "target_z": -20.0},
     (6.0, 2.5), (6.0, 37.5), -20.0, 45.0, 2.0),
    ([(0, 0), (13, 0), (13, 9), (0, 9)], (6.5, 4.5), 4.5, {}, (3.0, 4.5), (10.0, 4.5), -5.0, 45.0, 1.5015119235944823),
    ([(0, 0), (16, 0), (16, 9), (0, 9)], (8, 4.5), 4.5, {"target_z": -8.0}, (3.0, 4.5), (13.0, 4.5), -8.0, 45.0,
     1.5029657606086901),
])
def test_a_chord_ramp_that_was_clear_is_unchanged(region, entry, r_max, kwargs, start, end, z_end, angle, amplitude):
    (step,) = plan_entry(region, entry, r_max, **kwargs)
    assert step.spec_params() == {"kind": "ramp", "start": start, "end": end, "z_start": kwargs.get("safe_z", 2.0),
                                  "z_end": z_end, "max_ramp_angle_deg": angle, "lateral_amplitude": amplitude}


def test_a_tall_thin_region_ramps_vertically_and_a_horizontal_chord_wins_ties():
    (tall,) = plan_entry([(0, 0), (1, 0), (1, 50), (0, 50)], (0.5, 25), 0.5)
    assert (tall.spec_params()["start"], tall.spec_params()["end"]) == ((0.5, 0.0), (0.5, 50.0))
    # A plus whose arms are equally long, too narrow for a ramp carrier's loops.  The horizontal chord wins
    # the tie; a longer vertical arm wins.
    plus = [(0, 4), (4, 4), (4, 0), (6, 0), (6, 4), (10, 4), (10, 6), (6, 6), (6, 10), (4, 10), (4, 6), (0, 6)]
    (tie,) = plan_entry(plus, (5, 5), 1.0, tool_radius=0.5)
    assert (tie.spec_params()["start"], tie.spec_params()["end"]) == ((0.5, 5.0), (9.5, 5.0))
    longer_plus = plus[:8] + [(6, 12), (4, 12)] + plus[10:]
    (longer,) = plan_entry(longer_plus, (5, 5), 1.0, tool_radius=0.5)
    assert (longer.spec_params()["start"], longer.spec_params()["end"]) == ((5.0, 0.5), (5.0, 11.5))
    # An island over all of it leaves no chord clear of it: the ramp runs across the box, without weave.
    (covered,) = plan_entry(plus, (5, 5), 1.0, islands=[[(-1, -1), (11, -1), (11, 13), (-1, 13)]], tool_radius=0.5)
    p = covered.spec_params()
    assert (p["start"], p["end"], p["lateral_amplitude"]) == ((0.0, 5.0), (10.0, 5.0), 0.0)


@pytest.mark.parametrize("kwargs,name", [
    ({"region_polygon": 1}, "region_polygon"), ({"entry_point": 1}, "entry_point"),
    ({"r_max": "r"}, "r_max"), ({"islands": [1]}, "islands"), ({"tool_radius": None}, "tool_radius"),
    ({"angular_step": []}, "angular_step"),
])
def test_entry_arguments_are_named(kwargs, name):
    args = {"region_polygon": SQUARE30, "entry_point": (15, 15), "r_max": 15.0}
    args.update(kwargs)
    with pytest.raises((TypeError, ValueError), match=f"argument '{name}'"):
        plan_entry(**args)


# ---- plan_clearing ---------------------------------------------------------------------------------


def test_planning_a_spiky_pocket_lets_other_threads_run():
    # 400 points, far below the point count of long work, but a narrow passage in every spike for the
    # planner's analysis: the main thread keeps running while the worker plans.
    star = [(41 + (40 if k % 2 == 0 else 5) * math.cos(2 * math.pi * k / 400),
             41 + (40 if k % 2 == 0 else 5) * math.sin(2 * math.pi * k / 400)) for k in range(400)]
    part = Part.from_polygons(star, [], (82.0, 82.0))
    turns, result = main_thread_turns(lambda: plan_clearing(part, tool_radius=2.0))
    assert turns > 1000
    assert isinstance(result, Plan)

def test_clearing_signature():
    assert plan_clearing.__text_signature__ == (
        "(part, face_id='', tool_radius=3.0, step_over=2.0, step_length=0.6, target_z=..., safe_z=2.0, "
        "wall_margin=0.0, safe_margin=1.0, stock_to_leave=0.0, plunge_pitch=1.0, angular_step=0.1, "
        "area_tolerance=1.0, max_deflection_deg=30.0, finishing=False)")


def test_one_region_plan():
    p = plan_clearing(part_of([(0, 0), (40, 0), (40, 40), (0, 40)]), finishing=True, safe_z=5.0, target_z=-3.0)
    assert repr(p) == "Plan(steps=4, safe_z=5)"
    assert kinds(p.steps) == ["helix", "spiral", "adaptive_clearing", "profile_inner"]
    clearing = p.steps[2].spec_params()
    assert clearing == {"kind": "adaptive_clearing", "tool_radius": 3.0, "step_over": 2.0, "step_length": 0.6,
                        "target_z": -3.0, "safe_z": 5.0, "max_deflection_deg": 30.0, "wall_margin": 0.0,
                        "area_tolerance": 1.0, "tolerance": 0.01}
    assert p.steps[3].spec_params() == {"kind": "profile_inner", "kind_name": "Inner", "tool_radius": 3.0,
                                        "step_over": 2.0, "step_length": 0.6, "target_z": -3.0, "safe_z": 5.0,
                                        "wall_margin": 0.0, "stock_to_leave": 0.0}


@pytest.mark.parametrize("width,expected", [
    (7.0, ["helix", "spiral", "adaptive_clearing", "toroidal_clear", "adaptive_clearing", "profile_inner"]),
    (6.2, ["helix", "spiral", "adaptive_clearing", "slot", "adaptive_clearing", "profile_inner"]),
    (5.0, ["helix", "spiral", "adaptive_clearing", "helix", "spiral", "adaptive_clearing", "profile_inner",
           "profile_inner"]),
])
def test_two_regions_by_passage_class(width, expected):
    assert kinds(plan_clearing(part_of(dumbbell(width)), finishing=True).steps) == expected


def test_the_passage_step_and_the_far_start():
    p = plan_clearing(part_of(dumbbell(7.0)), target_z=-4.0)
    t = p.steps[3].spec_params()
    assert t["carrier"] == [(43.0, 20.0), (57.0, 20.0)] and t["start"] == (50.0, 20.0, 2.0)
    assert t["angular_step"] == 0.1 and t["target_z"] == -4.0


@pytest.mark.parametrize("face_id, radius, text", [
    ("", 3.0, 'a tool of radius 3 mm fits nowhere in face ""'),
    ("", 1.0, 'a tool of radius 1 mm fits nowhere in face ""'),  # exactly as wide as the pocket: no room
])
def test_a_tool_that_fits_nowhere_is_refused_naming_its_radius_and_the_face(face_id, radius, text):
    with raises_exact(ValueError, text):
        plan_clearing(part_of([(0, 0), (2, 0), (2, 2), (0, 2)]), face_id, tool_radius=radius, step_over=1.0,
                      safe_z=3.0)


@pytest.mark.parametrize("face_id,message", [
    ("7", 'internal error: Part has no face "7"'),
    ('q"\n', 'internal error: Part has no face "q\\"\\n"'),
])
def test_a_missing_face_is_named(face_id, message):
    with raises_exact(RuntimeError, message):
        plan_clearing(part_of(SQUARE30), face_id)


def test_faces_without_boundary_geometry():
    part = part_of(SQUARE30)
    part.add_face("1", None)
    with raises_exact(RuntimeError, "internal error: Face has no boundary geometry"):
        plan_clearing(part, "1")
    line = Part.from_polygons([(0, 0), (5, 0)], [], (5.0, 5.0))
    with raises_exact(RuntimeError, "internal error: Face has no boundary geometry"):
        plan_clearing(line)


NAN, INF = float("nan"), float("inf")


@pytest.mark.parametrize("name,value,message", [
    ("tool_radius", NAN, "tool_radius must be finite"),
    ("tool_radius", INF, "tool_radius must be finite"),
    ("step_over", -INF, "step_over must be finite"),
    ("target_z", NAN, "target_z must be finite"),
    ("safe_z", INF, "safe_z must be finite"),
    ("step_length", 0.0, "step_length must be a positive finite number"),
    ("step_length", -1.0, "step_length must be a positive finite number"),
    ("step_length", INF, "step_length must be a positive finite number"),
    ("step_length", NAN, "step_length must be a positive finite number"),
    ("max_deflection_deg", -1.0, "max_deflection_deg must be a non-negative number"),
    ("max_deflection_deg", NAN, "max_deflection_deg must be a non-negative number"),
])
def test_values_every_run_would_refuse(name, value, message):
    with raises_exact(ValueError, message):
        plan_clearing(part_of(SQUARE30), **{name: value})


@pytest.mark.parametrize("kwargs,name", [
    ({"part": None}, "part"), ({"face_id": 1}, "face_id"), ({"tool_radius": "3"}, "tool_radius"),
    ({"finishing": 1}, "finishing"), ({"max_deflection_deg": None}, "max_deflection_deg"),
])
def test_clearing_arguments_are_named(kwargs, name):
    args = {"part": part_of(SQUARE30)}
    args.update(kwargs)
    with pytest.raises(TypeError, match=f"argument '{name}'"):
        plan_clearing(**args)


def circle(n, r=30.0):
    return [(r * math.cos(2 * math.pi * i / n), r * math.sin(2 * math.pi * i / n)) for i in range(n)]


def test_large_faces_are_planned_without_the_interpreter_lock_and_keep_their_borrow():
    from conftest import ran_meanwhile
    big = part_of(circle(4096))

    def write_meanwhile():
        try:
            big.add_face("x", None)
        except RuntimeError as e:
            return str(e)
        return "written"

    assert ran_meanwhile(lambda: plan_clearing(big), write_meanwhile, tries=10) == (True, "Already borrowed")
    assert ran_meanwhile(lambda: plan_clearing(part_of(SQUARE30))) == (False, None)
    assert ran_meanwhile(lambda: plan_entry(circle(4096), (0, 0), 1.0), tries=10)[0]
    assert kinds(plan_clearing(big).steps) == ["helix", "spiral", "adaptive_clearing"]


def test_a_pocket_too_large_to_sample_says_so():
    # A 4e8 mm square sampled every few millimetres needs far more boundary samples than memory holds.
    side = 4e8
    part = part_of([(0, 0), (side, 0), (side, side), (0, side)])
    with pytest.raises(MemoryError, match=r"would need \d{9,} boundary samples, more than memory holds$"):
        plan_clearing(part)


def test_planners_and_pocket_finders_take_point_lists_and_arrays():
    import numpy as np
    from kelvane.ops.assembly.slot import SlotSpec
    from kelvane.ops.feature.region import find_regions
    from kelvane.ops.part.cleared_area import ClearedArea
    outline = [(0.0, 0.0), (60.0, 0.0), (60.0, 40.0), (0.0, 40.0)]
    island = [(20.0, 10.0), (30.0, 10.0), (30.0, 20.0), (20.0, 20.0)]
    for form in (lambda r: [list(p) for p in r], lambda r: np.array(r)):
        assert find_regions(form(outline), [form(island)], 2.0) == find_regions(outline, [island], 2.0)
        plan = Plan(form(outline), [form(island)])
        assert plan.step_count == 0
        steps = plan_entry(form(island), (25.0, 15.0), 5.0, tool_radius=2.0)
        assert [s.kind for s in steps] == [s.kind for s in plan_entry(island, (25.0, 15.0), 5.0, tool_radius=2.0)]
        assert ClearedArea([form(island)]).total_area() == pytest.approx(100.0)
        assert SlotSpec(form([(0, 0), (10, 0)]), 2.0, -1.0).carrier == [(0.0, 0.0), (10.0, 0.0)]
