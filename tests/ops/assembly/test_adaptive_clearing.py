"""The direct-call adaptive clearing walk: its moves, its trace, its progress events, interruption and
the arguments it refuses."""
import math
import os
import signal
import threading
import time
import warnings

import pytest

from conftest import raises_exact
from kelvane.ops.assembly.adaptive import AdaptiveClearingSpec, adaptive_clearing
from kelvane.ops.part import Part
from kelvane.ops.types import CommandType
from kelvane.trace import MoveKind, TraceFile
from machining_replay import replay
from pockets import rooms


def rect(x0, y0, x1, y1):
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]


def circle(cx, cy, r, n=32):
    return [(cx + r * math.cos(2 * math.pi * i / n), cy + r * math.sin(2 * math.pi * i / n)) for i in range(n)]


def pocket(boundary, seed, islands=None):
    return Part.from_polygons(boundary, islands, (200, 200), initial=seed)


def small():
    """A 60 x 40 pocket seeded in the middle; its walk resumes several times."""
    return pocket(rect(0, 0, 60, 40), [circle(30, 20, 5)])


def stall_free():
    """A round pocket whose walk finishes without a stall."""
    return pocket(circle(0, 0, 20, 64), [circle(0, 0, 10, 64)])


STALL_FREE = dict(area_tolerance=5.0)


def events(result):
    return result.trace["events"]


def commands(ops):
    return [(ops.command_type(i), ops.endpoint(i)) for i in range(len(ops))]


def moving(ops):
    return [c for c in commands(ops) if c[0] in (CommandType.MOVE_TO, CommandType.LINE_TO)]


def at(e):
    t = e["tool"]
    return (t["pos_x"], t["pos_y"], t["pos_z"])


def came_from(e):
    t = e["tool"]
    return (t["prev_x"], t["prev_y"], t["prev_z"])


def no_nan(value):
    """The value with every NaN as a marker, so that results compare with ==."""
    if isinstance(value, float) and math.isnan(value):
        return "nan"
    if isinstance(value, dict):
        return {k: no_nan(v) for k, v in value.items()}
    if isinstance(value, list):
        return [no_nan(v) for v in value]
    return value


ZERO = ((0.0, 0.0, 0.0), 0.0)


def poses(result):
    return (result.start.pos, result.start.heading), (result.end.pos, result.end.heading)


# ---- nothing to do --------------------------------------------------------------------------------

@pytest.mark.parametrize("make", [
    lambda: pocket(rect(0, 0, 60, 40), None),                                   # nothing cleared
    lambda: pocket(rect(0, 0, 5, 40), [circle(2.5, 20, 1)]),                    # narrower than the tool
    lambda: Part(),                                                             # a face without boundary
    lambda: pocket([(0, 0), (40, 40)], [circle(20, 20, 3)]),                    # two points
    lambda: pocket([(0, 0), (40, 40), (40, 0), (0, 40)], [circle(20, 20, 3)]),  # crossing itself
], ids=["uncleared", "narrow", "no-boundary", "two-points", "self-crossing"])
def test_nothing_to_do_returns_zero_poses_and_records_nothing(make):
    part = make()
    before = part.cleared.fragments()
    r = adaptive_clearing(part)
    assert poses(r) == (ZERO, ZERO)
    assert len(r.ops) == 0
    assert r.trace is None
    assert part.cleared.fragments() == before


# ---- the trace of a run ---------------------------------------------------------------------------

