"""Intents: creation from plans and node lists, runs, update/invalidate eviction and cancellation."""
import _thread
import math
import signal
import threading

import pytest

from conftest import raises_exact

import kelvane  # noqa: F401  (installs the execute hook)
from kelvane.cnc.execution import specs as S
from kelvane.cnc.execution.intent import Intent, create_intent, create_intent_from_nodes, run_intent
from kelvane.cnc.plan import Plan
from kelvane.cnc.plan.clearing import plan_clearing
from kelvane.cnc.plan.entry import plan_entry
from kelvane.ops import Ops
from kelvane.ops.assembly import Assembler
from kelvane.ops.assembly.frame import FrameSpec
from kelvane.ops.assembly.helix import HelixSpec
from kelvane.ops.assembly.wavefront import AdaptiveWavefrontSpec
from kelvane.ops.part import Part
from kelvane.pipeline.execute import Pipeline, PipelineCancelled
from kelvane.pipeline.request import NodeRequest
from kelvane.pipeline.stage import StageSpec

I = [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]
SQUARE = [(0, 0), (10, 0), (10, 10), (0, 10)]
POCKET = [(0, 0), (40, 0), (40, 30), (0, 30)]


def square_part():
    return Part.from_polygons(SQUARE, [], (10.0, 10.0))


def compute(key, token=0, sources=(), part=None):
    payload = S.ComputePayload(Assembler(FrameSpec()), [], list(sources))
    return NodeRequest(key, 0, StageSpec.Compute(part or square_part(), payload), token)


def aggregate(key, sources, token=0, wrap=()):
    inputs = [S.AggregateInput(k, I, "", (0.0, 0.0)) for k in sources]
    spec = S.AggregateSpec(list(wrap), [S.AggregateGroup([], inputs, [], None)], [], S.MachineParams())
    return NodeRequest(key, 0, StageSpec.Aggregate(spec), token)


def hand_built(tokens=None):
    """a <- b <- c (state sources), d alone, the aggregate over all four."""
    t = {"a": 0, "b": 0, "c": 0, "d": 0, "agg": 0, **(tokens or {})}
    return create_intent_from_nodes([compute("a", t["a"]), compute("b", t["b"], ["a"]), compute("c", t["c"], ["b"]),
                                     compute("d", t["d"]), aggregate("agg", "abcd", t["agg"])])


class Run:
    """One run_intent call: its result, the keys whose node computed, and every completion record."""

    def __init__(self, intent, pipeline=None):
        self.messages, self.records = [], []
        self.ops = run_intent(intent, self.records.append, lambda f, m: self.messages.append(m), pipeline)
        self.computed = sorted(m.split("\t")[0] for m in self.messages
                               if m.endswith("\tcompute: done") and not m.startswith("\t"))


def computed_by_execute(pipeline, nodes):
    """The keys whose node computed when `nodes` ran through pipeline.execute (no aggregate needed)."""
    messages = []
    pipeline.execute(nodes, lambda r: None, lambda f, m: messages.append(m))
    return sorted(m.split("\t")[0] for m in messages if m.endswith("\tcompute: done") and not m.startswith("\t"))


def entry_plan(target_z=-5.0, **kw):
    plan = Plan(POCKET)
    plan.extend(plan_entry(POCKET, (20, 15), 12.0, tool_radius=2.0, target_z=target_z, **kw))
    return plan


def pocket_part():
    return Part.from_polygons(POCKET, [], (40.0, 30.0))


def lowest_z(ops):
    return min(ops.endpoint(i)[2] for i in range(len(ops))
               if ops.command_type(i).name in ("MOVE_TO", "LINE_TO", "ARC_TO"))


# ---- the class and its arguments -------------------------------------------------------------------

def test_intent_has_no_constructor_and_documents_its_entries():
    with pytest.raises(TypeError):
        Intent()
    firsts = [obj.__doc__.split("\n")[0]
              for obj in (Intent, create_intent, create_intent_from_nodes, run_intent, Intent.step_count)]
    assert firsts == [
        "An executable Intent produced by [`create_intent`].",
        "Convert a Plan and Part into an executable Intent.",
        "Build an Intent from a list of raw :class:`~kelvane.pipeline.request.NodeRequest` objects.",
        "Run an Intent through the pipeline, consuming the node list.",
        "Number of compute nodes in this intent (excluding the final aggregate).",
    ]


