"""The adaptive clearing and wavefront assemblers run as pipeline compute nodes."""
import math
import re
import subprocess
import sys

import pytest

import kelvane  # noqa: F401  (installs the execute hook)
from kelvane.cnc.execution import specs as S
from kelvane.ops.assembly import Assembler
from kelvane.ops.assembly.adaptive import AdaptiveClearingSpec
from kelvane.ops.assembly.wavefront import AdaptiveWavefrontSpec
from kelvane.ops.part import Part
from kelvane.pipeline.execute import Pipeline, PipelineCancelled
from kelvane.pipeline.request import NodeRequest
from kelvane.pipeline.stage import StageSpec
from machining_replay import replay

RECT = [(0.0, 0.0), (60.0, 0.0), (60.0, 40.0), (0.0, 40.0)]
# Three 20 x 20 rooms joined by 4 mm passages, too narrow for a 6 mm tool.
THREE = [(0, 0), (20, 0), (20, 8), (30, 8), (30, 0), (50, 0), (50, 8), (60, 8), (60, 0), (80, 0), (80, 20),
         (60, 20), (60, 12), (50, 12), (50, 20), (30, 20), (30, 12), (20, 12), (20, 20), (0, 20)]


def execute(part, spec):
    seen = []
    request = NodeRequest("step:0", 0, StageSpec.Compute(part, S.ComputePayload(Assembler(spec))),
                          on_progress=lambda f, m: seen.append((f, m)))
    records = {}
    Pipeline().execute([request], lambda r: records.__setitem__(r.key, r), None)
    record = records["step:0"]
    assert record.error is None, record.error
    return record.output, seen


def moves(ops):
    return [c for c in ops.to_dict()["commands"] if c["type"] in ("MOVE_TO", "LINE_TO")]


def test_whole_face_clears_warns_nothing_and_pushes_the_fragments():
    out, seen = execute(Part.from_polygons(RECT, [], (60.0, 40.0)), AdaptiveClearingSpec(target_z=-2.0))
    assert seen == [(0.0, "adaptive_clearing: assemble"), (1.0, "adaptive_clearing: done"), (1.0, "compute: done")]
    assert out.warnings == []
    cuts = [c for c in moves(out.ops) if c["type"] == "LINE_TO"]
    assert len(cuts) > 100 and {c["end"][2] for c in cuts} == {-2.0}
    (effect,) = out.material_effects
    assert (effect.z_from, effect.z_to) == (None, -2.0)
    assert effect.polygons == out.cleared_fragments and effect.polygons


FIND_REGIONS_CHILD = r"""
import sys
sys.path[:0] = {paths!r}
import kelvane
from kelvane.cnc.execution import specs as S
from kelvane.ops.assembly import Assembler
from kelvane.ops.assembly.adaptive import AdaptiveClearingSpec
from kelvane.ops.part import Part
from kelvane.pipeline.execute import Pipeline
from kelvane.pipeline.request import NodeRequest
from kelvane.pipeline.stage import StageSpec
request = NodeRequest("a", 0, StageSpec.Compute(Part.from_polygons({pocket!r}, [], (60.0, 40.0)),
                      S.ComputePayload(Assembler(AdaptiveClearingSpec(step_length={step!r})), profile=True)))
Pipeline().execute([request], lambda r: None, None)
"""


def test_regions_are_looked_for_only_when_the_whole_face_fails():
    # A fresh process, so that the node's profiling summary holds this run alone.  (The region walks
    # after a failed whole face are run by the C++ tests, whose walks can be made to fail.)
    code = FIND_REGIONS_CHILD.format(paths=[p for p in sys.path if p], pocket=RECT, step=0.6)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert "adaptive_clearing" in out
    assert "ops::feature::region::find_regions" not in out


def test_region_walks_cut_the_seeds_they_start_from():
    # The whole face's walk stops at the first passage: each other room's walk starts from a seed disk no
    # move has cut.  It goes down a helix at the feed round the seed's centre and cuts the seed before
    # walking, rather than dropping onto it at a rapid.
    out, _ = execute(Part.from_polygons(THREE, [], (80.0, 20.0)), AdaptiveClearingSpec(target_z=-2.0))
    rep = replay(out.ops, THREE, [], 3.0, travel_at="highest")
    assert (rep.rapid_descents_into_material, rep.max_travel_incursion) == (0, 0.0)
    assert rep.least_clearance >= -0.01
    # Each room is entered: a feed move reaches the floor in every one.
    floor = [c["end"] for c in moves(out.ops) if c["type"] == "LINE_TO" and c["end"][2] == -2.0]
    assert [any(x0 < x < x0 + 20 for x, _, _ in floor) for x0 in (0, 30, 60)] == [True] * 3