def test_stall_free_run_records_init_each_cut_and_exit():
    r = adaptive_clearing(stall_free(), **STALL_FREE)
    ev = events(r)
    cmds = commands(r.ops)
    lines = [i for i, (kind, _) in enumerate(cmds) if kind == CommandType.LINE_TO]
    n = len(lines)
    assert n > 100
    assert [e["kind"] for e in ev] == ["init"] + ["move"] * n + ["exit"]
    init, cuts, exit_ = ev[0], ev[1:-1], ev[-1]
    assert init["progress"]["step_idx"] == 0 and "move_kind" not in init
    assert at(init) == came_from(init) == r.start.pos
    assert init["tool"]["heading"] == r.start.heading
    assert sorted(init["meta"]) == ["remaining_area", "total_area"]
    # Cut i: the i-th cutting command, its index, the command count with it, from where cut i-1 ended.
    prev = r.start.pos
    for i, (e, k) in enumerate(zip(cuts, lines)):
        assert e["move_kind"] == "cut"
        assert e["progress"] == {"step_idx": i, "ops_len": k + 1, "status": 0}
        assert at(e) == cmds[k][1]
        assert came_from(e) == prev
        prev = at(e)
    assert "progress" not in exit_ and at(exit_) == came_from(exit_) == r.end.pos == prev
    # A first exit without a resume: no resume point, no codes, no candidates.
    m = exit_["meta"]
    assert m["resume_point"] == [0.0, 0.0, 0.0]
    assert m["resume_reasons"] == m["resume_details"] == [0] * 6 and m["route_details"] == [0] * 4
    assert no_nan(m["candidates"]) == [["nan"] * 3] * 6
    assert "resume_source" not in m and "route_source" not in m


def test_event_indices_count_cuts_and_travel_moves():
    r = adaptive_clearing(small())
    ev = events(r)
    kinds = [e["kind"] for e in ev]
    assert kinds.count("resume") >= 2 and kinds.count("init") == 1 and kinds[-1] == "exit"
    index = 0
    for e in ev:
        if e["kind"] == "move":
            assert e["move_kind"] in ("cut", "travel")
            assert e["progress"]["step_idx"] == index
            index += 1
        elif e["kind"] == "resume":
            assert e["progress"]["step_idx"] == index
            assert e["progress"]["ops_len"] <= len(r.ops)
            m = e["meta"]
            assert m["resume_source"] in range(1, 7) and m["route_source"] in range(1, 5)
            assert m["resume_point"] == list(at(e))
            # A strategy that proposed nothing shows three NaNs.
            for c in m["candidates"]:
                assert all(math.isnan(v) for v in c) or not any(math.isnan(v) for v in c)
    # Every move has its event but the rapid to the start and the feed moves that end short routes.
    cmds = commands(r.ops)
    feeds = sum(1 for e in ev if e["kind"] == "resume" and cmds[e["progress"]["ops_len"] - 1][0] == CommandType.LINE_TO)
    assert index == len(moving(r.ops)) - 1 - feeds


