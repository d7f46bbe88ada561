"""kelvane.ops.assembly.profile: ProfileSpec, and profile_inner / profile_outer run on a Part, read back
through the result's trace."""
import math
import signal

import pytest

import kelvane.ops.assembly.profile as profile
from kelvane.ops.assembly.profile import ProfileSpec, profile_inner, profile_outer
from kelvane.ops.part import Part


def square(x, y, s):
    return [(x, y), (x + s, y), (x + s, y + s), (x, y + s)]


@pytest.fixture
def pocket():
    """A 20 x 20 pocket with a 4 x 4 island in the middle."""
    return Part.from_polygons(square(0, 0, 20), [square(8, 8, 4)])


def events(result, kind, move_kind=None):
    return [e for e in result.trace["events"]
            if e["kind"] == kind and (move_kind is None or e.get("move_kind") == move_kind)]


def commands(result):
    return result.ops.to_dict()["commands"]


# ---- module and spec ------------------------------------------------------------------------------


def test_module_members_and_docs():
    assert profile.__all__ == ["profile_outer", "profile_inner", "ProfileSpec"]
    assert profile.__doc__ is None
    assert ProfileSpec.__doc__.endswith("Parameters for the adaptive-profile assembler.")
    assert ProfileSpec.__text_signature__.startswith('(kind="inner", tool_radius=3.0, step_over=1.5')
    assert "target_z=..." in ProfileSpec.__text_signature__
    assert ProfileSpec.kind.__doc__ == '``"inner"`` or ``"outer"``.'
    assert ProfileSpec.feed_reduction_factor.__doc__ == "Factor (0–1) by which feed is reduced on over-engagement."
    for name in ("tolerance", "step_over"):
        assert getattr(ProfileSpec, name).__doc__ is None
    assert profile_inner.__text_signature__.startswith("(part, tool_radius=3.0, step_over=1.5, step_length=0.6")
    assert profile_outer.__text_signature__.startswith(
        "(part, tool_radius, step_over, step_length, target_z, safe_z, wall_margin, cut_feed_rate, cut_power,")
    assert "mm/min" in profile_inner.__doc__ and "radians" in profile_outer.__doc__


FIELDS = [("kind", "inner", "outer"), ("tool_radius", 3.0, 2.0), ("step_over", 1.5, 1.0),
          ("step_length", 0.6, 0.5), ("target_z", -5.0, -4.0), ("safe_z", 2.0, 3.0), ("wall_margin", 0.0, 0.1),
          ("stock_to_leave", 0.0, 0.2), ("cut_direction", "ccw", "cw"), ("start_pos", None, (1.0, 2.0)),
          ("tolerance", 0.1, 0.2), ("expansion_batch_size", 20, 21), ("engagement_area_threshold", 0.0, 1.0),
          ("engagement_angle_threshold", math.pi, 1.0), ("feed_reduction_factor", 0.5, 0.25),
          ("trace_path", None, "t.bin")]


def test_spec_defaults_and_positional_order():
    s = ProfileSpec()
    assert [getattr(s, f) for f, _, _ in FIELDS] == [d for _, d, _ in FIELDS]
    given = [v for _, _, v in FIELDS]
    p = ProfileSpec(*given)
    assert [getattr(p, f) for f, _, _ in FIELDS] == given
    assert p == ProfileSpec(**{f: v for f, _, v in FIELDS})
    assert ProfileSpec(kind="Outer").kind == "Outer"   # stored as given


@pytest.mark.parametrize("field, default, other", FIELDS)
def test_spec_equality_covers_every_field(field, default, other):
    assert ProfileSpec(**{field: other}) != ProfileSpec()
    assert not (ProfileSpec(**{field: other}) == ProfileSpec())
    assert ProfileSpec(**{field: other}) == ProfileSpec(**{field: other})


def test_spec_has_no_order_and_no_hash():
    with pytest.raises(TypeError):
        ProfileSpec() < ProfileSpec()
    assert ProfileSpec().__eq__(3) is NotImplemented
    with pytest.raises(TypeError):
        hash(ProfileSpec())