def test_repr_and_step_count_follow_the_node_list():
    intent = hand_built()
    assert (repr(intent), intent.step_count) == ("Intent(nodes=5, tracked=5)", 4)
    Run(intent)
    assert (repr(intent), intent.step_count) == ("Intent(nodes=0, tracked=5)", 0)
    shared = create_intent_from_nodes([compute("a", 1), compute("a", 2)])
    assert repr(shared) == "Intent(nodes=2, tracked=1)"


@pytest.mark.parametrize("call, name, error", [
    (lambda: create_intent(1, square_part(), 0), "plan", TypeError),
    (lambda: create_intent(Plan(SQUARE), 1, 0), "part", TypeError),
    (lambda: create_intent(Plan(SQUARE), square_part(), -1), "generation_id", OverflowError),
    (lambda: create_intent(Plan(SQUARE), square_part(), 2 ** 64), "generation_id", OverflowError),
    (lambda: create_intent(Plan(SQUARE), square_part(), "7"), "generation_id", TypeError),
    (lambda: create_intent_from_nodes(1), "nodes", TypeError),
    (lambda: create_intent_from_nodes([compute("a"), 3]), "nodes", TypeError),
    (lambda: run_intent(1), "intent", TypeError),
    (lambda: run_intent(hand_built(), 3), "on_completed", TypeError),
    (lambda: run_intent(hand_built(), None, 3), "on_batch_progress", TypeError),
    (lambda: run_intent(hand_built(), pipeline=3), "pipeline", TypeError),
    (lambda: hand_built().update(1), "new_intent", TypeError),
    (lambda: hand_built().update(hand_built(), 3), "pipeline", TypeError),
    (lambda: hand_built().invalidate("ab"), "keys", TypeError),
    (lambda: hand_built().invalidate([1]), "keys", TypeError),
    (lambda: hand_built().invalidate(["a"], 3), "pipeline", TypeError),
])
def test_argument_errors_name_the_parameter(call, name, error):
    with pytest.raises(error, match=f"^argument '{name}'"):
        call()


def test_argument_errors_leave_the_intent_unchanged():
    intent = hand_built()
    with pytest.raises(TypeError):
        run_intent(intent, pipeline="no")
    assert intent.step_count == 4


def test_failed_node_conversion_puts_the_workpieces_back():
    p = square_part()
    with pytest.raises(TypeError):
        create_intent_from_nodes([compute("a", part=p), compute("b", part=p), NodeRequest("c", 0, 3)])
    assert p.size_mm == (10.0, 10.0) and p.has_geometry()
    create_intent_from_nodes([compute("a", part=p)])
    assert not p.has_geometry()  # a successful conversion takes it


# ---- runs --------------------------------------------------------------------------------------------

NO_AGGREGATE = "pipeline produced no aggregate output: "


def test_run_consumes_the_nodes_and_a_second_run_has_no_aggregate():
    intent = hand_built()
    first = Run(intent)
    assert isinstance(first.ops, Ops) and len(first.ops) > 0
    assert sorted(r.key for r in first.records) == ["a", "agg", "b", "c", "d"]
    assert all(r.error is None for r in first.records)
    with raises_exact(RuntimeError, NO_AGGREGATE + "the intent has no nodes (already run?)"):
        run_intent(intent)


def empty_part():
    p = square_part()
    create_intent_from_nodes([compute("taker", part=p)])  # leaves p without a workpiece
    return p