def test_trace_file_reads_back_kinds_keys_and_types(tmp_path):
    r = adaptive_clearing(small())
    path = str(tmp_path / "adaptive.bin")
    r.write_trace(path, "adaptive_clearing", "face")
    t = TraceFile(path)
    (span,) = [s for s in t.spans if s.source == "adaptive_clearing"]
    attrs = span.attrs
    assert list(attrs) == ["boundary", "islands", "mat_clearances", "mat_edges", "mat_nodes", "mat_root", "seed",
                           "tool_radius"]
    assert attrs["tool_radius"] == 3.0 and attrs["boundary"] == [[0.0, 0.0], [60.0, 0.0], [60.0, 40.0], [0.0, 40.0]]
    assert attrs["islands"] == [] and len(attrs["seed"]) == 1 and type(attrs["mat_root"]) is int
    assert all(type(a) is int and type(b) is int for a, b in attrs["mat_edges"])
    assert len(attrs["mat_nodes"]) == len(attrs["mat_clearances"]) > 0
    kinds = {"init": 0, "move": 0, "resume": 0, "exit": 0}
    floats = {"total_area", "remaining_area", "eng_angle", "eng_area", "eng_chord", "cut_area", "iteration_angle",
              "smoothed_heading", "predicted_angle"}
    for e in t.events:
        kinds[e.kind] += 1
        m = e.meta
        for k in floats & set(m):
            assert type(m[k]) is float, k
        if e.kind == "init":
            assert list(m) == ["remaining_area", "total_area"] and e.progress.step_idx == 0
        elif e.kind == "move" and e.move_kind == MoveKind.CUT:
            assert list(m) == ["cut_area", "eng_angle", "eng_area", "eng_chord", "iteration_angle", "iters",
                               "predicted_angle", "remaining_area", "smoothed_heading", "total_area"]
            assert type(m["iters"]) is int
        elif e.kind in ("resume", "exit"):
            keys = ["candidates", "remaining_area", "resume_details", "resume_point", "resume_reasons",
                    "resume_source", "route_details", "route_source", "total_area", "wall_hug_points",
                    "wall_hug_segment_counts"]
            if e.kind == "exit":
                keys.remove("resume_source")
                keys.remove("route_source")
                assert e.progress is None
            assert list(m) == keys
            assert len(m["candidates"]) == 6 and all(len(c) == 3 for c in m["candidates"])
            assert all(type(v) is int for v in m["resume_reasons"] + m["resume_details"] + m["route_details"])
            assert all(type(v) is int for v in m["wall_hug_segment_counts"])
    assert kinds["init"] == 1 and kinds["exit"] == 1 and kinds["resume"] >= 2 and kinds["move"] > 100


def test_clockwise_boundary_is_walked_as_its_reverse():
    cw = [(0, 0), (0, 40), (60, 40), (60, 0)]
    r = adaptive_clearing(pocket(cw, [circle(30, 20, 5)]))
    ccw = adaptive_clearing(pocket(cw[::-1], [circle(30, 20, 5)]))
    assert r.trace["attrs"]["boundary"] == [[float(x), float(y)] for x, y in cw[::-1]]
    assert commands(r.ops) == commands(ccw.ops)


# ---- parameters of the walk -----------------------------------------------------------------------

def test_expansion_batch_size_zero_merges_like_one():
    a, b = small(), small()
    ra = adaptive_clearing(a, expansion_batch_size=0)
    rb = adaptive_clearing(b, expansion_batch_size=1)
    assert commands(ra.ops) == commands(rb.ops)
    assert no_nan(ra.trace) == no_nan(rb.trace)
    assert a.cleared.fragments() == b.cleared.fragments()


def test_start_pos_and_start_heading_override_the_frontier_start():
    r = adaptive_clearing(small(), start_pos=(31.25, 20.5), start_heading=1.25, target_z=-2.0)
    first = moving(r.ops)[0]
    assert first == (CommandType.MOVE_TO, (31.25, 20.5, -2.0))
    assert poses(r)[0] == ((31.25, 20.5, -2.0), 1.25)
    assert events(r)[0]["tool"]["heading"] == 1.25


@pytest.mark.parametrize("direction, heading", [("ccw", -math.pi), ("cw", 0.0)])
def test_start_heading_is_a_quarter_turn_round_the_cleared_area(direction, heading):
    # The frontier of this triangle starts at its apex, straight above its centroid: pi/2 + pi/2 is
    # reported as -pi; the clockwise walk turns the other way round the cleared area.
    part = pocket(rect(0, 0, 100, 70), [[(50, 40), (40, 30), (60, 30)]])
    r = adaptive_clearing(part, cut_direction=direction)
    assert r.start.pos == (50.0, 40.0, -5.0)
    assert r.start.heading == heading
    assert events(r)[0]["tool"]["heading"] == heading
    assert sum(1 for e in events(r) if e.get("move_kind") == "cut") > 1000