# ---- profile_inner --------------------------------------------------------------------------------


def test_inner_walks_the_wall_then_the_island(pocket):
    r = profile_inner(pocket, step_length=1.0)
    attrs = r.trace["attrs"]
    assert attrs["walk_order"] == [0, 1]
    assert len(attrs["offset_polys"]) == 2
    assert [e["meta"]["polygon_idx"] for e in events(r, "init")] == [0, 1]
    assert len(events(r, "exit")) == 2
    cuts = events(r, "move", "cut")
    assert [c["meta"]["target_polygon_idx"] for c in cuts] == sorted(c["meta"]["target_polygon_idx"] for c in cuts)
    starts = [c for c in cuts if c["meta"].get("polygon_start")]
    assert [c["meta"]["target_polygon_idx"] for c in starts] == [0, 1]
    wall = [c for c in cuts if c["meta"]["target_polygon_idx"] == 0]
    assert wall[0]["meta"]["polygon_perimeter"] == 56.0
    assert set(wall[0]["meta"]) == {"target_polygon_idx", "cumulative_distance", "polygon_perimeter",
                                    "wall_distance", "current_feed_rate", "step_length",
                                    "engagement_reductions", "polygon_start"}
    assert wall[0]["meta"]["current_feed_rate"] == 1000
    # Cut and feed-change events share one count (the island walk meets the wall walk's sweeps).
    counted = events(r, "move")
    assert [c["progress"]["step_idx"] for c in counted] == list(range(len(counted)))
    # The tool centre stays on the 14 x 14 inset while walking the wall.
    for c in wall:
        t = c["tool"]
        assert min(abs(t["pos_x"] - 3), abs(t["pos_x"] - 17), abs(t["pos_y"] - 3), abs(t["pos_y"] - 17)) < 1e-9
    assert r.start.pos[2] == -5.0
    first = commands(r)[0]
    assert first["type"] == "MOVE_TO" and first["end"][2] == 2.0
    assert not pocket.cleared.is_empty()


def test_inner_engagement_shortens_steps_against_cleared_material():
    part = Part.from_polygons(square(0, 0, 40), [], initial=[square(1000, 1000, 1)])
    r = profile_inner(part, step_length=0.6, stock_to_leave=0.2, cut_feed_rate=800)
    changes = events(r, "move", "travel")
    assert [(e["meta"]["old_feed_rate"], e["meta"]["new_feed_rate"]) for e in changes[:3]] == [
        (800, 400), (400, 200), (800, 800)]
    assert all(e["meta"]["feed_change"] is True for e in changes)
    first_cut = events(r, "move", "cut")[0]
    assert first_cut["meta"]["polygon_start"] is True
    assert first_cut["meta"]["cumulative_distance"] == pytest.approx(1.2)


def test_inner_on_a_narrow_or_empty_face_writes_nothing():
    for part in (Part.from_polygons(square(0, 0, 5), []), Part(None, (10.0, 10.0))):
        r = profile_inner(part)
        assert commands(r) == []
        assert r.start.pos == (0.0, 0.0, 0.0) and r.end.pos == (0.0, 0.0, 0.0)
        assert part.cleared.is_empty()


def test_outer_walks_the_grown_outline():
    part = Part.from_polygons(square(0, 0, 10), [])
    r = profile_outer(part, 2.0, 1.0, 1.0, -3.0, 5.0, 0.5, 600, 0.5)
    assert r.trace["attrs"]["walk_order"] == [0]
    cuts = events(r, "move", "cut")
    assert cuts[0]["meta"]["polygon_perimeter"] == pytest.approx(40 + 2 * math.pi * 2.5, abs=0.05)
    assert cuts[0]["meta"]["current_feed_rate"] == 600
    assert r.end.pos[2] == -3.0


def test_outer_without_geometry():
    with pytest.raises(RuntimeError) as e:
        profile_outer(Part(None, (10.0, 10.0)), 3.0, 1.5, 0.6, -5.0, 2.0, 0.0, 1000, 0.0)
    assert str(e.value) == "degenerate geometry: Part has no extractable boundary geometry"