@pytest.mark.parametrize("nodes, cause", [
    (lambda: [], "the intent has no nodes"),  # never had any: nothing says it ran
    (lambda: [compute("a")], "no node delivered one and none failed"),
    (lambda: [compute("a"), aggregate("agg", ["missing"])], "node 'agg' failed: missing dependency: missing"),
    # The first failure names the cause, not the upstream failures it brings after it.
    (lambda: [compute("a", part=empty_part()), compute("b", 0, ["a"]), aggregate("agg", "ab")],
     "node 'a' failed: contour error: Part has invalid or zero size"),
])
def test_no_aggregate_output_names_its_cause(nodes, cause):
    with raises_exact(RuntimeError, NO_AGGREGATE + cause):
        run_intent(create_intent_from_nodes(nodes()))


def test_a_plan_for_a_tool_that_fits_nowhere_is_refused_before_any_run():
    with pytest.raises(ValueError, match=r"^a tool of radius 30 mm fits nowhere in face \"\"$"):
        plan_clearing(pocket_part(), tool_radius=30.0)


def test_only_an_intent_that_ran_is_asked_whether_it_already_ran():
    intent = create_intent_from_nodes([])
    for _ in range(2):  # an intent that never had nodes has not run, however often it is run
        with raises_exact(RuntimeError, NO_AGGREGATE + "the intent has no nodes"):
            run_intent(intent)


def test_the_last_aggregate_to_complete_wins():
    # "outer" reads "inner", so it completes after it; its job markers make the two tell apart.
    nodes = [compute("a"), aggregate("inner", ["a"]), aggregate("outer", ["inner"], wrap=[S.Marker.JobStart(True)])]
    ops = run_intent(create_intent_from_nodes(nodes))
    assert ops.command_type(0).name == "JOB_START"


def test_raising_callables_are_dropped():
    def boom(*a):
        raise ValueError("dropped")

    assert len(run_intent(hand_built(), boom, boom)) > 0


# ---- update and invalidate ------------------------------------------------------------------------

def warmed(pipeline, **tokens):
    intent = hand_built(tokens)
    Run(intent, pipeline)
    return intent


@pytest.mark.parametrize("tokens, evicted", [
    ({}, []),
    ({"b": 1}, ["b", "c"]),
    ({"a": 5}, ["a", "b", "c"]),
    ({"d": 5}, ["d"]),
])
def test_update_evicts_changed_tokens_and_their_dependents(tokens, evicted):
    pipeline = Pipeline()
    intent = warmed(pipeline)
    rebuilt = hand_built(tokens)
    assert intent.update(rebuilt, pipeline) is None
    assert rebuilt.step_count == 0 and intent.step_count == 4
    # The aggregate is among the dependents whenever anything is evicted; it has no "compute: done".
    assert Run(intent, pipeline).computed == evicted


def test_update_evicts_removed_keys_through_the_new_dependents_but_not_new_keys():
    pipeline = Pipeline()
    intent = warmed(pipeline)
    computed_by_execute(pipeline, [compute("e")])  # cached, yet never part of the intent
    # "a" disappears; the new "b" still reads it, so "b" and "c" go too. "e" is new: kept.
    rebuilt = create_intent_from_nodes([compute("b", 0, ["a"]), compute("c", 0, ["b"]), compute("d"),
                                        compute("e"), aggregate("agg", "bcde")])
    intent.update(rebuilt, pipeline)
    assert repr(intent) == "Intent(nodes=5, tracked=5)"
    assert Run(intent, pipeline).computed == ["b", "c"]


def test_invalidate_evicts_the_closure_and_keeps_the_nodes():
    pipeline = Pipeline()
    computed_by_execute(pipeline, [compute("zz")])
    Run(create_intent_from_nodes([compute("a"), compute("b", 0, ["a"]), aggregate("agg", "ab")]), pipeline)
    again = create_intent_from_nodes([compute("a"), compute("b", 0, ["a"]), aggregate("agg", "ab")])
    assert again.invalidate(["a", "zz"], pipeline) is None
    assert repr(again) == "Intent(nodes=3, tracked=3)"
    assert Run(again, pipeline).computed == ["a", "b"]
    # "zz" belongs to no node, yet its entry went.
    assert computed_by_execute(pipeline, [compute("zz")]) == ["zz"]