def test_low_progress_window_drops_its_last_step_and_resumes_from_the_last_move():
    # Nothing is merged before the hundredth step, so the first window shows no growth at all.
    r = adaptive_clearing(small(), expansion_batch_size=10**6)
    ev = events(r)
    first_resume = next(i for i, e in enumerate(ev) if e["kind"] == "resume")
    cuts = [e for e in ev[:first_resume] if e.get("move_kind") == "cut"]
    assert len(cuts) == 99
    travel = [e for e in ev[:first_resume] if e.get("move_kind") == "travel"]
    assert travel, "the stall travels to its resume point"
    # The resume search and its travel start where the toolpath really is.
    assert came_from(travel[0]) == at(cuts[-1])
    lines = [c for c in commands(r.ops) if c[0] == CommandType.LINE_TO]
    assert lines[98][1] == at(cuts[-1])


@pytest.mark.slow
def test_a_field_of_islands_is_cleared_past_the_old_resume_limit():
    # 28 islands: the walk needs about 750 resumes.  It used to stop at 500 with 3,700 mm² it could reach
    # still uncut, as a success without a word; the limits now grow with the pocket.
    w, h, nx, ny = 160, 100, 7, 4
    islands = [circle(w * (i + 1) / (nx + 1), h * (j + 1) / (ny + 1), 4, 16) for i in range(nx) for j in range(ny)]
    part = pocket(rect(0, 0, w, h), [circle(w / (nx + 1) / 2, h / 2, 3)], islands)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        r = adaptive_clearing(part)
    kinds = [e["kind"] for e in events(r)]
    assert kinds.count("resume") > 500
    assert kinds[-1] == "exit" and kinds.count("exit") == 1
    assert events(r)[-1]["meta"]["remaining_area"] < 200
    assert r.end.pos == at(events(r)[-1])


def rooms_at_an_angle(degrees):
    """Two 30 mm rooms joined by a 4.5 x 10 mm corridor at mid height, turned about the origin; the centre
    of the first room."""
    y0, y1 = 12.75, 17.25
    pts = [(0, 0), (30, 0), (30, y0), (40, y0), (40, 0), (70, 0), (70, 30), (40, 30), (40, y1), (30, y1), (30, 30),
           (0, 30)]
    c, s = math.cos(math.radians(degrees)), math.sin(math.radians(degrees))
    turn = lambda x, y: (x * c - y * s + 25, x * s + y * c + 5)
    return [turn(x, y) for x, y in pts], turn(15, 15)


def test_a_resume_whose_first_step_fails_at_a_corridor_mouth_is_searched_past():
    # The resume pose at the corridor's mouth passed its probe, but the walk's first step from it failed:
    # nothing grew and the tool had not moved, so the resume gate stayed shut and the walk ended in
    # ResumePointNotFoundError with the second room uncut.  The search now looks past that pose.
    boundary, (cx, cy) = rooms_at_an_angle(40)
    seed = circle(cx, cy, 5)
    r = adaptive_clearing(pocket(boundary, [seed]), tool_radius=2.0, step_over=1.0, target_z=-5.0)
    ev = events(r)
    assert ev[-1]["kind"] == "exit" and ev[-1]["meta"]["remaining_area"] < 60
    rep = replay(r.ops, boundary, [], 2.0, start_fragments=[seed])
    assert rep.least_clearance >= -0.01 and rep.travels_into_stock == 0 and rep.rapid_descents_into_material == 0
    # What is left is the band along the walls that a roughing walk leaves (the room alone is 880 mm²).
    assert rep.reachable_uncut < 30


