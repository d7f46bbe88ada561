"""Planned pockets milled end to end (plan_clearing -> create_intent -> run_intent, finishing on) and
replayed against the part: the joins between steps never rapid into material, and a plan runs only on
the face it was planned for."""
import math

import pytest

import kelvane  # noqa: F401  (installs the execute hook)
from kelvane.cnc.execution import specs as S
from kelvane.cnc.execution.intent import create_intent, create_intent_from_nodes, run_intent
from kelvane.cnc.plan.clearing import plan_clearing
from kelvane.geo import Geometry
from kelvane.geo.shape.text import FontConfig, text_to_geometry
from kelvane.ops.assembly import Assembler, AssemblyOutput
from kelvane.ops.assembly.helix import HelixSpec
from kelvane.ops.part import Part
from kelvane.pipeline.request import NodeRequest
from kelvane.pipeline.stage import StageSpec
from machining_replay import replay


def rect(x0, y0, x1, y1):
    return [(float(x0), float(y0)), (float(x1), float(y0)), (float(x1), float(y1)), (float(x0), float(y1))]


def circle_cw(cx, cy, r, n=64):
    return [(cx + r * math.cos(-2 * math.pi * k / n), cy + r * math.sin(-2 * math.pi * k / n)) for k in range(n)]


def ring_geometry(*rings):
    g = Geometry()
    for r in rings:
        g.move_to(*r[0])
        for p in r[1:]:
            g.line_to(*p)
        g.close_path()
    return g


def moves(ops):
    return [ops.endpoint(i) for i in range(len(ops)) if ops.command_type(i).name in ("MOVE_TO", "LINE_TO", "ARC_TO")]


class Milled:
    """One planned pocket run through the pipeline: the plan, the completion records and the joined Ops."""

    def __init__(self, part, **options):
        self.plan = plan_clearing(part, finishing=True, **options)
        self.records = []
        self.ops = run_intent(create_intent(self.plan, part, 1), self.records.append, None)
        assert [r.key for r in self.records if r.error is not None] == []


# ---- a plan machines only its own face -------------------------------------------------------------

BIG, SMALL = rect(0, 0, 40, 30), rect(60, 0, 80, 20)


def two_pockets():
    part = Part.from_geometry_multi_face(ring_geometry(BIG, SMALL), (80.0, 30.0))
    assert part.face_ids == ["", "1"]
    return part


def test_a_plan_of_the_default_face_never_reaches_the_other_pocket():
    run = Milled(two_pockets(), tool_radius=2.0, step_over=1.0)
    kinds = [s.kind for s in run.plan.steps]
    assert kinds[-1] == "profile_inner" and "adaptive_clearing" in kinds
    # Every position of the joined path, travels included, stays over the default face's pocket.
    assert max(p[0] for p in moves(run.ops)) < 40.0
    rep = replay(run.ops, BIG, [], 2.0)
    assert rep.least_clearance >= -0.01 and rep.reachable_uncut == 0
    # Each step left the other face untouched: its cleared fragments all lie in the default face.
    for r in run.records:
        for f in (r.output.cleared_fragments or []) if isinstance(r.output, AssemblyOutput) else []:
            assert max(x for x, _ in f) <= 40.0 + 1e-6


def test_a_plan_of_a_named_face_stays_on_it():
    run = Milled(two_pockets(), face_id="1", tool_radius=2.0, step_over=1.0)
    assert min(p[0] for p in moves(run.ops)) > 60.0
    assert replay(run.ops, SMALL, [], 2.0).least_clearance >= -0.01


def test_a_hand_built_node_on_the_empty_face_still_runs_on_every_face():
    payload = S.ComputePayload(Assembler(HelixSpec((10.0, 10.0), 1.0, 0.0, -1.0, 0.5)), [], [])
    inputs = [S.AggregateInput("helix", [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]], "", (0.0, 0.0))]
    aggregate = S.AggregateSpec([], [S.AggregateGroup([], inputs, [], None)], [], S.MachineParams())
    intent = create_intent_from_nodes([NodeRequest("helix", 0, StageSpec.Compute(two_pockets(), payload), 0),
                                       NodeRequest("agg", 0, StageSpec.Aggregate(aggregate), 0)])
    ops = run_intent(intent, None, None)
    tops = [p for p in moves(ops) if p[2] == pytest.approx(0.0)]
    assert len(tops) == 2  # the helix once per face


# ---- the joins between steps never rapid into material ---------------------------------------------

ISLANDS = [circle_cw(30, 30, 8), circle_cw(70, 30, 8)]


@pytest.mark.parametrize("boundary, islands, target_z", [
    (rect(0, 0, 60, 40), [], -5.0),      # the finishing profile starts in a corner whose cusp is uncut
    (rect(0, 0, 100, 60), ISLANDS, -5.0),
    (rect(0, 0, 60, 40), [], -2.5),      # 4.5 helix turns: the spiral starts over the helix's last ramp
], ids=["rectangle", "two-islands", "part-turn-helix"])
def test_planned_pockets_replay_without_a_rapid_into_material(boundary, islands, target_z):
    part = Part.from_polygons(boundary, islands, (100.0, 60.0))
    run = Milled(part, tool_radius=3.0, step_over=1.5, target_z=target_z)
    assert [s.kind for s in run.plan.steps] == ["helix", "spiral", "adaptive_clearing", "profile_inner"]
    rep = replay(run.ops, boundary, islands, 3.0)
    assert rep.descents == []
    assert rep.least_clearance >= -0.01 and rep.reachable_uncut == 0