def test_update_and_invalidate_without_a_pipeline_leave_a_given_one_alone():
    pipeline = Pipeline()
    intent = warmed(pipeline)
    intent.update(hand_built({"a": 3}))
    intent.invalidate(["a", "b", "c", "d", "agg"])
    # Only "a" recomputes, for its new token, and what reads it: nothing was evicted from the given
    # pipeline ("d" is restored).
    assert Run(intent, pipeline).computed == ["a", "b", "c"]


def test_run_without_a_pipeline_recomputes_every_time():
    assert Run(hand_built()).computed == ["a", "b", "c", "d"]
    assert Run(hand_built()).computed == ["a", "b", "c", "d"]


def test_update_from_itself_resynchronises_and_keeps_its_flag():
    pipeline = Pipeline()
    intent = warmed(pipeline)
    intent.update(hand_built(), pipeline)  # nodes back in place
    assert intent.update(intent, pipeline) is None
    assert repr(intent) == "Intent(nodes=5, tracked=5)"
    assert Run(intent, pipeline).computed == []
    intent.update(intent)  # an emptied intent: every tracked key disappears
    assert repr(intent) == "Intent(nodes=0, tracked=0)"


# ---- stale results ---------------------------------------------------------------------------------

def helix_job(z_end, token=0, on_cancelled=None):
    """One helix node "h" down to z_end, and the aggregate over it."""
    payload = S.ComputePayload(Assembler(HelixSpec((5.0, 5.0), 2.0, 0.0, z_end, 1.0)))
    h = NodeRequest("h", 0, StageSpec.Compute(square_part(), payload), token, on_cancelled=on_cancelled)
    return create_intent_from_nodes([h, aggregate("agg", ["h"])])


@pytest.mark.parametrize("edit", ["update", "invalidate"])
def test_a_result_superseded_while_it_computes_leaves_nothing_in_the_cache(edit):
    pipeline = Pipeline()
    edited = helix_job(-2.0, token=1 if edit == "update" else 0)
    polls = []

    def edit_from_another_thread():
        # The node polls this while it computes -5.0; the host edits the job meanwhile.
        if not polls:
            if edit == "update":
                worker = threading.Thread(target=intent.update, args=(edited, pipeline))
            else:
                worker = threading.Thread(target=intent.invalidate, args=(["h"], pipeline))
            worker.start()
            worker.join()
        polls.append(1)
        return False

    intent = helix_job(-5.0, on_cancelled=edit_from_another_thread)
    records = []
    with raises_exact(RuntimeError, NO_AGGREGATE + "node 'h' failed: superseded"):
        run_intent(intent, records.append, pipeline=pipeline)
    assert {r.key: r.error for r in records} == {"h": "superseded", "agg": "upstream failed"}
    assert pipeline.cache_used_bytes == 0
    if edit == "invalidate":
        intent.update(edited, pipeline)  # same tokens: evicts nothing, the host has invalidated already
    assert lowest_z(run_intent(intent, pipeline=pipeline)) == pytest.approx(-2.0)


def test_an_edited_node_invalidated_after_a_run_gives_the_new_toolpath():
    # The host edits the helix under the same key and token and, as an unchanged token asks, invalidates
    # it before the update: the aggregate over it used to be restored from the cache (lowest z -1).
    pipeline = Pipeline()
    intent = helix_job(-1.0)
    assert lowest_z(run_intent(intent, pipeline=pipeline)) == pytest.approx(-1.0)
    intent.invalidate(["h"], pipeline)
    intent.update(helix_job(-10.0), pipeline)
    assert lowest_z(run_intent(intent, pipeline=pipeline)) == pytest.approx(-10.0)


def test_invalidate_after_a_run_evicts_the_dependents_of_the_run():
    # The run emptied the intent; the eviction still follows the graph of the nodes it ran.  The
    # aggregate alone, with none of its sources in the run, restores only while its entry is there.
    pipeline = Pipeline()
    intent = warmed(pipeline)
    alone = [aggregate("agg", "abcd")]
    records = []
    pipeline.execute(alone, records.append, None)
    assert [r.error for r in records] == [None]
    intent.invalidate(["c"], pipeline)
    records.clear()
    pipeline.execute([aggregate("agg", "abcd")], records.append, None)
    assert [r.error for r in records] == ["missing dependency: a"]
    assert computed_by_execute(pipeline, [compute("a"), compute("b", 0, ["a"]), compute("c", 0, ["b"])]) == ["c"]


