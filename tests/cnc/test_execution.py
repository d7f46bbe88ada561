"""Hand-built node lists run through the execute hook: conversion, the CNC nodes, completion records."""
import math
import sys


import pytest

import kelvane  # noqa: F401  (installs the execute hook)
from kelvane.cnc.execution import specs as S
from kelvane.geo import Matrix
from kelvane.ops.assembly import Assembler, AssemblyOutput
from kelvane.ops.assembly.custom import CustomSpec
from kelvane.ops.assembly.frame import FrameSpec
from kelvane.ops.assembly.helix import HelixSpec
from kelvane.ops.convert import Encoder, EncodeOutput, GcodeDialectSpec, GcodeSpec
from kelvane.ops.material.spec import FoldEntry, MaterialFoldSpec, PrismaticStock
from kelvane.ops.material.state import MaterialState
from kelvane.ops.transform.overscan import OverscanSpec
from kelvane.ops.part import Part
from kelvane.pipeline.completed import ErrorKind
from kelvane.pipeline.execute import Pipeline, PipelineCancelled, execute_stages
from kelvane.pipeline.request import NodeRequest
from kelvane.pipeline.stage import StageSpec

I = [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]
SQUARE = [(0, 0), (10, 0), (10, 10), (0, 10)]


def square_part(size=(10.0, 10.0)):
    return Part.from_polygons(SQUARE, [], size)


def compute(key, part=None, payload=None, **kw):
    payload = payload or S.ComputePayload(Assembler(FrameSpec()))
    return NodeRequest(key, 0, StageSpec.Compute(part or square_part(), payload), **kw)


def aggregate(key, groups, machine=None, wrap=()):
    spec = S.AggregateSpec(list(wrap), groups, [], machine or S.MachineParams())
    return NodeRequest(key, 0, StageSpec.Aggregate(spec))


def group(*keys, link=None, targets=None):
    inputs = [S.AggregateInput(k, I, "", targets or (0.0, 0.0)) for k in keys]
    return S.AggregateGroup([], inputs, [], link)


def run(requests, pipeline=None, progress=None):
    records = {}
    entry = pipeline.execute if pipeline else execute_stages
    entry(requests, lambda r: records.__setitem__(r.key, r), progress)
    return records


def types(ops):
    return [ops.command_type(i).name for i in range(len(ops))]


def points(ops):
    return [ops.endpoint(i) for i in range(len(ops)) if ops.command_type(i).name in ("MOVE_TO", "LINE_TO")]


# ---- conversion errors ------------------------------------------------------------------------------

class Foreign:
    pass


@pytest.mark.parametrize("stage, text", [
    (lambda: S.ComputePayload(Assembler(FrameSpec())),
     "stage is not a StageSpec, EncodeSpec, MachineTransformSpec, or MaterialFoldSpec"),
    (lambda: StageSpec.Compute(1, S.ComputePayload(1)), "part is not a Part"),
    (lambda: StageSpec.Compute(square_part(), 3), "params is not a ComputePayload"),
    (lambda: StageSpec.Compute(square_part(), S.ComputePayload(3)), "assembler is not an Assembler"),
    (lambda: StageSpec.Compute(square_part(), S.ComputePayload(Assembler(Foreign()))),
     "Unknown assembler spec type: Foreign"),
    (lambda: StageSpec.Aggregate(1), "spec is not an AggregateSpec"),
    (lambda: StageSpec.Compute(square_part(), S.ComputePayload(Assembler(FrameSpec()), [Foreign()])),
     "Unknown transformer spec type: Foreign"),
    (lambda: S.EncodeSpec("a", Encoder(Foreign())), "Unknown encoder spec type: Foreign"),
])
def test_conversion_errors_are_raised_before_anything_runs(stage, text):
    calls = []
    requests = [compute("a"), compute("b"), NodeRequest("c", 0, stage())]
    with pytest.raises(TypeError) as e:
        execute_stages(requests, calls.append)
    assert str(e.value) == text
    assert calls == []