def glyph_b():
    """DejaVu Sans "B" 150 mm tall, its counters as islands."""
    part = Part.from_geometry_multi_face(text_to_geometry("B", FontConfig("DejaVu Sans", 150.0)), (200.0, 200.0))
    sr = part.face("").stock_region
    ys = [p[1] for p in sr.boundary]
    k = 150.0 / (max(ys) - min(ys))
    scale = lambda ring: [(x * k, (y - min(ys)) * k) for x, y in ring]  # noqa: E731
    return scale(sr.boundary), [scale(i) for i in sr.islands]


def own_descents(records):
    """The landings of the rapid descents the steps make inside their own paths (not at the joins)."""
    out = set()
    for r in records:
        if not isinstance(r.output, AssemblyOutput):
            continue
        ops = r.output.ops
        pts = [(ops.command_type(i).name, ops.endpoint(i)) for i in range(len(ops))
               if ops.command_type(i).name in ("MOVE_TO", "LINE_TO", "ARC_TO")]
        for (_, a), (kind, b) in zip(pts, pts[1:]):
            if kind == "MOVE_TO" and a[:2] == b[:2] and b[2] < a[2]:
                out.add(tuple(b))
    return out


def test_the_glyph_pocket_joins_land_clear_of_the_wall_and_the_stock():
    # The B's entry is a toroidal clear along its stem; the clearing after it used to start on its band's
    # outline next to the wall, 0.09 mm inside the tool radius and over 5 mm² of material.
    boundary, islands = glyph_b()
    part = Part.from_polygons(boundary, islands, (200.0, 200.0))
    run = Milled(part, tool_radius=3.0, step_over=1.5, target_z=-1.0)
    assert [s.kind for s in run.plan.steps] == ["toroidal_clear", "adaptive_clearing", "profile_inner"]
    rep = replay(run.ops, boundary, islands, 3.0)
    assert rep.least_clearance >= -0.01
    # Descents the adaptive walk makes itself, after lifting for a resume, are the walk's own business.
    assert [d for d in rep.descents if tuple(d[0]) not in own_descents(run.records)] == []


def rooms():
    """Three 30 mm rooms in a row joined by 4.5 mm corridors: slots for a 4 mm tool."""
    pts = [(0, 0), (30, 0), (30, 12.75), (40, 12.75), (40, 0), (70, 0), (70, 12.75), (80, 12.75), (80, 0),
           (110, 0), (110, 30), (80, 30), (80, 17.25), (70, 17.25), (70, 30), (40, 30), (40, 17.25),
           (30, 17.25), (30, 30), (0, 30)]
    return [(float(x), float(y)) for x, y in pts]


def test_a_slot_between_rooms_is_cut_from_the_cleared_room():
    # Cut from its far end, the first slot started in the solid corridor: a rapid of the whole tool disk
    # into material at the join.
    boundary = rooms()
    run = Milled(Part.from_polygons(boundary, [], (110.0, 30.0)), tool_radius=2.0, step_over=1.0)
    kinds = [s.kind for s in run.plan.steps]
    assert kinds.count("slot") == 2
    # The walk goes from the room the helix enters to the far one: each slot starts at its end on the
    # helix's side, in the room cleared before it.
    helix_x = run.plan.steps[0].spec_params()["center"][0]
    leftwards = helix_x > 55.0
    for step in run.plan.steps:
        if step.kind == "slot":
            carrier = step.spec_params()["carrier"]
            assert (carrier[0][0] > carrier[-1][0]) == leftwards
    rep = replay(run.ops, boundary, [], 2.0)
    assert [d for d in rep.descents if tuple(d[0]) not in own_descents(run.records)] == []


def test_a_room_behind_a_corridor_is_cleared_by_its_whole_face_step():
    # The second room's walk starts at the slot's end, short of the room: every walk from the corridor
    # stalled there, only re-sweeping cleared ground, and that rounding-level growth handed the same
    # resume point back after each stall until the resume limit, the room left uncut.
    boundary = [(float(x), float(y)) for x, y in [(0, 0), (30, 0), (30, 12.75), (40, 12.75), (40, 0), (70, 0), (70, 30),
                                                  (40, 30), (40, 17.25), (30, 17.25), (30, 30), (0, 30)]]
    run = Milled(Part.from_polygons(boundary, [], (70.0, 30.0)), tool_radius=2.0, step_over=1.0, target_z=-5.0)
    assert [s.kind for s in run.plan.steps] == ["helix", "spiral", "adaptive_clearing", "slot", "adaptive_clearing",
                                                "profile_inner"]
    room = run.records[4]
    assert room.key == "step:4:adaptive_clearing"
    assert list(room.output.warnings) == []
    # about 2,000 commands for the room (12,000 while the walk circled at the corridor's end)
    assert len(room.output.ops) < 4000
    rep = replay(run.ops, boundary, [], 2.0)
    assert rep.reachable_uncut <= 1.0