def room_plan(steps):
    plan = Plan(POCKET)
    plan.extend(plan_entry(POCKET, (20, 15), 12.0, tool_radius=2.0, target_z=-5.0)[:steps])
    return plan


def test_a_newer_generation_of_a_job_releases_the_aggregate_it_replaces():
    pipeline = Pipeline()
    part = pocket_part()
    sizes = []
    for generation in range(1, 5):
        run = Run(create_intent(room_plan(2), part, generation), pipeline)
        assert run.computed == ([] if generation > 1 else ["step:0:helix", "step:1:spiral"])
        sizes.append(pipeline.cache_used_bytes)
    assert sizes == [sizes[0]] * 4
    # Another job (other step keys) keeps its own aggregate: generation 5 of it restores all of it.
    Run(create_intent(room_plan(1), part, 5), pipeline)
    Run(create_intent(room_plan(2), part, 6), pipeline)
    again = Run(create_intent(room_plan(1), part, 5), pipeline)
    assert not any(m.startswith("aggregate:5\t") for m in again.messages)
    assert again.computed == []


# ---- cancellation ---------------------------------------------------------------------------------

def test_update_shares_the_new_intents_flag():
    a, b = hand_built(), hand_built()
    a.update(b)
    assert b.step_count == 0
    a.cancel()
    # The nodes were converted against b's flag, which a now shares: handed back to b, they stay cancelled.
    b.update(a)
    with pytest.raises(PipelineCancelled, match="^pipeline was cancelled$"):
        run_intent(b)


def test_cancel_reaches_plan_built_nodes_before_a_missing_aggregate():
    intent = create_intent(entry_plan(), pocket_part(), 1)
    intent.cancel()
    with pytest.raises(PipelineCancelled, match="^pipeline was cancelled$"):
        run_intent(intent)


def plate_intent():
    """The planned job of a 200 x 150 plate: a helix, a spiral and an adaptive walk of many seconds."""
    side = [(0.0, 0.0), (200.0, 0.0), (200.0, 150.0), (0.0, 150.0)]
    part = Part.from_polygons(side, [], (200.0, 150.0))
    return create_intent(plan_clearing(part, tool_radius=3.0, step_over=1.5, target_z=-2.0), part, 1)


def test_cancel_stops_a_plan_built_adaptive_walk():
    # cancel() from another thread once the adaptive node has started: the walk sees the flag within a
    # few hundred steps, so its node never reports "adaptive_clearing: done" (it used to walk the whole
    # pocket first, and then report cancellation).
    intent = plate_intent()
    started, messages, cancelled = threading.Event(), [], []

    def on_batch_progress(_fraction, message):
        messages.append((bool(cancelled), message))
        if message.endswith("\tadaptive_clearing: assemble"):
            started.set()

    def cancel():
        started.wait(60)
        cancelled.append(True)
        intent.cancel()

    canceller = threading.Thread(target=cancel)
    canceller.start()
    try:
        with pytest.raises(PipelineCancelled, match="^pipeline was cancelled$"):
            run_intent(intent, None, on_batch_progress)
    finally:
        canceller.join()
    assert any(m.endswith("\tadaptive_clearing: assemble") for _, m in messages)
    assert not [m for late, m in messages if late and m.endswith("\tadaptive_clearing: done")]


