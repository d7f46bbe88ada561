"""kelvane.pipeline: the package tree, the value classes and the execution entries' argument checks.

Running requests needs the CNC layer's execute hook; until it is installed both entries refuse to run.
"""
import sys

import pytest

from conftest import raises_exact

import kelvane.pipeline as pipeline
from kelvane.pipeline.cache import CacheKey
from kelvane.pipeline.completed import CompletedNode, ErrorKind
from kelvane.pipeline.execute import Pipeline, PipelineCancelled, clear_cache, execute_stages
from kelvane.pipeline.request import NodeRequest
from kelvane.pipeline.stage import StageSpec



def test_package_tree_and_docstrings():
    assert pipeline.__all__ == ["cache", "stage", "request", "completed", "execute"]
    docs = {"cache": "Cache key type used by the pipeline cache.",
            "stage": "Stage types: what one node of an intent tree runs.",
            "request": "Node request types.", "completed": "Completion record types.",
            "execute": "Pipeline execution entry point."}
    for name, doc in docs.items():
        module = sys.modules["kelvane.pipeline." + name]
        assert getattr(pipeline, name) is module
        assert module.__doc__ == doc
    assert sys.modules["kelvane.pipeline"] is pipeline
    assert pipeline.__doc__.startswith("Runtime intent-tree pipeline.")
    assert sys.modules["kelvane.pipeline.completed"].__all__ == ["ErrorKind", "CompletedNode"]
    assert sys.modules["kelvane.pipeline.execute"].__all__ == [
        "PipelineCancelled", "execute_stages", "clear_cache", "Pipeline"]
    assert issubclass(PipelineCancelled, RuntimeError)


def test_node_request_defaults_and_fields():
    stage = StageSpec.Aggregate(object())
    r = NodeRequest("k", 3, stage)
    assert (r.key, r.generation_id, r.stage, r.version_token, r.cacheable) == ("k", 3, stage, 0, True)
    assert (r.on_progress, r.on_cancelled, r.on_chunk) == (None, None, None)
    full = NodeRequest(key="k", generation_id=2**64 - 1, stage=None, version_token=5, on_progress=print,
                       on_cancelled=None, on_chunk=len, cacheable=False)
    assert (full.generation_id, full.version_token, full.on_progress, full.on_chunk, full.cacheable) == (
        2**64 - 1, 5, print, len, False)


@pytest.mark.parametrize("change, error, message", [
    ({"key": 3}, TypeError, "argument 'key': 'int' object is not an instance of 'str'"),
    ({"generation_id": -1}, OverflowError, "argument 'generation_id': can't convert negative int to unsigned"),
    ({"generation_id": 2**64}, OverflowError, "argument 'generation_id': int too big to convert"),
    ({"generation_id": 1.0}, TypeError,
     "argument 'generation_id': 'float' object cannot be interpreted as an integer"),
    ({"version_token": -1}, OverflowError, "argument 'version_token': can't convert negative int to unsigned"),
    ({"version_token": 2.5}, TypeError,
     "argument 'version_token': 'float' object cannot be interpreted as an integer"),
    ({"cacheable": 1}, TypeError, "argument 'cacheable': 'int' object is not an instance of 'bool'"),
    ({"on_progress": 1}, TypeError, "argument 'on_progress': 'int' object is not callable"),
    ({"on_cancelled": "x"}, TypeError, "argument 'on_cancelled': 'str' object is not callable"),
    ({"on_chunk": []}, TypeError, "argument 'on_chunk': 'list' object is not callable"),
])
def test_node_request_refuses_bad_arguments(change, error, message):
    args = {"key": "k", "generation_id": 1, "stage": None, **change}
    with raises_exact(error, message):
        NodeRequest(**args)


@pytest.mark.parametrize("holder", [
    lambda o: NodeRequest("k", 1, o),
    lambda o: NodeRequest("k", 1, None, on_progress=o.method),
    lambda o: StageSpec.Compute(None, [o]),
    lambda o: StageSpec.Aggregate(o),
])
def test_held_objects_are_collectable_through_cycles(holder):
    import gc
    import weakref

    class Held:
        def method(self, *args):
            pass

    o = Held()
    o.holder = holder(o)  # a cycle through the holder
    ref = weakref.ref(o)
    del o
    gc.collect()
    assert ref() is None


def test_cache_key():
    k = CacheKey('step:"a"\\b')
    assert k.tag == 'step:"a"\\b'
    assert repr(k) == 'CacheKey(tag="step:\\"a\\"\\\\b")'
    assert repr(CacheKey("a\nb")) == 'CacheKey(tag="a\\nb")'
    assert k == CacheKey('step:"a"\\b') and k != CacheKey("other")
    assert hash(k) == hash('step:"a"\\b')
    with raises_exact(TypeError, "argument 'tag': 'int' object is not an instance of 'str'"):
        CacheKey(3)