# ---- refusals -------------------------------------------------------------------------------------


@pytest.mark.parametrize("kw, text", [
    ({"step_length": 0.0}, "step_length must be a positive finite number"),
    ({"step_length": -1.0}, "step_length must be a positive finite number"),
    ({"step_length": math.nan}, "step_length must be a positive finite number"),
    ({"step_length": 1e-9}, "step_length 0.000000001 too small for a perimeter of 56 mm"),
    ({"tool_radius": math.nan}, "tool_radius must be finite"),
    ({"stock_to_leave": math.inf}, "stock_to_leave must be finite"),
    ({"wall_margin": math.nan}, "wall_margin must be finite"),
    ({"safe_z": math.nan}, "safe_z must be finite"),
    ({"target_z": -math.inf}, "target_z must be finite"),
])
def test_bad_numbers_write_nothing(kw, text):
    part = Part.from_polygons(square(0, 0, 20), [])
    with pytest.raises(RuntimeError) as e:
        profile_inner(part, **kw)
    assert str(e.value) == "degenerate geometry: " + text
    assert part.cleared.is_empty()


@pytest.mark.parametrize("kw, error, match", [
    ({"cut_feed_rate": 2 ** 31}, OverflowError, None),
    ({"cut_feed_rate": -2 ** 31 - 1}, OverflowError, None),
    ({"start_pos": 1.0}, TypeError, "start_pos"),
    ({"cut_direction": 3}, TypeError, "cut_direction"),
])
def test_argument_errors(pocket, kw, error, match):
    with pytest.raises(error, match=match):
        profile_inner(pocket, **kw)


def test_refuses_a_part_held_elsewhere(pocket):
    class Sneaky:
        def __float__(self):
            profile_inner(pocket)
            return 3.0

    with pytest.raises(RuntimeError, match="borrowed"):
        profile_inner(pocket, Sneaky())
    assert pocket.cleared.is_empty()


def test_an_interrupt_ends_the_wall_walk_and_is_raised():
    # A long wall (80,000 steps) with an island; the alarm raises KeyboardInterrupt while the wall is walked.
    part = Part.from_polygons(square(0, 0, 400), [square(190, 190, 20)])

    def handler(signum, frame):
        raise KeyboardInterrupt

    old = signal.signal(signal.SIGALRM, handler)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.05)
        with pytest.raises(KeyboardInterrupt):
            profile_inner(part, step_length=0.02)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, old)
    cleared = part.cleared
    assert not cleared.is_empty()
    # The wall was not finished and the island not walked.
    assert cleared.signed_boundary_distance(397.0, 200.0) > 0
    assert cleared.signed_boundary_distance(200.0, 187.0) > 0


# ---- engagement at any stock_to_leave --------------------------------------------------------------

# The finishing profile as the clearing planner makes it: 1 mm² of engaged area at most per step.
FINISH = dict(tool_radius=3.0, step_length=0.6, engagement_area_threshold=1.0, engagement_angle_threshold=30.0)


def test_a_wall_the_clearing_missed_is_not_cut_at_full_feed():
    from machining_replay import engagement
    seed = [[(0, 0), (20, 0), (20, 30), (0, 30)]]     # the left half of a 40 x 30 pocket
    part = Part.from_polygons([(0, 0), (40, 0), (40, 30), (0, 30)], [], (40.0, 30.0), initial=seed)
    r = profile_inner(part, cut_feed_rate=1000, **FINISH)
    e = engagement(r.ops, 3.0, seed)
    # Into the uncleared half the walk cuts a slot; no millimetre of it runs at the full feed.
    assert e.length_above(3.0) > 20
    assert e.length_above(3.0, feed=1000) == 0
    cuts = events(r, "move", "cut")
    assert any(c["meta"]["engagement_reductions"] > 0 for c in cuts)
    assert all(c["meta"]["engagement_reductions"] == 0 for c in cuts if c["tool"]["pos_x"] < 14)