@pytest.mark.parametrize("island_radius, tool_radius", [(10, 2.0), (20, 2.0)])
def test_stock_in_the_cusps_of_an_island_touching_the_wall_ends_the_walk_as_done(island_radius, tool_radius):
    # Where a round island touches the wall the gap narrows to nothing: the stock in its two cusps lies
    # inside the inset the completion test measures, but no tool position reaches it.  The walk found no
    # resume point there and failed with ResumePointNotFoundError, the pocket cleared.
    boundary = rect(0, 0, 100, 60)
    island = circle(100 - island_radius, 30, island_radius, 64)[::-1]
    seed = circle(20, 30, 5)
    r = adaptive_clearing(pocket(boundary, [seed], [island]), tool_radius=tool_radius, step_over=tool_radius / 2,
                          target_z=-5.0)
    assert events(r)[-1]["kind"] == "exit"
    rep = replay(r.ops, boundary, [island], tool_radius, start_fragments=[seed])
    assert rep.least_clearance >= -0.01 and rep.travels_into_stock == 0 and rep.rapid_descents_into_material == 0
    # What is left is the band along the walls that a roughing walk leaves, and the tips of the cusps.
    assert rep.reachable_uncut < 30


def test_cut_direction_is_read_after_lower_casing():
    runs = {d: adaptive_clearing(small(), cut_direction=d) for d in ("cw", "CW", "Cw", "ccw", "x")}
    ops = {d: commands(r.ops) for d, r in runs.items()}
    assert ops["CW"] == ops["Cw"] == ops["cw"]
    assert ops["ccw"] == ops["x"] != ops["cw"]
    # Both directions clear the pocket, each keeping the uncut material on its own side of every step.
    for d in ("cw", "ccw"):
        assert events(runs[d])[-1]["meta"]["remaining_area"] < 100


def test_profile_prints_the_summary_after_the_run(capfd):
    adaptive_clearing(small(), profile=True)
    out = capfd.readouterr().out
    assert "=== PROFILING SUMMARY ===" in out
    assert "ops::assembly::adaptive::adaptive_clearing" in out and "ops::cut::stepper::step" in out
    adaptive_clearing(small())
    assert "PROFILING" not in capfd.readouterr().out


# ---- progress and interruption --------------------------------------------------------------------

@pytest.mark.parametrize("batch_size", [128, 50])
def test_on_progress_gets_one_event_per_batch_of_moves(batch_size):
    got = []
    r = adaptive_clearing(small(), on_progress=got.append, batch_size=batch_size)
    n = len(moving(r.ops))
    assert len(got) == n // batch_size > 3
    assert all(sorted(d) == ["kind", "ops_count", "ops_total"] and d["kind"] == "ops" for d in got)
    totals = [d["ops_total"] for d in got]
    assert totals == sorted(totals) and totals[-1] <= len(r.ops)
    assert sum(d["ops_count"] for d in got) == totals[-1]


def test_exceptions_from_on_progress_are_dropped():
    calls = []

    def boom(d):
        calls.append(d)
        raise ValueError("ignored")

    plain = adaptive_clearing(small())
    r = adaptive_clearing(small(), on_progress=boom)
    assert len(calls) > 3
    assert commands(r.ops) == commands(plain.ops)


@pytest.mark.usefixtures("sigint_raises")
def test_interrupt_ends_the_run_and_the_part_keeps_its_sweeps():
    part = pocket(rect(0, 0, 100, 60), [circle(50, 30, 5)])
    seed_area = part.cleared.total_area()
    # SIGINT is raised while the walk runs; the walk's signal check then sees it pending.  The timer is
    # armed at the first progress report, so the walk has cut by then however slow the machine is.
    old = signal.signal(signal.SIGALRM, lambda *_: signal.raise_signal(signal.SIGINT))
    armed = []

    def arm(_):
        if not armed:
            armed.append(True)
            signal.setitimer(signal.ITIMER_REAL, 0.002)

    try:
        with pytest.raises(KeyboardInterrupt):
            adaptive_clearing(part, expansion_batch_size=50, on_progress=arm)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, old)
    assert_kept_every_sweep(part, seed_area)


def assert_kept_every_sweep(part, seed_area):
    cleared = part.cleared
    assert seed_area < cleared.total_area() < 6000 - 100
    # No sweep is left queued: merging now changes nothing.
    before = cleared.fragments()
    cleared.commit_batch_local()
    assert cleared.fragments() == before