def test_cancel_stops_a_wavefront_node_inside_its_waves():
    # A 200 mm strip with a wavy wall: hundreds of waves over seconds.  cancel() from another thread once
    # the node has started: its next poll by work sees the flag, and it never reports "wavefront: done".
    strip = [(0.0, 0.0), (200.0, 0.0)] + [(200.0 - 0.1 * i, 10 + 0.5 * math.sin(0.7 * i)) for i in range(2001)]
    part = Part.from_polygons(strip, [], (200.0, 12.0))
    payload = S.ComputePayload(Assembler(AdaptiveWavefrontSpec(0.5)))
    intent = create_intent_from_nodes([NodeRequest("w", 0, StageSpec.Compute(part, payload), 0),
                                       aggregate("agg", ["w"])])
    started, messages = threading.Event(), []

    def on_batch_progress(_fraction, message):
        messages.append(message)
        if message.endswith("wavefront: assemble"):
            started.set()

    def cancel():
        started.wait(60)
        intent.cancel()

    canceller = threading.Thread(target=cancel)
    canceller.start()
    try:
        with pytest.raises(PipelineCancelled, match="^pipeline was cancelled$"):
            run_intent(intent, None, on_batch_progress)
    finally:
        canceller.join()
    assert any(m.endswith("wavefront: assemble") for m in messages)
    assert not [m for m in messages if m.endswith("wavefront: done")]


@pytest.mark.parametrize("with_progress", [True, False], ids=["progress callback", "no progress callback"])
@pytest.mark.parametrize("send", [_thread.interrupt_main, lambda: signal.raise_signal(signal.SIGINT)],
                         ids=["interrupt_main", "raise_signal"])
@pytest.mark.usefixtures("sigint_raises")
def test_ctrl_c_stops_a_plan_built_adaptive_walk(send, with_progress):
    # SIGINT from another thread once the node before the walk has completed: run_intent ends with
    # KeyboardInterrupt and the walk never completes (a Ctrl-C that landed in a callback used to be
    # dropped with the callback's errors, and one that did not waited for the end of the whole run).
    intent = plate_intent()
    before_walk, records, messages = threading.Event(), [], []

    def on_completed(c):
        records.append((c.key, c.error))
        if c.key.endswith("spiral"):
            before_walk.set()

    def send_after_the_spiral():
        if before_walk.wait(120):
            send()

    sender = threading.Thread(target=send_after_the_spiral)
    sender.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            run_intent(intent, on_completed, (lambda _f, m: messages.append(m)) if with_progress else None)
    finally:
        before_walk.set()
        sender.join()
    walk = [error for key, error in records if key.endswith("adaptive_clearing")]
    assert walk in ([], ["cancelled"])
    assert not [m for m in messages if m.endswith("adaptive_clearing: done")]
    assert "aggregate:1" not in [key for key, error in records if error is None]


def test_a_keyboard_interrupt_inside_a_hand_built_nodes_callback_ends_the_run():
    # A Ctrl-C handled inside the node's own on_cancelled (where it lands when it arrives while Python
    # code runs there) used to be dropped with the callback's errors, and the run went on to its end.
    records = []

    def on_cancelled():
        raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        run_intent(helix_job(-5.0, on_cancelled=on_cancelled), lambda c: records.append((c.key, c.error)))
    assert records == [("h", "cancelled"), ("agg", "upstream failed")]


def test_cancel_after_the_run_leaves_a_fresh_intent_alone():
    intent = hand_built()
    intent.cancel()
    assert len(run_intent(hand_built())) > 0


# ---- plan-built intents ----------------------------------------------------------------------------

def test_plan_intent_keys_generation_and_chained_steps():
    plan = entry_plan()
    helix, spiral = plan.steps
    plan.extend([helix, spiral, helix])
    part = pocket_part()
    intent = create_intent(plan, part, 7)
    assert repr(intent) == "Intent(nodes=6, tracked=6)"
    run = Run(intent)
    assert sorted(r.key for r in run.records) == ["aggregate:7", "step:0:helix", "step:1:spiral", "step:2:helix",
                                                   "step:3:spiral", "step:4:helix"]
    assert {r.generation_id for r in run.records} == {7}
    assert all(r.error is None for r in run.records)
    assert (part.size_mm, part.face_ids, part.has_geometry()) == ((40.0, 30.0), [""], True)
    assert len(part.face("").cleared.fragments()) == 0


def test_empty_plan_gives_an_empty_intent():
    intent = create_intent(Plan(POCKET), pocket_part(), 0)
    assert (repr(intent), intent.step_count) == ("Intent(nodes=0, tracked=0)", 0)