def test_a_lap_of_shortened_steps_is_walked_to_its_end():
    # Along the uncleared half most steps are halved or quartered; the walk still goes all the way round
    # (with one iteration per full step it stopped 33 mm short of its 116 mm lap, that wall left uncut).
    seed = [[(0, 0), (20, 0), (20, 30), (0, 30)]]
    part = Part.from_polygons([(0, 0), (40, 0), (40, 30), (0, 30)], [], (40.0, 30.0), initial=seed)
    r = profile_inner(part, cut_feed_rate=1000, **FINISH)
    cuts = events(r, "move", "cut")
    assert sum(c["meta"]["engagement_reductions"] > 0 for c in cuts) > len(cuts) / 2
    last = cuts[-1]
    assert last["meta"]["polygon_perimeter"] == pytest.approx(116.0)
    assert last["meta"]["cumulative_distance"] >= 116.0 - 0.3
    assert (last["tool"]["pos_x"], last["tool"]["pos_y"], last["tool"]["pos_z"]) == r.start.pos
    assert len(events(r, "exit")) == 1


def cleared_pocket():
    # Everything up to the walls and round the island is cleared (the clearing's corner cusps would
    # rightly shorten steps there).
    return Part.from_polygons(square(0, 0, 40), [square(25, 25, 6)], (40.0, 40.0),
                              initial=[square(0, 0, 40), square(25, 25, 6)[::-1]])


def test_walls_the_clearing_reached_are_walked_as_without_the_test():
    # Every candidate lies inside what the clearing swept: no step is shortened.
    tested = profile_inner(cleared_pocket(), **FINISH)
    untested = profile_inner(cleared_pocket(), **{**FINISH, "engagement_area_threshold": 1e9,
                                                  "engagement_angle_threshold": 1e9})
    assert commands(tested) == commands(untested)
    assert all(c["meta"]["engagement_reductions"] == 0 for c in events(tested, "move", "cut"))


@pytest.mark.parametrize("run, name", [(lambda p: profile_inner(p), "profile_inner"),
                                       (lambda p: profile_outer(p, 3.0, 1.5, 0.6, -5.0, 2.0, 0.0, 1000, 0.0),
                                        "profile_outer")])
def test_a_profile_on_a_face_with_no_cleared_area_warns(run, name):
    with pytest.warns(RuntimeWarning) as caught:
        run(Part.from_polygons(square(0, 0, 20), []))
    assert [str(w.message) for w in caught] == [
        f"{name} runs on a face with no cleared area: its walk cuts a full slot"]


def test_no_warning_on_a_cleared_face_or_when_nothing_is_walked():
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        profile_inner(Part.from_polygons(square(0, 0, 20), [], initial=[square(5, 5, 10)]))
        profile_inner(Part.from_polygons(square(0, 0, 5), []))


def test_the_profile_node_passes_the_warning_on():
    import kelvane  # noqa: F401  (installs the execute hook)
    from kelvane.cnc.execution import specs as S
    from kelvane.ops.assembly import Assembler, AssemblyWarningKind
    from kelvane.pipeline.execute import Pipeline
    from kelvane.pipeline.request import NodeRequest
    from kelvane.pipeline.stage import StageSpec

    def run(part):
        records = {}
        request = NodeRequest("step:0", 0, StageSpec.Compute(part, S.ComputePayload(Assembler(ProfileSpec()))))
        Pipeline().execute([request], lambda r: records.__setitem__(r.key, r), None)
        assert records["step:0"].error is None
        return records["step:0"].output.warnings

    (w,) = run(Part.from_polygons(square(0, 0, 20), [], (20.0, 20.0)))
    assert (w.kind, w.face_id, w.region) == (AssemblyWarningKind.NO_CLEARED_AREA, "", None)
    assert w.detail == "profile_inner runs on a face with no cleared area: its walk cuts a full slot"
    assert run(Part.from_polygons(square(0, 0, 20), [], (20.0, 20.0), initial=[square(5, 5, 10)])) == []