def test_interrupt_inside_on_progress_stops_the_run_too():
    part = pocket(rect(0, 0, 100, 60), [circle(50, 30, 5)])
    seed_area = part.cleared.total_area()
    calls = []

    def interrupted(d):
        calls.append(d)
        if len(calls) == 3:
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        adaptive_clearing(part, expansion_batch_size=50, on_progress=interrupted)
    assert len(calls) == 3
    assert_kept_every_sweep(part, seed_area)


def test_the_walk_gives_the_interpreter_lock_back():
    # A thread that ticks while it can take the lock: the walk holds it only for its signal checks, so
    # the thread advances through the run (it stood still for the whole walk when the lock was kept).
    part = pocket(rect(0, 0, 100, 60), [circle(50, 30, 5)])
    ticks, stop = [0], threading.Event()

    def tick():
        while not stop.is_set():
            ticks[0] += 1
            time.sleep(0.0002)

    ticker = threading.Thread(target=tick)
    ticker.start()
    try:
        before = ticks[0]
        r = adaptive_clearing(part)
        during = ticks[0] - before
    finally:
        stop.set()
        ticker.join()
    assert len(moving(r.ops)) > 3000
    assert during >= 20


@pytest.mark.usefixtures("sigint_raises")
def test_a_signal_from_another_thread_stops_the_walk_within_a_few_batches():
    part = pocket(rect(0, 0, 100, 60), [circle(50, 30, 5)])
    seed_area = part.cleared.total_area()
    first, sent, after = threading.Event(), [], []

    def on_progress(_):
        if sent:
            after.append(1)
        first.set()

    def interrupt():
        first.wait(60)
        os.kill(os.getpid(), signal.SIGINT)
        sent.append(True)

    sender = threading.Thread(target=interrupt)
    sender.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            adaptive_clearing(part, on_progress=on_progress, batch_size=64)
    finally:
        sender.join()
    # One look at the signals per 256 iterations: at most a few batches of 64 moves after the signal.
    assert len(after) <= 6
    assert_kept_every_sweep(part, seed_area)


# ---- refused arguments ----------------------------------------------------------------------------

@pytest.mark.parametrize("kwargs, message", [
    (dict(max_deflection_deg=-1.0), "max_deflection_deg must not be negative or NaN (got -1.0)"),
    (dict(max_deflection_deg=math.nan), "max_deflection_deg must not be negative or NaN (got nan)"),
    (dict(step_length=0.0), "step_length must be positive and finite (got 0.0)"),
    (dict(step_length=-0.5), "step_length must be positive and finite (got -0.5)"),
    (dict(step_length=math.inf), "step_length must be positive and finite (got inf)"),
    (dict(tool_radius=math.nan), "tool_radius must be finite (got nan)"),
    (dict(step_over=math.inf), "step_over must be finite (got inf)"),
    (dict(target_z=-math.inf), "target_z must be finite (got -inf)"),
    (dict(safe_z=math.nan), "safe_z must be finite (got nan)"),
    (dict(area_tolerance=math.inf), "area_tolerance must be finite (got inf)"),
    (dict(start_pos=(math.nan, 20.0)), "start_pos must be finite (got (nan, 20.0))"),
    (dict(start_pos=(30.0, -math.inf)), "start_pos must be finite (got (30.0, -inf))"),
    (dict(start_heading=math.nan), "start_heading must be finite (got nan)"),
    (dict(start_heading=math.inf), "start_heading must be finite (got inf)"),
    (dict(step_over=math.nan), "step_over must be finite (got nan)"),
    (dict(target_z=math.nan), "target_z must be finite (got nan)"),
    (dict(safe_z=math.inf), "safe_z must be finite (got inf)"),
    (dict(wall_margin=math.nan), "wall_margin must be finite (got nan)"),
    (dict(area_tolerance=-math.nan), "area_tolerance must be finite (got nan)"),
    # The smallest positive double passed "positive and finite": the walk ran for half an hour.
    (dict(step_length=5e-324), "step_length must be at least 0.0003 for a tool of radius 3.0 (got 5e-324)"),
    (dict(step_length=2.9e-4), "step_length must be at least 0.0003 for a tool of radius 3.0 (got 0.00029)"),
    (dict(step_length=9e-5, tool_radius=0.5, step_over=0.25),
     "step_length must be at least 0.0001 for a tool of radius 0.5 (got 9e-05)"),
])
@pytest.mark.parametrize("entry", ["adaptive_clearing", "AdaptiveClearingSpec"])
def test_unusable_numbers_raise_value_error_naming_them(kwargs, message, entry):
    # The direct walk and the spec a node runs refuse alike (a refused spec used to run as a node that
    # finished having cut nothing, with only a warning).
    part = small()
    before = part.cleared.fragments()
    with raises_exact(ValueError, message):
        if entry == "adaptive_clearing":
            adaptive_clearing(part, **kwargs)
        else:
            AdaptiveClearingSpec(**kwargs)
    assert part.cleared.fragments() == before