def test_empty_list_completes_nothing_and_reports_the_end():
    completed, batches = [], []
    assert execute_stages([], completed.append, lambda f, m: batches.append((f, m))) is None
    assert (completed, batches) == ([], [(1.0, "")])


def test_failed_conversion_gives_every_part_its_workpiece_back():
    p = square_part((12.0, 7.0))
    before = (p.size_mm, p.face_ids)
    for requests in ([NodeRequest("x", 0, StageSpec.Compute(p, "not a payload"))],
                     [compute("a", p), NodeRequest("b", 0, Foreign())],
                     [compute("a", p), compute("b", p), NodeRequest("c", 0, Foreign())]):
        with pytest.raises(TypeError):
            execute_stages(requests, print)
        assert (p.size_mm, p.face_ids) == before
        assert p.has_geometry()


def test_successful_conversion_moves_the_workpiece():
    p = square_part((12.0, 7.0))
    records = run([compute("a", p), compute("b", p)])
    assert p.size_mm == (0.0, 0.0) and not p.has_geometry()
    assert records["a"].output.source_dimensions == (12.0, 7.0)
    assert records["b"].error == "contour error: Part has invalid or zero size"  # it got the emptied one


# ---- compute nodes ------------------------------------------------------------------------------------

@pytest.mark.parametrize("cut_speed, head", [(1200, ["SET_POWER", "SET_FEED_RATE"]), (0, ["SET_POWER"]),
                                             (-5, ["SET_POWER"])])
def test_state_commands_come_first(cut_speed, head):
    payload = S.ComputePayload(Assembler(FrameSpec()), power=0.5, cut_speed=cut_speed)
    out = run([compute("a", payload=payload)])["a"].output
    assert isinstance(out, AssemblyOutput)
    t = types(out.ops)
    assert t[:len(head)] == head and t[len(head)] not in ("SET_FEED_RATE", "SET_POWER")
    assert out.ops.power(0) == 0.5


def test_transformer_progress_band_then_done():
    seen = []
    payload = S.ComputePayload(Assembler(FrameSpec()), [OverscanSpec(1.0), OverscanSpec(2.0)])
    run([compute("a", payload=payload, on_progress=lambda f, m: seen.append((f, m)))])
    assert seen[-3:] == [(0.8, seen[-3][1]), (pytest.approx(0.9), seen[-2][1]), (1.0, "compute: done")]


def test_zero_width_part_has_no_source_dimensions():
    custom = S.ComputePayload(Assembler(CustomSpec(["M3"])))
    assert run([compute("a", square_part((0.0, 10.0)), custom)])["a"].output.source_dimensions is None
    assert run([compute("a", square_part((3.0, 10.0)), custom)])["a"].output.source_dimensions == (3.0, 10.0)


def test_pipeline_cache_is_shared_and_restores_the_fragments():
    pipeline = Pipeline()
    seen = []
    first = run([compute("step:0", Part.from_polygons(SQUARE, [], (10.0, 10.0), [SQUARE]),
                         on_progress=lambda f, m: seen.append(m))], pipeline)
    assert seen
    seen.clear()
    again = run([compute("step:0", on_progress=lambda f, m: seen.append(m))], pipeline)
    assert seen == []  # restored
    assert again["step:0"].output.cleared_fragments == first["step:0"].output.cleared_fragments
    seen.clear()
    run([compute("step:0", on_progress=lambda f, m: seen.append(m))])
    run([compute("step:0", on_progress=lambda f, m: seen.append(m))])
    assert seen.count("compute: done") == 2  # module-level calls share nothing


def helix(radius, token, seen):
    payload = S.ComputePayload(Assembler(HelixSpec((5.0, 5.0), radius, 0.0, -1.0, 1.0)))
    return compute("step:0", payload=payload, version_token=token, on_progress=lambda f, m: seen.append(m))