def test_stage_spec_variants():
    with pytest.raises(TypeError, match="cannot create"):
        StageSpec()
    part, params = object(), {"depth": 1}
    c = StageSpec.Compute(part, params)
    assert isinstance(c, StageSpec) and c.face_id == ""
    match c:
        case StageSpec.Compute(p, q, f):
            assert (p, q, f) == (part, params, "")
        case _:
            pytest.fail("no match")
    match StageSpec.Aggregate(spec="s"):
        case StageSpec.Compute():
            pytest.fail("wrong variant")
        case StageSpec.Aggregate(spec):
            assert spec == "s"
    assert StageSpec.Compute(1, 2, face_id="f").face_id == "f"
    assert StageSpec.Compute.__qualname__ == "StageSpec.Compute"
    assert StageSpec.Aggregate.__qualname__ == "StageSpec.Aggregate"
    assert StageSpec.Compute.__match_args__ == ("part", "params", "face_id")
    assert StageSpec.Aggregate.__match_args__ == ("spec",)
    assert StageSpec.Compute.__text_signature__ == "(part, params, face_id=...)"
    assert StageSpec.Aggregate.__text_signature__ == "(spec)"
    assert StageSpec.Compute.__module__ == "kelvane.pipeline.stage"
    assert StageSpec.__doc__.startswith("The stage of one node of the intent tree.\n\n")
    assert "leaf node" in StageSpec.__doc__ and "interior node" in StageSpec.__doc__
    with raises_exact(TypeError, "argument 'face_id': 'int' object is not an instance of 'str'"):
        StageSpec.Compute(1, 2, 3)
    with pytest.raises(TypeError):
        StageSpec.Aggregate()


@pytest.mark.parametrize("member, number, value", [
    ("CANCELLED", 0, "cancelled"),
    ("UPSTREAM_FAILED", 1, "upstream_failed"),
    ("CACHE_BUDGET_EXCEEDED", 2, "cache_budget_exceeded"),
    ("CACHE_LOCK_POISONED", 3, "cache_lock_poisoned"),
    ("OTHER", 4, "other"),
])
def test_error_kind_members(member, number, value):
    kind = getattr(ErrorKind, member)
    assert kind is getattr(ErrorKind, member)
    assert int(kind) == number
    assert kind.value == value
    assert str(kind) == repr(kind) == "ErrorKind." + member
    with pytest.raises(TypeError):
        ErrorKind(number)


def test_completed_node_has_no_constructor():
    with pytest.raises(TypeError):
        CompletedNode()


def test_pipeline_maintenance_without_entries():
    p = Pipeline()
    assert (p.cache_budget_bytes, p.cache_used_bytes) == (2147483648, 0)
    assert p.clear_cache() is None and p.clear_cache_prefix("step:") is None
    assert p.set_cache_budget_bytes(1024) is None
    assert (p.cache_budget_bytes, p.cache_used_bytes) == (1024, 0)
    assert Pipeline(budget_bytes=0).cache_budget_bytes == 0
    assert Pipeline(2**64 - 1).cache_budget_bytes == 2**64 - 1
    assert clear_cache() is None
    assert Pipeline.cache_used_bytes.__doc__ == "Current bytes in use by the cache."
    assert Pipeline.cache_budget_bytes.__doc__ == "Configured byte budget."
    assert Pipeline.clear_cache.__doc__ == "Clear the entire cache."
    assert Pipeline.__text_signature__ == "(budget_bytes=2147483648)"
    assert execute_stages.__text_signature__ == "(nodes, on_completed, on_batch_progress=None)"


@pytest.mark.parametrize("call, error, message", [
    (lambda: Pipeline(budget_bytes=-1), OverflowError, "argument 'budget_bytes': can't convert negative int to unsigned"),
    (lambda: Pipeline(budget_bytes=2**64), OverflowError, "argument 'budget_bytes': int too big to convert"),
    (lambda: Pipeline(budget_bytes=1.5), TypeError,
     "argument 'budget_bytes': 'float' object cannot be interpreted as an integer"),
    (lambda: Pipeline().clear_cache_prefix(3), TypeError,
     "argument 'prefix': 'int' object is not an instance of 'str'"),
    (lambda: Pipeline().set_cache_budget_bytes(-1), OverflowError,
     "argument 'budget': can't convert negative int to unsigned"),
    (lambda: Pipeline().execute(3, print, None), TypeError,
     "argument 'nodes': 'int' object is not an instance of 'Sequence'"),
    (lambda: Pipeline().execute([NodeRequest("k", 1, None), "x"], print, None), TypeError,
     "argument 'nodes': 'str' object is not an instance of 'NodeRequest'"),
    (lambda: Pipeline().execute([], print), TypeError,
     "execute() missing required argument 'on_batch_progress' (pos 3)"),
    (lambda: execute_stages("ab", print), TypeError, "argument 'nodes': expected a sequence, not str"),
    (lambda: execute_stages([], None), TypeError, "argument 'on_completed': 'NoneType' object is not callable"),
    (lambda: Pipeline().execute([], print, 5), TypeError,
     "argument 'on_batch_progress': 'int' object is not callable"),
    (lambda: execute_stages([], print, on_batch_progress="x"), TypeError,
     "argument 'on_batch_progress': 'str' object is not callable"),
])
def test_entries_refuse_bad_arguments_before_running(call, error, message):
    with raises_exact(error, message):
        call()