@pytest.mark.parametrize("kwargs, detail", [
    (dict(step_length=0.0), "step_length must be positive and finite (got 0.0)"),
    (dict(step_length=5e-324), "step_length must be at least 0.0003 for a tool of radius 3.0 (got 5e-324)"),
    (dict(start_pos=(math.nan, 20.0)), "start_pos must be finite (got (nan, 20.0))"),
    (dict(start_heading=math.inf), "start_heading must be finite (got inf)"),
    (dict(safe_z=math.nan), "safe_z must be finite (got nan)"),
])
def test_settings_the_walk_refuses_never_reach_a_node(kwargs, detail):
    # They used to run: the node finished with two commands and one REGION_FAILED warning per region.
    with pytest.raises(ValueError, match="^" + re.escape(detail) + "$"):
        execute(Part.from_polygons(THREE, [], (80.0, 20.0)), AdaptiveClearingSpec(**kwargs))


def test_cw_in_any_case_is_clockwise_through_the_pipeline():
    part = lambda: Part.from_polygons(RECT, [], (60.0, 40.0))  # noqa: E731
    upper, _ = execute(part(), AdaptiveClearingSpec(cut_direction="CW"))
    cw, _ = execute(part(), AdaptiveClearingSpec(cut_direction="cw"))
    ccw, _ = execute(part(), AdaptiveClearingSpec(cut_direction="clockwise"))
    assert moves(upper.ops) == moves(cw.ops) != moves(ccw.ops)


def test_the_wavefront_runs_as_an_assembler_too():
    out, seen = execute(Part.from_polygons(RECT, [], (60.0, 40.0)), AdaptiveWavefrontSpec(2.0, -1.0))
    assert seen == [(0.0, "wavefront: assemble"), (1.0, "wavefront: done"), (1.0, "compute: done")]
    assert out.warnings == [] and out.material_effects is None
    assert {c["end"][2] for c in moves(out.ops)} == {-1.0}
    assert len(out.cleared_fragments) >= 1


def wavefront_request(on_cancelled, seen):
    # A disk of radius 30 resampled every 0.05 mm: some 40,000 moves, nearly all in its 20 rings, and a
    # wave or two along the wall.
    disk = [(30 + 30 * math.cos(2 * math.pi * i / 200), 30 + 30 * math.sin(2 * math.pi * i / 200)) for i in range(200)]
    part = Part.from_polygons(disk, [], (60.0, 60.0))
    payload = S.ComputePayload(Assembler(AdaptiveWavefrontSpec(1.5, -1.0, 1.0, 0.05)))
    return NodeRequest("step:0", 0, StageSpec.Compute(part, payload), on_progress=lambda f, m: seen.append(m),
                       on_cancelled=on_cancelled)


def test_the_wavefront_polls_the_nodes_cancellation_by_work():
    # Once per 4,096 points made, tested or cut, within the rings and the waves: it used to be asked only
    # before each wave, after every ring was cut.
    asked, seen, records = [], [], {}
    Pipeline().execute([wavefront_request(lambda: asked.append(1) or False, seen)],
                       lambda r: records.__setitem__(r.key, r), None)
    cut = len(moves(records["step:0"].output.ops))
    assert cut > 30_000 and len(asked) >= cut // 4096
    # Answered True at the fifth poll, the node stops there: nothing more is asked or reported.
    asked, seen, records = [], [], {}
    with pytest.raises(PipelineCancelled, match="^pipeline was cancelled$"):
        Pipeline().execute([wavefront_request(lambda: asked.append(1) or len(asked) >= 5, seen)],
                           lambda r: records.__setitem__(r.key, r), None)
    assert records["step:0"].output is None
    assert len(asked) == 5 and seen == ["wavefront: assemble"]


def test_the_walk_polls_the_nodes_cancellation():
    # on_cancelled answers True from its fourth call: the node's start check and two polls of the walk
    # (one per 256 iterations) pass, and the walk stops at the next one.  It used to be asked only
    # before and after the whole walk.
    asked = []

    def on_cancelled():
        asked.append(1)
        return len(asked) >= 4

    part = Part.from_polygons([(0.0, 0.0), (120.0, 0.0), (120.0, 80.0), (0.0, 80.0)], [], (120.0, 80.0))
    seen = []
    request = NodeRequest("step:0", 0, StageSpec.Compute(part, S.ComputePayload(Assembler(AdaptiveClearingSpec()))),
                          on_progress=lambda f, m: seen.append(m), on_cancelled=on_cancelled)
    records = {}
    with pytest.raises(PipelineCancelled, match="^pipeline was cancelled$"):
        Pipeline().execute([request], lambda r: records.__setitem__(r.key, r), None)
    assert records["step:0"].output is None
    assert len(asked) == 4
    assert seen == ["adaptive_clearing: assemble"]