def test_a_cached_result_is_restored_only_for_the_token_it_was_stored_under():
    pipeline = Pipeline()
    seen = []
    # (radius, token, restored): a changed node under the same key with a new token recomputes and
    # replaces the entry; the entry then answers only its own token.
    for radius, token, restored in [(3.0, 1, False), (1.0, 2, False), (1.0, 2, True), (3.0, 1, False)]:
        seen.clear()
        out = run([helix(radius, token, seen)], pipeline)["step:0"].output
        assert max(math.hypot(x - 5.0, y - 5.0) for x, y, _ in points(out.ops)) == pytest.approx(radius)
        assert ("compute: done" not in seen) == restored


def test_cache_maintenance_and_budget():
    pipeline = Pipeline()
    run([compute("step:0"), aggregate("aggregate:0", [group("step:0")])], pipeline)
    used = pipeline.cache_used_bytes
    pipeline.clear_cache_prefix("step:")
    assert 0 < pipeline.cache_used_bytes < used
    pipeline.set_cache_budget_bytes(0)
    assert pipeline.cache_used_bytes == 0


def test_result_larger_than_the_budget_fails_its_node(capfd):
    r = run([compute("step:0")], Pipeline(100))["step:0"]
    assert r.error_kind == ErrorKind.CACHE_BUDGET_EXCEEDED and r.output is None
    assert r.error.startswith("Cache budget exceeded: node 'step:0'")
    assert "[kelvane] CACHE insert FAILED" in capfd.readouterr().err


# ---- aggregate, encode, fold, machine transform --------------------------------------------------------

def test_aggregate_scales_places_and_estimates():
    records = run([compute("a"), aggregate("agg", [group("a", targets=(5.0, 4.0))], S.MachineParams(1000.0))])
    agg = records["agg"].output
    assert isinstance(agg, S.AggregateOutput)
    assert max(x for x, _, _ in points(agg.ops)) == pytest.approx(4.0)  # 10 mm scaled by 0.4
    assert agg.time_estimate > 0
    assert run([compute("a"), aggregate("agg", [group("a")])])["agg"].output.time_estimate is None


@pytest.mark.parametrize("key, text", [("gone", "missing dependency: gone"),
                                       ("enc", "cannot aggregate output for dep: enc")])
def test_aggregate_failures(key, text):
    gcode = Encoder(GcodeSpec(GcodeDialectSpec(), "{}"))
    records = run([compute("a"), NodeRequest("enc", 0, S.EncodeSpec("a", gcode)),
                   aggregate("agg", [group("a", key)])])
    assert (records["agg"].error, records["agg"].error_kind) == (text, ErrorKind.OTHER)


def test_encode_never_cached_and_encodes_either_source():
    pipeline = Pipeline()
    gcode = Encoder(GcodeSpec(GcodeDialectSpec(), "{}"))
    seen = []
    for _ in range(2):
        records = run([compute("a"), aggregate("agg", [group("a")]),
                       NodeRequest("e1", 0, S.EncodeSpec("agg", gcode), on_progress=lambda f, m: seen.append(m)),
                       NodeRequest("e2", 0, S.EncodeSpec("a", gcode))], pipeline)
        assert isinstance(records["e1"].output, EncodeOutput) and isinstance(records["e2"].output, EncodeOutput)
    assert len([m for m in seen if m.startswith("gcode")]) >= 2


def test_fold_node_yields_a_material_state_and_survives_missing_keys():
    fold = MaterialFoldSpec(PrismaticStock([SQUARE], 3.0), [FoldEntry("nowhere", Matrix(), [])])
    r = run([NodeRequest("fold", 0, fold, on_progress=None)])["fold"]
    assert r.error is None and isinstance(r.output, MaterialState)


def mt_spec(source, offset=(0.0, 0.0, 0.0), reverse_z=False, mappings=()):
    return S.MachineTransformSpec(source, False, I, offset, [], reverse_z, list(mappings))