@pytest.mark.parametrize("kwargs, error, text", [
    (dict(tool_radius="3"), TypeError, "argument 'tool_radius'"),
    (dict(tool_radius=None), TypeError, "argument 'tool_radius'"),
    (dict(cut_feed_rate=1.5), TypeError, "argument 'cut_feed_rate'"),
    (dict(cut_feed_rate=2**31), OverflowError, None),
    (dict(start_pos=1.0), TypeError, "argument 'start_pos'"),
    (dict(start_heading="north"), TypeError, "argument 'start_heading'"),
    (dict(profile=1), TypeError, "argument 'profile'"),
    (dict(trace_path=3), TypeError, "argument 'trace_path'"),
    (dict(cut_direction=None), TypeError, "argument 'cut_direction'"),
    (dict(expansion_batch_size=2**32), OverflowError, None),
    (dict(expansion_batch_size=-1), OverflowError, None),
    (dict(batch_size=-1), OverflowError, None),
    (dict(on_progress=3), TypeError, "argument 'on_progress': 'int' object is not callable or None"),
])
def test_argument_errors_name_the_parameter_and_touch_nothing(kwargs, error, text):
    part = small()
    before = part.cleared.fragments()
    with pytest.raises(error) as info:
        adaptive_clearing(part, **kwargs)
    if text:
        assert str(info.value).startswith(text)
    assert part.cleared.fragments() == before


def test_none_is_accepted_where_optional():
    a = adaptive_clearing(small(), start_pos=None, start_heading=None, trace_path=None, on_progress=None)
    b = adaptive_clearing(small())
    assert commands(a.ops) == commands(b.ops)


def test_a_part_already_borrowed_is_refused():
    part = small()
    seen = []

    def reenter(d):
        if not seen:
            with pytest.raises(RuntimeError) as info:
                adaptive_clearing(part)
            seen.append(str(info.value))

    adaptive_clearing(part, on_progress=reenter)
    assert seen and "borrowed" in seen[0]


def test_a_room_behind_a_corridor_narrower_than_the_tool_is_entered_from_above():
    # No strategy of the resume chain reaches the second room: the corridor is 3 mm wide and the tool 4 mm.
    # The walk failed with ResumePointNotFoundError; it now lifts, moves over the room and helixes into it.
    b = [(0, 0), (20, 0), (20, 8.5), (30, 8.5), (30, 0), (50, 0), (50, 20), (30, 20), (30, 11.5), (20, 11.5),
         (20, 20), (0, 20)]
    boundary = [(float(x), float(y)) for x, y in b]
    seed = circle(10, 10, 3)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        r = adaptive_clearing(pocket(boundary, [seed]), tool_radius=2.0, step_over=1.0, target_z=-1.0)
    entries = [e for e in events(r) if e["kind"] == "resume" and e["meta"]["resume_source"] == 7]
    assert len(entries) == 1 and at(entries[0])[0] > 30  # the entry's helix ends in the second room
    rep = replay(r.ops, boundary, [], 2.0, start_fragments=[seed], travel_at="highest")
    assert rep.least_clearance >= -0.01 and rep.travels_into_stock == 0 and rep.rapid_descents_into_material == 0
    # Both rooms are cleared; what is left is the corridor the tool cannot enter and the walls' scallops.
    assert rep.reachable_uncut < 15