def test_create_intent_holds_a_shared_borrow_of_the_part():
    part = pocket_part()
    intent = create_intent(entry_plan(), part, 2 ** 64 - 1)
    assert intent.step_count == 2
    assert part.has_geometry()


def test_same_plan_part_and_generation_restore_every_node():
    pipeline = Pipeline()
    cold = Run(create_intent(entry_plan(), pocket_part(), 4), pipeline)
    assert cold.computed == ["step:0:helix", "step:1:spiral"]
    warm = Run(create_intent(entry_plan(), pocket_part(), 4), pipeline)
    assert warm.computed == []
    assert len(warm.ops) == len(cold.ops)


def test_replanned_depth_recomputes_under_the_same_keys():
    pipeline = Pipeline()
    first = Run(create_intent(entry_plan(-5.0), pocket_part(), 4), pipeline)
    assert lowest_z(first.ops) == pytest.approx(-5.0)
    deeper = Run(create_intent(entry_plan(-7.0), pocket_part(), 4), pipeline)
    assert deeper.computed == ["step:0:helix", "step:1:spiral"]
    assert lowest_z(deeper.ops) == pytest.approx(-7.0)


def test_a_changed_part_recomputes_every_step():
    pipeline = Pipeline()
    Run(create_intent(entry_plan(), pocket_part(), 4), pipeline)
    wider = Part.from_polygons(POCKET, [], (41.0, 30.0))
    assert Run(create_intent(entry_plan(), wider, 4), pipeline).computed == ["step:0:helix", "step:1:spiral"]


def test_added_finishing_computes_only_the_new_steps():
    pipeline = Pipeline()
    part = pocket_part()
    plain = plan_clearing(part, tool_radius=2.0)
    cold = Run(create_intent(plain, part, 1), pipeline)
    assert cold.computed == sorted(f"step:{i}:{s.kind}" for i, s in enumerate(plain.steps))
    finished = plan_clearing(part, tool_radius=2.0, finishing=True)
    n = plain.step_count
    assert finished.step_count > n
    run = Run(create_intent(finished, part, 1), pipeline)
    assert run.computed == sorted(f"step:{i}:{s.kind}" for i, s in enumerate(finished.steps) if i >= n)


def test_a_planned_pocket_runs_into_one_linked_ops():
    part = Part.from_polygons(POCKET, [[(18, 12), (22, 12), (22, 16), (18, 16)]], (40.0, 30.0))
    plan = plan_clearing(part, tool_radius=2.0, finishing=True)
    run = Run(create_intent(plan, part, 1))
    assert all(r.error is None for r in run.records)
    kinds = {run.ops.command_type(i).name for i in range(len(run.ops))}
    assert {"MOVE_TO", "LINE_TO"} <= kinds
    assert lowest_z(run.ops) == pytest.approx(-5.0)
    # Linked: the tool leaves one step at the plan's safe height and plunges into the next.
    assert any(run.ops.endpoint(i)[2] == pytest.approx(plan.safe_z) for i in range(len(run.ops))
               if run.ops.command_type(i).name == "MOVE_TO")
    assert {r.key for r in run.records} == {f"step:{i}:{s.kind}" for i, s in enumerate(plan.steps)} | {"aggregate:1"}
    assert (part.face_ids, len(part.face("").cleared.fragments())) == ([""], 0)


def test_the_intent_stays_usable_while_it_runs():
    import threading
    intent = hand_built()
    started, proceed, result = threading.Event(), threading.Event(), []

    def on_completed(record):
        started.set()
        proceed.wait(timeout=30)

    worker = threading.Thread(target=lambda: result.append(run_intent(intent, on_completed)))
    worker.start()
    assert started.wait(timeout=30)
    try:
        # The run holds the nodes, not the intent's locks: every member answers, and update refills it.
        assert (repr(intent), intent.step_count) == ("Intent(nodes=0, tracked=5)", 0)
        intent.update(hand_built())
        assert intent.step_count == 4
    finally:
        proceed.set()
        worker.join(timeout=60)
    assert len(result) == 1 and len(result[0]) > 0