def test_machine_transform_offsets_flip_and_keeps_the_estimate():
    records = run([compute("a"), aggregate("agg", [group("a")], S.MachineParams(1000.0)),
                   NodeRequest("m", 0, mt_spec("agg", (10.0, 0.0, 0.0), True))])
    world, machine = records["agg"].output, records["m"].output
    assert isinstance(machine, S.AggregateOutput)
    assert machine.time_estimate == world.time_estimate
    assert points(machine.ops) == [(x - 10, y, -z) for x, y, z in points(world.ops)]


def test_machine_transform_non_finite_gear_ratio_fails():
    mapping = S.RotaryMappingSpec("L", 10.0, math.nan, False, (0.0, 0.0, 0.0), (0.0, 1.0, 0.0), "A", None, 0.0)
    layered = S.AggregateSpec([S.Marker.LayerStart("L", True)], [group("a")], [S.Marker.LayerEnd("L", True)], S.MachineParams())
    records = run([compute("a"), NodeRequest("agg", 0, StageSpec.Aggregate(layered)),
                   NodeRequest("m", 0, mt_spec("agg", mappings=[mapping]))])
    assert records["m"].error == "machine transform: non-finite value in gear_ratio"


# ---- callbacks -------------------------------------------------------------------------------------------

@pytest.mark.parametrize("answer, cancels", [(lambda: 1, False), (lambda: True, True), (lambda: 1 / 0, False)])
def test_on_cancelled_answers(answer, cancels):
    if cancels:
        with pytest.raises(PipelineCancelled, match="^pipeline was cancelled$"):
            run([compute("a", on_cancelled=answer)])
    else:
        assert run([compute("a", on_cancelled=answer)])["a"].error is None


def test_raising_completion_and_batch_callables_are_dropped():
    calls = []

    def boom(*a):
        calls.append(a)
        raise ValueError("dropped")

    execute_stages([compute("a"), aggregate("agg", [group("a")])], boom, boom)
    assert len([c for c in calls if len(c) == 1]) == 2
    assert any(len(c) == 2 and c[1] == "" for c in calls)


class BlankImage:
    """A libvips image as the lazy source sees it: blank, and never handed over whole."""

    bands = 1

    def __init__(self, width, height, rows=None):
        self.width, self.height, self.rows = width, height, rows

    def crop(self, left, top, width, height):
        return BlankImage(width, self.height, height)

    def write_to_memory(self):
        if self.rows is None:
            raise MemoryError("whole image refused")
        return bytes([255]) * (self.width * self.rows)


def test_on_chunk_receives_the_slabs_of_a_lazy_raster_source():
    from kelvane.ops.assembly.raster import RasterSpec
    from kelvane.ops.part.image_source import VipsChunkSource

    part = Part(None, (409.6, 204.9), (10.0, 10.0))
    part.image_source = VipsChunkSource(BlankImage(4096, 2049), in_memory_threshold_mb=0)  # 2048 rows a slab
    chunks = []
    payload = S.ComputePayload(Assembler(RasterSpec(mode="mask_scan")))
    records = run([compute("r", part, payload, on_chunk=lambda *a: chunks.append(a))])
    assert records["r"].error is None
    assert chunks == [(0, 2048, "loading slab 1/2"), (2048, 2049, "loading slab 2/2")]


def test_modules_registered():
    for name in ("kelvane.cnc.execution", "kelvane.cnc.execution.intent", "kelvane.cnc.execution.specs"):
        assert name in sys.modules
    assert sys.modules["kelvane.cnc.execution"].__doc__ == "CNC execution orchestration."
    assert sys.modules["kelvane.cnc.execution.intent"].__doc__ is None


def test_runs_from_several_threads_share_one_pipeline():
    import threading
    pipeline = Pipeline()
    results = []

    def work(i):
        records = run([compute(f"step:{i % 2}"), aggregate(f"aggregate:{i}", [group(f"step:{i % 2}")])], pipeline)
        results.append(records[f"aggregate:{i}"].error)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=60)
    assert results == [None] * 6