def crumbs_room():
    """A 20 mm room cleared to the walls' reach of a 2 mm tool but for three crumbs 0.9 x 0.5 mm standing 5 mm
    or more from the walls (each below the least hole the island strategy walks and the area tolerance, the
    three above it); the cleared rings."""
    reach = []
    for cx, cy, a0 in [(18, 2, -90), (18, 18, 0), (2, 18, 90), (2, 2, 180)]:
        reach += [(cx + 2 * math.cos(math.radians(a0 + 90 * k / 16)), cy + 2 * math.sin(math.radians(a0 + 90 * k / 16)))
                  for k in range(17)]
    crumbs = [rect(x - 0.45, y - 0.25, x + 0.45, y + 0.25)[::-1] for x, y in [(10, 5.5), (14.5, 10), (10, 14.5)]]
    return rect(0, 0, 20, 20), [reach] + crumbs


def test_crumbs_no_resume_strategy_reaches_are_cut_by_a_step_from_beside_them():
    # The crumbs lie apart from the walls, the frontier ring the chain walks and the medial axis: every
    # strategy missed them and the walk entered one from above with a helix.  A pose beside a crumb now takes
    # it in one step at depth, until what is left is below the area tolerance.
    boundary, cleared = crumbs_room()
    part = pocket(boundary, cleared)
    r = adaptive_clearing(part, tool_radius=2.0, step_over=1.0, target_z=-5.0, area_tolerance=1.0,
                          start_pos=(4.0, 16.0), start_heading=math.pi / 2)
    resumes = [e for e in events(r) if e["kind"] == "resume"]
    assert resumes and all(e["meta"]["resume_source"] == 8 for e in resumes)
    # Why each strategy missed: no wall-hug pose (4), the segment's nudge met nothing (0), no axis crossing
    # (6), nothing on the frontier ring nearest the start (0), the envelope's probes failed (11), no hole of
    # 0.5 mm² (10).
    assert resumes[0]["meta"]["resume_details"] == [4, 0, 6, 0, 11, 10]
    assert len(r.ops) < 20  # the helix entry alone took about 500 commands
    assert part.face("").cleared.actionable_remaining(part.face("").stock_region, 0.9) < 1.0
    rep = replay(r.ops, boundary, [], 2.0, start_fragments=cleared)
    assert rep.least_clearance >= -0.01 and rep.travels_into_stock == 0 and rep.rapid_descents_into_material == 0


@pytest.mark.slow
def test_a_resume_point_is_tried_again_only_after_growth_near_it():
    # Ten rooms joined by corridors a slot wide, the walk starting in the eighth.  A medial-axis pose in the
    # second corridor, whose steps cut nothing, used to be let go by every crumb cut rooms away and travelled
    # to 18 times, to cut nothing.
    centre = (294.927978515625, 14.996337890625)  # the pole of the eighth room
    part = Part.from_polygons(rooms(10), [], (400, 30), initial=[circle(*centre, centre[1] / 4)])
    r = adaptive_clearing(part, tool_radius=2.0, step_over=1.0, target_z=-5.0)
    poses = [(round(e["tool"]["pos_x"], 3), round(e["tool"]["pos_y"], 3)) for e in events(r) if e["kind"] == "resume"]
    assert max(poses.count(p) for p in set(poses)) <= 4
